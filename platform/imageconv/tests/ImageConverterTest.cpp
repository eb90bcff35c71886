/*
 * Runs the converter calls against real JPEG data: each test builds one or more Rigs, copies
 * frames in with Send, takes the results with Receive and compares pixels, stamps, buffer counts
 * or error texts. Picture supplies the shaded frame that most of the pixel checks start from, and
 * Psnr measures how far a lossy result has moved from it, while FromCbYCrY and Flipped bring other
 * layouts into a form that can be compared. Conversion happens on the converter's own thread, so
 * results are awaited through the queue descriptor with a time limit. A received buffer has to be
 * freed before a small destination pool can serve the next frame.
 */
#include "platform/imageconv/ImageConverter.h"

#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The width is even because CbYCrY stores pixels in pairs; a four-byte frame of this size takes
// 720 * 480 * 4 = 1382400 bytes.
constexpr int W = 720;
constexpr int H = 480;

// True when poll reports the descriptor within the time limit, false on a timeout or an error of
// poll itself. A limit of 0 only looks, without waiting.
bool Ready(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

// Makes a pool apart from any converter, so the caller chooses the buffer size itself and must
// destroy the pool.
DMbufferpool MakePool(int count, size_t bytes)
{
    DMparams* p = nullptr;
    dmParamsCreate(&p);
    dmBufferSetPoolDefaults(p, count, static_cast<int>(bytes), DM_FALSE, DM_TRUE);
    DMbufferpool pool = nullptr;
    EXPECT_EQ(DM_SUCCESS, dmBufferCreatePool(p, &pool));
    dmParamsDestroy(p);
    return pool;
}

// A momentary count: while a worker runs it can change right after the call, so tests first wait
// for the state they expect.
int FreeIn(DMbufferpool pool)
{
    int free = 0;
    dmBufferGetPoolState(pool, nullptr, &free);
    return free;
}

// A converter set up as the engine sets its pools up: the uncompressed side
// described by packing and orientation, the JPEG side of the same size.
struct Rig {
    DMimageconverter ic = nullptr;
    DMbufferpool source = nullptr;
    DMbufferpool destination = nullptr;

    // The two sides are described before the pools are made, because the converter works out each
    // pool's buffer size from them and refuses the question until then. The destination pool is
    // handed over last, and without one a send is refused.
    Rig(int direction, int width, int height, int packing, int orientation, int sourceBuffers, int destinationBuffers,
        double quality = 0.75)
    {
        int index = -1;
        // Searches by description, not by a fixed index, from the last converter down, and stops
        // at the first match. With no match index stays -1, which dmICCreate refuses, so the
        // expectation below reports it.
        for (int i = dmICGetNum() - 1; i >= 0 && index < 0; --i) {
            DMparams* d = nullptr;
            dmParamsCreate(&d);
            dmICGetDescription(i, d);
            if (dmParamsGetInt(d, DM_IC_ID) == DM_IC_ID_JPEG &&
                dmParamsGetEnum(d, DM_IC_SPEED) == DM_IC_SPEED_REALTIME &&
                dmParamsGetEnum(d, DM_IC_CODE_DIRECTION) == direction)
                index = i;
            dmParamsDestroy(d);
        }
        EXPECT_EQ(DM_SUCCESS, dmICCreate(index, &ic));
        DMparams* raw = nullptr;
        DMparams* jpeg = nullptr;
        dmParamsCreate(&raw);
        dmParamsCreate(&jpeg);
        dmSetImageDefaults(raw, width, height, packing);
        dmParamsSetString(raw, DM_IMAGE_COMPRESSION, DM_IMAGE_UNCOMPRESSED);
        dmParamsSetEnum(raw, DM_IMAGE_ORIENTATION, orientation);
        // The JPEG side is given a packing as well, but it is the compression string set next that
        // marks it as JPEG.
        dmSetImageDefaults(jpeg, width, height, DM_IMAGE_PACKING_CbYCrY);
        dmParamsSetString(jpeg, DM_IMAGE_COMPRESSION, DM_IMAGE_JPEG);
        dmParamsSetEnum(jpeg, DM_IMAGE_ORIENTATION, DM_IMAGE_TOP_TO_BOTTOM);
        bool encode = direction == DM_IC_CODE_DIRECTION_ENCODE;
        // The same two descriptions serve both directions: an encoder reads raw and writes jpeg, a
        // decoder the reverse.
        EXPECT_EQ(DM_SUCCESS, dmICSetSrcParams(ic, encode ? raw : jpeg));
        EXPECT_EQ(DM_SUCCESS, dmICSetDstParams(ic, encode ? jpeg : raw));
        DMparams* conv = nullptr;
        dmParamsCreate(&conv);
        dmParamsSetFloat(conv, DM_IMAGE_QUALITY_SPATIAL, quality);
        EXPECT_EQ(DM_SUCCESS, dmICSetConvParams(ic, conv));
        dmParamsDestroy(conv);
        DMparams* p = nullptr;
        dmParamsCreate(&p);
        // The buffer size starts at 0 and is raised by the converter to what one frame of that
        // side needs. The description is reset to 0 before the destination side, so the source
        // side's size does not carry over.
        dmBufferSetPoolDefaults(p, sourceBuffers, 0, DM_FALSE, DM_TRUE);
        EXPECT_EQ(DM_SUCCESS, dmICGetSrcPoolParams(ic, p));
        EXPECT_EQ(DM_SUCCESS, dmBufferCreatePool(p, &source));
        dmBufferSetPoolDefaults(p, destinationBuffers, 0, DM_FALSE, DM_TRUE);
        EXPECT_EQ(DM_SUCCESS, dmICGetDstPoolParams(ic, p));
        EXPECT_EQ(DM_SUCCESS, dmBufferCreatePool(p, &destination));
        EXPECT_EQ(DM_SUCCESS, dmICSetDstPool(ic, destination));
        dmParamsDestroy(p);
        dmParamsDestroy(raw);
        dmParamsDestroy(jpeg);
    }
    ~Rig()
    {
        // The converter goes first, since its worker and queues may still hold buffers of both
        // pools.
        dmICDestroy(ic);
        dmBufferDestroyPool(source);
        dmBufferDestroyPool(destination);
    }

    // Sends a copy of bytes in a buffer of the source pool.
    DMstatus Send(const void* bytes, size_t size, stamp_t msc = 0)
    {
        DMbuffer frame = nullptr;
        EXPECT_EQ(DM_SUCCESS, dmBufferAllocate(source, &frame));
        std::memcpy(dmBufferMapData(frame), bytes, size);
        dmBufferSetSize(frame, size);
        dmBufferSetUSTMSCpair(frame, USTMSCpair{1000 + msc, msc});
        DMstatus status = dmICSend(ic, frame, 0, nullptr);
        // Drops only this function's reference. A queued frame stays out of the pool through the
        // converter's own reference, and a refused one goes back at once.
        dmBufferFree(frame);
        return status;
    }

    // The next converted frame, waiting up to five seconds for it.
    DMbuffer Receive()
    {
        DMbuffer frame = nullptr;
        EXPECT_TRUE(Ready(dmICGetDstQueueFD(ic), POLLIN, 5000));
        EXPECT_EQ(DM_SUCCESS, dmICReceive(ic, &frame));
        return frame;
    }
};

// A picture with smooth shading, a red band along its top and a blue one
// along its bottom: bytes R, G, B, A, bottom row first.
std::vector<unsigned char> Picture(int width, int height)
{
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
    for (int top = 0; top < height; ++top)
        for (int x = 0; x < width; ++x) {
            // Turns a row counted from the top into its place in a frame stored bottom row first:
            // top 0 of 480 rows is stored as row 479.
            unsigned char* p = &rgba[(static_cast<size_t>(height - 1 - top) * width + x) * 4];
            // Dividing by width - 1 makes the ramp reach 255 in the last column, so the width must
            // be at least 2. The same holds for the height in the next line.
            p[0] = static_cast<unsigned char>(x * 255 / (width - 1));
            p[1] = static_cast<unsigned char>(top * 255 / (height - 1));
            // The sine keeps blue between 28 and 228, so it never leaves the range of a byte.
            p[2] = static_cast<unsigned char>(128 + 100 * std::sin(x / 60.0));
            if (top < 40)
                p[0] = 255, p[1] = 0, p[2] = 0;
            if (top >= height - 40)
                p[0] = 0, p[1] = 0, p[2] = 255;
            p[3] = 255;
        }
    return rgba;
}

// Peak signal to noise of the colour channels of two frames of four-byte
// pixels.
double Psnr(const unsigned char* a, const unsigned char* b, size_t pixels)
{
    // Alpha is left out of the sum. The result is in decibels: an error of one level in every
    // channel gives about 48, and 32 corresponds to a root mean square error of about 6.4 levels.
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            double d = double(a[i * 4 + c]) - double(b[i * 4 + c]);
            sum += d * d;
        }
    double mse = sum / (pixels * 3.0);
    // Identical frames would divide by zero, so they get a fixed value above the limits the tests
    // use.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A CbYCrY frame (full-range YCbCr) as four-byte pixels, rows kept in order.
std::vector<unsigned char> FromCbYCrY(const unsigned char* in, int width, int height)
{
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
    // Walks the frame as one run of pixel pairs, which needs an even width so that no pair spans
    // two rows.
    for (size_t pair = 0; pair < static_cast<size_t>(width) * height / 2; ++pair) {
        const unsigned char* q = in + pair * 4;
        for (int k = 0; k < 2; ++k) {
            // Both pixels of a pair share Cb (byte 0) and Cr (byte 2) and have their own Y, byte 1
            // for k = 0 and byte 3 for k = 1.
            double y = q[1 + 2 * k], cb = q[0] - 128.0, cr = q[2] - 128.0;
            unsigned char* p = &rgba[(pair * 2 + k) * 4];
            // Rounding and chroma shared by two pixels can push a channel outside 0 to 255;
            // without the clamp it would wrap round to a wrong colour.
            auto clamp = [](double v) { return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L)); };
            p[0] = clamp(y + 1.402 * cr);
            p[1] = clamp(y - 0.344136 * cb - 0.714136 * cr);
            p[2] = clamp(y + 1.772 * cb);
            p[3] = 255;
        }
    }
    return rgba;
}

