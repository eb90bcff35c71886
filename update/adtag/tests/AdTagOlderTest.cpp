// The older ad-tag builder and its grey tag-image decoder, as the older
// configuration of cuebatch carries them, on record files made by the
// independent Python tag kit in a temporary VEK_ROOT.
#include "update/adtag/older/CueBatch.h"
#include "update/adtag/older/EsdIn.h"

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

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// posix_spawn takes the child's environment explicitly, and POSIX leaves it to the program to
// declare this variable.
extern char** environ;

using dbtest::MakeDif;
using adtagtest::Rows;
using dbtest::TempDir;

namespace {

// A run-length tag image: height, width and the lines' bytes.
std::string EsdImage(const char* pszSize, const std::string& lines)
{
    // Builds the 114-byte header the decoder expects: one byte, 103 filler bytes, three more, then
    // seven characters of size. "003 004" means 3 lines of 4 pixels, height first.
    return std::string(1, '\x15') + std::string(103, 'p') + "hom" + pszSize + lines;
}

// Raw image records (addressed to every unit) carrying the image; the last
// one's flag byte holds iFlag.
std::string ImageRuns(const std::string& image, int iFlag)
{
    std::string runs;
    // Each 130-byte record carries up to 104 image bytes from offset 26 to its end. An image of
    // 224 bytes therefore becomes three records holding 104, 104 and 16 bytes, the last one padded
    // with zeros.
    for (size_t at = 0; at < image.size(); at += 104) {
        std::string record(130, '\0');
        // Only the first record of the run carries the "IM" mark; the later ones are
        // continuations.
        if (at == 0)
            record.replace(2, 2, "IM");
        record[6] = '*';
        const std::string chunk = image.substr(at, 104);
        record.replace(26, chunk.size(), chunk);
        // True for the last chunk only, also when the image is an exact multiple of 104 bytes.
        if (at + 104 >= image.size())
            record[24] = static_cast<char>(iFlag);
        char szHex[3];
        std::string hex;
        for (const char c : record) {
            // The cast keeps bytes from 0x80 up from being sign-extended, which would print more
            // than two digits and be cut to "ff".
            std::snprintf(szHex, sizeof szHex, "%02x", static_cast<unsigned char>(c));
            hex += szHex;
        }
        // Every record starts with a comma, so the result can be appended straight after a script
        // in the kit's list of runs.
        runs += ",{\"raw\":\"" + hex + "\"}";
    }
    return runs;
}

std::string Text(int colour, int font, int x, int y, const std::string& text)
{
    // The text goes into the JSON as it is, so a caller must escape quotes and backslashes itself.
    return "{\"cmd\":\"PTXT\",\"colour\":" + std::to_string(colour) + ",\"font\":" + std::to_string(font) +
           ",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"text\":\"" + text + "\"}";
}

class AdTagOlder : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(m_szHome, sizeof m_szHome), nullptr);
        // EsdIn creates "temp.sgi" in the working folder, so the test moves into its own temporary
        // folder to keep that file out of the caller's.
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
        setenv("VEK_ROOT", m_dir.Path().c_str(), 1);
        // Parents come before children, since mkdir makes one level only.
        for (const char* pszDir : {"/zdn", "/zdn/dif", "/adtag"})
            mkdir(Path(pszDir).c_str(), 0755);
    }
    void TearDown() override
    {
        unsetenv("VEK_ROOT");
        // Goes back before m_dir is destroyed, so the process is not left standing in a removed
        // folder.
        ASSERT_EQ(chdir(m_szHome), 0);
    }
    std::string Path(const std::string& systemPath) const { return m_dir.Path() + systemPath; }
    bool Exists(const std::string& systemPath) const
    {
        struct stat st;
        return stat(Path(systemPath).c_str(), &st) == 0;
    }
    void Put(const char* pszKey, const char* pszValue)
    {
        // The table is opened for this one update and closed on return, so it is not held open
        // while a builder uses its own.
        std::unique_ptr<DifTable<DB_CTree>> pDifs(OpenDifDatabase());
        ASSERT_EQ(pDifs->Update(pszKey, MakeDif(pszKey, pszValue)), k_iDbOk);
    }
    std::vector<std::string> Lines(const std::string& tag)
    {
        std::unique_ptr<DifTable<DB_CTree>> pDifs(OpenDifDatabase());
        std::vector<std::string> lines;
        // Line numbers start at 1 and reading stops at the first missing key, so a line stored
        // beyond a gap would not be seen.
        for (int n = 1;; ++n) {
            char szKey[64];
            std::snprintf(szKey, sizeof szKey, "g_tag_%s_%04d", tag.c_str(), n);
            // Read as stored: a font line is an alias record.
            DIF dif{};
            if (pDifs->GetRec(szKey, &dif) != k_iDbOk)
                return lines;
            lines.push_back(dif.szData);
        }
    }
    void MakeTagFile(const std::string& tag, const std::string& runs)
    {
        const std::string runsFile = m_dir.File(tag + ".json");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the kit is started to read it.
        std::ofstream(runsFile) << "{\"header\":\"TAG " << tag << "\",\"runs\":[" << runs << "]}";
        std::vector<std::string> args = {"/usr/bin/python3", VEK_TAGKIT, "n4f", runsFile, Path("/adtag/" + tag + ".n4f")};
        std::vector<char*> argv;
        // The pointers refer into args, which must stay unchanged and alive until posix_spawn
        // returns.
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal fails here too, not only one that exits with an error code.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    char m_szHome[4096] = {};
    TempDir m_dir;
};

