// Zone values from records: which reach TZ, that a refused one leaves the
// process's zone and opens nothing, and that an accepted one converts as
// zoneinfo does.
#include "foundation/core/VekLocalTime.h"
#include "foundation/core/ZoneValue.h"
#include "foundation/core/tests/PlantedNames.h"
#include "foundation/core/tests/ScopedEnv.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Case {
    std::string zone;
    bool bAccepted;
    const char* pszWhy;
};

// A folder of planted names beside the test's zone folder: a FIFO and a file
// outside it, and inside it a zone file, a link to it, a link out, a FIFO, a
// folder, a link loop, and plain files that are no zone files.
class PlantedZones : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir(Zones().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(Outside().c_str(), 0755), 0);
        imagetest::WriteFile(Outside() + "/zone", "TZif");
        ASSERT_EQ(mkfifo(Fifo().c_str(), 0600), 0);
        imagetest::WriteFile(Zones() + "/Plain", "TZif");
        ASSERT_EQ(symlink("Plain", (Zones() + "/LinkIn").c_str()), 0);
        ASSERT_EQ(symlink((Outside() + "/zone").c_str(), (Zones() + "/LinkOut").c_str()), 0);
        ASSERT_EQ(symlink("../outside/zone", (Zones() + "/ClimbOut").c_str()), 0);
        ASSERT_EQ(mkfifo((Zones() + "/Fifo").c_str(), 0600), 0);
        ASSERT_EQ(mkdir((Zones() + "/Area").c_str(), 0755), 0);
        ASSERT_EQ(symlink("Loop", (Zones() + "/Loop").c_str()), 0);
        // A rule's text that is a link out: the library would open it first.
        ASSERT_EQ(symlink((Outside() + "/zone").c_str(), (Zones() + "/ABC3").c_str()), 0);
        // Tables and lists beside the zones, and a rule's text that is one.
        imagetest::WriteFile(Zones() + "/Table", "#code\tcoordinates\tTZ\n");
        ASSERT_EQ(symlink("Table", (Zones() + "/LinkToTable").c_str()), 0);
        imagetest::WriteFile(Zones() + "/Short", "TZi");
        imagetest::WriteFile(Zones() + "/Empty", "");
        imagetest::WriteFile(Zones() + "/DEF3", "# not a zone\n");
    }

    std::string Zones() const { return m_dir.File("zones"); }
    std::string Outside() const { return m_dir.File("outside"); }
    std::string Fifo() const { return Outside() + "/fifo"; }

    imagetest::TempDir m_dir;
};

