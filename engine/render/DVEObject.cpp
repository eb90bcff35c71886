#include "engine/render/DVEObject.h"

#include "engine/render/EventList.h"

#include <cstdio>

DVEObject::DVEObject(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd)
    : m_ParentList(ParentList), m_DVE_Begin(LayerBegin + DVEDef.InLayerBegin), m_Layer(Layer),
      m_AnimateRate(static_cast<int32_t>(DVEDef.AnimateRate)), m_LoopAt(DVEDef.LoopAt)
{
    m_DVE_End = m_DVE_Begin + DVEDef.InLayerEnd;
    if (LayerEnd < m_DVE_Begin) {
        printf("  |Invalid DVE Parameters. Setting m_DVE_Begin=m_DVE_End=0$\n");
        m_DVE_Begin = 0;
        m_DVE_End = 0;
    }
}

DVEObject::~DVEObject() = default;

void DVEObject::Init() {}

int DVEObject::Animate(int, Display*, unsigned char*, GLXDrawable, GLXContext) { return 0; }

int DVEObject::GetRet(int CurrentField) const
{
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

DVEDMObject::~DVEDMObject() { DVEDMObject::Kill(); }

void DVEDMObject::Init() {}

int DVEDMObject::Animate(int, Display*, unsigned char*, GLXDrawable, GLXContext) { return 0; }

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
        m_DMBuffer = nullptr;
    }
    if (dmBufferAllocate(m_ParentList->m_DrawPool, &m_DMBuffer) == DM_FAILURE) {
        printf("PE|DVEDMObject::SetFrame|Dmbuffer allocate for DVEDMObject failed.\n");
        m_DMBuffer = nullptr;
    }
    if (glXAssociateDMPbufferSGIX(m_ParentList->m_Display, m_ParentList->DrawingPbuffer(), m_ParentList->m_ImageFormat,
                                  m_DMBuffer) != True)
        printf("PE|DVEDMObject::SetFrame|glXAssociateDMPbufferSGIX failed.$\n");
    glRasterPos2i(0, 0);
}
