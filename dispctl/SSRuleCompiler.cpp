/*
 * Turns one flavour's section of a rule file into page-list records. LoadAndCompile reads lines
 * through AsciiIn up to the wanted FLAVOR line and leaves the rest of that line in the parser for
 * CompileRules, which depends on the reader, line state and prefix set there. GetNextSymbol then
 * supplies symbols across line ends, while a small state machine decides what may follow what. The
 * parts of a condition gather in three strings and go to EEE, whose result decides whether
 * _ReadEntries writes a list or only reads past it.
 */
#include "dispctl/SSRuleCompiler.h"

#include "dispctl/CtlRecords.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

namespace controller {

namespace {

constexpr const char* k_szDelims = " \t\n\r";
constexpr int k_iStates = 8;

struct Word {
    const char* pszName;
    int iNumber;
};
// The numbers must equal the enumerators that the class counts up from 1001, because CompileRules
// compares Lookup's result with those. No entry may use 0, which means "not found".
const Word k_aVerbs[] = {{"FLAVOR", 1001},   {"IF", 1002},      {"BEGIN", 1003}, {"END", 1004},
                         {"DURATION", 1005}, {"DEFAULT", 1006}, {nullptr, 0}};
const Word k_aRelational[] = {{"EQ", 2001}, {"NEQ", 2002},  {"GT", 2003}, {"GTEQ", 2004},
                              {"LT", 2005}, {"LTEQ", 2006}, {nullptr, 0}};
const Word k_aLogical[] = {{"AND", 2007}, {"OR", 2008}, {nullptr, 0}};

// The number of the table entry the symbol names in any case; names hold up
// to iMax characters, so a longer symbol matches nothing.
int Lookup(const Word* pTable, const char* pszSymbol, size_t iMax)
{
    // Null is accepted so that the result of GetNextSymbol can be passed on unchecked, as the
    // DEFAULT branch of CompileRules does; the end of the file then simply matches no verb.
    if (pszSymbol == nullptr || std::strlen(pszSymbol) > iMax)
        return 0;
    for (; pTable->pszName != nullptr; ++pTable)
        if (strcasecmp(pTable->pszName, pszSymbol) == 0)
            return pTable->iNumber;
    return 0;
}

// PrintError puts " error." behind these texts, which is why the two good results end in "No":
// code 0 prints as "No error.". Null tells it to print the bare number instead.
const char* ErrorText(int iCode)
{
    switch (iCode) {
    case 1: return "A RULE IS FIRED. No";
    case 0: return "No";
    case -1: return "IF statement";
    case -2: return "Expression Syntax";
    case -3: return "Begin statement";
    case -4: return "Error statement";
    case -5: return "Else statement";
    case -6: return "Statement";
    case -7: return "Syntax";
    case -8: return "Default Section";
    case -9: return "Flavor name";
    case -10: return "Bad user input";
    case -11: return "No Memory";
    case -12: return "Incomplete user rule file";
    case -13: return "user rule file not found";
    case -14: return "user flavor not found";
    default: return nullptr;
    }
}

}  // namespace

// A failed open only prints a message; the caller has to ask DoesFileExist, and GetNextLine on
// such a reader returns 0.
AsciiIn::AsciiIn(const char* pszPath)
{
    m_in.Attach(vek::OpenGivenFile(pszPath, O_RDONLY));
    m_bOpen = m_in.is_open();
    if (!m_bOpen)
        Say("File: %s line# %d:Failed to open ascii file: %s", __FILE__, __LINE__, pszPath);
}

int AsciiIn::GetNextLine(char* pszBuffer)
{
    pszBuffer[0] = '\0';
    std::string line;
    // A final line without a line feed is still delivered. An empty line returns 1 with an empty
    // buffer, so the end of the file shows in the return value and not in the text.
    if (!m_bOpen || !std::getline(m_in, line))
        return 0;
    // std::getline has already taken the whole line, so what is cut off beyond 1023 characters is
    // dropped and does not turn up as the next line.
    std::snprintf(pszBuffer, k_iLineSize, "%s", line.c_str());
    return 1;
}

int AsciiIn::GetNextLine()
{
    char szLine[k_iLineSize];
    return GetNextLine(szLine);
}

void AsciiIn::GetSubStr(char* pszTarget, const char* pszSource, int iFrom, int iTo)
{
    // A source of exactly iTo characters passes, since the byte at iTo is then its terminating
    // NUL.
    if (iFrom < 0 || iFrom > iTo || std::strlen(pszSource) < static_cast<size_t>(iTo)) {
        Say("Source Stirng is not of enough length");
        return;
    }
    // Both ends count: iFrom 2 and iTo 4 on "abcdef" give n = 3 and "cde". The target therefore
    // needs iTo - iFrom + 2 bytes.
    const size_t n = static_cast<size_t>(iTo - iFrom + 1);
    std::memcpy(pszTarget, pszSource + iFrom, n);
    pszTarget[n] = '\0';
}

SSRuleCompiler::SSRuleCompiler() = default;

SSRuleCompiler::~SSRuleCompiler()
{
    delete[] m_pStates;
    delete m_pReader;
    delete m_pEval;
}

int SSRuleCompiler::IsAKnownVerb(const char* pszSymbol) { return Lookup(k_aVerbs, pszSymbol, 15); }

int SSRuleCompiler::IsAKnownRelationalOperator(const char* pszSymbol) { return Lookup(k_aRelational, pszSymbol, 7); }

int SSRuleCompiler::IsAKnownLogicalOperator(const char* pszSymbol) { return Lookup(k_aLogical, pszSymbol, 7); }

int SSRuleCompiler::PrintError() { return PrintError(m_iResult); }

int SSRuleCompiler::PrintError(int iCode)
{
    const char* pszText = ErrorText(iCode);
    const std::string text = pszText != nullptr ? pszText : Format("Unknown %d ", iCode);
    Say("SSRuleCompiler::PrintError(): %s error. [near line: %d]", text.c_str(), m_iLineCount);
    return iCode;
}

int SSRuleCompiler::UpdateDif(const std::string& key, const std::string& value)
{
    const int iResult = WriteRecord(key, value.c_str());
    if (iResult != 0)
        Say("SSRuleCompiler::UpdateDif() Failed: %d, for: %s,%s", iResult, key.c_str(), value.c_str());
    return iResult;
}

// Releases the stack of an earlier compile first, so one object can compile repeatedly.
// CompileRules pops one state a round and pushes at most one, so the depth does not grow beyond
// the k_eStart pushed here.
void SSRuleCompiler::InitStateMachine()
{
    delete[] m_pStates;
    m_pStates = new State[k_iStates];
    m_iTop = -1;
    PushState(k_eStart);
}

void SSRuleCompiler::PushState(State eState)
{
    // A push onto a full stack is dropped, which keeps the index inside the k_iStates slots.
    if (m_iTop + 1 < k_iStates)
        m_pStates[++m_iTop] = eState;
}

SSRuleCompiler::State SSRuleCompiler::PopState()
{
    if (m_iTop < 0)
        return k_eStart;
    return m_pStates[m_iTop--];
}

// Returns m_szSymbol, which the next call overwrites, so a caller that needs a symbol for longer
// must copy it first. k_eAtEnd is sticky: further calls return null without touching the reader.
char* SSRuleCompiler::GetNextSymbol(const char* pszDelims)
{
    for (;;) {
        if (m_eLine == k_eAtEnd)
            return nullptr;
        if (m_eLine == k_eHaveLine) {
            const char* pszSymbol = m_Parser.ParserGetNextSymbol(pszDelims);
            if (pszSymbol != nullptr) {
                if (pszSymbol[0] == '#')
                    continue;
                std::snprintf(m_szSymbol, sizeof m_szSymbol, "%s", pszSymbol);
                return m_szSymbol;
            }
            // The parser has used up its line; fall through to fetch another one. Blank lines and
            // lines starting with "#" keep this state, so the loop goes on reading.
            m_eLine = k_eWantLine;
        }
        if (m_pReader == nullptr || !m_pReader->GetNextLine(m_szLine)) {
            m_eLine = k_eAtEnd;
            return nullptr;
        }
        ++m_iLineCount;
        if (m_szLine[0] == '\0' || m_szLine[0] == '#')
            continue;
        m_Parser.ParserStr(m_szLine);
        m_eLine = k_eHaveLine;
    }
}

int SSRuleCompiler::LoadAndCompile(const char* pszRuleFile, const char* pszFlavor, const char* pszPrefix)
{
    // The count restarts for each file, because PrintError reports it as the place of the error.
    m_iLineCount = 0;
    m_iResult = k_iBadInput;
    if (pszRuleFile == nullptr) {
        Say("SSRuleCompiler::LoadAndCompile(): Invalid flavor rule file name.");
        Say("Returning ...");
        return m_iResult;
    }
    if (pszFlavor == nullptr) {
        Say("SSRuleCompiler::LoadAndCompile(): Invalid flavor Name. ");
        Say("Returning ...");
        return m_iResult;
    }
    if (pszPrefix == nullptr) {
        Say("SSRuleCompiler::LoadAndCompile() missing stylemarker prefix. ");
        return m_iResult;
    }
    std::snprintf(m_szRuleFile, sizeof m_szRuleFile, "%s", pszRuleFile);
    std::snprintf(m_szFlavor, sizeof m_szFlavor, "%s", pszFlavor);
    std::snprintf(m_szPrefix, sizeof m_szPrefix, "%s", pszPrefix);
    delete m_pReader;
    m_pReader = new AsciiIn(pszRuleFile);
    if (!m_pReader->DoesFileExist()) {
        Say("SSRuleCompiler::LoadAndCompile(): %s file not found.", pszRuleFile);
        return m_iResult = k_iNoFile;
    }

    m_iResult = k_iIncomplete;
    bool bFound = false;
    while (!bFound && m_pReader->GetNextLine(m_szLine)) {
        ++m_iLineCount;
        m_Parser.ParserStr(m_szLine);
        const char* pszFirst = m_Parser.ParserGetNextSymbol(k_szDelims);
        // FLAVOR and the flavour's name are matched here in exact case, whereas CompileRules
        // recognises its verbs in any case.
        if (pszFirst == nullptr || pszFirst[0] == '#' || std::strcmp(pszFirst, "FLAVOR") != 0)
            continue;
        const char* pszName = m_Parser.ParserGetNextSymbol(k_szDelims);
        if (pszName == nullptr) {
            Say("SSRuleCompiler::LoadAndCompile() missing flavor name in user rule file.");
            continue;
        }
        if (std::strcmp(pszName, m_szFlavor) != 0)
            continue;
        bFound = true;
        // The parser still holds whatever follows the name on this line, so CompileRules starts
        // with that. The assignment also clears a k_eAtEnd left by an earlier compile.
        m_eLine = k_eHaveLine;
        m_iResult = CompileRules();
    }
    Say("SSRuleCompiler::LoadAndCompile(): LineRead from input file: %d", m_iLineCount);
    if (!bFound)
        m_iResult = k_iNoFlavor;
    return m_iResult;
}

// Entries are numbered from 0. With prefix "P", the symbols "intro 10 END" write P_00 =
// "intro.ausq" and P_duration_00 = "10" and return 1; the caller writes the count record.
int SSRuleCompiler::_ReadEntries(const char* pszFirst, bool bWrite)
{
    int iEntries = 0;
    // Copied because pszFirst points into the symbol buffer, which the read of the duration
    // overwrites.
    std::string name = pszFirst;
    for (;;) {
        const char* pszDuration = GetNextSymbol(k_szDelims);
        if (pszDuration == nullptr)
            return k_iSyntaxError;
        if (bWrite) {
            const std::string key = Format("%s_%02d", m_szPrefix, iEntries);
            const std::string value = name + ".ausq";
            Say("Debug szSMarker: %s, szData   : %s", key.c_str(), value.c_str());
            UpdateDif(key, value);
            const std::string durationKey = Format("%s_duration_%02d", m_szPrefix, iEntries);
            // strtol keeps the leading digits only, so "12s" is stored as "12" and a symbol
            // without a leading number as "0".
            const std::string seconds = Format("%ld", std::strtol(pszDuration, nullptr, 10));
            Say("Debug: szSMarker: %s, szData   : %s", durationKey.c_str(), seconds.c_str());
            UpdateDif(durationKey, seconds);
        }
        ++iEntries;
        const char* pszNext = GetNextSymbol(k_szDelims);
        if (pszNext == nullptr)
            return iEntries;
        if (IsAKnownVerb(pszNext) == k_iEND)
            return iEntries;
        name = pszNext;
    }
}

// Passes on the operand group gathered so far, as a three-part comparison or as a single operand,
// and empties it for the next group. With no left operand nothing is pushed.
void SSRuleCompiler::_HandOver(EEE& eval)
{
    if (!m_lhs.empty()) {
        if (!m_rhs.empty())
            eval.PushExpression(m_lhs.c_str(), m_opr.c_str(), m_rhs.c_str());
        else
            eval.PushExpression(m_lhs.c_str());
    }
    m_lhs.clear();
    m_opr.clear();
    m_rhs.clear();
}

// Each round takes one symbol and the state the previous one left. "IF A GT 1 BEGIN x 5 END
// DURATION 60 DEFAULT BEGIN y 10 END FLAVOR z" with a false condition passes through k_eCondition,
// k_eRuleBegun, k_eRuleEnded, k_eDurationRead and k_eDefaultRead, then returns k_iNoRule.
int SSRuleCompiler::CompileRules()
{
    InitStateMachine();
    delete m_pEval;
    m_pEval = new (std::nothrow) EEE();
    if (m_pEval == nullptr)
        return k_iNoMemory;
    int iFired = 0;
    m_lhs.clear();
    m_opr.clear();
    m_rhs.clear();

    for (;;) {
        const char* pszSymbol = GetNextSymbol(k_szDelims);
        // Only the next FLAVOR line closes a section. At the end of the file the result is
        // k_iIncomplete, even when the default list has already been written.
        if (pszSymbol == nullptr)
            return k_iIncomplete;
        const std::string symbol = pszSymbol;
        const State eState = PopState();
        const int iVerb = IsAKnownVerb(pszSymbol);
        const bool bListAllowed = eState == k_eStart || eState == k_eRuleBegun || eState == k_eRuleEnded;

        if (iVerb == k_iFLAVOR) {
            if (eState != k_eDurationRead && eState != k_eDefaultRead && eState != k_eEmptyRule)
                return k_iFlavorError;
            Say("SSRuleCompiler::CompileRules(): Compile Done with FLAVOR: %s", m_szFlavor);
            // This code means that no rule won; the default list may have been written all the
            // same.
            return k_iNoRule;
        }
        if (iVerb == k_iIF) {
            if (eState != k_eStart && eState != k_eRuleEnded && eState != k_eDurationRead && eState != k_eDefaultRead &&
                eState != k_eEmptyRule)
                return k_iIfError;
            PushState(k_eCondition);
            continue;
        }
        if (iVerb == k_iDURATION) {
            // The symbol after DURATION has to be consumed here; the next round would meet it in
            // k_eDurationRead and stop with k_iSyntaxError.
            if (!bListAllowed || GetNextSymbol(k_szDelims) == nullptr)
                return k_iSyntaxError;
            PushState(k_eDurationRead);
            continue;
        }
        if (iVerb == k_iDEFAULT) {
            if (eState != k_eStart && eState != k_eDurationRead)
                return k_iDefaultError;
            if (IsAKnownVerb(GetNextSymbol(k_szDelims)) != k_iBEGIN)
                return k_iBeginError;
            const char* pszFirst = GetNextSymbol(k_szDelims);
            int iEntries = 0;
            // "BEGIN END" gives no entries, and then the count record keeps its earlier value. A
            // winning rule returns before this point, so the default cannot overwrite its list.
            if (pszFirst != nullptr && IsAKnownVerb(pszFirst) != k_iEND)
                iEntries = _ReadEntries(pszFirst, true);
            if (iEntries < 0)
                return iEntries;
            if (iEntries > 0)
                UpdateDif(Format("%s_num", m_szPrefix), Format("%d", iEntries));
            PushState(k_eDefaultRead);
            continue;
        }
        if (iVerb == k_iEND) {
            // _ReadEntries consumes the END of a list that has entries, so an END seen here is
            // accepted only straight after BEGIN, as an empty rule.
            if (eState != k_eRuleBegun)
                return k_iSyntaxError;
            PushState(k_eEmptyRule);
            continue;
        }
        if (eState == k_eCondition) {
            if (iVerb == k_iBEGIN) {
                // No logical operator follows the last operand group, so it must be handed over
                // before Execute runs.
                _HandOver(*m_pEval);
                iFired = m_pEval->Execute();
                if (iFired < 0)
                    return k_iExpressionError;
                PushState(k_eRuleBegun);
            } else if (IsAKnownRelationalOperator(pszSymbol)) {
                m_opr = symbol;
                PushState(k_eCondition);
            } else if (IsAKnownLogicalOperator(pszSymbol)) {
                _HandOver(*m_pEval);
                m_pEval->PushOperator(pszSymbol);
                PushState(k_eCondition);
            } else {
                (m_lhs.empty() ? m_lhs : m_rhs) = symbol;
                PushState(k_eCondition);
            }
            continue;
        }
        if (!bListAllowed)
            return k_iSyntaxError;
        // A list whose rule did not fire is still read to its END, without writing, so that the
        // next symbol is the one behind it.
        const int iEntries = _ReadEntries(pszSymbol, iFired == 1);
        if (iEntries < 0)
            return iEntries;
        if (iFired == 1 && iEntries > 0) {
            UpdateDif(Format("%s_num", m_szPrefix), Format("%d", iEntries));
            // Returning at once leaves the rest of the section unread, which is what makes the
            // first firing rule with entries win.
            return k_iFired;
        }
        PushState(k_eRuleEnded);
    }
}

}  // namespace controller
