// The ad-tag builder as the update daemon drives it (TAG_CREATE opens
// "/adtag/T.n4f" itself) and the expiry of built tags, on record files made
// by the independent Python tag kit, with a font of known advances, in a
// temporary VEK_ROOT with its own record database and a pinned clock.
#include "update/adtag/AdTagExpiry.h"
#include "update/adtag/CueBatch.h"
#include "update/adtag/TagIn.h"

#include "foundation/fonts/ObjFnt.h"
#include "foundation/core/VekClock.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/db/tests/DbTestSupport.h"
#include "platform/sgiimage/SgiImage.h"
#include "update/adtag/tests/SgiRows.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

using dbtest::MakeDif;
using adtagtest::Rows;
using dbtest::TempDir;

namespace {

time_t g_now = 1800000000;
time_t PinnedNow() { return g_now; }

int Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A PTXT command of the tag kit's description.
std::string Text(int colour, int font, int x, int y, const std::string& text)
{
    return "{\"cmd\":\"PTXT\",\"colour\":" + std::to_string(colour) + ",\"font\":" + std::to_string(font) +
           ",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"text\":\"" + text + "\"}";
}

// Rows of alternating colours 1 and 2: one run byte per pixel.
std::string Alternating(int iRows, int iWidth)
{
    std::string row = "[";
    for (int i = 0; i < iWidth; ++i)
        row += std::string(i ? "," : "") + (i % 2 ? "2" : "1");
    row += "]";
    std::string rows = "[";
    for (int i = 0; i < iRows; ++i)
        rows += std::string(i ? "," : "") + row;
    return rows + "]";
}

class AdTag : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("VEK_ROOT", m_dir.Path().c_str(), 1);
        for (const char* pszDir : {"/zdn", "/zdn/dif", "/zdn/fonts", "/zdn/elements", "/adtag"})
            mkdir((m_dir.Path() + pszDir).c_str(), 0755);
        vek::SetClockHook(PinnedNow);
        m_pDifs.reset(OpenDifDatabase());
        ASSERT_EQ(m_pDifs->Error(), k_iDbOk);
        g_pDifTable = m_pDifs.get();
        MakeBlockFont();
        Put("c_nexo_id", "S42");
    }
    void TearDown() override
    {
        g_pDifTable = nullptr;
        m_pDifs.reset();
        vek::SetClockHook(nullptr);
        fontpurge("/zdn/fonts/AkzidenzGroteskBE-BoldCn.of");
        unsetenv("VEK_ROOT");
    }

    // The tag font: every character advances 100 at scale 100, so a text
    // measures its length times the font width.
    void MakeBlockFont()
    {
        objfnt* pFont = newobjfnt(PO_TYPE, 32, 126, 100);
        const short loop[] = {PO_BGNLOOP, 4, 0, 0, 80, 0, 80, 100, 0, 100, PO_RETENDLOOP};
        for (int code = 32; code <= 126; ++code) {
            addcharmetrics(pFont, code, 100, 0);
            if (code != ' ')
                addchardata(pFont, code, loop, sizeof loop / sizeof loop[0]);
        }
        writeobjfnt(vek::CommandLinePath(m_dir.Path() + "/zdn/fonts/AkzidenzGroteskBE-BoldCn.of"), pFont);
        freeobjfnt(pFont);
    }

    void Put(const std::string& key, const std::string& value)
    {
        DIF dif = MakeDif(key.c_str(), value.c_str());
        ASSERT_EQ(m_pDifs->Update(key.c_str(), dif), k_iDbOk);
    }
    std::string Value(const std::string& key)
    {
        DIF dif{};
        if (m_pDifs->Find(key.c_str()) != k_iDbOk || m_pDifs->ReadRec(&dif) != k_iDbOk)
            return "<missing>";
        return dif.szData;
    }
    std::string Path(const std::string& systemPath) const { return m_dir.Path() + systemPath; }
    bool Exists(const std::string& systemPath) const
    {
        struct stat st;
        return stat(Path(systemPath).c_str(), &st) == 0;
    }
    // Writes "/adtag/<tag>.n4f" from the kit's description of its runs.
    void MakeTagFile(const std::string& tag, const std::string& runs)
    {
        const std::string runsFile = m_dir.File(tag + ".json");
        std::ofstream(runsFile) << "{\"header\":\"TAG " << tag << "\",\"runs\":[" << runs << "]}";
        ASSERT_EQ(Spawn({"/usr/bin/python3", VEK_TAGKIT, "n4f", runsFile, Path("/adtag/" + tag + ".n4f")}), 0);
    }
    int Create(const std::string& tag)
    {
        testing::internal::CaptureStdout();
        m_builder.Initialize();
        const int iResult = m_builder.ProcessTagFile(tag.c_str(), -1);
        m_output = testing::internal::GetCapturedStdout();
        return iResult;
    }
    std::vector<std::string> Lines(const std::string& tag)
    {
        std::vector<std::string> lines;
        for (int n = 1;; ++n) {
            char szKey[64];
            std::snprintf(szKey, sizeof szKey, "g_tag_%s_%04d", tag.c_str(), n);
            const std::string value = Value(szKey);
            if (value == "<missing>")
                return lines;
            lines.push_back(value);
        }
    }

    TempDir m_dir;
    std::unique_ptr<DifTable<DB_CTree>> m_pDifs;
    CUEBATCH m_builder;
    std::string m_output;
};

