// Every record whose value the unit uses as a path, file or folder, and the
// style-record fields that name files: what the value is used for and which
// program uses it. Each use goes through its one check (VekPaths.h): a file
// the unit reads (ReadName, then OpenOutsideFile), a file it writes or
// replaces (WriteName; a movie also in a folder the unit keeps movies in),
// a folder it lists and cleans (CleanFolder, then OpenCleanFolder). The
// end-to-end test of the path records walks this table with hostile values.
// "%s" and "%02d" stand for a family ("satellite", "radar"), a kind ("sat",
// "rad"), a map number, a flavour or a movie prefix.
#pragma once

#include "foundation/core/VekPaths.h"

namespace vek {

struct PathRecord {
    const char* pszRecord;  // the record's name, or "style FL" for a style-record field
    PathUse use;
    const char* pszUse;
    const char* pszProgram;
};

inline constexpr PathRecord k_PathRecords[] = {
    // The render instance's loops and products.
    {"c_satellite_data_movie", PathUse::Write, "satellite loop movie, replaced by the recording", "VroKetra -R"},
    {"c_radar_data_movie", PathUse::Write, "radar loop movie, replaced by the recording", "VroKetra -R"},
    {"c_satellite_clips_path", PathUse::Clean, "satellite clips folder: frames listed and removed",
     "VroKetra -R, update"},
    {"c_radar_clips_path", PathUse::Clean, "radar clips folder: frames listed and removed", "VroKetra -R, update"},
    {"c_%s_map_%02d_map", PathUse::Read, "loop base map image", "VroKetra -R"},
    {"c_%s_map_%02d_borders_map", PathUse::Read, "loop borders image", "VroKetra -R"},
    {"c_%s_map_%02d_top_layer", PathUse::Read, "loop top-layer image", "VroKetra -R"},
    {"c_%s_map_%02d_default_font", PathUse::Read, "loop city-name font", "VroKetra -R"},
    {"c_%s_map_%02d_top_layer_font", PathUse::Read, "loop top-layer font", "VroKetra -R"},
    {"c_%s_not_avail_font", PathUse::Read, "loop missing-data font", "VroKetra -R"},
    {"r_%s_prod_page_%02d", PathUse::Write, "product of a group, recorded into /zdn/product/<name>.mv",
     "VroKetra -R"},
    // The update daemon.
    {"c_sat_colortable_file", PathUse::Read, "colour table handed to palin -c", "update (SAT)"},
    {"c_rad_colortable_file", PathUse::Read, "colour table handed to palin -c", "update (RAD)"},
    {"c_%s_movie_00", PathUse::Write, "flavour movie removed by CS_DELETE_MV (only in /movies)", "update"},
    // The display-engine controller.
    {"%s_movie", PathUse::Write, "movie link made in /movies", "vrodov"},
    {"%s_data_movie", PathUse::Read, "target of the movie link while fresh", "vrodov"},
    {"%s_no_data_movie", PathUse::Read, "target of the movie link otherwise", "vrodov"},
    // Page scripts and page audio.
    {"page script", PathUse::Read, "S-Lang page script", "VroKetra"},
    {"page audio clip", PathUse::Read, "clip appended to /zdn/product/<page>.wav_N", "VroKetra"},
    // Style-record fields naming files.
    {"style FL", PathUse::Read, "image, movie, sound or band-map file of an element or effect", "VroKetra"},
    {"style FCE", PathUse::Read, "outline font of a text element", "VroKetra"},
};

}  // namespace vek
