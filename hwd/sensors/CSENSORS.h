// The weather-station poller: reads the station over a serial line, smooths
// and derives values from its readings and keeps the "loc_sensors_" records
// of the record database current, each expiring two hours after it was
// written.
#pragma once

#include "foundation/db/DifDatabase.h"
#include "foundation/serial/SLSocket.h"

#include <ctime>
#include <string>

// One reading of the station.
struct WR25DATA {
    int iWindDirection;  // 1..16 N..NNW, 17 calm
    int iWindSpeed;
    int iTemperature;
    int iHumidity;
    float fPressure;
    int iPressureDirection;  // 1 rising, 0 steady, -1 falling
    int iWindChill;
    int iDewPoint;
    int iHeatIndex;
    float fRainFallMonthToDate;
    int iIndexType;  // 1 heat index, -1 wind chill, 0 neither
    int iRCount, iSCount, iFCount;
    char chBaroTrend;
    int iWindGustSpeed;
    char szMonth[4];
};

inline constexpr int k_iCalm = 17;

// Name of a direction number 1..17 (17, calm, is the empty text); other
// numbers leave the buffer unchanged.
void DirectionIntToStr(int iDirection, char* pszName);
// Number of a direction name; 0 for a name that is not one.
int DirectionStrToInt(const char* pszName);

// The values carried from pass to pass and what a pass makes of a reading:
// averages, pressure trend history, gust intervals, the direction window and
// the previous reading. Records go to the table it is given.
class WR25Tracker {
public:
    static constexpr int k_iTrendHistory = 32;
    static constexpr int k_iGustIntervals = 10;
    static constexpr int k_iWindowSize = 120;
    static constexpr int k_iMsgSize = 512;
    static constexpr time_t k_tRecordLifetime = 7200;

    WR25Tracker();

    // One pass over the parsed reading (changed in place to what is
    // reported). 1 when at least one record was written. The summary text is
    // left in m_szMsg.
    int Evaluate(WR25DATA& reading, int iForceUpdate, DifTable<DB_CTree>* pTable);
    // Closes one gust interval.
    void TimeSlice();

    const char* Message() const { return m_szMsg; }
    int GustSpeed() const { return m_iWindGustSpeed; }

private:
    void _Smooth(WR25DATA& reading);
    char _Trend(const WR25DATA& reading);
    int _PrevailingDirection(const WR25DATA& reading);
    void _Item(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
    void _Write(const char* pszKey, const std::string& value);

    char m_chTrend[k_iTrendHistory];
    int m_iTrendCount = 0;
    char m_chLastTrend = ' ';
    float m_fLastPressure = 0;
    int m_iMinTab[k_iGustIntervals];
    int m_iMaxTab[k_iGustIntervals];
    int m_iLastGust = -1;
    int m_iWindGustSpeed = 0;
    int m_iNewMin = 0;
    int m_iNewMax = 0;
    int m_iTablePosition = 0;
    int m_iWindTrendTable[k_iWindowSize];  // direction numbers, oldest first
    int m_iWindCounter = 0;
    WR25DATA m_wrAvgData{};
    WR25DATA m_wrLastData{};
    char m_szMsg[k_iMsgSize];

    // Set for the pass being evaluated.
    DifTable<DB_CTree>* m_pTable = nullptr;
    uint32_t m_ulExpiration = 0;
    int m_iWritten = 0;
};

class CSENSORS {
public:
    static constexpr int k_iReplySize = 256;
    // A reply that has begun is given up when no byte follows for this long.
    static constexpr int k_iByteWaitMs = 2000;

    CSENSORS() = default;
    ~CSENSORS();
    CSENSORS(const CSENSORS&) = delete;
    CSENSORS& operator=(const CSENSORS&) = delete;

    // Opens the line and the record database. 1, or 0 on failure.
    int Initialize(const char* pszPortName);
    // Sends a query and reads its reply into szBuffer (k_iReplySize bytes):
    // the bytes read (CR and LF included), or -1.
    int QuerySensors(char chCommand, char* szBuffer);
    // 1 when every field was taken, 0 when it stopped at a failing one.
    int ParseWR25Strings(WR25DATA* pData, const char* pszSensorString, const char* pszCalcString);
    // One polling pass: 1 when it wrote at least one record. pszDifBuffer
    // (512 characters) receives the pass's summary text.
    int Interrogate(int iForceUpdate, char* pszDifBuffer);
    void TimeSlice() { m_Tracker.TimeSlice(); }

private:
    SLSocket m_slCom;
    WR25Tracker m_Tracker;
    WR25DATA m_wrSensorData{};
    DifTable<DB_CTree>* m_pDifTable = nullptr;
};
