// The engine's display list: the active, pending and permanent layer tables,
// the font table and the off-screen drawing frame.
//
// The command shell builds layers (pending until placed) and places them in
// the active list, played once per run, or the permanent list, which plays
// whenever it is unlocked. The frame loop calls ExecuteListItem once per
// output field from another thread. The two lock flags say which lists play;
// behind them, the playing pass and every change of a table it walks exclude
// each other, so a lock or a teardown takes effect between two fields (the
// permanent list: between two of its layers) and never under a layer that is
// being put.
#pragma once

#include "engine/base/EngineConfiguration.h"
#include "engine/render/Definitions.h"
#include "platform/gfx/VekGLX.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class LayerObject;

inline constexpr int MAX_FONTS = 100;
inline constexpr int MAX_LAYERS = 100;
inline constexpr int MAX_THREADS = 5;

// A callback slot of the list: slot 0 the status callback the engine's status
// thread runs every ExecutePeriod ticks, slot 1 the end-of-run callback.
struct tagThreadStruct {
    std::atomic<int32_t> ExecutePeriod{0};
    std::atomic<int32_t> AssignedFlag{0};
    std::atomic<void (*)(void*)> threadFunction{nullptr};
};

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
    // Makes the calling thread's drawing frame current with its view: the
    // frame MakeFrame made, for the thread that made it; for any other thread
    // (the frame loop drawing a layer that reached its draw field) or after
    // KillFrame, the list's second frame, kept for such late draws. A frame
    // MakeFrame made draws into its own buffer again, whatever effect buffer
    // it was lent to.
    void SetDrawingFrame();
    // Binds an effect's buffer to the calling thread's drawing frame, so that
    // drawing lands in it until the frame is set again: the association's
    // result.
    Bool LendDrawingFrame(DMbuffer buffer);
    void KillFrame();
    // Releases the calling thread's GL context, leaving the drawing frame
    // made; a failure ends the process.
    void ReSetDrawingFrame();
    // The list draws its texts with the outline fonts: no character-library
    // context to make (Init calls it all the same).
    void CreateGLCContext() {}
    // One buffer of the drawing pool, the caller's to free; an empty pool
    // ends the process.
    DMbuffer GetDMBuffer();
    void InitGLFeatures();
    void SetOrtho();
    // The pbuffer SetDrawingFrame makes current for the calling thread.
    GLXPbufferSGIX DrawingPbuffer() const;

    // Font table.
    int AddFontDefinition(tagFontDefinition& FontDefinition);
    tagFontDefinition* GetFontDefinition(const char* FontName);
    // Unloads every font of the table (the first step of clearing the list).
    void PurgeFontTable();

    // Lock flags and runs.
    void LockList();
    void UnLockList(int Frame);
    void LockPList();
    void UnLockPList(int Frame);
    // Returns once the active list is locked again (the run has ended).
    void BlockOnRun();
    void setPLayerDurations(int key, int duration);

    // Building a product.
    int BeginProduct(char* name);
    int EndProduct();
    int BeginLayer(tagLayerDefinition& LayerDef);
    int AddText(tagTextDefinition& TextDef);
    int AddClock(tagTextDefinition& TextDef);
    int AddBitMap(tagImageDefinition& ImageDef);
    int AddDVE(tagDVEDefinition& DVEDef);
    int DrawAt(int field);
    int KillAt(int field);
    int EndLayer();
    int DrawNow(int LayerNumber);
    int AddLayer();
    int AddPLayer(int key, int duration);
    // The older configuration's form: no key or duration; prints the pending
    // and permanent counts.
    int AddPLayer();
    void InsertLayer(int LayerNumber);
    int EndProductAll();
    void AddMovie(tagMovieDefinition& MovieDef);
    int CheckHoldLayer(int i);

    // Playback.
    int ExecuteListItem(Display* ExDisplay, GLXDrawable Drawable, GLXContext Context, DMbuffer DrawBuffer);
    // Rehearses every state of a layer's put in the frame loop's context,
    // set up as for a run's first field, on a drawable of the output's size
    // (LayerObject::RehearsePuts), then each registered effect's drawing
    // (DVEFactory::Rehearse); called in the frame loop's thread before its
    // video starts.
    void RehearsePuts(Display* ExDisplay, GLXContext Context);
    // Draws layers once as the calling thread draws a layer that reached its
    // draw field (LayerObject::RehearseDraws with every font of the table),
    // in the second drawing frame, made now when there is none: the GL
    // renderer makes a new context's code at its first draws, which took
    // longer than a field. Called in the frame loop's thread before its
    // video starts; the thread's binding is left as it was.
    void RehearseLateDraws();
    void Draw();

    // Editing the active list.
    void DeleteLayer(int i);
    void PopLayer();
    void ModifyLayer(int i, int begin, int end);
    void ModifyElement(int LayerNumber, int ObjectType, int ObjectNumber, int XCoord, int YCoord, int Begin, int End);
    void InActivateLayer(int i);
    void ActivateLayer(int i);
    void ReNumberLayers();

    // Teardown and diagnostics.
    void KillAll();
    void KillPList();
    void PrintLayers();

    int m_Width = 0;
    int m_Height = 0;
    int m_Fields = 0;
    char m_FieldMode = 0;
    int m_PoolSize = 0;
    char m_MultiThread = 1;
    DMparams* m_ImageFormat = nullptr;
    DMbufferpool m_DrawPool = nullptr;
    Display* m_Display = nullptr;
    GLXFBConfigSGIX m_GLXFBConfig = nullptr;
    GLXPbufferSGIX m_DrawBufferID = 0;
    GLXContext m_GLXContext = nullptr;
    DMbuffer m_DrawBuffer = nullptr;
    // The frame MakeFrame made draws into an effect's buffer (its owner's).
    bool m_bFrameLent = false;
    // Shared by the frame loop's context and the drawing frame's.
    std::atomic<bool> m_GLFeaturesSet{false};

    tagFontDefinition* m_FontDefinitionList[MAX_FONTS] = {};
    int m_CurrentFont = 0;

    // Lock flags of the active and permanent lists, read and written by the
    // frame loop and the command shell.
    std::atomic<unsigned char> m_ListLocked{1};
    std::atomic<unsigned char> m_PListLocked{0};

    tagThreadStruct m_ThreadArray[MAX_THREADS];

    LayerObject* m_LayerArray[MAX_LAYERS] = {};
    LayerObject* m_LayerHoldArray[MAX_LAYERS] = {};
    LayerObject* m_PermLayerArray[MAX_LAYERS] = {};
    int m_CurrentPLayer = 0;
    int m_CurrentLayer = 0;
    int m_CurrentHoldLayer = 0;

    std::atomic<int32_t> m_EndFrame{0};
    std::atomic<int32_t> m_EndPFrame{0};
    std::atomic<int32_t> m_CurrentField{0};
    std::atomic<int32_t> m_CurrentPField{0};
    std::atomic<int32_t> m_TotalFields{0};

