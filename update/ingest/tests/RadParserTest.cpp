// Radar notices become the image's URL, the select command and the update list.
#include "update/ingest/USRadParser.h"

#include "foundation/core/VekClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Tests share this clock and one of them moves it forward for good, so expected expiry times are
// computed from the variable and not from its starting value.
time_t g_now = 1800000000;
time_t PinnedNow() { return g_now; }

class RadParserTest : public testing::Test {
protected:
    void SetUp() override
    {
        vek::SetClockHook(PinnedNow);
        unsetenv("VEK_ROOT");
        // Both buffers are zero-filled and one byte longer than the size passed below, so a name
        // cut at 64 or 80 characters still ends in a NUL.
        char szHost[65] = {}, szDomain[81] = {};
        ASSERT_EQ(gethostname(szHost, 64), 0);
        ASSERT_EQ(getdomainname(szDomain, 80), 0);
        m_origin = std::string("ftp://") + szHost + "." + szDomain;
    }
    void TearDown() override { vek::SetClockHook(nullptr); }

    std::string m_origin;
    USRadParser m_parser;
};

TEST_F(RadParserTest, NoticeBecomesUrlSelectAndRequest)
{
    ASSERT_EQ(m_parser.BuildSql("/radar", "img1.gif"), 1);
    EXPECT_EQ(m_parser.URLText(), m_origin + "/radar/img1.gif");
    EXPECT_STREQ(m_parser.SelectText(), "SELECT ALL");
    EXPECT_STREQ(m_parser.UpdateText(),
                 "UPDATE loc_00000_RD_radar_temp=/zdn/raw_radar_images/img1.gif;"
                 "CALL KESTRAN UPDATE,/zdn/raw_radar_images/img1.gif");
    EXPECT_EQ(m_parser.Expiration(), static_cast<uint32_t>(g_now + 7200));

    // A second notice a minute later must expire a minute later too, at 1800007260 instead of
    // 1800007200: the expiry is taken at the BuildSql call, not once per parser.
    g_now += 60;
    ASSERT_EQ(m_parser.BuildSql("radar", "b.gif"), 1);  // a folder without '/' is joined unchanged
    EXPECT_EQ(m_parser.URLText(), m_origin + "radar/b.gif");
    EXPECT_STREQ(m_parser.UpdateText(),
                 "UPDATE loc_00000_RD_radar_temp=/zdn/raw_radar_images/b.gif;"
                 "CALL KESTRAN UPDATE,/zdn/raw_radar_images/b.gif");
    EXPECT_EQ(m_parser.Expiration(), static_cast<uint32_t>(g_now + 7200));
}

TEST_F(RadParserTest, UnderARootTheRecordAndRequestKeepTheSystemPath)
{
    setenv("VEK_ROOT", "/srv/unitroot", 1);
    const int iResult = m_parser.BuildSql("/radar", "img1.gif");
    // Unset before the first assertion, because a failing ASSERT leaves the test body at once and
    // the variable would outlive the test.
    unsetenv("VEK_ROOT");
    ASSERT_EQ(iResult, 1);
    EXPECT_STREQ(m_parser.UpdateText(),
                 "UPDATE loc_00000_RD_radar_temp=/zdn/raw_radar_images/img1.gif;"
                 "CALL KESTRAN UPDATE,/zdn/raw_radar_images/img1.gif");
}

TEST_F(RadParserTest, FileNamesOutsideTheImageFolderOrWithSeparatorsAreRefused)
{
    ASSERT_EQ(m_parser.BuildSql("/radar", "ok.gif"), 1);
    // A ';' in the name would land inside the update list, whose commands are themselves divided
    // by ';'.
    for (const char* pszName : {"../etc/passwd", "a;CALL PE RUN", "..", "two words.gif", "a\nb"})
        EXPECT_EQ(m_parser.BuildSql("/radar", pszName), -1) << pszName;
    EXPECT_EQ(m_parser.URLText(), m_origin + "/radar/ok.gif");  // nothing changed
    EXPECT_EQ(m_parser.BuildSql(nullptr, "x.gif"), -1);
}

}  // namespace
