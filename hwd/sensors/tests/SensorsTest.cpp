// The poller's reading parser and what its passes make of readings: records,
// summary text, smoothing, trend, index, gusts and the prevailing direction.
#include "hwd/sensors/CSENSORS.h"

#include "foundation/core/VekClock.h"
#include "foundation/db/tests/DbTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using dbtest::TempDir;

namespace {

constexpr time_t k_tNow = 1800000000;
// A fixed clock makes the expected expiration exact: 1800000000 + 7200.
time_t PinnedNow() { return k_tNow; }

// Every key a pass can write. Pass and Records look at these only, so a new record key has to be
// added here to be noticed.
const std::vector<std::string> k_AllKeys = {"loc_sensors_humidity",
                                            "loc_sensors_pressure",
                                            "loc_sensors_3hr_pressure",
                                            "loc_sensors_mtd_precip",
                                            "loc_sensors_mtd_current_month_label",
                                            "loc_sensors_temperature",
                                            "loc_sensors_dew_point_temperature",
                                            "loc_sensors_index_temperature",
                                            "loc_sensors_index_label",
                                            "loc_sensors_wind_gusts_speed",
                                            "loc_sensors_wind_direction",
                                            "loc_sensors_wind_speed"};

// The defaults are a quiet reading: 60 degrees lies between the index limits, and repeating the
// same values changes nothing. Wind chill 30 and heat index 90 differ, so a test can tell which of
// them was reported.
WR25DATA Reading(int iTemperature = 60, int iSpeed = 5, int iDirection = 1, float fPressure = 29.92f,
                 int iPressureDirection = 0)
{
    WR25DATA reading{};
    reading.iWindDirection = iDirection;
    reading.iWindSpeed = iSpeed;
    reading.iTemperature = iTemperature;
    reading.iHumidity = 50;
    reading.fPressure = fPressure;
    reading.iPressureDirection = iPressureDirection;
    reading.iWindChill = 30;
    reading.iDewPoint = 40;
    reading.iHeatIndex = 90;
    reading.fRainFallMonthToDate = 1.25f;
    std::snprintf(reading.szMonth, sizeof reading.szMonth, "DE");
    return reading;
}

// Gives each test its own directory, table and tracker under a fixed clock. Tests feed readings
// through Pass and then look at the keys written, the summary and the reading as the tracker
// changed it.
class SensorsTest : public testing::Test {
protected:
    void SetUp() override
    {
        vek::SetClockHook(PinnedNow);
        ::setenv("VEK_ROOT", m_dir.Path().c_str(), 1);
        // OpenDifDatabase takes no path, so the root variable and the directory have to be in
        // place before it is called.
        std::filesystem::create_directories(m_dir.File("zdn/dif"));
        // Keeps what the tracker prints for an index out of the test's output.
        testing::internal::CaptureStdout();
        m_pTable.reset(OpenDifDatabase());
        ASSERT_EQ(m_pTable->Error(), k_iDbOk);
    }
    void TearDown() override
    {
        m_pTable.reset();
        // The capture must be ended here: googletest allows one stdout capture at a time, and the
        // next test starts its own.
        testing::internal::GetCapturedStdout();
        ::unsetenv("VEK_ROOT");
        vek::SetClockHook(nullptr);
    }

    // The records as they are now, by key; a missing one is absent.
    std::map<std::string, DIF> Records()
    {
        // A key counts as present only when it is both found and read. The map is ordered by key,
        // and so is the list that Pass returns.
        std::map<std::string, DIF> out;
        for (const std::string& key : k_AllKeys) {
            DIF record{};
            if (m_pTable->Find(key.c_str()) == k_iDbOk && m_pTable->Read(&record) == k_iDbOk)
                out[key] = record;
        }
        return out;
    }
    // A missing record gives the empty text, since operator[] adds a zeroed one to the temporary
    // map.
    std::string Value(const char* pszKey) { return Records()[pszKey].szData; }

