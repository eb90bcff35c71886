// The check, made at build, that the installed LMDB and C library keep the
// table of readers as LockLayout.h says: LMDB makes a table in use (a slot
// reading at a commit, the writer lock held), and the kit's reading of its
// bytes must find each part where it stands.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace isam::lock_layout {

// What a table in use holds, as this process made it through LMDB.
struct TableInUse {
    pid_t pid = 0;            // the reading process, this one
    pid_t writerThread = 0;   // the thread holding the writer lock
    uint64_t lastCommit = 0;  // the environment's last commit
    uint64_t readAt = 0;      // the commit the one slot reads at
    off_t mapped = 0;         // the table's length for the readers asked for
};

// Makes a table in use in folder (a new environment there) and reads its
// bytes while it is so; false, with a line in why, when LMDB refused.
bool MakeTableInUse(const std::string& folder, std::string& bytes, TableInUse& made, std::string& why);

// Each part of the table's bytes the kit would read wrongly: none when the
// layout is the one LockLayout.h gives.
std::vector<std::string> LayoutFaults(const std::string& bytes, const TableInUse& made);

}  // namespace isam::lock_layout
