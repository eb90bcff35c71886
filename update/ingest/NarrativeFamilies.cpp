// The five builder families: their select texts, update lists and the
// bulletin text each takes.
#include "update/ingest/SQLCmdMsg.h"

#include <cstring>

namespace {

constexpr int32_t k_lForecastGrace = 7200;  // a zone forecast shows two hours past its UGC expiry
constexpr const char* k_szWatchPattern = "AREAL OUTLINE FOR";
constexpr const char* k_szWatchSentence = " HAS BEEN ISSUED BY THE NATIONAL WEATHER SERVICE UNTIL ";

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The words of a text; white space at its end counts as one more, empty word.
std::vector<std::string> Words(const char* pszText)
{
    std::vector<std::string> words;
    const char* p = pszText;
    while (*p != '\0') {
        while (*p != '\0' && IsWhite(*p))
            ++p;
        // Reached after trailing white space: "A B " gives "A", "B" and an empty word, while white
        // space at the front adds none.
        if (*p == '\0') {
            if (p != pszText)
                words.emplace_back();
            break;
        }
        const char* pszWord = p;
        while (*p != '\0' && !IsWhite(*p))
            ++p;
        words.emplace_back(pszWord, static_cast<size_t>(p - pszWord));
    }
    return words;
}

}  // namespace

// ---- zone forecasts ------------------------------------------------------------------

int SQLCmdMsg_36f::BuildSelect(char* pszUGCLine) { return _BuildSelect(pszUGCLine, m_map36f[4], nullptr); }

int SQLCmdMsg_36f::BuildUpdate() { return _ForecastUpdate(".", m_map36f, 3, 5); }

// The base class finds the expiry and the grace goes on top, so 18:00 becomes 20:00. The test for
// -1 matters because -1 + 7200 would turn the failure value into 7199, which looks like a real
// time.
int SQLCmdMsg_36f::SaveExpTime(int32_t& rlExpTime, char* pszUGCLine)
{
    const int iFound = SQLCmdMsg::SaveExpTime(rlExpTime, pszUGCLine);
    // A group that is no valid day, hour and minute keeps the failure value.
    if (iFound && rlExpTime != -1)
        rlExpTime += k_lForecastGrace;
    return iFound;
}

// ---- short-term forecasts ---------------------------------------------------------------

int SQLCmdMsg_NOW::BuildSelect(char* pszUGCLine) { return _BuildSelect(pszUGCLine, m_mapNOW[3], nullptr); }

int SQLCmdMsg_NOW::BuildUpdate() { return _ForecastUpdate(".NOW...", m_mapNOW, 4, 5); }

// ---- warnings ------------------------------------------------------------------------

int SQLCmdMsg_WN::BuildSelect(char* pszUGCLine) { return _BuildSelect(pszUGCLine, nullptr, &m_mapWN); }

int SQLCmdMsg_WN::BuildUpdate()
{
    char szLine[k_iLineSize];
    // Drops the lines ahead of the first one that begins with either heading. The member cursor
    // moves with each line read, so the loop below goes on right after the heading. A bulletin
    // without such a line stores nothing and gives 0.
    do {
        if (GetLine(&m_pszCursor, szLine, k_iLineSize) < 0)
            return 0;
    } while (!StringHead(szLine, "THE NATIONAL") && !StringHead(szLine, "NATIONAL"));
    std::string text = szLine;
    while (GetLine(&m_pszCursor, szLine, k_iLineSize) >= 0) {
        text += '\n';
        text += szLine;
    }
    UpdateList list(true);
    list.Add(m_mapWN[4], _IssueTime());
    list.Add(m_mapWN[3], _ExpTime());
    list.AddText(m_mapWN[5], text);
    return _Store(list);
}

// ---- advisories and statements ------------------------------------------------------------

int SQLCmdMsg_AD::BuildSelect(char* pszUGCLine) { return _BuildSelect(pszUGCLine, nullptr, &m_mapAD); }

int SQLCmdMsg_AD::BuildUpdate()
{
    std::string text;
    char szLine[k_iLineSize];
    // Takes whatever the cursor has left. The line break goes in front of each line, so unlike the
    // warning text this one begins with a line break.
    while (GetLine(&m_pszCursor, szLine, k_iLineSize) >= 0) {
        text += '\n';
        text += szLine;
    }
    UpdateList list(true);
    list.Add(m_mapAD[3], _IssueTime());
    list.AddText(m_mapAD[4], text);
    return _Store(list);
}