TEST_F(AdTag, AddressKinds)
{
    Put("c_affiliate_number", "A123");
    Put("c_county_code", "GAC0121");
    Put("c_nws_zone", "GAZ0021");
    Put("c_dma_number", "D500");
    Put("c_adi_number", "A77");
    Put("c_wda_id", "WD1");
    Put("c_wdr_id", "WR12345");
    m_builder.Initialize();
    struct Case {
        int iKind;
        const char* pszAddress;
        int iExpected;
    } aCases[] = {
        {0, "xxxxxx", 1}, {1, "*", 1},      {1, "S00042", 1}, {2, "S00042", 1}, {2, "S42", 1},    {2, "S00043", 0},
        {2, "S00000", 0}, {2, "A00123", 1}, {2, "D00500", 0}, {3, "GAC*XY", 1}, {3, "GAC121", 1}, {3, "GAC122", 0},
        {3, "FLC*", 0},   {3, "GAZ021", 1}, {3, "GAX021", 0}, {4, "D00500", 1}, {4, "A00077", 1}, {4, "S00042", 0},
        {5, "AWD1  ", 1}, {5, "RWR123", 1}, {5, "AWD1", 0},   {6, "S00042", 0}, {255, "*", 0},
    };
    for (const Case& c : aCases) {
        uint8_t aRecord[CUEBATCH::k_iRecordSize] = {};
        aRecord[5] = static_cast<uint8_t>(c.iKind);
        std::memcpy(aRecord + 6, c.pszAddress, std::strlen(c.pszAddress));
        EXPECT_EQ(m_builder.ForThisNexo(aRecord), c.iExpected) << c.iKind << " " << c.pszAddress;
    }
}

TEST_F(AdTag, TagCreateBuildsProductImageMarkerAndRemovesInputs)
{
    Put("g_TagFont_103", "WID=10,HGT=36");
    Put("g_TagFont_205", "HGT=0,HGT=16");
    // An item after a blank does not begin with "HGT=": no height.
    Put("g_TagFont_206", "HGT=0, HGT=16");
    // A longer earlier version of the tag, and a line beyond a gap.
    Put("g_tag_T1_0013", "old");
    Put("g_tag_T1_0014", "old");
    Put("g_tag_T1_0016", "beyond");
    const std::string script =
        "{\"kind\":3,\"address\":\"XXC001\",\"script\":[" + Text(5, 1, 0, 0, "OTHER") +
        "]},{\"kind\":2,\"address\":\"S00042\",\"script\":[" + Text(20, 3, 0, 100, std::string(30, 'A')) + "," +
        Text(5, 5, 0, 200, "HI") + "," + Text(5, 6, 0, 150, "LO") + ",{\"cmd\":\"EVAL\",\"length\":20},{\"cmd\":\"DECO\",\"x\":100,\"y\":50}," +
        "{\"cmd\":\"EXEC\",\"band\":[300,350]},{\"cmd\":\"END\"}," + Text(5, 1, 0, 0, "AFTER") + "]}";
    const std::string image = "{\"kind\":0,\"image\":[[1,1,2,2],[3,3,1,1]]}";
    MakeTagFile("T1", script + "," + image);

    ASSERT_EQ(Create("T1"), 1) << m_output;
    const std::vector<std::string> expected = {
        "PRODBEGIN, PRD=Generic Tag",
        "FONT,FID=T1_font_103,WID=18,HGT=18,SHD=2,SHDXP=1,SHDYP=2,RD=0.83,GR=0.83,BL=0.83,"
        "FCE=/zdn/fonts/AkzidenzGroteskBE-BoldCn",
        "FONT,FID=T1_font_205,WID=28,HGT=28,RD=0.05,GR=0.05,BL=0.05,FCE=/zdn/fonts/AkzidenzGroteskBE-BoldCn",
        "LAYERBEGIN, STRT=[l_product_frame_start], END=[l_product_frame_end], RD=0, GR=0, BL=0, ALP=0, LNO=0, "
        "WID=720, HGT=480, IOT=1",
        "TEXT, DAT=\"" + std::string(30, 'A') + "\", XC=0, YC=356, FID=T1_font_103, BWID=720, ALGN=3",
        "TEXT, DAT=\"HI\", XC=0, YC=273, FID=T1_font_205, BWID=720, ALGN=3",
        "TEXT, DAT=\"LO\", XC=0, YC=336, FID=T1_font_206, BWID=720, ALGN=3",
        "IMAGE,ANCX=0,ANCY=136,BWID=720,BHGT=51,FRED=0,FGRN=0,FBLU=0,FALP=0,ALP=-1,IMGT=1,BLDT=-1",
        "IMAGE,FL=/adtag/T1.vek,ANCX=94,ANCY=434,ZX=0.94,ZY=1.0,ALP=-1,IMGT=3,BLDT=-1",
        "LAYEREND",
        "DRAWNOW,LNO=0",
        "LAYERADD",
        "PRODEND",
    };
    EXPECT_EQ(Lines("T1"), expected);
    EXPECT_EQ(Value("g_tag_T1_0016"), "beyond");

    // The done marker holds the build time, big-endian; the inputs are gone.
    std::ifstream marker(Path("/adtag/T1.n4f.log"), std::ios::binary);
    uint8_t aStamp[5] = {};
    marker.read(reinterpret_cast<char*>(aStamp), 5);
    EXPECT_EQ(marker.gcount(), 4);
    EXPECT_EQ((aStamp[0] << 24 | aStamp[1] << 16 | aStamp[2] << 8 | aStamp[3]), g_now);
    EXPECT_FALSE(Exists("/adtag/T1.n4f"));
    EXPECT_FALSE(Exists("/adtag/T1.esd"));

    // Without a palette only the two greys are opaque: rows bottom first.
    std::ifstream vek(Path("/adtag/T1.vek"), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(vek)), std::istreambuf_iterator<char>());
    ASSERT_EQ(data.size(), 256u + 2 * 4 * 4);
    EXPECT_EQ(data.substr(0, 10), std::string("4 2 4 1 0\n"));
    const std::string dark("\x0a\x0a\x0a\xff", 4);
    const std::string light("\xec\xec\xec\xff", 4);
    const std::string clear(4, '\0');
    EXPECT_EQ(data.substr(256), clear + clear + dark + dark + dark + dark + light + light);
}

