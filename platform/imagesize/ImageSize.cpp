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
    // Both sides are at most 2^15 here, so neither product can overflow.
    const int64_t lPixels = w * h;
    if (lPixels > k_lMaxPixels)
        return -1;
    return lPixels * n;
}

}  // namespace imagesize
