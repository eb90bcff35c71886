/*
 * Interprets select commands with two tokenizers: a process-wide one cuts the list at ';', and the
 * object's own one splits the current command into words. ExecHostCommands hands the commands one
 * by one to ExecCommand, which checks the fixed words and then tries the conditions joined by OR
 * until one holds or an error ends the command. The result travels through m_pszDeltaStr, which
 * points at the shared record, at the object's own buffer or at an empty text. Conditions can
 * match only while m_pDifTable is set.
 */
#include "foundation/select/Select.h"

#include "foundation/log/Console.h"
#include "foundation/core/VekPaths.h"
#include "platform/tables/CommandTable.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The lookup is case-sensitive: "select" is not found here and ends up as k_iNoCommand.
constexpr vek::Command<Select::SelectCommand> k_aCommands[] = {{Select::k_iSelectCommand, "SELECT"}};

// Result of a command that selects everything; being non-null, it differs from the null that means
// nothing was selected.
char g_szEmpty[] = "";

// The record exact and range matches read into; their result text lives here.
DIF& ExactMatchRecord()
{
    // One record for the whole process, so the next FindRec of any Select overwrites a text
    // returned earlier.
    static DIF record;
    return record;
}

// Splits command lists at ';'; shared by every Select of the process.
Parser& CommandListParser()
{
    static Parser parser;
    return parser;
}

// Expects the word in upper case; "between" passes only because _Condition converts it first.
bool IsOperator(const std::string& word)
{
    return word == "=" || word == ">" || word == "<" || word == ">=" || word == "<=" || word == "BETWEEN";
}

}  // namespace

// A failed allocation leaves m_prsr null, and InitParserDelimeters then prints a message and ends
// the process, so later methods use m_prsr without a check.
Select::Select(DifTable<DB_CTree>* pDifTable) : m_prsr(new (std::nothrow) Parser), m_pDifTable(pDifTable)
{
    InitParserDelimeters(" ,");
}

// Closes only a table opened by OpenDifFile; a table passed to the constructor stays open for its
// owner.
Select::~Select() { CloseDifFile(); }

void Select::InitParserDelimeters(const char* pszDelimiters)
{
    if (!m_prsr) {
        vek::ConsoleOut("No memory for the parser: halting... \n");
        vek::ConsoleFlush();
        std::exit(0);
    }
    // The parser keeps a pointer to the set, not a copy, so the text has to live in the object,
    // and the pointer must be set again after each assignment, which may move the characters.
    m_strDelimiters = pszDelimiters != nullptr ? pszDelimiters : "";
    m_prsr->ParserSetDelimeters(m_strDelimiters.data());
}

char* Select::ExecHostCommands(const char* pszCommands)
{
    Parser& listParser = CommandListParser();
    // Stays null when the text holds no command, so an empty list returns null like a failed one.
    m_pszDeltaStr = nullptr;
    if (pszCommands == nullptr)
        return nullptr;
    static char szSemicolon[] = ";";
    std::string commands(pszCommands);
    listParser.ParserSetDelimeters(szSemicolon);
    listParser.ParserStr(commands.data());
    while (const char* pszCommand = listParser.ParserGetNextSymbol(szSemicolon)) {
        m_pszDeltaStr = nullptr;
        // One failed command ends the list: later commands do not run, and the result of an
        // earlier one is given up.
        if (ExecCommand(pszCommand) == k_iNotSelected) {
            listParser.ParserStr(nullptr);  // the copy it reads is about to go
            return nullptr;
        }
    }
    return m_pszDeltaStr;
}

int Select::ExecCommand(const char* pszCommand)
{
    if (pszCommand == nullptr)
        return k_iNotSelected;
    // The tokenizer reads in place, so the command is kept in a member for as long as its words
    // are being read.
    m_strCommand = pszCommand;
    m_prsr->ParserStr(m_strCommand.data());

    if (IsAKnownCommand(_NextWord()) != k_iSelectCommand) {
        _Say("Non SELECT command detected: %s\n", pszCommand);
        return k_iNotSelected;
    }
    const char* pszWord = _NextWord();
    if (pszWord == nullptr)
        return k_iNotSelected;
    if (std::strcmp(pszWord, "ALL") != 0 && std::strcmp(pszWord, "*") != 0) {
        _Say("Error: * or ALL expected after SELECT command.\n");
        _Say("Nothing selected.\n");
        return k_iNotSelected;
    }
    pszWord = _NextWord();
    if (pszWord == nullptr) {
        m_pszDeltaStr = g_szEmpty;  // selects every unit
        return k_iSelectedAll;
    }
    if (std::strcmp(pszWord, "WHERE") != 0) {
        _Say("Error: WHERE expected after ALL or * in SELECT\n");
        _Say("Nothing selected.\n");
        return k_iNotSelected;
    }
    // Conditions run from left to right and the first that holds ends the command. With a record a
    // = 1 and a record b = 2, "a = 9 OR b = 2" gives k_iNoMatch for the first pair, reads OR, and
    // the second pair supplies the result "2".
    for (int iCondition = 1;; ++iCondition) {
        const int iResult = _Condition(iCondition);
        // An error ends the command here too, even if an OR follows; k_iNoMatch is 2 so that it
        // cannot be confused with a command result.
        if (iResult != k_iNoMatch)
            return iResult;
        pszWord = _NextWord();
        if (pszWord == nullptr)
            return k_iNotSelected;  // nothing selected
        if (std::strcmp(pszWord, "OR") != 0) {
            _Say("Syntax error OR expected after name-value pair #%d.\n", iCondition);
            _Say("Nothing selected.\n");
            return k_iNotSelected;
        }
    }
}