// A font's height is the first "HGT=" item whose number is not 0; an item
// is what lies between the commas, blanks included.
TEST(AdTagFontHeight, FirstNonZeroHeightItem)
{
    const struct {
        const char* pszValue;
        int iHeight;
    } cases[] = {
        {"WID=10,HGT=36", 36}, {"HGT=0,HGT=16", 16}, {"HGT=0, HGT=16", 0}, {" HGT=16", 0},
        {"HGT=16, HGT=36", 16}, {"HGT=x,HGT=20", 20}, {"WID=10", 0},   {"", 0},
    };
    for (const auto& c : cases) {
        std::string value = c.pszValue;
        EXPECT_EQ(CUEBATCH::GetHeight(value.data()), c.iHeight) << c.pszValue;
    }
}

TEST_F(AdTag, CableTagAndTextLimits)
{
    Put("c_cable_id_media_number", "777");
    Put("g_TagFont_104", "HGT=36");
    std::string texts = Text(20, 4, 0, 100, "FIRST");
    for (int i = 0; i < 9; ++i)
        texts += "," + Text(20, 4, 0, 120 + i, i == 7 ? std::string(15, 'W') : "LINE" + std::to_string(i));
    texts += "," + Text(20, 9, 0, 300, "BADFONT");
    texts += "," + Text(20, 4, 0, 400, std::string(15, 'W'));
    MakeTagFile("T777", "{\"kind\":1,\"address\":\"*\",\"script\":[" + texts + "]}");

    ASSERT_EQ(Create("T777"), 1) << m_output;
    const std::vector<std::string> lines = Lines("T777");
    // Nine text lines: the first placed for the cable tag, the last (the
    // ninth collected) moved to the cable's last-line box.
    ASSERT_EQ(lines.size(), 3u + 9u + 4u);
    EXPECT_EQ(lines[3], "TEXT, DAT=\"FIRST\", XC=90, YC=356, FID=T777_font_104, BWID=540, ALGN=2");
    EXPECT_EQ(lines[11],
              "TEXT, DAT=\"" + std::string(15, 'W') + "\", XC=90, YC=329, FID=T777_font_104, BWID=540, ALGN=1");
    // The widest text measures 15 x 36 = 540, within the line box; as the
    // cable's last line it must stay within 438.75: 438.75 x 36 / 540.
    EXPECT_EQ(lines[1].substr(0, 36), "FONT,FID=T777_font_104,WID=29,HGT=29");
    EXPECT_NE(m_output.find("text line with font 9 refused"), std::string::npos);
    EXPECT_NE(m_output.find("more than 9 text lines"), std::string::npos);
}

