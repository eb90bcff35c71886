#include "update/ingest/CapitalTable.h"

#include <cctype>

namespace capitals {

namespace {

// A phrase is looked up where one of these follows it.
bool IsSeparator(char c) { return c == ' ' || c == '.' || c == ','; }

// Phrases span at most this many separators and characters.
constexpr int k_iMaxSeparators = 7;
constexpr size_t k_iMaxPhrase = 65;

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Upper-cases the first letter of the text and the first letter after
// every period.
void SentenceCase(std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !IsLetter(text[i]))
            ++i;
        if (i == text.size())
            break;
        text[i] = Upper(text[i]);
        while (i < text.size() && text[i] != '.')
            ++i;
        if (i < text.size())
            ++i;
    }
}

}  // namespace

void Convert(const char* pszText, const Lookup& lookup, std::string& rResult)
{
    rResult.clear();
    const std::string work = std::string(pszText) + ' ';
    size_t iCursor = 0;
    while (iCursor < work.size()) {
        // The longest known phrase that starts here and ends before a
        // separator; the last hit wins.
        std::string phrase;
        std::string hit;
        bool bHit = false;
        size_t iHitLength = 0;
        int iSeparators = 0;
        for (size_t i = iCursor; i < work.size(); ++i) {
            const char c = work[i];
            if (IsSeparator(c)) {
                ++iSeparators;
                if (!phrase.empty()) {
                    if (const char* pszFound = lookup(phrase)) {
                        hit = pszFound;
                        bHit = true;
                        iHitLength = phrase.size();
                    }
                }
                if (iSeparators == k_iMaxSeparators)
                    break;
            }
            if (phrase.size() == k_iMaxPhrase)
                break;
            phrase += c;
        }
        // The cursor passes the phrase as the bulletin wrote it, whatever
        // the length of its written form.
        if (bHit) {
            rResult += hit;
            iCursor += iHitLength;
        }
        while (iCursor < work.size() && work[iCursor] != ' ' && work[iCursor] != ',')
            rResult += Lower(work[iCursor++]);
        while (iCursor < work.size() && (work[iCursor] == ' ' || work[iCursor] == ','))
            rResult += work[iCursor++];
    }
    SentenceCase(rResult);
}

}  // namespace capitals
