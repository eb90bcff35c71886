// An image element for the unit's own image files (image type 4): the plain
// format or the compressed format, told apart by content. It shows a
// rectangle of the file (the whole picture where the rectangle's width or
// height is 0), optionally blurred, without zoom and without a filled
// rectangle.
#pragma once

#include "engine/render/RGBAObject.h"
#include "imageio/ImageFormat.h"

class VEKImageObject : public RGBAObject {
public:
    VEKImageObject(EventList* Parent, tagImageDefinition& ImageDef);

    // Loads the element's file and draws it.
    void AddBitMap() override;
    // Reads the sub-rectangle of the named file (the element's own when
    // null). The rectangle is first fitted into the picture; the
    // sub-rectangle members then hold what was read, and the pixels have
    // m_iDepth bytes each (3 R, G, B; 4 R, G, B, A).
    void GetImage(const char* name) override;
    // Draws the rectangle read at (m_DrawX, m_DrawY), blurred with a 4 x 4
    // box of weights 1/18 when m_iBlurIt is set; nothing when none is loaded.
    void DrawImage() override;

    ImageFormat m_ImgFmt;
    int32_t m_iImgFmtID = -1;
    int32_t m_iBlurIt = 0;
    int32_t m_iDepth = 0;
    int32_t m_iSubXCoord = 0;
    int32_t m_iSubYCoord = 0;
    int32_t m_iSubWidth = 0;
    int32_t m_iSubHeight = 0;

private:
    // Fits the sub-rectangle into a picture of width x height: a width or
    // height of 0 or less means the picture's, a larger one is cut to it,
    // and the corner is moved so the rectangle lies inside.
    void _FitSubRect(int width, int height);
    // Takes a heap buffer for the sub-rectangle at bytesPerPixel; false
    // after the no-memory message.
    // The texts in which the two file kinds report their reading.
    struct ReadTexts {
        const char* reading;  // before anything is read
        const char* held;     // pixels were still held
        const char* buffer;   // the new buffer's address follows
        const char* corrupt;  // the rectangle could not be read
        bool bracketed;       // the corrupt line shows the name in brackets
    };
    // Reads the sub-rectangle of a file of either kind: header(width, height,
    // depth) gives the picture (false: a bad file), rect(x, y, w, h, buffer)
    // reads the fitted rectangle (false: a corrupt file); systemName names
    // the file in the messages.
    template <class Header, class Rect>
    void _Load(const char* systemName, const ReadTexts& texts, Header header, Rect rect);
};
