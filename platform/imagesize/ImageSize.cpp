#include "platform/imagesize/ImageSize.h"

namespace imagesize {

bool Multiply(int64_t a, int64_t b, int64_t& lProduct)
{
    if (a < 0 || b < 0)
        return false;
    return !__builtin_mul_overflow(a, b, &lProduct);
}

int64_t PictureBytes(int64_t w, int64_t h, int64_t n)
{
    if (w < 0 || h < 0 || w > k_lMaxSide || h > k_lMaxSide || n < 1 || n > k_lMaxPixelBytes)
        return -1;
    // Both sides are at most 2^13 here, so neither product can overflow.
    const int64_t lPixels = w * h;
    if (lPixels > k_lMaxPixels)
        return -1;
    return lPixels * n;
}

int64_t ReducedPictureBytes(int64_t w, int64_t h, int64_t n, int64_t reduction)
{
    if (w < 0 || h < 0 || (reduction != 1 && reduction != 2 && reduction != 4 && reduction != k_lMaxReduction))
        return -1;
    // A side beyond the limit after the reduction is refused before the
    // rounding could overflow.
    if (w > k_lMaxSide * reduction || h > k_lMaxSide * reduction)
        return -1;
    return PictureBytes((w + reduction - 1) / reduction, (h + reduction - 1) / reduction, n);
}

}  // namespace imagesize
