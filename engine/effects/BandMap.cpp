// Draws a cut-out of a map picture band by band into a buffer, then copies that buffer to the
// output. The constructor places the cut-out through InitBandMap, Init draws one step into the
// buffer with PutNextMap, and Animate only shows the buffer, so Init has to come before it.
// PutNextMap places the reader anew with InitBandPixel, then calls GetNextPixels until it gets
// null or code 0. These calls share the reader's row cursor m_fLastY and one band buffer, so a
// band must be drawn before the next is fetched.
#define GL_GLEXT_PROTOTYPES 1
#include "engine/effects/BandMap.h"

#include "engine/render/EventList.h"
#include "engine/render/LayerObject.h"
#include "foundation/core/PathRecords.h"
#include "foundation/core/PlainFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include <GL/glext.h>

namespace {

// Readers write 3 bytes a pixel at depth 3 and 4 at every other depth up to
// four; a band holds that much whatever the header says.
int BandBytesPerPixel(int colLen) { return colLen == 3 ? 3 : std::max(colLen, 4); }

}  // namespace

BandPixel::BandPixel() = default;

BandPixel::BandPixel(char* file, float x, float y, float mapHeight, float bandWidth, float bandHeight)
{
    // The result is dropped here; after a failure m_iIsInited stays 0 and GetNextPixels answers
    // with code -1.
    InitBandPixel(file, x, y, mapHeight, bandWidth, bandHeight);
}

BandPixel::~BandPixel() = default;

bool BandPixel::_OpenReader(const char* file)
{
    // Both readers and the stored name go first, so a failed open leaves no name that a later
    // InitBandPixel could take for an open picture. InitBandPixel stores the new name only once
    // the header has been read.
    m_pcVekIo.reset();
    m_pcVekIo3.reset();
    szFileName[0] = '\0';
    // The picture is named by a style record, or is one of a loop's clips:
    // a path from outside checked for reading under the style's row, read
    // only in its folder inside the root. The readers open it at once.
    const vek::NamedFile named = vek::RecordFileAs(vek::PathRecordId::StyleFile, file);
    const vek::DiskPath path = named.Path();
    m_iImgFmtId = m_cImgFmt.GetImageFormat(path);
    switch (m_iImgFmtId) {
    case ImageFormat::k_iUnknown:
        printf("BandPixel::InitBandPixel(): Image format is Unknown: %s\n", file);
        return false;
    case ImageFormat::k_iSgi:
    case ImageFormat::k_iGif87a:
    case ImageFormat::k_iGif89a:
    case ImageFormat::k_iTiff:
        printf("BandPixel::InitBandPixel(): BandPix Not yet implemented on GIF, TIF, RGBA image files: %s\n", file);
        return false;
    case ImageFormat::k_iVek: m_pcVekIo = std::make_unique<VekIO>(path); return true;
    case ImageFormat::k_iVekC3: m_pcVekIo3 = std::make_unique<CompressedVEKIO3>(path); return true;
    default: return false;
    }
}

