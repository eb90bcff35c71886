// The sequence rule compiler: chooses, by rules the unit's operator writes
// in a text file, which page sequences a flavour section plays and for how
// long, and writes the choice as the sequence-list records the super-
// sequence builder reads ("<prefix>_NN", "<prefix>_duration_NN",
// "<prefix>_num"). A section of the rule file:
//     FLAVOR name
//     IF condition BEGIN  entries (name seconds) ...  END      (any number)
//     DURATION number
//     DEFAULT BEGIN  entries ...  END                          (optional)
//     FLAVOR next-name
// The first rule whose condition holds and that has entries wins; the
// default list is written when none does. Conditions are evaluated by EEE.
#pragma once

#include "dispctl/EEE.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/parse/Parser.h"

#include <string>

namespace controller {

// The compiler's line reader. The rule file is named from outside (by its
// system's path, which the unit's root moves, or relative to the working
// folder) and opened as NamedFile opens it: in a folder inside the unit's
// root, a plain file, a link at its name not followed.
class AsciiIn {
public:
    static constexpr size_t k_iLineSize = 1024;

    explicit AsciiIn(const char* pszPath);
    int DoesFileExist() const { return m_bOpen ? 1 : 0; }
    // 1 and the next line (at most 1023 characters, without its line feed)
    // in the caller's buffer of k_iLineSize, or 0 and an empty buffer.
    int GetNextLine(char* pszBuffer);
    // Reads and drops one line; 1, or 0 at the end of the file.
    int GetNextLine();
    // Copies the characters iFrom to iTo (both included) of the source into
    // the target and ends it there; when the source is shorter than iTo,
    // copies nothing and says so.
    static void GetSubStr(char* pszTarget, const char* pszSource, int iFrom, int iTo);

private:
    vek::FdInStream m_in;
    bool m_bOpen = false;
};

class SSRuleCompiler {
public:
    // Result codes.
    enum {
        k_iFired = 1,
        k_iNoRule = 0,
        k_iIfError = -1,
        k_iExpressionError = -2,
        k_iBeginError = -3,
        k_iSyntaxError = -7,
        k_iDefaultError = -8,
        k_iFlavorError = -9,
        k_iBadInput = -10,
        k_iNoMemory = -11,
        k_iIncomplete = -12,
        k_iNoFile = -13,
        k_iNoFlavor = -14,
    };
    // Verbs, operators.
    enum { k_iFLAVOR = 1001, k_iIF, k_iBEGIN, k_iEND, k_iDURATION, k_iDEFAULT };
    enum { k_iAND = 2007, k_iOR = 2008 };

    SSRuleCompiler();
    ~SSRuleCompiler();
    SSRuleCompiler(const SSRuleCompiler&) = delete;
    SSRuleCompiler& operator=(const SSRuleCompiler&) = delete;

    // Compiles the flavour's section of the rule file, writing the records
    // under the style-marker prefix; the result code.
    int LoadAndCompile(const char* pszRuleFile, const char* pszFlavor, const char* pszPrefix);
    // Prints the text of the last (or the given) result code; returns it.
    int PrintError();
    int PrintError(int iCode);
    int CompileRules();
    static int IsAKnownVerb(const char* pszSymbol);
    static int IsAKnownRelationalOperator(const char* pszSymbol);
    static int IsAKnownLogicalOperator(const char* pszSymbol);
    int UpdateDif(const std::string& key, const std::string& value);
    // The next symbol of the rule file across lines, or null at its end.
    char* GetNextSymbol(const char* pszDelims);

    int LinesRead() const { return m_iLineCount; }

private:
    // What may come next.
    enum State { k_eStart, k_eCondition, k_eRuleBegun, k_eRuleEnded, k_eEmptyRule, k_eDurationRead, k_eDefaultRead };
    enum LineState { k_eWantLine, k_eHaveLine, k_eAtEnd };

    void InitStateMachine();
    void PushState(State eState);
    State PopState();
    // Reads entries up to END after the first name; writes them when bWrite.
    // The number of entries, or a negative result code.
    int _ReadEntries(const char* pszFirst, bool bWrite);
    void _HandOver(EEE& eval);

    char m_szRuleFile[256] = {};
    char m_szFlavor[64] = {};
    char m_szPrefix[64] = {};
    int m_iTop = -1;
    int m_iLineCount = 0;
    int m_iResult = 0;
    State* m_pStates = nullptr;
    AsciiIn* m_pReader = nullptr;
    EEE* m_pEval = nullptr;
    Parser m_Parser;
    LineState m_eLine = k_eWantLine;
    char m_szLine[AsciiIn::k_iLineSize] = {};
    char m_szSymbol[AsciiIn::k_iLineSize] = {};
    std::string m_lhs, m_opr, m_rhs;
};

}  // namespace controller
