/*
 * Turns tabular weather records into a select text, which names the station, and an update list of
 * database keys and values. Parse takes the next framed record of a file through SetFile and
 * EQLREC, while ParseRecord takes the entries of a raw database record through ReadFromDif and
 * _ParseForecastEntries. Both meet in the BuildSql methods, which check the fields, fill the key
 * templates and pass both texts to _Hand. F5 and FE records are collected over several calls in
 * groups shared by the whole process, so their order matters. FZ and FK builders read one record
 * ahead and leave it in m_readAhead when it does not belong to them.
 */
#include "update/ingest/USTabParser.h"

#include "foundation/core/VekClock.h"
#include "foundation/core/VekLocalTime.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/log/Console.h"
#include "update/ingest/IngestStartup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>

namespace {

// Rows of the key-template tables by what they hold.
enum HORow : int {
    k_iHOLocationId,
    k_iHOTimeStamp,
    k_iHOTemperature,
    k_iHOLocationPrefix1,
    k_iHOLocationPrefix2,
    k_iHOPrimaryIcon,
    k_iHOSecondaryIcon,
    k_iHOTextModifier,
    k_iHOConditionIcon,
    k_iHOConditionText,
    k_iHOWindSpeed,
    k_iHOWindDirection,
    k_iHOWindCalmLabel,
    k_iHOGustSpeed,
    k_iHOGustLabel,
    k_iHOGustSensorLabel,
    k_iHOIndexTemperature,
    k_iHOIndexLabel,
    k_iHOIndexSensorLabel,
    k_iHOHumidity,
    k_iHODewPoint,
    k_iHOAltimeter,
    k_iHOPressure,
    k_iHOPressureTendency,
    k_iHOVisibility,
    k_iHOCeiling,
    k_iHORows
};

// The forecast tables hold the location and time stamp rows, then one block
// of rows per forecast day.
enum ForecastRow : int { k_iForecastLocationId, k_iForecastTimeStamp, k_iForecastFirstDay };
// Offsets inside one day's block; DayRow adds them to the start of the block. Their order has to
// be that of the key tables.
enum ForecastDayRow : int {
    k_iDayWeekDay,
    k_iDayAbbreviation,
    k_iDayConditionIcon,
    k_iDayConditionText,
    k_iDayLow,
    k_iDayHigh,
    k_iDayRows
};
// Two leading rows and two days of six rows: 2 + 2 * 6 = 14.
constexpr int k_iF5Rows = k_iForecastFirstDay + 2 * k_iDayRows;
// The last extended day (05) has no condition text row.
constexpr int k_iFERows = k_iForecastFirstDay + 4 * k_iDayRows - 1;

// Tides: four high, four low tide times, then the days of the eight tides.
enum TIRow : int {
    k_iTILocationId,
    k_iTITimeStamp,
    k_iTIFirstHigh,
    // Gives the high tides rows 2 to 5, the low tides rows 6 to 9 and the days rows 10 to 17. The
    // days follow the order of the tides in the record, not the split into high and low.
    k_iTIFirstLow = k_iTIFirstHigh + 4,
    k_iTIFirstDay = k_iTIFirstLow + 4,
    k_iTIRows = k_iTIFirstDay + 8
};

// Marine forecasts: the caution, then one block per forecast period.
enum FZRow : int { k_iFZLocationId, k_iFZTimeStamp, k_iFZCaution, k_iFZFirstPeriod };
enum FZPeriodRow : int {
    k_iFZValidInterval,
    k_iFZWindDirection,
    k_iFZWindSpeedMin,
    k_iFZWindSpeedMax,
    k_iFZSeaHeightMin,
    k_iFZSeaHeightMax,
    k_iFZSeaCondition,
    k_iFZPeriodRows
};
// Three leading rows and two periods of seven rows: 3 + 2 * 7 = 17.
constexpr int k_iFZRows = k_iFZFirstPeriod + 2 * k_iFZPeriodRows;

// Paired-location index: one block of two locations and their index per pair.
enum FKRow : int { k_iFKLocationId, k_iFKTimeStamp, k_iFKFirstPair };
enum FKPairRow : int { k_iFKLocation1, k_iFKLocation2, k_iFKIndex, k_iFKPairRows };
// Two leading rows and three pairs of three rows: 2 + 3 * 3 = 11.
constexpr int k_iFKRows = k_iFKFirstPair + 3 * k_iFKPairRows;

// The row of a field in the block of forecast day iDay (0: the table's first).
constexpr int DayRow(int iDay, ForecastDayRow eField) { return k_iForecastFirstDay + iDay * k_iDayRows + eField; }
// For example, the wind direction of period 1 is row 3 + 7 + 1 = 11, the key ending in
// "wind_direction_02": periods count from 0 here and from 01 in the keys.
constexpr int FZRowOf(int iPeriod, FZPeriodRow eField) { return k_iFZFirstPeriod + iPeriod * k_iFZPeriodRows + eField; }
// The index of pair 2 is row 2 + 2 * 3 + 2 = 10, the key ending in "psi_03".
constexpr int FKRowOf(int iPair, FKPairRow eField) { return k_iFKFirstPair + iPair * k_iFKPairRows + eField; }

// The seven '?' are places for the location code, which is put in after the list has been built.
// The position of a key in this table is its HORow value, so the two change together.
const char* const k_HOKeys[] = {"loc_???????_location_id",
                                "loc_???????_time_stamp",
                                "loc_???????_temperature",
                                "loc_???????_",
                                "loc_???????_",
                                "loc_???????_primary_wx_condition_icon",
                                "loc_???????_secondary_wx_condition_icon",
                                "loc_???????_weather_condition_text_modifier",
                                "loc_???????_weather_condition_icon",
                                "loc_???????_weather_condition_text",
                                "loc_???????_wind_speed",
                                "loc_???????_wind_direction",
                                "loc_???????_wind_calm_label",
                                "loc_???????_wind_gusts_speed",
                                "loc_???????_wind_gusts_label",
                                "loc_???????_wind_gusts_sensor_label",
                                "loc_???????_index_temperature",
                                "loc_???????_index_label",
                                "loc_???????_index_sensor_label",
                                "loc_???????_humidity",
                                "loc_???????_dew_point_temperature",
                                "loc_???????_altimeter_setting",
                                "loc_???????_pressure",
                                "loc_???????_3hr_pressure",
                                "loc_???????_visibility_distance",
                                "loc_???????_ceiling_distance"};

const char* const k_F5Keys[] = {"loc_???????_location_id",
                                "loc_???????_rf_time_stamp",
                                "loc_???????_ex_day_0",
                                "loc_???????_ex_day_00_abbr",
                                "loc_???????_day_00_weather_condition_icon",
                                "loc_???????_day_00_weather_condition_text",
                                "loc_???????_day_00_temperature_low",
                                "loc_???????_day_00_temperature_high",
                                "loc_???????_ex_day_1",
                                "loc_???????_ex_day_01_abbr",
                                "loc_???????_day_01_weather_condition_icon",
                                "loc_???????_day_01_weather_condition_text",
                                "loc_???????_day_01_temperature_low",
                                "loc_???????_day_01_temperature_high"};

// Days 2 to 4 have full blocks of six rows. Day 5 lacks the text row, so DayRow fits its first
// three fields but not its temperatures: DayRow(3, k_iDayConditionText) is 23, which holds the low
// temperature.
const char* const k_FEKeys[] = {"loc_???????_location_id",
                                "loc_???????_ex_time_stamp",
                                "loc_???????_ex_day_2",
                                "loc_???????_ex_day_02_abbr",
                                "loc_???????_day_02_weather_condition_icon",
                                "loc_???????_day_02_weather_condition_text",
                                "loc_???????_day_02_temperature_low",
                                "loc_???????_day_02_temperature_high",
                                "loc_???????_ex_day_3",
                                "loc_???????_ex_day_03_abbr",
                                "loc_???????_day_03_weather_condition_icon",
                                "loc_???????_day_03_weather_condition_text",
                                "loc_???????_day_03_temperature_low",
                                "loc_???????_day_03_temperature_high",
                                "loc_???????_ex_day_4",
                                "loc_???????_ex_day_04_abbr",
                                "loc_???????_day_04_weather_condition_icon",
                                "loc_???????_day_04_weather_condition_text",
                                "loc_???????_day_04_temperature_low",
                                "loc_???????_day_04_temperature_high",
                                "loc_???????_ex_day_5",
                                "loc_???????_ex_day_05_abbr",
                                "loc_???????_day_05_weather_condition_icon",
                                "loc_???????_day_05_temperature_low",
                                "loc_???????_day_05_temperature_high"};

// These keys, like those of the marine table below, carry zeros where the others have '?'. There
// is nothing to replace, so records of different stations are written to the same keys.
const char* const k_FKKeys[] = {"loc_0000000_location_id", "loc_0000000_fk_time_stamp", "loc_0000000_location_A",
                                "loc_0000000_location_B",  "loc_0000000_psi_01",        "loc_0000000_location_C",
                                "loc_0000000_location_D",  "loc_0000000_psi_02",        "loc_0000000_location_E",
                                "loc_0000000_location_F",  "loc_0000000_psi_03"};

const char* const k_FZKeys[] = {
    "loc_0000000_ma_location_id",       "loc_0000000_ma_time_stamp",        "loc_0000000_mar_caution",
    "loc_0000000_ma_valid_interval_01", "loc_0000000_wind_direction_01",    "loc_0000000_wind_speed_min_01",
    "loc_0000000_wind_speed_max_01",    "loc_0000000_min_sea_height_01",    "loc_0000000_max_sea_height_01",
    "loc_0000000_sea_condition_01",     "loc_0000000_ma_valid_interval_02", "loc_0000000_wind_direction_02",
    "loc_0000000_wind_speed_min_02",    "loc_0000000_wind_speed_max_02",    "loc_0000000_min_sea_height_02",
    "loc_0000000_max_sea_height_02",    "loc_0000000_sea_condition_02"};

// The times are grouped by high and low while the days run through the eight tides in turn, which
// is why BuildSqlTI works out separate rows for them.
const char* const k_TIKeys[] = {"loc_???????_location_id",
                                "loc_???????_ti_time_stamp",
                                "loc_???????_raw_high_tide1_time",
                                "loc_???????_raw_high_tide2_time",
                                "loc_???????_raw_high_tide3_time",
                                "loc_???????_raw_high_tide4_time",
                                "loc_???????_raw_low_tide1_time",
                                "loc_???????_raw_low_tide2_time",
                                "loc_???????_raw_low_tide3_time",
                                "loc_???????_raw_low_tide4_time",
                                "loc_???????_ti_day1",
                                "loc_???????_ti_day2",
                                "loc_???????_ti_day3",
                                "loc_???????_ti_day4",
                                "loc_???????_ti_day5",
                                "loc_???????_ti_day6",
                                "loc_???????_ti_day7",
                                "loc_???????_ti_day8"};

// A row added to a table or to its enum alone stops the build here. The checks compare counts, so
// two rows swapped in one place would still pass.
static_assert(sizeof k_HOKeys / sizeof *k_HOKeys == k_iHORows && k_iHORows == 26, "26 HO rows");
static_assert(sizeof k_F5Keys / sizeof *k_F5Keys == k_iF5Rows && k_iF5Rows == 14, "14 F5 rows");
static_assert(sizeof k_FEKeys / sizeof *k_FEKeys == k_iFERows && k_iFERows == 25, "25 FE rows");
static_assert(sizeof k_FKKeys / sizeof *k_FKKeys == k_iFKRows && k_iFKRows == 11, "11 FK rows");
static_assert(sizeof k_FZKeys / sizeof *k_FZKeys == k_iFZRows && k_iFZRows == 17, "17 FZ rows");
static_assert(sizeof k_TIKeys / sizeof *k_TIKeys == k_iTIRows && k_iTIRows == 18, "18 TI rows");

// The array size is deduced from the table, so the map gets the keys 0 to N - 1, which are the
// enum values the builders look up.
template <size_t N>
void Fill(std::map<int, std::string>& keys, const char* const (&rows)[N])
{
    for (size_t i = 0; i < N; ++i)
        keys[static_cast<int>(i)] = rows[i];
}

// The wind-direction names by code, shared by every parser of the process.
char g_szWindDir[USTabParser::k_iWindDirections][5] = {"",  "N",   "NNE", "NE",  "ENE", "E",   "ESE", "SE",  "SSE",
                                                       "S", "SSW", "SW",  "WSW", "W",   "WNW", "NW",  "NNW", "VAR"};

template <typename T>
std::string DumpOf(const T& rec)
{
    std::ostringstream out;
    out << rec;
    return out.str();
}

// The leading integer of a text, blanks skipped (atoi).
int IntOf(const char* pszText) { return std::atoi(pszText); }
// A text without a number gives 0, the same as a real zero, so the builders use the result just
// for texts that RangeCheck has accepted.
float FloatOf(const char* pszText) { return static_cast<float>(std::strtod(pszText, nullptr)); }

// Two decimals in fixed form: 29.9 becomes "29.90".
std::string Fixed2(float fValue)
{
    char szValue[64];
    std::snprintf(szValue, sizeof szValue, "%.2f", static_cast<double>(fValue));
    return szValue;
}

// The stream's default form drops trailing zeros: 10.0 becomes "10" and 0.25 stays "0.25". It
// keeps six digits, enough for the ceiling's upper limit of 99999.
std::string DefaultForm(float fValue)
{
    std::ostringstream out;
    out << fValue;
    return out.str();
}

// Items "key value; " of the observation and forecast lists.
class PairList {
public:
    // An empty value gives "key ; ", an item that blanks the record, which is not the same as
    // leaving the key out.
    void Add(const std::string& key, const std::string& value) { m_out << key << ' ' << value << "; "; }
    std::string Text() const { return m_out.str(); }
    void Clear() { m_out.str(std::string()); }

private:
    std::ostringstream m_out;
};

std::string SelectFor(const std::string& keyTemplate, const char* pszStation)
{
    return "SELECT ALL WHERE " + keyTemplate + " = " + pszStation + ";";
}

// "/a/b.tab" gives "b.tab" and a name without a slash is returned whole. A null path, as before
// the first SetFile, gives an empty text.
std::string BaseName(const char* pszPath)
{
    if (pszPath == nullptr)
        return std::string();
    const char* pszSlash = std::strrchr(pszPath, '/');
    return pszSlash != nullptr ? pszSlash + 1 : pszPath;
}

template <typename Raw, typename Temp>
Temp FromPayload(const unsigned char* pPayload)
{
    Raw raw;
    // The bytes are copied into a real Raw object because the payload buffer need not be aligned
    // for it. The buffer has to hold sizeof raw bytes; the assignment below then converts the
    // fields.
    std::memcpy(&raw, pPayload, sizeof raw);
    Temp rec;
    rec = raw;
    return rec;
}

}  // namespace

