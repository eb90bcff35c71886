/*
 * Polls a weather station and turns its replies into database records. Interrogate drives a pass:
 * two queries, a parser that cuts fixed columns into a WR25DATA, then the tracker, which smooths
 * the reading, compares it with what it remembers and writes the values that changed or were
 * forced. Initialize has to succeed first, since it opens both the serial line and the table.
 * Gusts depend on a second path: each pass records the lowest and highest speed, and TimeSlice,
 * called at intervals by the owner, turns them into the speed that the next pass reports.
 */
#include "hwd/sensors/CSENSORS.h"

#include "foundation/core/VekClock.h"
#include "foundation/log/Console.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

// A direction's number is its index plus 1. The empty text in the last place is calm, number 17.
const char* const k_apszDirections[] = {"N",   "NNE", "NE",  "ENE", "E",   "ESE", "SE",  "SSE", "S",
                                        "SSW", "SW",  "WSW", "W",   "WNW", "NW",  "NNW", ""};

// Pressures are reported with two decimals: a change counts when it is more
// than 0.02 beyond the float rounding of those decimals.
constexpr float k_fPressureStep = 0.02f + 1e-4f;

// Columns of the two replies and the shortest reply that holds them all.
constexpr size_t k_uiSensorReplyLength = 66;
constexpr size_t k_uiCalcReplyLength = 17;

// Copies exactly uiWidth characters without looking for a NUL, so the reply's length must have
// been checked before.
std::string _Field(const char* pszReply, size_t uiColumn, size_t uiWidth)
{
    return std::string(pszReply + uiColumn, uiWidth);
}

// Leading blanks are skipped and a field without digits gives 0: " 72" is 72, "   " is 0.
int _Int(const std::string& field) { return static_cast<int>(std::strtol(field.c_str(), nullptr, 10)); }

float _Float(const std::string& field) { return std::strtof(field.c_str(), nullptr); }

// Folds the value into the running average and hands the average back as the value. An average of
// 0 stands for "none yet", so the next value is taken whole: 7 after 0 gives 7, then 12 gives (7 +
// 12) / 2 = 9, the half being dropped.
void _SmoothInt(int& iAverage, int& iValue)
{
    if (iAverage == 0) {
        iAverage = iValue;
        return;
    }
    iAverage = (iAverage + iValue) / 2;
    iValue = iAverage;
}

void _Print(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void _Print(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    vek::ConsoleOutV(pszFormat, args);
    va_end(args);
    vek::ConsoleFlush();
}

}  // namespace

// The longest names have three letters, so the buffer needs at least 4 bytes.
void DirectionIntToStr(int iDirection, char* pszName)
{
    if (pszName != nullptr && iDirection >= 1 && iDirection <= k_iCalm)
        std::strcpy(pszName, k_apszDirections[iDirection - 1]);
}

// The match is exact, and the empty text is a valid name: it gives 17, while a null pointer gives
// 0.
int DirectionStrToInt(const char* pszName)
{
    if (pszName == nullptr)
        return 0;
    for (int i = 0; i < k_iCalm; ++i)
        if (std::strcmp(pszName, k_apszDirections[i]) == 0)
            return i + 1;
    return 0;
}

// ---- WR25Tracker

WR25Tracker::WR25Tracker()
{
    std::memset(m_chTrend, 0, sizeof m_chTrend);
    // A neutral pair: beside a real speed, 999 is not the lowest and 0 does not raise the highest.
    // The tenth TimeSlice still finds one such pair in the tables when it takes the first range.
    for (int i = 0; i < k_iGustIntervals; ++i) {
        m_iMinTab[i] = 999;
        m_iMaxTab[i] = 0;
    }
    std::memset(m_iWindTrendTable, 0, sizeof m_iWindTrendTable);
    m_szMsg[0] = '\0';
}

// Appends to the summary of the current pass. The size left shrinks with the text already there,
// so an overlong summary is cut at the end of m_szMsg and still ends in a NUL.
void WR25Tracker::_Item(const char* pszFormat, ...)
{
    const size_t used = std::strlen(m_szMsg);
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(m_szMsg + used, sizeof m_szMsg - used, pszFormat, args);
    va_end(args);
}

