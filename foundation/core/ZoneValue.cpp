#include "foundation/core/ZoneValue.h"

#include "foundation/core/NameCheck.h"
#include "foundation/core/PlainFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace vek {

namespace {

// The folder the C library is built with.
constexpr const char* k_szSystemZoneFolder = "/usr/share/zoneinfo";
// The file of default daylight rules the library reads for a rule that has
// a daylight name and no dates.
constexpr const char* k_szDefaultRules = "posixrules";
// The first bytes of every zone file; the library reads a file without them
// as no zone and the text as a rule, or as UTC when it is none.
constexpr char k_aZoneFileMagic[] = {'T', 'Z', 'i', 'f'};
// The largest offset from universal time a rule may give, and the largest
// time of day a change may fall at (days past the date, or before it).
constexpr long k_iMaxOffsetSeconds = 24 * 3600;
constexpr long k_iMaxChangeSeconds = 167 * 3600 + 59 * 60 + 59;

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
        if (!_name() || !_offset(k_iMaxOffsetSeconds))
            return false;
        if (_atEnd())
            return true;
        if (!_name())
            return false;
        if (!_atEnd() && _peek() != ',' && !_offset(k_iMaxOffsetSeconds))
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

    // [+-]hh[:mm[:ss]] of at most iMaxSeconds, minutes and seconds up to 59
    // (the library would cut larger ones down to 59 and hours down to 24).
    bool _offset(long iMaxSeconds)
    {
        if (!_take('+'))
            _take('-');
        const long iMaxHours = iMaxSeconds / 3600;
        long iHours = 0;
        if (!_number(1, iMaxHours > 99 ? 3 : 2, iMaxHours, iHours))
            return false;
        long iSeconds = iHours * 3600;
        for (long iUnit : {60, 1}) {
            long iValue = 0;
            if (!_take(':'))
                break;
            if (!_number(2, 2, 59, iValue))
                return false;
            iSeconds += iValue * iUnit;
        }
        return iSeconds <= iMaxSeconds;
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
        return bDate && (!_take('/') || _offset(k_iMaxChangeSeconds));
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

// What the C library meets when it opens a name under the zone folder: a
// zone file (a plain file that begins with the magic), another plain file,
// which it reads as no zone, nothing, or what the check refuses.
enum class ZoneFile { Zone, Plain, Missing, Refused };

std::string RealPath(const std::string& path)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// Reads the first bytes of the file at a path with no links left, through
// the check's own descriptor: a link at the path is not followed, the open
// does not wait, and only a plain file is read.
ZoneFile KindOfPlainFile(const std::string& real)
{
    int iFd;
    do
        iFd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (iFd < 0 && errno == EINTR);
    const UniqueFd fd(KeepPlainFile(iFd));
    if (!fd.valid())
        return ZoneFile::Refused;
    char aMagic[sizeof k_aZoneFileMagic];
    const bool bZone = ReadFull(fd.get(), aMagic, sizeof aMagic) == sizeof aMagic &&
                       std::memcmp(aMagic, k_aZoneFileMagic, sizeof aMagic) == 0;
    return bZone ? ZoneFile::Zone : ZoneFile::Plain;
}

// The name is resolved as the library's open resolves it, every link
// followed; it must end at a plain file inside the folder, which alone is
// opened and read, or at nothing (a component missing or not a folder).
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
    return KindOfPlainFile(real);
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
    if (file == ZoneFile::Refused || (file != ZoneFile::Zone && !bRule))
        return false;
    return !bNeedsDefaultRules || FileOf(k_szDefaultRules) != ZoneFile::Refused;
}

std::string ZoneRefusedNote(std::string_view record)
{
    return std::string(record) + " holds no zone name or zone rule: the unit's own zone is used.";
}

}  // namespace vek
