// Checks a record file as LMDB will read it, before LMDB reads it.
//
// LMDB trusts its file: it maps as many pages as the newest meta page names
// and follows every page number it finds. A file cut short faults (SIGBUS)
// where LMDB reads past its end; a page number that leads back up the tree,
// a free list that counts more pages than it holds, or keys out of their
// order make it loop, grow without bound, abort on an assertion or answer
// wrongly. So an open reads the file itself first, with plain reads (no
// mapping, no fault):
//   - CheckMetaPages, before LMDB opens the file: both meta pages are LMDB's
//     (kind, magic number, version, this system's page size), and the
//     pages, tree roots and depths they name lie within the file as it is.
//   - CheckCommit, in the open's first read transaction, whose slot keeps
//     the commit's pages from reuse: every page of every tree of the newest
//     commit once (the main database's and the layout's; for a file of this
//     build's layout then the free list's and each part's), each page where
//     its parent says and of the kind its place wants, no page met twice,
//     keys in the order of their database, the counts of each tree's head
//     as found; and the kit's own entries: a data part keys its records by
//     positions, an index holds key-and-position entries of records its data
//     part holds. A file of another build is left to the layout's reading,
//     which refuses it: its writers may change it under the walk.
// Each answers an empty text when the file is whole, or says the first thing
// found wrong ("cut short: ...", "a meta page ...", "page P ...").
#pragma once

#include <cstdint>
#include <string>

namespace isam {

// What a whole file holds, for the record tool's check.
struct CheckedFile {
    uint64_t txnid = 0;
    uint64_t pages = 0;  // in use, with the meta pages
    uint64_t freePages = 0;
    uint64_t parts = 0;
    uint64_t records = 0;  // of the data parts
    uint64_t entries = 0;  // of the indexes
};

std::string CheckMetaPages(int fd);
// The newest commit of the file, whose pages the caller's read transaction
// (at that commit or before it) keeps from reuse.
std::string CheckCommit(int fd, CheckedFile* pChecked = nullptr);

// Says on the standard error that the file named leaf is not opened for the
// fault found; the same refusal again only once a minute has passed.
void RefuseDamaged(const std::string& leaf, const std::string& fault);

}  // namespace isam
