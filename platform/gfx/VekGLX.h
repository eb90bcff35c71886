// The GLX calls the engine uses for off-screen drawing, on OSMesa.
//
// There is no X server: a "display" is a handle of this process, framebuffer
// configurations come from a list (tests can set their own), a pbuffer is an
// RGBA block of plain memory that OSMesa draws into, and a context is an
// OSMesa context. A media buffer associated with a pbuffer has its pixels
// copied into the pbuffer when the pbuffer is made current and copied back
// (after glFinish) when it is released. Contexts are current per thread.
//
// Do not include <GL/glx.h> or Xlib beside this header: the names are the
// same, the types are this layer's own.
#pragma once

#include "platform/gfx/DigitalMedia.h"

#include <GL/gl.h>

#include <vector>

struct Display;
struct VekFBConfigRec;
struct VekGLXContextRec;
typedef VekFBConfigRec* GLXFBConfigSGIX;
typedef VekGLXContextRec* GLXContext;
typedef unsigned long GLXDrawable;
typedef GLXDrawable GLXPbufferSGIX;
typedef int Bool;
inline constexpr Bool True = 1;
inline constexpr Bool False = 0;

// Attributes and values (numbers as the GLX headers give them).
inline constexpr int GLX_USE_GL = 1;
inline constexpr int GLX_BUFFER_SIZE = 2;
inline constexpr int GLX_LEVEL = 3;
inline constexpr int GLX_RGBA = 4;
inline constexpr int GLX_DOUBLEBUFFER = 5;
inline constexpr int GLX_STEREO = 6;
inline constexpr int GLX_AUX_BUFFERS = 7;
inline constexpr int GLX_RED_SIZE = 8;
inline constexpr int GLX_GREEN_SIZE = 9;
inline constexpr int GLX_BLUE_SIZE = 10;
inline constexpr int GLX_ALPHA_SIZE = 11;
inline constexpr int GLX_DEPTH_SIZE = 12;
inline constexpr int GLX_STENCIL_SIZE = 13;
inline constexpr int GLX_ACCUM_RED_SIZE = 14;
inline constexpr int GLX_ACCUM_GREEN_SIZE = 15;
inline constexpr int GLX_ACCUM_BLUE_SIZE = 16;
inline constexpr int GLX_ACCUM_ALPHA_SIZE = 17;
inline constexpr int GLX_BAD_ATTRIBUTE = 2;
inline constexpr int GLX_VISUAL_CAVEAT_EXT = 0x20;
inline constexpr int GLX_X_VISUAL_TYPE_EXT = 0x22;
inline constexpr int GLX_TRANSPARENT_TYPE_EXT = 0x23;
inline constexpr int GLX_TRANSPARENT_INDEX_VALUE_EXT = 0x24;
inline constexpr int GLX_TRANSPARENT_RED_VALUE_EXT = 0x25;
inline constexpr int GLX_TRANSPARENT_GREEN_VALUE_EXT = 0x26;
inline constexpr int GLX_TRANSPARENT_BLUE_VALUE_EXT = 0x27;
inline constexpr int GLX_TRANSPARENT_ALPHA_VALUE_EXT = 0x28;
inline constexpr int GLX_SAMPLE_BUFFERS_SGIS = 100000;
inline constexpr int GLX_SAMPLES_SGIS = 100001;
inline constexpr int GLX_DRAWABLE_TYPE_SGIX = 0x8010;
inline constexpr int GLX_RENDER_TYPE_SGIX = 0x8011;
inline constexpr int GLX_X_RENDERABLE_SGIX = 0x8012;
inline constexpr int GLX_FBCONFIG_ID_SGIX = 0x8013;
inline constexpr int GLX_RGBA_TYPE_SGIX = 0x8014;
inline constexpr int GLX_MAX_PBUFFER_WIDTH_SGIX = 0x8016;
inline constexpr int GLX_MAX_PBUFFER_HEIGHT_SGIX = 0x8017;
inline constexpr int GLX_PRESERVED_CONTENTS_SGIX = 0x801B;
inline constexpr int GLX_WIDTH_SGIX = 0x801D;
inline constexpr int GLX_HEIGHT_SGIX = 0x801E;
inline constexpr int GLX_DIGITAL_MEDIA_PBUFFER_SGIX = 0x8024;
inline constexpr int GLX_WINDOW_BIT_SGIX = 0x1;
inline constexpr int GLX_PIXMAP_BIT_SGIX = 0x2;
inline constexpr int GLX_PBUFFER_BIT_SGIX = 0x4;
inline constexpr int GLX_RGBA_BIT_SGIX = 0x1;
inline constexpr int GLX_DONT_CARE = -1;

// The display.
Display* XOpenDisplay(const char* name);
int XCloseDisplay(Display* display);
int XFree(void* data);
int DefaultScreen(Display* display);
int DisplayWidth(Display* display, int screen);
int DisplayHeight(Display* display, int screen);

Bool glXQueryExtension(Display* display, int* errorBase, int* eventBase);
Bool glXQueryVersion(Display* display, int* major, int* minor);