// Rows of a frame in the other order.
std::vector<unsigned char> Flipped(const unsigned char* in, int width, int height, int bytes)
{
    std::vector<unsigned char> out(static_cast<size_t>(width) * height * bytes);
    size_t row = static_cast<size_t>(width) * bytes;
    for (int y = 0; y < height; ++y)
        std::memcpy(&out[y * row], in + (height - 1 - y) * row, row);
    return out;
}

class ImageConverter : public testing::Test {
protected:
    // Also runs when an assertion ends a test early, so an injected fault cannot carry over into
    // the next test of the process.
    void TearDown() override { unsetenv("VEK_MEDIA_FAULTS"); }
    imagetest::TempDir dir;
};

TEST_F(ImageConverter, OneRealTimeJpegEncoderAndOneDecoderAreOffered)
{
    ASSERT_EQ(2, dmICGetNum());
    int directions[2] = {};
    for (int i = 0; i < 2; ++i) {
        DMparams* d = nullptr;
        dmParamsCreate(&d);
        ASSERT_EQ(DM_SUCCESS, dmICGetDescription(i, d));
        EXPECT_EQ(DM_IC_ID_JPEG, dmParamsGetInt(d, DM_IC_ID));
        // The number written out, j 6a, p 70, e 65, g 67, checks the byte order independently of
        // the shifts that build the constant.
        EXPECT_EQ(0x6a706567, dmParamsGetInt(d, DM_IC_ID));
        EXPECT_EQ(DM_IC_SPEED_REALTIME, dmParamsGetEnum(d, DM_IC_SPEED));
        EXPECT_STREQ("libjpeg-turbo", dmParamsGetString(d, DM_IC_ENGINE));
        EXPECT_GT(dmParamsGetInt(d, DM_IC_VERSION), 0);
        directions[i] = dmParamsGetEnum(d, DM_IC_CODE_DIRECTION);
        dmParamsDestroy(d);
    }
    EXPECT_EQ(DM_IC_CODE_DIRECTION_ENCODE, directions[0]);
    EXPECT_EQ(DM_IC_CODE_DIRECTION_DECODE, directions[1]);
    DMimageconverter none = nullptr;
    // The indices just outside the valid range of 0 and 1 on either side.
    EXPECT_EQ(DM_FAILURE, dmICCreate(-1, &none));
    EXPECT_EQ(DM_FAILURE, dmICCreate(2, &none));
}

