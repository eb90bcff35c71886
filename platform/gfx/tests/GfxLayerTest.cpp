// Tests the buffer pool, the GLX-like layer and the pixel-drawing helpers by running them against
// real pools, pbuffers and contexts in memory. Most tests build a Frame, which owns one pool, one
// pbuffer and one context, then take buffers, draw, and look at the pixels either through GL while
// the context is current or in plain memory after its release. The configuration list is state of
// the whole process, while the current context belongs to a thread, so tests put the first back
// and release the second in the thread that made it current. The drawing tests compare results
// with glDrawPixels or with values worked out by hand.
#define GL_GLEXT_PROTOTYPES 1
#include "platform/gfx/VekGLX.h"

#include "platform/gfx/GfxInternal.h"

#include <GL/glext.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Attribute and value pairs, ended by a single 0. The sizes are lower bounds, so a configuration
// with 5-bit colours is turned down while one with an unasked 24-bit depth buffer still matches.
const int k_aRGBA8[] = {GLX_RENDER_TYPE_SGIX,
                        GLX_RGBA_BIT_SGIX,
                        GLX_DRAWABLE_TYPE_SGIX,
                        GLX_PBUFFER_BIT_SGIX,
                        GLX_RED_SIZE,
                        8,
                        GLX_GREEN_SIZE,
                        8,
                        GLX_BLUE_SIZE,
                        8,
                        GLX_ALPHA_SIZE,
                        8,
                        0};
const int k_aDMPbuffer[] = {GLX_DIGITAL_MEDIA_PBUFFER_SGIX, 1, GLX_PRESERVED_CONTENTS_SGIX, 1, 0};

// Owns everything a drawing test needs and takes it down in the destructor. The display is opened
// by its member initialiser, so it is there before the constructor body uses it.
struct Frame {
    Display* display = XOpenDisplay(nullptr);
    DMparams* format = nullptr;
    DMbufferpool pool = nullptr;
    GLXFBConfigSGIX config = nullptr;
    GLXPbufferSGIX pbuffer = 0;
    GLXContext context = nullptr;

    // The checks here are EXPECT and not ASSERT because a fatal gtest assertion returns from its
    // function with an expression, which a constructor cannot do.
    Frame(int width, int height, int buffers)
    {
        DMparams* p = nullptr;
        EXPECT_EQ(DM_SUCCESS, dmParamsCreate(&p));
        EXPECT_EQ(DM_SUCCESS, dmParamsCreate(&format));
        EXPECT_EQ(DM_SUCCESS, dmSetImageDefaults(format, width, height, DM_IMAGE_PACKING_RGBA));
        EXPECT_EQ(DM_SUCCESS, dmBufferSetPoolDefaults(p, buffers, 0, DM_FALSE, DM_TRUE));
        // Has to follow both the image defaults and the pool defaults and come before the pool is
        // made. The pool defaults give a buffer size of 0, yet a 16 x 8 frame ends up with buffers
        // of 16 * 8 * 4 = 512 bytes.
        EXPECT_EQ(DM_SUCCESS, dmBufferGetGLPoolParams(format, p));
        EXPECT_EQ(DM_SUCCESS, dmBufferCreatePool(p, &pool));
        // Only the pool parameters go here; format lives as long as the frame, because tests pass
        // it along when they associate a buffer with the pbuffer.
        dmParamsDestroy(p);
        int n = 0;
        GLXFBConfigSGIX* configs = glXChooseFBConfigSGIX(display, 0, k_aRGBA8, &n);
        EXPECT_GT(n, 0);
        config = configs[0];
        // Frees the array alone. The configuration taken from it stays valid and is used for both
        // the pbuffer and the context below.
        XFree(configs);
        pbuffer = glXCreateGLXPbufferSGIX(display, config, width, height, k_aDMPbuffer);
        context = glXCreateContextWithConfigSGIX(display, config, GLX_RGBA_TYPE_SGIX, nullptr, True);
    }
    ~Frame()
    {
        // The context is released before it and its pbuffer are destroyed. This releases only the
        // calling thread's context, so a test that makes the context current in another thread has
        // to release it there.
        glXMakeCurrent(display, 0, nullptr);
        glXDestroyContext(display, context);
        glXDestroyGLXPbufferSGIX(display, pbuffer);
        dmBufferDestroyPool(pool);
        dmParamsDestroy(format);
        XCloseDisplay(display);
    }
};

// Address of a pixel in a buffer's mapped memory, for rows packed without padding and stored
// bottom row first. With width 8, pixel (7, 3) starts at byte (3 * 8 + 7) * 4 = 124. Nothing is
// checked against the buffer's size, so x and y must lie inside the image.
const unsigned char* Pixel(DMbuffer buffer, int width, int x, int y)
{
    return static_cast<const unsigned char*>(dmBufferMapData(buffer)) + (y * width + x) * 4;
}

