// Every record whose value the unit uses as a path, file or folder, and the
// style-record fields that name files: what the value is used for and which
// program uses it. A program reads such a value only through the calls at
// the end, which take the record's row by its PathRecordId and check the
// value for the use the row gives (OutsidePath<Use>::Check), then open it
// for that use (PlainFiles.h): a file the unit reads (OpenOutsideFile), a
// file it writes or replaces (WriteName; a movie also in a folder the unit
// keeps movies in), a folder it lists and cleans (OpenCleanFolder). Each row
// is written once and gives both its PathRecordId and its place in the
// table, so a reader of a record that has no row fails the build. The end-to-end test of the path records walks
// this table with hostile values.
// "%s" and "%02d" stand for a family ("satellite", "radar"), a kind ("sat",
// "rad"), a section ("product", "misc"), a map number, a flavour or a movie
// prefix.
#pragma once

#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vek {

// The rows, each written once: the row's name (its PathRecordId), the
// record's name (or "style FL" for a style-record field), what the value is
// used for, the use in words, the program that uses it, and whether a
// relative value names a file in the program's working folder, as
// NamedFile takes it (style and page files, which a configuration may name
// that way; otherwise only an absolute value is taken). The list is expanded
// into the enum and into the table, so both hold the same rows in one order.
#define VEK_PATH_RECORDS(ROW)                                                                                          \
    /* The render instance's loops and products. */                                                                    \
    ROW(SatelliteDataMovie, "c_satellite_data_movie", Write, "satellite loop movie, replaced by the recording",        \
        "VroKetra -R", false)                                                                                          \
    ROW(RadarDataMovie, "c_radar_data_movie", Write, "radar loop movie, replaced by the recording",                    \
        "VroKetra -R", false)                                                                                          \
    ROW(SatelliteClipsPath, "c_satellite_clips_path", Clean, "satellite clips folder: frames listed and removed",      \
        "VroKetra -R, update", false)                                                                                  \
    ROW(RadarClipsPath, "c_radar_clips_path", Clean, "radar clips folder: frames listed and removed",                  \
        "VroKetra -R, update", false)                                                                                  \
    ROW(LoopMap, "c_%s_map_%02d_map", Read, "loop base map image", "VroKetra -R", true)                                \
    ROW(LoopBordersMap, "c_%s_map_%02d_borders_map", Read, "loop borders image", "VroKetra -R", true)                  \
    ROW(LoopTopLayer, "c_%s_map_%02d_top_layer", Read,                                                                 \
        "loop top-layer image (or c_satellite_top_layer, c_radar_top_layer)", "VroKetra -R", true)                     \
    ROW(GroupProduct, "r_%s_prod_page_%02d", Write, "product of a group, recorded into /zdn/product/<name>.mv",        \
        "VroKetra -R", false)                                                                                          \
    /* The update daemon. */                                                                                           \
    ROW(SatColorTable, "c_sat_colortable_file", Read, "colour table handed to palin -c", "update (SAT)", false)        \
    ROW(RadColorTable, "c_rad_colortable_file", Read, "colour table handed to palin -c", "update (RAD)", false)        \
    ROW(FlavorMovie, "c_%s_movie_00", Write, "flavour movie removed by CS_DELETE_MV (only in /movies)",                \
        "update", false)                                                                                               \
    /* The display-engine controller. */                                                                               \
    ROW(MovieLink, "%s_movie", Write, "movie link made in /movies", "vrodov", false)                                   \
    ROW(DataMovie, "%s_data_movie", Read, "target of the movie link while fresh (a link in the root followed)",        \
        "vrodov", false)                                                                                               \
    ROW(NoDataMovie, "%s_no_data_movie", Read, "target of the movie link otherwise", "vrodov", false)                  \
    ROW(SequenceFolder, "c_%s_sequence_path", Read, "folder of the flavour's page-sequence files", "vrodov", false)    \
    ROW(SequencePage, "c_%s_%s_%02d", Read, "page-sequence file of a section, in the sequence folder",                 \
        "vrodov", false)                                                                                               \
    ROW(SensorPage, "c_%s_sensor_%02d", Read, "page-sequence file of a sensor page, in the sequence folder",           \
        "vrodov", false)                                                                                               \
    /* Page scripts and page audio. */                                                                                 \
    ROW(PageScript, "page script", Read, "S-Lang page script", "VroKetra", true)                                       \
    ROW(PageAudioClip, "page audio clip", Read, "clip appended to /zdn/product/<page>.wav_N", "VroKetra", true)        \
    /* Style-record fields naming files. */                                                                            \
    ROW(StyleFile, "style FL", Read, "image, movie, sound or band-map file of an element or effect", "VroKetra", true) \
    ROW(StyleFont, "style FCE", Read, "outline font of a text element", "VroKetra", true)                              \
    /* The movies of a flavour. */                                                                                     \
    ROW(BackupMovie, "c_backup_movie_file", Read, "movie played where a movie layer's movie does not open",            \
        "VroKetra", true)

