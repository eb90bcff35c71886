#include "update/ingest/USRadParser.h"

#include "foundation/core/NameCheck.h"
#include "foundation/core/VekClock.h"

#include <cstring>
#include <sstream>
#include <unistd.h>

namespace {

constexpr const char* k_szRadarImages = "/zdn/raw_radar_images";
constexpr time_t k_lRadarLifetime = 7200;

// A file name of the image folder: visible characters only, no folder part,
// no item separator of the update list and not "." or "..".
bool PlainFileName(const char* pszFile)
{
    return !namecheck::IsDotOrDotDot(pszFile) && namecheck::HasOnlyVisibleCharacters(pszFile) &&
           std::strpbrk(pszFile, "/;") == nullptr;
}

}  // namespace

USRadParser::USRadParser() { m_RDKeys[0] = "loc_00000_RD_radar_temp"; }

USRadParser::~USRadParser()
{
    delete[] m_pszURL;
    delete[] m_pszSelect;
    delete[] m_pszUpdate;
    m_RDKeys.clear();
}

int USRadParser::BuildSql(const char* pszFolder, const char* pszFile)
{
    if (pszFolder == nullptr || pszFile == nullptr || !PlainFileName(pszFile))
        return -1;
    char szHost[65] = {};
    char szDomain[81] = {};
    if (gethostname(szHost, sizeof szHost - 1) != 0 || getdomainname(szDomain, sizeof szDomain - 1) != 0)
        return -1;

    // The record and the request name the image by the system's own path.
    const std::string image = std::string(k_szRadarImages) + "/" + pszFile;
    std::ostringstream url, select, update;
    url << "ftp://" << szHost << '.' << szDomain << pszFolder << '/' << pszFile;
    select << "SELECT ALL";
    update << "UPDATE " << m_RDKeys[0] << '=' << image << ';' << "CALL KESTRAN"
           << " UPDATE," << image;
    m_ulExpiration = static_cast<uint32_t>(vek::Now() + k_lRadarLifetime);
    SaveString(m_pszURL, url);
    SaveString(m_pszSelect, select);
    SaveString(m_pszUpdate, update);
    return 1;
}