// Fields not set here stay zero. The key and the value are cut to their fields, and m_iWritten is
// set even when the pass was given no table.
void WR25Tracker::_Write(const char* pszKey, const std::string& value)
{
    DIF record{};
    std::snprintf(record.szProductID, sizeof record.szProductID, "%s", pszKey);
    std::snprintf(record.szData, sizeof record.szData, "%s", value.c_str());
    record.ulExpirationDate = m_ulExpiration;
    if (m_pTable != nullptr)
        m_pTable->Update(pszKey, record);
    m_iWritten = 1;
}

// Changes the reading in place, so the rest of the pass sees averages. Temperature, rainfall and
// both directions are left as read.
void WR25Tracker::_Smooth(WR25DATA& reading)
{
    _SmoothInt(m_wrAvgData.iWindSpeed, reading.iWindSpeed);
    _SmoothInt(m_wrAvgData.iHumidity, reading.iHumidity);
    _SmoothInt(m_wrAvgData.iWindChill, reading.iWindChill);
    _SmoothInt(m_wrAvgData.iDewPoint, reading.iDewPoint);
    _SmoothInt(m_wrAvgData.iHeatIndex, reading.iHeatIndex);
    if (m_wrAvgData.fPressure == 0) {
        m_wrAvgData.fPressure = reading.fPressure;
    } else {
        m_wrAvgData.fPressure = (m_wrAvgData.fPressure + reading.fPressure) / 2;
        reading.fPressure = m_wrAvgData.fPressure;
    }
}

// Adds the reading to the last 32 and returns the letter that occurs more often than each of the
// others. Without such a winner the newest letter counts: R, S, F gives F.
char WR25Tracker::_Trend(const WR25DATA& reading)
{
    const char chNow = reading.iPressureDirection > 0 ? 'R' : reading.iPressureDirection < 0 ? 'F' : 'S';
    if (m_iTrendCount == k_iTrendHistory) {
        // The history is full: the oldest letter drops out at the front to make room for the new
        // one at the end.
        std::memmove(m_chTrend, m_chTrend + 1, k_iTrendHistory - 1);
        --m_iTrendCount;
    }
    m_chTrend[m_iTrendCount++] = chNow;
    int iR = 0, iS = 0, iF = 0;
    for (int i = 0; i < m_iTrendCount; ++i) {
        iR += m_chTrend[i] == 'R';
        iS += m_chTrend[i] == 'S';
        iF += m_chTrend[i] == 'F';
    }
    if (iR > iS && iR > iF)
        return 'R';
    if (iS > iR && iS > iF)
        return 'S';
    if (iF > iR && iF > iS)
        return 'F';
    return chNow;
}

// The first 120 readings are reported as they come while they fill the window. From the 121st on,
// the oldest is dropped and the most frequent direction is reported.
int WR25Tracker::_PrevailingDirection(const WR25DATA& reading)
{
    int iReported = reading.iWindDirection;
    if (m_iWindCounter < k_iWindowSize) {
        m_iWindTrendTable[m_iWindCounter++] = reading.iWindDirection;
    } else {
        std::memmove(m_iWindTrendTable, m_iWindTrendTable + 1, sizeof(int) * (k_iWindowSize - 1));
        m_iWindTrendTable[k_iWindowSize - 1] = reading.iWindDirection;
        // Indexed by the direction number itself, 1 to 17; entry 0 stays unused.
        int aiCount[k_iCalm + 1] = {};
        for (int iDirection : m_iWindTrendTable)
            if (iDirection >= 1 && iDirection <= k_iCalm)
                ++aiCount[iDirection];
        iReported = 1;
        // The strict comparison lets the lowest number win a tie.
        for (int i = 2; i <= k_iCalm; ++i)
            if (aiCount[i] > aiCount[iReported])
                iReported = i;
    }
    // Speed overrides the window, but the direction read has already been stored in it and counts
    // in later passes.
    return reading.iWindSpeed <= 0 ? k_iCalm : iReported;
}

