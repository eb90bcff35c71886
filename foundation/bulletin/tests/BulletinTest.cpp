// The bulletin record against a temporary record database: raw records
// parsed and checked, canned templates filled, stored bulletins written,
// loaded, ordered and mapped to display slots.
#include "foundation/bulletin/tests/BulletinFixture.h"

#include "foundation/core/VekLocalTime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Follows a bulletin record through its life on a temporary record database: create parses and
// checks a raw record, store writes the processed records, load reads them back and mapToVro
// points a display slot at them. Template filling, time display, ordering and duplicate detection
// are tested on objects whose fields are set directly, without a raw record. Most tests walk a
// table of cases, building a new Bulletin where leftover fields would matter and draining the
// console before the call whose output they check. The zone is fixed to UTC so that shown times do
// not depend on the machine.
constexpr uint32_t k_ulLater = 1900000000;        // an expiry still to come
constexpr int32_t k_tWednesday1905 = 1799867100;  // 2027-01-13 19:05 UTC
constexpr int32_t k_tWednesday0030 = 1799800200;  // 2027-01-13 00:30 UTC
// Only the first five colons separate fields, so the text may hold "5:30". The dash after the last
// issue code must not produce an empty code.
const std::string k_sGood =
    "1799867100:FLWATL:FLWUS1:30/2/GAC001-GAC003-/3/VTEC LINE:Fulton and DeKalb:Flooding "
    "expected until 5:30 PM.";

using Strings = std::vector<std::string>;

class BulletinTest : public BulletinFixture {
protected:
    void SetUp() override
    {
        // The base creates the table whose pointer the bulletin is given, so the order cannot be
        // swapped.
        BulletinFixture::SetUp();
        m_pBulletin = std::make_unique<Bulletin>(m_pDifs.get());
    }
    void TearDown() override
    {
        // Releases the bulletin while the table it points to still exists; the base then destroys
        // the table.
        m_pBulletin.reset();
        BulletinFixture::TearDown();
    }
    std::string RawKey(const std::string& id) { return "loc_0000000_bulletin_" + id + "_raw"; }

    // As a member it is set up before SetUp runs, so every time formatted in a test is already in
    // this zone.
    vek::ZoneSwitch m_utc{"UTC0"};
    std::unique_ptr<Bulletin> m_pBulletin;
};

