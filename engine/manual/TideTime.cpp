/*
 * Turns the raw tide events of the listed stations into the display records for the next two high
 * and two low tides. ReadAndWrite drives it: for one station after another it fills the key
 * templates with the station id, loads the event slots, gives them their days, marks those still
 * to come and writes them out. Slots 0 to 3 come from the high tide records and 4 to 7 from the
 * low tide ones. The event table and the templates are shared by all instances, so two runs must
 * not overlap, and the templates must be restored before the next station.
 */
#include "engine/manual/TideTime.h"

#include "engine/base/EngineTrace.h"
#include "engine/format/DisplayFormat.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekClock.h"
#include "foundation/db/DifDatabase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace older {

namespace {

// The event table, overwritten station by station.
TideTime::TimeStruct dTimeStruct[TideTime::k_iSlots];

// Key templates: the eight '?' take the station id while a station is
// handled and are restored after it.
char szRawTime[TideTime::k_iSlots][64] = {
    "loc_????????_raw_high_tide1_time", "loc_????????_raw_high_tide2_time", "loc_????????_raw_high_tide3_time",
    "loc_????????_raw_high_tide4_time", "loc_????????_raw_low_tide1_time",  "loc_????????_raw_low_tide2_time",
    "loc_????????_raw_low_tide3_time",  "loc_????????_raw_low_tide4_time"};
// Row i belongs to the same event as row i of szRawTime.
char szRawHeight[TideTime::k_iSlots][64] = {
    "loc_????????_raw_high_tide1_height", "loc_????????_raw_high_tide2_height", "loc_????????_raw_high_tide3_height",
    "loc_????????_raw_high_tide4_height", "loc_????????_raw_low_tide1_height",  "loc_????????_raw_low_tide2_height",
    "loc_????????_raw_low_tide3_height",  "loc_????????_raw_low_tide4_height"};
// Unlike the times and heights, the days are numbered straight through and not by kind; AllignDays
// deals them out to the slots.
char szRawDay[TideTime::k_iSlots][64] = {"loc_????????_ti_day1", "loc_????????_ti_day2", "loc_????????_ti_day3",
                                         "loc_????????_ti_day4", "loc_????????_ti_day5", "loc_????????_ti_day6",
                                         "loc_????????_ti_day7", "loc_????????_ti_day8"};
char szRawType[64] = "loc_????????_raw_tide_type";
// Domestic keys: high tide 1, 2, low tide 1, 2.
char szDomesticTime[4][64] = {"loc_????????_high_tide_period_01_time", "loc_????????_high_tide_period_02_time",
                              "loc_????????_low_tide_period_01_time", "loc_????????_low_tide_period_02_time"};
// This table and the period tables below share the index that _WriteToDif computes: 0 and 1 for
// the high tides, 2 and 3 for the low ones.
char szDomesticHeight[4][64] = {"loc_????????_high_tide_period_01_height", "loc_????????_high_tide_period_02_height",
                                "loc_????????_low_tide_period_01_height", "loc_????????_low_tide_period_02_height"};
// Latin keys: periods 01 to 04 (high tides 01 and 02, low tides 03 and 04).
char szLatinTime[4][64] = {"loc_????????_ti_period_01_time", "loc_????????_ti_period_02_time",
                           "loc_????????_ti_period_03_time", "loc_????????_ti_period_04_time"};
char szLatinHeight[4][64] = {"loc_????????_ti_period_01_height", "loc_????????_ti_period_02_height",
                             "loc_????????_ti_period_03_height", "loc_????????_ti_period_04_height"};
char szPeriodDay[4][64] = {"loc_????????_ti_period_01_day", "loc_????????_ti_period_02_day",
                           "loc_????????_ti_period_03_day", "loc_????????_ti_period_04_day"};
char szPeriodType[4][64] = {"loc_????????_ti_period_01_type", "loc_????????_ti_period_02_type",
                            "loc_????????_ti_period_03_type", "loc_????????_ti_period_04_type"};

// Must already exist: ReadAndWrite finds and reads it first and fails with 2 if it cannot.
constexpr const char* k_szStamp = "s_001ti_last_TI_stamp";

// Every template of a station, for filling and restoring them together.
template <typename F>
void _EachTemplate(F&& f)
{
    // A new template table has to be added to one of these lists, or its '?' are never filled. The
    // first list is for tables with a row per slot, the second for tables of four rows.
    for (auto* table : {szRawTime, szRawHeight, szRawDay})
        for (int i = 0; i < TideTime::k_iSlots; ++i)
            f(table[i]);
    f(szRawType);
    for (auto* table : {szDomesticTime, szDomesticHeight, szLatinTime, szLatinHeight, szPeriodDay, szPeriodType})
        for (int i = 0; i < 4; ++i)
            f(table[i]);
}

// Read takes no key but delivers the record the Find before it located, so nothing may come
// between the two. The first failing step's code is returned, and the caller's record is the
// target, so m_stDif stays untouched.
int _Read(const char* pszKey, DIF& record)
{
    if (g_pDifTable == nullptr)
        return k_iDbNoKit;
    const int iFind = g_pDifTable->Find(pszKey);
    return iFind != k_iDbOk ? iFind : g_pDifTable->Read(&record);
}

}  // namespace