// The table is borrowed for this pass only. Smoothing must run before the comparisons, because
// m_wrLastData holds the smoothed values of the previous pass.
int WR25Tracker::Evaluate(WR25DATA& reading, int iForceUpdate, DifTable<DB_CTree>* pTable)
{
    m_pTable = pTable;
    m_iWritten = 0;
    const bool bForce = iForceUpdate != 0;
    char szValue[64];

    _Smooth(reading);
    const time_t tNow = vek::Now();
    m_ulExpiration = static_cast<uint32_t>(tNow + k_tRecordLifetime);
    m_szMsg[0] = '\0';

    _Item("#loc_sensors_humidity=%d;", reading.iHumidity);
    if (bForce || reading.iHumidity != m_wrLastData.iHumidity)
        _Write("loc_sensors_humidity", std::to_string(reading.iHumidity));

    bool bPressureChanged = false;
    // The comparison is with the last pressure reported, not with the previous pass, so a slow
    // drift adds up until it shows. From 29.90, a smoothed 29.9125 is held back and 29.92125 is
    // reported.
    if (std::fabs(reading.fPressure - m_fLastPressure) > k_fPressureStep) {
        m_fLastPressure = reading.fPressure;
        bPressureChanged = true;
    } else {
        // Only the reading goes back to the reported value; the running average keeps the smoothed
        // one.
        reading.fPressure = m_fLastPressure;
    }
    _Item("#loc_sensors_pressure=%.2f;", reading.fPressure);
    if (bForce || bPressureChanged) {
        std::snprintf(szValue, sizeof szValue, "%.2f", reading.fPressure);
        _Write("loc_sensors_pressure", szValue);
    }

    // Needed on every pass, written or not, because the call also records the reading in the
    // history.
    const char chTrend = _Trend(reading);
    _Item("#loc_sensors_3hr_pressure=%c;", chTrend);
    if (bForce || chTrend != m_chLastTrend)
        _Write("loc_sensors_3hr_pressure", std::string(1, chTrend));
    m_chLastTrend = chTrend;

    _Item("#loc_sensors_mtd_precip=%.2f;", reading.fRainFallMonthToDate);
    // Rainfall is not smoothed, so equal reply text gives equal floats and the exact comparison
    // holds. The month label goes along with the rainfall and has no check of its own.
    if (bForce || reading.fRainFallMonthToDate != m_wrLastData.fRainFallMonthToDate) {
        std::snprintf(szValue, sizeof szValue, "%.2f", reading.fRainFallMonthToDate);
        _Write("loc_sensors_mtd_precip", szValue);
        _Item("#loc_sensors_mtd_current_month_label=%s;", reading.szMonth);
        _Write("loc_sensors_mtd_current_month_label", reading.szMonth);
    }

    _Item("#loc_sensors_temperature=%d;", reading.iTemperature);
    if (bForce || reading.iTemperature != m_wrLastData.iTemperature)
        _Write("loc_sensors_temperature", std::to_string(reading.iTemperature));

    _Item("#loc_sensors_dew_point_temperature=%d;", reading.iDewPoint);
    if (bForce || reading.iDewPoint != m_wrLastData.iDewPoint)
        _Write("loc_sensors_dew_point_temperature", std::to_string(reading.iDewPoint));

    // Heat index from 81 degrees up, wind chill from 39 down; from 40 to 80 neither is reported.
    reading.iIndexType = reading.iTemperature >= 81 ? 1 : reading.iTemperature <= 39 ? -1 : 0;
    if (reading.iIndexType != 0) {
        const bool bHeat = reading.iIndexType == 1;
        const int iIndex = bHeat ? reading.iHeatIndex : reading.iWindChill;
        const int iLastIndex = bHeat ? m_wrLastData.iHeatIndex : m_wrLastData.iWindChill;
        const int iLabel = bHeat ? 1 : 2;
        _Item("#loc_sensors_index_temperature=%d;", iIndex);
        _Item("#loc_sensors_index_label=%d;", iLabel);
        if (bForce || iIndex != iLastIndex) {
            _Print("\n\n********** WRITING INDEX (%d) %d !!! ***********\n", iLabel, reading.iTemperature);
            _Write("loc_sensors_index_temperature", std::to_string(iIndex));
            _Write("loc_sensors_index_label", std::to_string(iLabel));
        }
    }

    if (reading.iWindSpeed < m_iNewMin)
        m_iNewMin = reading.iWindSpeed;
    // Not an else branch: after a reset to 999 and 0, the first reading has to set both limits.
    if (reading.iWindSpeed > m_iNewMax)
        m_iNewMax = reading.iWindSpeed;
    const std::string gust = m_iWindGustSpeed > 0 ? std::to_string(m_iWindGustSpeed) : std::string("None");
    _Item("#loc_sensors_wind_gusts_speed=%s;", gust.c_str());
    // m_iLastGust starts at -1, so the first pass writes "None" even when it is not forced.
    if (bForce || m_iWindGustSpeed != m_iLastGust) {
        _Write("loc_sensors_wind_gusts_speed", gust);
        m_iLastGust = m_iWindGustSpeed;
    }

    // The prevailing direction replaces the one read, so the next pass compares prevailing with
    // prevailing.
    reading.iWindDirection = _PrevailingDirection(reading);
    char szDirection[8] = "";
    DirectionIntToStr(reading.iWindDirection, szDirection);
    _Item("#loc_sensors_wind_direction=%s;", szDirection);
    if (bForce || reading.iWindDirection != m_wrLastData.iWindDirection)
        _Write("loc_sensors_wind_direction", szDirection);

    _Item("#loc_sensors_wind_speed=%d;", reading.iWindSpeed);
    if (bForce || reading.iWindSpeed != m_wrLastData.iWindSpeed)
        _Write("loc_sensors_wind_speed", std::to_string(reading.iWindSpeed));

    // Has to follow the last comparison; earlier, the reading would be compared with itself.
    m_wrLastData = reading;
    m_pTable = nullptr;
    return m_iWritten;
}

