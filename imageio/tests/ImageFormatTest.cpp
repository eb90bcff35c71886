// Image-kind detection over files of every kind.
#include <gtest/gtest.h>

#include "imageio/ImageFormat.h"
#include "imageio/VekIO.h"
#include "platform/testsupport/TestSupport.h"

using namespace imagetest;

namespace {

// A text longer than nSize would be cut by the resize, so nSize must be at least the text's
// length. The tail is filled with NUL bytes.
std::string Padded(const std::string& strText, size_t nSize = 256)
{
    std::string s = strText;
    s.resize(nSize, '\0');
    return s;
}

// An ESD header that the reader accepts, with the given first bytes.
std::string EsdHeader(const std::string& strHome)
{
    std::string s(1152, '\0');
    // Swaps exactly as many bytes as strHome holds, so the length stays 1152 and the offsets below
    // stay right. strHome must end before byte 32, or the storage format would overwrite part of
    // it.
    s.replace(0, strHome.size(), strHome);
    s[32] = 2;  // storage format
    // The low byte comes first: 0 + 1 * 256 = 256 levels. Width and height keep their high bytes
    // at zero, so 10 is simply 10.
    s[130] = 0;
    s[131] = 1;   // 256 colour levels
    s[262] = 10;  // width
    s[264] = 10;  // height
    return s;
}

}  // namespace

TEST(ImageFormat, KindTable)
{
    TempDir dir;
    ASSERT_EQ(RunTool({"convert", "-size", "4x4", "xc:red", "gif87:" + dir.File("a.gif")}), 0);
    ASSERT_EQ(RunTool({"convert", "-size", "4x4", "xc:red", "-transparent", "red", dir.File("b.gif")}), 0);
    ASSERT_EQ(RunTool({"convert", "-size", "4x4", "xc:red", "-endian", "LSB", dir.File("le.tif")}), 0);
    ASSERT_EQ(RunTool({"tiffcp", "-B", dir.File("le.tif"), dir.File("be.tif")}), 0);
    ASSERT_EQ(RunTool({"convert", "-size", "4x4", "xc:red", "-depth", "8", dir.File("c.sgi")}), 0);
    {
        // The inner block ends io's life, so its destructor has run before the detector opens
        // w.vek.
        VekIO io(vek::CommandLinePath(dir.File("w.vek").c_str()), 2, 1, 0);
        ASSERT_EQ(io.PutHeaderInfo(720, 486, 4, 1, 1), 1);
    }
    WriteFile(dir.File("five.vek"), Padded("720 486 4 1 0\n"));
    WriteFile(dir.File("four.vek"), Padded("720 486 4 1"));
    WriteFile(dir.File("zero.vek"), Padded("0 486 4 1 0\n"));
    WriteFile(dir.File("letter.vek"), Padded("720 486 4 1 x\n"));
    // Unpadded and without numbers, yet expected as id 6: the leading word is enough, a whole
    // header is not needed.
    WriteFile(dir.File("damaged.vc3"), "VEKC3 garbage");
    WriteFile(dir.File("vekc3.vc3"), Padded("VEKC3 1 1 4 1 1 1\n", 1300));
    WriteFile(dir.File("empty"), "");
    WriteFile(dir.File("nul"), std::string(300, '\0'));
    WriteFile(dir.File("esd"), EsdHeader("DUNDEE"));
    WriteFile(dir.File("esd-gif"), EsdHeader("GIF89a"));  // the ESD test comes first
    // Byte 32 alone changes, from 2 to 1. The ESD test then fails, and the same first bytes count
    // as GIF89a with id 3.
    WriteFile(dir.File("esd-bad"), EsdHeader("GIF89a").replace(32, 1, 1, '\1'));

    const struct {
        const char* pszFile;
        int iId;
        const char* pszName;
    } aCases[] = {
        {"a.gif", 2, "GIF87a"},
        {"b.gif", 3, "GIF89a"},
        {"le.tif", 4, "TIFF file, little-endian"},
        {"be.tif", 4, "TIFF file, big-endian"},
        {"c.sgi", 1, "SGI imagelib image"},
        {"w.vek", 5, "VEK"},
        {"five.vek", 5, "VEK"},
        {"four.vek", -1, "Unknown"},
        {"zero.vek", -1, "Unknown"},
        {"letter.vek", -1, "Unknown"},
        {"damaged.vc3", 6, "VEKC3"},
        {"vekc3.vc3", 6, "VEKC3"},
        {"empty", -1, "Unknown"},
        {"nul", -1, "Unknown"},
        {"missing", -1, "Unknown"},
        {"esd", 7, "ESD image"},
        {"esd-gif", 7, "ESD image"},
        {"esd-bad", 3, "GIF89a"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszFile);
        std::string strPath = dir.File(c.pszFile);
        // Stale values go in, so even a missing file must get "Unknown" and -1 written over them.
        char szName[ImageFormat::k_iMaxNameLen] = "stale";
        int iId = 99;
        // Capture starts before the constructor runs, so anything it prints counts too.
        testing::internal::CaptureStdout();
        ImageFormat detector(vek::CommandLinePath(strPath.c_str()), szName, iId);
        EXPECT_EQ(detector.GetImageFormat(vek::CommandLinePath(strPath.c_str())), c.iId);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the ESD test is silent
        EXPECT_EQ(iId, c.iId);
        EXPECT_STREQ(szName, c.pszName);
    }
}
