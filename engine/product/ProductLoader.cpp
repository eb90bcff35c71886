/*
 * Feeds a selected product's style records to the display list, one call per usable record and in
 * record order. SetProduct must succeed first: its result is kept in m_iStatus, and LoadProduct
 * uses that selection up. LoadProduct then pulls blocks from the styler until it reports the end,
 * while _Apply picks the list operation by keyword and raises the running length. Loading the
 * master fonts takes the same path under a fixed product name.
 */
#include "engine/product/ProductLoader.h"

#include "engine/base/EngineConfiguration.h"
#include "engine/base/EngineTrace.h"
#include "engine/render/EventList.h"
#include "foundation/core/PathRecords.h"

#include <climits>
#include <new>

namespace {
const char k_szMasterFonts[] = "g_Master_Font";
}  // namespace

ProductLoader::ProductLoader()
{
    engine::Trace("ProductLoader::ProductLoader|In\n");
    // With nothrow, a failed allocation of the object gives null instead of an exception, so
    // SetProduct and LoadProduct test the pointer before using it.
    m_pcProdStyler.reset(new (std::nothrow) ProdStyler());
    if (m_pcProdStyler == nullptr)
        engine::Trace("PE|ProductLoader::ProductLoader()| No memory for m_pcProdStyler.\n");
}

int ProductLoader::SetProduct(const char* pszProductName)
{
    m_iStatus = m_pcProdStyler != nullptr && m_pcProdStyler->SetStyle(pszProductName) == 1 ? 1 : 0;
    return m_iStatus;
}

int ProductLoader::LoadProduct(int iKey, int iDuration, int iLastFrame)
{
    if (m_pcProdStyler == nullptr) {
        m_iStatus = 0;
        return 0;
    }
    if (m_iStatus == 0)
        return 0;
    // One selection serves one load: a second call returns 0 until SetProduct succeeds again, even
    // if this one stops at the missing list below.
    m_iStatus = 0;
    EventList* pList = _MainEventList;
    if (pList == nullptr) {
        engine::Trace("PE|ProductLoader::LoadProduct| _MainEventList is NULL.\n");
        return 0;
    }
    // The renderer leaves the active layers alone while they change; the
    // caller unlocks the list with the run length.
    if (pList->m_ListLocked == 0 && pList->m_PListLocked == 0)
        pList->LockList();

    int iLength = 0;
    // This block is reused for each record. Its text pointers refer to its own strings, so they
    // hold only until the next record is copied in.
    StyleMarkerParameters params;
    // Only 0 ends the loop. A record that gives -1 is skipped and the ones after it are still
    // loaded.
    for (int iResult; (iResult = m_pcProdStyler->GetNextData(&params)) != 0;)
        if (iResult > 0)
            _Apply(*pList, params, iKey, iDuration, iLastFrame, iLength);
    return iLength;
}

void ProductLoader::_Apply(EventList& list, StyleMarkerParameters& params, int iKey, int iDuration, int iLastFrame,
                           int& iLength)
{
    StyleMarkerParameters::Definitions& defs = params.SMParams;
    switch (params.eType) {
    case STYLE_TEXT: list.AddText(defs.stTextParams); break;
    case STYLE_CLOCK: list.AddClock(defs.stTextParams); break;
    case STYLE_IMAGE: list.AddBitMap(defs.stImgParams); break;
    case STYLE_DVE: list.AddDVE(defs.stDveParams); break;
    case STYLE_LAYERBEGIN:
        // Cut before the layer is begun, so that its effects take the
        // window it really has.
        if (defs.stLayerParams.End > iLastFrame) {
            engine::Trace("PE|ProductLoader::LoadProduct| layer %s ends on frame %d, after its product's last frame "
                          "%d: it ends there.$\n",
                          defs.stLayerParams.LayerName, defs.stLayerParams.End, iLastFrame);
            defs.stLayerParams.End = iLastFrame;
        }
        list.BeginLayer(defs.stLayerParams);
        // End is the layer's last frame, counted from 0, so Ends of 49, 99 and 74 give lengths 50,
        // 100 and 100. An End of INT_MAX is kept as it is, because adding one would overflow.
        if (defs.stLayerParams.End >= iLength)
            iLength = defs.stLayerParams.End < INT_MAX ? defs.stLayerParams.End + 1 : INT_MAX;
        break;
    case STYLE_LAYEREND: list.EndLayer(); break;
    case STYLE_LAYERADD: list.AddLayer(); break;
    case STYLE_FONT:
        // The face names the font's files: a font whose face its row refuses
        // is not loaded, so no file is read by it.
        if (vek::RecordFileNameTaken(vek::PathRecordId::StyleFont, defs.stFontParams.FontFace))
            list.AddFontDefinition(defs.stFontParams);
        else
            engine::Trace("PE|ProductLoader::LoadProduct| font %s refused: its face [%s] is no file name "
                          "without \"..\".$\n",
                          defs.stFontParams.FontID, defs.stFontParams.FontFace);
        break;
    case STYLE_PRODBEGIN: list.BeginProduct(defs.stProdBeginParams.szProdctName); break;
    case STYLE_PRODEND: list.EndProduct(); break;
    case STYLE_DRAWNOW: list.DrawNow(defs.stDrawNowParams.iLayerNo); break;
    case STYLE_PRODENDALL: list.EndProductAll(); break;
    // Both branches must compile in either configuration, since if constexpr discards code
    // unchecked only inside templates.
    case STYLE_LAYERADDPERM:
        // The older configuration's permanent layers have no key or duration.
        if constexpr (engine::k_bOlderEngine)
            list.AddPLayer();
        else
            list.AddPLayer(iKey, iDuration);
        break;
    case STYLE_NONE: break;
    }
}

int ProductLoader::LoadMasterFonts()
{
    if (SetProduct(k_szMasterFonts) == 0)
        return 0;
    m_iLoadFontYN = 1;
    // No last frame is passed, so the INT_MAX default applies and no layer is cut.
    if (LoadProduct(0, 0) == 0)
        return 0;
    m_iLoadFontYN = 0;
    return 1;
}

int CloseMainEventList() { return 0; }
