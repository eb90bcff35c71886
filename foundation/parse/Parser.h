// Delimiter tokenizer: splits a caller's text into symbols separated by a
// chosen set of delimiter characters; double-quoted symbols may hold
// delimiters and backslash escapes. The text is read in place and never
// copied; only the current symbol is kept, in the object's own buffer.
#pragma once

class Parser {
public:
    Parser();
    Parser(char* pszInString, char* pszDelim);
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // The delimiter set becomes pszDelim (null: no delimiters). The scan
    // position stays where it is. Returns the set now in force.
    char* ParserSetDelimeters(char* pszDelim);

    // Tokenizes pszInString from its start. The caller keeps the text alive.
    char* ParserStr(char* pszInString);

    // The next symbol (valid until the next call on this object), or null
    // when none is left; after null the object starts again at the first
    // symbol.
    char* ParserGetNextSymbol();
    char* ParserGetNextSymbol(char* pszDelim);

    void ParserCheck();
    int IsInited();

private:
    void EatWhiteSpaces();
    void EatDelimeters();
    int ADelimeter(char cCh) const;
    bool _AtEnd() const { return *m_pszChar == '\0'; }
    void _CopyQuoted(char* pszOut);
    void _CopyPlain(char* pszOut);

    int m_iInited = 0;
    int m_iDelimLen = 0;
    char* m_pszString = nullptr;
    char* m_pszDelimeters = nullptr;
    char* m_pszChar = nullptr;
    char* m_pszSymbol = nullptr;
    int m_iSymbolSize = 0;
};
