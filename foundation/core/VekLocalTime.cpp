/*
 * Serialises the process-wide TZ setting and the C library's local time conversions behind one
 * recursive mutex. A ZoneSwitch holds that mutex for its whole life, so conversions made here on
 * its own thread use the switched zone, while those on other threads wait until the earlier one is
 * back.
 */
#include "foundation/core/VekLocalTime.h"

#include "foundation/core/ZoneValue.h"

#include <cstdlib>
#include <cstring>

namespace vek {

std::recursive_mutex& LocalZoneLock()
{
    static std::recursive_mutex s_lock;
    return s_lock;
}

ZoneSwitch::ZoneSwitch(const char* pszZone) : m_lock(LocalZoneLock())
{
    if (pszZone == nullptr || pszZone[0] == '\0')
        return;
    // One character past the longest value is enough to refuse a longer one.
    const std::string zone(pszZone, strnlen(pszZone, k_iMaxZoneLength + 1));
    if (!IsZoneValue(zone)) {
        m_bRefused = true;
        return;
    }
    const char* pszOrig = std::getenv("TZ");
    m_bHadZone = pszOrig != nullptr;
    // Copied, because the setenv below may invalidate the text getenv returned.
    if (m_bHadZone)
        m_szOrigZone = pszOrig;
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
    m_bSwitched = true;
}

ZoneSwitch::~ZoneSwitch()
{
    // m_lock is released only after this body, so the earlier zone is back before another thread
    // gets the lock.
    if (!m_bSwitched)
        return;
    if (m_bHadZone)
        ::setenv("TZ", m_szOrigZone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

std::string ZoneSetting()
{
    std::lock_guard<std::recursive_mutex> lock(LocalZoneLock());
    const char* pszZone = std::getenv("TZ");
    return pszZone != nullptr ? pszZone : "";
}

struct tm LocalTime(time_t t)
{
    std::lock_guard<std::recursive_mutex> lock(LocalZoneLock());
    struct tm tmLocal;
    std::memset(&tmLocal, 0, sizeof tmLocal);
    ::localtime_r(&t, &tmLocal);
    return tmLocal;
}

time_t MakeLocalTime(struct tm* pTm)
{
    std::lock_guard<std::recursive_mutex> lock(LocalZoneLock());
    return std::mktime(pTm);
}

size_t FormatLocalTime(char* pszOut, size_t iSize, const char* pszFormat, time_t t)
{
    if (pszOut == nullptr || iSize == 0)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(LocalZoneLock());
    // LocalTime takes the lock again, which needs the mutex to be recursive.
    struct tm tmLocal = LocalTime(t);
    // Formatted in full first, then cut, so a long result is not lost whole.
    char szWide[4096];
    const size_t iWide = std::strftime(szWide, sizeof szWide, pszFormat, &tmLocal);
    // With iSize 8, a 10-character date keeps 7 characters and the NUL.
    const size_t iLen = iWide < iSize ? iWide : iSize - 1;
    std::memcpy(pszOut, szWide, iLen);
    pszOut[iLen] = '\0';
    return iLen;
}

}  // namespace vek
