// The symbol splitter of the test console's forecast pager. In the
// all-at-once mode it splits a caller's text in place at a set of delimiter
// characters and keeps every symbol in a table, so a caller can count them,
// ask for the i-th and walk them. In the incremental mode it hands out the
// tokens of its own copy of the text one by one, with delimiters chosen at
// each call.
#pragma once

#include <cstddef>
#include <vector>

class SParser {
public:
    static constexpr int k_iMaxSymbols = 2048;

    SParser();
    SParser(char* pszText, const char* pszDelimiters, int iMode);
    ~SParser();
    SParser(const SParser&) = delete;
    SParser& operator=(const SParser&) = delete;

    // Allocates the table; the state: 1 ready, -1 without memory.
    int ParserInit();
    // Sets the mode (0 all at once, else incremental) and, when not null,
    // the delimiters (kept, not copied). Only when ready.
    void ParserSetDelimeters(const char* pszDelimiters, int iMode);
    // All at once: splits the text (written into) and returns the symbol
    // count (0 for null). Incremental: keeps the text and returns 0. -1 when
    // not ready.
    int ParserStr(char* pszText);
    // -1 in the incremental mode or when not ready.
    int ParserSymbolCnt() const;
    int ParserGetSymbolIndex() const;
    // The next symbol of the walk; null once after the last, and the walk
    // starts again.
    char* ParserGetNextSymbol();
    // Symbol i counted from 1, or null.
    char* ParserGetIthSymbol(int i) const;
    // Incremental mode: the next token with these delimiters, or null (and
    // the next call starts from a fresh copy of the text).
    char* ParserGetNextSymbol(const char* pszDelimiters);

private:
    char** m_ppSymbols = nullptr;
    const char* m_pszSource = nullptr;
    const char* m_pszDelimiters = " ";
    int m_iSymbolCnt = 0;
    int m_iSymbolIndex = 0;
    int m_iState = -1;
    int m_iMode = 0;
    int m_bRestart = 0;
    std::vector<char> m_copy;  // the incremental mode's copy, one per object
    size_t m_iCopyPos = 0;
};
