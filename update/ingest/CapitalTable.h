// The capitalisation table: writes bulletin text in sentence case (words in
// lower case, the first letter of each sentence in upper case) with the
// phrases that a word database knows in the database's own form. The word
// database is a keyed record file of CAPITALS records, keyed by the phrase
// as bulletins write it (upper case).
#pragma once

#include "foundation/db/DB_CTree.h"
#include "foundation/db/Table.h"
#include "foundation/log/Console.h"

#include <cstring>
#include <functional>
#include <string>

// One entry of the word database.
struct CAPITALS {
    char szPhrase[64];       // as found in bulletin text; also the key
    char szCapitalized[64];  // as it is written
};
static_assert(sizeof(CAPITALS) == 128, "CAPITALS is 128 bytes on disk");

namespace capitals {

// The word database the narrative parser reads, relative to the working folder.
inline constexpr const char* k_szWordDatabase = "../database/caps/capitals";
inline constexpr int k_iKeyLength = 64;
// Longest text converted; a longer (or empty) one is handed back unchanged.
inline constexpr size_t k_iMaxText = 2048;

// The written form of a phrase, or null when the database does not know it.
using Lookup = std::function<const char*(const std::string& phrase)>;

// Builds the sentence-case form of a text of 1 to k_iMaxText characters into
// rResult (see CapitalTable::Capitalize).
void Convert(const char* pszText, const Lookup& lookup, std::string& rResult);

}  // namespace capitals

template <typename DB>
class CapitalTable : public Table<CAPITALS, DB> {
    using Base = Table<CAPITALS, DB>;

public:
    // Opens the word database of that name and, when none of its files
    // exists, creates it (key type 0, key length 64).
    explicit CapitalTable(const char* pszName) : Base(nullptr, nullptr)
    {
        if (!this->m_pDB)
            return;
        if (pszName != nullptr)
            this->m_strTableName = pszName;
        this->m_iLastError = this->m_pDB->OpenOrCreate(nullptr, pszName, 0, capitals::k_iKeyLength,
                                                       static_cast<int>(sizeof(CAPITALS)) + 1);
    }

    using Base::Delete;

    // The text in sentence case with the database's phrases, in a buffer of
    // the table that stays valid until the next call. Ends with one added
    // blank. A text of length 0 or above 2048 comes back unchanged; null
    // without a database object or without a text.
    const char* Capitalize(const char* pszText)
    {
        if (!this->m_pDB) {
            this->m_iLastError = k_iDbNoKit;
            vek::ConsoleOut("The Database is not yet initialised.\n");
            return nullptr;
        }
        if (pszText == nullptr)
            return nullptr;
        const size_t iLength = strnlen(pszText, capitals::k_iMaxText + 1);
        if (iLength == 0 || iLength > capitals::k_iMaxText) {
            vek::ConsoleOut("CapitalTable::Capitalize()-->Invalid length of given string\n");
            return pszText;
        }
        const auto lookup = [this](const std::string& phrase) -> const char* {
            if (this->Find(phrase.c_str()) != k_iDbOk || this->Read(&m_entry) != k_iDbOk)
                return nullptr;
            m_entry.szPhrase[sizeof m_entry.szPhrase - 1] = '\0';
            m_entry.szCapitalized[sizeof m_entry.szCapitalized - 1] = '\0';
            return phrase == m_entry.szPhrase ? m_entry.szCapitalized : nullptr;
        };
        capitals::Convert(pszText, lookup, m_strResult);
        return m_strResult.c_str();
    }

    // Deletes the entry of that phrase; -3 when there is none.
    int Delete(const char* key) override
    {
        CAPITALS entry;
        if (key == nullptr || this->Find(key) != k_iDbOk || this->Read(&entry) != k_iDbOk ||
            strncmp(entry.szPhrase, key, sizeof entry.szPhrase) != 0)
            return this->m_iLastError = k_iDbNotFound;
        vek::ConsoleOut("0Delete: %s deleting ... \n\n", key);
        return Base::Delete();
    }

private:
    CAPITALS m_entry{};
    std::string m_strResult;
};