// The rows of k_PathRecords, in its order.
enum class PathRecordId {
#define VEK_PATH_RECORD_ID(id, record, use, what, program, working) id,
    VEK_PATH_RECORDS(VEK_PATH_RECORD_ID)
#undef VEK_PATH_RECORD_ID
};

struct PathRecord {
    const char* pszRecord;  // the record's name, or "style FL" for a style-record field
    PathUse use;
    const char* pszUse;
    const char* pszProgram;
    // A relative value names a file in the program's working folder.
    bool bWorkingFolder;
};

inline constexpr PathRecord k_PathRecords[] = {
#define VEK_PATH_RECORD_ROW(id, record, use, what, program, working) \
    {record, PathUse::use, what, program, working},
    VEK_PATH_RECORDS(VEK_PATH_RECORD_ROW)
#undef VEK_PATH_RECORD_ROW
};

// The row of a path record.
template <PathRecordId Id>
constexpr const PathRecord& PathRow()
{
    return k_PathRecords[static_cast<size_t>(Id)];
}

// The record's name of a row ("c_satellite_clips_path").
constexpr const char* PathRecordName(PathRecordId id)
{
    return k_PathRecords[static_cast<size_t>(id)].pszRecord;
}

// A path record's value, checked for the use its row gives; nothing when it
// may not name one, or when the row gives another use than Use (for a row
// chosen while the program runs).
template <PathUse Use>
std::optional<OutsidePath<Use>> RecordPathAs(PathRecordId id, std::string_view value)
{
    if (k_PathRecords[static_cast<size_t>(id)].use != Use)
        return std::nullopt;
    return OutsidePath<Use>::Check(value);
}
template <PathRecordId Id>
std::optional<OutsidePath<PathRow<Id>().use>> RecordPath(std::string_view value)
{
    return RecordPathAs<PathRow<Id>().use>(Id, value);
}

// A file a path record names for reading, by a row chosen while the
// program runs (an element's image from a style or from a loop's record):
// checked as RecordPathAs checks it, or where the row takes them, a relative
// value as NamedFile takes it; held by the folder it lies in as NamedFile
// holds it. Not valid, errno EACCES, when the value was refused or the row
// is not one the unit reads.
NamedFile RecordFileAs(PathRecordId id, std::string_view value);
// Whether a value names a file the row lets the unit read, checked as
// RecordFileAs checks it, without opening anything (a font's face, whose
// files are opened later by the names made from it).
bool RecordFileNameTaken(PathRecordId id, std::string_view value);

// A file a path record names for reading, checked as RecordFileAs checks it
// and opened as OpenOutsideFile opens it; -1 with errno set (EACCES when
// the value was refused).
template <PathRecordId Id>
int OpenRecordFile(std::string_view value, int iFlags)
{
    static_assert(PathRow<Id>().use == PathUse::Read, "a record the unit reads");
    if constexpr (PathRow<Id>().bWorkingFolder)
        if (!value.empty() && value[0] != '/')
            return RecordFileAs(Id, value).Open(iFlags);
    const auto path = RecordPath<Id>(value);
    if (!path) {
        errno = EACCES;
        return -1;
    }
    return OpenOutsideFile(*path, iFlags);
}

// The same, with a link at the name followed as OpenOutsideFileResolved
// follows it; why a refused value was refused in refusal.
template <PathRecordId Id>
int OpenRecordFileResolved(std::string_view value, int iFlags, std::string& refusal)
{
    static_assert(PathRow<Id>().use == PathUse::Read, "a record the unit reads");
    const auto path = RecordPath<Id>(value);
    if (!path) {
        refusal = "it is no absolute path without \"..\" ending in a name";
        errno = EACCES;
        return -1;
    }
    return OpenOutsideFileResolved(*path, iFlags, refusal);
}

// A folder a path record names for listing and cleaning (a clips folder),
// opened as OpenCleanFolder opens it, and its checked name. When refused,
// the folder is not open and refusal is the one line that says so:
// "refusing the clips folder <record> = <value>: <why>". A folder that is
// simply missing is not open and not refused.
struct RecordFolder {
    UniqueFd folder;
    std::optional<CleanFolder> name;  // whenever the value names a folder
    std::string refusal;
};
RecordFolder OpenRecordFolder(PathRecordId id, std::string_view value);

}  // namespace vek