// No range check. The reference is into the shared table, which the next station overwrites; after
// a run it shows the last station loaded.
const TideTime::TimeStruct& TideTime::Slot(int i) const { return dTimeStruct[i]; }

// Sets the text InsertSpace works on, cut to the buffer.
void TideTime::SetReturnString(const char* pszText) { std::snprintf(szReturnString, sizeof szReturnString, "%s", pszText); }

// Returns 1 with the record in m_stDif, or 2 after tracing the failure. The next call overwrites
// m_stDif, so take what you need from it first.
int TideTime::ReadFromDif(const char* key)
{
    if (g_pDifTable == nullptr)
        return 2;
    const int iFind = g_pDifTable->Find(key);
    if (iFind != k_iDbOk) {
        engine::Trace("Error in Find - ReadFromDif %s %d\n", key, iFind);
        return 2;
    }
    const int iRead = g_pDifTable->Read(&m_stDif);
    if (iRead != k_iDbOk) {
        engine::Trace("Error in Read - ReadFromDif %s %d\n", key, iRead);
        return 2;
    }
    // The data is used below with strlen and %s, which need the terminator.
    m_stDif.szData[sizeof m_stDif.szData - 1] = '\0';
    return 1;
}

// Writes the id over the first run of '?'. szSubStationId must hold a full-length id: a shorter
// one would put its terminator into the key and cut it off.
void TideTime::ReplaceWildCard(char* pszTemplate)
{
    char* p = std::strchr(pszTemplate, '?');
    for (int i = 0; p != nullptr && i < k_iStationIdLength && p[i] == '?'; ++i)
        p[i] = szSubStationId[i];
}

// Works by position, as the '?' are gone by now. A text without the "loc_" start, or too short to
// hold an id, is left alone.
void TideTime::ResetWildCard(char* pszTemplate)
{
    // The id follows "loc_" in every template.
    if (std::strncmp(pszTemplate, "loc_", 4) == 0 && std::strlen(pszTemplate) > 4 + k_iStationIdLength)
        std::memset(pszTemplate + 4, '?', k_iStationIdLength);
}

