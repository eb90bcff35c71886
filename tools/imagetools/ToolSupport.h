// What the image command-line tools share: the alpha rules of each converter, rectangle clipping, number lists, SGI
// rows as colour channels and checked buffer allocation.
//
// The tools end with status 1 after a successful conversion and 0 after a
// usage error or any failure.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/sgiimage/SgiImage.h"

namespace imagetools {

constexpr int k_iStatusOk = 1;
constexpr int k_iStatusFailed = 0;

// Alpha bytes of the converters, from their percentage arguments. A negative
// result means no alpha channel; only the low 8 bits of others are stored.
// rgbin: (p x 255) / 100 in integer arithmetic (100 -> 255, 50 -> 127).
int RgbinAlpha(int iPercent);
// pixin and pixpack: p x 2.55 in single precision, truncated (100 -> 255).
int PixinAlpha(int iPercent);
// satin, satdump and satpack: the percentage folded to 100 or less first.
int FoldSatPercent(int iPercent);
// p (already folded) in single precision times 2.55 in double, truncated
// (100 -> 254, 50 -> 127).
int SatAlpha(int iPercent);
// palin: p x 2.55 (single precision) + 0.5, truncated (100 -> 255, 50 -> 128).
int PalinAlpha(double dPercent);

// A rectangle in pixels; x and y count from the left and from the bottom
// (or the top, as the caller's picture does).
struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};
// Cuts the rectangle to a width x height picture; false when nothing of it
// is left.
bool ClipRect(Rect& stRect, int iWidth, int iHeight);

// Splits "a,b,c,..." into integers; false unless at least iWant whole numbers
// lead the text (further values are ignored).
bool SplitIntegers(const char* pszText, int iWant, std::vector<int>& aiOut);
// One whole decimal integer; false for anything else.
bool ParseInteger(const char* pszText, int& iOut);

// Opens a converter's input for reading. A link is followed (a descriptor
// handed over is named "/dev/fd/N"), but the open never waits on a FIFO or
// device, and anything but a plain file is refused with a message naming
// the tool and the input. The descriptor, or -1 (after the message when the
// input is not a plain file).
int OpenInput(const char* pszTool, const char* pszPath);
// Opens a converter's output for writing, emptied, made with mode 0664 when
// missing: whatever else stands at the name (a link, a FIFO, a file with a
// second name) is replaced, never written through (vek::OpenOwnFile). The
// descriptor, or -1 with errno set.
int OpenOutput(const char* pszPath);

// Sizes a buffer; false when the memory cannot be had.
template <class T>
bool Allocate(std::vector<T>& aBuffer, size_t n, T value = T())
{
    try {
        aBuffer.assign(n, value);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// An SGI image closed (unchecked) when it goes out of scope; writers call
// CloseChecked to learn whether the file was completed.
struct SgiCloser {
    void operator()(IMAGE* pImage) const { iclose(pImage); }
};
using SgiHandle = std::unique_ptr<IMAGE, SgiCloser>;
// Closes an SGI file being written; true when everything reached the file.
bool CloseChecked(SgiHandle& pImage);

// Reads rows of an SGI image as red, green, blue and alpha bytes (the low
// byte of each sample). Grey images (one or two channels) give their grey
// channel as red, green and blue; the alpha channel is channel 3 of a
// four-channel image and channel 1 of a two-channel one.
class SgiRowReader {
public:
    explicit SgiRowReader(IMAGE* pImage) : m_pImage(pImage) {}
    // The buffers for width samples; false when out of memory.
    bool Allocate();
    bool HasAlpha() const;
    int Channels() const { return m_pImage->ZSize(); }
    // Reads row y (0 = bottom); the alpha row only when pucAlpha is given.
    // false when a row cannot be read.
    bool ReadRow(int y, uint8_t* pucRed, uint8_t* pucGreen, uint8_t* pucBlue, uint8_t* pucAlpha);

private:
    bool _ReadChannel(int y, int z, uint8_t* pucOut);
    IMAGE* m_pImage;
    std::vector<uint16_t> m_ausSamples;
};

// Red, green, blue and alpha rows of one width.
struct ChannelRows {
    std::vector<uint8_t> aucRed, aucGreen, aucBlue, aucAlpha;
    bool Allocate(size_t nWidth);
};

}  // namespace imagetools
