#define GL_GLEXT_PROTOTYPES 1
#include "platform/gfx/VekGLX.h"

#include <GL/glext.h>

#include "platform/gfx/GfxInternal.h"

#include <GL/osmesa.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

struct Display {
    int screen = 0;
};

struct VekFBConfigRec {
    vek::gfx::FBConfigDesc desc;
    int id = 0;
};

struct VekGLXContextRec {
    OSMesaContext osmesa = nullptr;
    GLXFBConfigSGIX config = nullptr;
    std::thread::id owner;
    bool current = false;
    // The straight-copy path of this context (vek::gfx::DrawPixelsRGBA): a
    // texture read through a framebuffer of its own, made on first use and
    // grown to the largest block copied; the block's rows upside down.
    GLuint copyTexture = 0;
    GLuint copyFramebuffer = 0;
    int copyWidth = 0;
    int copyHeight = 0;
    bool copyUnusable = false;
    std::vector<unsigned char> copyRows;
    // The vertex program of vek::gfx::TranslationProgram, made on first use.
    GLuint translationProgram = 0;
    bool translationUnusable = false;
};

namespace vek::gfx {
namespace {

// A pbuffer: its pixels in plain memory and the media buffer bound to it.
struct Pbuffer {
    int width = 0;
    int height = 0;
    GLXFBConfigSGIX config = nullptr;
    bool preserved = true;
    bool digitalMedia = false;
    std::vector<unsigned char> pixels;
    DMbuffer buffer = nullptr;
};

struct ThreadState {
    GLXContext context = nullptr;
    GLXDrawable draw = 0;
    GLXDrawable read = 0;
};

thread_local ThreadState t_Current;

constexpr int k_iDisplayWidth = 720;
constexpr int k_iDisplayHeight = 508;

struct Registry {
    std::map<GLXDrawable, std::unique_ptr<Pbuffer>> pbuffers;
    GLXDrawable nextId = 0x400001;
    // Configurations are kept for the life of the process: handles given out
    // stay valid when a test replaces the list.
    std::vector<std::unique_ptr<VekFBConfigRec>> allConfigs;
    std::vector<VekFBConfigRec*> list;
    int nextConfigId = 1;
};

Registry& Reg()
{
    static Registry* s_pRegistry = new Registry;
    return *s_pRegistry;
}

void InstallList(const std::vector<FBConfigDesc>& descs)
{
    Registry& reg = Reg();
    reg.list.clear();
    for (const FBConfigDesc& desc : descs) {
        auto config = std::make_unique<VekFBConfigRec>();
        config->desc = desc;
        config->id = reg.nextConfigId++;
        reg.list.push_back(config.get());
        reg.allConfigs.push_back(std::move(config));
    }
}

std::vector<FBConfigDesc> StandardList()
{
    FBConfigDesc plain;
    FBConfigDesc withDepth;
    withDepth.depth = 24;
    withDepth.stencil = 8;
    withDepth.drawableTypes = GLX_WINDOW_BIT_SGIX | GLX_PBUFFER_BIT_SGIX;
    FBConfigDesc small;
    small.red = small.green = small.blue = 5;
    small.alpha = 1;
    return {withDepth, plain, small};
}

void EnsureList()
{
    if (Reg().allConfigs.empty())
        InstallList(StandardList());
}

Pbuffer* FindPbuffer(GLXDrawable id)
{
    auto it = Reg().pbuffers.find(id);
    return it == Reg().pbuffers.end() ? nullptr : it->second.get();
}

size_t FrameBytes(const Pbuffer& pb) { return static_cast<size_t>(pb.width) * static_cast<size_t>(pb.height) * 4; }

// The buffer associated with pb, with a reference held for the caller so
// that it stays out of its pool while the caller copies (given back with
// dmBufferFree); null when there is none.
DMbuffer HoldBuffer(const Pbuffer& pb)
{
    std::lock_guard<std::mutex> lock(BufferMutex());
    if (pb.buffer != nullptr)
        ++pb.buffer->refs;
    return pb.buffer;
}

void CopyIn(Pbuffer& pb)
{
    if (DMbuffer buffer = HoldBuffer(pb)) {
        std::memcpy(pb.pixels.data(), dmBufferMapData(buffer), FrameBytes(pb));
        dmBufferFree(buffer);
    }
}

// Copies a block of pixels (rows bottom first, rowPixels apart) into the
// current context's colour buffer with its lower left corner at (x, y),
// untouched by any pixel or fragment state but the scissor test: the block
// goes upside down into the context's copy texture and is blitted from there
// flipped back, which the renderer does as a plain copy of rows (the colour
// buffer holds its rows top first). False when the context cannot (no
// complete framebuffer for its texture): nothing was drawn.
bool CopyBlock(VekGLXContextRec& context, int x, int y, int width, int height, const unsigned char* pixels,
               int rowPixels)
{
    if (context.copyUnusable || width <= 0 || height <= 0)
        return false;
    GLint activeTexture = 0, texture = 0, readFramebuffer = 0, unpackBuffer = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    bool ready = true;
    if (width > context.copyWidth || height > context.copyHeight) {
        context.copyWidth = std::max(width, context.copyWidth);
        context.copyHeight = std::max(height, context.copyHeight);
        if (context.copyTexture == 0)
            glGenTextures(1, &context.copyTexture);
        if (context.copyFramebuffer == 0)
            glGenFramebuffers(1, &context.copyFramebuffer);
        glBindTexture(GL_TEXTURE_2D, context.copyTexture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, context.copyWidth, context.copyHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, context.copyFramebuffer);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, context.copyTexture, 0);
        ready = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        context.copyUnusable = !ready;
    }
    if (ready) {
        const size_t rowBytes = static_cast<size_t>(width) * 4;
        if (context.copyRows.size() < rowBytes * static_cast<size_t>(height))  // kept at its largest
            context.copyRows.resize(rowBytes * static_cast<size_t>(height));
        for (int row = 0; row < height; ++row)
            std::memcpy(context.copyRows.data() + static_cast<size_t>(height - 1 - row) * rowBytes,
                        pixels + static_cast<size_t>(row) * static_cast<size_t>(rowPixels) * 4, rowBytes);
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
        glBindTexture(GL_TEXTURE_2D, context.copyTexture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, context.copyRows.data());
        glPopClientAttrib();
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, context.copyFramebuffer);
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        if (scissor)
            glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(0, height, width, 0, x, y, x + width, y + height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        if (scissor)
            glEnable(GL_SCISSOR_TEST);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glActiveTexture(static_cast<GLenum>(activeTexture));
    return ready;
}

bool ColourWritesAll()
{
    GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    return mask[0] && mask[1] && mask[2] && mask[3];
}

// OSMesa keeps one colour buffer per size and format, not per memory block,
// so the pbuffer's pixels go into it on every bind: copied straight in, or,
// where the context has no copy path, drawn (with every state that could
// change them set aside).
void UploadToGL(VekGLXContextRec& context, const Pbuffer& pb)
{
    if (ColourWritesAll() && CopyBlock(context, 0, 0, pb.width, pb.height, pb.pixels.data(), pb.width))
        return;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    for (GLenum cap : {GL_BLEND, GL_ALPHA_TEST, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_FOG,
                       GL_COLOR_LOGIC_OP, GL_DITHER, GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D})
        glDisable(cap);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPixelZoom(1.0f, 1.0f);
    glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
    for (GLenum scale : {GL_RED_SCALE, GL_GREEN_SCALE, GL_BLUE_SCALE, GL_ALPHA_SCALE})
        glPixelTransferf(scale, 1.0f);
    for (GLenum bias : {GL_RED_BIAS, GL_GREEN_BIAS, GL_BLUE_BIAS, GL_ALPHA_BIAS})
        glPixelTransferf(bias, 0.0f);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
    glWindowPos2i(0, 0);
    glDrawPixels(pb.width, pb.height, GL_RGBA, GL_UNSIGNED_BYTE, pb.pixels.data());
    glPopClientAttrib();
    glPopAttrib();
}

void CopyOut(Pbuffer& pb)
{
    if (DMbuffer buffer = HoldBuffer(pb)) {
        std::memcpy(dmBufferMapData(buffer), pb.pixels.data(), FrameBytes(pb));
        dmBufferFree(buffer);
    }
}

// Ends the calling thread's binding: finishes its drawing and hands the
// pixels to the associated buffer.
void ReleaseCurrent()
{
    ThreadState& cur = t_Current;
    if (cur.context == nullptr)
        return;
    glFinish();
    if (Pbuffer* pb = FindPbuffer(cur.draw))
        CopyOut(*pb);
    OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
    cur.context->current = false;
    cur = ThreadState();
}

bool IsImagingCapability(GLenum capability)
{
    switch (capability) {
    case 0x8010:  // GL_CONVOLUTION_1D_EXT
    case 0x8011:  // GL_CONVOLUTION_2D_EXT
    case 0x8012:  // GL_SEPARABLE_2D_EXT
    case 0x8024:  // GL_HISTOGRAM_EXT
    case 0x802E:  // GL_MINMAX_EXT
        return true;
    default: return false;
    }
}

}  // namespace

void DropAssociation(DMbuffer buffer)
{
    if (Pbuffer* pb = FindPbuffer(buffer->pbuffer))
        if (pb->buffer == buffer)
            pb->buffer = nullptr;
    buffer->pbuffer = 0;
}

void SetFBConfigList(const std::vector<FBConfigDesc>& list)
{
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    InstallList(list);
}

void ResetFBConfigList() { SetFBConfigList(StandardList()); }

void DisableCapability(GLenum capability)
{
    if (!IsImagingCapability(capability))
        glDisable(capability);
}

bool ReadDrawablePixels(GLXDrawable drawable, int x, int y, int width, int height, unsigned char* out)
{
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Pbuffer* pb = FindPbuffer(drawable);
    if (pb == nullptr || out == nullptr || x < 0 || y < 0 || width < 0 || height < 0 || x + width > pb->width ||
        y + height > pb->height)
        return false;
    if (t_Current.draw == drawable)
        glFinish();
    for (int row = 0; row < height; ++row)
        std::memcpy(out + static_cast<size_t>(row) * static_cast<size_t>(width) * 4,
                    pb->pixels.data() +
                        (static_cast<size_t>(y + row) * static_cast<size_t>(pb->width) + static_cast<size_t>(x)) * 4,
                    static_cast<size_t>(width) * 4);
    return true;
}

bool CopyPixelsFromRead(int x, int y, int width, int height)
{
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    const ThreadState& cur = t_Current;
    if (cur.context == nullptr)
        return false;
    if (cur.read == cur.draw) {
        glCopyPixels(x, y, width, height, GL_COLOR);
        return true;
    }
    const Pbuffer* pb = FindPbuffer(cur.read);
    if (pb == nullptr)
        return false;
    // The part of the block inside the read pbuffer, drawn where it lies in
    // the block: the raster position moves by the zoomed offset.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + std::max(width, 0), pb->width), y1 = std::min(y + std::max(height, 0), pb->height);
    if (x1 <= x0 || y1 <= y0)
        return true;
    const int w = x1 - x0, h = y1 - y0;
    // A pbuffer shows the pixels of its media buffer; one without shows its
    // own as last released.
    const DMbuffer held = HoldBuffer(*pb);
    const unsigned char* source =
        held != nullptr ? static_cast<const unsigned char*>(dmBufferMapData(held)) : pb->pixels.data();
    std::vector<unsigned char> block(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (int row = 0; row < h; ++row)
        std::memcpy(block.data() + static_cast<size_t>(row) * static_cast<size_t>(w) * 4,
                    source +
                        (static_cast<size_t>(y0 + row) * static_cast<size_t>(pb->width) + static_cast<size_t>(x0)) * 4,
                    static_cast<size_t>(w) * 4);
    if (held != nullptr)
        dmBufferFree(held);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    if (x0 != x || y0 != y) {
        GLfloat zoomX = 1.0f, zoomY = 1.0f;
        glGetFloatv(GL_ZOOM_X, &zoomX);
        glGetFloatv(GL_ZOOM_Y, &zoomY);
        glBitmap(0, 0, 0.0f, 0.0f, zoomX * static_cast<float>(x0 - x), zoomY * static_cast<float>(y0 - y), nullptr);
    }
    glDrawPixels(w, h, GL_RGBA, GL_UNSIGNED_BYTE, block.data());
    if (x0 != x || y0 != y) {
        GLfloat zoomX = 1.0f, zoomY = 1.0f;
        glGetFloatv(GL_ZOOM_X, &zoomX);
        glGetFloatv(GL_ZOOM_Y, &zoomY);
        glBitmap(0, 0, 0.0f, 0.0f, zoomX * static_cast<float>(x - x0), zoomY * static_cast<float>(y - y0), nullptr);
    }
    glPopClientAttrib();
    return true;
}

namespace {

bool Enabled(GLenum capability) { return glIsEnabled(capability) == GL_TRUE; }

GLint Integer(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

GLfloat Float(GLenum name)
{
    GLfloat value = 0.0f;
    glGetFloatv(name, &value);
    return value;
}

// Whether any texture unit textures fragments (which glDrawPixels fragments
// would be too).
bool AnyTexturing()
{
    const GLint active = Integer(GL_ACTIVE_TEXTURE);
    const GLint units = Integer(GL_MAX_TEXTURE_UNITS);
    bool texturing = false;
    for (GLint unit = 0; unit < units && !texturing; ++unit) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        for (GLenum target : {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_RECTANGLE})
            texturing = texturing || Enabled(target);
    }
    glActiveTexture(static_cast<GLenum>(active));
    return texturing;
}

// What glDrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, ...) does with
// the pixels in the current state, as far as it decides how they can be put.
struct PixelPut {
    // The block's lower left corner: the raster position rounded, as
    // glDrawPixels rounds it; whether that position is a whole number.
    int x = 0, y = 0;
    bool whole = false;
    // The distance of the block's rows in pixels.
    int rowPixels = 0;
    // Every fragment keeps the pixel's colour and alpha (no zoom, pixel
    // transfer, texturing, fog, colour sum, program) and the rows are plain
    // client memory.
    bool plain = false;
    // Every fragment lands unchanged in the colour buffer: no fragment
    // operation or write mask could change or drop it, and the block lies
    // inside the framebuffer.
    bool replaces = false;
    // Fragments of alpha 0 are dropped by the alpha test.
    bool dropsClear = false;
};

PixelPut Examine(int width, int height, int frameWidth, int frameHeight)
{
    PixelPut put;
    GLboolean valid = GL_FALSE, mapColour = GL_TRUE, swapBytes = GL_TRUE;
    glGetBooleanv(GL_CURRENT_RASTER_POSITION_VALID, &valid);
    if (!valid || Integer(GL_RENDER_MODE) != GL_RENDER)
        return put;
    GLfloat position[4] = {};
    glGetFloatv(GL_CURRENT_RASTER_POSITION, position);
    put.x = static_cast<int>(std::lround(position[0]));
    put.y = static_cast<int>(std::lround(position[1]));
    put.whole = position[0] == static_cast<GLfloat>(put.x) && position[1] == static_cast<GLfloat>(put.y);
    glGetBooleanv(GL_MAP_COLOR, &mapColour);
    glGetBooleanv(GL_UNPACK_SWAP_BYTES, &swapBytes);
    bool transfer = mapColour || swapBytes || Float(GL_ZOOM_X) != 1.0f || Float(GL_ZOOM_Y) != 1.0f;
    for (GLenum scale : {GL_RED_SCALE, GL_GREEN_SCALE, GL_BLUE_SCALE, GL_ALPHA_SCALE})
        transfer = transfer || Float(scale) != 1.0f;
    for (GLenum bias : {GL_RED_BIAS, GL_GREEN_BIAS, GL_BLUE_BIAS, GL_ALPHA_BIAS})
        transfer = transfer || Float(bias) != 0.0f;
    const GLint rowLength = Integer(GL_UNPACK_ROW_LENGTH);
    put.rowPixels = rowLength > 0 ? rowLength : width;
    const bool rows = put.rowPixels >= width &&
                      static_cast<size_t>(put.rowPixels) * 4 % static_cast<size_t>(Integer(GL_UNPACK_ALIGNMENT)) == 0 &&
                      Integer(GL_UNPACK_SKIP_PIXELS) == 0 && Integer(GL_UNPACK_SKIP_ROWS) == 0 &&
                      Integer(GL_PIXEL_UNPACK_BUFFER_BINDING) == 0;
    put.plain = !transfer && rows && !Enabled(GL_FOG) && !Enabled(GL_COLOR_SUM) &&
                !Enabled(GL_FRAGMENT_PROGRAM_ARB) && Integer(GL_CURRENT_PROGRAM) == 0 && !AnyTexturing();
    if (!put.plain)
        return put;
    const bool alphaTest = Enabled(GL_ALPHA_TEST);
    // The reference is held within 0 and 1: GL_GREATER drops alpha 0 always.
    put.dropsClear = alphaTest && Integer(GL_ALPHA_TEST_FUNC) == GL_GREATER;
    bool operations = alphaTest || Integer(GL_DRAW_FRAMEBUFFER_BINDING) != 0 || !ColourWritesAll();
    for (GLenum capability : {GL_BLEND, GL_COLOR_LOGIC_OP, GL_STENCIL_TEST, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_DITHER,
                              GL_FRAMEBUFFER_SRGB})
        operations = operations || Enabled(capability);
    put.replaces = !operations && put.x >= 0 && put.y >= 0 && int64_t(put.x) + width <= frameWidth &&
                   int64_t(put.y) + height <= frameHeight;
    return put;
}

// Whether the client memory that glDrawPixels(width, height, GL_RGBA,
// GL_UNSIGNED_BYTE) reads in the current unpack state (row length, skipped
// rows and pixels, row alignment) lies within the first bytes of the block.
// A block bound to an unpack buffer is an offset that GL checks itself.
bool ReadsWithin(int width, int height, size_t bytes)
{
    if (Integer(GL_PIXEL_UNPACK_BUFFER_BINDING) != 0)
        return true;
    const GLint rowLength = Integer(GL_UNPACK_ROW_LENGTH);
    const size_t rowPixels = static_cast<size_t>(rowLength > 0 ? rowLength : width);
    const size_t alignment = static_cast<size_t>(std::max(Integer(GL_UNPACK_ALIGNMENT), 1));
    size_t stride = 0, skipRows = 0, skipPixels = 0, lastRow = 0, end = 0;
    const bool overflow =
        __builtin_mul_overflow(rowPixels, size_t(4), &stride) ||
        __builtin_add_overflow(stride, (alignment - stride % alignment) % alignment, &stride) ||
        __builtin_mul_overflow(static_cast<size_t>(Integer(GL_UNPACK_SKIP_ROWS)), stride, &skipRows) ||
        __builtin_mul_overflow(static_cast<size_t>(Integer(GL_UNPACK_SKIP_PIXELS)), size_t(4), &skipPixels) ||
        __builtin_mul_overflow(static_cast<size_t>(height) - 1, stride, &lastRow) ||
        __builtin_add_overflow(skipRows, skipPixels, &end) || __builtin_add_overflow(end, lastRow, &end) ||
        __builtin_add_overflow(end, static_cast<size_t>(width) * 4, &end);
    return !overflow && end <= bytes;
}

// The smallest box holding every pixel of alpha above 0 (empty: width 0).
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

Box OpaqueBox(int width, int height, const unsigned char* pixels, int rowPixels)
{
    int left = width, right = -1, bottom = height, top = -1;
    for (int row = 0; row < height; ++row) {
        const unsigned char* p = pixels + static_cast<size_t>(row) * static_cast<size_t>(rowPixels) * 4 + 3;
        int first = 0;
        while (first < width && p[static_cast<size_t>(first) * 4] == 0)
            ++first;
        if (first == width)
            continue;
        int last = width - 1;
        while (p[static_cast<size_t>(last) * 4] == 0)
            --last;
        left = std::min(left, first);
        right = std::max(right, last);
        bottom = std::min(bottom, row);
        top = row;
    }
    if (top < 0)
        return {};
    return {left, bottom, right - left + 1, top - bottom + 1};
}

// Draws the part box of the block: the raster position moves to the part's
// corner and back by whole pixels (exact, as the position is whole).
void DrawPart(const Box& box, const unsigned char* pixels, int rowPixels)
{
    glBitmap(0, 0, 0.0f, 0.0f, static_cast<GLfloat>(box.x), static_cast<GLfloat>(box.y), nullptr);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowPixels);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, box.x);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, box.y);
    glDrawPixels(box.width, box.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glPopClientAttrib();
    glBitmap(0, 0, 0.0f, 0.0f, -static_cast<GLfloat>(box.x), -static_cast<GLfloat>(box.y), nullptr);
}

// Whether the fixed-function pipeline gives a vertex nothing but its place
// and colour (no lighting, fog, colour sum, texturing or clip planes, no
// program of the engine's own), and draws (not a display list compiling,
// not feedback or selection).
bool PlainVertices()
{
    if (Enabled(GL_VERTEX_PROGRAM_ARB) || Integer(GL_CURRENT_PROGRAM) != 0 || Enabled(GL_LIGHTING) ||
        Enabled(GL_FOG) || Enabled(GL_COLOR_SUM) || Integer(GL_LIST_INDEX) != 0 || Integer(GL_RENDER_MODE) != GL_RENDER ||
        AnyTexturing())
        return false;
    const GLint planes = Integer(GL_MAX_CLIP_PLANES);
    for (GLint plane = 0; plane < planes; ++plane)
        if (Enabled(static_cast<GLenum>(GL_CLIP_PLANE0 + plane)))
            return false;
    return true;
}

}  // namespace