// Covers the plain decoding path: both forms of run, the console messages, the output name, the
// removal of the temporary picture and the flip. The byte strings carry explicit lengths because
// each line header begins with a zero byte, which would otherwise end the literal.
TEST_F(AdTagOlder, EsdInWritesTheGreyPictureUpright)
{
    // No colour banks, no end marker: 0xF2 is a run of 16 pixels of colour
    // 2, and a long run takes its count from the next byte.
    const std::string lines = std::string("\0\xF0\x05\x01\x11\x12", 6) + std::string("\0\xF0\x05\x02\xE3\x03", 6) +
                              std::string("\0\xF0\x05\x03\x00\x11\x04", 7);
    std::ofstream(Path("/adtag/O.esd"), std::ios::binary) << EsdImage("003 004", lines);
    // A hard link planted at the picture's name is replaced, never written.
    std::ofstream(m_dir.File("private")) << "private";
    ASSERT_EQ(link(m_dir.File("private").c_str(), Path("/adtag/O.rgb").c_str()), 0);
    testing::internal::CaptureStdout();
    {
        older::EsdIn image("/adtag/O.esd", 0);
        EXPECT_EQ(image.Convert(), 1);
        EXPECT_EQ(image.OutputName(), "/adtag/O.rgb");
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    for (const char* pszLine :
         {"File Name : temp.sgi\n", "EsdIn::ReadESDHeader()\t\t: /adtag/O.esd\n", "\tBug\t\t: 15\n",
          "\tPixelsPerLine\t\t: 004\n", "\tspace\t\t: 20\n", "\tLines\t\t: 003\n", "\tStatus\t\t: Valid input file. \n",
          "GetImageInfo Width 4 Height 3\n\tHEADER WRITTEN\n", "XSize = 4\nYSize = 3\nZSize = 1\n",
          "/adtag/O.rgb written successfully \n"})
        EXPECT_NE(printed.find(pszLine), std::string::npos) << pszLine << printed;
    EXPECT_FALSE(Exists("/adtag/temp.sgi"));
    // A relative path, because the temporary picture belongs to the working folder and not to the
    // tag folder.
    EXPECT_NE(access("temp.sgi", F_OK), 0);

    std::unique_ptr<SgiImage> pImage(SgiImage::OpenReadFd(open(Path("/adtag/O.rgb").c_str(), O_RDONLY | O_CLOEXEC)));
    ASSERT_NE(pImage, nullptr);
    EXPECT_EQ(pImage->Dimension(), 2);
    EXPECT_EQ(pImage->ZSize(), 1);
    EXPECT_EQ(Rows(*pImage, 0), (std::vector<std::vector<int>>{{55, 55, 110, 110}, {3, 3, 3, 3}, {0, 55, 55, 4}}));
    std::ifstream victim(m_dir.File("private"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), std::istreambuf_iterator<char>()), "private");
}

