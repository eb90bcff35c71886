// The select-command interpreter: answers small select commands against the
// record database, e.g. whether a feed message's address names this unit, or
// to which location a reporting station belongs. It only reads records.
//
// A command list is a text of ';'-separated commands, each
//   SELECT ALL|* [WHERE condition [OR condition]...]
// with a condition "field op value" (op "=", ">", "<", ">=", "<=": all test
// equality of texts) or "field BETWEEN low AND high" (byte-wise text range of
// the field record's text). A field name with '?' is a key pattern matched
// against the interest-list records.
//
// Result texts live in storage shared by every Select of the process and
// stay valid until the next command runs; commands must not run concurrently.
#pragma once

#include "foundation/db/DifDatabase.h"
#include "foundation/log/EventErrorLog.h"
#include "foundation/parse/Parser.h"

#include <memory>
#include <string>

class Select {
public:
    // The commands of the select language; k_iNoCommand for any other word.
    enum SelectCommand : int { k_iNoCommand = 0, k_iSelectCommand = 1001 };
    // Longest operands a command may hold; a longer one never matches.
    static constexpr size_t k_iMaxFieldName = 63;
    static constexpr size_t k_iMaxValue = 2047;
    static constexpr size_t k_iMaxRangeText = 15;
    // Size of one printed message; a longer echo of outside text is cut.
    static constexpr size_t k_iMessageSize = 1024;

    // The table is searched, not owned.
    explicit Select(DifTable<DB_CTree>* pDifTable);
    ~Select();
    Select(const Select&) = delete;
    Select& operator=(const Select&) = delete;

    // Runs the commands in order and returns the last one's result text; null
    // for a null text and as soon as a command fails or finds nothing.
    char* ExecHostCommands(const char* pszCommands);
    // Sets the word delimiters; no tokenizer ends the process.
    void InitParserDelimeters(const char* pszDelimiters);
    // Results of a command: nothing selected (an error or no match), every
    // unit or a key pattern's match, an exact or range match.
    enum CommandResult : int {
        k_iNotSelected = -1,
        k_iSelectedAll = 0,
        k_iSelectedByPattern = 0,
        k_iSelectedExactly = 1,
    };
    int ExecCommand(const char* pszCommand);
    int IsAKnownCommand(const char* pszWord);
    int IsWildCarded(const char* pszText);
    // Opens a table of its own on the shared database (it replaces the
    // searched table); a failure ends the process. Returns 1.
    int OpenDifFile();
    // 1 when a record whose text is pszValue has a key matching pszPattern.
    int FindKeyFromDifRec(const char* pszPattern, const char* pszValue);
    // 0 when the record pszKey (aliases followed) reads exactly pszValue, else -1.
    int FindRec(const char* pszKey, const char* pszValue);
    // Closes the table opened by OpenDifFile, if any. Returns 1.
    int CloseDifFile();

private:
    static constexpr int k_iNoMatch = 2;  // a condition that did not hold

    char* _NextWord();
    int _Condition(int iCondition);
    int _Between(const std::string& field);
    static void _Say(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

    char* m_pszDeltaStr = nullptr;
    EventErrorLog m_errlog;
    std::unique_ptr<Parser> m_prsr;
    DifTable<DB_CTree>* m_pDifTable;
    char m_szSubStr[16] = {};
    std::string m_strDelimiters;
    std::string m_strCommand;  // the command being read; the tokenizer reads it in place
    std::unique_ptr<DifTable<DB_CTree>> m_pOwnTable;
};