int BandPixel::InitBandPixel(char* file, float x, float y, float mapHeight, float bandWidth, float bandHeight)
{
    // Cleared first, so that every early return leaves the reader marked as not ready.
    m_iIsInited = 0;
    if (file == nullptr) {
        printf("BandPixel::InitBandPixel(): Warning: Physical file name needed.\n");
        return 0;
    }
    // PutNextMap comes through here at each step with the same name; the reader is then kept and
    // only the cut-out is placed again.
    if (std::strcmp(file, szFileName) != 0 && !_OpenReader(file))
        return 0;
    int width = 0, height = 0, unused = 0;
    if (m_iImgFmtId == ImageFormat::k_iVek && m_pcVekIo != nullptr) {
        m_iIsInited = m_pcVekIo->GetHeaderInfo(width, height, m_iColLen, unused) != 0 ? 1 : 0;
        if (m_iIsInited == 0) {
            printf("BandPixel::InitBand(): m_pcVekIo object failed.\n");
            return 0;
        }
        m_iImgOrientation = 0;
    } else if (m_iImgFmtId == ImageFormat::k_iVekC3 && m_pcVekIo3 != nullptr) {
        // Only a result of exactly 1 counts as success here, while the other reader's header call
        // succeeds with any value but 0. This reader also reports the orientation, which is set to
        // 0 for the other.
        m_iIsInited = m_pcVekIo3->GetHeaderInfo(width, height, m_iColLen, unused, m_iImgOrientation) == 1 ? 1 : 0;
        if (m_iIsInited == 0) {
            printf("BandPixel::InitBand(): m_pcVekIo3 object failed.\n");
            return 0;
        }
    } else {
        return 0;
    }
    m_fPixWidth = static_cast<float>(width);
    m_fPixHeight = static_cast<float>(height);
    snprintf(szFileName, sizeof szFileName, "%s", file);

    // Only the start is held inside the picture: in one 800 wide, x 1000 becomes 799 and x -5
    // becomes 0. The width is stored as given, so a cut-out starting at -5 is moved rather than
    // narrowed.
    m_fPixStartX = x <= 0 ? 0 : (x >= m_fPixWidth ? m_fPixWidth - 1 : x);
    m_fPixStartY = y <= 0 ? 0 : (y >= m_fPixHeight ? m_fPixHeight - 1 : y);
    m_fBandWidth = bandWidth;
    m_fBandHeight = std::min(bandHeight, static_cast<float>(k_iMaxBandRows));
    m_fLastX = m_fPixStartX;
    m_fLastY = m_fPixStartY;
    m_fMapHeight = mapHeight;

    // A band narrower than one pixel, or rows of none, holds nothing to draw.
    if (static_cast<int>(m_fBandWidth) <= 0 || static_cast<int>(m_fBandHeight) <= 0 || m_iColLen <= 0) {
        printf("BandPixel::InitBand(): no memory for m_pucFrameBand: band of %g x %g\n", m_fBandWidth, m_fBandHeight);
        m_iIsInited = 0;
        return 0;
    }
    // Sized for the full 16 rows whatever the band height, so only width and depth matter: 720
    // pixels at depth 3 need 720 * 16 * 3 = 34560 bytes, and at depth 1, counted as 4, 46080.
    const long needed =
        static_cast<long>(static_cast<int>(m_fBandWidth)) * k_iMaxBandRows * BandBytesPerPixel(m_iColLen);
    // The buffer only grows. If the allocation fails, the old buffer and m_lLastAlloc still belong
    // together, and a later, smaller band can use them.
    if (needed > m_lLastAlloc) {
        std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[static_cast<size_t>(needed)]);
        if (grown == nullptr) {
            printf("BandPixel::InitBand(): no memory for m_pucFrameBand: \n");
            m_iIsInited = 0;
        } else {
            m_pucFrameBand = std::move(grown);
            m_lLastAlloc = needed;
        }
    }
    return m_iIsInited;
}

bool BandPixel::_Decode(int rows)
{
    // The width is truncated just as in InitBandPixel's size calculation; the two must agree for
    // the rows to fit the buffer.
    const int x = static_cast<int>(m_fLastX), y = static_cast<int>(m_fLastY), w = static_cast<int>(m_fBandWidth);
    if (m_iImgFmtId == ImageFormat::k_iVek)
        return m_pcVekIo->GetRect(x, y, w, rows, m_pucFrameBand.get()) != 0;
    int depth = 0;
    return m_pcVekIo3->GetRect(x, y, w, rows, m_pucFrameBand.get(), depth) == 1;
}

unsigned char* BandPixel::GetNextPixels(int& code, int& bytesPerPixel, float& imageWidth, float& imageHeight,
                                        float& mapHeight, float& bandWidth, float& bandHeight)
{
    // Leaves bytesPerPixel and mapHeight as the caller had them, so a caller must test for null
    // before using those.
    auto none = [&](int result) -> unsigned char* {
        code = result;
        imageWidth = imageHeight = bandWidth = bandHeight = -1;
        return nullptr;
    };
    if (m_iIsInited == 0)
        return none(-1);
    // Ends a cut-out that stops above the picture's last row. With a map height of 100 from row 0,
    // the band at row 96 still comes with code 1; the cursor is then 112, and the next call
    // returns null with code 0.
    if (m_fMapHeight < m_fLastY - m_fPixStartY)
        return none(0);
    float rows = m_fBandHeight;
    bool last = false;
    if (m_fPixHeight <= m_fLastY + m_fBandHeight) {
        // The band that reaches the picture's last row holds the rows left
        // both in the cut-out and in the picture, and never more than the
        // band buffer takes; a band of no rows is the end.
        last = true;
        // For a picture of 100 rows and a cut-out of 40 from row 60, bands start at 60, 76 and 92.
        // The third would reach row 108, so it is cut to min(40 - 32, 100 - 92, 16) = 8 rows.
        rows = std::min({m_fMapHeight - (m_fLastY - m_fPixStartY), m_fPixHeight - m_fLastY, m_fBandHeight});
    }
    if (static_cast<int>(rows) <= 0) {
        // Puts the cursor a full band past the cut-out, so that further calls end at the map
        // height test above.
        m_fLastY = m_fPixStartY + m_fMapHeight + m_fBandHeight;
        return none(0);
    }
    code = last ? 0 : 1;
    _Decode(static_cast<int>(rows));
    // A caller must stop at code 0: the cursor goes back to near the top of the cut-out, and
    // another call could hand out pixels again.
    if (last)
        m_fLastY = m_fPixStartY;
    bytesPerPixel = m_iColLen;
    imageWidth = m_fPixWidth;
    imageHeight = m_fPixHeight;
    mapHeight = m_fMapHeight;
    bandWidth = m_fBandWidth;
    // Reports the whole rows that were asked of the reader, so the caller draws and advances by
    // the same count.
    bandHeight = static_cast<float>(static_cast<int>(rows));
    m_fLastY += m_fBandHeight;
    return m_pucFrameBand.get();
}

