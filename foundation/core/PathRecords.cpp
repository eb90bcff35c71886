/*
 * Turns a record's value into a file or folder under the use its table row gives. Reading rows
 * that allow it take relative values first; other values go through the absolute-path check.
 * Folders are opened only for rows marked Clean.
 */
#include "foundation/core/PathRecords.h"

#include "foundation/core/NameCheck.h"

namespace vek {

namespace {

// A relative value the row takes in the working folder.
bool IsWorkingFolderName(PathRecordId id, std::string_view value)
{
    // An empty value is not relative here, so it falls through to the absolute check.
    const PathRecord& row = k_PathRecords[static_cast<size_t>(id)];
    return row.use == PathUse::Read && row.bWorkingFolder && !value.empty() && value[0] != '/';
}

}  // namespace

NamedFile RecordFileAs(PathRecordId id, std::string_view value)
{
    if (IsWorkingFolderName(id, value))
        return NamedFile(std::string(value));
    const auto path = RecordPathAs<PathUse::Read>(id, value);
    return path ? NamedFile(*path) : NamedFile(std::string());
}

bool RecordFileNameTaken(PathRecordId id, std::string_view value)
{
    if (IsWorkingFolderName(id, value))
        return namecheck::IsCleanRelativeFileName(value);
    return RecordPathAs<PathUse::Read>(id, value).has_value();
}

RecordFolder OpenRecordFolder(PathRecordId id, std::string_view value)
{
    const PathRecord& row = k_PathRecords[static_cast<size_t>(id)];
    RecordFolder opened;
    // A folder may be named with a slash at its end.
    if (value.size() > 1 && value.back() == '/')
        value.remove_suffix(1);
    // One trailing slash is already gone: "/clips/" is checked as "/clips", while "/" stays whole.
    const auto name = row.use == PathUse::Clean ? CleanFolder::Check(value) : std::nullopt;
    std::string why = name                       ? std::string()
                      : row.use == PathUse::Clean ? "it is no absolute path without \"..\""
                                                  : "its record names no folder the unit cleans";
    if (name) {
        // The name is kept even if opening fails, so a missing folder shows as a name with no open
        // folder and no refusal.
        opened.folder.reset(OpenCleanFolder(*name, why));
        opened.name = name;
    }
    if (!why.empty())
        opened.refusal = "refusing the clips folder " + std::string(row.pszRecord) + " = " + std::string(value) + ": " + why;
    return opened;
}

}  // namespace vek