TEST(ZoneValue, SystemNamesRulesAndPaths)
{
    coretest::ScopedEnv tzdir("TZDIR", nullptr);
    imagetest::TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string climb;
    for (size_t i = 0; i < vek::ZoneFolder().size(); ++i)
        climb += vek::ZoneFolder()[i] == '/' ? "../" : "";
    const Case cases[] = {
        {"America/New_York", true, "a plain file under the zone folder"},
        {"US/Eastern", true, "a link inside the zone folder to a plain file"},
        {"UTC", true, "a link inside the zone folder"},
        {"EST5EDT,M3.2.0,M11.1.0", true, "a rule naming no file"},
        {"EST5EDT,M3.2.0/2:00:00,J365/-1", true, "a rule with times and Julian days"},
        {"<+0530>-5:30", true, "a rule with a quoted name"},
        {"UTC0", true, "a rule naming no file"},
        {"EST5EDT", true, "a rule that is also a plain file"},
        {"AAA3BBB", true, "a rule that reads the default rules"},
        {"<" + std::string(252, 'A') + ">0", true, "a rule of the longest length"},
        {"<" + std::string(253, 'A') + ">0", false, "over-long"},
        {"", false, "empty"},
        {"/etc/passwd", false, "an absolute path"},
        {vek::ZoneFolder() + "/UTC", false, "an absolute path into the zone folder"},
        {fifo, false, "a FIFO by its absolute path"},
        {climb + fifo.substr(1), false, "a FIFO named by climbing out of the zone folder"},
        {"..", false, "the folder above"},
        {"America/../UTC", false, "a .. component"},
        {":UTC", false, "a leading colon"},
        {"America", false, "a folder"},
        {"Nowhere/Zone", false, "a name without a file"},
        {"UTC0 ", false, "a trailing blank"},
        {"EST5EDT,", false, "a rule cut short"},
        {"EST5EDT,M13.2.0,M11.1.0", false, "a month past 12"},
        {"EST25", false, "an offset past 24 hours"},
        {"EST+25", false, "a signed offset past 24 hours"},
        {"TOBD+24:45", false, "an offset past 24 hours by its minutes"},
        {"EST-24:00:01", false, "an offset past 24 hours by its seconds"},
        {"EST5EDT24:30,M3.2.0,M11.1.0", false, "a daylight offset past 24 hours"},
        {"EST24", true, "an offset of 24 hours"},
        {"EST-24:00:00", true, "an offset of 24 hours east"},
        {"EST5:59:59", true, "an offset to the second"},
        {"EST5:60", false, "minutes past 59"},
        {"IST-2IDT,M3.4.4/26,M10.5.0", true, "a change past the day's end"},
        {"EST5EDT,M3.2.0/-167:59:59,M11.1.0/167", true, "changes 167 hours off"},
        {"EST5EDT,M3.2.0/168,M11.1.0", false, "a change 168 hours off"},
        {"zone1970.tab", false, "a table of the zone folder"},
        {"iso3166.tab", false, "a table of the zone folder"},
        {"zone.tab", false, "a table of the zone folder"},
        {"tzdata.zi", false, "the zone folder's source text"},
        {"leapseconds", false, "a list of the zone folder"},
        {"leap-seconds.list", false, "a list of the zone folder"},
        {"EST5EDT,M3.2.0,M11.1.0x", false, "text after the rule"},
        {"America//New_York", false, "an empty component"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vek::IsZoneValue(c.zone), c.bAccepted) << c.pszWhy << ": " << c.zone;
}

TEST_F(PlantedZones, LinksFifosAndFoldersUnderTheZoneFolder)
{
    coretest::ScopedEnv tzdir("TZDIR", Zones().c_str());
    EXPECT_EQ(vek::ZoneFolder(), Zones());
    const Case cases[] = {
        {"Plain", true, "a zone file"},
        {"LinkIn", true, "a link to a zone file inside"},
        {"Table", false, "a plain file that is no zone file"},
        {"LinkToTable", false, "a link to a plain file that is no zone file"},
        {"Short", false, "a file shorter than the magic"},
        {"Empty", false, "an empty file"},
        {"DEF3", true, "a rule whose text is a plain file that is no zone file"},
        {"LinkOut", false, "a link out of the folder"},
        {"ClimbOut", false, "a relative link out of the folder"},
        {"ABC3", false, "a rule whose text is a link out"},
        {"Fifo", false, "a FIFO"},
        {"Area", false, "a folder"},
        {"Loop", false, "a link loop"},
        {"../outside/fifo", false, "a FIFO by climbing"},
        {"XYZ3", true, "a rule naming no file"},
        // The default rules file is missing here: the rule stands alone.
        {"XYZ3ABC", true, "a rule without dates and no default rules"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vek::IsZoneValue(c.zone), c.bAccepted) << c.pszWhy << ": " << c.zone;

    // Default rules at a FIFO: a daylight rule without dates would open it.
    ASSERT_EQ(mkfifo((Zones() + "/posixrules").c_str(), 0600), 0);
    EXPECT_FALSE(vek::IsZoneValue("XYZ3ABC"));
    EXPECT_TRUE(vek::IsZoneValue("XYZ3ABC,M3.2.0,M11.1.0"));
}

// A refused zone leaves the process's zone as it was, and the C library
// never opens what it names.
TEST_F(PlantedZones, RefusedZoneKeepsTheProcessZoneAndOpensNothing)
{
    coretest::ScopedEnv tz("TZ", "JST-9");
    // Read now, as at a program's start: the conversions below do not read
    // TZ again, and a test before this one may have read another zone.
    ::tzset();
    const std::string relativeFifo = "../outside/fifo";
    for (const std::string& zone :
         {Fifo(), std::string("Fifo"), relativeFifo, std::string("LinkOut"), std::string("Table")}) {
        coretest::ScopedEnv tzdir("TZDIR", Zones().c_str());
        plantedtest::FifoWatch outside(Fifo());
        plantedtest::FifoWatch inside(Zones() + "/Fifo");
        {
            vek::ZoneSwitch inZone(zone.c_str());
            EXPECT_TRUE(inZone.Refused()) << zone;
            EXPECT_EQ(vek::ZoneSetting(), "JST-9") << zone;
            EXPECT_EQ(vek::LocalTime(0).tm_hour, 9) << zone;
        }
        EXPECT_FALSE(outside.Opened()) << zone;
        EXPECT_FALSE(inside.Opened()) << zone;
    }
    vek::ZoneSwitch empty("");
    EXPECT_FALSE(empty.Refused());
    EXPECT_EQ(vek::ZoneRefusedNote("loc_X_unix_tz_str"),
              "loc_X_unix_tz_str holds no zone name or zone rule: the unit's own zone is used.");
}

// Every file of the system's zone folder is taken as a zone name exactly
// when zoneinfo reads it as a zone file.
TEST(ZoneValue, ZoneFolderFilesAsZoneinfoReadsThem)
{
    coretest::ScopedEnv tzdir("TZDIR", nullptr);
    std::istringstream files(
        imagetest::RunPython("foundation/core/tests/zone_time.py", {"--files", vek::ZoneFolder()}));
    size_t iZones = 0;
    std::string line;
    while (std::getline(files, line)) {
        const size_t iTab = line.find('\t');
        ASSERT_NE(iTab, std::string::npos) << line;
        const std::string name = line.substr(0, iTab);
        const bool bZone = line.substr(iTab + 1) == "1";
        EXPECT_EQ(vek::IsZoneValue(name), bZone) << name;
        iZones += bZone ? 1 : 0;
    }
    EXPECT_GT(iZones, 300u);
}

// Accepted names, links and rules convert as zoneinfo converts the zone they
// stand for, or the same rule, in summer and in winter.
TEST(ZoneValue, AcceptedZonesConvertAsZoneinfo)
{
    coretest::ScopedEnv tzdir("TZDIR", nullptr);
    struct Zone {
        const char* pszValue;
        const char* pszZoneinfo;
    };
    const Zone zones[] = {{"US/Eastern", "America/New_York"},
                          {"EST5EDT,M3.2.0,M11.1.0", "America/New_York"},
                          {"<+0530>-5:30", "Asia/Kolkata"},
                          {"AEST-10AEDT,M10.1.0,M4.1.0/3", "Australia/Sydney"},
                          {"IST-2IDT,M3.4.4/26,M10.5.0", "Asia/Jerusalem"},
                          {"EST24", "rule:EST24"},
                          {"<+24>-24:00:00", "rule:<+24>-24:00:00"},
                          {"AAA5:30BBB4,M3.5.0/-1,M10.5.0/25", "rule:AAA5:30BBB4,M3.5.0/-1,M10.5.0/25"}};
    const char* pszFormat = "%Y-%m-%d %H:%M:%S";
    for (const time_t t : {time_t(1720000000), time_t(1736000000)}) {
        std::vector<std::string> args = {std::to_string(t)};
        for (const Zone& zone : zones)
            args.insert(args.end(), {zone.pszZoneinfo, pszFormat});
        std::istringstream reference(imagetest::RunPython("foundation/core/tests/zone_time.py", args));
        for (const Zone& zone : zones) {
            std::string expected;
            ASSERT_TRUE(std::getline(reference, expected)) << zone.pszValue;
            vek::ZoneSwitch inZone(zone.pszValue);
            ASSERT_FALSE(inZone.Refused()) << zone.pszValue;
            char sz[64];
            vek::FormatLocalTime(sz, sizeof sz, pszFormat, t);
            EXPECT_EQ(sz, expected) << zone.pszValue << " at " << t;
        }
    }
}

}  // namespace
