// The engine's display list: its off-screen drawing frame and its font table.
// Layers, the active and permanent tables and the field loop join it later.
#pragma once

#include "engine/render/Definitions.h"
#include "platform/gfx/VekGLX.h"

#include <atomic>

inline constexpr int MAX_FONTS = 100;

class EventList {
public:
    EventList();
    virtual ~EventList();
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    // Drawing frame.
    int Init(int Width, int Height, char FieldMode, int PoolSize, char ThreadSafe);
    void InitGL();
    GLXFBConfigSGIX GetFBConfig(Display* XDisplay, int ColorBits);
    Bool MakeFrame();
    void SetDrawingFrame();
    void KillFrame();
    void InitGLFeatures();
    void SetOrtho();

    // Font table.
    int AddFontDefinition(tagFontDefinition& FontDefinition);
    tagFontDefinition* GetFontDefinition(const char* FontName);
    // Unloads every font of the table (the first step of clearing the list).
    void PurgeFontTable();

    int m_Width = 0;
    int m_Height = 0;
    int m_Fields = 0;
    char m_FieldMode = 0;
    int m_PoolSize = 0;
    char m_MultiThread = 0;
    DMparams* m_ImageFormat = nullptr;
    DMbufferpool m_DrawPool = nullptr;
    Display* m_Display = nullptr;
    GLXFBConfigSGIX m_GLXFBConfig = nullptr;
    GLXPbufferSGIX m_DrawBufferID = 0;
    GLXContext m_GLXContext = nullptr;
    DMbuffer m_DrawBuffer = nullptr;
    // Shared by the frame loop's context and the drawing frame's.
    std::atomic<bool> m_GLFeaturesSet{false};

    tagFontDefinition* m_FontDefinitionList[MAX_FONTS] = {};
    int m_CurrentFont = 0;

    // Lock flags of the active and permanent lists, read and written by the
    // frame loop and the command shell.
    std::atomic<unsigned char> m_ListLocked{1};
    std::atomic<unsigned char> m_PListLocked{0};
};

extern EventList* _MainEventList;

// Width of text in the font of the definition fontID, times 1000.
int getFontStringWidth(const char* fontID, const unsigned char* text);

// The pbuffer attributes of every drawing frame of the renderer.
extern const int PixelBufferAttributeList[5];