// The first nine calls only fill the tables. Each later call drops the oldest interval, adds the
// one just ended and takes the range over the tables: highest 17 and lowest 5 differ by 12 and
// give a gust of 17, while 16 and 5 give 0.
void WR25Tracker::TimeSlice()
{
    if (m_iTablePosition + 1 < k_iGustIntervals) {
        m_iMinTab[m_iTablePosition] = m_iNewMin;
        m_iMaxTab[m_iTablePosition] = m_iNewMax;
        ++m_iTablePosition;
    } else {
        // The first interval leaves here before a range is ever taken; its minimum started from 0,
        // not from 999.
        for (int i = 1; i < k_iGustIntervals; ++i) {
            m_iMinTab[i - 1] = m_iMinTab[i];
            m_iMaxTab[i - 1] = m_iMaxTab[i];
        }
        m_iMinTab[k_iGustIntervals - 1] = m_iNewMin;
        m_iMaxTab[k_iGustIntervals - 1] = m_iNewMax;
        int iLowest = m_iMinTab[0];
        int iHighest = m_iMaxTab[0];
        for (int i = 1; i < k_iGustIntervals; ++i) {
            if (m_iMinTab[i] < iLowest)
                iLowest = m_iMinTab[i];
            if (m_iMaxTab[i] > iHighest)
                iHighest = m_iMaxTab[i];
        }
        m_iWindGustSpeed = iHighest - iLowest >= 12 ? iHighest : 0;
    }
    m_iNewMin = 999;
    m_iNewMax = 0;
}

// ---- CSENSORS

CSENSORS::~CSENSORS() { delete m_pDifTable; }

int CSENSORS::Initialize(const char* pszPortName)
{
    if (m_slCom.OpenSocket("00", pszPortName, g_eNoneParity, 0) < 0) {
        _Print("Sensors: cannot open the async com port named %s.\n", pszPortName);
        return 0;
    }
    _Print("CSENSORS::Initialize()| calling m_slCom.Flush(2)\n");
    sleep(5);
    m_slCom.Flush(2);
    // Owned from here on; the destructor deletes it.
    m_pDifTable = OpenDifDatabaseUntilOpen();
    if (m_pDifTable == nullptr) {
        _Print("Sensors: cannot access DIF %s.\n", k_szDifDatabase);
        return 0;
    }
    return 1;
}

