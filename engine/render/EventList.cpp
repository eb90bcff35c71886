/*
 * Sets up the off-screen drawing side of the display list and keeps its table of fonts. Init
 * builds the image format and the buffer pool, then opens the display, picks a configuration and
 * makes the first pbuffer; MakeFrame has to follow before a thread owns a frame. SetDrawingFrame
 * then binds either that frame or, for other threads, a second one made on first need, and
 * KillFrame takes the first one down again. Fonts go in with AddFontDefinition, are looked up by
 * FontID and leave together in PurgeFontTable, under one recursive mutex that LayerDrawScope also
 * holds while a layer draws.
 */
#include "engine/render/EventList.h"

#include "engine/base/EngineConfiguration.h"
#include "engine/render/MediaDiag.h"
#include "foundation/fonts/ObjFnt.h"
#include "engine/render/RenderLog.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

EventList* _MainEventList = nullptr;

// Two name and value pairs closed by a 0, as GLX reads such lists. The first makes a pbuffer that
// a DMbuffer can be associated with, which MakeFrame and LendDrawingFrame depend on; the second
// asks that its contents be preserved.
const int PixelBufferAttributeList[5] = {GLX_DIGITAL_MEDIA_PBUFFER_SGIX, True, GLX_PRESERVED_CONTENTS_SGIX, True, 0};

namespace {

// Loading, purging and measuring build their file names here, so the three agree on the name of a
// face: a FontFace of "Roman" with ".of" gives "Roman.of". The result is cut to 255 characters.
std::string FaceFile(const tagFontDefinition& def, const char* extension)
{
    char name[256];
    snprintf(name, sizeof name, "%s%s", def.FontFace, extension);
    return name;
}

}  // namespace

EventList::EventList() = default;

EventList::~EventList()
{
    // The frame goes first: its DMbuffer came from m_DrawPool and has to be freed before the pool
    // is destroyed.
    KillFrame();
    if (m_ImageFormat != nullptr)
        dmParamsDestroy(m_ImageFormat);
    if (m_DrawPool != nullptr)
        dmBufferDestroyPool(m_DrawPool);
    // Contexts and pbuffers are destroyed through the display connection, so XCloseDisplay comes
    // last.
    if (m_Display != nullptr) {
        if (m_LateContext != nullptr)
            glXDestroyContext(m_Display, m_LateContext);
        if (m_LateBufferID != 0)
            glXDestroyGLXPbufferSGIX(m_Display, m_LateBufferID);
        if (m_DrawBufferID != 0)
            glXDestroyGLXPbufferSGIX(m_Display, m_DrawBufferID);
        XCloseDisplay(m_Display);
    }
    m_ImageFormat = nullptr;
    m_DrawPool = nullptr;
    m_DrawBufferID = 0;
    m_LateContext = nullptr;
    m_LateBufferID = 0;
    m_Display = nullptr;
    KillAll();
    // The permanent layers go with the list too.
    KillPList();
}