// A refused tag builds nothing and leaves nothing behind: a tag image that
// breaks off or whose header claims more than its data hold, a text that
// would end its quoted value or its product line.
TEST_F(AdTag, RefusedTagsBuildNothingAndLeaveNoFiles)
{
    const std::string deco = ",{\"cmd\":\"DECO\",\"x\":0,\"y\":0}";
    struct Case {
        const char* pszTag;
        std::string runs;
        const char* pszMessage;
    } aCases[] = {
        {"T2",
         "{\"kind\":0,\"script\":[" + Text(20, 3, 0, 100, "X") + "]},{\"kind\":0,\"image\":" + Alternating(3, 200) +
             ",\"keep\":416}",
         "tag T2 abandoned"},
        {"BIG",
         "{\"kind\":0,\"script\":[" + Text(20, 3, 0, 100, "X") + deco +
             "]},{\"kind\":0,\"image\":[[1,1]],\"size\":\"999 999\",\"keep\":119}",
         "tag BIG abandoned"},
        {"QUOTE",
         "{\"kind\":0,\"script\":[" + Text(20, 3, 0, 100, "fine") + "," +
             Text(20, 3, 0, 120, "a\\\", FL=/etc/passwd, X=\\\"") + deco +
             "]},{\"kind\":0,\"image\":[[1,1,2,2],[3,3,1,1]]}",
         "tag QUOTE refused: a text holds a double quote or a line break"},
        {"BREAK", "{\"kind\":0,\"script\":[" + Text(20, 3, 0, 100, "a\\nPRODEND") + "]}",
         "tag BREAK refused: a text holds a double quote or a line break"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszTag);
        MakeTagFile(c.pszTag, c.runs);
        EXPECT_EQ(Create(c.pszTag), 0);
        EXPECT_NE(m_output.find(c.pszMessage), std::string::npos) << m_output;
        for (const char* pszExt : {".n4f", ".esd", ".vek.tmp", ".vek", ".n4f.log"})
            EXPECT_FALSE(Exists("/adtag/" + std::string(c.pszTag) + pszExt)) << pszExt;
        EXPECT_TRUE(Lines(c.pszTag).empty());
    }
}

TEST_F(AdTag, ATagForOtherUnitsBuildsNothingAndStays)
{
    MakeTagFile("T3", "{\"kind\":2,\"address\":\"S00043\",\"script\":[" + Text(20, 3, 0, 100, "X") + "]}");
    EXPECT_EQ(Create("T3"), 0);
    EXPECT_TRUE(Exists("/adtag/T3.n4f"));
    EXPECT_FALSE(Exists("/adtag/T3.n4f.log"));
    EXPECT_EQ(Value("g_tag_T3_0001"), "<missing>");
}

TEST_F(AdTag, NamesAreCheckedAndTheDescriptorIsClosedOnce)
{
    for (const char* pszName : {"../T1", "a/b", "..", "", "T\n1", "T1234567890123456789012345678901234567890"}) {
        const int iFd = open(Path("/adtag").c_str(), O_RDONLY);
        testing::internal::CaptureStdout();
        EXPECT_EQ(m_builder.ProcessTagFile(pszName, iFd), 0) << pszName;
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("tag name refused"), std::string::npos) << pszName;
        EXPECT_EQ(fcntl(iFd, F_GETFD), -1) << pszName;
    }
    // A descriptor handed in is closed by the builder and by no one else.
    MakeTagFile("T4", "{\"kind\":0,\"script\":[" + Text(20, 3, 0, 100, "X") + "]}");
    const int iFd = open(Path("/adtag/T4.n4f").c_str(), O_RDONLY);
    testing::internal::CaptureStdout();
    m_builder.Initialize();
    EXPECT_EQ(m_builder.ProcessTagFile("T4", iFd), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fcntl(iFd, F_GETFD), -1);
}

TEST_F(AdTag, LinksPlantedAtTheNamesItWritesAreNeverFollowed)
{
    // A private file, and a stand-in for the record database's file, reached
    // only through a symbolic or hard link planted at one of the names the
    // builder writes: the tag image, the converted image's work file, the
    // done marker.
    const std::string tag = "{\"kind\":0,\"script\":[" + Text(20, 3, 0, 100, "X") +
                            ",{\"cmd\":\"DECO\",\"x\":0,\"y\":0}]},{\"kind\":0,\"image\":[[1,1,2,2],[3,3,1,1]]}";
    const struct {
        const char* pszWhat;
        std::string victim;
        int (*pPlant)(const char*, const char*);
    } aVictims[] = {
        {"symbolic link", m_dir.File("private"), symlink},
        {"hard link", Path("/zdn/dif/stand_in.dat"), link},
    };
    for (const auto& v : aVictims)
        for (const std::string planted : {".esd", ".vek.tmp", ".n4f.log"}) {
            SCOPED_TRACE(std::string(v.pszWhat) + " " + planted);
            std::filesystem::remove_all(Path("/adtag"));
            mkdir(Path("/adtag").c_str(), 0755);
            std::ofstream(v.victim) << "private";
            chmod(v.victim.c_str(), 0600);
            MakeTagFile("T5", tag);
            ASSERT_EQ(v.pPlant(v.victim.c_str(), Path("/adtag/T5" + planted).c_str()), 0);
            EXPECT_EQ(Create("T5"), 1) << m_output;
            std::ifstream in(v.victim);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "private");
            struct stat st {};
            ASSERT_EQ(stat(v.victim.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_TRUE(Exists("/adtag/T5.n4f.log"));
        }
}

// The palette lies in a shared folder: a FIFO planted there is passed over
// at once (the fixed greys serve), never waited on.
TEST_F(AdTag, AFifoAtThePaletteDoesNotHoldTheBuild)
{
    ASSERT_EQ(mkfifo(Path("/zdn/elements/logopalette.gif").c_str(), 0644), 0);
    MakeTagFile("T6", "{\"kind\":0,\"script\":[" + Text(20, 3, 0, 100, "X") +
                          ",{\"cmd\":\"DECO\",\"x\":0,\"y\":0}]},{\"kind\":0,\"image\":[[1,1,2,2],[3,3,1,1]]}");
    EXPECT_EQ(Create("T6"), 1) << m_output;
    EXPECT_TRUE(Exists("/adtag/T6.vek"));
}

// The tag folder replaced by a link to a folder outside the root: a tag
// record there is neither read nor removed, nothing is written there, and
// expiry removes none of the files there.
TEST_F(AdTag, ATagFolderLinkedOutOfTheRootIsNeitherReadNorWritten)
{
    MakeTagFile("T7", "{\"kind\":0,\"script\":[" + Text(20, 3, 0, 100, "X") +
                          ",{\"cmd\":\"DECO\",\"x\":0,\"y\":0}]},{\"kind\":0,\"image\":[[1,1,2,2],[3,3,1,1]]}");
    TempDir outside;
    const std::string away = outside.File("away");
    ASSERT_EQ(rename(Path("/adtag").c_str(), away.c_str()), 0);
    ASSERT_EQ(symlink(away.c_str(), Path("/adtag").c_str()), 0);
    for (const char* pszExt : {".n4f.log", ".vek", ".rgb"})
        std::ofstream(away + "/OLD" + pszExt) << "x";
    struct utimbuf times = {g_now - 7200, g_now - 7200};
    utime((away + "/OLD.n4f.log").c_str(), &times);
    Put("c_adtag_expires_in", "1");

    EXPECT_EQ(Create("T7"), 0) << m_output;
    testing::internal::CaptureStdout();
    adtag::ExpireOldTags();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(Value("g_tag_T7_0001"), "<missing>");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(away))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"OLD.n4f.log", "OLD.rgb", "OLD.vek", "T7.n4f"}));
}