int CSENSORS::QuerySensors(char chCommand, char* szBuffer)
{
    const UCHAR aucQuery[4] = {static_cast<UCHAR>(chCommand), '\r', '\n', '\0'};
    m_slCom.Flush(2);
    // Only the command, CR and LF are sent; the NUL stays behind.
    if (m_slCom.Write(aucQuery, 3) <= 0) {
        _Print("SN| Error writing sensor command\n");
        return -1;
    }
    sleep(1);
    if (m_slCom.Poll() <= 0)
        return -1;
    // Clearing the buffer and storing at most 255 bytes keeps the text terminated. When no reply
    // has begun, the buffer is left untouched.
    std::memset(szBuffer, 0, k_iReplySize);
    int iCount = 0;
    int iStored = 0;
    for (;;) {
        // A reply that stops before its line feed is given up.
        pollfd entry{m_slCom.GetSocketFd(), POLLIN, 0};
        if (poll(&entry, 1, k_iByteWaitMs) <= 0)
            return -1;
        UCHAR uc;
        if (m_slCom.Read(&uc, 1) != 1)
            return -1;
        ++iCount;
        if (uc == '\n')
            break;
        // Bytes beyond the buffer are counted, not stored.
        if (iStored < k_iReplySize - 1)
            szBuffer[iStored++] = uc == '\r' ? '\0' : static_cast<char>(uc);
    }
    return iCount;
}

// Fields are stored as they are reached, so after a return of 0 pData can mix new values with
// earlier ones and must not be evaluated.
int CSENSORS::ParseWR25Strings(WR25DATA* pData, const char* pszSensorString, const char* pszCalcString)
{
    // The last fields set the limits: column 60 plus 6 is 66, column 14 plus 3 is 17.
    if (std::strlen(pszSensorString) < k_uiSensorReplyLength || std::strlen(pszCalcString) < k_uiCalcReplyLength) {
        _Print("SN| Sensor reply too short\n");
        return 0;
    }
    std::snprintf(pData->szMonth, sizeof pData->szMonth, "%s", _Field(pszSensorString, 7, 2).c_str());

    std::string direction = _Field(pszSensorString, 16, 4);
    // "NNE " becomes "NNE", and four blanks become the empty text, which is calm. A field without
    // a blank is kept whole.
    direction = direction.substr(0, direction.find(' '));
    pData->iWindDirection = DirectionStrToInt(direction.c_str());
    if (pData->iWindDirection == 0) {
        _Print("DirectionStrToInt [%s] failed for %d\n", direction.c_str(), 0);
        return 0;
    }
    pData->iWindSpeed = _Int(_Field(pszSensorString, 20, 2));
    if (pData->iWindSpeed < 0 || pData->iWindSpeed > 200)
        return 0;
    pData->iTemperature = _Int(_Field(pszSensorString, 36, 3));
    pData->iHumidity = _Int(_Field(pszSensorString, 41, 3));
    if (pData->iHumidity < 0 || pData->iHumidity > 100)
        return 0;
    pData->fPressure = _Float(_Field(pszSensorString, 46, 5));
    const char chDirection = pszSensorString[51];
    pData->iPressureDirection = chDirection == 'R' ? 1 : chDirection == 'F' ? -1 : 0;
    pData->fRainFallMonthToDate = _Float(_Field(pszSensorString, 60, 6));
    pData->iDewPoint = _Int(_Field(pszCalcString, 0, 4));
    pData->iHeatIndex = _Int(_Field(pszCalcString, 7, 3));
    pData->iWindChill = _Int(_Field(pszCalcString, 14, 3));
    return 1;
}

int CSENSORS::Interrogate(int iForceUpdate, char* pszDifBuffer)
{
    pszDifBuffer[0] = '\0';
    char szSensor[k_iReplySize];
    char szCalc[k_iReplySize];
    // When the first query fails, the second is not sent.
    if (QuerySensors('r', szSensor) < 0 || QuerySensors('K', szCalc) < 0)
        return 0;
    // A reading that cannot be parsed is not used: the pass writes nothing
    // and the values carried between passes stay as they were.
    if (ParseWR25Strings(&m_wrSensorData, szSensor, szCalc) != 1) {
        _Print("SN| Sensor reading not usable, pass skipped\n");
        return 0;
    }
    const int iWritten = m_Tracker.Evaluate(m_wrSensorData, iForceUpdate, m_pDifTable);
    // The summary is copied even when no record was written; pszDifBuffer must hold k_iMsgSize
    // bytes.
    std::snprintf(pszDifBuffer, WR25Tracker::k_iMsgSize, "%s", m_Tracker.Message());
    return iWritten;
}