int EventList::Init(int Width, int Height, char FieldMode, int PoolSize, char ThreadSafe)
{
    m_Width = Width;
    m_Height = Height;
    m_FieldMode = FieldMode;
    // A pool needs at least one buffer: a PoolSize of 0 or -3 becomes 1.
    m_PoolSize = PoolSize <= 0 ? 1 : PoolSize;
    m_MultiThread = ThreadSafe;
    if (m_ImageFormat != nullptr)
        printf("EventList::Init| ERROR m_ImageFormat != NULL\n");

    DMparams* p = nullptr;
    VEK_SETUP_CHECK(dmParamsCreate(&p) != DM_SUCCESS, "dmParamsCreate(&p)");
    VEK_SETUP_CHECK(dmParamsCreate(&m_ImageFormat) != DM_SUCCESS, "dmParamsCreate( &m_ImageFormat )");
    dmSetImageDefaults(m_ImageFormat, m_Width, m_Height, DM_IMAGE_PACKING_RGBA);
    dmParamsSetInt(m_ImageFormat, DM_IMAGE_LAYOUT, 1);
    // Every RGBA buffer of the unit holds its rows bottom first.
    dmParamsSetEnum(m_ImageFormat, DM_IMAGE_ORIENTATION, DM_IMAGE_BOTTOM_TO_TOP);
    // Init reads m_Fields without setting it, so interlaced buffers need it nonzero before the
    // call; at its default of 0 the format is non-interlaced.
    dmParamsSetEnum(m_ImageFormat, DM_IMAGE_INTERLACING,
                    m_Fields != 0 ? DM_IMAGE_INTERLACED_ODD : DM_IMAGE_NONINTERLACED);

    // p is filled in two steps, first with the number of buffers and then with what GL needs for
    // m_ImageFormat. The pool is created from the result, so both steps have to come before
    // dmBufferCreatePool.
    VEK_SETUP_CHECK(dmBufferSetPoolDefaults(p, m_PoolSize, 0, DM_FALSE, DM_TRUE) != DM_SUCCESS,
                    "dmBufferSetPoolDefaults(p,m_PoolSize,0,0,1)");
    PrintDMParms(p, "p  after dmBufferSetPoolDefaults");
    PrintDMParms(m_ImageFormat, "m_ImageFormat  after dmBufferSetPoolDefaults");
    VEK_SETUP_CHECK(dmBufferGetGLPoolParams(m_ImageFormat, p) != DM_SUCCESS,
                    "dmBufferGetGLPoolParams( m_ImageFormat, p )");
    PrintDMParms(p, "p  after dmBufferGetGLPoolParams");
    PrintDMParms(m_ImageFormat, "m_ImageFormat  after dmBufferGetGLPoolParams");
    // The pool serves the engine's own threads only.
    dmParamsSetEnum(p, DM_POOL_SHARE, DM_POOL_INTERPROCESS);
    PrintDMParms(p, "p  after dmParamsSetEnum DM_POOL_SHARE to DM_POOL_INTERPROCESS");
    VEK_SETUP_CHECK(dmBufferCreatePool(p, &m_DrawPool) != DM_SUCCESS, "dmBufferCreatePool(p, &m_DrawPool)");
    VEK_SETUP_CHECK(dmBufferSetPoolSelectSize(m_DrawPool, static_cast<size_t>(dmParamsGetInt(p, "DM_BUFFER_SIZE"))) !=
                        DM_SUCCESS,
                    "dmBufferSetPoolSelectSize( m_DrawPool, dmParamsGetInt(p, \"DM_BUFFER_SIZE\") )");
    dmParamsDestroy(p);
    InitGL();
    CreateGLCContext();
    return 0;
}

void EventList::InitGL()
{
    printf("PE|EventList::InitGL|in.$\n");
    printf("PE|EventList::InitGL|XOpenDisplay start.$\n");
    m_Display = XOpenDisplay(nullptr);
    if (m_Display == nullptr)
        printf("PE|InitGL|Unable to Open Display.$\n");
    int errorBase = 0, eventBase = 0, major = 0, minor = 0;
    if (!glXQueryExtension(m_Display, &errorBase, &eventBase) || !glXQueryVersion(m_Display, &major, &minor))
        printf("PE|InitGL|GLX Does not support Extensions.$\n");
    printf("PE|InitGL|GLX Extensions errorBase=%d eventBase=%d .$\n", errorBase, eventBase);
    printf("PE|InitGL|GLX Extensions majorVersion=%d minorVersion=%d .$\n", major, minor);
    int screen = DefaultScreen(m_Display);
    printf("PE|InitGL|display_width =  %d\n          display_height = %d\n", DisplayWidth(m_Display, screen),
           DisplayHeight(m_Display, screen));
    // The same configuration later serves the contexts and the second pbuffer, so that they match
    // the pbuffer made here.
    m_GLXFBConfig = GetFBConfig(m_Display, 24);
    printf("PE|EventList::InitGL|done.$\n");
    printf("PE|EventList::InitGL| glXCreateGLXPbufferSGIX() m_Width=%d, m_Height=%d\n", m_Width, m_Height);
    m_DrawBufferID = glXCreateGLXPbufferSGIX(m_Display, m_GLXFBConfig, static_cast<unsigned>(m_Width),
                                             static_cast<unsigned>(m_Height), PixelBufferAttributeList);
    printf("  |EventList::InitGL|glXCreateGLXPbufferSGIX. m_DrawBufferID=%lu\n", m_DrawBufferID);
    printf("PE|EventList::InitGL|out.$\n");
}

