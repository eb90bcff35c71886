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

// The largest picture any reader accepts, by what the unit can use: it shows
// a 720 x 486 frame, and a map or loop pans and zooms over a picture of a few
// frames. Sides of at most 8192 pixels (a strip for a crawl or a pan), at
// most 2048 x 2048 pixels in all, at most 16 bytes a pixel (four 32-bit
// samples). A picture at the limits decodes into 64 MiB at most, 16 MiB as
// the RGBA pixels an element draws.
constexpr int64_t k_lMaxSide = 8192;
constexpr int64_t k_lMaxPixels = int64_t(2048) * 2048;
constexpr int64_t k_lMaxPixelBytes = 16;

// The most a format that decodes at a reduced size (JPEG's DCT scaling: 1/2,
// 1/4, 1/8 of each side) divides a side by: a movie frame is held to the
// limits above at that reduction.
constexpr int64_t k_lMaxReduction = 8;

// a x b into lProduct; false when a factor is negative or the product does
// not fit 63 bits.
bool Multiply(int64_t a, int64_t b, int64_t& lProduct);

// Bytes of a picture of w x h pixels of n bytes each; -1 when a side is
// negative or above k_lMaxSide, the pixels are more than k_lMaxPixels, or n
// is outside 1 to k_lMaxPixelBytes. A side of 0 gives 0 bytes.
int64_t PictureBytes(int64_t w, int64_t h, int64_t n);

// PictureBytes of the picture with each side divided by reduction (1, 2, 4
// or 8), rounded up as a reduced decode rounds it; -1 as PictureBytes, and
// for another reduction.
int64_t ReducedPictureBytes(int64_t w, int64_t h, int64_t n, int64_t reduction);

}  // namespace imagesize
