// One file of the ISAM kit: an LMDB environment in a single file, opened at
// most once per process (shared by every file number that opens it) and used
// only by the process that opened it: LMDB forbids using an environment
// across fork.
#pragma once

#include "FileLayout.h"
#include "ReaderTable.h"
#include "WritersLock.h"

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

// An index entry: the key cut to keyLength bytes and stripped of its trailing
// zero bytes, then the position big-endian, made in entry (whose room is kept
// from call to call). Keys are mostly far shorter than their index's length:
// short entries keep the index's tree shallow, so an added key writes few
// pages.
void MakeEntry(const void* pvKey, int keyLength, long pos, ByteString& entry);
long EntryPosition(const ByteString& entry);
// The order of the keys of a file: entries (a data file's positions are
// entries with an empty key) compare as their keys zero-padded to one length,
// then by position; an entry written whole, padding and all (as earlier
// builds wrote them), so equals and sorts with its stripped form. The names
// of an earlier build's databases, shorter than any entry, come before every
// entry.
int CompareKeys(const MDB_val* pA, const MDB_val* pB);

class Store {
public:
    enum class Kind { Data, Index };

    // Takes over env, readers (the file's table of readers), writers (the
    // lock its writers take turns under, on that table) and iFolder (the
    // folder the file is named leaf in, for opening it again).
    Store(MDB_env* env, std::unique_ptr<ReaderTable> readers, std::unique_ptr<WritersLock> writers, int iFolder,
          std::string leaf, const FileLayout& layout, Kind kind, int keyLength);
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
    std::unique_ptr<ReaderTable> m_readers;
    std::unique_ptr<WritersLock> m_writers;  // on m_readers
    int m_iFolder;
    FileLayout m_layout;
    MDB_dbi m_records;  // m_layout's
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