// Picks a configuration whose colour sizes are exactly as asked and that has no depth buffer.
// Failing that it takes the first one GLX returned, and it gives null when there is none.
GLXFBConfigSGIX EventList::GetFBConfig(Display* XDisplay, int ColorBits)
{
    // 24 gives 8 bits for each channel; any other value gives 5 for red, green and blue and 1 for
    // alpha.
    int colorSize = ColorBits == 24 ? 8 : 5;
    int alphaSize = ColorBits == 24 ? 8 : 1;
    const int request[] = {GLX_RENDER_TYPE_SGIX,
                           GLX_RGBA_BIT_SGIX,
                           GLX_DRAWABLE_TYPE_SGIX,
                           GLX_PBUFFER_BIT_SGIX,
                           GLX_RED_SIZE,
                           colorSize,
                           GLX_GREEN_SIZE,
                           colorSize,
                           GLX_BLUE_SIZE,
                           colorSize,
                           GLX_ALPHA_SIZE,
                           alphaSize,
                           0};
    int count = 0;
    GLXFBConfigSGIX* configs = glXChooseFBConfigSGIX(XDisplay, DefaultScreen(XDisplay), request, &count);
    if (configs == nullptr || count == 0) {
        printf("PE|GetFBConfig|Could not find an FBConfig for depth.%d\n", ColorBits);
        return nullptr;
    }
    GLXFBConfigSGIX chosen = nullptr;
    for (int i = 0; i < count && chosen == nullptr; ++i) {
        int red = 0, green = 0, blue = 0, alpha = 0;
        glXGetFBConfigAttribSGIX(XDisplay, configs[i], GLX_RED_SIZE, &red);
        glXGetFBConfigAttribSGIX(XDisplay, configs[i], GLX_GREEN_SIZE, &green);
        glXGetFBConfigAttribSGIX(XDisplay, configs[i], GLX_BLUE_SIZE, &blue);
        glXGetFBConfigAttribSGIX(XDisplay, configs[i], GLX_ALPHA_SIZE, &alpha);
        // GLX treats the requested colour sizes as minimums, so a request for 5 bits can also
        // return configurations with 8; they are passed over here.
        if (red != colorSize || green != colorSize || blue != colorSize || alpha != alphaSize)
            continue;
        int depth = 0;
        glXGetFBConfigAttribSGIX(XDisplay, configs[i], GLX_DEPTH_SIZE, &depth);
        if (depth == 0) {
            printf("found GLX_DEPTH_SIZE of %d\n", depth);
            chosen = configs[i];
        } else {
            printf("continue search, TARGET_DEPTH != GLX_DEPTH_SIZE of %d\n", depth);
        }
    }
    if (chosen == nullptr) {
        printf("Suitable config not found!!!!!!!!!!!!!!\n");
        printf("DEFAULTING to first returned config!!!!\n");
        chosen = configs[0];
    }
    XFree(configs);
    return chosen;
}