// The database table has to be open before a parser is built if translated wind names are to be
// picked up: GetLangSpecificText runs here and returns at once without a table.
USTabParser::USTabParser()
{
    Fill(m_HOKeys, k_HOKeys);
    Fill(m_F5Keys, k_F5Keys);
    Fill(m_FEKeys, k_FEKeys);
    Fill(m_FKKeys, k_FKKeys);
    Fill(m_FZKeys, k_FZKeys);
    Fill(m_TIKeys, k_TIKeys);
    std::memset(&m_difRec, 0, sizeof m_difRec);
    m_ifsTab.unsetf(std::ios::skipws);
    GetLangSpecificText();
}

USTabParser::~USTabParser()
{
    delete[] m_pszFile;
    delete[] m_pszSelect;
    delete[] m_pszUpdate;
    m_ifsTab.close();
}

const char* USTabParser::WindDirectionName(unsigned iCode)
{
    // Code 0 gives the empty name, 1 gives "N" and 17 "VAR" unless a translation has replaced
    // them. A code outside the table gives null, which callers have to test for.
    return iCode < static_cast<unsigned>(k_iWindDirections) ? g_szWindDir[iCode] : nullptr;
}

void USTabParser::SetFile(const vek::DiskPath& file, int iFd)
{
    // Takes ownership of the descriptor at once, so it is closed on the early return below as
    // well.
    vek::UniqueFd given(iFd);
    const char* pszFile = file.c_str();
    // The same name leaves the stream where it stands. This lets repeated Parse calls walk through
    // the file record by record; after the last record the name is not opened again.
    if ((m_pszFile != nullptr && std::strcmp(m_pszFile, pszFile) == 0))
        return;
    delete[] m_pszFile;
    const size_t iLength = std::strlen(pszFile);
    m_pszFile = new char[iLength + 1];
    std::memcpy(m_pszFile, pszFile, iLength + 1);
    // A valid descriptor passes from the guard to the stream; otherwise the file is opened by its
    // name.
    m_ifsTab.Attach(given.valid() ? given.release() : vek::OpenPlainFile(file, O_RDONLY));
    m_ifsTab.unsetf(std::ios::skipws);
    if (DumpData)
        AppendDump(pHOExpFile, "\n");
}