class AdTagExpiry : public AdTag {
protected:
    // A built tag: its marker aged by the given seconds, its files and records.
    void Built(const std::string& tag, long lAge, int iLines)
    {
        for (const char* pszExt : {".n4f.log", ".n4f", ".vek", ".rgb", ".n4f.xfer", ".n4f.logA"})
            std::ofstream(Path("/adtag/" + tag + pszExt)) << "x";
        struct utimbuf times = {g_now - lAge, g_now - lAge};
        utime(Path("/adtag/" + tag + ".n4f.log").c_str(), &times);
        for (const std::string& key :
             {"c_flavor_" + tag, "c_" + tag + "_product_00", "c_" + tag + "_product_duration_00",
              "c_" + tag + "_product_num", "c_" + tag + "_duration"})
            Put(key, "1");
        for (int n = 1; n <= iLines; ++n) {
            char szKey[64];
            std::snprintf(szKey, sizeof szKey, "g_tag_%s_%04d", tag.c_str(), n);
            Put(szKey, "line");
        }
    }
    std::string Expire()
    {
        testing::internal::CaptureStdout();
        adtag::ExpireOldTags();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(AdTagExpiry, TagsOlderThanTheLifetimeLoseFilesAndRecords)
{
    Put("c_adtag_expires_in", "2");
    Built("OLD", 7201, 12);
    Built("KEEP", 7200, 2);
    std::ofstream(Path("/adtag/.n4f.log")) << "x";
    const std::string output = Expire();

    for (const char* pszExt : {".n4f.log", ".vek", ".rgb", ".n4f.xfer", ".n4f.logA"})
        EXPECT_FALSE(Exists(std::string("/adtag/OLD") + pszExt)) << pszExt;
    EXPECT_TRUE(Exists("/adtag/OLD.n4f"));
    EXPECT_EQ(Value("c_flavor_OLD"), "<missing>");
    EXPECT_EQ(Value("c_OLD_duration"), "<missing>");
    EXPECT_TRUE(Lines("OLD").empty());
    EXPECT_NE(output.find("DIF delete: g_tag_OLD_0012"), std::string::npos);
    EXPECT_NE(output.find("DIF delete failed for: g_tag_OLD_0013"), std::string::npos);

    EXPECT_NE(output.find("leaving flavor KEEP"), std::string::npos) << output;
    EXPECT_TRUE(Exists("/adtag/KEEP.n4f.log"));
    EXPECT_EQ(Value("g_tag_KEEP_0002"), "line");
    // The system's path, not where the root puts it.
    EXPECT_NE(output.find("ERROR with filename /adtag/.n4f.log\n"), std::string::npos) << output;
}

// The records of a tag whose keys would be cut to the key field are passed
// over: a cut key could name another record, which would be deleted. Its
// files, named by the tag alone, are removed.
TEST_F(AdTagExpiry, ATagWhoseKeysWouldNotFitKeepsItsRecordsAndLosesItsFiles)
{
    Put("c_adtag_expires_in", "1");
    const std::string tag(55, 'L');
    for (const char* pszExt : {".n4f.log", ".vek"})
        std::ofstream(Path("/adtag/" + tag + pszExt)) << "x";
    struct utimbuf times = {g_now - 3601, g_now - 3601};
    utime(Path("/adtag/" + tag + ".n4f.log").c_str(), &times);
    // The keys "g_tag_<tag>_0001" and "c_<tag>_product_00" cut to 63 characters.
    const std::string cutLine = "g_tag_" + tag + "_0";
    const std::string cutProduct = "c_" + tag + "_produ";
    Put(cutLine, "another record");
    Put(cutProduct, "another record");
    const std::string output = Expire();
    EXPECT_NE(output.find("records of tag " + tag + " passed over: their keys would be longer than 63 characters"),
              std::string::npos)
        << output;
    EXPECT_EQ(Value(cutLine), "another record");
    EXPECT_EQ(Value(cutProduct), "another record");
    EXPECT_FALSE(Exists("/adtag/" + tag + ".n4f.log"));
    EXPECT_FALSE(Exists("/adtag/" + tag + ".vek"));
}

// Lifetimes past ten years are held there: an infinite one keeps every tag
// rather than making its seconds undefined.
TEST_F(AdTagExpiry, LifetimesBeyondTenYearsAreHeld)
{
    for (const char* pszHours : {"inf", "1e308", "99999999999999999999"}) {
        Put("c_adtag_expires_in", pszHours);
        Built("YEAR", 365L * 86400, 1);
        Expire();
        EXPECT_TRUE(Exists("/adtag/YEAR.n4f.log")) << pszHours;
    }
    Put("c_adtag_expires_in", "-inf");
    Expire();
    EXPECT_FALSE(Exists("/adtag/YEAR.n4f.log"));
}

TEST_F(AdTagExpiry, LifetimeDefaultsToOneDay)
{
    Built("DAY", 86401, 1);
    Built("NEW", 86400, 1);
    const std::string output = Expire();
    EXPECT_FALSE(Exists("/adtag/DAY.n4f.log"));
    EXPECT_TRUE(Exists("/adtag/NEW.n4f.log"));
    EXPECT_NE(output.find("Defaulting adtag expiration to 24 Hours."), std::string::npos);
    EXPECT_EQ(adtag::SearchTAGInventory("MISSING"), 0);
}

}  // namespace

namespace {

// Tag images whose header is not the format's are not decoded at all.
TEST_F(AdTag, TagImageHeaderMustBeTheFormats)
{
    const std::string prefix = std::string(1, '\x15') + std::string(103, 'p') + "hom";
    struct Case {
        const char* pszWhat;
        std::string bytes;
    } aCases[] = {
        {"four-digit line count", prefix + "1000 004" + std::string("\0\xF0\x05\x01\x31", 5)},
        {"four-digit width", prefix + "003 1000" + std::string("\0\xF0\x05\x01\x31", 5)},
        {"letters", prefix + "0x3 004" + std::string("\0\xF0\x05\x01\x31", 5)},
        {"ends in the header", prefix + "003 00"},
        {"wrong first byte", std::string(1, '\x16') + prefix.substr(1) + "003 004" + std::string(1, '\0')},
    };
    for (const Case& c : aCases) {
        std::ofstream(Path("/adtag/H.esd"), std::ios::binary) << c.bytes;
        testing::internal::CaptureStdout();
        TagIn tag("/adtag/H.esd", 0);
        EXPECT_EQ(tag.ConvertToColor("/adtag/H.vek"), TagIn::k_iNoImage) << c.pszWhat;
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(Exists("/adtag/H.vek")) << c.pszWhat;
        EXPECT_FALSE(Exists("/adtag/H.vek.tmp")) << c.pszWhat;
    }
}

// The end marker before the last announced line leaves the rows not
// decoded empty; the picture is still written.
TEST_F(AdTag, EndMarkerBeforeTheLastLine)
{
    const std::string bytes = std::string(1, '\x15') + std::string(103, 'p') + "hom" + "003 004" +
                              std::string("\0\xF0\x05\x01\x31\xF0\x02\0\0", 9);
    std::ofstream(Path("/adtag/E.esd"), std::ios::binary) << bytes;
    testing::internal::CaptureStdout();
    TagIn tag("/adtag/E.esd", 0);
    EXPECT_EQ(tag.ConvertToColor("/adtag/E.vek"), TagIn::k_iWritten);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("0xf0 0x02 End of file"), std::string::npos);
    std::ifstream vek(Path("/adtag/E.vek"), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(vek)), std::istreambuf_iterator<char>());
    ASSERT_EQ(data.size(), 256u + 3 * 4 * 4);
    EXPECT_EQ(data.substr(0, 10), "4 3 4 1 0\n");
    EXPECT_EQ(data.substr(256, 32), std::string(32, '\0'));
    std::string dark;
    for (int i = 0; i < 4; ++i)
        dark += std::string("\x0a\x0a\x0a\xff", 4);
    EXPECT_EQ(data.substr(288), dark);
}

}  // namespace

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A tag image of the given size and line data (line headers included).
std::string EsdImage(const char* pszSize, const std::string& lines)
{
    return std::string(1, '\x15') + std::string(103, 'p') + "hom" + pszSize + lines;
}

