// Where a file of the ISAM kit keeps its records and its meta values (its
// kind, key length and type, record length and, in a data file, the least
// position its next record may take).
//
// A file made by this build keeps both in the main database of its
// environment: the records by position or the index entries, and the meta
// values in one record at the key of eight zero bytes, which comes before
// every record (positions start at 2) and every entry (its position is never
// 0), in the order of CompareKeys and in LMDB's own. No named database is
// rewritten by a commit, and LMDB's own tools, which take only keys without a
// zero byte for database names, read the file as one database.
//
// A file made by an earlier build keeps its records in the database "records"
// and its meta values in the database "meta", one record a name; it is read
// and written as it is.
#pragma once

#include <lmdb.h>

#include <cstdint>

namespace isam {

struct MetaValues {
    char cKind = 0;  // 'D' data, 'I' index
    uint64_t keyLength = 0;
    uint64_t keyType = 0;
    uint64_t dataLength = 0;
    uint64_t next = 0;  // data files only
};

// True for the key of a file's meta record.
bool IsMetaKey(const MDB_val& key);

class FileLayout {
public:
    // Opens the file's databases in txn (bMake: makes them, in this build's
    // layout), its main database in the order of CompareKeys. Returns 0 or
    // an LMDB error.
    int Open(MDB_txn* txn, bool bMake);

    MDB_dbi records() const { return m_records; }
    bool earlier() const { return m_bEarlier; }

    int ReadMeta(MDB_txn* txn, MetaValues& values) const;
    // Writes every value into a file of this build's layout; into an earlier
    // build's file, the one value that changes once a file is made (a data
    // file's next position).
    int WriteMeta(MDB_txn* txn, const MetaValues& values) const;

private:
    MDB_dbi m_records = 0;
    MDB_dbi m_meta = 0;  // an earlier build's "meta" database
    bool m_bEarlier = false;
};

}  // namespace isam
