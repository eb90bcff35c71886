// The video paths' output operations and the diagnostic printers, on the
// machine's video and graphics layers: what they print, the black frames they
// send, and the fatal end of a transfer begun twice.
#include "engine/base/EngineGlobals.h"
#include "engine/core/VideoDiag.h"
#include "engine/core/VideoPaths.h"
#include "engine/render/EventList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The real-time set-up up to a running output transfer.
class VideoOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        _TransferSize = _Width * _Height * 4;
        CreateImageFormat();
        InitGLVLDMBuffers(8);
        InitVL();
        InitOutputVideoNode();
    }
};

TEST_F(VideoOutput, GraphicsAndPathSettingsArePrintedByName)
{
    ::testing::internal::CaptureStdout();
    InitGL();
    const std::string gl = ::testing::internal::GetCapturedStdout();
    // The chosen configuration is printed as the context is made: all of its
    // attributes, those the layer does not know as not found.
    EXPECT_EQ(32, Count(gl, "PE|printFBConfig|"));
    const char* const fbLines[] = {
        "PE|printFBConfig|GLX_BUFFER_SIZE = 32.$\n",
        "PE|printFBConfig|GLX_RED_SIZE = 8.$\n",
        "PE|printFBConfig|GLX_ALPHA_SIZE = 8.$\n",
        "PE|printFBConfig|GLX_DEPTH_SIZE = 0.$\n",
        "PE|printFBConfig|GLX_DRAWABLE_TYPE_SGIX = 4.$\n",
        "PE|printFBConfig|GLX_SAMPLES_SGIS= Not Found.$\n",
        "PE|printFBConfig|GLX_TRANSPARENT_ALPHA_VALUE_EXT= Not Found.$\n",
    };
    for (const char* line : fbLines)
        EXPECT_NE(std::string::npos, gl.find(line)) << line;
    EXPECT_LT(gl.find("configCount="), gl.find("PE|printFBConfig|GLX_BUFFER_SIZE"));
    EXPECT_LT(gl.find("PE|printFBConfig|GLX_TRANSPARENT_ALPHA_VALUE_EXT"),
              gl.find("PE|InitGL| calling glXCreateContextWithConfigSGIX()"));

    ::testing::internal::CaptureStdout();
    printPIXConfig(_VideoBufferID);
    printPIXConfig(0);
    PrintVLVariables(_Svr, _OutPath, _OutMemSrc, "out");
    PrintVLVariables(_Svr, _OutPath, _VideoInDrn, "no node");
    const std::string rest = ::testing::internal::GetCapturedStdout();
    const char* const restLines[] = {
        "PE|printPIXConfig|GLX_WIDTH_SGIX = 720.$\n",
        "PE|printPIXConfig|GLX_HEIGHT_SGIX = 508.$\n",
        "PE|printPIXConfig|GLX_PRESERVED_CONTENTS_SGIX = 1.$\n",
        "PE|printPIXConfig|GLX_DIGITAL_MEDIA_PBUFFER_SGIX = 1.$\n",
        "PE|printPIXConfig|GLX_WIDTH_SGIX= Not Found.$\n",
        "PE|printPIXConfig|GLX_FBCONFIG_ID_SGIX= Not Found.$\n",
        "PE|PrintVLVariables|out|VL_TIMING = 2\n",
        "PE|PrintVLVariables|out|VL_OFFSET = 0, -22\n",
        "PE|PrintVLVariables|out|VL_SIZE = 720, 508\n",
        "PE|PrintVLVariables|out|VL_RATE = 30000, 1001\n",
        "PE|PrintVLVariables|out|VL_PACKING = 22\n",
        "PE|PrintVLVariables|out|VL_LAYOUT = 1\n",
    };
    for (const char* line : restLines)
        EXPECT_NE(std::string::npos, rest.find(line)) << line;
    // Controls the node cannot read are left out; a node not on the path
    // reads none.
    EXPECT_EQ(19, Count(rest, "PE|PrintVLVariables|out|"));
    EXPECT_EQ(std::string::npos, rest.find("VL_WINDOW"));
    EXPECT_EQ(std::string::npos, rest.find("no node"));
}

TEST_F(VideoOutput, BlackFramesAndFramesOfTheRecorderGoOut)
{
    BeginTransfer();
    frameDelay = 3;
    ::testing::internal::CaptureStdout();
    PreFillVideoOut();
    DMbuffer frame = nullptr;
    ASSERT_EQ(DM_SUCCESS, dmBufferAllocate(_VoutPool, &frame));
    DMbuffer none = nullptr;
    VideoOut(&none);
    _CurrentField = 400;
    VideoOut(&frame);
    _CurrentField = 401;
    VideoOut(&frame);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(-1, audioDelay);
    EXPECT_EQ("audioDelay=-1\nFFFPE|VideoDoIt|fieldsCaptured|400\n", out);
    dmBufferFree(frame);

    // Without a pool, and on a path that is gone, a filler is refused.
    ::testing::internal::CaptureStderr();
    DMbufferpool pool = _VoutPool;
    _VoutPool = nullptr;
    EXPECT_EQ(-1, OutputFiller());
    _VoutPool = pool;
    const VLPath path = _OutPath;
    _OutPath = path + 100;
    EXPECT_EQ(-1, OutputFiller());
    _OutPath = path;
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, errors.find("Unable to allocate black buffer: "));
    EXPECT_NE(std::string::npos, errors.find("Unable to output black buffer: "));
    // The pool was fresh when it was counted: no frame in use.
    EXPECT_EQ(-2, GetDelay());
}

TEST_F(VideoOutput, ATransferBegunTwiceEndsTheProcess)
{
    ::testing::internal::CaptureStdout();
    BeginTransfer();
    EXPECT_EQ("ERROR: BeginTransfer() called!!!!!!!!!!\n", ::testing::internal::GetCapturedStdout());
    EXPECT_EXIT(BeginTransfer(), ::testing::ExitedWithCode(1),
                "vlBeginTransfer\\(_Svr, _OutPath, 0, NULL\\) failed in file .*VideoPaths.cpp");
}

}  // namespace