TEST(DigitalMedia, PoolHandsOutItsBuffersOnceAndTakesThemBackOnTheLastReference)
{
    Frame f(16, 8, 2);
    long long bytes = 0;
    int free = 0;
    ASSERT_EQ(DM_SUCCESS, dmBufferGetPoolState(f.pool, &bytes, &free));
    EXPECT_EQ(2, free);
    // Two buffers of 512 bytes each, 1024 in all.
    EXPECT_EQ(2 * 16 * 8 * 4, bytes);

    DMbuffer a = nullptr, b = nullptr, c = nullptr;
    ASSERT_EQ(DM_SUCCESS, dmBufferAllocate(f.pool, &a));
    ASSERT_EQ(DM_SUCCESS, dmBufferAllocate(f.pool, &b));
    // Both buffers are out, so a third request fails at once instead of waiting, and leaves c
    // null.
    EXPECT_EQ(DM_FAILURE, dmBufferAllocate(f.pool, &c));
    EXPECT_EQ(nullptr, c);
    int err = 0;
    char detail[DM_MAX_ERROR_DETAIL];
    EXPECT_NE(nullptr, dmGetError(&err, detail));
    EXPECT_NE(0, err);
    EXPECT_EQ(nullptr, dmGetError(&err, detail));  // reading clears it

    // A second reference on top of the one the allocation gave, so a needs two frees before the
    // pool can hand it out again.
    ASSERT_EQ(DM_SUCCESS, dmBufferAttach(a));
    ASSERT_EQ(DM_SUCCESS, dmBufferFree(a));
    EXPECT_EQ(DM_FAILURE, dmBufferAllocate(f.pool, &c));  // still referenced
    ASSERT_EQ(DM_SUCCESS, dmBufferFree(a));
    ASSERT_EQ(DM_SUCCESS, dmBufferAllocate(f.pool, &c));
    // b is still held, so the only buffer the pool can give is the one just returned.
    EXPECT_EQ(a, c);
    // 513 bytes, one more than the pool's buffers hold.
    EXPECT_EQ(DM_FAILURE, dmBufferSetPoolSelectSize(f.pool, 16 * 8 * 4 + 1));
    dmBufferFree(b);
    dmBufferFree(c);
    // The reference from the last allocation is already gone, so one more free must fail rather
    // than return the buffer twice.
    EXPECT_EQ(DM_FAILURE, dmBufferFree(c));
}

// The video device takes and frees buffers at every frame time: it never
// waits for the layer lock, which a context's release holds while the
// renderer finishes its drawing.
TEST(DigitalMedia, BuffersAreTakenAndFreedWhileTheLayerLockIsHeldElsewhere)
{
    Frame f(16, 8, 2);
    std::promise<void> done;
    std::future<void> doneFuture = done.get_future();
    // The mutex is recursive, so this thread could lock it again without waiting. Only a call from
    // another thread shows whether the pool needs the lock, hence the device thread.
    std::unique_lock<std::recursive_mutex> drawing(vek::gfx::LayerMutex());
    std::thread device([&] {
        DMbuffer a = nullptr;
        if (dmBufferAllocate(f.pool, &a) == DM_SUCCESS && dmBufferAttach(a) == DM_SUCCESS) {
            // Two frees, one for the allocation's reference and one for the attach.
            dmBufferFree(a);
            dmBufferFree(a);
        }
        done.set_value();
    });
    // Not a measure of time: the wait only ends a test whose buffers would
    // wait for the lock for good.
    const bool tookAndFreed = doneFuture.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Must come before the join: if the device thread were waiting for the lock, joining it with
    // the lock still held would never end.
    drawing.unlock();
    device.join();
    EXPECT_TRUE(tookAndFreed);
    int free = 0;
    ASSERT_EQ(DM_SUCCESS, dmBufferGetPoolState(f.pool, nullptr, &free));
    EXPECT_EQ(2, free);
}