// Reads and tests one condition: the command's result when it holds or is
// wrong, k_iNoMatch when it did not hold.
int Select::_Condition(int iCondition)
{
    const char* pszWord = _NextWord();
    if (pszWord == nullptr) {
        _Say("Error: FIELD_NAME is expected after %sin SELECT command\n", iCondition == 1 ? "WHERE " : "OR ");
        _Say("Nothing selected.\n");
        return k_iNotSelected;
    }
    // Copied because the next _NextWord overwrites the word.
    const std::string field(pszWord);

    pszWord = _NextWord();
    if (pszWord == nullptr) {
        _Say("Error: condition|assignment symbol and a value expected in SELECT command\n");
        _Say("Nothing selected.\n");
        return k_iNotSelected;
    }
    std::string op(pszWord);
    // Only the operator is folded to upper case; AND and OR must be typed in capitals. The cast
    // matters because toupper is undefined for negative char values.
    for (char& c : op)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!IsOperator(op)) {
        _Say("Error: = or between and a value(s) expected after WHERE in SELECT command\n");
        _Say("Nothing selected.\n");
        return k_iNotSelected;
    }
    if (op == "BETWEEN")
        return _Between(field);

    pszWord = _NextWord();
    if (pszWord == nullptr) {
        _Say("Error:field Value expected in SELECT \n");
        _Say("Nothing selected.\n");
        return k_iNotSelected;
    }
    const std::string value(pszWord);
    // Checked only after the whole condition is read, so an overlong operand counts as not holding
    // and a following OR is still found.
    if (field.size() > k_iMaxFieldName || value.size() > k_iMaxValue)
        return k_iNoMatch;
    // The two lookups report success differently: 1 for a key pattern, 0 for an exact key.
    if (IsWildCarded(field.c_str())) {
        if (FindKeyFromDifRec(field.c_str(), value.c_str()) == 1)
            return k_iSelectedByPattern;
    } else if (FindRec(field.c_str(), value.c_str()) == 0) {
        return k_iSelectedExactly;
    }
    return k_iNoMatch;
}

// "field BETWEEN low AND high": the field's record text lies in the range.
int Select::_Between(const std::string& field)
{
    // An overlong field skips the lookup, but its operands are still read below, so the scan
    // stands at the OR afterwards.
    const bool bFieldFits = field.size() <= k_iMaxFieldName;
    std::string address;
    if (bFieldFits) {
        DIF record;
        std::memset(&record, 0, sizeof record);
        // A missing record ends the whole command here, while in a plain comparison it only makes
        // the condition fail.
        if (m_pDifTable == nullptr || m_pDifTable->Find(field.c_str()) != k_iDbOk) {
            _Say("---------------IMPORTANT-----------\n");
            _Say("Select::ExecHostCommand()| Nexo RANGE addr not found for %s\n", field.c_str());
            _Say("-----------------------------------\n");
            return k_iNotSelected;
        }
        if (m_pDifTable->Read(&record) != k_iDbOk) {
            _Say("---------------IMPORTANT--------------\n");
            _Say("Select::ExecHostCommand()| Nexo RANGE addr not read for %s\n", field.c_str());
            _Say("-----------------------------------\n");
            return k_iNotSelected;
        }
        record.szData[sizeof record.szData - 1] = '\0';
        // This also ends the command, so conditions after an OR are not tried.
        if (record.szData[0] == '\0')
            return k_iNotSelected;  // no address, or an expired one
        address = record.szData;
    }

    const char* pszWord = _NextWord();
    if (pszWord == nullptr) {
        _Say("Select::ExecCommand() BETWEEN Missing FIRST Value after BETWEEN\n");
        return k_iNotSelected;
    }
    const std::string low(pszWord);
    pszWord = _NextWord();
    if (pszWord == nullptr) {
        _Say("Select::ExecCommand() Nothing after FIRST value\n");
        return k_iNotSelected;
    }
    if (std::strcmp(pszWord, "AND") != 0) {
        _Say("Select::ExecCommand() BETWEEN Expecting AND, got Unknown symbol [%s] in SELECT\n", pszWord);
        return k_iNotSelected;
    }
    pszWord = _NextWord();
    if (pszWord == nullptr) {
        _Say("Select::ExecCommand() BETWEEN Missing SECOND Value after AND\n");
        return k_iNotSelected;
    }
    const std::string high(pszWord);

    if (!bFieldFits || address.size() > k_iMaxRangeText || low.size() > k_iMaxRangeText ||
        high.size() > k_iMaxRangeText)
        return k_iNoMatch;
    // Texts compare character by character: "1500" lies between "100" and "200", while "99" does
    // not, since '9' sorts after '2'. FindRec then reads the record again, because that is what
    // places the text in the shared record and sets the result.
    if (low <= address && high >= address && FindRec(field.c_str(), address.c_str()) == 0)
        return k_iSelectedExactly;
    return k_iNoMatch;
}