TEST_F(ImageConverter, JpegRoundTripKeepsThePictureRightWayUp)
{
    std::vector<unsigned char> picture = Picture(W, H);
    Rig encoder(DM_IC_CODE_DIRECTION_ENCODE, W, H, DM_IMAGE_PACKING_RGBA, DM_IMAGE_BOTTOM_TO_TOP, 1, 1);
    ASSERT_EQ(DM_SUCCESS, encoder.Send(picture.data(), picture.size(), 7));
    DMbuffer jpeg = encoder.Receive();
    ASSERT_NE(nullptr, jpeg);
    size_t size = dmBufferGetSize(jpeg);
    EXPECT_GT(size, 1000u);
    // An eighth of the frame is 172800 bytes, so the data must really have been compressed, while
    // the limit before it rules out an almost empty file.
    EXPECT_LT(size, picture.size() / 8);
    EXPECT_EQ(7, dmBufferGetUSTMSCpair(jpeg).msc);
    EXPECT_EQ(1007, dmBufferGetUSTMSCpair(jpeg).ust);

    // netpbm reads the file: the size, the bands where they belong, and
    // the picture within the quality asked for.
    std::string file = dir.File("frame.jpg");
    std::ofstream(file, std::ios::binary).write(static_cast<const char*>(dmBufferMapData(jpeg)), size);
    std::string pnm = dir.File("frame.pnm");
    // A separate program reads the file, so an encoder and a decoder that both turned the picture
    // upside down could not hide each other's mistake.
    ASSERT_EQ(0, imagetest::RunTool({"jpegtopnm", file}, pnm));
    imagetest::Picture read;
    ASSERT_TRUE(imagetest::ReadNetpbm(pnm, read));
    ASSERT_EQ(W, read.iWidth);
    ASSERT_EQ(H, read.iHeight);
    EXPECT_GT(read.At(360, 10, 0), 230);  // red on top
    EXPECT_LT(read.At(360, 10, 2), 30);
    EXPECT_GT(read.At(360, H - 10, 2), 230);  // blue at the bottom
    // The tool's picture is read from the top; it is stored here bottom row first, as the source
    // picture is, so that Psnr compares the same pixels.
    std::vector<unsigned char> independent(picture.size());
    for (int top = 0; top < H; ++top)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 4; ++c)
                independent[(static_cast<size_t>(H - 1 - top) * W + x) * 4 + c] =
                    c < 3 ? static_cast<unsigned char>(read.At(x, top, c)) : 255;
    EXPECT_GT(Psnr(picture.data(), independent.data(), W * H), 32.0);

    // Back through the decoder: four-byte pixels bottom row first, and
    // CbYCrY in either row order.
    const auto* data = static_cast<const unsigned char*>(dmBufferMapData(jpeg));
    Rig rgba(DM_IC_CODE_DIRECTION_DECODE, W, H, DM_IMAGE_PACKING_RGBA, DM_IMAGE_BOTTOM_TO_TOP, 1, 1);
    ASSERT_EQ(DM_SUCCESS, rgba.Send(data, size, 8));
    DMbuffer decoded = rgba.Receive();
    ASSERT_NE(nullptr, decoded);
    EXPECT_EQ(picture.size(), dmBufferGetSize(decoded));
    EXPECT_EQ(8, dmBufferGetUSTMSCpair(decoded).msc);
    EXPECT_GT(Psnr(picture.data(), static_cast<unsigned char*>(dmBufferMapData(decoded)), W * H), 32.0);
    // This decoder has a single destination buffer; it must be free again for the second frame
    // sent to it further down.
    dmBufferFree(decoded);

    Rig topFirst(DM_IC_CODE_DIRECTION_DECODE, W, H, DM_IMAGE_PACKING_CbYCrY, DM_IMAGE_TOP_TO_BOTTOM, 1, 1);
    Rig bottomFirst(DM_IC_CODE_DIRECTION_DECODE, W, H, DM_IMAGE_PACKING_CbYCrY, DM_IMAGE_BOTTOM_TO_TOP, 1, 1);
    ASSERT_EQ(DM_SUCCESS, topFirst.Send(data, size));
    ASSERT_EQ(DM_SUCCESS, bottomFirst.Send(data, size));
    DMbuffer down = topFirst.Receive();
    DMbuffer up = bottomFirst.Receive();
    ASSERT_NE(nullptr, down);
    ASSERT_NE(nullptr, up);
    EXPECT_EQ(static_cast<size_t>(W) * H * 2, dmBufferGetSize(down));
    const auto* upBytes = static_cast<const unsigned char*>(dmBufferMapData(up));
    // The rows are already bottom first like the source picture, so no flip is needed before
    // comparing. Sharing chroma between two pixels loses some colour detail beyond the JPEG's own
    // loss; 28 dB is an error of about 10 levels.
    std::vector<unsigned char> upRgba = FromCbYCrY(upBytes, W, H);
    EXPECT_GT(Psnr(picture.data(), upRgba.data(), W * H), 28.0);
    std::vector<unsigned char> turned = Flipped(upBytes, W, H, 2);
    // Row order decides only where a decoded row is stored, not its values, so the two frames must
    // match byte for byte once one is turned.
    EXPECT_EQ(0, std::memcmp(turned.data(), dmBufferMapData(down), turned.size()));
    dmBufferFree(down);

    // The CbYCrY frame encoded again comes back as the same picture.
    Rig fromCbYCrY(DM_IC_CODE_DIRECTION_ENCODE, W, H, DM_IMAGE_PACKING_CbYCrY, DM_IMAGE_BOTTOM_TO_TOP, 1, 1, 0.9);
    ASSERT_EQ(DM_SUCCESS, fromCbYCrY.Send(upBytes, static_cast<size_t>(W) * H * 2));
    // Send has copied the bytes, so the buffer behind upBytes may go before the encoder has
    // finished.
    dmBufferFree(up);
    DMbuffer again = fromCbYCrY.Receive();
    ASSERT_NE(nullptr, again);
    ASSERT_EQ(DM_SUCCESS, rgba.Send(dmBufferMapData(again), dmBufferGetSize(again)));
    dmBufferFree(again);
    decoded = rgba.Receive();
    EXPECT_GT(Psnr(picture.data(), static_cast<unsigned char*>(dmBufferMapData(decoded)), W * H), 28.0);
    dmBufferFree(decoded);
    dmBufferFree(jpeg);
}

