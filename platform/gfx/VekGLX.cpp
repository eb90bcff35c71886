#define GL_GLEXT_PROTOTYPES 1
#include "platform/gfx/VekGLX.h"

#include <GL/glext.h>

#include "platform/gfx/GfxInternal.h"

#include <GL/osmesa.h>

#include <algorithm>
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

void CopyIn(Pbuffer& pb)
{
    if (pb.buffer != nullptr)
        std::memcpy(pb.pixels.data(), dmBufferMapData(pb.buffer), FrameBytes(pb));
}

// OSMesa keeps one colour buffer per size and format, not per memory block,
// so the pbuffer's pixels are drawn into it on every bind (with every state
// that could change them set aside).
void UploadToGL(const Pbuffer& pb)
{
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
    if (pb.buffer != nullptr)
        std::memcpy(dmBufferMapData(pb.buffer), pb.pixels.data(), FrameBytes(pb));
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
    // A pbuffer shows the pixels of its media buffer; one without shows its
    // own as last released.
    const unsigned char* source =
        pb->buffer != nullptr ? static_cast<const unsigned char*>(dmBufferMapData(pb->buffer)) : pb->pixels.data();
    // The part of the block inside the read pbuffer, drawn where it lies in
    // the block: the raster position moves by the zoomed offset.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + std::max(width, 0), pb->width), y1 = std::min(y + std::max(height, 0), pb->height);
    if (x1 <= x0 || y1 <= y0)
        return true;
    const int w = x1 - x0, h = y1 - y0;
    std::vector<unsigned char> block(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (int row = 0; row < h; ++row)
        std::memcpy(block.data() + static_cast<size_t>(row) * static_cast<size_t>(w) * 4,
                    source +
                        (static_cast<size_t>(y0 + row) * static_cast<size_t>(pb->width) + static_cast<size_t>(x0)) * 4,
                    static_cast<size_t>(w) * 4);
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
    GLXPbufferSGIX id = Reg().nextId++;
    Reg().pbuffers[id] = std::move(pb);
    return id;
}

void glXDestroyGLXPbufferSGIX(Display* /*display*/, GLXPbufferSGIX pbuffer)
{
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    if (t_Current.draw == pbuffer)
        ReleaseCurrent();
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
    UploadToGL(*pb);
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
    if (pb->buffer != nullptr)
        pb->buffer->pbuffer = 0;
    if (buffer->pbuffer != 0 && buffer->pbuffer != pbuffer)
        DropAssociation(buffer);
    pb->buffer = buffer;
    buffer->pbuffer = pbuffer;
    if (current) {
        CopyIn(*pb);
        UploadToGL(*pb);
    }
    return True;
}