int Select::IsAKnownCommand(const char* pszWord) { return vek::CommandId(k_aCommands, pszWord, k_iNoCommand); }

int Select::IsWildCarded(const char* pszText)
{
    return pszText != nullptr && std::strchr(pszText, '?') != nullptr ? 1 : 0;
}

int Select::OpenDifFile()
{
    // Closing first means at most one own table is open at a time.
    CloseDifFile();
    const std::string path = vek::FixedPath(k_szDifDatabase);
    m_pOwnTable.reset(new (std::nothrow) DifTable<DB_CTree>(path.c_str()));
    const int iError = m_pOwnTable ? m_pOwnTable->Error() : k_iDbNoMemory;
    if (iError != k_iDbOk) {
        vek::ConsoleOut("Stopped: Error in opening File: %s., : %d\n", k_szDifDatabase, iError);
        vek::ConsoleFlush();
        std::exit(0);
    }
    // From now on searches go to the own table; a table given earlier is just no longer used, not
    // closed.
    m_pDifTable = m_pOwnTable.get();
    return 1;
}

int Select::FindKeyFromDifRec(const char* pszPattern, const char* pszValue)
{
    if (pszPattern == nullptr || pszValue == nullptr)
        return -1;
    std::memset(m_szSubStr, 0, sizeof m_szSubStr);
    if (m_pDifTable == nullptr)
        return -1;
    std::string pattern(pszPattern), value(pszValue);
    const char* pszFound = m_pDifTable->FindWild(value.data(), pattern.data());
    if (pszFound == nullptr)
        return -1;
    // The buffer holds 15 characters and the terminator; a longer text is cut.
    std::snprintf(m_szSubStr, sizeof m_szSubStr, "%s", pszFound);
    m_pszDeltaStr = m_szSubStr;
    return 1;
}

int Select::FindRec(const char* pszKey, const char* pszValue)
{
    DIF& record = ExactMatchRecord();
    // Cleared before the checks, so even a failed lookup empties an exact-match text returned
    // earlier.
    record.szData[0] = '\0';
    if (pszKey == nullptr || pszValue == nullptr || m_pDifTable == nullptr)
        return -1;
    // Find must come first: Read takes no key and fetches the record that Find located.
    if (m_pDifTable->Find(pszKey) != k_iDbOk || m_pDifTable->Read(&record) != k_iDbOk) {
        record.szData[0] = '\0';
        return -1;
    }
    record.szData[sizeof record.szData - 1] = '\0';
    if (std::strcmp(record.szData, pszValue) != 0)
        return -1;
    m_pszDeltaStr = record.szData;
    return 0;
}

int Select::CloseDifFile()
{
    if (m_pOwnTable) {
        // The searched pointer must not outlive the table; until another OpenDifFile, conditions
        // find nothing.
        if (m_pDifTable == m_pOwnTable.get())
            m_pDifTable = nullptr;
        m_pOwnTable.reset();  // deleting the table closes its files
    }
    return 1;
}

// The word sits in the parser's buffer and lasts only until the next call, so callers copy what
// they need longer.
char* Select::_NextWord() { return m_prsr->ParserGetNextSymbol(); }

void Select::_Say(const char* pszFormat, ...)
{
    char szMessage[k_iMessageSize];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(szMessage, sizeof szMessage, pszFormat, args);
    va_end(args);
    // Printed through "%s" so that a percent sign in echoed command text is not taken as a format.
    vek::ConsoleOut("%s", szMessage);
}
