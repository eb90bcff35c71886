/*
 * Holds what effects share: the window of fields in which an effect acts, the answer GetRet gives
 * the layer, and the release of buffers. The DVEObject constructor fixes the window, and GetRet
 * tests each field against it. DVEDMObject adds one media buffer, which SetFrame allocates and
 * lends to the drawing frame and Kill returns to the pool.
 */
#include "engine/render/DVEObject.h"

#include "engine/render/EventList.h"
#include "engine/render/LayerObject.h"
#include "foundation/core/NumberText.h"

#include <cstdint>
#include <cstdio>

DVEObject::DVEObject(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd)
    : m_ParentList(ParentList), m_Layer(Layer), m_LoopAt(DVEDef.LoopAt)
{
    vek::TruncateInRange(DVEDef.AnimateRate, INT32_MIN, INT32_MAX, m_AnimateRate);
    // Formed in 64 bits: record values (or data references) at the ends of
    // int give a window no field reaches, refused like one after the layer.
    const int64_t begin = int64_t(LayerBegin) + DVEDef.InLayerBegin;
    // With LayerBegin 100, InLayerBegin 20 and InLayerEnd 30 the window is 120 to 150. Only its
    // beginning is compared with LayerEnd, so it may run past the layer. A begin above INT32_MAX
    // needs no test of its own, since it is also above LayerEnd.
    const int64_t end = begin + DVEDef.InLayerEnd;
    if (LayerEnd < begin || end > INT32_MAX || end < INT32_MIN || begin < INT32_MIN) {
        printf("  |Invalid DVE Parameters. Setting m_DVE_Begin=m_DVE_End=0$\n");
        return;
    }
    m_DVE_Begin = static_cast<int32_t>(begin);
    m_DVE_End = static_cast<int32_t>(end);
}

DVEObject::~DVEObject() = default;

void DVEObject::Init() {}

// m_Layer is read without a test, so the effect must have been given a layer.
void DVEObject::OpenFieldBlock(const char* who, int field) const
{
    printf("  |%s::Animate|\n", who);
    printf("  |m_DVE_Begin         = %d\n", m_DVE_Begin);
    printf("  |m_DVE_End           = %d\n", m_DVE_End);
    printf("  |m_LayerWidth  = %d\n", m_Layer->m_LayerWidth);
    printf("  |m_LayerHeight = %d\n", m_Layer->m_LayerHeight);
    printf("  |m_DrawX       = %f\n", static_cast<double>(m_Layer->m_DrawX));
    printf("  |m_DrawY       = %f\n", static_cast<double>(m_Layer->m_DrawY));
    printf("  |Current#      = %d\n", field);
}

void DVEObject::CloseFieldBlock() { printf(".$\n"); }

int DVEObject::Animate(int, Display*, unsigned char*, GLXDrawable, GLXContext) { return 0; }

int DVEObject::GetRet(int CurrentField) const
{
    // Both ends belong to the window: for 120 to 150, fields 119 and 151 give 1. A window whose
    // end lies before its beginning gives 1 for every field.
    if (CurrentField < m_DVE_Begin || CurrentField > m_DVE_End)
        return 1;
    return m_Ret;
}

void DVEObject::Kill()
{
    printf("  |DVEObject::Kill.$\n");
    m_BlackBuffer.reset();
    m_ExecuteType = 1;
    m_Ret = 2;
    m_InitFlag = 0;
}

DVEDMObject::DVEDMObject(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin,
                         int LayerEnd)
    : DVEObject(ParentList, Layer, DVEDef, LayerBegin, LayerEnd)
{
}

// The qualified call names this class's Kill, the one virtual dispatch would reach here anyway,
// because a derived part is already destroyed.
DVEDMObject::~DVEDMObject() { DVEDMObject::Kill(); }

void DVEDMObject::Init() {}

int DVEDMObject::Animate(int, Display*, unsigned char*, GLXDrawable, GLXContext) { return 0; }

// Hides DVEObject::Kill, which is not virtual: the black buffer and m_Ret are left alone, and a
// call through a DVEObject pointer does not arrive here. Clearing the pointer lets Kill run again,
// as the destructor does.
void DVEDMObject::Kill()
{
    if (m_DMBuffer != nullptr && dmBufferFree(m_DMBuffer) == DM_FAILURE)
        printf("PE|DVEDMObject::Kill|dmBufferFree failed\n");
    m_DMBuffer = nullptr;
}

void DVEDMObject::SetFrame()
{
    if (m_DMBuffer != nullptr) {
        printf("\n\n\n\nDVEDMObject::SetFrame| MEMORY LEAK!!!! m_DMBuffer not NULL\n\n\n\n\n");
        // The pool holds only a few buffers: the one left over goes back to it.
        dmBufferFree(m_DMBuffer);
        // Cleared before the allocation, so that a failure cannot leave a freed buffer for Kill to
        // free again.
        m_DMBuffer = nullptr;
    }
    if (dmBufferAllocate(m_ParentList->m_DrawPool, &m_DMBuffer) == DM_FAILURE) {
        printf("PE|DVEDMObject::SetFrame|Dmbuffer allocate for DVEDMObject failed.\n");
        m_DMBuffer = nullptr;
    }
    if (m_ParentList->LendDrawingFrame(m_DMBuffer) != True)
        printf("PE|DVEDMObject::SetFrame|glXAssociateDMPbufferSGIX failed.$\n");
    glRasterPos2i(0, 0);
}
