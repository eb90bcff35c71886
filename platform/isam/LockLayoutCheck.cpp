/*
 * Has the installed LMDB make a small table, then compares the bytes of its lock file with the
 * layout the kit reads by. MakeTableInUse copies the file while a reader and a writer are open,
 * and records what the slot, locks and last commit must show. LayoutFaults takes both and returns
 * a line for each mismatch, so an empty list means the layouts agree.
 */
#include "LockLayoutCheck.h"

#include "LockLayout.h"

#include <lmdb.h>
#include <linux/futex.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace isam::lock_layout {
namespace {

constexpr unsigned k_Readers = 8;

// A read past the end gives zeros, not a failure: in a table cut short the stamp, lock kinds and
// process id then differ from those expected and are reported.
template <typename T>
T At(const std::string& bytes, off_t offset)
{
    T value{};
    if (offset >= 0 && static_cast<size_t>(offset) + sizeof value <= bytes.size())
        std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The mask drops the waiters and owner-died bits that share the word with the holder's thread id.
pid_t HolderOf(const pthread_mutex_t& lock) { return static_cast<pid_t>(lock.__data.__lock & FUTEX_TID_MASK); }

}  // namespace

bool MakeTableInUse(const std::string& folder, std::string& bytes, TableInUse& made, std::string& why)
{
    MDB_env* env = nullptr;
    MDB_txn* write = nullptr;
    MDB_txn* read = nullptr;
    MDB_dbi dbi = 0;
    MDB_val key{1, const_cast<char*>("k")}, value{1, const_cast<char*>("v")};
    int rc = mdb_env_create(&env);
    // Must come before the open, which sizes the table: 8 slots give 128 + 8 * 64 = 640 bytes.
    rc = rc != 0 ? rc : mdb_env_set_maxreaders(env, k_Readers);
    rc = rc != 0 ? rc : mdb_env_open(env, folder.c_str(), MDB_NOTLS, 0600);
    // A commit, then a read at it and the writer lock held.
    rc = rc != 0 ? rc : mdb_txn_begin(env, nullptr, 0, &write);
    rc = rc != 0 ? rc : mdb_dbi_open(write, nullptr, 0, &dbi);
    rc = rc != 0 ? rc : mdb_put(write, dbi, &key, &value, 0);
    rc = rc != 0 ? rc : mdb_txn_commit(write);
    rc = rc != 0 ? rc : mdb_txn_begin(env, nullptr, MDB_RDONLY, &read);
    rc = rc != 0 ? rc : mdb_txn_begin(env, nullptr, 0, &write);
    if (rc == 0) {
        MDB_envinfo info{};
        mdb_env_info(env, &info);
        made.pid = getpid();
        made.writerThread = gettid();
        made.lastCommit = info.me_last_txnid;
        made.readAt = mdb_txn_id(read);
        made.mapped = k_HeadBytes + k_Readers * k_LineBytes;
        // Read before either transaction ends, as ending the write would clear the holder from the
        // writer lock. A file that cannot be read leaves bytes empty, which LayoutFaults reports
        // by its length.
        std::ifstream in(folder + "/lock.mdb", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    } else {
        why = std::string("LMDB did not make a table in use: ") + mdb_strerror(rc);
    }
    // A commit frees its transaction even when it fails, so after an error write may dangle and is
    // left alone.
    if (write != nullptr && rc == 0)
        mdb_txn_abort(write);
    if (read != nullptr)
        mdb_txn_abort(read);
    if (env != nullptr)
        mdb_env_close(env);
    return rc == 0;
}

std::vector<std::string> LayoutFaults(const std::string& bytes, const TableInUse& made)
{
    std::vector<std::string> faults;
    const auto fault = [&](bool bWrong, const char* pszWhat) {
        if (bWrong)
            faults.emplace_back(pszWhat);
    };
    fault(static_cast<off_t>(bytes.size()) != made.mapped, "the table's length is not a head and a line for each slot");
    fault(At<uint32_t>(bytes, 0) != k_LmdbMagic, "no stamp at the table's first byte");
    fault(At<uint32_t>(bytes, k_FormatOffset) == 0, "no format after the stamp");
    const auto readerLock = At<pthread_mutex_t>(bytes, k_ReaderLockOffset);
    fault(readerLock.__data.__kind != LmdbLockKind() || HolderOf(readerLock) != 0,
          "no free robust lock shared between processes where the reader lock stands");
    fault(At<uint64_t>(bytes, k_LastCommitOffset) != made.lastCommit, "the last commit is not where it stands");
    // The one read transaction took a slot; a write transaction takes none.
    fault(At<uint32_t>(bytes, k_NumReadersOffset) != 1, "the count of slots in use is not where it stands");
    const auto writerLock = At<pthread_mutex_t>(bytes, k_WriterLockOffset);
    fault(writerLock.__data.__kind != LmdbLockKind() || HolderOf(writerLock) != made.writerThread,
          "the writer lock, held, is not where it stands, or not of the robust kind");
    fault(At<uint64_t>(bytes, k_HeadBytes) != made.readAt, "the first slot's commit is not where it stands");
    fault(At<pid_t>(bytes, k_HeadBytes + k_SlotPidOffset) != made.pid, "the first slot's process is not where it stands");
    return faults;
}

}  // namespace isam::lock_layout
