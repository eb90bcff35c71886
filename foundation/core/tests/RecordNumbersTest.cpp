#include "foundation/core/RecordNumbers.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A name of each row's pattern: each star stands for word, each bracket
// class for its first character.
std::string Instance(const std::string& pattern, const std::string& word)
{
    std::string name;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '*') {
            name += word;
        } else if (pattern[i] == '[') {
            name += pattern[i + 1];
            i = pattern.find(']', i + 2);
        } else {
            name += pattern[i];
        }
    }
    return name;
}

// A row made outside the table, or a changed copy of one, does not compile
// (RecordNumber's constructor is the table's alone, see RecordNumbers.h), so
// no test tries one.

// Each record is read under one row: the records the programs read, and a
// name of each row's family, match one row each.
TEST(RecordNumbers, EachRecordHasOneRow)
{
    std::vector<std::string> names = {
        "c_PERM_product_num",         "c_n_product_duration_00", "c_FLV_sensor_duration", "c_video_frame_rate",
        "c_sat_map_01_data_center_x", "c_satellite_num_frames",  "c_sat_product_height",  "loc_WALK_lat",
        "c_rad_percent_opaque"};
    for (const vek::RecordNumber* pRow : vek::k_RecordNumbers)
        for (const char* pszWord : {"x", "sat_map_01", "n_product"})
            names.push_back(Instance(pRow->pszName, pszWord));
    for (const std::string& name : names) {
        std::string rows;
        for (const vek::RecordNumber* pRow : vek::k_RecordNumbers)
            if (fnmatch(pRow->pszName, name.c_str(), 0) == 0)
                rows += std::string(" ") + pRow->pszName;
        EXPECT_EQ(1, std::count(rows.begin(), rows.end(), ' ')) << name << " matches:" << rows;
    }
}

// The rows of any record a page's filters name match every name, and only
// they do: a catch-all among the named rows would hide every record behind
// it.
TEST(RecordNumbers, OnlyTheRowsOfAnyRecordMatchEveryName)
{
    for (const vek::RecordNumber* pRow : vek::k_RecordNumbers)
        EXPECT_NE(0, fnmatch(pRow->pszName, "no_such_record_x", 0)) << pRow->pszName;
    for (const vek::RecordNumber* pRow : vek::k_AnyRecordNumbers)
        EXPECT_STREQ("*", pRow->pszName);
}

TEST(RecordNumbers, HeldNoteTellsAValueHeldToItsRow)
{
    EXPECT_EQ("", vek::HeldNote(vek::k_rnLoopFrames, "c_satellite_num_frames", "48"));
    EXPECT_EQ("", vek::HeldNote(vek::k_rnLoopFrames, "c_satellite_num_frames", ""));
    EXPECT_EQ("c_satellite_num_frames [99999999999] is no number from 0 to 268435456: 268435456 taken",
              vek::HeldNote(vek::k_rnLoopFrames, "c_satellite_num_frames", "99999999999"));
    EXPECT_EQ("c_sat_map_01_vfpi [-3] is no number from 0 to 268435456: 0 taken",
              vek::HeldNote(vek::k_rnLoopFieldsPerImage, "c_sat_map_01_vfpi", "-3"));
}

}  // namespace
