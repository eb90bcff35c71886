/*
 * Turns raw tide predictions of each configured station into records for the next high tides, low
 * tides and tides of either kind. ReadAndWrite takes the stations one by one: it switches to the
 * station's zone, _ReadSlots fills m_stTideEvents, and WriteToDif shares the coming events out
 * over the numbered slots. The zone must be set before the slots are read, because it is used both
 * to read the raw times and to show them. Every ReadFromDif call overwrites m_stDif, so a text
 * needed later is copied or converted before the next read.
 */
#include "engine/derived/TideTime.h"

#include "engine/derived/DerivedRecords.h"
#include "engine/format/DisplayFormat.h"
#include "foundation/core/NumberText.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/VekLocalTime.h"
#include "foundation/db/DifDatabase.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace engine {

namespace {

// Tides nearer than this are not shown any more.
constexpr time_t k_tLeadSeconds = 3600;
constexpr int k_iKindSlots = 2;    // high and low tide slots each
constexpr int k_iPeriodSlots = 4;  // slots of either kind
constexpr size_t k_iRawTimeLength = 12;

// The number of iCount digits (four at most) at pszText.
int Digits(const char* pszText, int iCount)
{
    int iValue = 0;
    // The digits are part of a longer text without a terminator of their own, so the view limits
    // the read to iCount characters.
    vek::ReadInt(std::string_view(pszText, static_cast<size_t>(iCount)), 0, 9999, iValue);
    return iValue;
}

}  // namespace

TideTime::TideTime()
{
    std::memset(szSubStationId, 0, sizeof szSubStationId);
    std::memset(&m_stDif, 0, sizeof m_stDif);
    std::memset(m_stTideEvents, 0, sizeof m_stTideEvents);
    std::memset(szTimeFormat, 0, sizeof szTimeFormat);
    PreserveOrigTZString();
}

TideTime::~TideTime() { RestoreOrigTZString(); }

void TideTime::SetTZString(const char* zone)
{
    // The switch of the station before is ended first, so that two switches do not overlap. A null
    // zone is treated as empty text.
    m_zone.reset();
    m_zone.emplace(zone != nullptr ? zone : "");
}

void TideTime::PreserveOrigTZString() { derived::CopyText(m_szOrigTZ, vek::ZoneSetting().c_str()); }

void TideTime::RestoreOrigTZString() { m_zone.reset(); }

int TideTime::ReadAndWrite()
{
    // ReadFromDif also returns nonzero for an empty text, so an empty count or time format ends
    // the run with 2, just like a missing one.
    if (ReadFromDif("c_ti_interested") != 0) {
        std::printf("Error in reading DIF c_ti_interested\n");
        return 2;
    }
    // The count is taken now because the next read replaces m_stDif.
    const int iCount = vek::RecordInt(vek::k_rnTideStations, m_stDif.szData);
    if (ReadFromDif("c_alm_time_format") != 0) {
        std::printf("Error in reading DIF c_alm_time_format\n");
        return 2;
    }
    derived::CopyText(szTimeFormat, m_stDif.szData);

    for (int i = 1; i <= iCount; ++i) {
        // Every station starts from empty slots: a tide it does not have is not
        // taken from the station before it.
        std::memset(m_stTideEvents, 0, sizeof m_stTideEvents);
        std::memset(szSubStationId, 0, sizeof szSubStationId);
        char szName[derived::k_iNameSize];
        std::snprintf(szName, sizeof szName, "loc_0000000_ti_station_%02d_id", i);
        if (ReadFromDif(szName) != 0)
            continue;
        // The longest name written for the station must fit a record name.
        if (!derived::FormatName(szName, "loc_%s_high_tide_period_%02d_height", m_stDif.szData, 0))
            continue;
        // The name just tested is the longest one for a station, so the later FormatName calls
        // need no check of their own. The code is copied out before the next read replaces it.
        derived::CopyText(szSubStationId, m_stDif.szData);

        // Type expected for the first slot with a time, unless the raw type record or the slot's
        // own type record says otherwise.
        char cExpected = 'H';
        derived::FormatName(szName, "loc_%s_raw_tide_type", szSubStationId);
        if (ReadFromDif(szName) == 0)
            cExpected = m_stDif.szData[0];
        std::string zone;
        derived::FormatName(szName, "loc_%s_unix_tz_str", szSubStationId);
        if (ReadFromDif(szName) == 0)
            zone = m_stDif.szData;
        // A station without a zone, or with a refused one, is shown in the
        // engine's own.
        SetTZString(zone.c_str());
        // szName still holds the name of the zone record here, which the note prints.
        derived::NoteRefusedZone(*m_zone, szName);
        _ReadSlots(cExpected);
        // The stamp is written only when at least one slot record was updated, so an unchanged run
        // leaves it alone.
        if (WriteToDif() == 1) {
            char szNow[32];
            std::snprintf(szNow, sizeof szNow, "%ld", static_cast<long>(vek::Now()));
            derived::FormatName(szName, "loc_%s_last_TI_stamp", szSubStationId);
            g_pDifTable->Update(szName, derived::MakeRecord(szName, szNow));
        }
    }
    // A skipped station does not touch the zone, so the last one set stays in force until this
    // point.
    RestoreOrigTZString();
    return 1;
}