// Makes the context, takes a buffer from the pool and ties it to the first pbuffer, then records
// the calling thread as the owner. Nothing is made current here: SetDrawingFrame does that.
// KillFrame has to come between two calls, as the context and buffer pointers are overwritten.
Bool EventList::MakeFrame()
{
    if (m_GLXContext != nullptr) {
        const char* text = "EventList::MakeFrame| ERROR !!!!!!!!!!!!  m_GLXContext not NULL";
        printf("%s\n", text);
        vek::render::WriteErrorLog((std::string(text) + "\n").c_str());
    }
    m_GLXContext = glXCreateContextWithConfigSGIX(m_Display, m_GLXFBConfig, GLX_RGBA_TYPE_SGIX, nullptr, True);
    if (m_DrawBuffer != nullptr) {
        vek::render::WriteErrorLog(
            "PE|EventList::MakeFrame| dmBufferAllocate() m_DrawBuffer is non NULL!    MEMORY LEAK! \n");
        printf("PE|EventList::MakeFrame| dmBufferAllocate() m_DrawBuffer is non NULL!    MEMORY LEAK!\n");
    }
    VEK_SETUP_CHECK(dmBufferAllocate(m_DrawPool, &m_DrawBuffer) != DM_SUCCESS,
                    "dmBufferAllocate(m_DrawPool,&m_DrawBuffer)");
    if (m_DrawBuffer == nullptr) {
        vek::render::WriteErrorLog("PE|EventList::MakeFrame| dmBufferAllocate() FAILED\n");
        printf("PE|EventList::MakeFrame| dmBufferAllocate() FAILED\n");
    }
    Bool associated = glXAssociateDMPbufferSGIX(m_Display, m_DrawBufferID, m_ImageFormat, m_DrawBuffer);
    VEK_SETUP_CHECK(associated != True,
                    "glXAssociateDMPbufferSGIX(m_Display, m_DrawBufferID, m_ImageFormat, m_DrawBuffer)");
    m_FrameOwner = std::this_thread::get_id();
    m_bFrameLent = false;
    return associated;
}

bool EventList::_OwnsDrawingFrame() const
{
    // KillFrame resets the owner to an empty id, which equals no running thread's.
    return m_GLXContext != nullptr && m_FrameOwner.load() == std::this_thread::get_id();
}

// For a thread that is not the owner this is 0 until SetDrawingFrame has made the late frame.
GLXPbufferSGIX EventList::DrawingPbuffer() const { return _OwnsDrawingFrame() ? m_DrawBufferID : m_LateBufferID; }

// Makes the second pbuffer and context once; they last until the destructor. It takes no lock
// itself: LayerDrawScope holds m_LateFrameMutex around a draw by a thread that is not the owner.
void EventList::_MakeLateFrame()
{
    if (m_LateContext != nullptr)
        return;
    m_LateBufferID = glXCreateGLXPbufferSGIX(m_Display, m_GLXFBConfig, static_cast<unsigned>(m_Width),
                                             static_cast<unsigned>(m_Height), PixelBufferAttributeList);
    m_LateContext = glXCreateContextWithConfigSGIX(m_Display, m_GLXFBConfig, GLX_RGBA_TYPE_SGIX, nullptr, True);
}

