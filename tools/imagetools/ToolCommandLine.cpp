/*
 * Keeps a tool's arguments as a table of closures bound to its variables and runs them over the
 * command line. The declaring calls store entries and clear the given flags; the values themselves
 * are written in Read, which takes the getopt path as soon as one option is declared and the
 * positional path otherwise. The closures hold references, so the variables must still exist when
 * Read runs. A Read that fails may already have changed some of them.
 */
#include "tools/imagetools/ToolCommandLine.h"

#include "tools/imagetools/ToolSupport.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace imagetools {

ToolCommandLine::ToolCommandLine(const char* pszUsage, UsageStream eStream) : m_strUsage(pszUsage), m_eStream(eStream)
{
}

// The result points into argv; the string overload below makes a copy.
ToolCommandLine& ToolCommandLine::Text(const char*& rpszOut)
{
    m_aPositional.push_back({1, m_bOptional, nullptr, [&rpszOut](char** ppszWords) {
                                 rpszOut = ppszWords[0];
                                 return true;
                             }});
    return *this;
}

ToolCommandLine& ToolCommandLine::Text(std::string& rstrOut)
{
    m_aPositional.push_back({1, m_bOptional, nullptr, [&rstrOut](char** ppszWords) {
                                 rstrOut = ppszWords[0];
                                 return true;
                             }});
    return *this;
}

ToolCommandLine& ToolCommandLine::Integer(int& riOut, bool* pbGiven)
{
    // Cleared at declaration, so an argument left out reads as not given; _ReadPositional sets it
    // once the number has been read.
    if (pbGiven != nullptr)
        *pbGiven = false;
    m_aPositional.push_back(
        {1, m_bOptional, pbGiven, [&riOut](char** ppszWords) { return ParseInteger(ppszWords[0], riOut); }});
    return *this;
}

ToolCommandLine& ToolCommandLine::Integers(int n, std::vector<int>& raiOut)
{
    m_aPositional.push_back({n, m_bOptional, nullptr, [n, &raiOut](char** ppszWords) {
                                 // Sized before parsing, so a failure leaves zeros from the bad
                                 // word on.
                                 raiOut.assign(static_cast<size_t>(n), 0);
                                 for (int i = 0; i < n; ++i)
                                     if (!ParseInteger(ppszWords[i], raiOut[static_cast<size_t>(i)]))
                                         return false;
                                 return true;
                             }});
    return *this;
}

// Each entry copies this flag when it is declared, so it affects just the arguments named after
// it.
ToolCommandLine& ToolCommandLine::Optional()
{
    m_bOptional = true;
    return *this;
}

ToolCommandLine& ToolCommandLine::NothingMore()
{
    m_bNothingMore = true;
    return *this;
}

ToolCommandLine& ToolCommandLine::_AddOption(char cLetter, bool bValue, Taker take)
{
    m_aOptions.push_back({cLetter, bValue, false, std::move(take)});
    return *this;
}

ToolCommandLine& ToolCommandLine::Option(char cLetter, std::string& rstrOut)
{
    return _AddOption(cLetter, true, [&rstrOut](const char* pszValue) {
        rstrOut = pszValue;
        return true;
    });
}

ToolCommandLine& ToolCommandLine::Option(char cLetter, int& riOut, bool* pbGiven)
{
    if (pbGiven != nullptr)
        *pbGiven = false;
    return _AddOption(cLetter, true, [&riOut, pbGiven](const char* pszValue) {
        // Set before the number is parsed, so it is true even when the value does not read.
        if (pbGiven != nullptr)
            *pbGiven = true;
        return ParseInteger(pszValue, riOut);
    });
}

ToolCommandLine& ToolCommandLine::Option(char cLetter, int n, std::vector<int>& raiOut)
{
    return _AddOption(cLetter, true, [n, &raiOut](const char* pszValue) { return SplitIntegers(pszValue, n, raiOut); });
}

ToolCommandLine& ToolCommandLine::Option(char cLetter, double& rdOut)
{
    return _AddOption(cLetter, true, [&rdOut](const char* pszValue) {
        char* pEnd = nullptr;
        rdOut = std::strtod(pszValue, &pEnd);
        // Refuses an empty value and trailing text: "2.5x" stops at the x and fails.
        return pEnd != pszValue && *pEnd == '\0';
    });
}

ToolCommandLine& ToolCommandLine::Flag(char cLetter, bool& rbOut)
{
    return _AddOption(cLetter, false, [&rbOut](const char*) {
        rbOut = true;
        return true;
    });
}

// Works on the option declared last and does nothing when there is none.
ToolCommandLine& ToolCommandLine::Required()
{
    if (!m_aOptions.empty())
        m_aOptions.back().bRequired = true;
    return *this;
}

ToolCommandLine& ToolCommandLine::AtLeast(int nWords)
{
    m_nAtLeast = nWords;
    return *this;
}

bool ToolCommandLine::Read(int argc, char** argv)
{
    m_strProgram = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    if (argc - 1 < m_nAtLeast)
        return false;
    return m_aOptions.empty() ? _ReadPositional(argc, argv) : _ReadOptions(argc, argv);
}

bool ToolCommandLine::_ReadPositional(int argc, char** argv) const
{
    int iNext = 1;
    for (const Positional& arg : m_aPositional) {
        const int nLeft = argc - iNext;
        // Running out of words at an optional argument ends the reading with success. A group
        // begun but not complete fails: one word left for three integers is an error.
        if (nLeft <= 0 && arg.bOptional)
            break;
        if (nLeft < arg.nWords || !arg.take(argv + iNext))
            return false;
        if (arg.pbGiven != nullptr)
            *arg.pbGiven = true;
        iNext += arg.nWords;
    }
    return !m_bNothingMore || iNext >= argc;
}

bool ToolCommandLine::_ReadOptions(int argc, char** argv) const
{
    // Builds getopt's letter string: an option o with a value and a flag v give "o:v".
    std::string letters;
    for (const Opt& option : m_aOptions) {
        letters += option.cLetter;
        if (option.bValue)
            letters += ':';
    }
    std::vector<bool> abGiven(m_aOptions.size(), false);
    optind = 0;  // a fresh scan, also when the line is read again
    int iLetter;
    while ((iLetter = getopt(argc, argv, letters.c_str())) != -1) {
        size_t i = 0;
        while (i < m_aOptions.size() && m_aOptions[i].cLetter != iLetter)
            ++i;
        // For an unknown letter or a missing value getopt returns '?', which matches no declared
        // option and so fails here.
        if (i == m_aOptions.size() || !m_aOptions[i].take(optarg))
            return false;
        abGiven[i] = true;
    }
    for (size_t i = 0; i < m_aOptions.size(); ++i)
        if (m_aOptions[i].bRequired && !abGiven[i])
            return false;
    return true;
}

int ToolCommandLine::Usage() const
{
    std::string text = m_strUsage;
    // The text is printed with fputs, not as a format, so other percent signs in it appear as they
    // stand.
    const size_t iName = text.find("%s");
    if (iName != std::string::npos)
        text.replace(iName, 2, m_strProgram);
    std::fputs(text.c_str(), m_eStream == k_eUsageOnError ? stderr : stdout);
    return k_iStatusFailed;
}

}  // namespace imagetools