TEST_F(ImageConverter, LargerPicturesAreReducedThenLoseTheirEdgesEvenlyAndSmallerOnesLieOnBlack)
{
    // 720 x 486: white but for black bands of 60 lines at the top and the
    // bottom. Three lines off each end leave bands of 57 lines. The same
    // picture twice and four times as large is decoded at 1/2 and 1/4 of
    // each side: the same frame, at no more than a frame's cost.
    Rig decoder(DM_IC_CODE_DIRECTION_DECODE, W, H, DM_IMAGE_PACKING_RGBA, DM_IMAGE_BOTTOM_TO_TOP, 1, 1);
    // Takes the row counted from the top and finds it in the bottom-first frame.
    auto pixel = [&](const unsigned char* p, int top, int x) { return p + (static_cast<size_t>(H - 1 - top) * W + x) * 4; };
    for (int k : {1, 2, 4}) {
        // The heights are 486, 972 and 1944. At k = 2 the width of 1440 is not less than twice
        // 720, so the decoder halves it; at k = 4 half the width is again 1440, so it takes a
        // quarter. Each case reaches the crop as 720 x 486.
        const int w = W * k, h = 486 * k;
        std::vector<unsigned char> tall(static_cast<size_t>(w) * h * 4);
        for (int top = 0; top < h; ++top) {
            unsigned char v = top < 60 * k || top >= 426 * k ? 0 : 255;
            for (int x = 0; x < w; ++x) {
                unsigned char* p = &tall[(static_cast<size_t>(h - 1 - top) * w + x) * 4];
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
            }
        }
        Rig encoder(DM_IC_CODE_DIRECTION_ENCODE, w, h, DM_IMAGE_PACKING_RGBA, DM_IMAGE_BOTTOM_TO_TOP, 1, 1, 1.0);
        ASSERT_EQ(DM_SUCCESS, encoder.Send(tall.data(), tall.size()));
        DMbuffer jpeg = encoder.Receive();
        ASSERT_EQ(DM_SUCCESS, decoder.Send(dmBufferMapData(jpeg), dmBufferGetSize(jpeg)));
        DMbuffer frame = decoder.Receive();
        const auto* p = static_cast<const unsigned char*>(dmBufferMapData(frame));
        std::string rows;
        // One letter a row, from green in one column; the threshold midway absorbs the compression
        // error, and the string shows where a band has moved if the comparison fails.
        for (int top = 0; top < H; ++top)
            rows += pixel(p, top, 360)[1] > 128 ? 'W' : 'B';
        EXPECT_EQ(std::string(57, 'B') + std::string(366, 'W') + std::string(57, 'B'), rows) << k;
        // The decoder outlives the loop and has one destination buffer, so keeping this frame
        // would stall the next size.
        dmBufferFree(frame);
        dmBufferFree(jpeg);
    }

    // 360 x 240 of the shaded picture lies in the middle of black.
    std::vector<unsigned char> small = Picture(360, 240);
    Rig smallEncoder(DM_IC_CODE_DIRECTION_ENCODE, 360, 240, DM_IMAGE_PACKING_RGBA, DM_IMAGE_BOTTOM_TO_TOP, 1, 1);
    ASSERT_EQ(DM_SUCCESS, smallEncoder.Send(small.data(), small.size()));
    DMbuffer jpeg = smallEncoder.Receive();
    ASSERT_EQ(DM_SUCCESS, decoder.Send(dmBufferMapData(jpeg), dmBufferGetSize(jpeg)));
    DMbuffer frame = decoder.Receive();
    const auto* p = static_cast<const unsigned char*>(dmBufferMapData(frame));
    // The small picture covers columns 180 to 539 and rows 120 to 359, so this corner lies outside
    // it and must be black but still opaque.
    EXPECT_EQ(0, pixel(p, 10, 10)[0] + pixel(p, 10, 10)[1] + pixel(p, 10, 10)[2]);
    EXPECT_EQ(255, pixel(p, 10, 10)[3]);
    EXPECT_EQ(0, pixel(p, H - 1, W - 1)[0] + pixel(p, H - 1, W - 1)[2]);
    // Row 125 of the frame is row 5 of the small picture, inside its 40-line red band; row 355
    // below is its row 235, inside the blue band that begins at 200.
    EXPECT_GT(pixel(p, 120 + 5, 360)[0], 230);    // the small picture's red top band
    EXPECT_GT(pixel(p, 120 + 235, 360)[2], 230);  // and its blue bottom band
    dmBufferFree(frame);
    dmBufferFree(jpeg);
}