void EventList::_SetView()
{
    glViewport(0, 0, m_Width, m_Height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one pixel with the origin at the bottom left, which fits the bottom-first rows
    // of the image format. For a 720 by 486 frame, x runs from 0 to 720 and y from 0 to 486.
    glOrtho(0.0, m_Width, 0.0, m_Height, -10000.0, 10000.0);
    glMatrixMode(GL_MODELVIEW);
}

void EventList::SetDrawingFrame()
{
    if (_OwnsDrawingFrame()) {
        VEK_SETUP_CHECK(glXMakeCurrent(m_Display, m_DrawBufferID, m_GLXContext) != True,
                        "glXMakeCurrent(m_Display,m_DrawBufferID,m_GLXContext)");
        // A layer drawn after an effect's keeps off the effect's picture.
        if (m_bFrameLent && m_DrawBuffer != nullptr &&
            glXAssociateDMPbufferSGIX(m_Display, m_DrawBufferID, m_ImageFormat, m_DrawBuffer) != True)
            printf("PE|EventList::SetDrawingFrame|glXAssociateDMPbufferSGIX failed.$\n");
        m_bFrameLent = false;
    } else {
        _MakeLateFrame();
        VEK_SETUP_CHECK(glXMakeCurrent(m_Display, m_LateBufferID, m_LateContext) != True,
                        "glXMakeCurrent(m_Display,m_DrawBufferID,m_GLXContext)");
    }
    // The older configuration keeps no fixed GL state.
    if constexpr (engine::k_bOlderEngine)
        _SetPixelRows();
    else
        InitGLFeatures();
    _SetView();
}

Bool EventList::LendDrawingFrame(DMbuffer buffer)
{
    const Bool associated = glXAssociateDMPbufferSGIX(m_Display, DrawingPbuffer(), m_ImageFormat, buffer);
    // Only the owner's frame is marked as lent, because only that one has m_DrawBuffer to go back
    // to in SetDrawingFrame.
    if (associated == True && _OwnsDrawingFrame())
        m_bFrameLent = true;
    return associated;
}

// Can be called repeatedly: the buffer and context pointers are tested first and set to null once
// released. The late frame is left alone.
void EventList::KillFrame()
{
    if (m_Display == nullptr)
        return;
    // The context is released before its buffer is freed and before it is destroyed itself; GLX
    // puts off destroying a context that is still current.
    VEK_SETUP_CHECK(glXMakeCurrent(m_Display, 0L, nullptr) != True, "glXMakeCurrent(m_Display, 0L,0L)");
    // The next context starts with GL's defaults, so InitGLFeatures has to go through its list
    // again.
    m_GLFeaturesSet = false;
    m_FrameOwner = std::thread::id();
    if (m_DrawBuffer != nullptr) {
        VEK_SETUP_CHECK(dmBufferFree(m_DrawBuffer) != DM_SUCCESS, "dmBufferFree(m_DrawBuffer)");
        m_DrawBuffer = nullptr;
    }
    if (m_GLXContext != nullptr) {
        glXDestroyContext(m_Display, m_GLXContext);
        int number = 0;
        char detail[DM_MAX_ERROR_DETAIL];
        dmGetError(&number, detail);
        m_GLXContext = nullptr;
    }
}

// Unlike KillFrame this leaves the owner, context and buffer in place, so the same thread can go
// on with SetDrawingFrame.
void EventList::ReSetDrawingFrame()
{
    VEK_SETUP_CHECK(glXMakeCurrent(m_Display, 0L, nullptr) != True, "glXMakeCurrent(m_Display,0L,0L)");
}

DMbuffer EventList::GetDMBuffer()
{
    DMbuffer temp = nullptr;
    VEK_SETUP_CHECK(dmBufferAllocate(m_DrawPool, &temp) != DM_SUCCESS, "dmBufferAllocate(m_DrawPool,&temp)");
    return temp;
}

void EventList::_SetPixelRows()
{
    // Pixel rows (RGB ones included) are tightly packed in every buffer; this
    // belongs to each context, so every context gets it.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
}

void EventList::InitGLFeatures()
{
    _SetPixelRows();
    // exchange returns the old value, so of several callers just the first since the last
    // KillFrame goes on to the list, even when two threads arrive together. The pixel row settings
    // above are made on every call.
    if (m_GLFeaturesSet.exchange(true))
        return;
    static const GLenum k_aFixedOff[] = {GL_ALPHA_TEST,
                                         GL_BLEND,
                                         0x8010u /* GL_CONVOLUTION_1D_EXT */,
                                         0x8011u /* GL_CONVOLUTION_2D_EXT */,
                                         GL_FOG,
                                         0x8024u /* GL_HISTOGRAM_EXT */,
                                         GL_LIGHTING,
                                         GL_LINE_SMOOTH,
                                         GL_LOGIC_OP,
                                         0x802Eu /* GL_MINMAX_EXT */,
                                         0x8012u /* GL_SEPARABLE_2D_EXT */,
                                         GL_STENCIL_TEST,
                                         GL_DEPTH_TEST,
                                         GL_TEXTURE_1D,
                                         GL_TEXTURE_2D,
                                         0x806Fu /* GL_TEXTURE_3D_EXT */};
    for (GLenum capability : k_aFixedOff)
        vek::gfx::DisableCapability(capability);
}

void EventList::SetOrtho() {}

int EventList::AddFontDefinition(tagFontDefinition& FontDefinition)
{
    std::lock_guard<std::recursive_mutex> table(m_FontTableMutex);
    // -1 means the table is full. This is tested before the search, so a font already in a full
    // table also gives -1 and not 0.
    if (m_CurrentFont >= MAX_FONTS) {
        printf("PE|EventList::AddFontDefinition | ERROR MAX_FONTS allready loaded.\n");
        return -1;
    }
    if (GetFontDefinition(FontDefinition.FontID) != nullptr) {
        printf("PE|EventList::AddFontDefinition | Font %s allready loaded.\n", FontDefinition.FontID);
        return 0;
    }
    tagFontDefinition* copy = new (std::nothrow) tagFontDefinition(FontDefinition);
    if (copy == nullptr) {
        printf("PE|EventList::AddFontDefinition | ERROR new FONT_DEF FAILED!\n");
        return 0;
    }
    m_FontDefinitionList[m_CurrentFont] = copy;
    {
        // FontLock is taken inside the table mutex here, in PurgeFontTable and in
        // getFontStringWidth alike; the reverse order in one place could deadlock.
        FontLock lock;
        fontname(FaceFile(*copy, ".mf").c_str());
        fontname(FaceFile(*copy, ".of").c_str());
    }
    ++m_CurrentFont;
    return 0;
}

// The pointer returned still belongs to the table and dies in PurgeFontTable, so m_FontTableMutex
// has to stay held while it is used, as getFontStringWidth does.
tagFontDefinition* EventList::GetFontDefinition(const char* FontName)
{
    if (FontName == nullptr)
        return nullptr;
    std::lock_guard<std::recursive_mutex> table(m_FontTableMutex);
    for (int i = 0; i < m_CurrentFont; ++i) {
        tagFontDefinition* def = m_FontDefinitionList[i];
        if (def == nullptr) {
            printf("PE|EventList::GetFontDefinition| m_FontDefinitionList[%d] is NULL\n", i);
            continue;
        }
        if (strcmp(def->FontID, FontName) == 0)
            return def;
    }
    return nullptr;
}

void EventList::PurgeFontTable()
{
    std::lock_guard<std::recursive_mutex> table(m_FontTableMutex);
    FontLock lock;
    for (tagFontDefinition*& def : m_FontDefinitionList) {
        if (def == nullptr)
            continue;
        fontpurge(FaceFile(*def, ".mf").c_str());
        fontpurge(FaceFile(*def, ".of").c_str());
        delete def;
        def = nullptr;
    }
    m_CurrentFont = 0;
}

#if !VEK_OLDER_ENGINE
int getFontStringWidth(const char* fontID, const unsigned char* text)
{
    EventList* list = _MainEventList;
    if (list == nullptr) {
        printf("getFontStringWidth| _MainEventList is NULL. returning 0.");
        return 0;
    }
    std::lock_guard<std::recursive_mutex> table(list->m_FontTableMutex);  // the definition stays while it is used
    tagFontDefinition* def = list->GetFontDefinition(fontID);
    if (def == nullptr) {
        printf("getFontStringWidth| fontID [%s] not found. returning 0.", fontID != nullptr ? fontID : "");
        return 0;
    }
    // The face's outline file is measured; a face that cannot be read gives 0
    // rather than the width in whichever font happened to be current.
    FontLock lock;
    if (fontname(FaceFile(*def, ".of").c_str()) == nullptr)
        return 0;
    setFontWidth(def->Width);
    // A measured width of 12.5 gives 12500; a fraction left after the multiplication is cut off.
    return static_cast<int>(fontstringwidth(text) * 1000.0);
}
#endif

// 2.4 gives 2 and 2.5 gives 3. The cast cuts toward zero, so -2.7 becomes -2.2 and then -2.
int ftoi(float x) { return static_cast<int>(static_cast<double>(x) + 0.5); }

// The font mutex is taken first and the late-frame mutex second; members are destroyed in reverse
// order, so they are released the other way round. For the owner of the drawing frame m_LateFrame
// stays empty and no second lock is held.
LayerDrawScope::LayerDrawScope(EventList& list) : m_Fonts(list.m_FontTableMutex)
{
    if (!list._OwnsDrawingFrame())
        m_LateFrame = std::unique_lock<std::mutex>(list.m_LateFrameMutex);
}
