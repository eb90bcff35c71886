// Data references: the filter chains, malformed references, suffixes, and
// time texts in named zones checked against Python's zoneinfo.
#include "engine/resolve/Resolve.h"

#include "engine/pages/tests/ScriptTestSupport.h"
#include "foundation/core/VekClock.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using scripttest::Record;
using scripttest::WriteCommonScripts;
using scripttest::WriteScript;

namespace {

// The fixture's expirations and the expected time texts all follow from this instant, so changing
// it also means changing the fixed texts further down: "050800" (day 5, 08:00 in UTC), "050300" in
// New York and the winter date range that has to hold January 15.
constexpr time_t k_tNow = 1800000000;  // 2027-01-15 08:00:00 UTC, a Friday
time_t PinnedNow() { return k_tNow; }

class ResolveTest : public scripttest::QuietTest {
protected:
    void SetUp() override
    {
        // The hook comes before the records and goes last in TearDown, so records are stored, read
        // and judged for expiry against the same pinned time.
        vek::SetClockHook(PinnedNow);
        // The conv records hold a conversion type as text. The icons records form one lookup
        // table: Lookup(icons) joins the table name and the working value, so 5 reads "icons:5",
        // and a value without an entry falls back to "icons:Default". The record blank exists but
        // reads empty, which is a different case from missing_rec, a name that is not stored here.
        const std::pair<const char*, const char*> records[] = {
            {"conv_c", "1"},
            {"conv_f", "0"},
            {"conv2", "2"},
            {"conv3", "3"},
            {"conv4", "4"},
            {"conv9", "9"},
            {"bare_rec", "bare value"},
            {"icons:Default", "na"},
            {"icons:5", "partly"},
            {"flag0", "0"},
            {"flag1", "1"},
            {"hi", "Hi"},
            {"slot", "2200 600"},
            {"badrange", "12"},
            {"fmt", "nnn,nnn"},
            {"suf", "F"},
            {"six", "6"},
            {"blank", ""},
            {"zone_ny", "America/New_York"},
            {"zone_in", "Asia/Kolkata"},
            {"zone_path", "/etc/localtime"},
            {"fmt_time", "%Y-%m-%d %H:%M %Z"},
            {"day_mon", "1"},
            {"winter", "1201 228"},
            {"summer", "601 831"},
        };
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no case is judged on a
        // half-filled store.
        for (const auto& record : records)
            ASSERT_EQ(_DIFAccess->Update(record.first, record.second), DIFAccess::k_iDone);
        // These three differ in their expiration relative to the pinned time: 10 seconds past, 100
        // ahead and 500 ahead. future_time is another kind of record: its data is a time 60
        // seconds ahead, for IfCurrentAppend, which compares the value and not the expiration.
        DIF expired = dbtest::MakeDif("expired_rec", "old", 0, static_cast<uint32_t>(k_tNow - 10));
        DIF soon = dbtest::MakeDif("soon_rec", "x", 0, static_cast<uint32_t>(k_tNow + 100));
        DIF later = dbtest::MakeDif("later_rec", "x", 0, static_cast<uint32_t>(k_tNow + 500));
        DIF future = dbtest::MakeDif("future_time", std::to_string(k_tNow + 60).c_str());
        for (const DIF& record : {expired, soon, later, future})
            ASSERT_EQ(_DIFAccess->Update(record), DIFAccess::k_iDone);
        QuietTest::SetUp();
    }
    void TearDown() override
    {
        QuietTest::TearDown();
        vek::SetClockHook(nullptr);
    }
    // The returned pointer is good only until the next resolution, so the text is copied at once.
    // That lets a test hold or compare several results.
    std::string R(const char* pszReference) { return m_resolve.ResolveThis(pszReference, "page_rule"); }
    Resolve m_resolve;
};

// Both members are borrowed pointers; a text built at run time must outlive the table that points
// to it.
struct Case {
    const char* pszReference;
    const char* pszExpected;
};

// Nearly every row starts from Init, which sets the working value, so the text after it shows the
// effect of the filter under test alone. The list filters rest on one rule: a missing record is
// neither valid nor expired. NullIfAllExpired(expired_rec missing_rec) therefore empties the value
// and NullIfAnyExpired(bare_rec missing_rec) keeps it.
TEST_F(ResolveTest, FilterChains)
{
    // Named strings rather than temporaries, because the table keeps their c_str() pointers until
    // the loop ends. The minimum is now + 100 because expired_rec, 10 seconds in the past, and
    // bare_rec, which has no expiration, are passed over; with only those two the result is "0".
    const std::string soonExpiry = std::to_string(k_tNow + 100);
    const std::string laterExpiry = std::to_string(k_tNow + 500);
    // Conversion type 1 turns 12 into -11 ((12 - 32) * 5 / 9 = -11.1), while types 0 and 9 leave
    // it. Slot "2200 600" runs over midnight: 2330 and 500 lie inside, 1200 outside. Range ends
    // count as inside, so 6 passes "1 6", and an equal value is not greater, so 6 survives
    // NullIfAnyGreater(six). IfValidAppend takes its condition from the first record and its text
    // from the second; when the condition holds but the text record reads empty, the whole value
    // becomes empty.
    const Case cases[] = {
        {"@Init(12)TempConv(conv_c)", "-11"},
        {"@Init(12)TempConv(conv_f)", "12"},
        {"@Init(12)TempConv(conv9)", "12"},
        {"@Init(abc)TempConv(conv_c)", "abc"},
        {"bare_rec", "bare value"},
        {"missing_rec", ""},
        {"@Init(5)Lookup(icons)", "partly"},
        {"@Init(7)Lookup(icons)", "na"},
        {"@Init(5)Lookup(nothing)", "5"},
        {"@Init(sunny)DayNight(flag0)", "nsunny"},
        {"@Init(sunny)DayNight(flag1)", "sunny"},
        {"@Init(72)Prepend(hi)", "Hi  72"},
        {"@Init(72)Prepend1Space(hi)", "Hi 72"},
        {"missing_rec@Prepend(hi)", "Hi"},
        {"@Init(72)Prepend(blank)", "72"},
        {"@Init(x)Append(hi)", "x Hi"},
        {"missing_rec@Append(hi)", "Hi"},
        {"@Init(2330)NullIfOutsideAllSlots(slot)", "2330"},
        {"@Init(500)NullIfOutsideAllSlots(missing_rec slot)", "500"},
        {"@Init(1200)NullIfOutsideAllSlots(slot)", ""},
        {"@Init(x)NullIfOutsideRange(missing_rec 1 5)", ""},
        {"@Init(x)NullIfOutsideRange(six 1 6)", "x"},
        {"@Init(x)IfValidAppend(bare_rec expired_rec)", ""},
        {"@Init(x)IfValidAppend(bare_rec hi)", "xHi"},
        {"@Init(x)IfValidAppend(expired_rec hi)", "x"},
        {"@Init(x)IfCurrentAppend(future_time hi)", "xHi"},
        {"@Init(x)IfCurrentAppend(six hi)", "x"},
        {"@Init(a)StopIfAnyValid(missing_rec bare_rec)Init(b)", "a"},
        {"@Init(a)StopIfAnyValid(expired_rec)Init(b)", "b"},
        {"@Init(a)StopIfAnyExpired(expired_rec)Init(b)", "a"},
        {"@Init(a)NullIfAnyValid(missing_rec bare_rec)", ""},
        {"@Init(a)NullIfAnyValid(expired_rec)", "a"},
        {"@Init(a)NullIfAllExpired(expired_rec missing_rec)", ""},
        {"@Init(a)NullIfAllExpired(expired_rec bare_rec)", "a"},
        {"@Init(a)NullIfAnyExpired(bare_rec expired_rec)", ""},
        {"@Init(a)NullIfAnyExpired(bare_rec missing_rec)", "a"},
        {"@Init(a)NullIfAllValid(bare_rec missing_rec)", ""},
        {"@Init(a)NullIfAllValid(bare_rec expired_rec)", "a"},
        {"@Init(5)NullIfAnyGreater(six)", ""},
        {"@Init(6)NullIfAnyGreater(six missing_rec)", "6"},
        {"@Init(10)DistConv(conv2)", "3.0"},
        {"@Init(2)DistConv(conv2)", "0.7"},
        {"@Init(1000)DistConv(conv_c)", "300"},
        {"@Init(0.5)DistConv(conv3)", "0.9"},
        {"@Init(10)DistConv(conv3)", "16"},
        {"@Init(0.2)DistConv(conv4)", "0.51"},
        {"@Init(3)DistConv(conv4)", "7.6"},
        {"@Init(10)SpeedConv(conv_c)", "16"},
        {"@Init(30)PresConv(conv_c)", "1015"},
        {"@Init(1234)NumFormat(fmt)", "1,234"},
        {"@Init(n/a)NumFormat(fmt)", "n/a"},
        {"@Init(72)AddSuffix(suf)", "72F"},
        {"@Init(abc)AddSuffix(suf)", "abc"},
        {"@Init(abc)ToUpper(x)", "ABC"},
        {"missing_rec@UseAlternate(bare_rec)", "bare value"},
        {"@Init(a)Bogus(x)ToUpper(x)", "A"},
        {"@Init(x)SetToMinExpiration(later_rec soon_rec expired_rec bare_rec)", soonExpiry.c_str()},
        {"@Init(x)SetToMaxExpiration(soon_rec later_rec)", laterExpiry.c_str()},
        {"@Init(x)SetToMaxExpiration(expired_rec bare_rec)", "0"},
        {"  \"bare_rec\" @ Init(q)", "q"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed
    // reference tells which row it was.
    for (const Case& c : cases)
        EXPECT_EQ(R(c.pszReference), c.pszExpected) << c.pszReference;
}

// Only a finite number counts as one: words that begin like "nan" or "inf"
// keep their text, and no conversion makes an integer of what has none.
TEST_F(ResolveTest, OnlyFiniteNumbersAreNumbers)
{
    // 1e400 overflows a double, whereas 1e300 is finite but too large to convert; both keep their
    // text. Only the beginning has to be a number: "98.6 degrees" converts to 37 and loses its
    // words. -40 is the same in both temperature scales, so an unchanged text is the right
    // conversion there.
    const Case cases[] = {
        {"@Init(NaN)TempConv(conv_c)", "NaN"},
        {"@Init(nan)SpeedConv(conv_c)", "nan"},
        {"@Init(inf)PresConv(conv_c)", "inf"},
        {"@Init(-Infinity)DistConv(conv_c)", "-Infinity"},
        {"@Init(infinite)DistConv(conv3)", "infinite"},
        {"@Init(1e400)TempConv(conv_c)", "1e400"},
        {"@Init(-1e400)DistConv(conv2)", "-1e400"},
        {"@Init(1e300)TempConv(conv_c)", "1e300"},
        {"@Init(-1e300)SpeedConv(conv_c)", "-1e300"},
        {"@Init(1e300)PresConv(conv_c)", "1e300"},
        {"@Init(1e300)DistConv(conv3)", "1e300"},
        {"@Init(Nantucket)AddSuffix(suf)", "Nantucket"},
        {"@Init(Infield)AddSuffix(suf)", "Infield"},
        {"@Init(nan)NumFormat(fmt)", "nan"},
        {"@Init(-40)TempConv(conv_c)", "-40"},
        {"@Init(1e3)AddSuffix(suf)", "1e3F"},
        {"@Init(98.6 degrees)TempConv(conv_c)", "37"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(R(c.pszReference), c.pszExpected) << c.pszReference;
}

// The numbers of the records a filter names, and the values it compares,
// with the extremes a record can hold: each is held to its range, so no day
// or type wraps and nothing is converted or compared past what it can hold.
TEST_F(ResolveTest, ExtremeNumbersAreHeldToTheirRanges)
{
    // As a number, 250 nines are far beyond every integer type yet still finite as a double, so
    // this row tests the limiting to a range and not the handling of infinity.
    const std::string digits250(250, '9');
    // The day is the distance from Friday (5) to the wanted weekday, wrapped to a week: 0 gives (0
    // - 5 + 7) % 7 = 2, and a huge number, held to 6, gives 1. The pinned time is 1800000000, so
    // 2147483647 still lies ahead and appends "Hi", while 1e308, read as 1, lies in the past.
    const struct {
        std::string text;
        const char* pszDay;      // TimeString's day in New York, on a Friday (5)
        const char* pszTemp;     // TempConv of 12 with the text as the conversion type
        const char* pszCurrent;  // IfCurrentAppend with the text as the time
        bool bRange;             // the text is a range "text text" of its own
    } cases[] = {
        {"0", "02", "12", "x", true},
        {"-1", "02", "12", "x", true},
        {"2147483647", "01", "12", "xHi", true},
        {"-2147483648", "02", "12", "x", true},
        {"4294967296", "01", "12", "xHi", true},
        {"4294967297", "01", "12", "xHi", true},  // no type 1 past int
        {"1e308", "03", "-11", "x", false},       // read as its integer part, 1
        {"-1e308", "02", "12", "x", false},
        {"nan", "02", "12", "x", false},
        {"inf", "02", "12", "x", false},
        {digits250, "01", "12", "xHi", true},
        {"-" + digits250, "02", "12", "x", true},
    };
    for (const auto& c : cases) {
        // The trace shows at most 20 characters, which keeps the long digit rows readable.
        SCOPED_TRACE("text \"" + c.text.substr(0, 20) + "\"");
        ASSERT_EQ(_DIFAccess->Update("walk_number", c.text.c_str()), DIFAccess::k_iDone);
        ASSERT_EQ(_DIFAccess->Update("walk_range", (c.text + " " + c.text).c_str()), DIFAccess::k_iDone);
        EXPECT_EQ(R("@TimeString(zone_ny walk_number)").substr(0, 2), c.pszDay);
        EXPECT_EQ(R("@Init(12)TempConv(walk_number)"), c.pszTemp);
        EXPECT_EQ(R("@Init(x)IfCurrentAppend(walk_number hi)"), c.pszCurrent);
        // Value, start and end are the same text, so a readable range always holds its own value.
        // Texts such as "1e308" or "nan" make no range, and the value is emptied.
        EXPECT_EQ(R(("@Init(" + c.text + ")NullIfOutsideAllSlots(walk_range)").c_str()), c.bRange ? c.text : "");
        // The bounds span the whole int range, so whatever the record's text is read as, once held
        // to an int, lies inside and the value stays.
        EXPECT_EQ(R("@Init(x)NullIfOutsideRange(walk_number -2147483648 2147483647)"), "x");
        // The values the other filters read: each resolves.
        R(("@Init(" + c.text + ")StrfTime(fmt_time zone_ny)").c_str());
        // These results are not compared; the rows only require that each call returns.
        for (const char* pszFilter : {"SpeedConv", "PresConv", "DistConv", "NumFormat", "AddSuffix"})
            R(("@Init(" + c.text + ")" + pszFilter + "(walk_number)").c_str());
    }
}

TEST_F(ResolveTest, UpdateWritesTheValue)
{
    // Update passes the value on unchanged and stores it as a side effect, so this resolution has
    // to run before the record is read back.
    EXPECT_EQ(R("@Init(77)Update(written_rec)"), "77");
    EXPECT_EQ(Record("written_rec"), "77");
}

// Every malformed reference returns; the test's CTest time limit catches a loop.
TEST_F(ResolveTest, MalformedReferencesReturn)
{
    const char* references[] = {
        "@Init(",
        "@Init()ToUpper(x)",
        "rec@",
        "@",
        "",
        "@Init(a)trailing",
        "@(x)",
        "@Init(a))))",
        "\"unterminated",
        "@Init(a)NullIfOutsideRange(six)",
        "@Init(50)NullIfOutsideAllSlots(badrange)",
        "@CallSLangScript( )",
        "@Init(a)IfValidAppend(bare_rec)",
        "@Init(a)TimeString( )",
        "(((((",
        ")))))",
        "@@@@",
        "@Init(\"a)b\")ToUpper(x)",
    };
    // The results are dropped because only returning matters here; the few texts that are fixed
    // are checked below.
    for (const char* pszReference : references)
        R(pszReference);
    // badrange holds the single number 12 and so is no start and end pair; with no range holding
    // 50, the value is emptied.
    EXPECT_EQ(R("@Init(50)NullIfOutsideAllSlots(badrange)"), "");
    // Quotes keep the first ")" inside the argument instead of ending it.
    EXPECT_EQ(R("@Init(\"a)b\")ToUpper(x)"), "A)B");
    // A null reference resolves to an empty text, not to a null pointer. The std::string on the
    // right makes this a comparison of texts, not of addresses.
    EXPECT_EQ(m_resolve.ResolveThis(nullptr, "page_rule"), std::string());
    EXPECT_EQ(m_resolve.IsAKnownCommand(nullptr), Resolve::k_iNoFilter);
    // Filter names are matched with their case, so "lookup" is not Lookup.
    EXPECT_EQ(m_resolve.IsAKnownCommand("lookup"), Resolve::k_iNoFilter);
    EXPECT_EQ(m_resolve.IsAKnownCommand("CallSLangScript"), Resolve::k_iCallSLangScript);
}

TEST_F(ResolveTest, ScriptFilter)
{
    // greet.sl calls common_user_twice without defining it, so the common scripts are written as
    // well.
    WriteCommonScripts();
    // In S-Lang, _NARGS is the number of arguments passed and "= ()" takes one from the stack, so
    // the script must test the count before it pops.
    WriteScript("greet.sl",
                "define greet() {\n"
                "  if (_NARGS == 0) return \"nobody\";\n"
                "  variable who = ();\n"
                "  return \"hi \" + who + \" \" + string(common_user_twice(2));\n"
                "}\n");
    EXPECT_EQ(R("@Init(x)CallSLangScript(greet)"), "nobody");
    EXPECT_EQ(R("@Init(x)CallSLangScript(greet bob)"), "hi bob 4");
    // A script name with a path in it is refused and the value stays, whereas a plain name without
    // a script empties it.
    EXPECT_EQ(R("@Init(x)CallSLangScript(../greet bob)"), "x");
    EXPECT_EQ(R("@Init(x)CallSLangScript(nosuchscript)"), "");
}

TEST_F(ResolveTest, SuffixesForDisplayStrings)
{
    ASSERT_EQ(_DIFAccess->Update("c_temperature_suffix", "\xB0"), DIFAccess::k_iDone);
    // The literal is split because a hex escape takes in every hex digit that follows: "\xB0F"
    // would be read as one character.
    ASSERT_EQ(_DIFAccess->Update("c_cc_temperature_suffix",
                                 "\xB0"
                                 "F and far too long"),
              DIFAccess::k_iDone);
    // BuildWString gets a bare pointer and cannot check the size, so the caller must supply this
    // many bytes.
    char szOut[Resolve::k_iWStringSize];
    // The page chooses the suffix record: forecast uses c_temperature_suffix, current_conditions
    // uses c_cc_temperature_suffix. The record name decides whether a suffix applies at all.
    m_resolve.BuildWString("forecast", szOut, "72", "loc_temperature_hi");
    EXPECT_STREQ(szOut, "72\xB0");
    m_resolve.BuildWString("current_conditions", szOut, "72", "loc_temperature");
    EXPECT_STREQ(szOut,
                 "72\xB0"
                 "F and far ");                                     // at most 11 characters of suffix
    m_resolve.BuildWString("map", szOut, "72", "loc_temperature");  // no map suffix record
    EXPECT_STREQ(szOut, "72");
    m_resolve.BuildWString("forecast", szOut, "72", "temperature_label");
    EXPECT_STREQ(szOut, "72");
    // No suffix record was stored for precipitation by this test, yet "\xB2" is added; an empty
    // value gets no suffix.
    m_resolve.BuildWString("forecast", szOut, "1.2", "loc_mtd_precip");
    EXPECT_STREQ(szOut, "1.2\xB2");
    m_resolve.BuildWString("forecast", szOut, "", "loc_mtd_precip");
    EXPECT_STREQ(szOut, "");
}

TEST_F(ResolveTest, TimeTextsInNamedZonesMatchZoneinfo)
{
    const char* pszOldTz = std::getenv("TZ");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const std::string epoch = std::to_string(k_tNow);
    struct Zone {
        const char* pszName;
        const char* pszRecord;
    };
    // New York is five hours behind UTC in January and Kolkata five and a half ahead, so the two
    // cover both directions and an offset that is not a whole hour.
    const Zone zones[] = {{"America/New_York", "zone_ny"}, {"Asia/Kolkata", "zone_in"}};
    // zoneinfo's texts, from one run of the script: per zone the full time
    // and the hour and minute.
    std::vector<std::string> args = {epoch};
    // Each zone adds two name and format pairs; the loop below reads two lines per zone in this
    // same order.
    for (const Zone& zone : zones)
        args.insert(args.end(), {zone.pszName, "%Y-%m-%d %H:%M %Z", zone.pszName, "%H%M"});
    std::istringstream reference(imagetest::RunPython("foundation/core/tests/zone_time.py", args));
    for (const Zone& zone : zones) {
        std::string expected, hhmm;
        ASSERT_TRUE(std::getline(reference, expected) && std::getline(reference, hhmm)) << zone.pszName;
        EXPECT_EQ(R(("@Init(" + epoch + ")StrfTime(fmt_time " + zone.pszRecord + ")").c_str()), expected)
            << zone.pszName;
        // TimeString: day offset (Monday = 1 from a Friday wraps to 3), hour, minute.
        EXPECT_EQ(R(("@TimeString(" + std::string(zone.pszRecord) + " day_mon)").c_str()), "03" + hhmm) << zone.pszName;
    }
    // Without a zone record the process's zone is used, and it is left as it was.
    EXPECT_EQ(R("@Init(0)StrfTime(fmt_time)"), "2027-01-15 08:00 UTC");
    // StrfTime must leave the process's zone as it found it.
    EXPECT_STREQ(std::getenv("TZ"), "UTC");
    // A zone record naming a file is refused with a line naming it, and the
    // process's zone is used.
    const std::string before = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_EQ(R("@Init(0)StrfTime(fmt_time zone_path)"), "2027-01-15 08:00 UTC");
    EXPECT_EQ(R("@TimeString(zone_path)"), "050800");
    const std::string refused = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    // Puts the earlier output back into the new capture, so the fixture's capture goes on as if
    // uninterrupted, without the expected refusal lines.
    std::fputs(before.c_str(), stdout);
    const std::string note = "zone_path holds no zone name or zone rule: the unit's own zone is used.\n";
    // The second search starts one past the first hit, so the note must appear twice, once for
    // StrfTime and once for TimeString.
    const size_t iFirst = refused.find(note);
    EXPECT_TRUE(iFirst != std::string::npos && refused.find(note, iFirst + 1) != std::string::npos) << refused;
    EXPECT_STREQ(std::getenv("TZ"), "UTC");
    // Mid-January in New York lies in the winter range, not the summer one.
    EXPECT_EQ(R("@Init(v)NullIfAllDateRangesExpired(zone_ny summer winter)"), "v");
    // Ranges are month and day as one number: January 15 is 115, inside "1201 228", which runs
    // over the new year, and outside "601 831".
    EXPECT_EQ(R("@Init(v)NullIfAllDateRangesExpired(zone_ny summer)"), "");
    // Without the zone record there is no local date to judge by, so the value is kept.
    EXPECT_EQ(R("@Init(v)NullIfAllDateRangesExpired(missing_rec summer)"), "v");
    if (pszOldTz != nullptr)
        ::setenv("TZ", pszOldTz, 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// Each filter is an operation of its own on a working record; the Stop
// filters answer 1 when the chain is to stop.
TEST_F(ResolveTest, FilterOperationsOnARecord)
{
    // One record goes through all the calls, so each expectation builds on the value that the call
    // before it left.
    DIF rec = dbtest::MakeDif("work", "72");
    m_resolve.Prepend1SpaceFilter(&rec, "hi");
    EXPECT_STREQ(rec.szData, "Hi 72");
    m_resolve.InitFilter(&rec, "10");
    m_resolve.DistConvFilter(&rec, "conv2");
    EXPECT_STREQ(rec.szData, "3.0");
    m_resolve.TempConvFilter(&rec, "conv9");  // no such conversion
    EXPECT_STREQ(rec.szData, "3.0");
    // blank exists but reads empty and counts as expired, so not all listed records are valid and
    // the value stays. A missing name in its place would be ignored and the value emptied.
    m_resolve.NullIfAllValidFilter(&rec, "bare_rec blank");
    EXPECT_STREQ(rec.szData, "3.0");
    m_resolve.NullIfAnyValidFilter(&rec, "missing_rec bare_rec");
    EXPECT_STREQ(rec.szData, "");
    EXPECT_EQ(m_resolve.StopIfAnyValid("missing_rec bare_rec"), 1);
    EXPECT_EQ(m_resolve.StopIfAnyValid("missing_rec blank"), 0);
    EXPECT_EQ(m_resolve.StopIfAnyExpired("expired_rec"), 1);
    EXPECT_EQ(m_resolve.StopIfAnyExpired("bare_rec missing_rec"), 0);
}

// The time filters' zone: a zone set replaces the one before it, and
// restoring brings back the setting saved before, an unset TZ included.
TEST_F(ResolveTest, TimeFilterZoneSwitch)
{
    // Held for the whole test because it changes TZ itself. The lock is recursive, so SetTZString
    // can take it again on this thread.
    std::lock_guard<std::recursive_mutex> lock(vek::LocalZoneLock());
    const char* pszOldTz = std::getenv("TZ");
    // A copy, since the setenv calls below may change the storage that getenv returned.
    const std::string oldTz = pszOldTz != nullptr ? pszOldTz : "";
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    m_resolve.PreserveOrigTZString();
    EXPECT_STREQ(m_resolve.OrigTZString(), "Asia/Tokyo");
    m_resolve.SetTZString("America/New_York");
    EXPECT_EQ(vek::ZoneSetting(), "America/New_York");
    // 08:00 UTC is 03:00 in New York and 09:00 in Paris, so each hour shows which zone is in
    // force.
    EXPECT_EQ(vek::LocalTime(k_tNow).tm_hour, 3);
    // Set again without a restore in between: the new zone replaces the old one, and the restore
    // below must still return to Tokyo, not New York.
    m_resolve.SetTZString("Europe/Paris");
    EXPECT_EQ(vek::LocalTime(k_tNow).tm_hour, 9);
    m_resolve.RestoreOrigTZString();
    EXPECT_EQ(vek::ZoneSetting(), "Asia/Tokyo");

    ::unsetenv("TZ");
    ::tzset();
    m_resolve.PreserveOrigTZString();
    EXPECT_STREQ(m_resolve.OrigTZString(), "");
    m_resolve.SetTZString("America/New_York");
    m_resolve.RestoreOrigTZString();
    // The saved text is empty for an unset TZ, so only a null from getenv proves that the variable
    // was removed and not set to an empty string.
    EXPECT_EQ(std::getenv("TZ"), nullptr);
    // A time filter leaves the unset zone unset.
    EXPECT_EQ(R("@TimeString(zone_ny)"), "050300");
    EXPECT_EQ(std::getenv("TZ"), nullptr);

    // No else is needed: at this point TZ is already unset.
    if (pszOldTz != nullptr)
        ::setenv("TZ", oldTz.c_str(), 1);
    ::tzset();
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The environment must be registered before RUN_ALL_TESTS, which is why the test has its own
    // main. GoogleTest takes ownership of the object and deletes it.
    testing::AddGlobalTestEnvironment(new scripttest::Environment);
    return RUN_ALL_TESTS();
}
