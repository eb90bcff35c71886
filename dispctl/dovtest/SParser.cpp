/*
 * Cuts text into symbols in one of two ways, chosen by the mode, and each group of getters answers
 * only in its own mode. The state must be 1 before anything else works, so both constructors
 * allocate the table first and set mode and delimiters after it. Symbols are pointers into a
 * buffer, not copies: the caller's text in one mode, the object's in the other.
 */
#include "dispctl/dovtest/SParser.h"

#include <cstring>
#include <new>

SParser::SParser()
{
    ParserInit();
    ParserSetDelimeters(" ", 0);
}

SParser::SParser(char* pszText, const char* pszDelimiters, int iMode)
{
    // Must come first, because it resets the mode and the next call is ignored until the state is
    // 1.
    ParserInit();
    ParserSetDelimeters(pszDelimiters, iMode);
    ParserStr(pszText);
}

SParser::~SParser() { delete[] m_ppSymbols; }

int SParser::ParserInit()
{
    delete[] m_ppSymbols;
    m_ppSymbols = new (std::nothrow) char*[k_iMaxSymbols]();
    m_iSymbolCnt = 0;
    m_iSymbolIndex = 0;
    m_iMode = 0;
    m_bRestart = 0;
    m_iState = m_ppSymbols != nullptr ? 1 : -1;
    return m_iState;
}

void SParser::ParserSetDelimeters(const char* pszDelimiters, int iMode)
{
    if (m_iState != 1)
        return;
    m_iMode = iMode;
    if (pszDelimiters != nullptr)
        m_pszDelimiters = pszDelimiters;
}

int SParser::ParserStr(char* pszText)
{
    if (m_iState != 1)
        return -1;
    if (m_iMode != 0) {
        // Only the pointer is kept, so the text must outlive the token calls.
        m_pszSource = pszText;
        m_bRestart = 1;
        return 0;
    }
    std::memset(m_ppSymbols, 0, sizeof(char*) * k_iMaxSymbols);
    m_iSymbolCnt = 0;
    m_iSymbolIndex = 0;
    if (pszText == nullptr)
        return 0;
    char* p = pszText;
    while (m_iSymbolCnt < k_iMaxSymbols) {
        // Skips a whole run of delimiters, so "a  b" gives two symbols and no empty one.
        p += std::strspn(p, m_pszDelimiters);
        if (*p == '\0')
            break;
        m_ppSymbols[m_iSymbolCnt++] = p;
        p += std::strcspn(p, m_pszDelimiters);
        if (*p == '\0')
            break;
        *p++ = '\0';
    }
    return m_iSymbolCnt;
}

int SParser::ParserSymbolCnt() const { return m_iMode != 0 || m_iState != 1 ? -1 : m_iSymbolCnt; }

int SParser::ParserGetSymbolIndex() const { return m_iMode != 0 || m_iState != 1 ? -1 : m_iSymbolIndex; }

char* SParser::ParserGetNextSymbol()
{
    if (m_iMode != 0 || m_iState != 1)
        return nullptr;
    if (m_iSymbolIndex >= m_iSymbolCnt) {
        m_iSymbolIndex = 0;
        return nullptr;
    }
    return m_ppSymbols[m_iSymbolIndex++];
}

char* SParser::ParserGetIthSymbol(int i) const
{
    if (m_iMode != 0 || m_iState != 1 || i < 1 || i > m_iSymbolCnt)
        return nullptr;
    return m_ppSymbols[i - 1];
}

char* SParser::ParserGetNextSymbol(const char* pszDelimiters)
{
    if (m_iState != 1 || m_iMode == 0 || m_pszSource == nullptr || *m_pszSource == '\0')
        return nullptr;
    if (m_bRestart) {
        // The terminator is copied too, as the scans below stop at it.
        m_copy.assign(m_pszSource, m_pszSource + std::strlen(m_pszSource) + 1);
        m_iCopyPos = 0;
        m_bRestart = 0;
    }
    // Null delimiters become an empty set, which returns the rest of the text as one token.
    const char* pszDelims = pszDelimiters != nullptr ? pszDelimiters : "";
    char* p = m_copy.data() + m_iCopyPos;
    p += std::strspn(p, pszDelims);
    if (*p == '\0') {
        m_copy.clear();
        m_bRestart = 1;
        return nullptr;
    }
    char* pEnd = p + std::strcspn(p, pszDelims);
    // At the end of the text the position stays on the terminator, so the next call finds nothing
    // and arranges the restart.
    if (*pEnd != '\0')
        *pEnd++ = '\0';
    m_iCopyPos = static_cast<size_t>(pEnd - m_copy.data());
    return p;
}