int USTabParser::EQLREC(unsigned char* pBuffer, int iCapacity)
{
    // A stream that has met its end is no longer good, so further calls keep answering k_iKindEnd.
    // A file that could not be opened ends the same way.
    if (pBuffer == nullptr || iCapacity <= 0 || !m_ifsTab.is_open() || !m_ifsTab.good())
        return k_iKindEnd;
    int iByte;
    // Zero bytes between records are passed over, since 0 cannot be a record's length.
    do {
        iByte = m_ifsTab.get();
        if (iByte == std::char_traits<char>::eof())
            return k_iKindEnd;
    } while (iByte == 0);
    int iLength = iByte;
    int iType1 = m_ifsTab.get();
    int iType2 = m_ifsTab.get();
    // Testing the second letter is enough: once the first read has hit the end, the next one
    // reports the end too.
    if (iType2 == std::char_traits<char>::eof())
        return k_iKindEnd;
    int iKind;
    // Unknown letters move the window on by one byte. With the bytes a b c d, the letters b c are
    // tried first with the length a, then c d with the length b, so reading finds its way back
    // after stray bytes.
    while ((iKind = TabKindOf(static_cast<char>(iType1), static_cast<char>(iType2))) == k_iKindEnd) {
        iLength = iType1;
        iType1 = iType2;
        iType2 = m_ifsTab.get();
        if (iType2 == std::char_traits<char>::eof())
            return k_iKindEnd;
    }
    // The payload is L - 2 bytes; a length that does not fit the type's
    // record, or a payload cut short by the end of the file, is refused.
    const int iPayload = iLength - 2;
    // Large enough for the longest frame: the length is a single byte, so the payload is at most
    // 255 - 2 = 253 bytes.
    unsigned char payload[256];
    int iRead = 0;
    if (iPayload > 0) {
        m_ifsTab.read(reinterpret_cast<char*>(payload), iPayload);
        iRead = static_cast<int>(m_ifsTab.gcount());
    }
    const size_t iRawSize = TabRawSize(iKind);
    // A refused record's payload has already been read, so the next call starts behind it. The
    // caller's buffer is written after these tests and stays untouched on refusal.
    if (iPayload != static_cast<int>(iRawSize) || iRead != iPayload || static_cast<int>(iRawSize) > iCapacity)
        return k_iKindRefused;
    std::memcpy(pBuffer, payload, iRawSize);
    return iKind;
}

