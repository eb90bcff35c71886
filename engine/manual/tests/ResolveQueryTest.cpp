// Resolve::QueryDatabase: the primary or alternate site of parameter and
// current-conditions pages, blanking of expired sources, the conversions,
// number format, suffixes and day/night prefixes, and missing records
// reading as empty. Records are removed again after each test.
#include "engine/derived/tests/DerivedTestSupport.h"
#include "engine/resolve/Resolve.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using derivedtest::DerivedTest;

// Stores small sets of records, asks Resolve for one field as a given page would show it, and
// compares the resulting text. Set writes the records and remembers their keys, Query runs the
// lookup with its output captured, and TearDown deletes what was remembered, so one test's sites,
// rules and suffixes do not leak into the next. Within a test, records stay in place between calls
// to Set, and later steps rely on this by changing one record and querying again. An empty value
// stands for an expired record.
class QueryTest : public DerivedTest {
protected:
    void TearDown() override
    {
        // Only keys that went through Set are known here; a record stored with Put directly would
        // outlive the test.
        for (const std::string& key : m_keys)
            _DIFAccess->Delete(key.c_str());
        DerivedTest::TearDown();
    }
    // May be called repeatedly: a key given again gets the new value, and since the keys are kept
    // in a set it is still deleted just once.
    void Set(const std::map<std::string, std::string>& records)
    {
        for (const auto& [key, value] : records) {
            Put(key, value);
            m_keys.insert(key);
        }
    }
    std::string Query(const char* pszPage, const char* pszName)
    {
        std::string result;
        Quiet([&] { result = m_resolve.QueryDatabase(pszPage, pszName); });
        return result;
    }

    std::set<std::string> m_keys;
    Resolve m_resolve;
};

TEST_F(QueryTest, CurrentConditionsTakeTheAlternateSiteWhenThePrimaryExpired)
{
    // The primary site's label is empty while its temperature still holds 60, so the label alone
    // decides which site is used.
    Set({{"s_001cc_latest_report_label", ""},
         {"alt_s_001cc_latest_report_label", "Latest"},
         {"s_001cc_temperature", "60"},
         {"alt_s_001cc_temperature", "72"},
         {"c_ho_temperature_format", "nnn"},
         {"c_cc_temperature_suffix", "F"}});
    EXPECT_EQ(Query("current_conditions_cc", "s_001cc_temperature"), "72F");
    // The primary label current again: the primary site.
    Set({{"s_001cc_latest_report_label", "Now"}});
    EXPECT_EQ(Query("current_conditions_cc", "s_001cc_temperature"), "60F");
    // No such record was stored, and the query yields an empty text rather than an error.
    EXPECT_EQ(Query("current_conditions_cc", "s_001cc_not_available_label"), "");
}

TEST_F(QueryTest, AllSourcesExpiredAndMissingRecordsReadAsEmpty)
{
    // Nothing of either site exists.
    Set({{"s_001cc_city_name", "Atlanta"}, {"s_001cc_latest_report_label", ""}});
    // With neither site current, the label itself reads "0" while other fields are blanked; the
    // city name is exempt and keeps its value.
    EXPECT_EQ(Query("current_conditions_cc", "s_001cc_latest_report_label"), "0");
    EXPECT_EQ(Query("current_conditions_cc", "s_001cc_city_name"), "Atlanta");
    EXPECT_EQ(Query("current_conditions_cc", "s_001cc_temperature"), "");
    EXPECT_EQ(Query("parameter_page", "s_001par_currently_parameter_label"), "0");
    EXPECT_EQ(Query("parameter_page", "s_001par_temperature"), "");
    // A field that does not exist on a page without rules.
    EXPECT_EQ(Query("plain_page", "s_009_nothing_here"), "");
    // The lunar page's not-available label is always empty.
    Set({{"s_001lun_not_available_label", "N/A"}});
    // The stored "N/A" is ignored, so the empty result comes from the page's rule and not from a
    // missing record.
    EXPECT_EQ(Query("lunar", "s_001lun_not_available_label"), "");
}

TEST_F(QueryTest, ParameterPageOfALocalCityUsesTheFieldsSite)
{
    // Both sites' "currently" labels are empty, so they cannot settle the choice; the temperature
    // records do, the primary's being empty and the alternate's 41.
    Set({{"s_002par_currently_parameter_label", ""},
         {"alt_s_002par_currently_parameter_label", ""},
         {"s_002par_weather_condition_text", ""},
         {"alt_s_002par_temperature", "41"},
         {"s_002par_temperature", ""},
         {"s_002lo_temperature", "40"},
         {"c_ho_temperature_format", "nn"},
         {"c_temperature_suffix", "F"}});
    EXPECT_EQ(Query("parameter_page_lo_city", "s_002par_temperature"), "41F");
    // The primary's own temperature current again: the primary site.
    Set({{"s_002par_temperature", "40"}});
    EXPECT_EQ(Query("parameter_page_lo_city", "s_002par_temperature"), "40F");
}

