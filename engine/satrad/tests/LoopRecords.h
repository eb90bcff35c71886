// A satellite or radar loop for tests: the records it is built from (all but
// its top layer) and raw RGBA map images of one colour.
#pragma once

#include "foundation/difaccess/DIFAccess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

namespace looptest {

// The records of a loop of kind ("sat", "rad") and family ("satellite",
// "radar"), map number map, over the clips folder clips: five images of
// 200 x 150 pixels, 80 x 40 of them around (100, 75) shown at 160 x 120 in
// twelve frames of ten fields, "/zdn/maps/base.rgba" its base map and "NA"
// every font.
inline void PutLoopRecords(const char* kind, const char* family, int map, const char* clips)
{
    auto key = [&](const char* format) {
        char text[128];
        std::snprintf(text, sizeof text, format, kind, map);
        return std::string(text);
    };
    auto of = [&](const char* format) {
        char text[128];
        std::snprintf(text, sizeof text, format, family);
        return std::string(text);
    };
    const std::pair<std::string, const char*> records[] = {
        {key("c_%s_map_%02d_vfpi"), "10"},
        {of("c_%s_num_frames"), "12"},
        {of("c_%s_num_images"), "5"},
        {key("c_%s_product_height"), "120"},
        {key("c_%s_product_width"), "160"},
        {key("c_%s_cut_height"), "40"},
        {key("c_%s_cut_width"), "80"},
        {key("c_%s_map_%02d_center_x"), "1"},
        {key("c_%s_map_%02d_center_y"), "1"},
        {key("c_%s_map_%02d_data_center_x"), "100"},
        {key("c_%s_map_%02d_data_center_y"), "75"},
        {key("c_%s_map_%02d_interested"), "1"},
        {of("c_%s_frames_expires_in"), "1.5"},
        {key("c_%s_map_%02d_map"), "/zdn/maps/base.rgba"},
        {key("c_%s_map_%02d_super_img"), "unused"},
        {of("c_%s_clips_path"), clips},
        {key("c_%s_map_%02d_default_font"), "NA"},
        {key("c_%s_map_%02d_top_layer_font"), "NA"},
        {key("c_%s_not_avail_font"), "NA"},
        {key("loc_0000000_%s_not_available_label"), "NO DATA"},
        {"c_sat_rad_text_on_top", "0"},
    };
    for (const auto& record : records)
        ASSERT_EQ(DIFAccess::k_iDone, _DIFAccess->Update(record.first.c_str(), record.second));
}

// A raw RGBA image file (a 256-byte header "w h\n", then the pixels) of one
// colour.
inline void RawImage(const std::string& file, int w, int h, int r, int g, int b, int a)
{
    std::ofstream out(file, std::ios::binary);
    std::string header = std::to_string(w) + " " + std::to_string(h) + "\n";
    header.resize(256, '\0');
    out << header;
    for (int i = 0; i < w * h; ++i)
        out << char(r) << char(g) << char(b) << char(a);
}

}  // namespace looptest
