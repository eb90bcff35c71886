/*
 * Gathers a record file spread over several LMDB files into one new LMDB file, within a single
 * write transaction. The folder is listed for parts and the new file is created exclusively. Each
 * part is then opened read-only, its meta record is checked and handed to the new layout, and its
 * other entries are put under that part. The first failure stops the copying; the transaction is
 * then not committed and the new file is unlinked.
 */
#include "EarlierLayout.h"

#include "Entries.h"
#include "FileLayout.h"
#include "IsamKit.h"

#include "platform/bytes/ByteOrder.h"

#include <dirent.h>
#include <fcntl.h>
#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>

namespace isam {
namespace {

constexpr uint64_t k_EarlierProtocol = 3;
// Bounds the new file's growth: a put that needs more than 4 GiB fails, and the copy ends in
// ISAM_STORE_FAILED.
constexpr size_t k_MapSize = size_t{4} << 30;

const unsigned char k_EarlierMetaKey[k_PositionSize] = {};

// The size must match too: a longer index entry that merely begins with the same bytes is an
// ordinary entry and has to be copied.
bool IsEarlierMetaKey(const MDB_val& key)
{
    return key.mv_size == k_PositionSize && std::memcmp(key.mv_data, k_EarlierMetaKey, k_PositionSize) == 0;
}

// LMDB opens its files only by a path: the name is handed to it through the
// folder's descriptor.
std::string PathIn(int iFolder, const std::string& leaf)
{
    // Folder descriptor 5 and leaf a.dat give /proc/self/fd/5/a.dat, which still leads into the
    // open folder after a rename.
    return "/proc/self/fd/" + std::to_string(iFolder) + "/" + leaf;
}

// The parts of the record file base in the folder, by part name ("dat",
// "idx", "idx2", ...), each a plain file.
std::map<std::string, std::string> PartsOf(int iFolder, const std::string& base)
{
    std::map<std::string, std::string> parts;
    // closedir closes the descriptor under it, so the listing runs on a duplicate and the caller's
    // iFolder stays open.
    const int fd = fcntl(iFolder, F_DUPFD_CLOEXEC, 0);
    DIR* pDir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (pDir == nullptr) {
        if (fd >= 0)
            close(fd);
        return parts;
    }
    const std::string prefix = base + ".";
    while (const dirent* pEntry = readdir(pDir)) {
        const std::string name = pEntry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string part = name.substr(prefix.size());
        // Takes idx and idx12 but not idx2a; for plain idx the search starts at the end and finds
        // nothing.
        const bool bIndex =
            part.compare(0, 3, "idx") == 0 && part.find_first_not_of("0123456789", 3) == std::string::npos;
        struct stat st {};
        if ((part == "dat" || bIndex) && fstatat(iFolder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            parts[part] = name;
    }
    closedir(pDir);
    return parts;
}

struct EnvCloser {
    void operator()(MDB_env* env) const { mdb_env_close(env); }
};
using Env = std::unique_ptr<MDB_env, EnvCloser>;

Env OpenEnv(int iFolder, const std::string& leaf, unsigned flags, MDB_dbi maxDbs)
{
    MDB_env* env = nullptr;
    if (mdb_env_create(&env) != 0)
        return nullptr;
    // Owned before the settings are made, since LMDB wants the handle closed even when opening it
    // fails.
    Env held(env);
    // With MDB_NOLOCK, LMDB does no locking of its own, so keeping other writers out is left to
    // the callers.
    if (mdb_env_set_mapsize(env, k_MapSize) != 0 || mdb_env_set_maxdbs(env, maxDbs) != 0 ||
        mdb_env_open(env, PathIn(iFolder, leaf).c_str(), MDB_NOSUBDIR | MDB_NOLOCK | flags, 0664) != 0)
        return nullptr;
    return held;
}

// The previous build's meta record: this build's meta values, then the
// protocol.
bool ReadEarlierMeta(const MDB_val& data, MetaValues& meta)
{
    const auto* p = static_cast<const unsigned char*>(data.mv_data);
    return data.mv_size == k_MetaValuesSize + 8 && ReadMetaValues(p, meta) &&
           byteorder::GetBe64(p + k_MetaValuesSize) == k_EarlierProtocol;
}

// Copies one part, read from its own file, into the new file's transaction.
int CopyPart(int iFolder, const std::string& leaf, const std::string& part, FileLayout& layout, MDB_txn* target)
{
    Env source = OpenEnv(iFolder, leaf, MDB_RDONLY, 0);
    MDB_txn* txn = nullptr;
    MDB_dbi main = 0;
    if (!source || mdb_txn_begin(source.get(), nullptr, MDB_RDONLY, &txn) != 0)
        return ISAM_NO_FILE;
    MDB_val key{sizeof k_EarlierMetaKey, const_cast<unsigned char*>(k_EarlierMetaKey)};
    MDB_val data{};
    MetaValues meta;
    // The kind must also agree with the file's name: dat has to say D, and an idx part must not.
    int iResult = mdb_dbi_open(txn, nullptr, 0, &main) == 0 && mdb_get(txn, main, &key, &data) == 0 &&
                          ReadEarlierMeta(data, meta) && (meta.cKind == 'D') == (part == "dat")
                      ? 0
                      : static_cast<int>(ISAM_NO_FILE);
    if (iResult == 0 && meta.cKind == 'I' && mdb_set_compare(txn, main, CompareKeys) != 0)
        iResult = ISAM_NO_FILE;
    if (iResult == 0 && layout.AddPart(target, part, meta) != 0)
        iResult = ISAM_STORE_FAILED;
    const Part* pPart = iResult == 0 ? layout.Find(part) : nullptr;
    MDB_cursor* cursor = nullptr;
    if (pPart != nullptr && mdb_cursor_open(txn, main, &cursor) == 0) {
        int rc = mdb_cursor_get(cursor, &key, &data, MDB_FIRST);
        for (; rc == 0 && iResult == 0; rc = mdb_cursor_get(cursor, &key, &data, MDB_NEXT))
            if (!IsEarlierMetaKey(key) && mdb_put(target, pPart->dbi, &key, &data, 0) != 0)
                iResult = ISAM_STORE_FAILED;
        // MDB_NOTFOUND is the normal end of the entries; any other code means the part was not
        // read whole.
        if (iResult == 0 && rc != MDB_NOTFOUND)
            iResult = ISAM_NO_FILE;
        mdb_cursor_close(cursor);
    } else if (iResult == 0) {
        iResult = ISAM_NO_FILE;
    }
    // Ends the read before source closes its environment on return.
    mdb_txn_abort(txn);
    return iResult;
}

}  // namespace

int CopyEarlierRecordFile(int iFolder, const std::string& base, const std::string& newLeaf)
{
    const std::map<std::string, std::string> parts = PartsOf(iFolder, base);
    if (parts.count("dat") == 0)
        return ISAM_NO_FILE;
    // Made here, exclusively: nothing that stands at the name is written over.
    const int fd = openat(iFolder, newLeaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
    if (fd < 0)
        return errno == EEXIST ? ISAM_FILE_EXISTS : ISAM_STORE_FAILED;
    // LMDB opens the file again by path and sets up the empty file as a new environment.
    close(fd);
    int iResult = ISAM_STORE_FAILED;
    {
        Env target = OpenEnv(iFolder, newLeaf, 0, 16);
        MDB_txn* txn = nullptr;
        FileLayout layout;
        if (target && mdb_txn_begin(target.get(), nullptr, 0, &txn) == 0) {
            iResult = layout.Make(txn) == 0 ? 0 : static_cast<int>(ISAM_STORE_FAILED);
            for (const auto& [part, leaf] : parts)
                if (iResult == 0)
                    iResult = CopyPart(iFolder, leaf, part, layout, txn);
            // The commit syncs the copy whole to the disk.
            if (iResult == 0)
                iResult = mdb_txn_commit(txn) == 0 ? 0 : static_cast<int>(ISAM_STORE_FAILED);
            else
                mdb_txn_abort(txn);
        }
    }
    // The inner block has already closed the environment, and a file that stood at the name before
    // returned earlier, so it is not removed here.
    if (iResult != 0)
        unlinkat(iFolder, newLeaf.c_str(), 0);
    return iResult;
}

}  // namespace isam