int USTabParser::ReadFromDif(char* pBuffer, const char* pszKey, int iCapacity)
{
    if (pszKey == nullptr || pBuffer == nullptr) {
        m_iEntryCount = 0;
        return -1;
    }
    // Find selects the record that Read then copies into m_difRec; the missing table gets an error
    // code of its own so that it is reported like a failed search.
    int iResult = g_pDifTable != nullptr ? g_pDifTable->Find(pszKey) : k_iDbNoKit;
    if (iResult == k_iDbOk)
        iResult = g_pDifTable->Read(&m_difRec);
    if (iResult != k_iDbOk) {
        vek::ConsoleOut("UsTabParser::ReadFromDif: Error while finding data for '%s' in file %s. ECode: %d\n", pszKey,
                        k_szDifDatabase, iResult);
        vek::ConsoleFlush();
        m_iEntryCount = 0;
        return -1;
    }
    // The data may fill its field without a terminator, so the search for the end is bounded by
    // the field.
    const size_t iLength = strnlen(m_difRec.szData, sizeof m_difRec.szData);
    int iKind;
    // The kind comes from the record's key, not from its data. A key with none of the three marks
    // is refused with -1.
    if (std::strstr(pszKey, "raw_ho") != nullptr) {
        iKind = k_iKindHO;
        // Whole entries are counted: the division drops an incomplete entry at the end, and a text
        // shorter than one entry counts 0.
        m_iEntryCount = static_cast<int>(iLength / k_iHOEntryWidth);
    } else if (std::strstr(pszKey, "raw_f5") != nullptr) {
        iKind = k_iKindF5;
        m_iEntryCount = static_cast<int>(iLength / k_iForecastEntryWidth);
    } else if (std::strstr(pszKey, "raw_fe") != nullptr) {
        iKind = k_iKindFE;
        m_iEntryCount = static_cast<int>(iLength / k_iForecastEntryWidth);
    } else {
        m_iEntryCount = 0;
        return -1;
    }
    // One byte has to stay free for the terminator, so a text of exactly iCapacity bytes is
    // refused too.
    if (iCapacity < 0 || iLength >= static_cast<size_t>(iCapacity)) {
        m_iEntryCount = 0;
        return -1;
    }
    // The '|' between fields becomes a terminator, so the fields can be read as C strings once an
    // entry is copied out. Lengths stay the same, which keeps the fixed entry width valid.
    for (size_t i = 0; i < iLength; ++i)
        pBuffer[i] = m_difRec.szData[i] == '|' ? '\0' : m_difRec.szData[i];
    pBuffer[iLength] = '\0';
    m_ulRawExpiration = m_difRec.ulExpirationDate;
    return iKind;
}

void USTabParser::GetLangSpecificText()
{
    if (g_pDifTable == nullptr)
        return;
    for (int i = 0; i < k_iWindDirections; ++i) {
        char szKey[64];
        std::snprintf(szKey, sizeof szKey, "WindDirectionLangXlate:%d", i);
        // A missing or unreadable translation leaves the name in the table as it is, so a partly
        // translated set still works.
        if (g_pDifTable->Find(szKey) != k_iDbOk || g_pDifTable->Read(&m_difRec) != k_iDbOk)
            continue;
        m_difRec.szData[sizeof m_difRec.szData - 1] = '\0';
        vek::ConsoleOut("Resetting WindDir[%d] to %s\n", i, m_difRec.szData);
        vek::ConsoleFlush();
        // A name slot is 5 bytes, so at most 4 characters and a terminator go in: "Nord-Ost" would
        // be kept as "Nord". The table is shared, so the change reaches other parsers of the
        // process as well.
        const size_t iLength = strnlen(m_difRec.szData, 4);
        std::memcpy(g_szWindDir[i], m_difRec.szData, iLength);
        g_szWindDir[i][iLength] = '\0';
    }
}

int USTabParser::_Refuse(const char* pszWhat)
{
    vek::ConsoleOut("UsTabParser::Parse: refused a malformed %s record\n", pszWhat);
    vek::ConsoleFlush();
    // The 0 stands for a record that was handled without a list, so reading a file can go on with
    // the next one. _ParseForecastEntries replaces it by -1.
    return 0;
}

int USTabParser::Parse(const vek::DiskPath& file)
{
    // Has no effect on the position when the file is the current one, so a loop over Parse with
    // one name yields the records in turn.
    SetFile(file);
    return _Parse(file.c_str(), 1);
}

int USTabParser::ParseRecord(const char* pszRecordName) { return _Parse(pszRecordName, 0); }

int USTabParser::_Parse(const char* pszSource, int iFileFlag)
{
    if (pszSource == nullptr) {
        vek::ConsoleOut("pszFile == NULL\n");
        vek::ConsoleFlush();
        return -1;
    }
    int iResult = 0;
    unsigned char buffer[k_iBufferSize] = {};
    int iKind;
    // A record read ahead belongs to the file it was read from: a raw record
    // read drops it.
    if (m_readAhead.iPending && !iFileFlag)
        m_readAhead.iPending = 0;
    // A record that an FZ or FK builder read but did not use comes before new reading. Its kind is
    // replayed as well, so an end of file or a refused record met while reading ahead is reported
    // now and not lost.
    if (m_readAhead.iPending) {
        iKind = m_readAhead.iKind;
        std::memcpy(buffer, m_readAhead.payload, sizeof buffer);
        m_readAhead.iPending = 0;
    } else if (iFileFlag) {
        iKind = EQLREC(buffer, k_iBufferSize);
    } else {
        iKind = ReadFromDif(reinterpret_cast<char*>(buffer), pszSource, k_iBufferSize);
        if (iKind >= 0 && m_iEntryCount == 0)
            return 0;  // an empty or expired raw record: nothing to build
        // Raw database records hold transfer entries in text form, not the binary layout of a file
        // record, so they take their own way and do not reach the switch.
        if (iKind >= 0)
            return _ParseForecastEntries(reinterpret_cast<const char*>(buffer), iKind);
    }

    switch (iKind) {
    case k_iKindHO: {
        HO_Temp rec = FromPayload<HO_Raw, HO_Temp>(buffer);
        iResult = rec.Accept() ? BuildSqlHO(rec) : _Refuse("HO");
        break;
    }
    // AL and SU records produce no list: the result stays 0 and the caller can ask for the next
    // record.
    case k_iKindAL: FromPayload<AL_Raw, AL_Temp>(buffer); break;
    case k_iKindSU: FromPayload<SU_Raw, SU_Temp>(buffer); break;
    case k_iKindF5: {
        F5_Temp rec = FromPayload<F5_Raw, F5_Temp>(buffer);
        iResult = rec.Accept() ? BuildSqlF5(rec) : _Refuse("F5");
        break;
    }
    case k_iKindFE: {
        FE_Temp rec = FromPayload<FE_Raw, FE_Temp>(buffer);
        iResult = rec.Accept() ? BuildSqlFE(rec) : _Refuse("FE");
        break;
    }
    case k_iKindTI: {
        TI_Temp rec = FromPayload<TI_Raw, TI_Temp>(buffer);
        if (!rec.Accept()) {
            iResult = _Refuse("TI");
            break;
        }
        iResult = BuildSqlTI(rec);
        AppendDump(pTIExpFile, DumpOf(rec));
        break;
    }
    case k_iKindFZ: {
        FZ_Temp rec = FromPayload<FZ_Raw, FZ_Temp>(buffer);
        if (!rec.Accept()) {
            iResult = _Refuse("FZ");
            break;
        }
        // The read-ahead fields go in by reference: the builder fills them and clears iPending
        // when it has used the record itself.
        iResult = BuildSqlFZ(rec, m_readAhead.iPending, m_readAhead.iKind, m_readAhead.payload);
        if (DumpData)
            AppendDump(pFZExpFile, BaseName(m_pszFile) + ": " + DumpOf(rec));
        break;
    }
    case k_iKindFK: {
        FK_Temp rec = FromPayload<FK_Raw, FK_Temp>(buffer);
        if (!rec.Accept()) {
            iResult = _Refuse("FK");
            break;
        }
        iResult = BuildSqlFK(rec, m_readAhead.iPending, m_readAhead.iKind, m_readAhead.payload);
        if (DumpData)
            AppendDump(pFKExpFile, BaseName(m_pszFile) + ": " + DumpOf(rec));
        break;
    }
    case k_iKindRefused: iResult = _Refuse("framed"); break;
    default: iResult = -1; break;
    }
    return iResult;
}

