// The one lock behind every conversion that depends on the process's time
// zone. Engine threads format times while a data filter may switch the zone
// for one location, so whoever reads or changes TZ, or converts between
// seconds and local calendar time, does it through these calls or holds this
// lock for the whole span.
#pragma once

#include <ctime>
#include <mutex>
#include <string>

namespace vek {

// Recursive so a holder may call the helpers below.
std::recursive_mutex& LocalZoneLock();

// Holds the lock and, for a non-empty zone, makes it the process's zone until
// destruction, when the earlier setting comes back exactly (an unset TZ stays
// unset). An empty zone keeps the process's own zone, and so does a zone that
// is no zone value (IsZoneValue): nothing else ever reaches TZ. A caller that
// read the zone from a record reports a refused one with ZoneRefusedNote.
class ZoneSwitch {
public:
    explicit ZoneSwitch(const char* pszZone);
    ~ZoneSwitch();
    ZoneSwitch(const ZoneSwitch&) = delete;
    ZoneSwitch& operator=(const ZoneSwitch&) = delete;

    // The zone was not empty and was refused.
    bool Refused() const { return m_bRefused; }

private:
    std::lock_guard<std::recursive_mutex> m_lock;
    bool m_bSwitched = false;
    bool m_bRefused = false;
    bool m_bHadZone = false;
    std::string m_szOrigZone;
};

// The process's TZ setting as text, under the lock; empty when TZ is unset.
std::string ZoneSetting();

// Local calendar time of t in the process's zone, under the lock.
struct tm LocalTime(time_t t);
// mktime under the lock.
time_t MakeLocalTime(struct tm* pTm);
// strftime of t in local time under the lock; the text is cut to fit.
size_t FormatLocalTime(char* pszOut, size_t iSize, const char* pszFormat, time_t t);

}  // namespace vek
