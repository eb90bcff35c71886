#include "foundation/core/PathRecords.h"

namespace vek {

NamedFile RecordFileAs(PathRecordId id, std::string_view value)
{
    const auto path = RecordPathAs<PathUse::Read>(id, value);
    return path ? NamedFile(*path) : NamedFile(std::string());
}

RecordFolder OpenRecordFolder(PathRecordId id, std::string_view value)
{
    const PathRecord& row = k_PathRecords[static_cast<size_t>(id)];
    RecordFolder opened;
    // A folder may be named with a slash at its end.
    if (value.size() > 1 && value.back() == '/')
        value.remove_suffix(1);
    const auto name = row.use == PathUse::Clean ? CleanFolder::Check(value) : std::nullopt;
    std::string why = name                       ? std::string()
                      : row.use == PathUse::Clean ? "it is no absolute path without \"..\""
                                                  : "its record names no folder the unit cleans";
    if (name) {
        opened.folder.reset(OpenCleanFolder(*name, why));
        opened.diskPath = FixedPath(*name);
    }
    if (!why.empty())
        opened.refusal = "refusing the clips folder " + std::string(row.pszRecord) + " = " + std::string(value) + ": " + why;
    return opened;
}

}  // namespace vek