// The entries of a raw database record: the first HO entry, or the forecast
// entries in turn until a builder does not take one. A malformed entry ends
// the record with -1.
int USTabParser::_ParseForecastEntries(const char* pBuffer, int iKind)
{
    // One observation is enough for the current conditions, so further HO entries are not looked
    // at.
    if (iKind == k_iKindHO) {
        HO_Transfer entry;
        std::memcpy(&entry, pBuffer, sizeof entry);
        HO_Temp rec;
        // The order counts: the entry's text is accepted before it is converted, and the converted
        // record is accepted before it is used. The short circuit keeps a refused entry from being
        // converted at all.
        if (!HO_Temp::Accept(entry) || !(rec = entry).Accept()) {
            _Refuse("HO transfer");
            return -1;
        }
        return BuildSqlHO(rec);
    }
    int iResult = 0;
    for (int i = 0; i < m_iEntryCount; ++i) {
        F5_Transfer entry;
        // Entries lie side by side at a fixed width: entry 2 starts at twice
        // k_iForecastEntryWidth.
        std::memcpy(&entry, pBuffer + static_cast<size_t>(i) * k_iForecastEntryWidth, sizeof entry);
        FE_Temp rec;
        if (!F5_Temp::Accept(entry) || !(rec = entry).Accept()) {
            _Refuse(iKind == k_iKindF5 ? "F5 transfer" : "FE transfer");
            return -1;
        }
        iResult = iKind == k_iKindF5 ? BuildSqlF5(rec) : BuildSqlFE(rec);
        // A positive result means that the builder took the entry, so the loop goes on and the
        // group fills up day by day.
        if (iResult <= 0)
            break;
    }
    return iResult;
}

void USTabParser::_Hand(const std::string& select, const std::string& update)
{
    // With std::ios::ate the write position stands behind the text, just as if the text had been
    // written into the stream piece by piece.
    std::ostringstream selectStream(select, std::ios::ate), updateStream(update, std::ios::ate);
    SaveString(m_pszSelect, selectStream);
    SaveString(m_pszUpdate, updateStream);
}

// ---- observations ------------------------------------------------------------