void DrawPixelsRGBA(int width, int height, const unsigned char* pixels, size_t bytes)
{
    if (width <= 0 || height <= 0 || pixels == nullptr || !ReadsWithin(width, height, bytes))
        return;
    ThreadState& cur = t_Current;
    int frameWidth = 0, frameHeight = 0;
    if (cur.context != nullptr) {
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        if (const Pbuffer* pb = FindPbuffer(cur.draw)) {
            frameWidth = pb->width;
            frameHeight = pb->height;
        }
    }
    if (frameWidth > 0) {
        const PixelPut put = Examine(width, height, frameWidth, frameHeight);
        if (put.replaces && CopyBlock(*cur.context, put.x, put.y, width, height, pixels, put.rowPixels))
            return;
        if (put.dropsClear && put.whole) {
            // Only the box of pixels that are not clear leaves fragments.
            const Box box = OpaqueBox(width, height, pixels, put.rowPixels);
            if (box.width == 0)
                return;
            if (box.width != width || box.height != height) {
                DrawPart(box, pixels, put.rowPixels);
                return;
            }
        }
    }
    glDrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

// The fixed-function position is the transposed model-view-projection
// matrix's rows, one multiply and three multiply-adds in this order; the
// last operand is this program's only change.
GLuint TranslationProgram()
{
    GLXContext context = t_Current.context;
    if (context == nullptr || context->translationUnusable || !PlainVertices())
        return 0;
    if (context->translationProgram != 0)
        return context->translationProgram;
    static const char k_szProgram[] = "!!ARBvp1.0\n"
                                      "PARAM mvp[4] = { state.matrix.mvp.transpose };\n"
                                      "ATTRIB position = vertex.position;\n"
                                      "ATTRIB translation = vertex.attrib[1];\n"
                                      "TEMP placed;\n"
                                      "MUL placed, position.x, mvp[0];\n"
                                      "MAD placed, position.y, mvp[1], placed;\n"
                                      "MAD placed, position.z, mvp[2], placed;\n"
                                      "MAD result.position, position.w, translation, placed;\n"
                                      "MOV result.color, vertex.color;\n"
                                      "END\n";
    static_assert(k_uTranslationAttrib == 1, "the program reads vertex.attrib[1]");
    GLint bound = 0, errorAt = -1;
    glGetProgramivARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB, &bound);
    GLuint program = 0;
    glGenProgramsARB(1, &program);
    glBindProgramARB(GL_VERTEX_PROGRAM_ARB, program);
    glProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(strlen(k_szProgram)),
                       k_szProgram);
    glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &errorAt);
    glBindProgramARB(GL_VERTEX_PROGRAM_ARB, static_cast<GLuint>(bound));
    if (program == 0 || errorAt != -1) {
        if (program != 0)
            glDeleteProgramsARB(1, &program);
        context->translationUnusable = true;
        return 0;
    }
    context->translationProgram = program;
    return program;
}

}  // namespace vek::gfx

