// The older compressor pools on the platform's JPEG converter: play-out
// then play-in give two pools of whole-frame buffers at 720 x 504 whose
// descriptors are kept, a decoded movie frame comes out through them, and a
// converter that refuses a side's parameters ends the process with the
// step's text.
#include "engine/core/EngineGlobals.h"
#include "engine/core/MediaPools.h"
#include "engine/core/VideoPaths.h"
#include "engine/core/CompressorPools.h"

#include <gtest/gtest.h>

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
