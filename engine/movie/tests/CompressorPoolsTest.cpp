// The older compressor pools on the platform's JPEG converter: play-out
// then play-in give two pools of whole-frame buffers at 720 x 504 whose
// descriptors are kept, a decoded movie frame comes out through them, and a
// converter that refuses a side's parameters ends the process with the
// step's text; a movie layer takes its pictures out of the device-sized
// frames that the older decoder gives.
#include "engine/base/EngineGlobals.h"
#include "engine/core/MediaPools.h"
#include "engine/movie/MovieTable.h"
#include "engine/core/VideoPaths.h"
#include "engine/core/CompressorPools.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

class CompressorPools : public testing::Test {
protected:
    void SetUp() override
    {
        _Width = 720;
        _Height = 504;
        _TransferSize = _Height * _Width * 4;
    }
};

TEST_F(CompressorPools, PlayOutThenPlayInGiveTwoPoolsOfFrameBuffers)
{
    EXPECT_EQ(_TransferSize, 1451520);
    InitCompression(DM_IC_CODE_DIRECTION_DECODE, &_vice, &_viceFD);
    InitPlayOutDMBuffers(4);
    InitPlayInDMBuffers(4);
    ASSERT_NE(_outpool, nullptr);
    ASSERT_NE(_inpool, nullptr);
    EXPECT_GE(_outpoolfd, 0);
    EXPECT_GE(_inpoolfd, 0);
    for (DMbufferpool pool : {_outpool, _inpool}) {
        long long bytes = 0;
        int buffers = 0;
        ASSERT_EQ(dmBufferGetPoolState(pool, &bytes, &buffers), DM_SUCCESS);
        EXPECT_EQ(buffers, 4);
        DMbuffer buffer = nullptr;
        ASSERT_EQ(dmBufferAllocate(pool, &buffer), DM_SUCCESS);
        EXPECT_EQ(dmBufferGetSize(buffer), 1451520u);
        dmBufferFree(buffer);
    }
    CloseCompression();
    ClosePlayOutDMBuffers();
    ClosePlayInDMBuffers();
    EXPECT_EQ(_outpool, nullptr);
    EXPECT_EQ(_inpool, nullptr);
}

TEST_F(CompressorPools, CaptureOutTakesTheQualityAndMakesTheConvertersDestinationPool)
{
    InitCompression(DM_IC_CODE_DIRECTION_ENCODE, &_vice, &_viceFD);
    InitCaptureOutBuffer(0.5f, 2);
    ASSERT_NE(_outpool, nullptr);
    EXPECT_EQ(_outpoolfd, dmICGetDstQueueFD(_vice));
    CloseCompression();
    ClosePlayOutDMBuffers();
}

TEST_F(CompressorPools, MovieLayersTakeThePictureFromTheMiddleOfTheDecodedFrame)
{
    // The older engine decodes at the video device's frame size.
    _Width = 720;
    _Height = 508;
    _TransferSize = _Height * _Width * 4;
    _TimeOut = {2, 0};
    imagetest::TempDir dir;
    const std::string movie = dir.File("m.avi");
    const std::string rgba = dir.File("m.rgba");
    ASSERT_EQ(0, imagetest::RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                     "testsrc=size=720x480:rate=30000/1001", "-frames:v", "3", "-c:v", "mjpeg",
                                     "-q:v", "2", movie}));
    ASSERT_EQ(0, imagetest::RunTool({"ffmpeg", "-v", "error", "-i", movie, "-f", "rawvideo", "-pix_fmt", "rgba", rgba}));
    const std::string want = imagetest::ReadFile(rgba);
    const size_t bytes = size_t(720) * 480 * 4;
    ASSERT_EQ(want.size(), 3 * bytes);

    InitCompression(DM_IC_CODE_DIRECTION_DECODE, &_vice, &_viceFD);
    InitPlayOutDMBuffers(3);
    InitPlayInDMBuffers(3);
    const int slot = MVLoadMovieStruct(movie.c_str(), 0, 2, 0, 2);
    ASSERT_EQ(slot, 1);
    std::thread feeder([] { MVFeedRun(); });
    for (size_t k = 0; k < 3; ++k) {
        const unsigned char* frame = MVGetNextFrame(slot);
        ASSERT_NE(frame, nullptr) << k;
        // Top row first, as ffmpeg gives it; JPEG decoders differ a little
        // (a picture one row off differs by more than 1).
        long diff = 0, count = 0;
        for (size_t i = 0; i < bytes; i += 4 * 7, ++count)
            for (size_t c = 0; c < 3; ++c)
                diff += std::abs(int(frame[i + c]) - int(static_cast<unsigned char>(want[k * bytes + i + c])));
        EXPECT_LT(double(diff) / double(3 * count), 0.6) << k;
        MVFreeFrame(slot);
    }
    feeder.join();
    EXPECT_EQ(MVGetNextFrame(slot), nullptr);
    CloseCompression();
    ClosePlayOutDMBuffers();
    ClosePlayInDMBuffers();
}

TEST_F(CompressorPools, AConverterThatRefusesASideEndsTheEngine)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            InitCompression(DM_IC_CODE_DIRECTION_ENCODE, &_vice, &_viceFD);
            InitPlayInDMBuffers(4);
        },
        testing::ExitedWithCode(1), "dmICSetSrcParams\\(_vice, p\\) failed in file .*CompressorPools.cpp, line");
    EXPECT_EXIT(
        {
            InitCompression(DM_IC_CODE_DIRECTION_ENCODE, &_vice, &_viceFD);
            InitPlayOutDMBuffers(4);
        },
        testing::ExitedWithCode(1), "dmICSetDstParams\\(_vice,p\\) failed in file");
}

}  // namespace