TEST(TagInWriters, BigEndianHeaderFields)
{
    struct Case {
        void (*pWrite)(FILE*, unsigned long);
        unsigned long ulValue;
        std::string bytes;
    } aCases[] = {
        {write_bytes, 0x1234, std::string("\x34", 1)},
        {write_bytes2, 474, std::string("\x01\xda", 2)},
        {write_bytes2, 0x12345678, std::string("\x56\x78", 2)},
        {write_bytes3, 255, std::string("\0\0\0\xff", 4)},
        {write_bytes3, 0x01020304, std::string("\x01\x02\x03\x04", 4)},
    };
    for (const Case& c : aCases) {
        FILE* pFile = std::tmpfile();
        ASSERT_NE(pFile, nullptr);
        c.pWrite(pFile, c.ulValue);
        std::rewind(pFile);
        char sz[8] = {};
        const size_t n = std::fread(sz, 1, sizeof sz, pFile);
        std::fclose(pFile);
        EXPECT_EQ(std::string(sz, n), c.bytes) << c.ulValue;
    }
}

// Grey mode: three grey levels turned upright, the background transparent.
TEST_F(AdTag, GreyModeWritesAnUprightSgiImageWithAlpha)
{
    mkdir(Path("/ad.tag").c_str(), 0755);
    // Line 1: 4 pixels of colour 1; line 2: 2 of colour 0, 2 of colour 2;
    // line 3: 1 of colour 3 (no grey of its own), 3 of colour 1.
    const std::string lines = std::string("\0\xF0\x05\x01\x31", 5) + std::string("\0\xF0\x05\x02\x10\x12", 6) +
                              std::string("\0\xF0\x05\x03\x03\x21", 6);
    struct Case {
        const char* pszImage;
        const char* pszOutput;
    } aCases[] = {
        {"/adtag/G.esd", "/adtag/G.rgb"},
        // The output name is cut at the first '.' of the whole path.
        {"/ad.tag/G.esd", "/ad.rgb"},
    };
    for (const Case& c : aCases) {
        std::ofstream(Path(c.pszImage), std::ios::binary) << EsdImage("003 004", lines);
        testing::internal::CaptureStdout();
        TagIn tag(c.pszImage, 0);
        EXPECT_EQ(tag.Convert("/adtag/G"), TagIn::k_iWritten) << c.pszImage;
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(tag.OutputName(), c.pszOutput);
        EXPECT_NE(output.find(std::string("File Name out: ") + c.pszOutput), std::string::npos) << output;
        EXPECT_NE(output.find("Illegal Colour = 3\n"), std::string::npos) << output;
        EXPECT_NE(output.find("/adtag/G written successfully "), std::string::npos) << output;
        EXPECT_FALSE(Exists("/adtag/G.tmp"));

        std::unique_ptr<SgiImage> pImage(SgiImage::OpenReadFd(open(Path(c.pszOutput).c_str(), O_RDONLY | O_CLOEXEC)));
        ASSERT_NE(pImage, nullptr) << c.pszOutput;
        EXPECT_EQ(pImage->XSize(), 4);
        EXPECT_EQ(pImage->YSize(), 3);
        EXPECT_EQ(pImage->ZSize(), 4);
        EXPECT_FALSE(pImage->IsRle());
        const std::vector<std::vector<int>> grey = {{10, 10, 10, 10}, {118, 118, 236, 236}, {128, 10, 10, 10}};
        for (int z = 0; z < 3; ++z)
            EXPECT_EQ(Rows(*pImage, z), grey) << z;
        EXPECT_EQ(Rows(*pImage, 3),
                  (std::vector<std::vector<int>>{{255, 255, 255, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}}));
    }
}

