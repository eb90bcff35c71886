#include "platform/imageconv/JpegCodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace vek::imageconv {
namespace {

// libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps back to the call with the library's message. The
// functions that set the jump hold only plain data, so nothing is skipped
// that would need destroying.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr info)
{
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    longjmp(manager->jump, 1);
}

// Warnings (such as data that ends early) do not stop the codec and are not
// written out.
void Quiet(j_common_ptr) {}

void Install(ErrorManager& manager, jpeg_error_mgr*& err)
{
    err = jpeg_std_error(&manager.pub);
    manager.pub.error_exit = OnError;
    manager.pub.output_message = Quiet;
    manager.message[0] = '\0';
}

bool Encode(const unsigned char* pixels, const FrameLayout* layout, int quality, unsigned char** out,
            unsigned long* outSize, char* message)
{
    jpeg_compress_struct info;
    ErrorManager manager;
    Install(manager, info.err);
    if (setjmp(manager.jump)) {
        jpeg_destroy_compress(&info);
        std::strcpy(message, manager.message);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, outSize);
    info.image_width = static_cast<JDIMENSION>(layout->width);
    info.image_height = static_cast<JDIMENSION>(layout->height);
    info.input_components = layout->cbycry ? 3 : 4;
    info.in_color_space = layout->cbycry ? JCS_YCbCr : JCS_EXT_RGBA;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    JSAMPARRAY scratch =
        (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, info.image_width * 3, 1);
    int w = layout->width;
    int h = layout->height;
    while (info.next_scanline < info.image_height) {
        int y = static_cast<int>(info.next_scanline);  // from the top
        JSAMPROW row;
        if (!layout->cbycry) {
            row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(h - 1 - y) * w * 4);
        } else {
            const unsigned char* in = pixels + static_cast<size_t>(layout->topFirst ? y : h - 1 - y) * w * 2;
            row = scratch[0];
            for (int x = 0; x + 1 < w; x += 2, in += 4) {
                unsigned char* p = row + x * 3;
                p[0] = in[1];
                p[1] = in[0];
                p[2] = in[2];
                p[3] = in[3];
                p[4] = in[0];
                p[5] = in[2];
            }
        }
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// One axis of the picture against the frame: from where in the picture,
// to where in the frame, and how many.
struct Span {
    int from;
    int to;
    int count;
};

Span Fit(int picture, int frame, bool even)
{
    Span span{0, 0, frame};
    if (picture >= frame)
        span.from = (picture - frame) / 2;
    else
        span = Span{0, (frame - picture) / 2, picture};
    if (even) {
        span.to &= ~1;
        span.count &= ~1;
    }
    return span;
}

void FillBlack(const FrameLayout* layout, unsigned char* pixels)
{
    size_t bytes = layout->Bytes();
    for (size_t i = 0; i < bytes; i += 4) {
        if (layout->cbycry) {
            pixels[i] = 128;
            pixels[i + 1] = 0;
            pixels[i + 2] = 128;
            pixels[i + 3] = 0;
        } else {
            pixels[i] = pixels[i + 1] = pixels[i + 2] = 0;
            pixels[i + 3] = 255;
        }
    }
}

// The reduction a picture is decoded at for a frame: the least of 1, 2, 4
// and 8 at which it is less than twice the frame on each side, else 8. A
// picture that fits twice the frame decodes at full size; a larger one costs
// the decoder no more than four frames' pixels or the largest picture
// (platform/imagesize) at the largest reduction.
unsigned Reduction(unsigned width, unsigned height, const FrameLayout* layout)
{
    for (unsigned d = 1; d < 8; d *= 2)
        if ((width + d - 1) / d < 2u * unsigned(layout->width) && (height + d - 1) / d < 2u * unsigned(layout->height))
            return d;
    return 8;
}

bool Decode(const unsigned char* jpeg, size_t size, const FrameLayout* layout, unsigned char* pixels, char* message)
{
    jpeg_decompress_struct info;
    ErrorManager manager;
    Install(manager, info.err);
    if (setjmp(manager.jump)) {
        jpeg_destroy_decompress(&info);
        std::strcpy(message, manager.message);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = layout->cbycry ? JCS_YCbCr : JCS_EXT_RGBA;
    info.scale_num = 1;
    info.scale_denom = Reduction(info.image_width, info.image_height, layout);
    jpeg_start_decompress(&info);
    int w = layout->width;
    int h = layout->height;
    Span xs = Fit(static_cast<int>(info.output_width), w, layout->cbycry);
    Span ys = Fit(static_cast<int>(info.output_height), h, false);
    JSAMPARRAY scratch = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                   info.output_width * info.output_components, 1);
    FillBlack(layout, pixels);
    while (info.output_scanline < info.output_height) {
        int line = static_cast<int>(info.output_scanline);
        jpeg_read_scanlines(&info, scratch, 1);
        if (line < ys.from || line >= ys.from + ys.count)
            continue;
        int y = ys.to + line - ys.from;  // from the top of the frame
        if (!layout->cbycry) {
            std::memcpy(pixels + (static_cast<size_t>(h - 1 - y) * w + xs.to) * 4, scratch[0] + xs.from * 4,
                        static_cast<size_t>(xs.count) * 4);
            continue;
        }
        unsigned char* out = pixels + (static_cast<size_t>(layout->topFirst ? y : h - 1 - y) * w + xs.to) * 2;
        const unsigned char* in = scratch[0] + xs.from * 3;
        for (int x = 0; x < xs.count; x += 2, in += 6, out += 4) {
            out[0] = static_cast<unsigned char>((in[1] + in[4] + 1) / 2);
            out[1] = in[0];
            out[2] = static_cast<unsigned char>((in[2] + in[5] + 1) / 2);
            out[3] = in[3];
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

bool ReadJpegSize(const unsigned char* jpeg, size_t size, int& width, int& height)
{
    jpeg_decompress_struct info;
    ErrorManager manager;
    Install(manager, info.err);
    if (setjmp(manager.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    width = static_cast<int>(info.image_width);
    height = static_cast<int>(info.image_height);
    jpeg_destroy_decompress(&info);
    return true;
}

bool EncodeJpeg(const unsigned char* pixels, const FrameLayout& layout, int quality, std::vector<unsigned char>& jpeg,
                std::string& error)
{
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    char message[JMSG_LENGTH_MAX] = "";
    bool ok = Encode(pixels, &layout, quality, &out, &outSize, message);
    if (ok)
        jpeg.assign(out, out + outSize);
    else
        error = message;
    std::free(out);
    return ok;
}

bool DecodeJpeg(const unsigned char* jpeg, size_t size, const FrameLayout& layout, unsigned char* pixels,
                std::string& error)
{
    char message[JMSG_LENGTH_MAX] = "";
    if (Decode(jpeg, size, &layout, pixels, message))
        return true;
    error = message;
    return false;
}

}  // namespace vek::imageconv
