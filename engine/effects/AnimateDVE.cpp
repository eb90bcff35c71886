/*
 * Plays an animation by loading and drawing the next picture each time Animate is called inside
 * the effect's range. The first Animate call opens the source, whatever its field; after that
 * GetNextImage refills the one image element in entry 0 according to m_DataType. Movies go through
 * a slot of the shared MovieSlots, which the destructor closes, while a series is read file by
 * file. The picture counter starts at 1 and advances with each draw, so it follows the number of
 * draws and not the field number.
 */
#include "engine/effects/AnimateDVE.h"

#include "engine/base/MyMalloc.h"
#include "engine/render/MovieSlots.h"
#include "engine/render/SGIObject.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// An own movie's header before its first frame.
constexpr int64_t k_lMovieHeader = 32;
// The ABGR pixel format of the decoder's frames.
constexpr GLenum k_eAbgr = 0x8000;

}  // namespace

AnimateDVE::AnimateDVE(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin,
                       int LayerEnd)
    : DVEObject(ParentList, Layer, DVEDef, LayerBegin, LayerEnd), m_TotalImages(DVEDef.TotalImages),
      m_ImageDef(DVEDef.ImageDef), m_DataType(DVEDef.ImageDef.ImageType)
{
    snprintf(m_FileName, sizeof m_FileName, "%s", DVEDef.FileName);
    // m_FileName keeps the base name; this copy stays empty until GetNextImage builds a numbered
    // file's name in it.
    m_ImageDef.FileName[0] = '\0';
    m_Ret = 1;
}

AnimateDVE::~AnimateDVE()
{
    // Must come before the deletes: the image would otherwise still hold pixels that belong to the
    // decoder.
    _DetachDecoderPixels();
    for (tagImageList& entry : m_DVEObjImageList) {
        delete entry.Image;
        entry.Image = nullptr;
    }
    MovieSlots* slots = GetMovieSlots();
    if (m_MovieNumber >= 0 && slots != nullptr) {
        // The slot has to be closed by the counterpart of the call that loaded it in _Open.
        if (m_DataType == k_cCompressedMovie)
            slots->MVCloseMovieStruct(m_MovieNumber);
        else
            slots->_CloseMovie(m_MovieNumber);
    }
    m_MovieNumber = -1;
}

void AnimateDVE::Init() { FillImageList(); }

void AnimateDVE::_Open()
{
    m_DVEObjCurrentImage = 1;
    m_InitFlag = 1;
    m_DVEObjImageList[0].Image = new SGIObject(nullptr, m_ImageDef);
    MovieSlots* slots = GetMovieSlots();
    MovieSlots::SlotInfo info;
    if (m_DataType == k_cOwnMovie) {
        m_MovieNumber = slots != nullptr ? slots->LoadMovieStruct(m_FileName, 0, 0) : -1;
        if (m_MovieNumber >= 0 && slots->GetSlotInfo(m_MovieNumber, info)) {
            // The movie's own field count replaces the definition's, so wrapping follows what the
            // file really holds.
            m_TotalImages = info.FieldCount;
            slots->SetOutCount(m_MovieNumber, 0);
            m_lFilePosition = k_lMovieHeader;
        }
    } else if (m_DataType == k_cCompressedMovie) {
        m_DVEObjImageList[0].Image->m_PixelFormat = k_eAbgr;
        // The last argument is the field of the definition's final picture: a begin of 10 and 30
        // pictures give 39.
        m_MovieNumber = slots != nullptr ? slots->MVLoadMovieStruct(m_FileName, m_DVE_Begin, m_DVE_End, m_LoopAt,
                                                                    m_DVE_Begin + m_TotalImages - 1)
                                         : -1;
        if (m_MovieNumber >= 0 && slots->GetSlotInfo(m_MovieNumber, info)) {
            m_TotalImages = info.FieldCount;
            slots->SetOutCount(m_MovieNumber, 0);
        }
    }
    // A movie that could not be had shows nothing.
    if ((m_DataType == k_cOwnMovie || m_DataType == k_cCompressedMovie) && m_MovieNumber < 0)
        printf("PE|AnimateDVE::Animate|No movie slot for %s.$\n", m_FileName);
}

