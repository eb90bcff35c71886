// The manual flavour load: the refusals and their lines, CPSP loading
// without the forecast writers, FCST running them (the pager's stamp shows
// it) before the load, and texts too long for the shell's buffers.
#include "engine/derived/tests/DerivedTestSupport.h"
#include "engine/manual/ManualFlavor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using derivedtest::DerivedTest;
using derivedtest::EngineTime;

// Drives the shell's SendManualVROCommand and AfterRun with a measurer that needs no fonts and a
// load step that only records what it was given. The fixture seeds the flavour records and pins
// the clock. Send then passes in a command text and hands back the return code with the captured
// output. A return of 1 means refused, while 42 can come only from the overridden LoadCommand, so
// it shows that a load was reached. The pager's stamp record serves as the trace of the forecast
// writers having run.
class FixedWidth : public older::TextMeasurer {
public:
    void SelectFont(const char*, float, float) override {}
    float Width(const char* pszText) override { return 10.0f * static_cast<float>(std::strlen(pszText)); }
};

class Shell : public older::ManualFlavorShell {
public:
    explicit Shell(older::TextMeasurer* pMeasurer) : ManualFlavorShell(pMeasurer) {}
    int m_iLoads = 0;
    std::string m_loaded;

protected:
    // Stands in for the real load and returns a value no refusal gives, so a test can tell that
    // the shell passes this result through to its caller.
    int LoadCommand(int active, int shorten) override
    {
        EXPECT_EQ(active, 1);
        EXPECT_EQ(shorten, 0);
        ++m_iLoads;
        // Copied into a string of its own, so a test can still compare it after the shell has
        // handled further commands.
        m_loaded = m_pszNewFlavor;
        return 42;
    }
};

class ManualFlavorTest : public DerivedTest {
protected:
    void SetUp() override
    {
        DerivedTest::SetUp();
        Put("c_flavor_cpspflav", "cpsp configuration");
        Put("c_flavor_fcstflav", "forecast configuration");
        Put("c_flavor_blank", "");
        // A stamp left from an earlier run would look like the writers had run; with it deleted,
        // "<missing>" proves they did not.
        _DIFAccess->Delete("loc_0000000_last_36F_stamp");
    }
    // Quiet returns the captured output, so the command's own result comes out through the
    // lambda's reference.
    int Send(const std::string& text, std::string* pOut = nullptr)
    {
        int result = 0;
        const std::string out = Quiet([&] { result = m_shell.SendManualVROCommand(text.c_str()); });
        if (pOut != nullptr)
            *pOut = out;
        return result;
    }

    EngineTime m_time{1719835200, "UTC"};
    FixedWidth m_measurer;
    Shell m_shell{&m_measurer};
};

TEST_F(ManualFlavorTest, RefusalsPrintTheirLineAndLoadNothing)
{
    // Each line is searched for as a substring, so some cases give just the part that sets them
    // apart.
    const struct {
        std::string text;
        const char* pszLine;
    } cases[] = {
        {"", "PE|VEKVroClass::SendManualVROCommand | Ignoring LOAD with no args.$"},
        {"  \t ", "PE|VEKVroClass::SendManualVROCommand | Ignoring LOAD with no args  \t .$"},
        {"FCST", "PE|VEKVroClass::SendManualVROCommand | Ignoring LOAD FCST with no args.$"},
        {"LOAD fcstflav", "PE|VEKVroClass::SendManualVROCommand | Ignoring non FCST cmd =   |LOAD.$"},
        {"TGAD fcstflav", "Ignoring non FCST cmd =   |TGAD.$"},
        {"RUN fcstflav", "Ignoring non FCST cmd =   |RUN.$"},
        {"FCST blank blank", "PE|VEKVroClass::SendManualVROCommand | Record Blank.$"},
        {"FCST missing", "PE|VEKVroClass::SendManualVROCommand | Error finding record =\n  |c_flavor_missing.$"},
        // A flavour name longer than any record key, a text longer than the
        // shell's buffer.
        {"FCST " + std::string(60, 'f'), "Error finding record ="},
        {"FCST fcstflav " + std::string(260, 'x'), "Ignoring command longer than 254 characters"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(Send(c.text, &out), 1) << c.text;
        EXPECT_NE(out.find(c.pszLine), std::string::npos) << c.text << "\n" << out;
    }
    EXPECT_EQ(m_shell.m_iLoads, 0);
    // Some refused texts are FCST commands, so this also shows that a blank or missing record is
    // found out before the writers start.
    EXPECT_EQ(Get("loc_0000000_last_36F_stamp"), "<missing>");
}

TEST_F(ManualFlavorTest, CpspLoadsWithoutTheWritersAndFcstRunsThemFirst)
{
    std::string out;
    EXPECT_EQ(Send("CPSP cpspflav", &out), 42);
    EXPECT_EQ(m_shell.m_loaded, "cpsp configuration");
    EXPECT_EQ(Get("loc_0000000_last_36F_stamp"), "<missing>");
    EXPECT_NE(out.find("PE|VEKVroClass::SendManualVROCommand | Found record c_flavor_cpspflav = cpsp configuration.$"),
              std::string::npos);
    EXPECT_NE(out.find("PE|->Flavor Loaded..........."), std::string::npos);
    EXPECT_EQ(m_shell.LoadPending(), 1);
    EXPECT_EQ(m_shell.LogEnabled(), 0);

    // The flavour loop's text: the name twice.
    EXPECT_EQ(Send("FCST fcstflav fcstflav"), 42);
    EXPECT_EQ(m_shell.m_loaded, "forecast configuration");
    // The stamp is the pinned clock, 1719835200, so the pager ran during this command.
    EXPECT_EQ(Get("loc_0000000_last_36F_stamp"), "1719835200");
    EXPECT_EQ(m_shell.m_iLoads, 2);
    // A value longer than the shell's flavour buffer is refused.
    Put("c_flavor_long", std::string(300, 'v'));
    // The record exists, but its 300 characters do not fit; the load count staying at 2 shows
    // LoadCommand was not reached.
    EXPECT_EQ(Send("CSLF long"), 1);
    EXPECT_EQ(m_shell.m_iLoads, 2);
}

TEST_F(ManualFlavorTest, AfterRunRunsTheWriters)
{
    const std::string out = Quiet([&] { m_shell.AfterRun(); });
    EXPECT_NE(out.find("VEKVroClass::AfterRun | calling UpdateRegionalAlmanac, UpdateMoonPhaseRegionalAlmanac, and "
                       "Paginate"),
              std::string::npos);
    EXPECT_EQ(Get("loc_0000000_last_36F_stamp"), "1719835200");
}

}  // namespace