int USTabParser::BuildSqlHO(HO_Temp& rec)
{
    // The select text finds the station by its identifier; the list below is built field by field.
    // A field that fails its check is either left out, which keeps the stored value, or written
    // blank, which clears it.
    const std::string select = SelectFor(m_HOKeys[k_iHOLocationId], rec.szStationId);
    PairList list;

    // Three zero codes mean that no condition was reported, so the stored icon and text remain.
    // Otherwise both keys get the same icon name.
    if (rec.ucIcon[0] != 0 || rec.ucIcon[1] != 0 || rec.ucIcon[2] != 0) {
        const char* pszIcon = MakeWXIcon(rec.ucIcon[0], rec.ucIcon[1], rec.ucIcon[2], nullptr);
        if (pszIcon != nullptr) {
            const std::string icon = pszIcon;
            list.Add(m_HOKeys[k_iHOConditionIcon], icon);
            list.Add(m_HOKeys[k_iHOConditionText], icon);
        }
    }

    const int iTemperature = IntOf(rec.szTemperature);
    if (RangeCheck(rec.szTemperature, -99, 150) == 1)
        list.Add(m_HOKeys[k_iHOTemperature], std::to_string(iTemperature));

    // Calm needs a number that reads 0; a blank or missing speed is no wind report.
    const int iWind = IntOf(rec.szWindSpeed);
    if (rec.szWindSpeed[0] != '\0' && iWind == 0 && RangeCheck(rec.szWindSpeed, 0, 0) == 1) {
        // Calm also blanks the direction, so that an earlier one does not stay beside the speed 0.
        list.Add(m_HOKeys[k_iHOWindSpeed], "0");
        list.Add(m_HOKeys[k_iHOWindDirection], "");
        list.Add(m_HOKeys[k_iHOWindCalmLabel], "CALM");
    } else {
        // Speed "12" with direction code 1 writes 12 and "N" and blanks the calm label. Without a
        // usable speed just the label is blanked, and the stored speed and direction stay.
        if (RangeCheck(rec.szWindSpeed, 1, 150) == 1) {
            list.Add(m_HOKeys[k_iHOWindSpeed], std::to_string(iWind));
            const char* pszName = WindDirectionName(rec.ucWindDirection);
            list.Add(m_HOKeys[k_iHOWindDirection], pszName != nullptr ? pszName : "");
        }
        list.Add(m_HOKeys[k_iHOWindCalmLabel], "");
    }

    const int iGusts = IntOf(rec.szWindGusts);
    // Gusts count from 5 up and when stronger than the wind: wind 12 with gusts 20 writes "20",
    // wind 20 with gusts 15 writes "0".
    list.Add(m_HOKeys[k_iHOGustSpeed],
             RangeCheck(rec.szWindGusts, 5, 250) == 1 && iWind < iGusts ? std::to_string(iGusts) : std::string("0"));
    list.Add(m_HOKeys[k_iHOGustLabel], "Wind Gusts");
    list.Add(m_HOKeys[k_iHOGustSensorLabel], "Wind Gusts:");

    // The heat index is tried first and the wind chill after it, and the label tells them apart.
    // At 90 degrees a heat index of 97 writes 97 with label "1"; at 20 degrees a wind chill of 5
    // writes 5 with label "2".
    if (RangeCheck(rec.szHeatIndex, 80, 150) == 1) {
        const int iHeat = IntOf(rec.szHeatIndex);
        if (iTemperature < iHeat) {
            list.Add(m_HOKeys[k_iHOIndexTemperature], std::to_string(iHeat));
            list.Add(m_HOKeys[k_iHOIndexLabel], "1");
            list.Add(m_HOKeys[k_iHOIndexSensorLabel], "1");
        }
    } else if (RangeCheck(rec.szWindChill, -99, 40) == 1) {
        const int iChill = IntOf(rec.szWindChill);
        if (iChill < iTemperature) {
            list.Add(m_HOKeys[k_iHOIndexTemperature], std::to_string(iChill));
            list.Add(m_HOKeys[k_iHOIndexLabel], "2");
            list.Add(m_HOKeys[k_iHOIndexSensorLabel], "2");
        }
    } else {
        // With neither value in range the three keys are blanked, so the index of an earlier
        // observation does not stay on.
        list.Add(m_HOKeys[k_iHOIndexTemperature], "");
        list.Add(m_HOKeys[k_iHOIndexLabel], "");
        list.Add(m_HOKeys[k_iHOIndexSensorLabel], "");
    }

    // Humidity is held back only when a dew point above the temperature
    // shows the pair inconsistent; without a dew point it is written.
    const bool bDewPoint = RangeCheck(rec.szDewPoint, -99, 150) == 1;
    const int iDewPoint = IntOf(rec.szDewPoint);
    if (bDewPoint)
        list.Add(m_HOKeys[k_iHODewPoint], std::to_string(iDewPoint));
    // With a temperature of 50 and a dew point of 60 the dew point is written and the humidity is
    // not; with a dew point of 40 both are.
    if (RangeCheck(rec.szHumidity, 0, 100) == 1 && (!bDewPoint || iTemperature >= iDewPoint))
        list.Add(m_HOKeys[k_iHOHumidity], std::to_string(IntOf(rec.szHumidity)));

    const bool bAltimeter = RangeCheck(rec.szAltimeter, 26, 33) == 1;
    const float fAltimeter = FloatOf(rec.szAltimeter);
    if (bAltimeter)
        list.Add(m_HOKeys[k_iHOAltimeter], Fixed2(fAltimeter));
    // A missing or out-of-range pressure falls back on the altimeter setting: a blank pressure
    // with 29.92 on the altimeter writes 29.92 to both keys. With neither in range both stored
    // values stay.
    if (RangeCheck(rec.szPressure, 26, 33) == 1)
        list.Add(m_HOKeys[k_iHOPressure], Fixed2(FloatOf(rec.szPressure)));
    else if (bAltimeter)
        list.Add(m_HOKeys[k_iHOPressure], Fixed2(fAltimeter));

    switch (rec.cTendency) {
    case 'D': list.Add(m_HOKeys[k_iHOPressureTendency], "F"); break;
    case 'S': list.Add(m_HOKeys[k_iHOPressureTendency], "S"); break;
    case 'I': list.Add(m_HOKeys[k_iHOPressureTendency], "R"); break;
    default: break;
    }

    if (RangeCheck(rec.szVisibility, 0, 200) == 1)
        list.Add(m_HOKeys[k_iHOVisibility], DefaultForm(FloatOf(rec.szVisibility)));

    // Tested before the number, because a ceiling with "UNL" in it is not one. The text may stand
    // anywhere in the field.
    if (rec.szCeiling[0] != '\0' && std::strstr(rec.szCeiling, "UNL") != nullptr)
        list.Add(m_HOKeys[k_iHOCeiling], "Unlimited");
    else if (RangeCheck(rec.szCeiling, 0, 99999) == 1)
        list.Add(m_HOKeys[k_iHOCeiling], DefaultForm(FloatOf(rec.szCeiling)));

    _Hand(select, list.Text());
    return 1;
}

time_t USTabParser::HODisplayHour()
{
    const time_t now = vek::Now();
    // A clock that cannot be read gives 0, so no time is worked out from the error value.
    if (now == static_cast<time_t>(-1))
        return 0;
    const struct tm local = vek::LocalTime(now);
    const int iMinute = local.tm_min;
    const int iOffset = iMinute < 50 ? 60 - iMinute : iMinute % 50 + 60;
    return now + static_cast<time_t>(iOffset) * 60;
}

// ---- city and extended forecasts -----------------------------------------------

namespace {

// Groups of consecutive forecast records live for the process, across parsers.
struct F5Group {
    std::string select;
    PairList list;
    // No group is open at -1: the first record's period differs from it and so starts one.
    int iNextPeriod = -1;
    int iExpectedDay = 0;
    // Records taken in this group: 0 sends the next one to the rows of day 0, 1 to those of day 1.
    int iTaken = 0;
    int iFirstDay = 0;
    int iSecondDay = 0;
};
F5Group g_f5;

struct FEGroup {
    std::string select;
    PairList list;
    int iNextPeriod = -1;
};
FEGroup g_fe;

// The forecast records' temperatures: the first is the low, the third the high.
constexpr int k_iLowTemp = 0;
constexpr int k_iHighTemp = 2;

// Looks at the first character alone: "3" gives 3, and a blank or a letter gives 0.
int WeekDayOf(const char* pszWeekDay) { return pszWeekDay[0] >= '0' && pszWeekDay[0] <= '9' ? pszWeekDay[0] - '0' : 0; }

}  // namespace

