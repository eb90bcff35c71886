// Raw RGBA image files for the benchmarks' pages: a 256-byte text header
// ("WIDTH HEIGHT"), then the pixels R, G, B, A, rows bottom first.
#pragma once

#include "foundation/core/PlainFiles.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace benchimage {

// Sets the four bytes of the pixel at (x, y), row 0 the bottom one.
using PixelFunction = std::function<void(int x, int y, unsigned char* rgba)>;

// Writes the file leaf in the unit's folder (under VEK_ROOT; made when
// missing) and returns its system path, the name a record gives it. A file
// that cannot be written shows later as an image element that did not load.
inline std::string WriteRawImage(vek::FixedText folder, const std::string& leaf, int width, int height,
                                 const PixelFunction& pixel)
{
    const std::string unitPath = std::string(folder.c_str()) + "/" + leaf;
    const auto name = vek::FileName::Check(leaf);
    if (!name)
        return unitPath;
    std::error_code ignored;
    std::filesystem::create_directories(vek::FixedPath(folder).str(), ignored);
    const vek::UniqueFd out(vek::OpenOwnFile(vek::FixedPath(folder) / *name, O_WRONLY | O_TRUNC, 0644));
    std::string header = std::to_string(width) + " " + std::to_string(height) + "\n";
    header.resize(256, '\0');
    bool bWritten = out.valid() && vek::WriteFull(out.get(), header.data(), header.size());
    std::vector<unsigned char> row(static_cast<size_t>(width) * 4);
    for (int y = 0; y < height && bWritten; ++y) {
        for (int x = 0; x < width; ++x)
            pixel(x, y, &row[static_cast<size_t>(x) * 4]);
        bWritten = vek::WriteFull(out.get(), row.data(), row.size());
    }
    return unitPath;
}

}  // namespace benchimage