// Returns 1 when done, also when no stations are listed, and 2 when a needed record is missing. A
// missing station id ends the run there: stations before it are already written, but the stamp
// keeps its old time. The first read also covers a null g_pDifTable, which the direct calls
// further down rely on.
int TideTime::ReadAndWrite()
{
    std::memset(szSubStationId, 0, sizeof szSubStationId);
    if (ReadFromDif("c_ti_interested") != 1) {
        engine::Trace("Error in reading DIF \n");
        return 2;
    }
    // Stations are numbered in two digits: the row holds the count to 99.
    const int iStations = vek::RecordInt(vek::k_rnTideStations, m_stDif.szData);
    // This read overwrites m_stDif, which is why the station count was taken out before it.
    if (ReadFromDif("c_alm_time_format") != 1) {
        engine::Trace("Error in reading DIF \n");
        return 2;
    }
    std::snprintf(szTimeFormat, sizeof szTimeFormat, "%.51s", m_stDif.szData);
    if (iStations <= 0)
        return 1;

    for (int n = 1; n <= iStations; ++n) {
        char szKey[64];
        std::snprintf(szKey, sizeof szKey, "loc_0000000_ti_station_%02d_id", n);
        if (ReadFromDif(szKey) != 1) {
            engine::Trace("Error IN Reading StyleMarker :: %s\n", szKey);
            return 2;
        }
        // The id replaces exactly that many '?' in the keys, so another length cannot be used.
        // Skipping is possible here because the templates are not filled yet.
        if (std::strlen(m_stDif.szData) != static_cast<size_t>(k_iStationIdLength)) {
            engine::Trace("Station id %s of %s is not %d characters: station skipped\n", m_stDif.szData, szKey,
                          k_iStationIdLength);
            continue;
        }
        std::snprintf(szSubStationId, sizeof szSubStationId, "%s", m_stDif.szData);
        // From here to the matching reset nothing may leave the loop body. With the '?' already
        // replaced, the next station's id would not go in and its pass would use this station's
        // records.
        _EachTemplate([this](char* t) { ReplaceWildCard(t); });

        for (int j = 0; j < k_iSlots; ++j) {
            TimeStruct& slot = dTimeStruct[j];
            DIF record{};
            if (_Read(szRawTime[j], record) != k_iDbOk) {
                // No event of the station here: nothing of the station before
                // it may show under this one.
                std::memset(&slot, 0, sizeof slot);
                continue;
            }
            // The time record is copied out now because the same local record is reused for the
            // height, type and day below.
            std::memset(&slot.timeDif, 0, sizeof slot.timeDif);
            slot.timeDif.iDataType = record.iDataType;
            slot.timeDif.iSegment = record.iSegment;
            std::snprintf(slot.timeDif.szData, sizeof slot.timeDif.szData, "%.*s",
                          static_cast<int>(sizeof record.szData - 1), record.szData);
            // This expiry is later given to the station's display records for the event, so they
            // lapse together with the raw time.
            slot.timeDif.ulExpirationDate = record.ulExpirationDate;
            // CalculateValidTimes sets the flag but never clears it, so the previous station's
            // mark has to go here.
            slot.iValidFlag = 0;
            // A missing height counts as 0 and does not drop the event.
            slot.fHeight = _Read(szRawHeight[j], record) == k_iDbOk
                               ? static_cast<float>(vek::RecordValue(vek::k_rnRawTideHeight, record.szData))
                               : 0.0f;
            // Slot 0 must come first, as the other slots take their type from it. If slot 0 has no
            // time record, its type is 0 and so is theirs.
            if (j == 0)
                slot.iType = _Read(szRawType, record) == k_iDbOk ? record.szData[0] : 0;
            else if (j < 4)
                slot.iType = dTimeStruct[0].iType;
            else
                slot.iType = dTimeStruct[0].iType == 'L' ? 'H' : (dTimeStruct[0].iType == 'H' ? 'L' : 0);
            slot.iDay = _Read(szRawDay[j], record) == k_iDbOk ? vek::RecordInt(vek::k_rnTideDay, record.szData) : 0;
        }
        if (dTimeStruct[0].iDay != 0)
            AllignDays();
        // Has to follow AllignDays: it compares the slot days with today and may move them on by
        // one.
        CalculateValidTimes();
        if (WriteToDifHigh(n) == 3)
            engine::Trace("No change - High\n");
        if (WriteToDifLow(n) == 3)
            engine::Trace("No Change - Low \n");
        if (n == iStations)
            engine::Trace("Should return here \n");
        _EachTemplate([this](char* t) { ResetWildCard(t); });
        std::memset(szSubStationId, 0, sizeof szSubStationId);
    }

    DIF stamp{};
    if (g_pDifTable->Find(k_szStamp) != k_iDbOk) {
        engine::Trace("%s NOT FOUND\n", k_szStamp);
        return 2;
    }
    if (g_pDifTable->Read(&stamp) != k_iDbOk) {
        engine::Trace("Error in Read - Tide - %s \n", k_szStamp);
        return 2;
    }
    // Only the data changes; the record was read first so that its other fields go back as they
    // were.
    std::snprintf(stamp.szData, sizeof stamp.szData, "%ld", static_cast<long>(vek::Now()));
    g_pDifTable->Update(k_szStamp, stamp);
    return 1;
}

// Replaces the running raw days, loaded one per slot in time order, by the day that belongs to
// each slot's event.
void TideTime::AllignDays()
{
    // The slots are overwritten in place, so the loop below must work from a copy.
    int aiDays[k_iSlots];
    for (int i = 0; i < k_iSlots; ++i)
        aiDays[i] = dTimeStruct[i].iDay;
    // The raw days are in time order, alternately of both kinds.
    const int iFirstOfSlot0 = dTimeStruct[0].iType == 'L' ? 1 : 0;
    // With raw days 4 4 4 5 5 5 5 6 and slot 0 not of type 'L', slots 0 to 3 take the 1st, 3rd,
    // 5th and 7th (4 4 5 5) and slots 4 to 7 the others (4 5 5 6). With type 'L' the two halves
    // swap.
    for (int i = 0; i < 4; ++i) {
        dTimeStruct[i].iDay = aiDays[2 * i + iFirstOfSlot0];
        dTimeStruct[4 + i].iDay = aiDays[2 * i + 1 - iFirstOfSlot0];
    }
}

