/*
 * Splits a text into tokens at delimiter characters, one token per call. Text and delimiters are
 * kept as pointers and not copied, so the caller must keep both alive while parsing. Each token is
 * copied into one buffer that the parser owns and uses again, so a returned token lasts only until
 * the next call.
 */
#include "foundation/parse/Parser.h"

#include "foundation/log/Console.h"

#include <cstring>
#include <new>

namespace {
// The set in force when a caller gives none; never written through.
const char g_szNoDelimeters[] = "";
}  // namespace

Parser::Parser() { ParserSetDelimeters(nullptr); }

Parser::Parser(const char* pszInString, const char* pszDelim)
{
    ParserStr(pszInString);
    ParserSetDelimeters(pszDelim);
}

Parser::~Parser() { delete[] m_pszSymbol; }

const char* Parser::ParserSetDelimeters(const char* pszDelim)
{
    // With an empty set no character separates, and the rest of the text is one token.
    m_pszDelimeters = pszDelim != nullptr ? pszDelim : g_szNoDelimeters;
    m_iDelimLen = static_cast<int>(std::strlen(m_pszDelimeters));
    return m_pszDelimeters;
}

const char* Parser::ParserStr(const char* pszInString)
{
    m_pszString = pszInString;
    m_pszChar = pszInString;
    return m_pszString;
}

void Parser::ParserCheck()
{
    m_iInited = (m_pszDelimeters != nullptr && m_pszString != nullptr && m_pszString[0] != '\0') ? 1 : 0;
}

int Parser::IsInited()
{
    ParserCheck();
    return m_iInited;
}

void Parser::EatWhiteSpaces()
{
    while (*m_pszChar == ' ' || *m_pszChar == '\t' || *m_pszChar == '\r' || *m_pszChar == '\n')
        ++m_pszChar;
}

void Parser::EatDelimeters()
{
    while (!_AtEnd() && ADelimeter(*m_pszChar))
        ++m_pszChar;
}

int Parser::ADelimeter(char cCh) const
{
    // The end of the text is no delimiter, so skipping one can't run past it.
    if (m_iDelimLen == 0 || cCh == '\0')
        return 0;
    return std::memchr(m_pszDelimeters, cCh, static_cast<size_t>(m_iDelimLen)) != nullptr ? 1 : 0;
}

void Parser::_CopyQuoted(char* pszOut)
{
    // Delimiters inside quotes are copied, and a backslash takes the next character as it is: with
    // ',' as delimiter, "a\"b"x,c gives a"b and the x is dropped.
    ++m_pszChar;  // the opening quote
    if (!_AtEnd() && *m_pszChar != '"') {
        for (;;) {
            if (*m_pszChar == '\\') {
                ++m_pszChar;
                if (_AtEnd())
                    break;
            }
            *pszOut++ = *m_pszChar++;
            if (_AtEnd() || *m_pszChar == '"')
                break;
        }
    }
    // Whatever stands between the closing quote and the next delimiter is dropped.
    while (!_AtEnd() && !ADelimeter(*m_pszChar))
        ++m_pszChar;
}

void Parser::_CopyPlain(char* pszOut)
{
    // Leading delimiters are skipped, so a,,b gives a and then b without an empty token between.
    EatDelimeters();
    while (!_AtEnd() && !ADelimeter(*m_pszChar))
        *pszOut++ = *m_pszChar++;
}

char* Parser::ParserGetNextSymbol()
{
    if (!IsInited())
        return nullptr;

    // A token never has more characters than the text left to read, so this size always suffices.
    const int iNeeded = static_cast<int>(std::strlen(m_pszChar)) + 1;
    if (m_iSymbolSize < iNeeded) {
        delete[] m_pszSymbol;
        m_iSymbolSize = 0;
        m_pszSymbol = new (std::nothrow) char[iNeeded];
        if (m_pszSymbol == nullptr) {
            vek::ConsoleErr("Error:: Memory Allocation failure\n");
            return nullptr;
        }
        m_iSymbolSize = iNeeded;
    }
    // Supplies the terminating zero; the copy methods write none.
    std::memset(m_pszSymbol, 0, static_cast<size_t>(iNeeded));

    EatWhiteSpaces();
    if (*m_pszChar == '"')
        _CopyQuoted(m_pszSymbol);
    else
        _CopyPlain(m_pszSymbol);

    if (ADelimeter(*m_pszChar))
        ++m_pszChar;

    if (m_pszSymbol[0] != '\0')
        return m_pszSymbol;
    // Back to the start, so the call after a null result begins the text again.
    m_pszChar = m_pszString;
    return nullptr;
}

char* Parser::ParserGetNextSymbol(const char* pszDelim)
{
    // The new set stays in force for later calls.
    ParserSetDelimeters(pszDelim);
    return ParserGetNextSymbol();
}
