/*
 * Reads a transfer's target name and numbers out of its description text, and judges whether the
 * name may be written. The offset TargetName reports can serve as the start for DescriptionNumber,
 * so a key inside the name is not taken for a real one.
 */
#include "feed/TransferName.h"

#include "foundation/core/NameCheck.h"

#include <cstdlib>
#include <cstring>

namespace feed {

std::string TargetName(const std::string& description, size_t* pEnd)
{
    const size_t equals = description.find('=');
    if (equals == std::string::npos) {
        if (pEnd != nullptr)
            *pEnd = description.size();
        return std::string();
    }
    // In "name= =clip.mpg, x" the first '=' is at 4, the name begins at 7 and ends at the comma,
    // 15.
    size_t begin = description.find_first_not_of("= \t\r\n", equals + 1);
    if (begin == std::string::npos)
        begin = description.size();
    size_t end = description.find_first_of("= ,;\t\r\n", begin);
    if (end == std::string::npos)
        end = description.size();
    if (pEnd != nullptr)
        *pEnd = end;
    return description.substr(begin, end - begin);
}

bool DescriptionNumber(const std::string& description, size_t from, const char* pszKey, unsigned long& ulValue)
{
    const size_t at = description.find(pszKey, from);
    if (at == std::string::npos)
        return false;
    const size_t begin = at + std::strlen(pszKey);
    size_t end = description.find_first_not_of("0123456789 ", begin);
    if (end == std::string::npos)
        end = description.size();
    // Conversion stops at a blank between digits, so " 42 7" gives 42; a key without digits gives
    // 0 and still counts as found.
    const std::string run = description.substr(begin, std::min<size_t>(end - begin, 31));
    ulValue = std::strtoul(run.c_str(), nullptr, 10);
    return true;
}

bool IsUsableTargetName(const std::string& name, const char** ppszWhy)
{
    const char* pszWhy = nullptr;
    if (name.empty())
        pszWhy = "empty name";
    else if (name.size() > k_uiMaxTargetName)
        pszWhy = "name longer than the status file holds";
    else if (namecheck::HasControlCharacter(name))
        pszWhy = "control character in the name";
    else if (namecheck::HasDotDotComponent(name))
        pszWhy = "\"..\" in the name";  // it would leave the folder the feed writes into
    // Acceptance stores null here, clearing an earlier reason.
    if (ppszWhy != nullptr)
        *ppszWhy = pszWhy;
    return pszWhy == nullptr;
}

}  // namespace feed
