// Raw RGBA image files for the benchmarks' pages: a 256-byte text header
// ("WIDTH HEIGHT"), then the pixels R, G, B, A, rows bottom first.
#pragma once

#include "foundation/core/VekPaths.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace benchimage {

// Sets the four bytes of the pixel at (x, y), row 0 the bottom one.
using PixelFunction = std::function<void(int x, int y, unsigned char* rgba)>;

// Writes the unit's file unitPath (under VEK_ROOT; its folder made when
// missing) and returns unitPath, the name a record gives it. A file that
// cannot be written shows later as an image element that did not load.
inline std::string WriteRawImage(const std::string& unitPath, int width, int height, const PixelFunction& pixel)
{
    const std::string path = vek::WritePathOnDisk(unitPath);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::ofstream out(path, std::ios::binary);
    std::string header = std::to_string(width) + " " + std::to_string(height) + "\n";
    header.resize(256, '\0');
    out << header;
    std::vector<unsigned char> row(static_cast<size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            pixel(x, y, &row[static_cast<size_t>(x) * 4]);
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
    return unitPath;
}

}  // namespace benchimage
