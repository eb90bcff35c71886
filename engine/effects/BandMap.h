// The band map: a rectangular cut-out of a large map image, scaled to a
// display size, drawn once into a buffer of the effect's own and copied over
// the frame every field. The band reader reads the cut-out in horizontal
// bands of at most 16 rows, so that a picture of any size is shown without
// loading it whole.
#pragma once

#include "engine/render/DVEObject.h"
#include "imageio/CompressedVEKIO3.h"
#include "imageio/ImageFormat.h"
#include "imageio/VekIO.h"

#include <cstdint>
#include <memory>

class BandPixel {
public:
    // The most rows one band holds.
    static constexpr int k_iMaxBandRows = 16;

    BandPixel();
    BandPixel(char* file, float x, float y, float mapHeight, float bandWidth, float bandHeight);
    ~BandPixel();
    BandPixel(const BandPixel&) = delete;
    BandPixel& operator=(const BandPixel&) = delete;

    // Opens the picture (a file of the system's paths; kept open for the same
    // name) and places the cut-out: 1 when ready, else 0.
    int InitBandPixel(char* file, float x, float y, float mapHeight, float bandWidth, float bandHeight);
    // The next band: code 1 more follow, 0 the last (or none left), -1 not ready.
    unsigned char* GetNextPixels(int& code, int& bytesPerPixel, float& imageWidth, float& imageHeight, float& mapHeight,
                                 float& bandWidth, float& bandHeight);
    int GetImageOrientation() const { return m_iImgOrientation; }

    float m_fPixStartX = 0, m_fPixStartY = 0;
    float m_fBandWidth = 0;
    float m_fBandHeight = 0;
    float m_fPixWidth = 0, m_fPixHeight = 0;
    float m_fLastX = 0, m_fLastY = 0;
    float m_fMapHeight = 0;
    int32_t m_iIsInited = 0;
    int32_t m_iColLen = 0;
    int32_t m_iImgFmtId = -1;
    int32_t m_iImgOrientation = 0;
    char szFileName[256] = {};
    long m_lLastAlloc = 0;
    std::unique_ptr<VekIO> m_pcVekIo;
    std::unique_ptr<CompressedVEKIO3> m_pcVekIo3;
    ImageFormat m_cImgFmt;
    std::unique_ptr<unsigned char[]> m_pucFrameBand;

private:
    bool _OpenReader(const char* file);
    // Decodes rows of the cut-out from the current band start; false when
    // the reader refuses the rectangle.
    bool _Decode(int rows);
};

class BandMap : public DVEDMObject {
public:
    BandMap(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd);
    ~BandMap() override;

    int InitBandMap(char* file, float displayWidth, float displayHeight, float cx, float cy, float initialWidth,
                    float initialHeight, float steps, float finalWidth, float finalHeight);
    // Draws the next zoom step at the raster position: its step number, or -1.
    int PutNextMap();
    // Binds the effect's buffer to the drawing frame and draws the first step.
    void Init() override;
    // Puts the effect's buffer over the frame, blended by its alpha.
    int Animate(int CurrentField, Display* ExDisplay, unsigned char* FieldData, GLXDrawable Drawable,
                GLXContext Context) override;

    float m_fCenterX = 0, m_fCenterY = 0;
    float m_fInitialWidth = 0, m_fInitialHeight = 0;
    float m_fStepCnt = 1;
    float m_fFinalWidth = 0, m_fFinalHeight = 0;
    float m_fNextStepNo = 0;
    float m_fStepIncX = 0, m_fStepIncY = 0;
    float m_fDisplayWidth = 0, m_fDisplayHeight = 0;
    char m_szBitmapFileName[256] = {};
    int32_t m_iIsInited = 0;
    std::unique_ptr<BandPixel> m_pcBp;
    unsigned char* m_pucFrameBand = nullptr;
};