using namespace vek::gfx;

Display* XOpenDisplay(const char* /*name*/) { return new Display; }

int XCloseDisplay(Display* display)
{
    delete display;
    return 0;
}

int XFree(void* data)
{
    std::free(data);
    return 1;
}

int DefaultScreen(Display* display) { return display != nullptr ? display->screen : 0; }
int DisplayWidth(Display* /*display*/, int /*screen*/) { return k_iDisplayWidth; }
int DisplayHeight(Display* /*display*/, int /*screen*/) { return k_iDisplayHeight; }

Bool glXQueryExtension(Display* display, int* errorBase, int* eventBase)
{
    if (display == nullptr)
        return False;
    if (errorBase != nullptr)
        *errorBase = 0;
    if (eventBase != nullptr)
        *eventBase = 0;
    return True;
}

Bool glXQueryVersion(Display* display, int* major, int* minor)
{
    if (display == nullptr)
        return False;
    if (major != nullptr)
        *major = 1;
    if (minor != nullptr)
        *minor = 3;
    return True;
}

GLXFBConfigSGIX* glXChooseFBConfigSGIX(Display* display, int /*screen*/, const int* attribList, int* count)
{
    if (count != nullptr)
        *count = 0;
    if (display == nullptr)
        return nullptr;
    FBConfigDesc want;
    want.red = want.green = want.blue = want.alpha = 0;
    want.drawableTypes = GLX_WINDOW_BIT_SGIX;
    want.renderTypes = GLX_RGBA_BIT_SGIX;
    for (const int* a = attribList; a != nullptr && a[0] != 0; a += 2) {
        int v = a[1];
        switch (a[0]) {
        case GLX_RED_SIZE: want.red = v; break;
        case GLX_GREEN_SIZE: want.green = v; break;
        case GLX_BLUE_SIZE: want.blue = v; break;
        case GLX_ALPHA_SIZE: want.alpha = v; break;
        case GLX_DEPTH_SIZE: want.depth = v; break;
        case GLX_STENCIL_SIZE: want.stencil = v; break;
        case GLX_DRAWABLE_TYPE_SGIX: want.drawableTypes = v; break;
        case GLX_RENDER_TYPE_SGIX: want.renderTypes = v; break;
        default: break;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    EnsureList();
    std::vector<GLXFBConfigSGIX> found;
    for (VekFBConfigRec* config : Reg().list) {
        const FBConfigDesc& d = config->desc;
        auto reaches = [](int have, int asked) { return asked == GLX_DONT_CARE || have >= asked; };
        if (reaches(d.red, want.red) && reaches(d.green, want.green) && reaches(d.blue, want.blue) &&
            reaches(d.alpha, want.alpha) && reaches(d.depth, want.depth) && reaches(d.stencil, want.stencil) &&
            (d.drawableTypes & want.drawableTypes) == want.drawableTypes &&
            (d.renderTypes & want.renderTypes) == want.renderTypes)
            found.push_back(config);
    }
    if (found.empty())
        return nullptr;
    auto* array = static_cast<GLXFBConfigSGIX*>(std::malloc(found.size() * sizeof(GLXFBConfigSGIX)));
    if (array == nullptr)
        return nullptr;
    std::memcpy(array, found.data(), found.size() * sizeof(GLXFBConfigSGIX));
    if (count != nullptr)
        *count = static_cast<int>(found.size());
    return array;
}

int glXGetFBConfigAttribSGIX(Display* /*display*/, GLXFBConfigSGIX config, int attribute, int* value)
{
    if (config == nullptr || value == nullptr)
        return GLX_BAD_ATTRIBUTE;
    const FBConfigDesc& d = config->desc;
    switch (attribute) {
    case GLX_USE_GL: *value = 1; break;
    case GLX_BUFFER_SIZE: *value = d.red + d.green + d.blue + d.alpha; break;
    case GLX_LEVEL: *value = 0; break;
    case GLX_RGBA: *value = (d.renderTypes & GLX_RGBA_BIT_SGIX) != 0; break;
    case GLX_DOUBLEBUFFER: *value = 0; break;
    case GLX_STEREO: *value = 0; break;
    case GLX_AUX_BUFFERS: *value = 0; break;
    case GLX_RED_SIZE: *value = d.red; break;
    case GLX_GREEN_SIZE: *value = d.green; break;
    case GLX_BLUE_SIZE: *value = d.blue; break;
    case GLX_ALPHA_SIZE: *value = d.alpha; break;
    case GLX_DEPTH_SIZE: *value = d.depth; break;
    case GLX_STENCIL_SIZE: *value = d.stencil; break;
    case GLX_ACCUM_RED_SIZE:
    case GLX_ACCUM_GREEN_SIZE:
    case GLX_ACCUM_BLUE_SIZE:
    case GLX_ACCUM_ALPHA_SIZE: *value = 0; break;
    case GLX_DRAWABLE_TYPE_SGIX: *value = d.drawableTypes; break;
    case GLX_RENDER_TYPE_SGIX: *value = d.renderTypes; break;
    case GLX_X_RENDERABLE_SGIX: *value = 0; break;
    case GLX_FBCONFIG_ID_SGIX: *value = config->id; break;
    case GLX_MAX_PBUFFER_WIDTH_SGIX:
    case GLX_MAX_PBUFFER_HEIGHT_SGIX: *value = 4096; break;
    default: return GLX_BAD_ATTRIBUTE;
    }
    return 0;
}

GLXPbufferSGIX glXCreateGLXPbufferSGIX(Display* display, GLXFBConfigSGIX config, unsigned width, unsigned height,
                                       const int* attribList)
{
    if (display == nullptr || config == nullptr || width == 0 || height == 0 || width > 4096 || height > 4096)
        return 0;
    auto pb = std::make_unique<Pbuffer>();
    pb->width = static_cast<int>(width);
    pb->height = static_cast<int>(height);
    pb->config = config;
    for (const int* a = attribList; a != nullptr && a[0] != 0; a += 2) {
        if (a[0] == GLX_PRESERVED_CONTENTS_SGIX)
            pb->preserved = a[1] != 0;
        else if (a[0] == GLX_DIGITAL_MEDIA_PBUFFER_SGIX)
            pb->digitalMedia = a[1] != 0;
    }
    pb->pixels.assign(FrameBytes(*pb), 0);
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    std::lock_guard<std::mutex> buffers(BufferMutex());  // a buffer's last free looks pbuffers up
    GLXPbufferSGIX id = Reg().nextId++;
    Reg().pbuffers[id] = std::move(pb);
    return id;
}

void glXDestroyGLXPbufferSGIX(Display* /*display*/, GLXPbufferSGIX pbuffer)
{
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    if (t_Current.draw == pbuffer)
        ReleaseCurrent();
    std::lock_guard<std::mutex> buffers(BufferMutex());
    if (Pbuffer* pb = FindPbuffer(pbuffer))
        if (pb->buffer != nullptr)
            pb->buffer->pbuffer = 0;
    Reg().pbuffers.erase(pbuffer);
}

int glXQueryGLXPbufferSGIX(Display* /*display*/, GLXPbufferSGIX pbuffer, int attribute, unsigned* value)
{
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Pbuffer* pb = FindPbuffer(pbuffer);
    if (pb == nullptr || value == nullptr)
        return GLX_BAD_ATTRIBUTE;
    switch (attribute) {
    case GLX_WIDTH_SGIX: *value = static_cast<unsigned>(pb->width); break;
    case GLX_HEIGHT_SGIX: *value = static_cast<unsigned>(pb->height); break;
    case GLX_PRESERVED_CONTENTS_SGIX: *value = pb->preserved; break;
    case GLX_DIGITAL_MEDIA_PBUFFER_SGIX: *value = pb->digitalMedia; break;
    case GLX_FBCONFIG_ID_SGIX: *value = static_cast<unsigned>(pb->config->id); break;
    default: return GLX_BAD_ATTRIBUTE;
    }
    return 0;
}

GLXContext glXCreateContextWithConfigSGIX(Display* display, GLXFBConfigSGIX config, int renderType,
                                          GLXContext shareList, Bool /*direct*/)
{
    if (display == nullptr || config == nullptr || renderType != GLX_RGBA_TYPE_SGIX)
        return nullptr;
    OSMesaContext osmesa = OSMesaCreateContextExt(OSMESA_RGBA, config->desc.depth, config->desc.stencil, 0,
                                                  shareList != nullptr ? shareList->osmesa : nullptr);
    if (osmesa == nullptr)
        return nullptr;
    auto* context = new VekGLXContextRec;
    context->osmesa = osmesa;
    context->config = config;
    return context;
}

void glXDestroyContext(Display* /*display*/, GLXContext context)
{
    if (context == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    if (t_Current.context == context)
        ReleaseCurrent();
    if (context->current)
        return;  // current in another thread: GLX keeps it until released there
    OSMesaDestroyContext(context->osmesa);
    delete context;
}

Bool glXMakeCurrentReadSGI(Display* display, GLXDrawable draw, GLXDrawable read, GLXContext context)
{
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    if (draw == 0 && context == nullptr) {
        ReleaseCurrent();
        return True;
    }
    Pbuffer* pb = FindPbuffer(draw);
    if (display == nullptr || pb == nullptr || context == nullptr || (read != 0 && FindPbuffer(read) == nullptr))
        return False;
    if (context->current && context->owner != std::this_thread::get_id())
        return False;
    ThreadState& cur = t_Current;
    if (cur.context == context && cur.draw == draw) {
        cur.read = read != 0 ? read : draw;  // already bound: nothing to hand over
        return True;
    }
    ReleaseCurrent();
    CopyIn(*pb);
    if (!OSMesaMakeCurrent(context->osmesa, pb->pixels.data(), GL_UNSIGNED_BYTE, pb->width, pb->height))
        return False;
    OSMesaPixelStore(OSMESA_Y_UP, 1);
    UploadToGL(*context, *pb);
    context->current = true;
    context->owner = std::this_thread::get_id();
    t_Current.context = context;
    t_Current.draw = draw;
    t_Current.read = read != 0 ? read : draw;
    return True;
}

Bool glXMakeCurrent(Display* display, GLXDrawable drawable, GLXContext context)
{
    return glXMakeCurrentReadSGI(display, drawable, drawable, context);
}

GLXContext glXGetCurrentContext() { return t_Current.context; }
GLXDrawable glXGetCurrentDrawable() { return t_Current.draw; }
GLXDrawable glXGetCurrentReadDrawableSGI() { return t_Current.read; }

Bool glXAssociateDMPbufferSGIX(Display* display, GLXPbufferSGIX pbuffer, DMparams* imageFormat, DMbuffer buffer)
{
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Pbuffer* pb = FindPbuffer(pbuffer);
    if (display == nullptr || pb == nullptr || buffer == nullptr || buffer->refs <= 0)
        return False;
    if (dmParamsGetInt(imageFormat, DM_IMAGE_WIDTH) != pb->width ||
        dmParamsGetInt(imageFormat, DM_IMAGE_HEIGHT) != pb->height ||
        dmImagePackingBytes(dmParamsGetEnum(imageFormat, DM_IMAGE_PACKING)) != 4 ||
        dmBufferGetSize(buffer) < FrameBytes(*pb))
        return False;
    bool current = t_Current.draw == pbuffer;
    if (current) {
        glFinish();
        CopyOut(*pb);
    }
    // The buffer already associated now holds what was drawn, as the pbuffer
    // does: nothing new to take in.
    bool same = false;
    {
        std::lock_guard<std::mutex> buffers(BufferMutex());
        same = pb->buffer == buffer;
        if (pb->buffer != nullptr)
            pb->buffer->pbuffer = 0;
        if (buffer->pbuffer != 0 && buffer->pbuffer != pbuffer)
            DropAssociation(buffer);
        pb->buffer = buffer;
        buffer->pbuffer = pbuffer;
    }
    if (current && !same) {
        CopyIn(*pb);
        UploadToGL(*t_Current.context, *pb);
    }
    return True;
}