// Takes the clock once per station, in the time zone of the machine. The weekday runs from 0 for
// Sunday to 6, and m_iCurrentTime is in minutes since midnight: 14:30 is 870. An unknown daylight
// saving state counts as none.
void TideTime::GetLocalTime()
{
    const time_t now = vek::Now();
    struct tm local {};
    localtime_r(&now, &local);
    m_icHour = local.tm_hour;
    m_icMinutes = local.tm_min;
    m_icSeconds = local.tm_sec;
    m_icDay = local.tm_wday;
    m_iisdst = local.tm_isdst > 0 ? 1 : 0;
    m_iCurrentTime = m_icHour * 60 + m_icMinutes;
}

// Rewrites the time texts and marks the events still to come. It must run once per load, since in
// daylight saving time a second run would add another hour. A slot that is empty or cannot be read
// keeps flag 0 and is not written.
void TideTime::CalculateValidTimes()
{
    GetLocalTime();
    for (TimeStruct& slot : dTimeStruct) {
        char* pszTime = slot.timeDif.szData;
        if (pszTime[0] == '\0')
            continue;  // no event in this slot
        const char* pszColon = std::strchr(pszTime, ':');
        if (pszColon == nullptr) {
            engine::Trace("******WARNING******Time field in DIF is not using Delimiter -> :%s\n", pszTime);
            continue;
        }
        std::string hour(pszTime, static_cast<size_t>(pszColon - pszTime));
        std::string minutes(pszColon + 1);
        // Drops whatever follows the minutes after a blank; without a blank the whole rest is
        // taken.
        minutes = minutes.substr(0, minutes.find(' '));
        if (hour.size() > 8 || minutes.size() > 8) {
            engine::Trace("******WARNING******Time field in DIF is too long -> %s\n", pszTime);
            continue;
        }
        // In daylight saving time the raw hour is moved on by one: 9:05 becomes 10:05, and 23:10
        // becomes 00:10 of the next day, with day 6 wrapping to 0.
        if (m_iisdst != 0) {
            if (vek::RecordInt(vek::k_rnRawTideClock, hour) == 23) {
                hour = "00";
                slot.iDay = (slot.iDay + 1) % 7;
            } else {
                hour = std::to_string(vek::RecordInt(vek::k_rnRawTideClock, hour) + 1);
            }
        }
        // The shifted time goes back into the slot, as that text is what _WriteToDif formats for
        // display.
        std::snprintf(pszTime, sizeof slot.timeDif.szData, "%s:%s", hour.c_str(), minutes.c_str());
        const int iHour = vek::RecordInt(vek::k_rnRawTideClock, hour);
        const int iMinutes = vek::RecordInt(vek::k_rnRawTideClock, minutes);
        if (iHour > 23 || iMinutes > 59) {
            engine::Trace("*******WARNING**********\nInvalid time - szHour %s\n           - szMinute %s\n",
                          hour.c_str(), minutes.c_str());
            continue;
        }
        // An event counts for one hour after it.
        const int iEventTime = iMinutes + iHour * 60 + 60;
        // An event at 14:10 today gives 910 and so counts up to 15:09. A higher weekday number is
        // still to come. A lower one counts as next week when more than two days away: on
        // Saturday, 6, an event of Sunday, 0, is 6 apart and valid, while Friday's is 1 apart and
        // past.
        const int iDistance = std::abs(slot.iDay - m_icDay);
        if (m_icDay < slot.iDay || iDistance > 2 || (slot.iDay == m_icDay && m_iCurrentTime < iEventTime))
            slot.iValidFlag = 1;
    }
}

int TideTime::WriteToDifHigh(int station) { return _WriteToDif(station, true); }

int TideTime::WriteToDifLow(int station) { return _WriteToDif(station, false); }

// Builds a fresh record, so fields other than key, data and expiry are zero. A failure is traced
// and not reported to the caller.
void TideTime::_Update(const char* pszKey, const char* pszValue, unsigned long ulExpiration)
{
    DIF record{};
    std::snprintf(record.szProductID, sizeof record.szProductID, "%s", pszKey);
    std::snprintf(record.szData, sizeof record.szData, "%s", pszValue);
    record.ulExpirationDate = ulExpiration;
    const int iResult = g_pDifTable->Update(pszKey, record);
    if (iResult == k_iDbOk)
        engine::Trace("Update Success\n");
    else
        engine::Trace("Error In Update\n%d\n", iResult);
}

