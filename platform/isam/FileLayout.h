// How a record file of the ISAM kit lies in its one LMDB environment.
//
// A record file is one environment file named after its data file ("N.dat"):
// the data file and each index of it are named databases in it ("dat",
// "idx", "idx2", ... after the ending of the name the callers give), so that
// a record and its index entries change in one transaction. The named
// database "layout" holds the protocol the file is shared under and, under
// each part's name, that part's meta values (its kind, key length and type,
// record length, and the least position its next record may take). No call
// of the kit reaches it, and LMDB's own tools read every database of the
// file (mdb_stat -a, mdb_dump -a).
//
// A file of any other protocol or layout is never used: processes of two
// protocols sharing one file would each overwrite pages the other still
// reads, and an earlier layout kept each part in an environment of its own.
// Earlier builds kept no "layout" database: their files hold a meta record
// at the key of eight zero bytes in the main database (one file per part:
// 41 bytes, ending with the protocol number, or 33 bytes without one from
// the build that kept no lock file), or the databases "records" and "meta"
// (that build kept no lock file either).
#pragma once

#include <lmdb.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace isam {

// This build's protocol: one environment per record file, LMDB's own lock
// file, writers in turn under an exclusive flock on the file, each commit
// wholly on the disk before it returns.
inline constexpr uint64_t k_Protocol = 4;

// The named database of the layout, and its key of the protocol.
inline constexpr char k_szLayoutName[] = "layout";
inline constexpr char k_szProtocolKey[] = "protocol";

// The first position of a data file's records: position 0 is no record.
inline constexpr long k_FirstPosition = 2;

struct MetaValues {
    char cKind = 0;  // 'D' data, 'I' index
    uint64_t keyLength = 0;
    uint64_t keyType = 0;
    uint64_t dataLength = 0;
    uint64_t next = 0;  // data files only
};

// A part's meta values as bytes: the kind, then the four numbers
// big-endian. ReadMetaValues is false when they are no part's.
inline constexpr size_t k_MetaValuesSize = 1 + 4 * 8;
bool ReadMetaValues(const unsigned char* pBytes, MetaValues& meta);

// One part of a record file: its database and meta values.
struct Part {
    MDB_dbi dbi = 0;
    MetaValues meta;
};

class FileLayout {
public:
    // OtherProtocol: a file of another build's layout or protocol;
    // EarlierWithoutLockFile: one of an earlier build that kept no lock file
    // beside its files (every build since keeps LMDB's).
    enum class Reading { Read, OtherProtocol, EarlierWithoutLockFile, Unreadable };

    // Reads the protocol and opens every part of the file (txn is committed
    // by the caller so that the handles stay open).
    Reading Read(MDB_txn* txn);
    // Makes the layout of a new file: its protocol, and no part yet.
    int Make(MDB_txn* txn);

    // A new part named name with its meta values; MDB_KEYEXIST when the file
    // has one of that name.
    int AddPart(MDB_txn* txn, const std::string& name, const MetaValues& meta);
    // The part named name, or null.
    const Part* Find(const std::string& name) const;
    int WriteMeta(MDB_txn* txn, const std::string& name, const MetaValues& meta) const;
    // The meta values as txn holds them (a data file's next position changes
    // with its deletes).
    int ReadMeta(MDB_txn* txn, const std::string& name, MetaValues& meta) const;
    // Forgets a part whose making was not committed.
    void ForgetPart(const std::string& name) { m_parts.erase(name); }

private:
    int OpenPart(MDB_txn* txn, const std::string& name, unsigned flags, const MetaValues& meta);

    MDB_dbi m_layout = 0;
    std::map<std::string, Part> m_parts;
};

}  // namespace isam