    // One pass; the keys it wrote (every record is deleted first).
    std::vector<std::string> Pass(WR25DATA reading, int iForce = 0)
    {
        // With the old records gone, whatever is in the table afterwards was written by this pass.
        // The tracker decides from its own memory, so a deleted record does not come back unless
        // its value changes or the pass is forced.
        for (const std::string& key : k_AllKeys)
            m_pTable->Delete(key.c_str());
        m_iLastResult = m_Tracker.Evaluate(reading, iForce, m_pTable.get());
        // The reading was passed by value and Evaluate changed this copy; tests read the reported
        // values here.
        m_LastReading = reading;
        std::vector<std::string> keys;
        for (const auto& [key, record] : Records())
            keys.push_back(key);
        return keys;
    }

    TempDir m_dir;
    std::unique_ptr<DifTable<DB_CTree>> m_pTable;
    WR25Tracker m_Tracker;
    WR25DATA m_LastReading{};
    int m_iLastResult = 0;
};

TEST(DirectionNames, BothWays)
{
    const char* const names[] = {"N",   "NNE", "NE",  "ENE", "E",   "ESE", "SE",  "SSE", "S",
                                 "SSW", "SW",  "WSW", "W",   "WNW", "NW",  "NNW", ""};
    for (int i = 1; i <= 17; ++i) {
        // The "x" shows that number 17 really writes the empty text rather than leaving the buffer
        // alone.
        char szName[8] = "x";
        DirectionIntToStr(i, szName);
        EXPECT_STREQ(szName, names[i - 1]);
        EXPECT_EQ(DirectionStrToInt(names[i - 1]), i);
    }
    // Case, full words and a trailing blank all count as different names.
    for (const char* bad : {"n", "NORTH", "N ", "X"})
        EXPECT_EQ(DirectionStrToInt(bad), 0) << bad;
    for (int bad : {0, 18, -1}) {
        char szName[8] = "kept";
        DirectionIntToStr(bad, szName);
        EXPECT_STREQ(szName, "kept");
    }
}

// An 'r' reply with the fields at their columns.
std::string SensorReply(const std::string& direction, const std::string& speed = " 7",
                        const std::string& humidity = " 45")
{
    // 66 blanks are the shortest reply the parser accepts. Each put overwrites as many characters
    // as it inserts, so the length stays the same; the rainfall at column 60 fills the last six.
    std::string reply(66, ' ');
    auto put = [&](size_t column, const std::string& text) { reply.replace(column, text.size(), text); };
    put(0, "12:30");
    put(7, "DE");
    put(16, direction);
    put(20, speed);
    put(36, " 72");
    put(41, humidity);
    put(46, "29.87");
    put(51, "F");
    put(60, "  3.40");
    return reply;
}

TEST(ParseReplies, Columns)
{
    CSENSORS sensors;
    WR25DATA data{};
    // In the second reply the fields are columns 0 to 3 ("  52"), 7 to 9 (" 81") and 14 to 16 ("
    // 33"), 17 characters in all.
    ASSERT_EQ(sensors.ParseWR25Strings(&data, SensorReply("NNE").c_str(), "  52    81     33"), 1);
    EXPECT_STREQ(data.szMonth, "DE");
    EXPECT_EQ(data.iWindDirection, 2);
    EXPECT_EQ(data.iWindSpeed, 7);
    EXPECT_EQ(data.iTemperature, 72);
    EXPECT_EQ(data.iHumidity, 45);
    EXPECT_FLOAT_EQ(data.fPressure, 29.87f);
    EXPECT_EQ(data.iPressureDirection, -1);
    EXPECT_FLOAT_EQ(data.fRainFallMonthToDate, 3.40f);
    EXPECT_EQ(data.iDewPoint, 52);
    EXPECT_EQ(data.iHeatIndex, 81);
    EXPECT_EQ(data.iWindChill, 33);

    // Calm is the empty direction.
    ASSERT_EQ(sensors.ParseWR25Strings(&data, SensorReply("    ").c_str(), "  52    81     33"), 1);
    EXPECT_EQ(data.iWindDirection, 17);
}

// Each case starts with -1 in three fields, so a field still at -1 was not reached. The dew point
// comes after all checks and must stay -1 in every case.
TEST(ParseReplies, StopsAtTheFailingField)
{
    testing::internal::CaptureStdout();
    CSENSORS sensors;
    struct Case {
        std::string reply;
        const char* calc;
        int iSpeed;     // expected afterwards
        int iHumidity;  // expected afterwards
    };
    // Values are stored before their range is checked, which is why the rejected -3 and 101 are
    // expected in the data.
    const Case cases[] = {
        {SensorReply("XYZ"), "  52    81     33", -1, -1},      // direction: nothing after it taken
        {SensorReply("N", "-3"), "  52    81     33", -3, -1},  // speed stored, humidity not taken
        {SensorReply("N", " 7", "101"), "  52    81     33", 7, 101},
        {SensorReply("N").substr(0, 65), "  52    81     33", -1, -1},  // reply too short
        {SensorReply("N"), "  52    81", -1, -1},                       // calc reply too short
    };
    for (const Case& c : cases) {
        WR25DATA data{};
        data.iWindSpeed = -1;
        data.iHumidity = -1;
        data.iDewPoint = -1;
        EXPECT_EQ(sensors.ParseWR25Strings(&data, c.reply.c_str(), c.calc), 0) << c.reply;
        EXPECT_EQ(data.iWindSpeed, c.iSpeed) << c.reply;
        EXPECT_EQ(data.iHumidity, c.iHumidity) << c.reply;
        EXPECT_EQ(data.iDewPoint, -1) << c.reply;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("DirectionStrToInt [XYZ] failed for 0\n"), std::string::npos);
}

TEST_F(SensorsTest, FirstPassWritesEveryRecordThenOnlyChanges)
{
    // Forced, so each value in force is written whether or not it differs from the tracker's
    // initial state.
    const auto keys = Pass(Reading(60), 1);
    EXPECT_EQ(m_iLastResult, 1);
    // At 60 degrees no index is in force.
    std::vector<std::string> expected;
    for (const std::string& key : k_AllKeys)
        if (key.find("index") == std::string::npos)
            expected.push_back(key);
    // Pass returns its keys in map order, while k_AllKeys is in the order of writing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
    // The gust is "None" because no interval has been closed, and the trend is S from a single
    // steady reading.
    EXPECT_STREQ(m_Tracker.Message(),
                 "#loc_sensors_humidity=50;#loc_sensors_pressure=29.92;#loc_sensors_3hr_pressure=S;"
                 "#loc_sensors_mtd_precip=1.25;#loc_sensors_mtd_current_month_label=DE;"
                 "#loc_sensors_temperature=60;#loc_sensors_dew_point_temperature=40;"
                 "#loc_sensors_wind_gusts_speed=None;#loc_sensors_wind_direction=N;#loc_sensors_wind_speed=5;");
    const auto records = Records();
    EXPECT_STREQ(records.at("loc_sensors_wind_gusts_speed").szData, "None");
    EXPECT_STREQ(records.at("loc_sensors_pressure").szData, "29.92");
    for (const auto& [key, record] : records) {
        EXPECT_EQ(record.ulExpirationDate, uint32_t(k_tNow + 7200)) << key;
        EXPECT_EQ(record.iDataType, 0) << key;
        EXPECT_EQ(record.iSegment, 0) << key;
    }

    // The same reading again writes nothing; a new temperature only itself.
    EXPECT_TRUE(Pass(Reading(60)).empty());
    EXPECT_EQ(m_iLastResult, 0);
    // Temperature is not smoothed, so 61 is reported at once and not as an average with 60.
    EXPECT_EQ(Pass(Reading(61)), std::vector<std::string>{"loc_sensors_temperature"});
    EXPECT_EQ(m_iLastResult, 1);
}

TEST_F(SensorsTest, PressureHeldUntilItMovesMoreThanTwoHundredths)
{
    // The smoothed pressure moves by about half of each step: the reported
    // value stays until it is more than 0.02 away from the last one reported.
    Pass(Reading(60, 5, 1, 29.90f), 1);
    std::vector<std::string> reported;
    // The fifth value, 29.9403, is held although it lies 0.0203 above 29.92: the tracker compares
    // with the unrounded 29.92125, which is only 0.0191 away. The sixth is 0.0289 away and is
    // reported.
    for (float f : {29.91f, 29.92f, 29.93f, 29.94f, 29.95f, 29.96f}) {
        Pass(Reading(60, 5, 1, f));
        char szText[16];
        std::snprintf(szText, sizeof szText, "%.2f", m_LastReading.fPressure);
        reported.push_back(szText);
    }
    // Smoothed: 29.905, 29.9125, 29.92125, 29.9306, 29.9403, 29.9502
    EXPECT_EQ(reported, (std::vector<std::string>{"29.90", "29.90", "29.92", "29.92", "29.92", "29.95"}));
}

TEST_F(SensorsTest, TrendIsTheStrictMajorityOrTheNewest)
{
    struct Case {
        std::vector<int> directions;
        std::string trend;
    };
    // Two R against one S win. One of each, and two S against two F, have no winner, so the newest
    // letter F counts. In the last case two S outweigh the older F.
    const std::vector<Case> cases = {{{1, 1, 0}, "R"}, {{1, 0, -1}, "F"}, {{0, 0, -1, -1}, "F"}, {{-1, 0, 0}, "S"}};
    for (const Case& c : cases) {
        WR25Tracker tracker;
        // Pass works on m_Tracker, so swapping in a fresh tracker starts each case without the
        // history of the one before.
        std::swap(tracker, m_Tracker);
        // Every pass is forced: Pass deletes the trend record each time, and an unchanged trend
        // would otherwise not be written again.
        for (int direction : c.directions)
            Pass(Reading(60, 5, 1, 29.92f, direction), 1);
        EXPECT_EQ(Value("loc_sensors_3hr_pressure"), c.trend);
    }
}

TEST_F(SensorsTest, IndexByTemperature)
{
    struct Case {
        int iTemperature;
        const char* index;  // null: no index records
        const char* label;
    };
    // The values on both sides of each limit: 80 and 40 still have no index, 81 takes the heat
    // index and 39 the wind chill.
    const Case cases[] = {{80, nullptr, nullptr}, {40, nullptr, nullptr}, {81, "90", "1"}, {39, "30", "2"}};
    for (const Case& c : cases) {
        WR25Tracker tracker;
        std::swap(tracker, m_Tracker);
        Pass(Reading(c.iTemperature), 1);
        const auto records = Records();
        const std::string message = m_Tracker.Message();
        if (c.index == nullptr) {
            EXPECT_EQ(records.count("loc_sensors_index_temperature"), 0u) << c.iTemperature;
            EXPECT_EQ(message.find("index"), std::string::npos) << c.iTemperature;
            continue;
        }
        EXPECT_STREQ(records.at("loc_sensors_index_temperature").szData, c.index) << c.iTemperature;
        EXPECT_STREQ(records.at("loc_sensors_index_label").szData, c.label) << c.iTemperature;
        EXPECT_NE(message.find(std::string("#loc_sensors_index_temperature=") + c.index +
                               ";#loc_sensors_index_label=" + c.label + ";"),
                  std::string::npos);
    }
    // An unchanged index is not written again, a changed one is.
    WR25Tracker tracker;
    std::swap(tracker, m_Tracker);
    Pass(Reading(85), 1);
    // The heat index stays at 90 when the temperature goes from 85 to 86, so only the temperature
    // is written.
    EXPECT_EQ(Pass(Reading(86)), std::vector<std::string>{"loc_sensors_temperature"});
    WR25DATA hotter = Reading(86);
    hotter.iHeatIndex = 100;  // smoothed to 95
    const auto keys = Pass(hotter);
    // Label and value are written together, although the label is still 1.
    EXPECT_EQ(keys, (std::vector<std::string>{"loc_sensors_index_label", "loc_sensors_index_temperature"}));
    EXPECT_EQ(Value("loc_sensors_index_temperature"), "95");
}

TEST_F(SensorsTest, GustFromTenIntervals)
{
    // With a lowest speed of 5, the two tops give ranges of 12 and 11, just at and just below the
    // limit for a gust.
    for (int iTop : {29, 27}) {  // smoothed highest 17, or 16
        WR25Tracker tracker;
        std::swap(tracker, m_Tracker);
        Pass(Reading(), 1);
        // After a top of 17, four readings of 5 bring the average down through 11, 8 and 6 to 5,
        // so the fifth reading starts from 5 in every interval.
        for (int interval = 0; interval < 10; ++interval) {
            // Smoothed speeds fall back to 5 and rise to (5 + iTop) / 2.
            for (int speed : {5, 5, 5, 5, iTop})
                Pass(Reading(60, speed));
            m_Tracker.TimeSlice();
            // The first nine intervals only fill the tables, so the gust speed cannot change
            // before the tenth.
            if (interval < 9) {
                EXPECT_EQ(m_Tracker.GustSpeed(), 0);
            }
        }
        // TimeSlice only computes the gust; the record is written by the next pass.
        Pass(Reading(60, 5));
        EXPECT_EQ(m_Tracker.GustSpeed(), iTop == 29 ? 17 : 0);
        if (iTop == 29) {
            EXPECT_EQ(Value("loc_sensors_wind_gusts_speed"), "17");
        }
    }
}

TEST_F(SensorsTest, PrevailingDirectionAndCalm)
{
    // This pass and the 69 that follow put 70 E into the window; 50 N then fill it to 120.
    Pass(Reading(60, 5, 5), 1);  // E
    for (int i = 1; i < 70; ++i)
        Pass(Reading(60, 5, 5));
    for (int i = 0; i < 50; ++i)
        Pass(Reading(60, 5, 1));  // N: reported as read while the window fills
    EXPECT_EQ(m_LastReading.iWindDirection, 1);
    // Full window: 69 E and 51 N after this reading; E prevails.
    EXPECT_EQ(Pass(Reading(60, 5, 1)), std::vector<std::string>{"loc_sensors_wind_direction"});
    // The 121st reading pushes out one E and is the first to be answered from the counts, so the
    // report turns from N back to E.
    EXPECT_EQ(m_LastReading.iWindDirection, 5);
    // A tie goes to the lowest number: 60 E and 60 N.
    for (int i = 0; i < 9; ++i)
        Pass(Reading(60, 5, 1));
    // Nine more N replace nine E, and at 60 each N wins as number 1 against 5.
    EXPECT_EQ(m_LastReading.iWindDirection, 1);
    // A smoothed speed of 0 is calm whatever the window holds: 5 -> 2 -> 1 -> 0.
    Pass(Reading(60, 0, 1));
    Pass(Reading(60, 0, 1));
    // After two zero readings the smoothed speed is still 1, so the window decides and N stays.
    EXPECT_EQ(m_LastReading.iWindDirection, 1);
    const auto keys = Pass(Reading(60, 0, 1));
    EXPECT_EQ(m_LastReading.iWindDirection, 17);
    // The third zero brings the smoothed speed from 1 to 0, so speed and direction change in the
    // same pass.
    EXPECT_EQ(keys, (std::vector<std::string>{"loc_sensors_wind_direction", "loc_sensors_wind_speed"}));
    // Calm appears in the summary as an empty value, not as a missing item.
    EXPECT_NE(std::string(m_Tracker.Message()).find("#loc_sensors_wind_direction=;"), std::string::npos);
}

}  // namespace