private:
    friend class LayerDrawScope;
#if !VEK_OLDER_ENGINE
    friend int getFontStringWidth(const char* fontID, const unsigned char* text);
#endif

    bool _OwnsDrawingFrame() const;
    void _MakeLateFrame();
    void _SetView();
    // Pixel rows tightly packed in every buffer the context reads or writes.
    static void _SetPixelRows();
    // Places the last pending layer at the end of the permanent list, drawn
    // before it is placed: the result of the drawing, 1 when it is dropped.
    int _PlacePermanent(LayerObject* layer);
    // The permanent layers' part of one field.
    void _PutPermanentLayers(Display* ExDisplay, GLXDrawable Drawable, GLXContext Context, DMbuffer DrawBuffer);
    LayerObject* _TakeLastHoldLayer();
    void _DestroyTable(LayerObject* (&table)[MAX_LAYERS]);

    // The playing pass over the active list, and over one permanent layer,
    // against the shell's changes to those tables.
    std::recursive_mutex m_ActiveMutex;
    std::recursive_mutex m_PermMutex;
    // The font table against its purge while a layer is drawn.
    std::recursive_mutex m_FontTableMutex;
    // The thread that made the drawing frame (while it is made).
    std::atomic<std::thread::id> m_FrameOwner{};
    // The second drawing frame, for layers drawn by another thread.
    std::mutex m_LateFrameMutex;
    GLXPbufferSGIX m_LateBufferID = 0;
    GLXContext m_LateContext = nullptr;
};

// Held while a layer draws itself: the font table stays as it is and, for a
// thread that does not own the drawing frame, the second frame is its own.
class LayerDrawScope {
public:
    explicit LayerDrawScope(EventList& list);
    LayerDrawScope(const LayerDrawScope&) = delete;
    LayerDrawScope& operator=(const LayerDrawScope&) = delete;

private:
    std::unique_lock<std::recursive_mutex> m_Fonts;
    std::unique_lock<std::mutex> m_LateFrame;
};

extern EventList* _MainEventList;
// The frame loop's field counter: the active list's counter after each field.
extern std::atomic<int32_t> _CurrentField;

#if !VEK_OLDER_ENGINE
// Width of text in the font of the definition fontID, times 1000; the older
// configuration has no such measure.
int getFontStringWidth(const char* fontID, const unsigned char* text);
#endif

// x + 0.5 in double precision, truncated toward zero.
int ftoi(float x);

// The pbuffer attributes of every drawing frame of the renderer.
extern const int PixelBufferAttributeList[5];
