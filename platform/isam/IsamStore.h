// One file of the ISAM kit: an LMDB environment in a single file, opened at
// most once per process (shared by every file number that opens it) and used
// only by the process that opened it: LMDB forbids using an environment
// across fork.
#pragma once

#include "ReaderTable.h"

#include <lmdb.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace isam {

using ByteString = std::basic_string<unsigned char>;

inline constexpr size_t k_PositionSize = 8;
inline constexpr int k_MaxKeyLength = 400;  // LMDB keys are at most 511 bytes

// An index entry: the key zero-padded (or cut) to keyLength bytes, then the
// position big-endian, made in entry (whose room is kept from call to call).
void MakeEntry(const void* pvKey, int keyLength, long pos, ByteString& entry);
long EntryPosition(const ByteString& entry);

class Store {
public:
    enum class Kind { Data, Index };

    // Takes over env, iLockFd (a descriptor of the file, for the lock its
    // writers take turns under), readers (the file's table of readers) and
    // iFolder (the folder the file is named leaf in, for opening it again).
    Store(MDB_env* env, int iLockFd, std::unique_ptr<ReaderTable> readers, int iFolder, std::string leaf, MDB_dbi meta,
          MDB_dbi records, Kind kind, int keyLength);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    Kind kind() const { return m_kind; }
    // The folder the file was opened in, and its name there.
    int folder() const { return m_iFolder; }
    const std::string& leaf() const { return m_leaf; }
    // True when both files were opened in the same folder.
    bool InFolderOf(const Store& other) const { return m_folderId == other.m_folderId; }
    int keyLength() const { return m_kind == Kind::Index ? m_keyLength : 0; }

    // Data files. Each returns 0 or a kit error number.
    int NewRecord(size_t length, long& pos);
    // A new record holding the bytes, in one transaction.
    int AddRecord(const void* pvBuffer, size_t length, long& pos);
    int ReadRecord(long pos, void* pvBuffer, size_t length);
    int WriteRecord(long pos, const void* pvBuffer, size_t length);
    int DeleteRecord(long pos);

    // Index files.
    int AddEntry(const ByteString& entry);
    int DeleteEntry(const ByteString& entry);
    int DeleteEntriesOf(long pos);
    int SeekAtLeast(const ByteString& target, ByteString& found);
    int SeekAfter(const ByteString& current, ByteString& found);
    int SeekBefore(const ByteString& current, ByteString& found);
    int SeekFirst(ByteString& found);
    int SeekLast(ByteString& found);

    int Flush();

    // In a child of fork, which never uses the store: lets go of the
    // descriptors that hold locks of its parent's (the writers' lock, the
    // slot of the table of readers), so that they end with the parent.
    void ForgetInChild();

private:
    bool StartReadTxn();
    bool BeginRead();
    void EndRead();
    template <typename Fn>
    int Read(Fn fn);
    template <typename Fn>
    int Write(Fn fn);
    template <typename Steps>
    int Seek(ByteString& found, Steps steps);

    MDB_env* m_env;
    int m_iLockFd;
    std::unique_ptr<ReaderTable> m_readers;
    int m_iFolder;
    MDB_dbi m_meta;
    MDB_dbi m_records;
    MDB_txn* m_pReadTxn = nullptr;        // reused (reset between calls)
    MDB_cursor* m_pReadCursor = nullptr;  // of the records, renewed with it
    // The last record read and the transaction it was read in: read again
    // while no transaction has committed since (a find and the read that
    // follows it read the same record), it is copied from here.
    long m_lReadPos = 0;
    size_t m_uReadTxnId = 0;
    ByteString m_readRecord;
    std::string m_leaf;
    std::pair<dev_t, ino_t> m_folderId;
    Kind m_kind;
    int m_keyLength;
};

// Creates a new file named leaf in the open folder (nothing of that name may
// exist, a link neither) and opens it; a file that cannot be made whole is
// removed again.
int CreateStore(int iFolder, const std::string& leaf, Store::Kind kind, int keyLength, int keyType, int dataLength,
                std::shared_ptr<Store>& store);
// Opens an existing file of the kit named leaf in the open folder (shared
// with other openers in the process): only a plain file, a link at the name
// not followed.
int OpenStore(int iFolder, const std::string& leaf, std::shared_ptr<Store>& store);

}  // namespace isam