void TideTime::_ReadSlots(char cExpected)
{
    // High and low tides alternate, so a missing type is taken as the opposite of the one before.
    // A slot without a time is passed over before the switch: after H in slot 1 and no time in
    // slot 2, slot 3 is expected to be L. A type record overrides this and sets the course for the
    // slots that follow.
    for (int j = 1; j <= k_iSlots; ++j) {
        TideEvent& event = m_stTideEvents[j - 1];
        char szName[derived::k_iNameSize];
        derived::FormatName(szName, "loc_%s_ti_time%d", szSubStationId, j);
        if (ReadFromDif(szName) != 0)
            continue;
        // A malformed time gives 0, which WriteToDif drops as long past, as it does a slot left
        // cleared.
        event.lEventTime = ConvertToUTC(m_stDif.szData);
        derived::FormatName(szName, "loc_%s_ti_height%d", szSubStationId, j);
        if (ReadFromDif(szName) == 0)
            event.fHeight = static_cast<float>(vek::RecordValue(vek::k_rnTideHeight, m_stDif.szData));
        derived::FormatName(szName, "loc_%s_ti_type%d", szSubStationId, j);
        if (ReadFromDif(szName) == 0)
            cExpected = m_stDif.szData[0];
        event.cType = cExpected;
        cExpected = cExpected == 'H' ? 'L' : 'H';
    }
}

int TideTime::WriteToDif()
{
    // hi, lo and p are the next free slot numbers. Events are taken in the order of the raw slots
    // and are not sorted. Coming tides H, L, H, L fill both high_tide slots, both low_tide slots
    // and ti slots 1 to 4.
    int hi = 1;
    int lo = 1;
    int p = 1;
    const time_t now = vek::Now();
    bool bChanged = false;
    for (const TideEvent& event : m_stTideEvents) {
        // A tide 3599 seconds ahead is left out, one exactly 3600 seconds ahead is kept.
        if (event.lEventTime < now + k_tLeadSeconds)
            continue;
        if (event.cType == 'H') {
            if (hi <= k_iKindSlots)
                bChanged |= _WriteSlot("high_tide", hi++, &event, false);
        } else if (lo <= k_iKindSlots) {
            bChanged |= _WriteSlot("low_tide", lo++, &event, false);
        }
        // This count is separate from the other two: a third high tide finds no high_tide slot but
        // can still take a free ti slot.
        if (p <= k_iPeriodSlots)
            bChanged |= _WriteSlot("ti", p++, &event, true);
    }
    // Slots left over are written empty, so that tides from an earlier run do not stay on show.
    // The |= operator does not cut evaluation short, so each slot is written even after a change
    // was seen.
    for (; hi <= k_iKindSlots; ++hi)
        bChanged |= _WriteSlot("high_tide", hi, nullptr, false);
    for (; lo <= k_iKindSlots; ++lo)
        bChanged |= _WriteSlot("low_tide", lo, nullptr, false);
    for (; p <= k_iPeriodSlots; ++p)
        bChanged |= _WriteSlot("ti", p, nullptr, true);
    return bChanged ? 1 : 0;
}

