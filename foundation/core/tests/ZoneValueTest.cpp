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
// outside it, and inside it a plain file, a link to it, a link out, a FIFO,
// a folder and a link loop.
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
        {"Plain", true, "a plain file"},
        {"LinkIn", true, "a link to a plain file inside"},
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
    const std::string relativeFifo = "../outside/fifo";
    for (const std::string& zone : {Fifo(), std::string("Fifo"), relativeFifo, std::string("LinkOut")}) {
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

// Accepted names, links and rules convert as zoneinfo converts the zone they
// stand for, in summer and in winter.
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
                          {"AEST-10AEDT,M10.1.0,M4.1.0/3", "Australia/Sydney"}};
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
