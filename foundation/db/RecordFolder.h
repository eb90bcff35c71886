// The folder a record file N lies in, held open for one step on its files:
// every name beside it (N.dat, N.idx, their tables of readers, N.lock, the
// scratch names of a creation) is looked up, made, renamed and removed
// through the folder that was opened, whatever is renamed or linked on the
// way meanwhile, and a link at such a name is taken for itself, never for
// what it leads to.
#pragma once

#include "foundation/core/PlainFiles.h"

#include <string>

class RecordFolder {
public:
    // The record file's name as its table holds it: the tables name their
    // files from the unit's fixed paths.
    explicit RecordFolder(const std::string& recordFile);

    // The open folder (-1 when it could not be opened) and the name of the
    // record file's own name with the ending added ("N.dat") in it.
    int Folder() const { return m_folder.get(); }
    std::string Beside(const std::string& ending) const { return m_leaf + ending; }

    // True when something stands at N + ending.
    bool Has(const std::string& ending) const;
    // Removes N + ending, the kit's table of its readers beside it and the
    // lock file LMDB's own tools (mdb_stat, mdb_dump) leave beside it
    // (N + ending + "-lock"; the kit makes none), whichever are there.
    void Remove(const std::string& ending) const;
    // Renames N + from to N + to, on the disk when it returns; false with
    // errno set.
    bool Rename(const std::string& from, const std::string& to) const;
    // Exchanges N + a and N + b in one rename, on the disk when it returns.
    bool Exchange(const std::string& a, const std::string& b) const;
    // Removes the lock file beside N + ending (LMDB's table of readers).
    void RemoveLockFileOf(const std::string& ending) const;

private:
    // The leaf first: the folder's opening fills it in.
    std::string m_leaf;
    vek::UniqueFd m_folder;
};