bool TideTime::_WriteSlot(const char* pszFamily, int iSlot, const TideEvent* pEvent, bool bWithType)
{
    char szTime[2048] = "";
    char szDay[16] = "";
    char szHeight[32] = "";
    char szType[4] = "";
    // Without an event the four texts stay empty, which clears the slot.
    if (pEvent != nullptr) {
        const struct tm tmLocal = vek::LocalTime(static_cast<time_t>(pEvent->lEventTime));
        char szClock[16];
        std::snprintf(szClock, sizeof szClock, "%02d:%02d", tmLocal.tm_hour, tmLocal.tm_min);
        format_Date_Time(szTimeFormat, szClock, szTime, sizeof szTime - 1);
        std::snprintf(szDay, sizeof szDay, "%d", tmLocal.tm_wday);
        // Heights closer to zero than 0.01 are shown without a sign; others get a sign and one
        // decimal, so 3.24 becomes "+3.2".
        if (pEvent->fHeight > -0.01f && pEvent->fHeight < 0.01f)
            std::snprintf(szHeight, sizeof szHeight, "0.0");
        else
            std::snprintf(szHeight, sizeof szHeight, "%+01.01f", static_cast<double>(pEvent->fHeight));
        std::snprintf(szType, sizeof szType, "%c", pEvent->cType);
    }
    const std::pair<const char*, const char*> fields[] = {
        {"time", szTime}, {"day", szDay}, {"height", szHeight}, {"type", szType}};
    bool bChanged = false;
    for (const auto& field : fields) {
        // The high_tide and low_tide names already tell the kind, so only the ti family has a type
        // record.
        if (!bWithType && std::strcmp(field.first, "type") == 0)
            continue;
        char szName[derived::k_iNameSize];
        if (derived::FormatName(szName, "loc_%s_%s_period_%02d_%s", szSubStationId, pszFamily, iSlot, field.first))
            bChanged |= UpdateDif(szName, field.second) == 1;
    }
    return bChanged;
}

// Returns 0 for a record with text, 1 for an empty one, -1 when it is not found and -2 when it
// cannot be read. Callers that test for 0 treat empty as missing; UpdateDif accepts 0 and 1, since
// an empty text can be the value it wants.
int TideTime::ReadFromDif(const char* name)
{
    std::memset(&m_stDif, 0, sizeof m_stDif);
    int iResult = g_pDifTable != nullptr ? g_pDifTable->Find(name) : k_iDbNoKit;
    if (iResult != k_iDbOk) {
        std::printf("Error in Find - ReadFromDif %s %d\n", name, iResult);
        return -1;
    }
    iResult = g_pDifTable->Read(&m_stDif);
    if (iResult != k_iDbOk) {
        std::printf("Error in Read - ReadFromDif %s %d\n", name, iResult);
        return -2;
    }
    // Forces an end on the text, because callers use strlen and strcmp on it.
    m_stDif.szData[sizeof m_stDif.szData - 1] = '\0';
    return m_stDif.szData[0] == '\0' ? 1 : 0;
}

int TideTime::UpdateDif(const char* name, const char* value)
{
    // A record that already holds the value, the empty text included, is left.
    if (ReadFromDif(name) >= 0 && std::strcmp(m_stDif.szData, value) == 0)
        return 0;
    // Reached when the value differs or the record could not be read, so a missing record is
    // written even for an empty value.
    if (g_pDifTable == nullptr)
        return 0;
    g_pDifTable->Update(name, derived::MakeRecord(name, value));
    return 1;
}

long TideTime::ConvertToUTC(const char* text)
{
    // The text must be exactly twelve digits, year to minute. "202401051330" gives tm_year 124,
    // tm_mon 0, day 5, 13:30, read in the zone set for the station.
    if (text == nullptr || std::strlen(text) != k_iRawTimeLength)
        return 0;
    for (size_t i = 0; i < k_iRawTimeLength; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return 0;
    struct tm tmRaw;
    std::memset(&tmRaw, 0, sizeof tmRaw);
    tmRaw.tm_year = Digits(text, 4) - 1900;
    tmRaw.tm_mon = Digits(text + 4, 2) - 1;
    tmRaw.tm_mday = Digits(text + 6, 2);
    tmRaw.tm_hour = Digits(text + 8, 2);
    tmRaw.tm_min = Digits(text + 10, 2);
    tmRaw.tm_isdst = 0;  // standard time, also in summer
    const time_t t = vek::MakeLocalTime(&tmRaw);
    // The failure value -1 becomes 0, the same "no tide" value that malformed text gives.
    return t == static_cast<time_t>(-1) ? 0 : static_cast<long>(t);
}

}  // namespace engine
