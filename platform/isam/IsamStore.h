// One file of the ISAM kit: an LMDB environment in a single file, with LMDB's
// lock file beside it, opened at most once per process (shared by every file
// number that opens it) and used only by the process that opened it: LMDB
// forbids using an environment across fork.
//
// The protocol every process of this build keeps on a file:
//   - A reader holds a slot of LMDB's table of readers (LockFile.h) for as
//     long as the file is open, taken under the table's flock; each call is
//     one short read transaction in it. A reader holds nothing a writer or an
//     opener waits for: a reader stopped inside a call only keeps the pages of
//     its commit from reuse, and the file grows meanwhile by what the writers
//     write.
//   - Writers take turns under an exclusive flock on the file (WritersLock.h),
//     then LMDB's write transaction; no commit is made on a table of readers
//     that is no longer whole.
//   - Each commit writes its pages, syncs the file's data, then writes its
//     meta page, which the next commit's sync (or a flush) takes to the disk:
//     a power cut loses at most the last commit of each file, and never
//     leaves one that does not open.
//   - A file of any other protocol is never opened (FileLayout.h).
#pragma once

#include "Entries.h"
#include "FileLayout.h"
#include "LockFile.h"
#include "WritersLock.h"

#include <lmdb.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace isam {

class Store {
public:
    enum class Kind { Data, Index };

    // Takes over env, lockFile (opened before env, closed after it), writers
    // (the file's writers' lock) and iFolder (the folder the file is named
    // leaf in, for opening it again).
    Store(MDB_env* env, std::unique_ptr<LockFile> lockFile, std::unique_ptr<WritersLock> writers, int iFolder,
          std::string leaf);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Reads the file's layout and meta values; the file's kind and key length
    // are known from then on.
    FileLayout::Reading ReadMeta();
    // Makes a new file's layout and writes its meta values.
    int MakeMeta(const MetaValues& meta);
    // A file the open does not take, or could not make: the lock file this
    // open made beside it goes with the store.
    void LeaveNothingBeside() { m_bLeaveNothingBeside = true; }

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

    // Takes this process's last commit to the disk (nothing when it is).
    int Flush();

    // In a child of fork, which never uses the store: lets go of the
    // descriptors that hold locks of its parent's, so that they end with the
    // parent, and never touches the parent's slot of the table of readers.
    void ForgetInChild();

private:
    bool StartReadTxn();
    bool TakeReaderSlot();
    bool ClearDeadReaders();
    bool BeginRead();
    template <typename Fn>
    int Read(Fn fn);
    template <typename Fn>
    int Write(Fn fn);
    template <typename Fn>
    int WriteOnce(Fn& fn);
    template <typename Steps>
    int Seek(ByteString& found, Steps steps);

    MDB_env* m_env;
    std::unique_ptr<LockFile> m_lockFile;
    std::unique_ptr<WritersLock> m_writers;
    int m_iFolder;
    FileLayout m_layout;
    MDB_dbi m_records = 0;                // m_layout's
    MDB_txn* m_pReadTxn = nullptr;        // holds the slot; reset between calls
    MDB_cursor* m_pReadCursor = nullptr;  // of the records, renewed with it
    // The last record read and the transaction it was read in: read again
    // while no transaction has committed since (a find and the read that
    // follows it read the same record), it is copied from here.
    long m_lReadPos = 0;
    size_t m_uReadTxnId = 0;
    ByteString m_readRecord;
    std::string m_leaf;
    std::pair<dev_t, ino_t> m_folderId;
    Kind m_kind = Kind::Data;
    int m_keyLength = 0;
    bool m_bCommitNotOnDisk = false;  // the meta page of this process's last commit
    bool m_bInChild = false;
    bool m_bLeaveNothingBeside = false;
    bool m_bSaidBrokenTable = false;
};

// Lets the process's registry of open files forget the closed ones.
void ForgetClosedStores();

// Creates a new file named leaf in the open folder (nothing of that name may
// exist, a link neither) and opens it; a file that cannot be made whole is
// removed again.
int CreateStore(int iFolder, const std::string& leaf, Store::Kind kind, int keyLength, int keyType, int dataLength,
                std::shared_ptr<Store>& store);
// Opens an existing file of the kit named leaf in the open folder (shared
// with other openers in the process): only a plain file, a link at the name
// not followed. A file of another protocol is refused (ISAM_OTHER_PROTOCOL),
// with a line on the standard error, and left as it is.
int OpenStore(int iFolder, const std::string& leaf, std::shared_ptr<Store>& store);

}  // namespace isam