int AnimateDVE::Animate(int field, Display*, unsigned char*, GLXDrawable, GLXContext)
{
    if (m_InitFlag == 0)
        _Open();
    // Both ends are inclusive; outside them nothing is drawn and the counter stands still.
    if (field >= m_DVE_Begin && field <= m_DVE_End) {
        GetNextImage();
        m_DVEObjImageList[0].Image->DrawImage();
        ++m_DVEObjCurrentImage;
    }
    m_Ret = 1;
    return 1;
}

void AnimateDVE::_DetachDecoderPixels()
{
    SGIObject* image = m_DVEObjImageList[0].Image;
    if (image != nullptr && m_DataType == k_cCompressedMovie) {
        image->mp_RGBA_FieldArray = nullptr;
        image->mp_RGBA_FieldArrayMyMalloc = 0;
    }
}

void AnimateDVE::GetNextImage()
{
    SGIObject* image = m_DVEObjImageList[0].Image;
    // Detach first, so that Kill finds no decoder pixels in the element.
    _DetachDecoderPixels();
    image->Kill();
    MovieSlots* slots = GetMovieSlots();
    MovieSlots::SlotInfo info;
    if (m_DataType == k_cCompressedMovie) {
        // Without MovieSlots the number stayed -1, so this test also keeps the null pointer from
        // being used.
        if (m_MovieNumber < 0 || !slots->GetSlotInfo(m_MovieNumber, info))
            return;
        // The counter is 1-based and the decoder's index 0-based: with m_LoopAt 5 and 20 pictures,
        // 21 becomes 6, which decodes index 5.
        if (m_DVEObjCurrentImage > m_TotalImages)
            m_DVEObjCurrentImage = m_LoopAt + 1;
        image->mp_RGBA_FieldArray = slots->MVDecompressNextFrame(m_MovieNumber, m_DVEObjCurrentImage - 1);
        image->m_xsize = info.Width;
        image->m_ysize = info.Height;
        return;
    }
    if (m_DataType == k_cOwnMovie) {
        if (m_MovieNumber >= 0 && slots->GetSlotInfo(m_MovieNumber, info))
            _ReadOwnFrame();
        return;
    }
    char number[16];
    // Base name "clip" and picture 7 give "clip.0007.sgi".
    snprintf(number, sizeof number, "%04d", m_DVEObjCurrentImage);
    const std::string name = std::string(m_FileName) + "." + number + ".sgi";
    snprintf(m_ImageDef.FileName, sizeof m_ImageDef.FileName, "%s", name.c_str());
    image->GetImage(m_ImageDef.FileName);
    printf("PE|AnimateDVE::GetNextImage|%s\n", m_ImageDef.FileName);
}

// The next frame of an own movie into a buffer the element owns, read from
// where the last one ended (back at the first after the last frame).
void AnimateDVE::_ReadOwnFrame()
{
    MovieSlots::SlotInfo info;
    GetMovieSlots()->GetSlotInfo(m_MovieNumber, info);
    // Position and counter go back together, because the position is a running sum and is not
    // looked up per frame.
    if (m_DVEObjCurrentImage > m_TotalImages) {
        m_lFilePosition = k_lMovieHeader;
        m_DVEObjCurrentImage = 1;
    }
    if (info.Indexbuffer == nullptr || m_DVEObjCurrentImage > info.FieldCount)
        return;
    // The index holds frame sizes in bytes, not offsets; at four bytes a pixel, 720 by 486 needs
    // 1399680.
    const long size = info.Indexbuffer[m_DVEObjCurrentImage - 1];
    // A frame must fill the element's picture, and no more.
    if (size <= 0 || size != static_cast<long>(info.Width) * info.Height * 4)
        return;
    SGIObject* image = m_DVEObjImageList[0].Image;
    image->mp_RGBA_FieldArray = TakeSizedBuffer(size, image->mp_RGBA_FieldArrayMyMalloc, true);
    if (image->mp_RGBA_FieldArray == nullptr)
        return;
    image->m_xsize = info.Width;
    image->m_ysize = info.Height;
    // pread takes an explicit offset and leaves the descriptor's own position alone, so
    // m_lFilePosition alone decides where this element reads.
    const ssize_t got = pread(info.File, image->mp_RGBA_FieldArray, static_cast<size_t>(size), m_lFilePosition);
    if (got <= 0) {
        printf("PE|AnimateDVE::GetNextImage|read Failed = %zd.$\n", got);
        perror("AnimateDVE::GetNextImage");
        return;
    }
    m_lFilePosition += got;
}