// Tells whether the descriptor is writable right now; the timeout of 0 makes poll return without
// waiting. The test of revents matters because poll also returns 1 for error conditions such as a
// bad descriptor.
bool Writable(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

TEST(DigitalMedia, PoolDescriptorIsWritableWhileABufferIsFree)
{
    Frame f(4, 4, 2);
    int fd = dmBufferGetPoolFD(f.pool);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(Writable(fd));
    DMbuffer a = nullptr, b = nullptr;
    ASSERT_EQ(DM_SUCCESS, dmBufferAllocate(f.pool, &a));
    EXPECT_TRUE(Writable(fd));
    ASSERT_EQ(DM_SUCCESS, dmBufferAllocate(f.pool, &b));
    // Both buffers are taken. With only one taken, the descriptor was still writable.
    EXPECT_FALSE(Writable(fd));

    // A thread waiting for a free buffer wakes when one comes back.
    std::thread waiter([fd] {
        // Waits up to 5000 milliseconds, so a wake-up that never comes fails the test instead of
        // hanging it.
        pollfd p{fd, POLLOUT, 0};
        EXPECT_EQ(1, poll(&p, 1, 5000));
    });
    // It does not matter whether the waiter has reached its poll yet: poll looks at the
    // descriptor's state, so a waiter that comes late finds it writable and returns at once.
    dmBufferFree(b);
    waiter.join();
    EXPECT_TRUE(Writable(fd));
    dmBufferFree(a);
    EXPECT_TRUE(Writable(fd));
}

TEST(DigitalMedia, BuffersCarryTheirSizeAndStampUntilReallocated)
{
    Frame f(4, 4, 1);
    DMbuffer a = nullptr;
    ASSERT_EQ(DM_SUCCESS, dmBufferAllocate(f.pool, &a));
    // A fresh buffer reports its full capacity, 4 * 4 * 4 = 64 bytes. The size can be set lower,
    // but 65 is refused below.
    EXPECT_EQ(64u, dmBufferGetSize(a));
    EXPECT_EQ(DM_SUCCESS, dmBufferSetSize(a, 10));
    EXPECT_EQ(10u, dmBufferGetSize(a));
    EXPECT_EQ(DM_FAILURE, dmBufferSetSize(a, 65));
    EXPECT_EQ(0, dmBufferGetUSTMSCpair(a).ust);
    EXPECT_EQ(DM_SUCCESS, dmBufferSetUSTMSCpair(a, USTMSCpair{1234, 7}));
    EXPECT_EQ(1234, dmBufferGetUSTMSCpair(a).ust);
    EXPECT_EQ(7, dmBufferGetUSTMSCpair(a).msc);
    dmBufferFree(a);
    ASSERT_EQ(DM_SUCCESS, dmBufferAllocate(f.pool, &a));
    // The pool holds one buffer, so this is the same one as before; the size of 10 and the stamp
    // set on it must not survive the new allocation.
    EXPECT_EQ(64u, dmBufferGetSize(a));
    EXPECT_EQ(0, dmBufferGetUSTMSCpair(a).msc);
    dmBufferFree(a);

    unsigned long long before = 0, after = 0;
    ASSERT_EQ(DM_SUCCESS, dmGetUST(&before));
    ASSERT_EQ(DM_SUCCESS, dmGetUST(&after));
    // Equality is allowed, since two readings in a row may fall on the same tick.
    EXPECT_LE(before, after);
    // The subtraction is signed and bounds only how far UstNow may be ahead of dmGetUST's reading.
    // Clocks with distant starting points would show up here as a huge difference.
    EXPECT_LT(vek::media::UstNow() - static_cast<long long>(after), 1000000000LL);
}

TEST(DigitalMedia, ParametersKeepTheirOrderAndTypes)
{
    DMparams* p = nullptr;
    ASSERT_EQ(DM_SUCCESS, dmParamsCreate(&p));
    dmSetImageDefaults(p, 720, 508, DM_IMAGE_PACKING_RGBA);
    dmParamsSetEnum(p, DM_IMAGE_INTERLACING, DM_IMAGE_INTERLACED_ODD);
    dmParamsSetString(p, "NAME", "frame");
    // 720 * 508 * 4 = 1463040 bytes. With the two-byte packing set next, the same image takes
    // 731520, so the size follows the packing in force at the time of the call.
    EXPECT_EQ(720u * 508u * 4u, dmImageFrameSize(p));
    dmParamsSetEnum(p, DM_IMAGE_PACKING, DM_IMAGE_PACKING_CbYCrY);
    EXPECT_EQ(720u * 508u * 2u, dmImageFrameSize(p));
    dmParamsSetEnum(p, DM_IMAGE_PACKING, DM_IMAGE_PACKING_RGBA);
    EXPECT_STREQ(DM_IMAGE_WIDTH, dmParamsGetElem(p, 0));
    EXPECT_EQ(DM_TYPE_ENUM, dmParamsGetElemType(p, DM_IMAGE_INTERLACING));
    EXPECT_EQ(DM_IMAGE_INTERLACED_ODD, dmParamsGetEnum(p, DM_IMAGE_INTERLACING));
    EXPECT_STREQ("frame", dmParamsGetString(p, "NAME"));
    EXPECT_EQ(6, dmParamsGetNumElems(p));
    dmParamsDestroy(p);
}

TEST(GLXLayer, ConfigurationListIsFilteredInOrderAndCanBeSetByTests)
{
    Display* display = XOpenDisplay(nullptr);
    vek::gfx::FBConfigDesc deep, flat, small;
    deep.depth = 24;
    small.red = small.green = small.blue = 5;
    small.alpha = 1;
    // The first entry fails the 8-bit request, leaving deep and flat in the order given. Depth is
    // not part of the request, so it neither excludes flat nor changes the order.
    vek::gfx::SetFBConfigList({small, deep, flat});
    int n = 0;
    GLXFBConfigSGIX* configs = glXChooseFBConfigSGIX(display, 0, k_aRGBA8, &n);
    ASSERT_EQ(2, n);
    int depth = -1;
    glXGetFBConfigAttribSGIX(display, configs[0], GLX_DEPTH_SIZE, &depth);
    EXPECT_EQ(24, depth);
    glXGetFBConfigAttribSGIX(display, configs[1], GLX_DEPTH_SIZE, &depth);
    EXPECT_EQ(0, depth);
    int value = 0;
    // An attribute the layer does not know is reported through the return code, not through value.
    EXPECT_EQ(GLX_BAD_ATTRIBUTE, glXGetFBConfigAttribSGIX(display, configs[0], 0x7777, &value));
    XFree(configs);

    vek::gfx::SetFBConfigList({});
    EXPECT_EQ(nullptr, glXChooseFBConfigSGIX(display, 0, k_aRGBA8, &n));
    EXPECT_EQ(0, n);
    // The list outlives the display and this test. Left empty, it would give every Frame built
    // later no configuration to choose.
    vek::gfx::ResetFBConfigList();
    XCloseDisplay(display);
}

TEST(GLXLayer, AssociatedBufferPixelsGoInOnBindAndComeOutOnRelease)
{
    Frame f(8, 4, 1);
    DMbuffer buffer = nullptr;
    ASSERT_EQ(DM_SUCCESS, dmBufferAllocate(f.pool, &buffer));
    // Fills every channel with 0x40, a value neither of the clears below produces, so old and new
    // pixels can be told apart.
    std::memset(dmBufferMapData(buffer), 0x40, dmBufferGetSize(buffer));
    // Associated before the pbuffer is made current, so the binding itself has to bring the pixels
    // in.
    ASSERT_EQ(True, glXAssociateDMPbufferSGIX(f.display, f.pbuffer, f.format, buffer));
    ASSERT_EQ(True, glXMakeCurrent(f.display, f.pbuffer, f.context));
    EXPECT_EQ(f.context, glXGetCurrentContext());

    unsigned char read[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, read);
    EXPECT_EQ(0x40, read[0]);  // the buffer's pixels were copied in

    // The scissor test would also limit glClear, so it is off for the red clear of the whole frame
    // and on for the blue one in the corner.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);  // bottom-left pixel only
    glClearColor(0.0f, 0.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    EXPECT_EQ(0x40, Pixel(buffer, 8, 0, 0)[0]);  // nothing copied out yet

    ASSERT_EQ(True, glXMakeCurrent(f.display, 0, nullptr));
    EXPECT_EQ(nullptr, glXGetCurrentContext());
    // The blue pixel with alpha 0 was drawn at GL's bottom left and is found at the start of
    // memory, which fixes the row order. The opposite corner, checked next, must still be opaque
    // red.
    const unsigned char* first = Pixel(buffer, 8, 0, 0);  // rows bottom first
    EXPECT_EQ(0, first[0]);
    EXPECT_EQ(255, first[2]);
    EXPECT_EQ(0, first[3]);
    const unsigned char* top = Pixel(buffer, 8, 7, 3);
    EXPECT_EQ(255, top[0]);
    EXPECT_EQ(0, top[2]);
    EXPECT_EQ(255, top[3]);
    dmBufferFree(buffer);
}

TEST(GLXLayer, RefusesUnknownDrawablesMismatchedFormatsAndForeignCurrentContexts)
{
    Frame f(8, 4, 1);
    EXPECT_EQ(False, glXMakeCurrent(f.display, 12345, f.context));
    DMbuffer buffer = nullptr;
    ASSERT_EQ(DM_SUCCESS, dmBufferAllocate(f.pool, &buffer));
    DMparams* other = nullptr;
    dmParamsCreate(&other);
    // A 4 x 4 format for an 8 x 4 pbuffer, refused although the buffer itself is large enough.
    dmSetImageDefaults(other, 4, 4, DM_IMAGE_PACKING_RGBA);
    EXPECT_EQ(False, glXAssociateDMPbufferSGIX(f.display, f.pbuffer, other, buffer));
    dmParamsDestroy(other);

    ASSERT_EQ(True, glXMakeCurrent(f.display, f.pbuffer, f.context));
    // Starts as True so that only a call that really returned False passes. The temporary thread
    // is joined in the same statement, before the value is read.
    Bool elsewhere = True;
    std::thread([&] { elsewhere = glXMakeCurrent(f.display, f.pbuffer, f.context); }).join();
    EXPECT_EQ(False, elsewhere);
    glXMakeCurrent(f.display, 0, nullptr);
    dmBufferFree(buffer);
}

// One context draws into two pbuffers of equal size. The pixels have to belong to the pbuffer and
// not to the context, or the clear to black of the second would be seen in the first.
TEST(GLXLayer, PbuffersOfOneSizeKeepTheirOwnContents)
{
    Frame f(8, 8, 1);
    GLXPbufferSGIX other = glXCreateGLXPbufferSGIX(f.display, f.config, 8, 8, k_aDMPbuffer);
    auto clear = [&](GLXPbufferSGIX pb, float red) {
        ASSERT_EQ(True, glXMakeCurrent(f.display, pb, f.context));
        glClearColor(red, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    };
    clear(f.pbuffer, 1.0f);
    clear(other, 0.0f);
    ASSERT_EQ(True, glXMakeCurrent(f.display, f.pbuffer, f.context));
    unsigned char px[4] = {};
    glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(255, px[0]);
    glXMakeCurrent(f.display, 0, nullptr);
    glXDestroyGLXPbufferSGIX(f.display, other);
}

TEST(GLXLayer, ImagingStatesAreSkippedWithoutGLErrors)
{
    Frame f(4, 4, 1);
    ASSERT_EQ(True, glXMakeCurrent(f.display, f.pbuffer, f.context));
    // Empties the error flags first, so the check at the end reports only errors raised by the
    // calls below.
    while (glGetError() != GL_NO_ERROR) {
    }
    // Passing glDisable a value GL does not know sets GL_INVALID_ENUM, which the final check would
    // see.
    for (GLenum cap : {0x8010u, 0x8011u, 0x8012u, 0x8024u, 0x802Eu, 0x806Fu /* 3-D textures */})
        vek::gfx::DisableCapability(cap);
    vek::gfx::DisableCapability(GL_BLEND);
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
}

TEST(GLXLayer, EachThreadDrawsWithItsOwnContext)
{
    Frame a(4, 4, 1), b(4, 4, 1);
    unsigned char pa[4] = {}, pb[4] = {};
    auto draw = [](Frame& f, float red, unsigned char* out) {
        ASSERT_EQ(True, glXMakeCurrent(f.display, f.pbuffer, f.context));
        glClearColor(red, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // The release has to come before the read, because ReadDrawablePixels sees the pbuffer as
        // of its last release. It also has to happen in this thread, before the thread ends.
        glXMakeCurrent(f.display, 0, nullptr);
        vek::gfx::ReadDrawablePixels(f.pbuffer, 3, 3, 1, 1, out);
    };
    std::thread ta([&] { draw(a, 1.0f, pa); });
    std::thread tb([&] { draw(b, 0.0f, pb); });
    ta.join();
    tb.join();
    EXPECT_EQ(255, pa[0]);
    EXPECT_EQ(0, pb[0]);
}

}  // namespace

namespace {

// A copy from another pbuffer goes through the raster position, the pixel
// zoom and the blending as glCopyPixels does, and is cut to the source.
TEST(GLXLayer, CopiesFromTheReadPbufferWithZoomAndBlending)
{
    Frame f(16, 16, 1);
    GLXPbufferSGIX source = glXCreateGLXPbufferSGIX(f.display, f.config, 16, 16, k_aDMPbuffer);
    ASSERT_EQ(True, glXMakeCurrent(f.display, source, f.context));
    glClearColor(1.0f, 0.0f, 0.0f, 128.0f / 255.0f);  // half-transparent red
    glClear(GL_COLOR_BUFFER_BIT);

    // Switching away from source releases it, so its half-transparent red is there to be read
    // while f.pbuffer takes the drawing.
    ASSERT_EQ(True, glXMakeCurrentReadSGI(f.display, f.pbuffer, source, f.context));
    EXPECT_EQ(source, glXGetCurrentReadDrawableSGI());
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPixelZoom(2.0f, 2.0f);
    // Sets the raster position directly in window pixels, so no matrices need to be set up in this
    // test.
    glWindowPos2i(2, 2);
    // Four columns and rows, two of each below the source's origin.
    ASSERT_TRUE(vek::gfx::CopyPixelsFromRead(-2, -2, 4, 4));
    glDisable(GL_BLEND);
    glPixelZoom(1.0f, 1.0f);

    unsigned char out[16 * 16 * 4];
    glReadPixels(0, 0, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, out);
    auto at = [&](int x, int y) { return out + (y * 16 + x) * 4; };
    // The two copied rows and columns land at 6..9 after the zoomed offset.
    for (int xy : {6, 9}) {
        // The source alpha is 128/255, so blending gives red 255 * 128/255 = 128 and leaves 255 *
        // 127/255 = 127 of the blue. One step of rounding is allowed.
        EXPECT_NEAR(at(xy, xy)[0], 128, 1) << xy;
        EXPECT_NEAR(at(xy, xy)[2], 127, 1) << xy;
    }
    // The two columns cut away at the left still take up 2 * 2 = 4 pixels, 2 to 5. The two copied
    // ones fill 6 to 9, and 10 is the first pixel past the block. Rows work the same way.
    for (int xy : {2, 5, 10})
        EXPECT_EQ(at(xy, xy)[0], 0) << xy;  // outside the source or the zoomed block
    GLint pos[4];
    glGetIntegerv(GL_CURRENT_RASTER_POSITION, pos);
    EXPECT_EQ(2, pos[0]);  // the raster position is where it was
    EXPECT_EQ(2, pos[1]);

    ASSERT_EQ(True, glXMakeCurrent(f.display, 0, nullptr));
    EXPECT_FALSE(vek::gfx::CopyPixelsFromRead(0, 0, 1, 1));  // no current context
    glXDestroyGLXPbufferSGIX(f.display, source);
}


// Makes the frame's context current with one unit a pixel, y upwards.
void DrawInPixels(const Frame& f, int width, int height)
{
    // A fatal failure here returns only from this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(True, glXMakeCurrent(f.display, f.pbuffer, f.context));
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Maps one unit to one pixel, so glRasterPos2f(5.4, 6.6), which goes through the matrices,
    // lands at window position 5.4, 6.6.
    glOrtho(0, width, 0, height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// DrawPixelsRGBA against glDrawPixels in the states it copies, trims or
// leaves to glDrawPixels: the frames match byte for byte, and the raster
// position, texture binding and unpack state are as they were.
TEST(GLXLayer, DrawPixelsRGBADrawsWhatGlDrawPixelsDrawsInEveryState)
{
    constexpr int W = 40, H = 30;
    Frame f(W, H, 1);
    ASSERT_NO_FATAL_FAILURE(DrawInPixels(f, W, H));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Each byte is 7 above the one before, modulo 256, so neighbouring pixels differ by 28 and a
    // pixel wrongly drawn, skipped or shifted changes the frame.
    std::vector<unsigned char> under(W * H * 4);
    for (size_t i = 0; i < under.size(); ++i)
        under[i] = static_cast<unsigned char>(i * 7 + 3);
    // A block of 12 x 9 (rows 14 apart) with clear margins and half-clear pixels inside.
    constexpr int BW = 12, BH = 9, ROW = 14;
    std::vector<unsigned char> block(ROW * BH * 4, 0), clear(ROW * BH * 4, 0);
    for (int y = 2; y < 7; ++y)
        for (int x = 3; x < 10; ++x) {
            // Only columns 3 to 9 of rows 2 to 6 are filled. Odd columns are opaque and even ones
            // have alpha 100, but column 5 has alpha 0 with a colour that is not black: it shows
            // where clear pixels are drawn, and must be dropped inside the box where the alpha
            // test applies.
            unsigned char* p = &block[(y * ROW + x) * 4];
            p[0] = static_cast<unsigned char>(20 * x);
            p[1] = static_cast<unsigned char>(25 * y);
            p[2] = 200;
            p[3] = static_cast<unsigned char>(x == 5 ? 0 : (x % 2 != 0 ? 255 : 100));
        }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // One texel gives the textured cases the same colour at any texture coordinate.
    const unsigned char texel[4] = {9, 99, 199, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // One state to compare: where the block goes, what to set before drawing it, and whether to
    // use the block that is clear throughout.
    struct Case {
        const char* name;
        float x, y;
        std::function<void()> set;
        bool clearBlock;
    };
    const auto none = [] {};
    const auto alphaGreater = [](float ref) {
        // Captures ref by value, since the returned function runs long after this call has ended.
        return [ref] {
            glEnable(GL_ALPHA_TEST);
            glAlphaFunc(GL_GREATER, ref);
        };
    };
    // The corner case starts at 28, 21, so its 12 x 9 block ends exactly at the frame's edge. The
    // partly outside cases start at 36, -3 and -6, 25, outside the view volume; glRasterPos then
    // makes the raster position invalid, and neither way may draw anything.
    const Case cases[] = {
        {"plain", 5, 6, none, false},
        {"plain at the top right corner", W - BW, H - BH, none, false},
        {"partly outside", W - 4, -3, none, false},
        {"at a fractional position", 5.4f, 6.6f, none, false},
        {"blended", 5, 6, [] { glEnable(GL_BLEND); glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); }, false},
        {"alpha test above 0", 5, 6, alphaGreater(0.0f), false},
        {"alpha test above 0, blended",
         7, 3,
         [] {
             glEnable(GL_ALPHA_TEST);
             glAlphaFunc(GL_GREATER, 0.0f);
             glEnable(GL_BLEND);
             glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
         },
         false},
        {"alpha test above 0.5", 5, 6, alphaGreater(0.5f), false},
        {"alpha test above 0, partly outside", -6, 25, alphaGreater(0.0f), false},
        {"alpha test above 0, fractional position", 5.3f, 6.2f, alphaGreater(0.0f), false},
        {"alpha test above a negative reference", 5, 6, alphaGreater(-0.5f), false},
        {"alpha test less", 5, 6, [] { glEnable(GL_ALPHA_TEST); glAlphaFunc(GL_LESS, 0.5f); }, false},
        {"alpha test above 0, all clear", 5, 6, alphaGreater(0.0f), true},
        {"all clear", 5, 6, none, true},
        {"zoomed", 3, 4, [] { glPixelZoom(2.0f, 2.0f); }, false},
        {"flipped", 3, 20, [] { glPixelZoom(1.0f, -1.0f); }, false},
        {"alpha biased", 5, 6, [] { glPixelTransferf(GL_ALPHA_BIAS, 0.5f); }, false},
        {"alpha test above 0, alpha biased",
         5, 6,
         [] {
             // The bias raises a clear pixel's alpha from 0 to 0.5 before the test, so the clear
             // margins pass it. Trimming the block by its stored alpha would lose them.
             glEnable(GL_ALPHA_TEST);
             glAlphaFunc(GL_GREATER, 0.0f);
             glPixelTransferf(GL_ALPHA_BIAS, 0.5f);
         },
         false},
        {"scissored", 5, 6, [] { glEnable(GL_SCISSOR_TEST); glScissor(8, 8, 5, 4); }, false},
        {"textured", 5, 6, [] { glEnable(GL_TEXTURE_2D); }, false},
        {"alpha test above 0, textured", 5, 6, [] { glEnable(GL_TEXTURE_2D); glEnable(GL_ALPHA_TEST); }, false},
        {"red masked", 5, 6, [] { glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE); }, false},
        {"logic op", 5, 6, [] { glEnable(GL_COLOR_LOGIC_OP); glLogicOp(GL_XOR); }, false},
        {"dithered", 5, 6, [] { glEnable(GL_DITHER); }, false},
    };
    // Returns to a common state everything the cases change, apart from the row length and raster
    // position, which the loop sets itself. Dithering is on by default in GL, so it has to be
    // turned off here for the other cases.
    auto reset = [] {
        for (GLenum cap : {GL_BLEND, GL_ALPHA_TEST, GL_SCISSOR_TEST, GL_TEXTURE_2D, GL_COLOR_LOGIC_OP, GL_DITHER})
            glDisable(cap);
        glAlphaFunc(GL_ALWAYS, 0.0f);
        glPixelZoom(1.0f, 1.0f);
        glPixelTransferf(GL_ALPHA_BIAS, 0.0f);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    };
    for (const Case& c : cases) {
        const unsigned char* pixels = c.clearBlock ? clear.data() : block.data();
        std::vector<unsigned char> frames[2];
        // Way 0 is glDrawPixels as the reference and way 1 is DrawPixelsRGBA, each starting from
        // the same background.
        for (int way = 0; way < 2; ++way) {
            reset();
            glWindowPos2i(0, 0);
            glDrawPixels(W, H, GL_RGBA, GL_UNSIGNED_BYTE, under.data());
            // Set only after the background is drawn, so that the case's state affects the block
            // alone.
            c.set();
            glPixelStorei(GL_UNPACK_ROW_LENGTH, ROW);
            glRasterPos2f(c.x, c.y);
            GLfloat before[4] = {}, after[4] = {};
            glGetFloatv(GL_CURRENT_RASTER_POSITION, before);
            if (way == 0)
                glDrawPixels(BW, BH, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
            else
                vek::gfx::DrawPixelsRGBA(BW, BH, pixels, block.size());
            glGetFloatv(GL_CURRENT_RASTER_POSITION, after);
            EXPECT_EQ(0, std::memcmp(before, after, sizeof before)) << c.name;
            GLint rowLength = 0, bound = 0;
            glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            EXPECT_EQ(ROW, rowLength) << c.name;
            EXPECT_EQ(static_cast<GLint>(texture), bound) << c.name;
            // The background of the next round has rows of 40 pixels and would be misread with a
            // row length of 14.
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            // Needed before the read as well: the pixel transfer bias also applies to glReadPixels
            // and would alter the alpha read back.
            reset();
            frames[way].resize(W * H * 4);
            glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, frames[way].data());
        }
        EXPECT_TRUE(frames[0] == frames[1]) << c.name;
        // GL keeps an error flag until it is read, so one check covers both ways.
        EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError()) << c.name;
    }
    glDeleteTextures(1, &texture);
}

// DrawPixelsRGBA draws a block only when every byte its rows take, as the
// unpack state lays them out, lies within the bytes it is given; sizes that
// would reach past them, or past any integer, draw nothing (a read past the
// block would stop the sanitized build).
TEST(GLXLayer, DrawPixelsRGBAReadsNoBytePastItsBlock)
{
    constexpr int W = 40, H = 30;
    constexpr int k_iMax = 2147483647;
    Frame f(W, H, 1);
    ASSERT_NO_FATAL_FAILURE(DrawInPixels(f, W, H));
    // A block needs full row steps for all rows but the last, which counts only its own pixels.
    // With rows 14 apart, 9 rows of 12 take (8 * 14 + 12) * 4 = 496 bytes. With alignment 8, a row
    // of 3 pixels steps 16 bytes instead of 12, so two rows take 16 + 12 = 28, and 27 are too few.
    const struct {
        const char* name;
        // Skips count too: one pixel skipped in a full 12 x 9 block makes its last row end at (8 *
        // 12 + 1 + 12) * 4 = 436 bytes, past the 432 given. Products of the largest values do not
        // fit in an int, and must still be seen as too large.
        int width, height, rowLength, alignment, skipRows, skipPixels;
        size_t bytes;
        bool drawn;
    } cases[] = {
        {"the block", 12, 9, 0, 1, 0, 0, 12 * 9 * 4, true},
        {"a pixel wider", 13, 9, 0, 1, 0, 0, 12 * 9 * 4, false},
        {"a row taller", 12, 10, 0, 1, 0, 0, 12 * 9 * 4, false},
        {"rows of a wider block", 12, 9, 14, 1, 0, 0, (8 * 14 + 12) * 4, true},
        {"rows of a wider block, a byte short", 12, 9, 14, 1, 0, 0, (8 * 14 + 12) * 4 - 1, false},
        {"rows aligned to 8", 3, 2, 0, 8, 0, 0, 16 + 12, true},
        {"rows aligned to 8, a byte short", 3, 2, 0, 8, 0, 0, 16 + 11, false},
        {"a row skipped", 12, 8, 0, 1, 1, 0, 12 * 9 * 4, true},
        {"a row skipped of a full block", 12, 9, 0, 1, 1, 0, 12 * 9 * 4, false},
        {"a pixel skipped of a full block", 12, 9, 0, 1, 0, 1, 12 * 9 * 4, false},
        {"the widest", k_iMax, 1, 0, 1, 0, 0, 12 * 9 * 4, false},
        {"the tallest", 1, k_iMax, 0, 1, 0, 0, 12 * 9 * 4, false},
        {"the longest rows", 1, 2, k_iMax, 4, 0, 0, 12 * 9 * 4, false},
        {"the widest and tallest", k_iMax, k_iMax, k_iMax, 8, k_iMax, k_iMax, 12 * 9 * 4, false},
    };
    for (const auto& c : cases) {
        // Exactly as long as the case says, so the first byte read beyond it is outside the
        // allocation. The value 200 stands out from the frame cleared to 0.
        const std::vector<unsigned char> block(c.bytes, 200);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, c.rowLength);
        glPixelStorei(GL_UNPACK_ALIGNMENT, c.alignment);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, c.skipRows);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, c.skipPixels);
        glRasterPos2i(0, 0);
        vek::gfx::DrawPixelsRGBA(c.width, c.height, block.data(), block.size());
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        std::vector<unsigned char> frame(W * H * 4);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        EXPECT_EQ(c.drawn, frame[0] == 200) << c.name;
        // Looks at the first pixel of the block's last row, so a block drawn only in part is
        // noticed. Nine rows give row 8, at byte 8 * 40 * 4 = 1280; the height is cut to 30 so
        // that the tallest cases stay inside the frame.
        EXPECT_EQ(c.drawn ? 200 : 0, frame[(static_cast<size_t>(std::min(c.height, H)) - 1) * W * 4]) << c.name;
        EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError()) << c.name;
    }
}

}  // namespace
