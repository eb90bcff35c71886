// The wipes, which uncover a layer from its top edge down or reveal it from
// its bottom edge up, and the crawl, which runs a line of text from right to
// left across a window of the frame.
#pragma once

#include "engine/render/DVEObject.h"
#include "engine/render/TextObject.h"

#include <memory>

// The common steps of the two wipes: a buffer of the effect's own drawn at
// the first field, then a growing or shrinking block of it copied over the
// layer every field.
class WipeDVE : public DVEDMObject {
public:
    WipeDVE(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd);

protected:
    // Binds the effect's buffer to the drawing frame, clears it to the
    // layer's background and lets the wipe draw into it; the output drawable
    // is current again afterwards. Returns the rows per field.
    int _Prepare(Display* ExDisplay, GLXDrawable Drawable, GLXContext Context, const unsigned char* layerImage);
    // Copies rows of the effect's buffer, from its bottom, to the layer's place.
    void _CopyRows(Display* ExDisplay, GLXDrawable Drawable, GLXContext Context, int rows, const char* who);
    // The older configuration's console block of the wipe's first field.
    void _TraceFirstField(const char* who, int field, int rows, int step) const;
};

class WipeDownDVE : public WipeDVE {
public:
    using WipeDVE::WipeDVE;
    ~WipeDownDVE() override;
    int Animate(int CurrentField, Display* ExDisplay, unsigned char* FieldData, GLXDrawable Drawable,
                GLXContext Context) override;

    // Rows uncovered so far and rows per field, shared by every wipe down.
    static int ypos;
    static int inc;
};

class WipeUpDVE : public WipeDVE {
public:
    using WipeDVE::WipeDVE;
    ~WipeUpDVE() override;
    int Animate(int CurrentField, Display* ExDisplay, unsigned char* FieldData, GLXDrawable Drawable,
                GLXContext Context) override;

    static int ypos;
    static int inc;
};

class CrawlDVE : public DVEDMObject {
public:
    // The strip's row: the widest crawl window.
    static constexpr int k_iStripWidth = 720;

    CrawlDVE(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd);
    ~CrawlDVE() override;
    // Renders the text once, joins its segments and fixes the rate.
    void Init() override;
    int Animate(int CurrentField, Display* ExDisplay, unsigned char* FieldData, GLXDrawable Drawable,
                GLXContext Context) override;

    std::unique_ptr<TextObject> m_TextObject;
    int32_t m_XCoord = 0, m_YCoord = 0;
    float m_Red = 0, m_Blue = 0, m_Green = 0, m_Alpha = 0;
    int32_t m_CrawlCounter = 0;
    int32_t m_LeftOrigin = 0, m_RightOrigin = 0;
    int32_t m_StartPos = 0;
    int32_t m_RunPos = 0;
    int32_t m_RunLength = 0;
    int32_t m_Bands = 0;
    int32_t m_TotalRunLength = 0;
    int32_t m_TotalLength = 0;
    std::unique_ptr<unsigned char[]> m_CrawlBuffer;
    std::unique_ptr<unsigned char[]> m_SmallCrawlBuffer;
    int32_t m_BufHeight = 0;
    int32_t m_BufWidth = 0;
    int32_t m_DrawWidth = 0;
    int32_t m_DrawHeight = 0;
    int32_t m_CurrentLength = 0;
    int32_t m_DrawWindow = 0;
    float m_fAnimateRate = 0.0f;
    float m_fStartPos = 0.0f;
    float m_fRunLength = 0.0f;

private:
    void _HoldRecordValues();
    void _StartPass();
    bool _JoinSegments();
    void _FixRate();
};