TEST_F(ImageConverter, ASlowConsumerHoldsBackTheSender)
{
    std::vector<unsigned char> picture = Picture(W, H);
    // Four source buffers against one destination buffer, so the worker has to stop after the
    // first frame until it is received and freed.
    Rig encoder(DM_IC_CODE_DIRECTION_ENCODE, W, H, DM_IMAGE_PACKING_RGBA, DM_IMAGE_BOTTOM_TO_TOP, 4, 1);
    int sourceFd = dmBufferGetPoolFD(encoder.source);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(DM_SUCCESS, encoder.Send(picture.data(), picture.size(), i));
    // One frame converted fills the only destination buffer; the other three
    // wait in the converter, out of their pool.
    ASSERT_TRUE(Ready(dmICGetDstQueueFD(encoder.ic), POLLIN, 5000));
    // The source buffer may return to its pool a moment after the converted frame reads ready, so
    // this allows it up to about half a second.
    for (int i = 0; i < 500 && FreeIn(encoder.source) < 1; ++i)
        usleep(1000);
    EXPECT_EQ(1, FreeIn(encoder.source));
    EXPECT_EQ(1, dmICGetDstQueueFilled(encoder.ic));
    DMbuffer extra = nullptr;
    // Takes the one buffer that came back. With the other three held by the converter the pool is
    // now empty, and its descriptor must stay unwritable.
    ASSERT_EQ(DM_SUCCESS, dmBufferAllocate(encoder.source, &extra));
    EXPECT_FALSE(Ready(sourceFd, POLLOUT, 200));  // the sender has to wait
    EXPECT_EQ(0, FreeIn(encoder.source));

    // Taking the converted frames lets the converter and the sender go on.
    for (int i = 0; i < 4; ++i) {
        DMbuffer jpeg = encoder.Receive();
        ASSERT_NE(nullptr, jpeg);
        EXPECT_EQ(i, dmBufferGetUSTMSCpair(jpeg).msc);
        if (i == 0) {
            // Receiving empties the queue, but only the free returns the destination buffer. The
            // worker can then convert frame 1 and release its source buffer, which makes the
            // source pool writable again.
            dmBufferFree(jpeg);
            EXPECT_TRUE(Ready(sourceFd, POLLOUT, 5000));
            continue;
        }
        dmBufferFree(jpeg);
    }
    dmBufferFree(extra);
    EXPECT_EQ(0, dmICGetDstQueueFilled(encoder.ic));
    EXPECT_EQ(-1, dmICGetDstQueueFilled(nullptr));
    EXPECT_EQ(4, FreeIn(encoder.source));
    EXPECT_EQ(1, FreeIn(encoder.destination));
}

