// The older engine's tide writer. After each forecast run the command shell
// has it bring the tide pages up to date: for each tide station of interest
// it reads the station's raw events (four of one kind, four of the other, as
// clock times "H:MM" with weekday and height), decides which are still to
// come in the local zone, and writes the next two high and the next two low
// tides in the domestic style (by high and low tide) and the Latin style
// (four numbered periods), with alias records by which the pages of the
// first two stations reach their weekdays; then it stamps
// "s_001ti_last_TI_stamp".
#pragma once

#include "foundation/db/RecordTypes.h"

namespace older {

class TideTime {
public:
    static constexpr int k_iSlots = 8;
    // Station ids are eight characters, as the key templates hold them.
    static constexpr int k_iStationIdLength = 8;

    // One raw tide event; slots 0-3 from the "high" raw records, 4-7 from
    // the "low" ones.
    struct TimeStruct {
        DIF timeDif;  // the time text "H:MM" and the event's expiration
        float fHeight;
        int iValidFlag;  // 1 when the event is still to come
        int iDay;        // weekday, 0 = Sunday
        int iType;       // 'H' or 'L'
    };

    // 1 done, 2 on a failure that stopped it.
    int ReadAndWrite();
    // Reads a record into m_stDif: 1 read, 2 not.
    int ReadFromDif(const char* key);
    void GetLocalTime();
    void CalculateValidTimes();
    void AllignDays();
    // 1 written, 2 failed, 3 unchanged since the last run.
    int WriteToDifHigh(int station);
    int WriteToDifLow(int station);
    // Fills the station id into the eight '?' of a key template, and back.
    void ReplaceWildCard(char* pszTemplate);
    void ResetWildCard(char* pszTemplate);
    // Puts a blank before a trailing "am" or "pm" of szReturnString.
    void InsertSpace();

    const TimeStruct& Slot(int i) const;
    const char* ReturnString() const { return szReturnString; }
    void SetReturnString(const char* pszText);

private:
    // Writes the first two valid events of slots iFirst..iFirst+3 as tide
    // 1 and 2 of the kind.
    int _WriteToDif(int station, bool bHigh);
    // Writes a text record with data type 0 and segment 0; prints the result.
    void _Update(const char* pszKey, const char* pszValue, unsigned long ulExpiration);

    char szSubStationId[64];
    DIF m_stDif;
    int m_iisdst;
    int m_icHour, m_icMinutes, m_icSeconds;
    int m_icDay;
    int m_iCurrentTime;
    char szReturnString[52];
    char szTimeFormat[52];
    char szInsertSpace[20];
};

}  // namespace older