// Writes the first two valid events of one kind, taken in slot order. Returns 1 when it got
// through, even with no valid event, 2 when a domestic time record cannot be found or read, and 3
// when a time is unchanged.
int TideTime::_WriteToDif(int station, bool bHigh)
{
    const int iFirstSlot = bHigh ? 0 : 4;
    int k = 0;  // tide 1 or 2 of the kind
    // j walks the slots while k counts the tides written, so an event already past uses up no
    // number. With fewer than two valid events the remaining records are left as they are.
    for (int j = iFirstSlot; j < iFirstSlot + 4 && k < 2; ++j) {
        const TimeStruct& slot = dTimeStruct[j];
        if (slot.iValidFlag != 1)
            continue;
        // The second low tide gives 2 + 1 = 3, which is domestic low tide 02 and period 04.
        const int iDomestic = (bHigh ? 0 : 2) + k;  // also the Latin period index
        const int iFind = g_pDifTable->Find(szDomesticTime[iDomestic]);
        if (iFind != k_iDbOk) {
            engine::Trace("Error in Find %d\n", iFind);
            return 2;
        }
        DIF current{};
        const int iRead = g_pDifTable->Read(&current);
        if (iRead != k_iDbOk) {
            engine::Trace("Error in Read %d\n", iRead);
            return 2;
        }
        // The formatter is told one byte less than the buffer holds, so the cleared last byte
        // remains as terminator.
        std::memset(szReturnString, 0, sizeof szReturnString);
        engine::format_Date_Time(szTimeFormat, slot.timeDif.szData, szReturnString, sizeof szReturnString - 1);
        // Only the formatted time is compared. A match ends the pass before the height, day and
        // type of this tide are written, and a second tide is not looked at.
        if (std::strcmp(current.szData, szReturnString) == 0) {
            engine::Trace("No change since last run High - No DIF Update performed \n");
            return 3;
        }
        const unsigned long ulExpiration = slot.timeDif.ulExpirationDate;
        char szHeight[32];
        std::snprintf(szHeight, sizeof szHeight, "%.4f", static_cast<double>(slot.fHeight));
        char szDay[16];
        std::snprintf(szDay, sizeof szDay, "%d", slot.iDay);
        _Update(szDomesticTime[iDomestic], szReturnString, ulExpiration);
        _Update(szLatinTime[iDomestic], szReturnString, ulExpiration);
        _Update(szLatinHeight[iDomestic], szHeight, ulExpiration);
        _Update(szDomesticHeight[iDomestic], szHeight, ulExpiration);
        _Update(szPeriodDay[iDomestic], szDay, ulExpiration);
        // The first two stations also get a day record under a page name, such as
        // "s_001ti_high_tide_period_01_day". Its data is not the day but '#' and the key of the
        // station's day record, so it has to be rewritten with that station's id. A failed Find is
        // traced and the update is tried all the same.
        if (station == 1 || station == 2) {
            char szAlias[64];
            std::snprintf(szAlias, sizeof szAlias, "s_%03dti_%s_tide_period_%02d_day", station, bHigh ? "high" : "low",
                          k + 1);
            if (g_pDifTable->Find(szAlias) != k_iDbOk)
                engine::Trace("Error in Find %s\n", szAlias);
            const std::string target = std::string("#") + szPeriodDay[iDomestic];
            _Update(szAlias, target.c_str(), 0);
        }
        _Update(szPeriodType[iDomestic], slot.iType == 'L' ? "Low Tide" : "High Tide", ulExpiration);
        ++k;
    }
    return 1;
}

// Turns "10:30am" in szReturnString into "10:30 am". A text with neither am nor pm, such as a
// 24-hour time, is left unchanged.
void TideTime::InsertSpace()
{
    const char* pszEnd = nullptr;
    // Looking one character ahead stays inside the string, since after the last character comes
    // the terminator.
    for (const char* p = szReturnString; *p != '\0'; ++p)
        if ((*p == 'a' || *p == 'p') && p[1] == 'm') {
            pszEnd = p;
            break;
        }
    if (pszEnd == nullptr) {
        engine::Trace("Error in InsertSpace - No am or pm found \n");
        return;
    }
    const std::string spaced = std::string(szReturnString, static_cast<size_t>(pszEnd - szReturnString)) + " " + pszEnd;
    // The result is cut to 19 characters. The copy back moves the whole of szInsertSpace, so
    // szReturnString must never be made the smaller of the two.
    std::snprintf(szInsertSpace, sizeof szInsertSpace, "%.19s", spaced.c_str());
    std::memcpy(szReturnString, szInsertSpace, sizeof szInsertSpace);
}

}  // namespace older