// Framebuffer configurations: those of the current list whose every size
// reaches the asked one and whose drawable and render types include the
// asked bits, in list order. The array is freed with XFree.
GLXFBConfigSGIX* glXChooseFBConfigSGIX(Display* display, int screen, const int* attribList, int* count);
int glXGetFBConfigAttribSGIX(Display* display, GLXFBConfigSGIX config, int attribute, int* value);

GLXPbufferSGIX glXCreateGLXPbufferSGIX(Display* display, GLXFBConfigSGIX config, unsigned width, unsigned height,
                                       const int* attribList);
void glXDestroyGLXPbufferSGIX(Display* display, GLXPbufferSGIX pbuffer);
int glXQueryGLXPbufferSGIX(Display* display, GLXPbufferSGIX pbuffer, int attribute, unsigned* value);

GLXContext glXCreateContextWithConfigSGIX(Display* display, GLXFBConfigSGIX config, int renderType,
                                          GLXContext shareList, Bool direct);
void glXDestroyContext(Display* display, GLXContext context);

// Makes context current on drawable for the calling thread (0, 0 releases).
// False for an unknown drawable or context, or a context current elsewhere.
Bool glXMakeCurrent(Display* display, GLXDrawable drawable, GLXContext context);
// As glXMakeCurrent; the read drawable is recorded and must be the draw
// drawable or 0 for reads through GL. Pixels of another read pbuffer are
// read with vek::gfx::ReadDrawablePixels.
Bool glXMakeCurrentReadSGI(Display* display, GLXDrawable draw, GLXDrawable read, GLXContext context);
GLXContext glXGetCurrentContext();
GLXDrawable glXGetCurrentDrawable();
GLXDrawable glXGetCurrentReadDrawableSGI();

// Associates buffer (whose image format must have the pbuffer's size and a
// four-byte packing) with pbuffer; a pbuffer current in this thread takes the
// new pixels at once.
Bool glXAssociateDMPbufferSGIX(Display* display, GLXPbufferSGIX pbuffer, DMparams* imageFormat, DMbuffer buffer);

namespace vek::gfx {

// One framebuffer configuration of the list glXChooseFBConfigSGIX offers.
struct FBConfigDesc {
    int red = 8, green = 8, blue = 8, alpha = 8;
    int depth = 0;
    int stencil = 0;
    int drawableTypes = GLX_PBUFFER_BIT_SGIX;
    int renderTypes = GLX_RGBA_BIT_SGIX;
};

// Replaces the configuration list (for tests); ResetFBConfigList restores the
// standard one. Configurations handed out before stay valid.
void SetFBConfigList(const std::vector<FBConfigDesc>& list);
void ResetFBConfigList();

// glDisable for the capability, skipping the imaging states (convolution,
// separable filter, histogram, minmax) that Mesa does not have.
void DisableCapability(GLenum capability);

// Reads pixels (GL_RGBA, GL_UNSIGNED_BYTE) of a pbuffer's memory, as drawn up
// to its last release; false for an unknown pbuffer or a box outside it.
bool ReadDrawablePixels(GLXDrawable drawable, int x, int y, int width, int height, unsigned char* out);
// glCopyPixels(x, y, width, height, GL_COLOR) from the calling thread's read
// drawable (glXMakeCurrentReadSGI) to its draw drawable: the block, as the
// read pbuffer's associated media buffer holds it (without one, as the
// pbuffer was drawn up to its last release), goes through the current
// raster position, pixel zoom, alpha test and blending like any colour copy.
// The block is cut to the read pbuffer. False without a current context or
// with an unknown read drawable.
bool CopyPixelsFromRead(int x, int y, int width, int height);
// glDrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels) at the
// current raster position, with the same result at a fraction of the cost
// where the state allows: where no pixel or fragment state could make a
// drawn pixel differ from the given one (a valid raster position with the
// block inside the pbuffer, no zoom, pixel transfer, blending, alpha, depth,
// stencil or scissor test, logic op, dithering, texturing, fog, program or
// masked colour; rows plainly packed in client memory), the pixels are
// copied straight into the current pbuffer's colour buffer; where the alpha
// test drops every clear pixel (GL_GREATER) and nothing changes a pixel's
// alpha on the way, only the box of pixels that are not clear is drawn.
// The block is the first bytes of pixels: a block whose rows, as the unpack
// state lays them out, would reach past them is not drawn at all.
void DrawPixelsRGBA(int width, int height, const unsigned char* pixels, size_t bytes);

// The generic vertex attribute that carries each vertex's translation for
// TranslationProgram.
inline constexpr GLuint k_uTranslationAttrib = 1;
// The current context's vertex program (GL_VERTEX_PROGRAM_ARB) that places a
// vertex as the fixed-function pipeline does, by the same operations on the
// model-view-projection matrix, except that the matrix's last column (what
// multiplies the position's w) is the vertex's attribute
// k_uTranslationAttrib; the colour passes through. Many pieces drawn under
// different translations thus go to GL as one draw and land on the very
// pixels they would as draws of their own. Made on first use and kept with
// the context; 0 without a current context, where the context cannot make
// it, and where the current state asks more of the vertices than place and
// colour (lighting, fog, colour sum, texturing, clip planes, a program of
// its own, a display list being compiled, feedback or selection).
GLuint TranslationProgram();

}  // namespace vek::gfx