TEST_F(QueryTest, ConversionsFormatsAndSuffixes)
{
    // The five rule records switch the conversions on. The speed and percent suffixes are left out
    // at first, to show what a field gives without them.
    Set({{"rule_temperature_conv_set", "1"},
         {"rule_visibility_distance_conv_set", "1"},
         {"rule_pressure_conv_set", "1"},
         {"rule_wind_speed_conv_set", "1"},
         {"rule_ceiling_distance_conv_set", "1"},
         {"c_visibility_suffix", "km"},
         {"c_pressure_suffix", "hPa"},
         {"c_ceiling_suffix", "m"},
         {"s_005_temperature_a", "50"},
         {"s_005_temperature_b", "33"},
         {"s_005_visibility_distance_a", "0.5"},
         {"s_005_visibility_distance_b", "2"},
         {"s_005_pressure", "30.01"},
         {"s_005_pressure_3hr", "0.02"},
         {"s_005_wind_speed", "10"},
         {"s_005_ceiling_distance", "2000"},
         {"s_005_humidity", "45"}});
    EXPECT_EQ(Query("page", "s_005_temperature_a"), "10.0");
    // 33 degrees Fahrenheit is 0.56 Celsius: the result is rounded to a whole degree and then
    // written with one decimal.
    EXPECT_EQ(Query("page", "s_005_temperature_b"), "1.0");
    // Half a mile is 0.805 km and shows as the next tenth up, while 2 miles is 3.22 km and shows
    // as a whole 3.
    EXPECT_EQ(Query("page", "s_005_visibility_distance_a"), "0.9km");
    EXPECT_EQ(Query("page", "s_005_visibility_distance_b"), "3km");
    EXPECT_EQ(Query("page", "s_005_pressure"), "1016hPa");
    // The three-hour change converts to about 0.68, whose fraction is dropped, and it takes no
    // suffix although c_pressure_suffix is set.
    EXPECT_EQ(Query("page", "s_005_pressure_3hr"), "0");
    // No speed suffix: "---"; no percent suffix: empty.
    EXPECT_EQ(Query("page", "s_005_wind_speed"), "---");
    EXPECT_EQ(Query("page", "s_005_humidity"), "");
    Set({{"c_speed_suffix", "km/h"}, {"c_percent_suffix", "%"}});
    EXPECT_EQ(Query("page", "s_005_wind_speed"), "16km/h");
    EXPECT_EQ(Query("page", "s_005_humidity"), "45%");
    // 2000 feet is 609.6 m, which is brought down to 600 rather than rounded to the nearest metre.
    EXPECT_EQ(Query("page", "s_005_ceiling_distance"), "600m");
}

// A number past the values a field converts (past 10^7) is shown as it is
// with its suffix; an infinity or NaN is no number and gets none.
TEST_F(QueryTest, ValuesPastTheConvertedOnesAreShownAsTheyAre)
{
    Set({{"rule_temperature_conv_set", "1"},
         {"rule_visibility_distance_conv_set", "1"},
         {"rule_pressure_conv_set", "1"},
         {"rule_wind_speed_conv_set", "1"},
         {"rule_ceiling_distance_conv_set", "1"},
         {"c_speed_suffix", "km/h"},
         {"c_pressure_suffix", "hPa"},
         {"c_ceiling_suffix", "m"},
         {"c_visibility_suffix", "km"}});
    // Each field is paired with the suffix it should carry; the temperature has none because no
    // suffix record for it is stored here.
    const std::pair<const char*, const char*> fields[] = {{"s_006_temperature", ""},
                                                          {"s_006_pressure", "hPa"},
                                                          {"s_006_wind_speed", "km/h"},
                                                          {"s_006_ceiling_distance", "m"},
                                                          {"s_006_visibility_distance", "km"}};
    // The values cover both signs, a number past 32 bits and a text of 250 digits, which is still
    // finite as a double and so counts as a number.
    for (const std::string& value :
         std::vector<std::string>{"1e308", "-1e308", "99999999", "4294967296", std::string(250, '9')})
        for (const auto& [pszField, pszSuffix] : fields) {
            Set({{pszField, value}});
            // The text must come back character for character, for example "1e308hPa", not
            // reformatted.
            EXPECT_EQ(Query("page", pszField), value + pszSuffix) << pszField;
        }
    for (const std::string& value : std::vector<std::string>{"nan", "inf", "-inf"})
        for (const auto& field : fields) {
            Set({{field.first, value}});
            EXPECT_EQ(Query("page", field.first), value) << field.first;
        }
    // Within them a value is converted.
    Set({{"s_006_pressure", "9999999"}});
    // Just below the limit: 9999999 times 33.8622 is 338621966.1, and the fraction is dropped.
    EXPECT_EQ(Query("page", "s_006_pressure"), "338621966hPa");
}

