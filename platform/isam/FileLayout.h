// Where a file of the ISAM kit keeps its records and its meta values (its
// kind, key length and type, record length, the least position its next
// record may take, and the protocol it is shared under).
//
// Both live in the main database of the file's environment: the records by
// position or the index entries, and the meta values in one record at the key
// of eight zero bytes, which comes before every record (positions start at 2)
// and every entry (its position is never 0), in the order of CompareKeys and
// in LMDB's own. No named database is rewritten by a commit, and LMDB's own
// tools read the file as one database.
//
// The meta record ends with the number of the protocol the file is shared
// under (how its readers and writers lock it, see IsamStore.h). A file of
// any other protocol or layout is never used: processes of two protocols
// sharing one file would each overwrite pages the other still reads. Earlier
// builds kept a shorter meta record (the table-of-readers protocol) or the
// databases "records" and "meta" (the flock protocol).
#pragma once

#include <lmdb.h>

#include <cstdint>

namespace isam {

// This build's protocol: LMDB's own lock file, writers in turn under an
// exclusive flock on the file, one data sync per commit.
inline constexpr uint64_t k_Protocol = 3;

// The first position of a data file's records: position 0 is no record, and
// the meta record's key is the position 0.
inline constexpr long k_FirstPosition = 2;

struct MetaValues {
    char cKind = 0;  // 'D' data, 'I' index
    uint64_t keyLength = 0;
    uint64_t keyType = 0;
    uint64_t dataLength = 0;
    uint64_t next = 0;  // data files only
    uint64_t protocol = k_Protocol;
};

// True for the key of a file's meta record.
bool IsMetaKey(const MDB_val& key);

class FileLayout {
public:
    enum class Reading { Read, OtherProtocol, Unreadable };

    // Opens the file's main database in txn, in the order of CompareKeys.
    // Returns 0 or an LMDB error.
    int Open(MDB_txn* txn);
    MDB_dbi records() const { return m_records; }

    // Reads the meta values of a file of this build's protocol.
    Reading ReadMeta(MDB_txn* txn, MetaValues& values) const;
    int WriteMeta(MDB_txn* txn, const MetaValues& values) const;

private:
    MDB_dbi m_records = 0;
};

}  // namespace isam
