// JPEG frames to and from uncompressed frames, through libjpeg-turbo.
//
// An uncompressed frame is four bytes a pixel R, G, B, A with the bottom row
// first, or CbYCrY (4:2:2, full-range YCbCr as JFIF has it: Cb, Y, Cr, Y for
// each pair of pixels) with its rows in the order its description gives.
// JPEG pictures are top row first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vek::imageconv {

struct FrameLayout {
    int width = 0;
    int height = 0;
    bool cbycry = false;    // else four bytes a pixel
    bool topFirst = false;  // rows of a CbYCrY frame (four-byte frames are bottom first)

    size_t Bytes() const { return static_cast<size_t>(width) * height * (cbycry ? 2 : 4); }
};

// Compresses a frame at quality 1 to 100; false with the reason in error.
bool EncodeJpeg(const unsigned char* pixels, const FrameLayout& layout, int quality, std::vector<unsigned char>& jpeg,
                std::string& error);

// Decompresses a JPEG picture into a frame of the layout. A picture twice the
// frame's width or height or more is decoded at a reduced size (1/2, 1/4 or
// 1/8 of each side, the least at which it is less than twice the frame, 1/8
// at most). A picture larger than the frame then loses as much of each side
// as of the opposite one, a smaller one lies in the middle on black. False
// with the reason in error.
bool DecodeJpeg(const unsigned char* jpeg, size_t size, const FrameLayout& layout, unsigned char* pixels,
                std::string& error);

// Reads the size of a JPEG picture from its header alone, without decoding
// it; false when there is no header to read.
bool ReadJpegSize(const unsigned char* jpeg, size_t size, int& width, int& height);

}  // namespace vek::imageconv