TEST_F(QueryTest, ConditionIconsAreMarkedDayOrNight)
{
    // The current-conditions icon finds its flag in two steps: s_007cc_id gives KATL, which names
    // loc_KATL_day_flag. Site 008 has an id, KNOF, but no flag record behind it.
    Set({{"s_007cc_weather_condition_icon", "rain"},
         {"s_007cc_id", "KATL"},
         {"loc_KATL_day_flag", "0"},
         {"s_007ex_day_02_weather_condition_icon", "sun"},
         {"s_008cc_weather_condition_icon", "fog"},
         {"s_008cc_id", "KNOF"}});
    EXPECT_EQ(Query("page", "s_007cc_weather_condition_icon"), "nrain");
    // A daily forecast icon gets the day prefix even while the flag stored for KATL says night.
    EXPECT_EQ(Query("page", "s_007ex_day_02_weather_condition_icon"), "dsun");
    // No day flag for the site: empty.
    EXPECT_EQ(Query("page", "s_008cc_weather_condition_icon"), "");
    Set({{"loc_KATL_day_flag", "1"}});
    EXPECT_EQ(Query("page", "s_007cc_weather_condition_icon"), "drain");
}

// The flags a query reads, with the extremes of their values: a conversion
// and the forecast's next day are set by 1 alone (a fraction's integer part
// counts), day at a site by any value but 0; numbers past int are held to it.
TEST_F(QueryTest, FlagsWithExtremeValues)
{
    Set({{"s_009cc_temperature", "50"},
         {"s_009cc_weather_condition_icon", "rain"},
         {"s_009cc_id", "KEXT"},
         {"s_002rf_day_00_text", "today"},
         {"s_002rf_day_01_text", "tomorrow"}});
    // bOne is what a flag tested for exactly 1 should give, bNonzero what one tested against 0
    // should give; -1 tells the two apart.
    const struct {
        const char* pszValue;
        bool bOne;
        // The number is read as far as its integer digits go, so "1e308" counts as 1 and "-0.5" as
        // 0. "4294967297" is 2^32 + 1, which would wrap to 1 in 32 bits; held to the int range it
        // is nonzero but not 1.
        bool bNonzero;
    } cases[] = {{"1", true, true},    {"1.9", true, true},         {"+1x", true, true},
                 {"0", false, false},  {"-0.5", false, false},      {"nan", false, false},
                 {"-1", false, true},  {"4294967297", false, true}, {"-99999999999999999999", false, true},
                 {"1e308", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszValue);
        // One value goes into three flags at once, so each case checks both kinds of test on the
        // same text.
        Set({{"rule_temperature_conv_set", c.pszValue},
             {"loc_00000_forecast_period", c.pszValue},
             {"loc_KEXT_day_flag", c.pszValue}});
        // With the conversion off the temperature is still written with one decimal, so 50 shows
        // as "50.0".
        EXPECT_EQ(Query("page", "s_009cc_temperature"), c.bOne ? "10.0" : "50.0");
        EXPECT_EQ(Query("rf_page", "s_002rf_day_00_text"), c.bOne ? "tomorrow" : "today");
        EXPECT_EQ(Query("page", "s_009cc_weather_condition_icon"), c.bNonzero ? "drain" : "nrain");
    }
}

TEST_F(QueryTest, ForecastPagesBlankExpiredSourcesAndTheRegionalForecastAdvancesItsDay)
{
    // Station 003 has an empty icon for day 01 and station 004 a filled one; that icon decides
    // whether the station's forecast counts as expired.
    Set({{"s_003ex_day_01_weather_condition_icon", ""},
         {"s_003ex_day_02_temperature_high", "70"},
         {"s_003ex_city_name", "Macon"},
         {"s_004ex_day_01_weather_condition_icon", "sun"},
         {"s_004ex_day_02_temperature_high", "70"},
         {"s_004ex_day_02_temperature_high_label", "High"},
         {"s_004ex_day_03_temperature_high", ""},
         {"s_004ex_day_03_temperature_high_label", "High"},
         {"c_ex_temperature_format", "nnn"},
         {"loc_00000_forecast_period", "1"},
         {"s_001rf_day_00_text", "today"},
         {"s_001rf_day_01_text", "tomorrow"}});
    // The stored 70 is blanked because of the day 01 icon, though its own record is filled; the
    // city name is again exempt.
    EXPECT_EQ(Query("5day", "s_003ex_day_02_temperature_high"), "");
    EXPECT_EQ(Query("5day", "s_003ex_city_name"), "Macon");
    EXPECT_EQ(Query("5day", "s_004ex_day_02_temperature_high"), "70");
    EXPECT_EQ(Query("3day_ex", "s_004ex_day_02_temperature_high_label"), "High");
    // A label follows the value it describes: day 03 has no high temperature, so its stored "High"
    // is blanked, while day 02 keeps its own.
    EXPECT_EQ(Query("3day_ex", "s_004ex_day_03_temperature_high_label"), "");
    // A forecast period of 1 moves the page on by a day, so the query for day_00 returns the text
    // stored under day_01.
    EXPECT_EQ(Query("rf_page", "s_001rf_day_00_text"), "tomorrow");
}

}  // namespace