TEST_F(ImageConverter, FramesPassThroughEncoderAndDecoderInOrderAcrossThreads)
{
    constexpr int k_iFrames = 40;
    // The pools hold two or three buffers for 40 frames, so the run finishes only if buffers are
    // recycled at every stage. The main thread has to keep receiving for the other two to go on.
    Rig encoder(DM_IC_CODE_DIRECTION_ENCODE, W, H, DM_IMAGE_PACKING_RGBA, DM_IMAGE_BOTTOM_TO_TOP, 3, 2);
    Rig decoder(DM_IC_CODE_DIRECTION_DECODE, W, H, DM_IMAGE_PACKING_RGBA, DM_IMAGE_BOTTOM_TO_TOP, 2, 3);
    std::thread sender([&] {
        // Each frame a flat grey of its own, sent when a buffer is free.
        std::vector<unsigned char> grey(static_cast<size_t>(W) * H * 4);
        for (int i = 0; i < k_iFrames; ++i) {
            // This thread alone allocates from the encoder's source pool, so a buffer seen free
            // here is still free when Send takes it.
            ASSERT_TRUE(Ready(dmBufferGetPoolFD(encoder.source), POLLOUT, 5000));
            // The last frame has the value 39 * 6 = 234, so each frame's grey fits a byte and
            // differs from its neighbour by more than the tolerance checked below.
            std::fill(grey.begin(), grey.end(), static_cast<unsigned char>(i * 6));
            ASSERT_EQ(DM_SUCCESS, encoder.Send(grey.data(), grey.size(), i));
        }
    });
    std::thread relay([&] {
        for (int i = 0; i < k_iFrames; ++i) {
            DMbuffer jpeg = encoder.Receive();
            ASSERT_NE(nullptr, jpeg);
            ASSERT_TRUE(Ready(dmBufferGetPoolFD(decoder.source), POLLOUT, 5000));
            DMbuffer copy = nullptr;
            ASSERT_EQ(DM_SUCCESS, dmBufferAllocate(decoder.source, &copy));
            std::memcpy(dmBufferMapData(copy), dmBufferMapData(jpeg), dmBufferGetSize(jpeg));
            dmBufferSetSize(copy, dmBufferGetSize(jpeg));
            // The copy is a new buffer, so the stamp has to be carried over by hand for the order
            // check at the far end.
            dmBufferSetUSTMSCpair(copy, dmBufferGetUSTMSCpair(jpeg));
            // Freed as soon as it is copied, which lets the encoder go on even while the decoder
            // is behind.
            dmBufferFree(jpeg);
            ASSERT_EQ(DM_SUCCESS, dmICSend(decoder.ic, copy, 0, nullptr));
            dmBufferFree(copy);
        }
    });
    for (int i = 0; i < k_iFrames; ++i) {
        DMbuffer frame = decoder.Receive();
        ASSERT_NE(nullptr, frame);
        EXPECT_EQ(i, dmBufferGetUSTMSCpair(frame).msc);
        const auto* p = static_cast<const unsigned char*>(dmBufferMapData(frame));
        // Samples one pixel in the middle. The stamp proves the order, and the grey proves that
        // the stamp still belongs to its own picture.
        EXPECT_NEAR(i * 6, p[(240 * W + 360) * 4], 2) << i;
        dmBufferFree(frame);
    }
    sender.join();
    relay.join();
}

