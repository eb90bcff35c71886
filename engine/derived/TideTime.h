// The engine's tide writer: from the raw tide records of the interested tide
// stations (up to eight predicted high and low waters each) it writes the
// next two high tides, the next two low tides and the next four tides of
// either kind, with clock time, weekday and height in the station's own
// zone. A record is written only when its value changed, and a station whose
// records changed gets a new stamp so that its products are rendered again.
#pragma once

#include "foundation/core/VekLocalTime.h"
#include "foundation/db/RecordTypes.h"

#include <optional>

namespace engine {

class TideTime {
public:
    static constexpr int k_iSlots = 8;

    struct TideEvent {
        float fHeight;
        long lEventTime;  // seconds since 1970; 0 for none
        char cType;       // 'H' high, anything else low
    };

    // Saves the zone in force (PreserveOrigTZString).
    TideTime();
    // Sets the saved zone back (RestoreOrigTZString).
    ~TideTime();
    TideTime(const TideTime&) = delete;
    TideTime& operator=(const TideTime&) = delete;

    // One run over all tide stations: 1 done, 2 when "c_ti_interested" or
    // "c_alm_time_format" is missing or empty.
    int ReadAndWrite();
    // Writes the period records of the current station in the zone in force:
    // 1 when any record changed, else 0.
    int WriteToDif();
    // Reads a record of the table into the working record: 0 read with data,
    // 1 read but empty, -1 not found, -2 read error.
    int ReadFromDif(const char* name);
    // Writes a record only when its stored value differs: 1 written, 0 unchanged.
    int UpdateDif(const char* name, const char* value);
    // The instant of a raw time, 12 digits YYYYMMDDhhmm of the zone's
    // standard time in the zone in force; 0 for any other text.
    long ConvertToUTC(const char* text);

    // The station's zone for the conversions that follow, in place of any
    // zone set before; an empty zone, or one that is no zone value, keeps the
    // engine's own. The switch holds
    // the process's zone lock until RestoreOrigTZString, so the three calls
    // belong to one thread.
    void SetTZString(const char* zone);
    // Saves the process's TZ setting (empty when unset) in m_szOrigTZ.
    void PreserveOrigTZString();
    // Ends the station's zone: the setting in force before SetTZString, the
    // one saved at construction, comes back exactly.
    void RestoreOrigTZString();

    const TideEvent* Events() const { return m_stTideEvents; }
    const char* OrigTZString() const { return m_szOrigTZ; }

private:
    // Reads the raw slots of the current station (the zone in force); the
    // first tide's kind is cExpected unless its own record says otherwise.
    void _ReadSlots(char cExpected);
    // The three (or four with the kind) records of one output slot.
    bool _WriteSlot(const char* pszFamily, int iSlot, const TideEvent* pEvent, bool bWithType);

    char szSubStationId[64];
    DIF m_stDif;
    TideEvent m_stTideEvents[k_iSlots];
    char szTimeFormat[76];
    char m_szOrigTZ[256];
    // The station's zone while it is set.
    std::optional<vek::ZoneSwitch> m_zone;
};

}  // namespace engine