int USTabParser::BuildSqlF5(F5_Temp& rec)
{
    // A period out of turn starts a new group and drops what was collected. Period 1 on weekday 6
    // sets the expected day to 6 and the second day to (6 + 1) % 7 = 0; the record of period 2
    // then has to carry weekday 0.
    if (rec.ucPeriod != g_f5.iNextPeriod) {
        g_f5.list.Clear();
        g_f5.select = SelectFor(m_F5Keys[k_iForecastLocationId], rec.szStationId);
        g_f5.iNextPeriod = rec.ucPeriod;
        const int iDay = WeekDayOf(rec.szWeekDay);
        g_f5.iFirstDay = g_f5.iExpectedDay = iDay;
        g_f5.iSecondDay = (iDay + 1) % 7;
        g_f5.iTaken = 0;
    }
    int iResult = 0;
    const int iDay = WeekDayOf(rec.szWeekDay);
    // A record for another weekday adds nothing and returns 0, yet the period below still moves
    // on, so the group stays open for the next period.
    if (iDay == g_f5.iExpectedDay) {
        const char* pszIcon = nullptr;
        if (rec.ucIconCode[0] != 0 || rec.ucIconCode[1] != 0 || rec.ucIconCode[2] != 0)
            pszIcon = MakeWXIcon(rec.ucIconCode[0], rec.ucIconCode[1], rec.ucIconCode[2], "f5_");
        const std::string icon = pszIcon != nullptr ? pszIcon : "";
        const bool bLow = RangeCheck(rec.szTemp[k_iLowTemp], -99, 150) == 1;
        const bool bHigh = RangeCheck(rec.szTemp[k_iHighTemp], -99, 150) == 1;
        const std::string day = std::to_string(iDay);
        // The first day is just collected. Its result 1 says that the record was taken, which
        // keeps _ParseForecastEntries going to the second day.
        if (g_f5.iTaken == 0) {
            g_f5.list.Add(m_F5Keys[DayRow(0, k_iDayWeekDay)], day);
            g_f5.list.Add(m_F5Keys[DayRow(0, k_iDayAbbreviation)], day);
            if (pszIcon != nullptr) {
                g_f5.list.Add(m_F5Keys[DayRow(0, k_iDayConditionIcon)], icon);
                g_f5.list.Add(m_F5Keys[DayRow(0, k_iDayConditionText)], icon);
            }
            // An out-of-range low is written blank for the first day, where a missing high is left
            // out and keeps its stored value.
            g_f5.list.Add(m_F5Keys[DayRow(0, k_iDayLow)],
                          bLow ? std::to_string(IntOf(rec.szTemp[k_iLowTemp])) : std::string());
            if (bHigh)
                g_f5.list.Add(m_F5Keys[DayRow(0, k_iDayHigh)], std::to_string(IntOf(rec.szTemp[k_iHighTemp])));
            iResult = 1;
        } else if (g_f5.iTaken == 1 && iDay == g_f5.iSecondDay) {
            g_f5.list.Add(m_F5Keys[DayRow(1, k_iDayWeekDay)], day);
            g_f5.list.Add(m_F5Keys[DayRow(1, k_iDayAbbreviation)], day);
            if (pszIcon != nullptr) {
                g_f5.list.Add(m_F5Keys[DayRow(1, k_iDayConditionIcon)], icon);
                g_f5.list.Add(m_F5Keys[DayRow(1, k_iDayConditionText)], icon);
            }
            if (bLow)
                g_f5.list.Add(m_F5Keys[DayRow(1, k_iDayLow)], std::to_string(IntOf(rec.szTemp[k_iLowTemp])));
            if (bHigh)
                g_f5.list.Add(m_F5Keys[DayRow(1, k_iDayHigh)], std::to_string(IntOf(rec.szTemp[k_iHighTemp])));
            // The texts are handed over once both days are in the list, so they carry the two days
            // together.
            _Hand(g_f5.select, g_f5.list.Text());
            iResult = 1;
        }
        g_f5.iExpectedDay = (g_f5.iExpectedDay + 1) % 7;
        ++g_f5.iTaken;
    }
    // Advanced whether or not the record was taken, because the next record is matched by its
    // period number.
    ++g_f5.iNextPeriod;
    return iResult;
}

int USTabParser::BuildSqlFE(FE_Temp& rec)
{
    // As with F5, a period that does not follow the last one opens a new group and empties the
    // list.
    if (rec.ucPeriod != g_fe.iNextPeriod) {
        g_fe.list.Clear();
        g_fe.select = SelectFor(m_FEKeys[k_iForecastLocationId], rec.szStationId);
        g_fe.iNextPeriod = rec.ucPeriod;
    }
    int iResult = 0;
    const char* pszIcon = nullptr;
    if (rec.ucIconCode[0] != 0 || rec.ucIconCode[1] != 0 || rec.ucIconCode[2] != 0)
        pszIcon = MakeWXIcon(rec.ucIconCode[0], rec.ucIconCode[1], rec.ucIconCode[2], nullptr);
    // Periods 1 to 3 fill the blocks of days 2 to 4: period 2 is block 1, whose keys are those of
    // day 3. Other periods add nothing and return 0. The limit also keeps DayRow out of the
    // shorter last block.
    if (rec.ucPeriod >= 1 && rec.ucPeriod <= 3) {
        const int iDay = rec.ucPeriod - 1;
        const std::string day = std::to_string(WeekDayOf(rec.szWeekDay));
        g_fe.list.Add(m_FEKeys[DayRow(iDay, k_iDayWeekDay)], day);
        g_fe.list.Add(m_FEKeys[DayRow(iDay, k_iDayAbbreviation)], day);
        if (pszIcon != nullptr) {
            const std::string icon = pszIcon;
            g_fe.list.Add(m_FEKeys[DayRow(iDay, k_iDayConditionIcon)], icon);
            g_fe.list.Add(m_FEKeys[DayRow(iDay, k_iDayConditionText)], icon);
        }
        if (RangeCheck(rec.szTemp[k_iLowTemp], -99, 150) == 1)
            g_fe.list.Add(m_FEKeys[DayRow(iDay, k_iDayLow)], std::to_string(IntOf(rec.szTemp[k_iLowTemp])));
        if (RangeCheck(rec.szTemp[k_iHighTemp], -99, 150) == 1)
            g_fe.list.Add(m_FEKeys[DayRow(iDay, k_iDayHigh)], std::to_string(IntOf(rec.szTemp[k_iHighTemp])));
        // Period 3 closes the group and hands over what was collected. If the group began with
        // period 2, the list holds two days.
        if (rec.ucPeriod == 3)
            _Hand(g_fe.select, g_fe.list.Text());
        iResult = 1;
    }
    ++g_fe.iNextPeriod;
    return iResult;
}

// ---- tides, marine forecasts, paired-location index ------------------------------

namespace {

// Items "UPDATE key=value;" followed by sep.
class UpdateList {
public:
    // Keeps the pointer and not a copy, so the separator has to outlive the list; the builders
    // pass string literals.
    explicit UpdateList(const char* pszSeparator) : m_pszSeparator(pszSeparator) {}
    void Add(const std::string& key, const std::string& value)
    {
        // "UPDATE" and '=' mark this form of item, unlike the plain "key value" of PairList. An
        // empty value gives "UPDATE key=;".
        m_out << "UPDATE " << key << '=' << value << ';' << m_pszSeparator;
    }
    std::string Text() const { return m_out.str(); }

private:
    const char* m_pszSeparator;
    std::ostringstream m_out;
};

// A zero byte becomes an empty text; a string holding it would end the update list early once the
// list is read as a C string.
std::string CharText(char c) { return c != '\0' ? std::string(1, c) : std::string(); }

// The fields of one marine forecast period, into the rows of period iPeriod.
void AddMarinePeriod(UpdateList& list, const std::map<int, std::string>& keys, const FZ_Temp& rec, int iPeriod)
{
    // The map is const, so rows are fetched with at(), which throws for a missing row where
    // operator[] would add one. iPeriod is 0 or 1, the two blocks of the table.
    list.Add(keys.at(FZRowOf(iPeriod, k_iFZValidInterval)), std::to_string(rec.ucValidInterval));
    list.Add(keys.at(FZRowOf(iPeriod, k_iFZWindDirection)), std::to_string(rec.ucWindDirection));
    list.Add(keys.at(FZRowOf(iPeriod, k_iFZWindSpeedMin)), rec.szWindSpeed[0]);
    list.Add(keys.at(FZRowOf(iPeriod, k_iFZWindSpeedMax)), rec.szWindSpeed[1]);
    list.Add(keys.at(FZRowOf(iPeriod, k_iFZSeaHeightMin)), rec.szSeaHeightMin);
    list.Add(keys.at(FZRowOf(iPeriod, k_iFZSeaHeightMax)), rec.szSeaHeightMax);
    list.Add(keys.at(FZRowOf(iPeriod, k_iFZSeaCondition)), std::to_string(rec.ucSeaCondition));
}

}  // namespace