TEST_F(ImageConverter, FailuresAreReportedWithTheFrameTheyHappenAt)
{
    // Set before the encoder is created. Frames are counted from 0, so it is the third one sent
    // that is refused.
    setenv("VEK_MEDIA_FAULTS", "convfail@2", 1);
    std::vector<unsigned char> picture = Picture(W, H);
    Rig encoder(DM_IC_CODE_DIRECTION_ENCODE, W, H, DM_IMAGE_PACKING_RGBA, DM_IMAGE_BOTTOM_TO_TOP, 2, 2);
    int error = 0;
    char detail[DM_MAX_ERROR_DETAIL];
    for (int i = 0; i < 4; ++i) {
        DMstatus status = encoder.Send(picture.data(), picture.size(), i);
        if (i != 2) {
            ASSERT_EQ(DM_SUCCESS, status) << i;
            DMbuffer jpeg = encoder.Receive();
            EXPECT_EQ(i, dmBufferGetUSTMSCpair(jpeg).msc);
            dmBufferFree(jpeg);
            continue;
        }
        EXPECT_EQ(DM_FAILURE, status);
        // The error is read after Send has also freed its buffer, so that free must leave the
        // failure's detail in place.
        EXPECT_NE(nullptr, dmGetError(&error, detail));
        EXPECT_STREQ("converter failure at frame 2 (VEK_MEDIA_FAULTS)", detail);
        // A refused send leaves no entry behind, unlike a failed conversion, and frame 3 must then
        // go through as usual.
        EXPECT_FALSE(Ready(dmICGetDstQueueFD(encoder.ic), POLLIN, 100));  // nothing was queued
    }

    // A damaged picture is taken out of the decoder's queue as a failure.
    unsetenv("VEK_MEDIA_FAULTS");
    Rig decoder(DM_IC_CODE_DIRECTION_DECODE, W, H, DM_IMAGE_PACKING_RGBA, DM_IMAGE_BOTTOM_TO_TOP, 2, 2);
    const char garbage[] = "this is not a JPEG picture";
    // The send succeeds because the content is looked at only when the worker converts it; the
    // error therefore appears on the receiving side.
    ASSERT_EQ(DM_SUCCESS, decoder.Send(garbage, sizeof garbage));
    // A failure makes the descriptor ready too, so a consumer that polls learns of it instead of
    // waiting for a frame that will not come.
    ASSERT_TRUE(Ready(dmICGetDstQueueFD(decoder.ic), POLLIN, 5000));
    DMbuffer none = nullptr;
    EXPECT_EQ(DM_FAILURE, dmICReceive(decoder.ic, &none));
    EXPECT_EQ(nullptr, none);
    dmGetError(&error, detail);
    // Compares only the 27 characters of the prefix; the reason that follows is the JPEG library's
    // own text.
    EXPECT_EQ(0, std::strncmp("JPEG decompression failed: ", detail, 27)) << detail;
    // The failure was taken out by the receive above. The next receive fails as well, now because
    // the queue is empty, so the descriptor is what tells the two cases apart.
    EXPECT_FALSE(Ready(dmICGetDstQueueFD(decoder.ic), POLLIN, 0));
    EXPECT_EQ(DM_FAILURE, dmICReceive(decoder.ic, &none));
    // Both buffers must be back: a failed conversion may not keep the destination buffer it was
    // given.
    EXPECT_EQ(2, FreeIn(decoder.destination));
}