TEST_F(BulletinTest, RawRecordsAreSplitAndChecked)
{
    struct Case {
        const char* pszName;
        std::string value;
        uint32_t ulExpires;
        int iResult;
        std::string pil, xpil, text;
        int32_t nType, nPriority, nGroup;
        int bClearing, bCounty, bZone;
        Strings counties, zones;
        std::vector<const char*> lines;
    };
    // Priority is type plus sub-priority, so 30/2 gives 32 and 30/9 gives 39, where the 9 marks a
    // clearing bulletin. The third letter of the first code picks the kind, in either case: GAX001
    // comes first, so even GAC002 lands in the zone list. The expired record is not parsed, so
    // type 20, priority 0 and group 4 are what the object holds without one.
    const Case cases[] = {
        {"county bulletin, text keeps its colons",
         k_sGood,
         k_ulLater,
         0,
         "FLWATL",
         "FLWUS1",
         "Flooding expected until 5:30 PM.",
         30,
         32,
         3,
         0,
         1,
         0,
         {"GAC001", "GAC003"},
         {},
         {}},
        {"clearing bulletin",
         "1799867100:P:X:30/9/gaz021/2/V:A:T",
         k_ulLater,
         0,
         "P",
         "X",
         "T",
         30,
         39,
         2,
         1,
         0,
         1,
         {},
         {"gaz021"},
         {}},
        {"unknown kind letter goes to the zones",
         "1799867100:P:X:10/1/GAX001-GAC002/2/V:A:T",
         k_ulLater,
         0,
         "P",
         "X",
         "T",
         10,
         11,
         2,
         0,
         0,
         0,
         {},
         {"GAX001", "GAC002"},
         {}},
        // The empty PIL field is skipped: every later field moves up by one.
        {"empty second field",
         "1799867100::FLWUS1:30/2/GAC001/3/V:Areas:Text",
         k_ulLater,
         1,
         "FLWUS1",
         "30/2/GAC001/3/V",
         "",
         0,
         0,
         4,
         0,
         0,
         0,
         {},
         {"Areas"},
         {"Data Validation: Missing or Bad Group"}},
        {"group and type 0",
         "1799867100:P:X:0/0/GAC001/0/V:A:T",
         k_ulLater,
         1,
         "P",
         "X",
         "T",
         0,
         0,
         0,
         0,
         1,
         0,
         {"GAC001"},
         {},
         {"Data Validation: Missing or Bad Group\nData Validation: Missing or Bad Group\n"}},
        {"no issue codes",
         "1799867100:P:X:30/2/-/3/V:A:T",
         k_ulLater,
         1,
         "P",
         "X",
         "T",
         30,
         32,
         3,
         0,
         0,
         0,
         {},
         {},
         {"Data Validation: The County/Zone Issue List is empty.\nError: Can't determine which counties/zones this "
          "bulletin is addressed to.\n"}},
        {"expired raw record",
         k_sGood,
         1000,
         1,
         "",
         "",
         "",
         20,
         0,
         4,
         0,
         0,
         0,
         {},
         {},
         {"[loc_0000000_bulletin_7_raw] No Data Found. Bulletin content may be expired.\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Put(RawKey("7"), c.value, c.ulExpires);
        // A new object for each case, since fields that create does not reach would otherwise
        // still show the values of the previous case.
        Bulletin bulletin(m_pDifs.get());
        Printed();
        EXPECT_EQ(bulletin.create("7"), c.iResult);
        const std::string printed = Printed();
        for (const char* pszLine : c.lines)
            EXPECT_NE(printed.find(pszLine), std::string::npos) << printed;
        // The valid flag has to agree with the return code: set exactly when create returned 0.
        EXPECT_EQ(bulletin.m_bValid, c.iResult == 0);
        EXPECT_EQ(bulletin.m_csPil, c.pil);
        EXPECT_EQ(bulletin.m_csXPil, c.xpil);
        EXPECT_EQ(bulletin.m_csText, c.text);
        EXPECT_EQ(bulletin.m_nType, c.nType);
        EXPECT_EQ(bulletin.m_nPriority, c.nPriority);
        EXPECT_EQ(bulletin.m_nGroup, c.nGroup);
        EXPECT_EQ(bulletin.m_b999999, c.bClearing);
        EXPECT_EQ(bulletin.m_bCountyBased, c.bCounty);
        EXPECT_EQ(bulletin.m_bZoneBased, c.bZone);
        EXPECT_EQ(bulletin.m_vCountyList, c.counties);
        EXPECT_EQ(bulletin.m_vZoneList, c.zones);
    }
    // The good bulletin's times and texts.
    Put(RawKey("7"), k_sGood, k_ulLater);
    // The last case left an expired record under this key, which is why the good one is written
    // again before this create.
    ASSERT_EQ(m_pBulletin->create("7"), 0);
    EXPECT_EQ(m_pBulletin->m_nValidTime, k_tWednesday1905);
    // No clock or day-name record exists in this test, so the time is in 12-hour form and has no
    // weekday.
    EXPECT_EQ(m_pBulletin->m_csValidTime, "7:05 PM UTC");
    // The expiration is that of the raw record in the database; the first field of the text is the
    // valid time and sets a different member.
    EXPECT_EQ(m_pBulletin->m_tExpiration, k_ulLater);
    EXPECT_EQ(m_pBulletin->m_csAreas, "Fulton and DeKalb");
    EXPECT_EQ(m_pBulletin->m_csVtec, "VTEC LINE");
    // The issue list is kept as received, with its closing dash, while the parsed list above holds
    // just the two codes.
    EXPECT_EQ(m_pBulletin->m_csIssueList, "GAC001-GAC003-");
}

TEST_F(BulletinTest, GroupFieldNumbersBeyondTheirRangesRefuseTheBulletin)
{
    // Each refused line is just outside one limit or far past the range of int, so a number that
    // wrapped into range would be noticed. The last case sits on all three upper limits and is
    // taken.
    struct {
        const char* pszGroup;
        const char* pszLine;  // nullptr: taken
    } const cases[] = {
        {"2147483647/2147483647/GAC001/3/V", "Bulletin::parseRawData() type [2147483647] is no number from 0 to 99\n"},
        {"99999999999/2/GAC001/3/V", "type [99999999999] is no number from 0 to 99\n"},
        {"-30/2/GAC001/3/V", "type [-30] is no number from 0 to 99\n"},
        {"30/2147483647/GAC001/3/V", "sub-priority [2147483647] is no number from 0 to 9\n"},
        // A sub-priority of 10 would load back as the next type.
        {"30/10/GAC001/3/V", "sub-priority [10] is no number from 0 to 9\n"},
        // Group 100 would not fit the storage key's two digits.
        {"30/2/GAC001/100/V", "group [100] is no number from 0 to 99\n"},
        {"99/9/GAC001/99/V", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszGroup);
        Put(RawKey("7"), std::string("1799867100:P:X:") + c.pszGroup + ":A:T", k_ulLater);
        Bulletin bulletin(m_pDifs.get());
        Printed();
        EXPECT_EQ(bulletin.create("7"), c.pszLine != nullptr ? 1 : 0);
        const std::string printed = Printed();
        if (c.pszLine != nullptr) {
            EXPECT_NE(printed.find(c.pszLine), std::string::npos) << printed;
            continue;
        }
        // 99 plus 9, the highest priority that the ranges allow; the sub-priority 9 also makes it
        // a clearing bulletin.
        EXPECT_EQ(bulletin.m_nPriority, 108);
        EXPECT_EQ(bulletin.m_nGroup, 99);
        EXPECT_EQ(bulletin.m_b999999, 1);
    }
}

TEST_F(BulletinTest, IdsThatNameNoRawRecordAreRefused)
{
    // An id of exactly the longest length is accepted and gives a key of 21 + 38 + 4 = 63
    // characters; one more character is refused below.
    const std::string longest(Bulletin::k_iMaxIdLength, 'x');
    Put(RawKey(longest), k_sGood, k_ulLater);
    EXPECT_EQ(m_pBulletin->create(longest), 0);
    struct {
        std::string id;
        const char* pszLine;
    } const cases[] = {
        {"", "Bulletin::create() Bad call (null Bulletin Id).\n"},
        {"8", "readDifRec failed for [loc_0000000_bulletin_8_raw]\n"},
        {longest + "y", "Bulletin::create() Bulletin Id longer than 38 characters refused: ["},
    };
    for (const auto& c : cases) {
        Bulletin bulletin(m_pDifs.get());
        Printed();
        EXPECT_EQ(bulletin.create(c.id), 1) << c.id;
        EXPECT_NE(Printed().find(c.pszLine), std::string::npos) << c.id;
    }
    // A raw record whose create failed stays; removeRawData deletes it.
    Put(RawKey("9"), "bad", k_ulLater);
    Bulletin bad(m_pDifs.get());
    // create keeps the id even when it fails, which is how removeRawData, called without an
    // argument, finds the record.
    EXPECT_EQ(bad.create("9"), 1);
    EXPECT_TRUE(Has(RawKey("9")));
    EXPECT_EQ(bad.removeRawData(), 0);
    EXPECT_FALSE(Has(RawKey("9")));
    // Removing a record that is already gone is a success, so the call may be repeated.
    EXPECT_EQ(bad.removeRawData(), 0);
}

TEST_F(BulletinTest, TimesAreShownInTheUnitsClockWithTheDayName)
{
    // 4294967297 and -4294967295 are both 1 plus or minus a multiple of 2^32; cut down to 32 bits
    // they would select the 24-hour clock. "1e308" is read up to the letter and gives 1, and "nan"
    // gives 0.
    struct {
        const char* pszClock;  // nullptr: no record
        const char* pszDayPrefix;
        int32_t tTime;
        const char* pszShown;
    } const cases[] = {
        {nullptr, nullptr, k_tWednesday1905, "7:05 PM UTC Wednesday"},
        {"0", nullptr, k_tWednesday0030, "12:30 AM UTC Wednesday"},
        {"1", nullptr, k_tWednesday0030, "0:30 UTC Wednesday"},
        {"1", "Tag", k_tWednesday1905, "19:05 UTC Mittwoch"},
        {"1", "None", k_tWednesday1905, "19:05 UTC"},
        // ClockTypesPastInt: the type is read for its integer part, numbers
        // past int held to its ends, so only a 1 is the 24-hour clock.
        {"1.9", nullptr, k_tWednesday1905, "19:05 UTC Wednesday"},
        {"4294967297", nullptr, k_tWednesday1905, "7:05 PM UTC Wednesday"},
        {"-4294967295", nullptr, k_tWednesday1905, "7:05 PM UTC Wednesday"},
        {"1e308", nullptr, k_tWednesday1905, "19:05 UTC Wednesday"},
        {"nan", nullptr, k_tWednesday1905, "7:05 PM UTC Wednesday"},
    };
    // The number is the weekday counted from Sunday as 0, so 3 is the Wednesday both test times
    // fall on.
    Put("NumToDayName:3", "Wednesday");
    Put("Tag:3", "Mittwoch");
    // An empty day name must leave no space at the end, as the "None" case checks.
    Put("None:3", "");
    for (const auto& c : cases) {
        // Both settings are removed in each round so that nullptr in the table means no record
        // rather than the previous value.
        m_pDifs->Delete("c_clock_time_type");
        m_pDifs->Delete("c_bulletin_num_to_day_name");
        if (c.pszClock != nullptr)
            Put("c_clock_time_type", c.pszClock);
        if (c.pszDayPrefix != nullptr)
            Put("c_bulletin_num_to_day_name", c.pszDayPrefix);
        EXPECT_EQ(m_pBulletin->formatTime_tValue(c.tTime), c.pszShown);
    }
}

TEST_F(BulletinTest, TemplatesAreFilledFromTheBulletinAndTheUnit)
{
    Put("CannedBulletinAlertName:FLW001", "Flood Warning");
    Put("c_bulletin_the_county_of", "for the county of");
    Put("c_bulletin_the_counties_of", "for the counties of");
    // Three secondary counties besides the primary, so slots 0 to 3 below all count as this
    // unit's.
    Put("c_mcb_sec_county_count", "3");
    const char* apszCodes[] = {"GAC001", "GAC002", "GAC003", "GAC004"};
    const char* apszNames[] = {"Fulton", "DeKalb", "Cobb", "Clayton"};
    for (int i = 0; i < 4; ++i) {
        Put("loc_0000000_county_0" + std::to_string(i) + "_code", apszCodes[i]);
        // The name record is keyed by the code itself, for example loc_0GAC001_location_name, and
        // not by the slot.
        Put(std::string("loc_0") + apszCodes[i] + "_location_name", apszNames[i]);
    }
    Put("c_nws_zone", "GAZ021");
    Put("loc_0GAZ021_location_name", "Metro Atlanta");
    // Set by hand in place of create: these three members are what the variables read from the
    // bulletin.
    m_pBulletin->m_csXPil = "FLW001";
    m_pBulletin->m_csValidTime = "7:05 PM EST";
    m_pBulletin->m_bCountyBased = 1;

    // The names follow the order in the bulletin, not the unit's: GAC003 before GAC001 gives "Cobb
    // and Fulton". A lone % at the end vanishes, and two variables without a space between them
    // form one unknown name that is put back as it was. When no county is left, the punctuation
    // after the variable still stands.
    struct {
        Strings counties;
        bool bAnd;
        std::string text;
        std::string filled;
    } const cases[] = {
        {{"GAC001"},
         true,
         "A %ALERT_NAME is in effect %COUNTY_LIST until %EXPIRATION_TIME.",
         "A Flood Warning is in effect for the county of Fulton until 7:05 PM EST. "},
        // GAC009 is not one of this unit's counties and is left out.
        {{"GAC001", "GAC009", "GAC002", "GAC004"},
         true,
         "x %COUNTY_LIST",
         "x for the counties of Fulton, DeKalb and Clayton "},
        {{"GAC003", "GAC001"}, true, "%COUNTY_LIST", "COUNTY_LIST"},
        {{"GAC003", "GAC001"}, true, "x %COUNTY_LIST", "x for the counties of Cobb and Fulton "},
        {{"GAC003", "GAC001"}, false, "x %COUNTY_LIST", "x for the counties of Cobb Fulton "},
        {{"GAC009"}, true, "x %COUNTY_LIST.", "x . "},
        {{}, true, "In %ZONE_LIST (%UNKNOWN) now.", "In Metro Atlanta (%UNKNOWN) now."},
        {{}, true, "Both %ALERT_NAME%ZONE_LIST joined", "Both %ALERT_NAME%ZONE_LIST joined"},
        {{}, true, "Ends with %", "Ends with "},
        {{}, true, "  lines\n\n broken  \n  up \x01\x7f\xc3\xa9", " lines broken  up \x7f\xc3\xa9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        m_pDifs->Delete("c_bulletin_and");
        if (c.bAnd)
            Put("c_bulletin_and", "and");
        m_pBulletin->m_vCountyList = c.counties;
        EXPECT_EQ(m_pBulletin->getBulletinText(c.text), c.filled);
    }
    // Drops what the cases above printed, since the next two checks compare the whole output.
    Printed();
    m_pBulletin->m_vCountyList = {"GAC009"};
    EXPECT_EQ(m_pBulletin->lookupVar("COUNTY_LIST"), "");
    EXPECT_EQ(Printed(), "Invalid (NULL) county list\n");
    // The same empty result as before but for another reason, so the printed line is what tells
    // the two apart.
    m_pBulletin->m_bCountyBased = 0;
    EXPECT_EQ(m_pBulletin->lookupVar("COUNTY_LIST"), "");
    EXPECT_EQ(Printed(), "COUNTY_LIST substitution not valid for non-county-based bulletin id !\n");
    EXPECT_EQ(m_pBulletin->findZone("GAZ021"), 1);
    EXPECT_EQ(m_pBulletin->findZone("GAZ022"), 0);
    // This unit's counties are those the manager keeps: the count is held to
    // the 31 secondary counties, a negative one to none but the primary.
    const struct {
        // A count of 2 searches slots 0 to 2 and misses GAC004 in slot 3. The eleven-digit counts
        // are held to 31 and 0, so the first still finds GAC004 and the second still finds the
        // primary.
        const char* pszCount;
        const char* pszCode;
        int iFound;
    } counties[] = {{"3", "GAC004", 1},  {"2", "GAC004", 0},           {"-1", "GAC001", 1},
                    {"-1", "GAC002", 0}, {"99999999999", "GAC004", 1}, {"-99999999999", "GAC001", 1}};
    for (const auto& c : counties) {
        Put("c_mcb_sec_county_count", c.pszCount);
        EXPECT_EQ(m_pBulletin->findCounty(c.pszCode), c.iFound) << c.pszCount << " " << c.pszCode;
    }

    // A punctuation tail longer than 255 characters is cut.
    const std::string tail = "(" + std::string(300, 'x');
    // The tail is 301 characters with its parenthesis, of which 255 stay: the parenthesis and 254
    // letters. The space after the variable is added after the cut and is not part of the limit.
    EXPECT_EQ(m_pBulletin->getBulletinText("a %ZONE_LIST" + tail), "a Metro Atlanta" + tail.substr(0, 255) + " ");
    EXPECT_NE(Printed().find("Bulletin::fillTemplateVars() Text after %ZONE_LIST cut to 255 characters"),
              std::string::npos);
}

// A stored bulletin: the six records, the raw record gone, loaded back, and
// the display slot's alias records leading to it.
TEST_F(BulletinTest, StoresLoadsAndMapsToADisplaySlot)
{
    Put("perm_bkg:Default", "1");
    Put(RawKey("7"), k_sGood, k_ulLater);
    ASSERT_EQ(m_pBulletin->create("7"), 0);
    // Group 3 from the raw record and slot 0 from the argument make the key g03_c00 checked next.
    ASSERT_EQ(m_pBulletin->store(0, {"GAC001"}), 0);
    EXPECT_EQ(m_pBulletin->m_csStorageKey, "g03_c00");
    EXPECT_FALSE(Has(RawKey("7")));
    const std::string prefix = "l_bulletin_g03_c00";
    DIF dif{};
    for (const auto& [suffix, value] :
         std::vector<std::pair<std::string, std::string>>{{"_x_pil", "FLWUS1"},
                                                          {"_valid_time", "1799867100"},
                                                          {"_priority", "32"},
                                                          {"_text", "Flooding expected until 5:30 PM."},
                                                          {"_page_is_valid", "1"}}) {
        ASSERT_TRUE(Get(prefix + suffix, dif)) << suffix;
        EXPECT_EQ(std::string(dif.szData), value);
        // These records take over the expiry of the raw record, so they lapse together.
        EXPECT_EQ(dif.ulExpirationDate, k_ulLater);
    }
    ASSERT_TRUE(Get(prefix + "_last_stamp", dif));
    // The stamp alone is stored without an expiry, so it can outlast the bulletin it belongs to.
    EXPECT_EQ(dif.ulExpirationDate, 0u);
    const uint32_t ulStamp = static_cast<uint32_t>(std::stoul(dif.szData));
    // The stamp is the time of storing; five seconds allow for a slow run.
    EXPECT_GE(ulStamp, static_cast<uint32_t>(time(nullptr)) - 5);

    // A second object, so that the values checked below can only come from the database.
    Bulletin loaded(m_pDifs.get());
    ASSERT_EQ(loaded.load("g03_c00"), 0);
    // The type is not stored on its own: load derives it from the priority, 32 giving 30.
    EXPECT_EQ(loaded.m_nType, 30);
    EXPECT_EQ(loaded.m_nPriority, 32);
    EXPECT_EQ(loaded.m_nGroup, 3);
    EXPECT_EQ(loaded.m_nSlot, 0);
    // Slot 0 means the primary county, and any other slot a secondary one.
    EXPECT_EQ(loaded.m_bPrimary, 1);
    EXPECT_EQ(loaded.m_bSecondary, 0);
    EXPECT_EQ(loaded.m_b999999, 0);
    EXPECT_EQ(loaded.m_nLastStamp, ulStamp);
    // A stamp past its range is held to it: no stamp wraps into another.
    for (const auto& [text, ulHeld] :
         std::vector<std::pair<std::string, uint32_t>>{{"-1", 0u},
                                                       {"4294967296", 4294967295u},
                                                       {std::string(250, '9'), 4294967295u},
                                                       {"1e308", 1u},
                                                       {"nan", 0u},
                                                       {"1700000000", 1700000000u}}) {
        Put(prefix + "_last_stamp", text);
        Bulletin held(m_pDifs.get());
        // load has to succeed with an odd stamp: the value is held to 0 or 4294967295, and the
        // bulletin is not refused.
        ASSERT_EQ(held.load("g03_c00"), 0);
        EXPECT_EQ(held.m_nLastStamp, ulHeld) << text;
    }
    EXPECT_EQ(loaded.m_csText, "Flooding expected until 5:30 PM.");
    EXPECT_EQ(loaded.m_tExpiration, k_ulLater);

    ASSERT_EQ(loaded.mapToVro(1), 0);
    // A value that starts with # names another record. Value shows that link itself, while Read
    // follows it to the text.
    EXPECT_EQ(Value("l_bulletin_01_x_pil"), "#l_bulletin_g03_c00_x_pil");
    // The display's type record leads to the priority record, so it reads 32 and not 30.
    EXPECT_EQ(Value("l_bulletin_01_type"), "#l_bulletin_g03_c00_priority");
    EXPECT_EQ(Value("l_bulletin_01_last_stamp"), "#l_bulletin_g03_c00_last_stamp");
    EXPECT_EQ(Value("l_bulletin_01_text"), "#l_bulletin_g03_c00_text");
    EXPECT_EQ(Value("l_perm001_page_is_valid"), "#l_bulletin_g03_c00_page_is_valid");
    EXPECT_EQ(Value("l_perm001_page_can_expire"), "1");
    // The priority is linked under the name type only; there is no alias with its own name.
    EXPECT_FALSE(Has("l_bulletin_01_priority"));
    EXPECT_EQ(Read("l_bulletin_01_text"), "Flooding expected until 5:30 PM.");
    EXPECT_EQ(Read("l_bulletin_01_type"), "32");

    // Deleted: the valid-time and page-valid records stay, load fails.
    EXPECT_EQ(loaded.removeProcessedData("g03_c00"), 0);
    for (const char* pszGone : {"_x_pil", "_priority", "_text", "_last_stamp"})
        EXPECT_FALSE(Has(prefix + pszGone)) << pszGone;
    EXPECT_TRUE(Has(prefix + "_valid_time"));
    EXPECT_TRUE(Has(prefix + "_page_is_valid"));
    EXPECT_EQ(Bulletin(m_pDifs.get()).load("g03_c00"), 1);
    // Deleting a second time returns 0 as well, though the records are already gone.
    EXPECT_EQ(loaded.removeProcessedData("g03_c00"), 0);
    Printed();
    EXPECT_EQ(Bulletin(m_pDifs.get()).load(""), 1);
    EXPECT_EQ(Printed(), "Bulletin::load()  Error loading bulletin. No storage key provided.\n");
}

TEST_F(BulletinTest, StoreNeedsABackgroundAndCutsALongCannedText)
{
    Put(RawKey("7"), k_sGood, k_ulLater);
    ASSERT_EQ(m_pBulletin->create("7"), 0);
    // There is no background record yet. The refusal comes before anything is written or deleted,
    // so the same object can be stored again further down.
    EXPECT_EQ(m_pBulletin->store(0, {"GAC001"}), 1);
    EXPECT_FALSE(Has("l_bulletin_g03_c00_x_pil"));
    EXPECT_TRUE(Has(RawKey("7")));

    // Its own background is enough; the canned text replaces the raw one.
    Put("perm_bkg:FLWUS1", "bkg");
    // 2000 letters, a space, a name of 100 and the space put after a variable make 2102
    // characters. Cut to 2047, 2001 of them are the letters and the space, which leaves 46
    // characters of the name.
    Put("CannedBulletinText:FLWUS1", std::string(2000, 'y') + " %ALERT_NAME");
    Put("CannedBulletinAlertName:FLWUS1", std::string(100, 'z'));
    Printed();
    ASSERT_EQ(m_pBulletin->store(0, {"GAC001"}), 0);
    EXPECT_NE(Printed().find("Bulletin::store() Text of 2102 characters cut to 2047"), std::string::npos);
    EXPECT_EQ(Value("l_bulletin_g03_c00_text"), std::string(2000, 'y') + " " + std::string(46, 'z'));
}

TEST_F(BulletinTest, ExpiredAndClearingBulletinsLoadAsStored)
{
    // Writes neither a valid-time nor a page-valid record, and load succeeds without them.
    const auto storeRecords = [this](const std::string& key, const char* pszPriority, uint32_t ulExpires) {
        Put("l_bulletin_" + key + "_x_pil", "FLWUS1", ulExpires);
        Put("l_bulletin_" + key + "_text", "text", ulExpires);
        Put("l_bulletin_" + key + "_priority", pszPriority, ulExpires);
        Put("l_bulletin_" + key + "_last_stamp", "4000000000");
    };
    // An expiry of 1000 is long past. The stamp has none and remains readable, but it does not
    // make the bulletin loadable.
    storeRecords("g01_c00", "32", 1000);
    storeRecords("g02_c05", "39", k_ulLater);
    storeRecords("g03_c01", "7", k_ulLater);
    Bulletin expired(m_pDifs.get());
    EXPECT_EQ(expired.load("g01_c00"), 1);
    Bulletin clearing(m_pDifs.get());
    ASSERT_EQ(clearing.load("g02_c05"), 0);
    EXPECT_EQ(clearing.m_nType, 30);
    EXPECT_EQ(clearing.m_b999999, 1);
    EXPECT_EQ(clearing.m_bSecondary, 1);
    EXPECT_EQ(clearing.m_nSlot, 5);
    // Above the largest signed 32-bit number, so the stamp has to be kept unsigned from record to
    // member.
    EXPECT_EQ(clearing.m_nLastStamp, 4000000000u);
    Bulletin low(m_pDifs.get());
    ASSERT_EQ(low.load("g03_c01"), 0);
    // A priority of 7 belongs to no type, and the result is -1 rather than 0.
    EXPECT_EQ(low.m_nType, -1);
}

TEST_F(BulletinTest, DisplayOrder)
{
    struct Shown {
        int32_t nType, nPriority;
        int bPrimary;
        uint32_t nStamp;
    };
    struct {
        Shown a, b;
        // 1 means that the first argument is shown before the second. Both orders are asked
        // because a 0 alone does not tell an equal bulletin from a later one; equal ones give 0
        // both ways, as a sort predicate must. The fourth case would turn around if stamps were
        // compared as signed numbers.
        int iAB, iBA;
    } const cases[] = {
        {{40, 41, 0, 1}, {30, 39, 1, 9}, 1, 0},            // the type first
        {{30, 31, 1, 1}, {30, 38, 0, 9}, 1, 0},            // then primary before secondary
        {{30, 35, 1, 1}, {30, 32, 1, 9}, 1, 0},            // then the priority
        {{30, 32, 0, 4000000000u}, {30, 32, 0, 9}, 1, 0},  // then the newer stamp, unsigned
        {{30, 32, 1, 5}, {30, 32, 1, 5}, 0, 0},            // equal: neither first
        {{-1, 5, 1, 5}, {10, 10, 0, 5}, 0, 1},             // signed types
    };
    for (const auto& c : cases) {
        Bulletin a(m_pDifs.get()), b(m_pDifs.get());
        for (auto [pBulletin, pShown] : {std::pair{&a, &c.a}, std::pair{&b, &c.b}}) {
            pBulletin->m_nType = pShown->nType;
            pBulletin->m_nPriority = pShown->nPriority;
            pBulletin->m_bPrimary = pShown->bPrimary;
            pBulletin->m_bSecondary = !pShown->bPrimary;
            pBulletin->m_nLastStamp = pShown->nStamp;
        }
        EXPECT_EQ(Bulletin::compareByDisplayRules(a, b), c.iAB);
        EXPECT_EQ(Bulletin::compareByDisplayRules(b, a), c.iBA);
        // compareByType looks at the type alone, so pairs that differ only in a later rule give 0
        // here.
        EXPECT_EQ(Bulletin::compareByType(a, b), c.a.nType > c.b.nType ? 1 : 0);
    }
    // Group and slot are padded to two digits each, the form that the stored record names are
    // built from.
    EXPECT_EQ(Bulletin::createStorageKey(3, 0), "g03_c00");
    EXPECT_EQ(Bulletin::createStorageKey(12, 31), "g12_c31");
}

// A canned bulletin yields to a stored native one of the same kind, group,
// slot, priority and valid time.
TEST_F(BulletinTest, NativeDuplicates)
{
    // The two letters after the first three of an XPIL are compared with this setting, so FLWEN1
    // is native and FLWES1 is not.
    Put("c_bulletin_native_language", "EN");
    struct {
        const char* pszStored;  // nullptr: nothing stored
        const char* pszPriority;
        const char* pszValid;
        const char* pszOwn;
        int iResult;
    } const cases[] = {
        {"FLWEN1", "32", "1799867100", "FLW001", 1},
        {"FLWEN1", "32", "1799867100", "FLWEN1", 0},  // this one is not canned
        {"FLWES1", "32", "1799867100", "FLW001", 0},  // not native
        {"FLWEN2", "32", "1799867100", "FLW001", 0},  // another kind
        {"SVREN1", "32", "1799867100", "SVR001", 1},
        {"FLWEN1", "33", "1799867100", "FLW001", 0},
        {"FLWEN1", "32", "1799867101", "FLW001", 0},
        // Stored numbers are read for their integer part, past int held to it.
        {"FLWEN1", "32.9x", "1799867100.5", "FLW001", 1},
        {"FLWEN1", "4294967328", "1799867100", "FLW001", 0},
        {"FLWEN1", "32", "99999999999999999999", "FLW001", 0},
        {nullptr, nullptr, nullptr, "FLW001", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszOwn + std::string(" ") + (c.pszStored ? c.pszStored : "-"));
        // Removes the three records the comparison reads, so the nullptr case finds an empty slot.
        for (const char* pszSuffix : {"_x_pil", "_priority", "_valid_time"})
            m_pDifs->Delete((std::string("l_bulletin_g03_c02") + pszSuffix).c_str());
        if (c.pszStored != nullptr) {
            Put("l_bulletin_g03_c02_x_pil", c.pszStored);
            Put("l_bulletin_g03_c02_priority", c.pszPriority);
            Put("l_bulletin_g03_c02_valid_time", c.pszValid);
        }
        Bulletin bulletin(m_pDifs.get());
        // Group, priority and valid time match the first stored case, so in the table any result
        // of 0 is due to the one thing that case changes.
        bulletin.m_nGroup = 3;
        bulletin.m_nPriority = 32;
        bulletin.m_nValidTime = k_tWednesday1905;
        bulletin.m_csXPil = c.pszOwn;
        EXPECT_EQ(bulletin.hasNativeDuplicate(2), c.iResult);
        // The call sets the storage key for the slot it was asked about, whether or not a
        // duplicate was found.
        EXPECT_EQ(bulletin.m_csStorageKey, "g03_c02");
    }
    EXPECT_EQ(m_pBulletin->isNative("FLWEN1"), 1);
    EXPECT_EQ(m_pBulletin->isNative("FLWEN"), 0);
    m_pDifs->Delete("c_bulletin_native_language");
    // The same object answers differently once the record is gone, so the language is read at each
    // call; without it no XPIL counts as native.
    EXPECT_EQ(m_pBulletin->isNative("FLWEN1"), 0);
}

}  // namespace