int USTabParser::BuildSqlTI(TI_Temp& rec)
{
    const std::string select = SelectFor(m_TIKeys[k_iTILocationId], rec.szStationId);
    UpdateList list(" ");
    list.Add(m_TIKeys[k_iTITimeStamp], rec.szTimeStamp);
    // Without 'H' or 'L' the order of the tides is unknown, so the list holds the time stamp
    // alone.
    if (rec.cFirstTide == 'H' || rec.cFirstTide == 'L') {
        const bool bHighFirst = rec.cFirstTide == 'H';
        for (int n = 1; n <= 4; ++n) {
            // Tides 2n-1 and 2n: a low and a high one, in the order of the list.
            const int iFirst = 2 * n - 2, iSecond = 2 * n - 1;
            // High and low tides alternate, so the first letter settles the whole list. With a
            // high tide first, n = 2 takes tide index 2 as the second high and index 3 as the
            // second low, while their days go to rows 12 and 13 in list order.
            const int iLow = bHighFirst ? iSecond : iFirst;
            const int iHigh = bHighFirst ? iFirst : iSecond;
            list.Add(m_TIKeys[k_iTIFirstLow + n - 1], rec.szTideTime[iLow]);
            list.Add(m_TIKeys[k_iTIFirstDay + iFirst], CharText(rec.cTideDay[iFirst]));
            list.Add(m_TIKeys[k_iTIFirstHigh + n - 1], rec.szTideTime[iHigh]);
            list.Add(m_TIKeys[k_iTIFirstDay + iSecond], CharText(rec.cTideDay[iSecond]));
        }
    }
    _Hand(select, list.Text());
    return 1;
}

int USTabParser::BuildSqlFZ(FZ_Temp& rec, int& riPending, int& riKind, unsigned char* pReadAhead)
{
    // A real copy is needed: rec is overwritten by the record read ahead, and the comparison below
    // needs the first record's station.
    const std::string station = rec.szStationId;
    const std::string select = SelectFor(m_FZKeys[k_iFZLocationId], rec.szStationId);
    int iPeriod = rec.ucPeriod;
    UpdateList list("");
    list.Add(m_FZKeys[k_iFZTimeStamp], rec.szTimeStamp);
    list.Add(m_FZKeys[k_iFZCaution], rec.szCaution);
    // The first record fills the block "_01" whatever its period number is: periods 3 and 4 go
    // into "_01" and "_02".
    AddMarinePeriod(list, m_FZKeys, rec, 0);

    // Zeroed first, so bytes of an earlier and longer record do not stay behind a shorter one.
    std::memset(pReadAhead, 0, k_iBufferSize);
    riKind = EQLREC(pReadAhead, k_iBufferSize);
    // Set before the record is looked at: another type, another station, a refused record or the
    // end of the file is then left for the next _Parse without further steps.
    riPending = 1;
    if (riKind == k_iKindFZ) {
        rec = FromPayload<FZ_Raw, FZ_Temp>(pReadAhead);
        ++iPeriod;
        // The second record joins when it is acceptable, from the same station and of the very
        // next period. The flag is then cleared, or _Parse would handle the record a second time.
        if (rec.Accept() && station == rec.szStationId && rec.ucPeriod == iPeriod) {
            AddMarinePeriod(list, m_FZKeys, rec, 1);
            riPending = 0;
        }
    }
    _Hand(select, list.Text());
    return 1;
}

int USTabParser::BuildSqlFK(FK_Temp& rec, int& riPending, int& riKind, unsigned char* pReadAhead)
{
    // Station and period are saved for the same reason as in BuildSqlFZ: rec is reused for the
    // second record.
    const std::string station = rec.szStationId;
    const std::string select = SelectFor(m_FKKeys[k_iFKLocationId], rec.szStationId);
    int iPeriod = rec.ucPeriod;
    UpdateList list("");
    list.Add(m_FKKeys[k_iFKTimeStamp], rec.szTimeStamp);
    list.Add(m_FKKeys[FKRowOf(0, k_iFKLocation1)], rec.szLocationA);
    list.Add(m_FKKeys[FKRowOf(0, k_iFKLocation2)], rec.szLocationB);
    // An index outside 0 to 50 is left out, so the pair's locations are renewed while its stored
    // index stays.
    if (RangeCheck(rec.szIndexAB, 0, 50) == 1)
        list.Add(m_FKKeys[FKRowOf(0, k_iFKIndex)], rec.szIndexAB);
    list.Add(m_FKKeys[FKRowOf(1, k_iFKLocation1)], rec.szLocationC);
    list.Add(m_FKKeys[FKRowOf(1, k_iFKLocation2)], rec.szLocationD);
    if (RangeCheck(rec.szIndexCD, 0, 50) == 1)
        list.Add(m_FKKeys[FKRowOf(1, k_iFKIndex)], rec.szIndexCD);

    std::memset(pReadAhead, 0, k_iBufferSize);
    riKind = EQLREC(pReadAhead, k_iBufferSize);
    riPending = 1;
    if (riKind == k_iKindFK) {
        rec = FromPayload<FK_Raw, FK_Temp>(pReadAhead);
        ++iPeriod;
        if (rec.Accept() && station == rec.szStationId && rec.ucPeriod == iPeriod) {
            // The first record brings two pairs and the second one the third: its A and B fields
            // go to the keys ending in "location_E" and "location_F".
            list.Add(m_FKKeys[FKRowOf(2, k_iFKLocation1)], rec.szLocationA);
            list.Add(m_FKKeys[FKRowOf(2, k_iFKLocation2)], rec.szLocationB);
            list.Add(m_FKKeys[FKRowOf(2, k_iFKIndex)], rec.szIndexAB);
            riPending = 0;
        }
    }
    // Handed over with two pairs or three: a missing second record does not hold back the first.
    _Hand(select, list.Text());
    return 1;
}