TEST_F(ImageConverter, SetUpMistakesAreRefused)
{
    DMimageconverter ic = nullptr;
    // Index 0 is the encoder, so its source side must be uncompressed and its destination side
    // JPEG.
    ASSERT_EQ(DM_SUCCESS, dmICCreate(0, &ic));
    DMparams* raw = nullptr;
    DMparams* jpeg = nullptr;
    dmParamsCreate(&raw);
    dmParamsCreate(&jpeg);
    dmSetImageDefaults(raw, W, H, DM_IMAGE_PACKING_RGBA);
    dmSetImageDefaults(jpeg, W, H, DM_IMAGE_PACKING_CbYCrY);
    dmParamsSetString(jpeg, DM_IMAGE_COMPRESSION, DM_IMAGE_JPEG);
    EXPECT_EQ(DM_FAILURE, dmICSetSrcParams(ic, jpeg));  // an encoder takes pictures, not JPEG
    EXPECT_EQ(DM_FAILURE, dmICSetDstParams(ic, raw));
    DMparams* p = nullptr;
    dmParamsCreate(&p);
    // The two refused descriptions must not have been kept, so there is still no frame size to
    // work from.
    EXPECT_EQ(DM_FAILURE, dmICGetSrcPoolParams(ic, p));  // not described yet
    DMparams* conv = nullptr;
    dmParamsCreate(&conv);
    // Spatial quality runs from 0 to 1.
    dmParamsSetFloat(conv, DM_IMAGE_QUALITY_SPATIAL, 1.5);
    EXPECT_EQ(DM_FAILURE, dmICSetConvParams(ic, conv));
    ASSERT_EQ(DM_SUCCESS, dmICSetSrcParams(ic, raw));
    ASSERT_EQ(DM_SUCCESS, dmICSetDstParams(ic, jpeg));
    DMbufferpool pool = MakePool(1, static_cast<size_t>(W) * H * 4);
    DMbuffer frame = nullptr;
    dmBufferAllocate(pool, &frame);
    // Both sides are described by now, so the missing destination pool is the setup step that
    // remains.
    EXPECT_EQ(DM_FAILURE, dmICSend(ic, frame, 0, nullptr));  // no destination pool
    DMbuffer receivedNone = nullptr;
    EXPECT_EQ(DM_FAILURE, dmICReceive(ic, &receivedNone));
    // The refused frame is still the caller's to free, and it goes back before its pool is
    // destroyed.
    dmBufferFree(frame);
    EXPECT_EQ(DM_SUCCESS, dmICDestroy(ic));
    dmBufferDestroyPool(pool);
    for (DMparams* q : {raw, jpeg, p, conv})
        dmParamsDestroy(q);
}

}  // namespace