// A run past the end of a line writes the blank image; data that break off
// keep the temporary image (with its SGI header) and write nothing.
TEST_F(AdTag, GreyModeOverrunAndBrokenImages)
{
    std::ofstream(Path("/adtag/B.esd"), std::ios::binary)
        << EsdImage("002 004", std::string("\0\xF0\x05\x01\x41", 5) + std::string("\0\xF0\x05\x02\x31", 5));
    // A link planted at the blank picture's name is replaced, never written.
    std::ofstream(m_dir.File("private")) << "private";
    ASSERT_EQ(symlink(m_dir.File("private").c_str(), Path("/adtag/B.rgb").c_str()), 0);
    testing::internal::CaptureStdout();
    {
        TagIn tag("/adtag/B.esd", 0);
        EXPECT_EQ(tag.Convert("/adtag/B"), TagIn::k_iBlankImage);
    }
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Blank File Name out: /adtag/B.rgb"), std::string::npos) << output;
    EXPECT_NE(output.find("LINE OVERRUN"), std::string::npos) << output;
    std::unique_ptr<SgiImage> pBlank(SgiImage::OpenReadFd(open(Path("/adtag/B.rgb").c_str(), O_RDONLY | O_CLOEXEC)));
    ASSERT_NE(pBlank, nullptr);
    std::ifstream victim(m_dir.File("private"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), std::istreambuf_iterator<char>()), "private");
    EXPECT_EQ(pBlank->XSize(), 10);
    EXPECT_EQ(pBlank->YSize(), 10);
    EXPECT_EQ(pBlank->ZSize(), 4);
    for (int z = 0; z < 4; ++z)
        EXPECT_EQ(Rows(*pBlank, z), std::vector<std::vector<int>>(10, std::vector<int>(10, 0))) << z;
    EXPECT_FALSE(Exists("/adtag/B.tmp"));

    std::ofstream(Path("/adtag/C.esd"), std::ios::binary) << EsdImage("002 004", std::string("\0\xF0\x05\x01\x11", 5));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        TagIn tag("/adtag/C.esd", 0);
        EXPECT_EQ(tag.Convert("/adtag/C"), TagIn::k_iBadImage);
    }
    testing::internal::GetCapturedStderr();
    output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Exists("/adtag/C.rgb"));
    // The temporary image: the standard 512-byte header, then the two pixels decoded.
    std::string header;
    for (const unsigned char c : {0x01, 0xda, 0, 1, 0, 3, 0, 4, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0})
        header += static_cast<char>(c);
    header += std::string("No Name") + std::string(73, '\0') + std::string(4 + 404, '\0');
    EXPECT_EQ(ReadAll(Path("/adtag/C.tmp")), header + std::string("\x0a\x0a", 2)) << output;
}

