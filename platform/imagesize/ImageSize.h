// Sizes taken from the headers of image files, checked before anything is
// allocated or any offset is computed from them. Every image reader of the
// unit (SGI, TIFF, GIF, ESD, the unit's image, movie and compressed-image
// files) passes its header's sizes through these calls, so no header can
// overflow a reader's arithmetic or make it allocate more than the largest
// picture the unit handles. Whether the file holds what a header claims is
// asked of platform/bytes/ClaimedSize.h.
#pragma once

#include <cstdint>

namespace imagesize {

// The largest picture any reader accepts: sides of at most 32768 pixels, at
// most 8192 x 8192 pixels in all, at most 16 bytes a pixel (four 32-bit
// samples). A picture at the limits decodes into 1 GiB at most.
constexpr int64_t k_lMaxSide = 32768;
constexpr int64_t k_lMaxPixels = int64_t(8192) * 8192;
constexpr int64_t k_lMaxPixelBytes = 16;

// a x b into lProduct; false when a factor is negative or the product does
// not fit 63 bits.
bool Multiply(int64_t a, int64_t b, int64_t& lProduct);

// Bytes of a picture of w x h pixels of n bytes each; -1 when a side is
// negative or above k_lMaxSide, the pixels are more than k_lMaxPixels, or n
// is outside 1 to k_lMaxPixelBytes. A side of 0 gives 0 bytes.
int64_t PictureBytes(int64_t w, int64_t h, int64_t n);

}  // namespace imagesize
