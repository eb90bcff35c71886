/*
 * Sends one grey frame through the global JPEG encoder and then through a separate decoder,
 * checking the pools and buffer sizes on the way. The encoder side uses the engine's globals,
 * while the decoder has its own local converter and pools, so both exist at once. Receive collects
 * the result of each converter.
 */
#include "engine/base/EngineGlobals.h"
#include "engine/core/MediaPools.h"
#include "engine/core/VideoPaths.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <cstring>

namespace {

// Waits up to five seconds for the converter's descriptor and gives null on a timeout or a failed
// receive. The caller frees the buffer it gets.
DMbuffer Receive(DMimageconverter converter, int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1)
        return nullptr;
    DMbuffer out = nullptr;
    return dmICReceive(converter, &out) == DM_SUCCESS ? out : nullptr;
}

// The render instance's encoder pools and the real-time decoder's: a frame
// read back from GL goes to JPEG and comes back as the decoder's CbYCrY.
TEST(MediaPools, EncoderAndDecoderPoolsCarryAFrameThroughJpeg)
{
    // Four bytes for each pixel; set before the pools are made, and the buffer from _readpool must
    // have exactly this size.
    _TransferSize = _Width * _Height * 4;
    CreateImageFormat();
    InitCompression(DM_IC_CODE_DIRECTION_ENCODE, &_vice, &_viceFD);
    InitRecordInBuffer(1);
    InitRecordOutBuffer(_GlobalCompression, 1);
    InitLinearBuffer(1);
    ASSERT_NE(nullptr, _inpool);
    ASSERT_NE(nullptr, _readpool);
    DMbuffer frame = nullptr;
    ASSERT_EQ(DM_SUCCESS, dmBufferAllocate(_readpool, &frame));
    ASSERT_EQ(static_cast<size_t>(_TransferSize), dmBufferGetSize(frame));
    std::memset(dmBufferMapData(frame), 128, static_cast<size_t>(_TransferSize));
    ASSERT_EQ(DM_SUCCESS, dmICSend(_vice, frame, 0, nullptr));
    dmBufferFree(frame);
    DMbuffer jpeg = Receive(_vice, _viceFD);
    ASSERT_NE(nullptr, jpeg);
    const unsigned char* bytes = static_cast<const unsigned char*>(dmBufferMapData(jpeg));
    // FF D8 is the marker that starts every JPEG stream.
    EXPECT_EQ(0xFF, bytes[0]);
    EXPECT_EQ(0xD8, bytes[1]);
    // Kept because the size is still needed after the JPEG buffer has been freed.
    const size_t jpegBytes = dmBufferGetSize(jpeg);

    DMimageconverter decoder = nullptr;
    int decoderFD = -1;
    DMbufferpool out = nullptr, in = nullptr;
    int outFD = -1, inFD = -1;
    InitCompression(DM_IC_CODE_DIRECTION_DECODE, &decoder, &decoderFD);
    InitDecompressorOutDMBuffers(2, decoder, &out, &outFD, DM_IMAGE_PACKING_CbYCrY, DM_IMAGE_TOP_TO_BOTTOM);
    InitDecompressorInDMBuffers(2, decoder, &in, &inFD);
    EXPECT_GE(outFD, 0);
    EXPECT_GE(inFD, 0);
    DMbuffer source = nullptr;
    ASSERT_EQ(DM_SUCCESS, dmBufferAllocate(in, &source));
    // Guards the copy below against an input buffer smaller than the JPEG.
    ASSERT_LE(jpegBytes, dmBufferGetSize(source));
    std::memcpy(dmBufferMapData(source), bytes, jpegBytes);
    // The buffer now reports the JPEG's length and not its size from the pool.
    dmBufferSetSize(source, jpegBytes);
    // Not earlier, since bytes points into this buffer until the copy is done.
    dmBufferFree(jpeg);
    ASSERT_EQ(DM_SUCCESS, dmICSend(decoder, source, 0, nullptr));
    dmBufferFree(source);
    DMbuffer decoded = Receive(decoder, decoderFD);
    ASSERT_NE(nullptr, decoded);
    // CbYCrY takes two bytes for each pixel, so 720 x 480 gives 691200.
    EXPECT_EQ(720u * 480u * 2u, dmBufferGetSize(decoded));
    dmBufferFree(decoded);

    dmICDestroy(decoder);
    CloseDecompressorOutDMBuffers(&out);
    CloseDecompressorInDMBuffers(&in);
    CloseCompression();
    CloseRecordOutBuffer();
    CloseLinearBuffer();
    CloseRecordInBuffer();
    CloseImageFormat();
    EXPECT_EQ(nullptr, _vice);
    EXPECT_EQ(nullptr, _readpool);
}

}  // namespace