TEST(CueBatchText, EscString)
{
    struct Case {
        std::string text;
        std::string escaped;
    } aCases[] = {
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"", ""},
        {"plain", "plain"},
    };
    for (Case& c : aCases) {
        std::string text = c.text;
        CUEBATCH::EscString(text);
        EXPECT_EQ(text, c.escaped) << c.text;
    }
}

// The display-engine mode: the product file in "/zdn/spedata", the tag image
// in "/zdn/elements", no product records.
TEST_F(AdTag, DisplayEngineModeWritesTheProductFile)
{
    const std::string script = "{\"kind\":0,\"script\":[" + Text(20, 3, 100, 200, "say \\\"hi\\\" a\\\\b") + "," +
                               Text(5, 9, 10, 20, "LOW") + ",{\"cmd\":\"EXEC\",\"band\":[300,350]}," +
                               "{\"cmd\":\"DECO\",\"x\":100,\"y\":50},{\"cmd\":\"END\"}," + Text(5, 1, 0, 0, "AFTER") +
                               "]},{\"kind\":0,\"image\":[[1,1,2,2],[3,3,1,1]]}";
    const auto build = [&]() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        m_builder.Initialize();
        EXPECT_EQ(m_builder.SpeMode(), CUEBATCH::k_iRecordMode);
        m_builder.SetSpeMode(CUEBATCH::k_iDisplayEngineMode);
        const int iResult = m_builder.ProcessTagFile("S1", -1);
        m_output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        return iResult;
    };
    // Without its folder the product file cannot be made: nothing is done.
    MakeTagFile("S1", script);
    EXPECT_EQ(build(), 0);
    EXPECT_NE(m_output.find("Open Failed: No such file or directory"), std::string::npos) << m_output;
    EXPECT_TRUE(Exists("/adtag/S1.n4f"));
    EXPECT_FALSE(Exists("/adtag/S1.n4f.log"));

    mkdir(Path("/zdn/spedata").c_str(), 0755);
    ASSERT_EQ(build(), 1) << m_output;
    EXPECT_EQ(ReadAll(Path("/zdn/spedata/tmp_S1.prd")),
              "PRODUCT S1;\n\nEFFECTS\n    1  None;\nDONE\n\nPLAYLIST\n"
              "    put text ~say \\\"hi\\\" a\\\\b, as NONE\n"
              "        Nexo4Tag, 1, 0, 48, 48,\n"
              "        0.2, 0.2, 0.2, 1, 0.1 0.1 0.1,\n"
              "            1, 1, 1, -1, -1 loc 94, 200 using 1;\n"
              "    put text ~LOW, as NONE\n"
              "        Nexo4Tag, 1, 0, 48, 36,\n"
              "        0.92, 0.92, 0.92, 1, 0.45 0.45 0.45,\n"
              "            1, 1, 1, -1, -1 loc 9, 20 using 1;\n"
              "        put banner /zdn/elements/S1.vek loc 94 50 using 1;\n"
              "DONE\n");
    EXPECT_TRUE(Exists("/zdn/elements/S1.vek"));
    EXPECT_FALSE(Exists("/zdn/elements/S1.esd"));
    EXPECT_FALSE(Exists("/adtag/S1.vek"));
    EXPECT_FALSE(Exists("/adtag/S1.n4f"));
    EXPECT_TRUE(Exists("/adtag/S1.n4f.log"));
    EXPECT_EQ(Value("g_tag_S1_0001"), "<missing>");

    // The file escapes quotes, but a line break would begin a line of its own.
    MakeTagFile("S2", "{\"kind\":0,\"script\":[" + Text(20, 3, 100, 200, "a\\nDONE") + "]}");
    testing::internal::CaptureStdout();
    m_builder.Initialize();
    m_builder.SetSpeMode(CUEBATCH::k_iDisplayEngineMode);
    EXPECT_EQ(m_builder.ProcessTagFile("S2", -1), 0);
    m_output = testing::internal::GetCapturedStdout();
    EXPECT_NE(m_output.find("tag S2 refused: a text holds a line break"), std::string::npos) << m_output;
    EXPECT_FALSE(Exists("/zdn/spedata/tmp_S2.prd"));
    EXPECT_FALSE(Exists("/adtag/S2.n4f"));
}

}  // namespace
