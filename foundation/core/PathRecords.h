// Every record whose value the unit uses as a path, file or folder, and the
// style-record fields that name files: what the value is used for and which
// program uses it. A program reads such a value only through the calls at
// the end, which take the record's row by its PathRecordId and check the
// value for the use the row gives (OutsidePath<Use>::Check), then open it
// for that use (PlainFiles.h): a file the unit reads (OpenOutsideFile), a
// file it writes or replaces (WriteName; a movie also in a folder the unit
// keeps movies in), a folder it lists and cleans (OpenCleanFolder). A row
// that is dropped or out of place fails the build, and so does a reader of
// a record that has no row. The end-to-end test of the path records walks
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

// The rows of k_PathRecords, in its order.
enum class PathRecordId {
    SatelliteDataMovie,
    RadarDataMovie,
    SatelliteClipsPath,
    RadarClipsPath,
    LoopMap,
    LoopBordersMap,
    LoopTopLayer,
    GroupProduct,
    SatColorTable,
    RadColorTable,
    FlavorMovie,
    MovieLink,
    DataMovie,
    NoDataMovie,
    SequenceFolder,
    SequencePage,
    SensorPage,
    PageScript,
    PageAudioClip,
    StyleFile,
    StyleFont,
    BackupMovie,
    Count
};

struct PathRecord {
    PathRecordId id;
    const char* pszRecord;  // the record's name, or "style FL" for a style-record field
    PathUse use;
    const char* pszUse;
    const char* pszProgram;
    // A relative value names a file in the program's working folder, as
    // NamedFile takes it (style and page files, which a configuration may
    // name that way); otherwise only an absolute value is taken.
    bool bWorkingFolder = false;
};

inline constexpr PathRecord k_PathRecords[] = {
    // The render instance's loops and products.
    {PathRecordId::SatelliteDataMovie, "c_satellite_data_movie", PathUse::Write, "satellite loop movie, replaced by the recording", "VroKetra -R"},
    {PathRecordId::RadarDataMovie, "c_radar_data_movie", PathUse::Write, "radar loop movie, replaced by the recording", "VroKetra -R"},
    {PathRecordId::SatelliteClipsPath, "c_satellite_clips_path", PathUse::Clean, "satellite clips folder: frames listed and removed", "VroKetra -R, update"},
    {PathRecordId::RadarClipsPath, "c_radar_clips_path", PathUse::Clean, "radar clips folder: frames listed and removed", "VroKetra -R, update"},
    {PathRecordId::LoopMap, "c_%s_map_%02d_map", PathUse::Read, "loop base map image", "VroKetra -R", true},
    {PathRecordId::LoopBordersMap, "c_%s_map_%02d_borders_map", PathUse::Read, "loop borders image", "VroKetra -R", true},
    {PathRecordId::LoopTopLayer, "c_%s_map_%02d_top_layer", PathUse::Read, "loop top-layer image (or c_satellite_top_layer, c_radar_top_layer)", "VroKetra -R", true},
    {PathRecordId::GroupProduct, "r_%s_prod_page_%02d", PathUse::Write, "product of a group, recorded into /zdn/product/<name>.mv", "VroKetra -R"},
    // The update daemon.
    {PathRecordId::SatColorTable, "c_sat_colortable_file", PathUse::Read, "colour table handed to palin -c", "update (SAT)"},
    {PathRecordId::RadColorTable, "c_rad_colortable_file", PathUse::Read, "colour table handed to palin -c", "update (RAD)"},
    {PathRecordId::FlavorMovie, "c_%s_movie_00", PathUse::Write, "flavour movie removed by CS_DELETE_MV (only in /movies)", "update"},
    // The display-engine controller.
    {PathRecordId::MovieLink, "%s_movie", PathUse::Write, "movie link made in /movies", "vrodov"},
    {PathRecordId::DataMovie, "%s_data_movie", PathUse::Read, "target of the movie link while fresh (a link in the root followed)", "vrodov"},
    {PathRecordId::NoDataMovie, "%s_no_data_movie", PathUse::Read, "target of the movie link otherwise", "vrodov"},
    {PathRecordId::SequenceFolder, "c_%s_sequence_path", PathUse::Read, "folder of the flavour's page-sequence files", "vrodov"},
    {PathRecordId::SequencePage, "c_%s_%s_%02d", PathUse::Read, "page-sequence file of a section, in the sequence folder", "vrodov"},
    {PathRecordId::SensorPage, "c_%s_sensor_%02d", PathUse::Read, "page-sequence file of a sensor page, in the sequence folder", "vrodov"},
    // Page scripts and page audio.
    {PathRecordId::PageScript, "page script", PathUse::Read, "S-Lang page script", "VroKetra", true},
    {PathRecordId::PageAudioClip, "page audio clip", PathUse::Read, "clip appended to /zdn/product/<page>.wav_N", "VroKetra", true},
    // Style-record fields naming files.
    {PathRecordId::StyleFile, "style FL", PathUse::Read, "image, movie, sound or band-map file of an element or effect", "VroKetra", true},
    {PathRecordId::StyleFont, "style FCE", PathUse::Read, "outline font of a text element", "VroKetra", true},
    // The movies of a flavour.
    {PathRecordId::BackupMovie, "c_backup_movie_file", PathUse::Read, "movie played where a movie layer's movie does not open", "VroKetra", true},
};

// True when the table holds one row for each PathRecordId, in its order.
constexpr bool PathRowsInOrder()
{
    constexpr size_t iRows = sizeof k_PathRecords / sizeof k_PathRecords[0];
    if (iRows != static_cast<size_t>(PathRecordId::Count))
        return false;
    for (size_t i = 0; i < iRows; ++i)
        if (k_PathRecords[i].id != static_cast<PathRecordId>(i))
            return false;
    return true;
}
static_assert(PathRowsInOrder(), "one row of k_PathRecords for each PathRecordId, in its order");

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
// opened as OpenCleanFolder opens it, and its path on disk. When refused,
// the folder is not open and refusal is the one line that says so:
// "refusing the clips folder <record> = <value>: <why>". A folder that is
// simply missing is not open and not refused.
struct RecordFolder {
    UniqueFd folder;
    std::optional<DiskPath> diskPath;  // whenever the value names a folder
    std::string refusal;
};
RecordFolder OpenRecordFolder(PathRecordId id, std::string_view value);

}  // namespace vek
