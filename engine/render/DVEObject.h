// The base classes of a layer's effects. An effect changes how its layer is
// shown during a window of fields; the layer drives its first effect once per
// field (GetRet, then Animate) and gives every effect Init when it is drawn
// off-screen. Effects that draw into a buffer of their own derive from
// DVEDMObject, which binds a media buffer of the display list's pool to the
// drawing frame.
#pragma once

#include "engine/render/Definitions.h"
#include "platform/gfx/VekGLX.h"

#include <cstdint>
#include <memory>

class EventList;
class LayerObject;

class DVEObject {
public:
    // The window is LayerBegin + InLayerBegin for InLayerEnd fields; a window
    // that begins after LayerEnd is reported and becomes [0, 0].
    DVEObject(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd);
    virtual ~DVEObject();
    DVEObject(const DVEObject&) = delete;
    DVEObject& operator=(const DVEObject&) = delete;

    // Called once while the layer is drawn off-screen, with the drawing
    // frame current and its view set.
    virtual void Init();
    // Called on every field f of the layer's window, with the output
    // drawable current. FieldData is the layer's saved image (none for a
    // layer drawn live). The layer ignores the result.
    virtual int Animate(int CurrentField, Display* ExDisplay, unsigned char* FieldData, GLXDrawable Drawable,
                        GLXContext Context);

    // 1 outside the effect's window (the layer puts its own image), else m_Ret.
    int GetRet(int CurrentField) const;
    // Frees the black buffer and resets the effect for a new start.
    void Kill();

    int32_t m_ActiveFlag = 0;
    EventList* m_ParentList = nullptr;
    int32_t m_DVE_Begin = 0;
    int32_t m_DVE_End = 0;
    int32_t m_ExecuteType = 2;
    LayerObject* m_Layer = nullptr;
    // 2: the effect shows the layer; 1: the layer puts its saved image.
    int32_t m_Ret = 2;
    std::unique_ptr<unsigned char[]> m_BlackBuffer;
    float m_Alpha = 0.0f;
    GLXPbufferSGIX m_DrawBufferID = 0;
    GLXContext m_ContextID = nullptr;
    GLXContext m_GLXContext = nullptr;
    int32_t m_AnimateRate = 0;
    int32_t m_InitFlag = 0;
    int32_t m_LoopAt = 0;

protected:
    // The older configuration's console block of an effect at its first
    // field: a "  |<who>::Animate|" line, the effect's window, its layer's
    // size and position, and the field. The effect adds its own lines and
    // closes the block with CloseFieldBlock.
    void OpenFieldBlock(const char* who, int field) const;
    static void CloseFieldBlock();
};

class DVEDMObject : public DVEObject {
public:
    DVEDMObject(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd);
    ~DVEDMObject() override;

    void Init() override;
    int Animate(int CurrentField, Display* ExDisplay, unsigned char* FieldData, GLXDrawable Drawable,
                GLXContext Context) override;
    // Frees the effect's media buffer.
    virtual void Kill();
    // Binds a fresh media buffer of the list's pool to the drawing frame the
    // calling thread draws into, so that drawing lands in the effect's own
    // buffer; the raster position goes to (0, 0).
    virtual void SetFrame();

    DMbuffer m_DMBuffer = nullptr;
};