BandMap::BandMap(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd)
    : DVEDMObject(ParentList, Layer, DVEDef, LayerBegin, LayerEnd)
{
    tagBandMap& map = DVEDef.BandMapDef;
    // A failure does not stop construction; m_iIsInited stays 0 and PutNextMap then returns -1
    // without drawing.
    InitBandMap(map.szBitmapFileName, map.fDisplayWidth, map.fDisplayHeight, map.fCenterX, map.fCenterY,
                map.fInitialWidth, map.fInitialHeight, map.fStepCnt, map.fFinalWidth, map.fFinalHeight);
    m_Ret = 2;
}

BandMap::~BandMap() = default;

int BandMap::InitBandMap(char* file, float displayWidth, float displayHeight, float cx, float cy, float initialWidth,
                         float initialHeight, float steps, float finalWidth, float finalHeight)
{
    m_iIsInited = 0;
    m_pcBp.reset();
    m_fDisplayWidth = displayWidth;
    m_fDisplayHeight = displayHeight;
    m_fInitialWidth = initialWidth;
    m_fInitialHeight = initialHeight;
    m_fFinalWidth = finalWidth;
    m_fFinalHeight = finalHeight;
    // At least 1, because the increments below divide by it.
    m_fStepCnt = steps <= 1 ? 1 : steps;
    m_pcBp.reset(new (std::nothrow) BandPixel);
    if (m_pcBp == nullptr) {
        printf("BandMap::InitBandMap(): No memory for BandPixel.\n");
        return 0;
    }
    m_fCenterX = cx;
    m_fCenterY = cy;
    // The change in size for one step, of which PutNextMap moves the edge by half: from 800 to 400
    // in 4 steps gives 100 a step, so the left edge moves 50.
    m_fStepIncX = (initialWidth - finalWidth) / m_fStepCnt;
    m_fStepIncY = (initialHeight - finalHeight) / m_fStepCnt;
    m_fNextStepNo = 0;
    m_iIsInited = m_pcBp->InitBandPixel(file, cx - initialWidth / 2, cy - initialHeight / 2, finalHeight, finalWidth,
                                        BandPixel::k_iMaxBandRows);
    // The name is kept for PutNextMap only on success, which also keeps a null file from reaching
    // snprintf.
    if (m_iIsInited != 0)
        snprintf(m_szBitmapFileName, sizeof m_szBitmapFileName, "%s", file);
    else
        printf("BandMap::InitBandMap(): Warning: Physical file name needed. \n");
    return m_iIsInited;
}

