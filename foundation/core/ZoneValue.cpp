#include "foundation/core/ZoneValue.h"

#include "foundation/core/NameCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace vek {

namespace {

// The folder the C library is built with.
constexpr const char* k_szSystemZoneFolder = "/usr/share/zoneinfo";
// The file of default daylight rules the library reads for a rule that has
// a daylight name and no dates.
constexpr const char* k_szDefaultRules = "posixrules";

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a rule text front to back, each part as the C library reads it; a
// text is a rule only when every part is there in the standard form and
// nothing follows the last one.
class RuleReader {
public:
    explicit RuleReader(std::string_view text) : m_text(text) {}

    // The whole text is a rule; bNeedsDefaultRules tells whether it names a
    // daylight zone without dates.
    bool Read(bool& bNeedsDefaultRules)
    {
        bNeedsDefaultRules = false;
        if (!_name() || !_offset(24))
            return false;
        if (_atEnd())
            return true;
        if (!_name())
            return false;
        if (!_atEnd() && _peek() != ',' && !_offset(24))
            return false;
        if (_atEnd()) {
            bNeedsDefaultRules = true;
            return true;
        }
        return _take(',') && _change() && _take(',') && _change() && _atEnd();
    }

private:
    bool _atEnd() const { return m_iPos == m_text.size(); }
    char _peek() const { return _atEnd() ? '\0' : m_text[m_iPos]; }
    bool _take(char c)
    {
        if (_peek() != c)
            return false;
        ++m_iPos;
        return true;
    }

    // A number of iMinDigits to iMaxDigits digits no greater than iMax.
    bool _number(int iMinDigits, int iMaxDigits, long iMax, long& iValue)
    {
        iValue = 0;
        int iDigits = 0;
        while (iDigits < iMaxDigits && IsDigit(_peek())) {
            iValue = iValue * 10 + (m_text[m_iPos++] - '0');
            ++iDigits;
        }
        return iDigits >= iMinDigits && iValue <= iMax;
    }

    // Three or more letters, or three or more letters, digits, '+' and '-'
    // between '<' and '>'.
    bool _name()
    {
        const size_t iStart = m_iPos;
        if (_take('<')) {
            while (IsLetter(_peek()) || IsDigit(_peek()) || _peek() == '+' || _peek() == '-')
                ++m_iPos;
            return m_iPos - iStart - 1 >= 3 && _take('>');
        }
        while (IsLetter(_peek()))
            ++m_iPos;
        return m_iPos - iStart >= 3;
    }

    // [+-]hh[:mm[:ss]], hours up to iMaxHours.
    bool _offset(long iMaxHours)
    {
        if (!_take('+'))
            _take('-');
        long iValue = 0;
        if (!_number(1, iMaxHours > 99 ? 3 : 2, iMaxHours, iValue))
            return false;
        for (int i = 0; i < 2 && _take(':'); ++i)
            if (!_number(2, 2, 59, iValue))
                return false;
        return true;
    }

    // A date of change, "Jn" (1 to 365), "n" (0 to 365) or "Mm.w.d", with
    // an optional "/time".
    bool _change()
    {
        long iValue = 0;
        bool bDate = false;
        if (_take('J'))
            bDate = _number(1, 3, 365, iValue) && iValue >= 1;
        else if (_take('M'))
            bDate = _number(1, 2, 12, iValue) && iValue >= 1 && _take('.') && _number(1, 1, 5, iValue) &&
                    iValue >= 1 && _take('.') && _number(1, 1, 6, iValue);
        else
            bDate = _number(1, 3, 365, iValue);
        return bDate && (!_take('/') || _offset(167));
    }

    std::string_view m_text;
    size_t m_iPos = 0;
};

// A zone name's shape: letters, digits and "_+-." in "/"-separated
// components, none empty, "." or "..".
bool IsNameText(std::string_view zone)
{
    size_t iStart = 0;
    while (true) {
        const size_t iEnd = std::min(zone.find('/', iStart), zone.size());
        const std::string_view component = zone.substr(iStart, iEnd - iStart);
        if (component.empty() || namecheck::IsDotOrDotDot(component))
            return false;
        for (char c : component)
            if (!IsLetter(c) && !IsDigit(c) && c != '_' && c != '+' && c != '-' && c != '.')
                return false;
        if (iEnd == zone.size())
            return true;
        iStart = iEnd + 1;
    }
}

// What the C library meets when it opens a name under the zone folder.
enum class ZoneFile { Plain, Missing, Refused };

std::string RealPath(const std::string& path)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// The name is resolved as the library's open resolves it, every link
// followed, without opening anything; it must end at a plain file inside
// the folder, or at nothing (a component missing or not a folder).
ZoneFile FileOf(std::string_view name)
{
    const std::string folder = ZoneFolder();
    const std::string realFolder = RealPath(folder);
    if (realFolder.empty())
        return ZoneFile::Missing;
    errno = 0;
    const std::string real = RealPath(folder + "/" + std::string(name));
    if (real.empty())
        return errno == ENOENT || errno == ENOTDIR ? ZoneFile::Missing : ZoneFile::Refused;
    struct stat st {};
    if (real.compare(0, realFolder.size() + 1, realFolder + "/") != 0 || ::stat(real.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return ZoneFile::Refused;
    return ZoneFile::Plain;
}

}  // namespace

std::string ZoneFolder()
{
    const char* pszFolder = std::getenv("TZDIR");
    return pszFolder != nullptr && pszFolder[0] != '\0' ? pszFolder : k_szSystemZoneFolder;
}

bool IsZoneValue(std::string_view zone)
{
    if (zone.empty() || zone.size() > k_iMaxZoneLength)
        return false;
    bool bNeedsDefaultRules = false;
    const bool bRule = RuleReader(zone).Read(bNeedsDefaultRules);
    if (!bRule && !IsNameText(zone))
        return false;
    const ZoneFile file = FileOf(zone);
    if (file == ZoneFile::Refused || (file == ZoneFile::Missing && !bRule))
        return false;
    return !bNeedsDefaultRules || FileOf(k_szDefaultRules) != ZoneFile::Refused;
}

std::string ZoneRefusedNote(std::string_view record)
{
    return std::string(record) + " holds no zone name or zone rule: the unit's own zone is used.";
}

}  // namespace vek