TEST_F(AdTagOlder, EsdInRunsFlowOnAndDataEndEarly)
{
    // A run past its line flows into the next row; data that end leave the
    // rows not reached zero.
    std::ofstream(Path("/adtag/R.esd"), std::ios::binary)
        << EsdImage("003 002", std::string("\0\xF0\x05\x01\x31", 5) + std::string("\0\xF0\x05\x02\x12", 5));
    testing::internal::CaptureStdout();
    {
        older::EsdIn image("/adtag/R.esd", 0);
        EXPECT_EQ(image.Convert(), 1);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    // Lines are counted from zero, so this is the third line, for which the file holds no data at
    // all.
    EXPECT_NE(printed.find("tag image data end in line 2"), std::string::npos) << printed;
    std::unique_ptr<SgiImage> pImage(SgiImage::OpenReadFd(open(Path("/adtag/R.rgb").c_str(), O_RDONLY | O_CLOEXEC)));
    ASSERT_NE(pImage, nullptr);
    // At width 2, the run 0x31 writes four pixels and fills the first two rows; the second line's
    // 0x12 then lands in the third row. Two decoded lines thus fill all six pixels, and no zero
    // row is left here.
    EXPECT_EQ(Rows(*pImage, 0), (std::vector<std::vector<int>>{{55, 55}, {55, 55}, {110, 110}}));
}

TEST_F(AdTagOlder, BuilderWritesTheOlderProductAndLeavesTheFiles)
{
    testing::internal::CaptureStdout();
    {
        older::CUEBATCH builder;
        // No address record exists yet, so Initialize must fail. The inner scope destroys this
        // builder before Put opens the database.
        EXPECT_EQ(builder.Initialize(), 0);
    }
    EXPECT_NE(testing::internal::GetCapturedStdout().find("CueBatch: Error while finding data for c_adtag_station_id."),
              std::string::npos);

    Put("c_adtag_station_id", "S00042");
    const std::string script = "{\"address\":\"S00043\",\"script\":[" + Text(20, 9, 0, 0, "OTHER") + "]}," +
                               "{\"address\":\"S00042\",\"script\":[" + Text(20, 3, 100, 200, "ONE") + "," +
                               Text(5, 3, 10, 300, "TWO") + "," + Text(5, 5, 10, 400, "THREE") + "," +
                               "{\"cmd\":\"EXEC\",\"band\":[300,350]},{\"cmd\":\"DECO\",\"x\":100,\"y\":50}," +
                               "{\"cmd\":\"END\"}," + Text(5, 1, 0, 0, "AFTER") + "]}";
    // The image ends at a flag other than 0x80.
    const std::string image = EsdImage("002 004", std::string("\0\xF0\x05\x01\x31", 5) +
                                                      std::string("\0\xF0\x05\x02\x32", 5) + std::string(100, '\0'));
    // The first script is addressed to S00043 and must be skipped, while the second matches this
    // unit. The image records carry '*' and so match as well.
    MakeTagFile("T1", script + ImageRuns(image, 0x01));
    testing::internal::CaptureStdout();
    {
        older::CUEBATCH builder;
        ASSERT_EQ(builder.Initialize(), 1);
        EXPECT_EQ(builder.ProcessTagDir("/adtag"), 1);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("ProcessTagDir: scanning T1\n"), std::string::npos) << printed;
    // The search is case-sensitive, so the "scanning T1" found above does not trip it.
    EXPECT_EQ(printed.find("Scanning"), std::string::npos) << printed;
    // Font 3 serves two texts but its alias line appears once, ahead of the first. YC is 486 less
    // the script's y, so 200 becomes 286 and 400 becomes 86. The EXEC command adds no line, and
    // the text after END is left out.
    const std::vector<std::string> expected = {
        "PRODBEGIN, PRD=Generic Tag",
        "LAYERBEGIN, STRT=[l_product_frame_start], END=[l_product_frame_end], RD=0, GR=0, BL=0, ALP=0, LNO=0, "
        "WID=720, HGT=480",
        "#g_TagFont_003",
        "TEXT, DAT=\"ONE\", XC=100, YC=286, FID=TagFont_003, BWID=720, ALGN=1",
        "TEXT, DAT=\"TWO\", XC=10, YC=186, FID=TagFont_003, BWID=720, ALGN=1",
        "#g_TagFont_005",
        "TEXT, DAT=\"THREE\", XC=10, YC=86, FID=TagFont_005, BWID=720, ALGN=1",
        "IMAGE,FL=[/adtag/T1.esd],ANCX=100,ANCY=52,ZX=1.0,ZY=1.0,ALP=0,IMGT=1",
        "PRODENDALL",
    };
    // Lines reads on to the first missing key, so equality also shows that nothing follows
    // "PRODENDALL".
    EXPECT_EQ(Lines("T1"), expected);
    // The grey picture is made; the inputs stay and no marker is written.
    std::unique_ptr<SgiImage> pImage(SgiImage::OpenReadFd(open(Path("/adtag/T1.rgb").c_str(), O_RDONLY | O_CLOEXEC)));
    ASSERT_NE(pImage, nullptr);
    // The header announces two lines, so decoding stops after them and the 100 zero bytes that
    // follow are not read as pixels.
    EXPECT_EQ(Rows(*pImage, 0), (std::vector<std::vector<int>>{{55, 55, 55, 55}, {110, 110, 110, 110}}));
    EXPECT_TRUE(Exists("/adtag/T1.n4f"));
    EXPECT_TRUE(Exists("/adtag/T1.esd"));
    EXPECT_FALSE(Exists("/adtag/T1.n4f.log"));
}

TEST_F(AdTagOlder, FolderAndRecordFileThatCannotBeOpened)
{
    Put("c_adtag_station_id", "S00042");
    // rmdir removes only an empty folder, which it still is here because no tag file has been
    // made.
    rmdir(Path("/adtag").c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    older::CUEBATCH builder;
    ASSERT_EQ(builder.Initialize(), 1);
    EXPECT_EQ(builder.ProcessTagDir("/adtag"), 0);
    // ProcessTagFile returns 0 on success as well, so the return value alone proves nothing; the
    // message on the error stream checked below shows that the open failed. A descriptor of -1
    // makes the builder open the file itself.
    EXPECT_EQ(builder.ProcessTagFile("NONE", -1), 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("cb: cannot open directory /adtag\n"), std::string::npos) << printed;
    EXPECT_NE(errors.find("Open Failed: No such file or directory"), std::string::npos) << errors;
}

}  // namespace