int BandMap::PutNextMap()
{
    if (m_iIsInited == 0)
        return -1;
    const float dx = m_fNextStepNo * m_fStepIncX / 2, dy = m_fNextStepNo * m_fStepIncY / 2;
    // Placing the cut-out again also returns the cursor to its top. The result replaces
    // m_iIsInited, so one failure makes later calls return -1 until InitBandMap succeeds.
    m_iIsInited = m_pcBp->InitBandPixel(m_szBitmapFileName, m_fCenterX - m_fInitialWidth / 2 + dx,
                                        m_fCenterY - m_fInitialHeight / 2 + dy, m_fFinalHeight - dy, m_fFinalWidth - dx,
                                        BandPixel::k_iMaxBandRows);
    if (m_iIsInited == 0) {
        printf("BandMap::PutNextMap(): InitBandPixel failed.\n");
        return -1;
    }
    GLfloat position[4];
    // OpenGL gives this position in window coordinates, which is what glWindowPos2f takes below,
    // so the matrices are not applied a second time.
    glGetFloatv(GL_CURRENT_RASTER_POSITION, position);
    float x = position[0], y = position[1];
    glDisable(GL_BLEND);
    // Rows are packed without padding: 5 pixels of 3 bytes take 15 bytes, which the default
    // alignment of 4 would read as 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (;;) {
        int code = 0, bytes = 0;
        float imageW = 0, imageH = 0, mapH = 0, bandW = 0, bandH = 0;
        m_pucFrameBand = m_pcBp->GetNextPixels(code, bytes, imageW, imageH, mapH, bandW, bandH);
        if (m_pucFrameBand == nullptr)
            break;
        // Display rows per picture row. A display height of 480 over a map height of 240 gives 2,
        // so a band of 16 rows moves y up by 32 and the next band joins it without a gap.
        const float zoomY = m_fDisplayHeight / mapH;
        glPixelZoom(m_fDisplayWidth / bandW, zoomY);
        // glDrawPixels does not move the raster position, so each band is placed explicitly.
        glWindowPos2f(x, y);
        glDrawPixels(static_cast<int>(bandW), static_cast<int>(bandH), bytes == 3 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE,
                     m_pucFrameBand);
        y += zoomY * bandH;
        if (code == 0)
            break;
    }
    // The zoom is lasting GL state and would otherwise scale later pixel draws.
    glPixelZoom(1.0f, 1.0f);
    const int step = static_cast<int>(m_fNextStepNo);
    m_fNextStepNo += 1;
    // Wraps after the last step: with 4 steps, successive calls return 0, 1, 2, 3 and then 0
    // again.
    if (m_fNextStepNo >= m_fStepCnt)
        m_fNextStepNo = 0;
    return step;
}

void BandMap::Init()
{
    // Must come before the clear and the draw, so that both land in the effect's own buffer.
    SetFrame();
    // The new buffer starts as the layer's background, never as what the
    // buffer held for its last user.
    glClearColor(m_Layer->m_BackRed, m_Layer->m_BackGreen, m_Layer->m_BackBlue, m_Layer->m_BackAlpha);
    glClear(GL_COLOR_BUFFER_BIT);
    PutNextMap();
}

int BandMap::Animate(int, Display*, unsigned char*, GLXDrawable, GLXContext)
{
    // The effect's buffer holds the cut-out as drawn when the layer was
    // drawn, by whichever thread drew it. It is put over the frame straight
    // from the buffer: bound to a drawing frame of this thread, the next
    // layer drawn there would draw into it.
    const int w = m_ParentList->m_Width, h = m_ParentList->m_Height;
    // glDrawPixels below reads w * h * 4 bytes, so a smaller buffer is not drawn. The casts keep
    // the product out of int range limits.
    const bool bReady = m_DMBuffer != nullptr && dmBufferGetSize(m_DMBuffer) >= size_t(w) * size_t(h) * 4;
    if (!bReady)
        printf("PE|BandMap::Animate|no picture to show.\n");
    // The whole drawing frame goes over the output; the frame loop's view
    // and matrices are kept for the layers that follow.
    glPushAttrib(GL_VIEWPORT_BIT | GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // One unit is one pixel of the frame, with the origin at the lower left.
    glOrtho(0, w, 0, h, -10000, 10000);
    glMatrixMode(GL_MODELVIEW);
    glRasterPos2i(0, 0);
    glEnable(GL_ALPHA_TEST);
    // Pixels of alpha 0 are dropped altogether; the rest are blended by their alpha.
    glAlphaFunc(GL_GREATER, 0.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (bReady) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelZoom(1.0f, 1.0f);
        glDrawPixels(w, h, GL_RGBA, GL_UNSIGNED_BYTE, dmBufferMapData(m_DMBuffer));
    }
    glDisable(GL_BLEND);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    // The matrix mode is not in the attribute groups pushed above, so modelview is selected by
    // hand for the layers that follow.
    glMatrixMode(GL_MODELVIEW);
    glPopClientAttrib();
    glPopAttrib();
    m_Ret = 2;
    return 2;
}