// ---- watches ----------------------------------------------------------------------------

SQLCmdMsg_WT::~SQLCmdMsg_WT() { delete[] m_pszWatchName; }

// Collects the UGC line and the watch name before anything is built, since BuildUpdate needs the
// name that StringIn stores. The two may come in either order. If the text ends before both are
// found, the result is 0 and the item list stays empty.
int SQLCmdMsg_WT::BuildSQL(const char* pszErrFile)
{
    m_items.clear();
    if (m_pszCursor == nullptr)
        return 0;
    char szLine[k_iLineSize];
    char szUGC[k_iLineSize] = {};
    bool bUGC = false, bName = false;
    while (!bUGC || !bName) {
        if (GetLine(&m_pszCursor, szLine, k_iLineSize) < 0)
            return 0;
        // A continued UGC line is used without its continuation.
        if (!bUGC && UGCLine(szLine, pszErrFile) != 0) {
            std::memcpy(szUGC, szLine, sizeof szUGC);
            bUGC = true;
        }
        if (!bName)
            bName = StringIn(szLine, k_szWatchPattern) == 0;
    }
    SaveExpTime(m_lExpTime, szUGC);
    const int iSelect = BuildSelect(szUGC);
    // A select result of 0 or below is passed on as it is, and no update is built.
    return iSelect > 0 ? BuildUpdate() : iSelect;
}

int SQLCmdMsg_WT::BuildSelect(char* pszUGCLine) { return _BuildSelect(pszUGCLine, nullptr, &m_mapWT); }

int SQLCmdMsg_WT::BuildUpdate()
{
    if (m_pszWatchName == nullptr)
        return 0;
    UpdateList list(true);
    list.Add(m_mapWT[3], _IssueTime());
    list.AddText(m_mapWT[4], std::string(m_pszWatchName) + k_szWatchSentence);
    return _Store(list);
}

// Returns 0 for a match and 1 otherwise, the reverse of StringHead. A match also replaces the
// stored watch name, while a result of 1 leaves the earlier name in place.
int SQLCmdMsg_WT::StringIn(const char* pszLine, const char* pszPattern)
{
    if (pszLine == nullptr || pszPattern == nullptr)
        return 1;
    const std::vector<std::string> line = Words(pszLine);
    std::vector<std::string> pattern = Words(pszPattern);
    // An empty word from white space at the pattern's end would otherwise become the last word to
    // match.
    if (!pattern.empty() && pattern.back().empty())
        pattern.pop_back();
    if (pattern.empty())
        return 1;
    // The pattern's words in order, any words between them, but for the
    // last, which must be the word right after the one matched before it.
    size_t iPattern = 0, iWord = 0;
    bool bMatch = false;
    while (iWord < line.size()) {
        bMatch = line[iWord++] == pattern[iPattern];
        // The last pattern word gets a single try. With "AREAL OUTLINE FOR", the line "AREAL X
        // OUTLINE FOR" matches, but "AREAL OUTLINE X FOR" fails, as X is compared with FOR and the
        // loop ends.
        if (iPattern + 1 == pattern.size())
            break;
        if (bMatch)
            ++iPattern;
    }
    if (!bMatch)
        return 1;
    std::string name;
    // The name runs from the word after the pattern up to WATCH: "AREAL OUTLINE FOR TORNADO WATCH
    // 12" gives "TORNADO WATCH". The closing word is added below even when the line has none.
    for (; iWord < line.size() && line[iWord] != "WATCH"; ++iWord)
        name += line[iWord] + ' ';
    name += "WATCH";
    if (name.size() > k_iMaxWatchName)
        name.resize(k_iMaxWatchName);
    delete[] m_pszWatchName;
    // The buffer has the full size whatever the name's length; the cut above guarantees that the
    // copy fits with its NUL.
    m_pszWatchName = new char[k_iMaxWatchName + 1];
    std::memcpy(m_pszWatchName, name.c_str(), name.size() + 1);
    return 0;
}
