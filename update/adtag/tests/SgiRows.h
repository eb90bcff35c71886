// The ad-tag tests read the grey SGI pictures back row by row.
#pragma once

#include "platform/sgiimage/SgiImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace adtagtest {

// One channel of an SGI picture, top row first.
inline std::vector<std::vector<int>> Rows(SgiImage& image, int z)
{
    std::vector<std::vector<int>> rows;
    std::vector<uint16_t> row(static_cast<size_t>(image.XSize()));
    for (int y = image.YSize() - 1; y >= 0; --y) {
        EXPECT_EQ(image.GetRow(row.data(), y, z), 0);
        rows.emplace_back(row.begin(), row.end());
    }
    return rows;
}

}  // namespace adtagtest
