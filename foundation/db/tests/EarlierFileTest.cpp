// Record files made by earlier builds keep their records in the database
// "records", their index keys zero-padded to the index's length, and their
// writers take turns under the flock on the file, which processes of those
// builds (still running while the unit's programs are replaced) take. This
// build reads, moves through, adds to and deletes from them as before, and its
// writers take that flock there; in a file this build made, they take the
// writers' mutex of its table of readers instead.
#include "DbTestSupport.h"

#include "foundation/db/DB_CTree.h"
#include "foundation/db/Table.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/isam/FileLayout.h"
#include "platform/isam/IsamKit.h"

#include <fcntl.h>
#include <lmdb.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using dbtest::KeysInOrder;
using dbtest::MakeErr;
using dbtest::QuietStdout;
using dbtest::TempDir;
using dbtest::WaitChannel;
using dbtest::WaitFor;

namespace {

using ErrTable = Table<ERR, DB_CTree>;
using Bytes = std::basic_string<unsigned char>;

constexpr size_t k_PositionSize = 8;

Bytes BytesOf(const MDB_val& v) { return Bytes(static_cast<const unsigned char*>(v.mv_data), v.mv_size); }

MDB_env* OpenEnv(const std::string& file, unsigned flags)
{
    MDB_env* env = nullptr;
    mdb_env_create(&env);
    mdb_env_set_maxdbs(env, 2);
    mdb_env_set_mapsize(env, size_t{1} << 30);
    if (mdb_env_open(env, file.c_str(), MDB_NOSUBDIR | MDB_NOLOCK | flags, 0664) != 0) {
        mdb_env_close(env);
        return nullptr;
    }
    return env;
}

// Rewrites a file this build made as an earlier build made it: its meta
// values in the database "meta" by name, its records in the database
// "records", and an index's keys zero-padded to the index's length. Its table
// of readers goes, as one an earlier build made holds no writers' mutex.
bool RewriteAsEarlierBuild(const std::string& file)
{
    std::map<Bytes, Bytes> records;
    isam::MetaValues meta;
    MDB_env* env = OpenEnv(file, MDB_RDONLY);
    if (env == nullptr)
        return false;
    MDB_txn* txn = nullptr;
    isam::FileLayout layout;
    MDB_cursor* cursor = nullptr;
    bool bRead = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) == 0 && layout.Open(txn, false) == 0 &&
                 !layout.earlier() && layout.ReadMeta(txn, meta) == 0 &&
                 mdb_cursor_open(txn, layout.records(), &cursor) == 0;
    MDB_val k{}, v{};
    for (int rc = bRead ? mdb_cursor_get(cursor, &k, &v, MDB_FIRST) : MDB_NOTFOUND; rc == 0;
         rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT))
        if (!isam::IsMetaKey(k))
            records[BytesOf(k)] = BytesOf(v);
    if (cursor != nullptr)
        mdb_cursor_close(cursor);
    if (txn != nullptr)
        mdb_txn_abort(txn);
    mdb_env_close(env);
    if (!bRead)
        return false;

    const std::string earlier = file + ".earlier";
    env = OpenEnv(earlier, 0);
    if (env == nullptr)
        return false;
    MDB_dbi metaDb = 0, recordsDb = 0;
    bool bWritten = mdb_txn_begin(env, nullptr, 0, &txn) == 0 && mdb_dbi_open(txn, "meta", MDB_CREATE, &metaDb) == 0 &&
                    mdb_dbi_open(txn, "records", MDB_CREATE, &recordsDb) == 0;
    const auto put = [&](MDB_dbi dbi, Bytes key, Bytes value) {
        MDB_val k{key.size(), &key[0]}, v{value.size(), value.empty() ? nullptr : &value[0]};
        bWritten = bWritten && mdb_put(txn, dbi, &k, &v, 0) == 0;
    };
    const auto name = [](const char* psz) { return Bytes(reinterpret_cast<const unsigned char*>(psz), strlen(psz)); };
    const auto number = [](uint64_t value) {
        Bytes bytes(8, 0);
        byteorder::PutBe64(&bytes[0], value);
        return bytes;
    };
    put(metaDb, name("kind"), Bytes(1, static_cast<unsigned char>(meta.cKind)));
    put(metaDb, name("keylength"), number(meta.keyLength));
    put(metaDb, name("keytype"), number(meta.keyType));
    put(metaDb, name("datalength"), number(meta.dataLength));
    if (meta.cKind == 'D')
        put(metaDb, name("next"), number(meta.next));
    for (const auto& [entry, value] : records) {
        Bytes padded = entry;
        if (meta.cKind == 'I')
            padded.insert(entry.size() - k_PositionSize, meta.keyLength - (entry.size() - k_PositionSize), 0);
        put(recordsDb, padded, value);
    }
    bWritten = bWritten && mdb_txn_commit(txn) == 0;
    mdb_env_close(env);
    return bWritten && std::rename(earlier.c_str(), file.c_str()) == 0 && unlink((file + "-readers").c_str()) == 0;
}

bool HasEarlierLayout(const std::string& file)
{
    MDB_env* env = OpenEnv(file, MDB_RDONLY);
    MDB_txn* txn = nullptr;
    MDB_dbi records = 0;
    const bool bEarlier = env != nullptr && mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) == 0 &&
                          mdb_dbi_open(txn, "records", 0, &records) == 0;
    if (txn != nullptr)
        mdb_txn_abort(txn);
    if (env != nullptr)
        mdb_env_close(env);
    return bEarlier;
}

std::vector<std::string> KeysBackwards(ErrTable& table)
{
    std::vector<std::string> keys;
    for (int rc = table.Last(); rc == 0; rc = table.Previous()) {
        ERR err;
        EXPECT_EQ(table.Read(&err), k_iDbOk);
        keys.insert(keys.begin(), std::string(err.szErrorID) + "=" + err.szData);
    }
    return keys;
}

TEST(EarlierFile, ReadsMovesAddsAndDeletesAsBefore)
{
    TempDir dir;
    const std::string name = dir.File("t");
    {
        QuietStdout quiet;
        ErrTable table(name.c_str());
        for (const char* pszKey : {"b", "a", "ab", "c", "ab"})
            ASSERT_EQ(table.Append(pszKey, MakeErr(pszKey, pszKey[1] == '\0' ? "1" : "2")), k_iDbOk);
    }
    ASSERT_TRUE(RewriteAsEarlierBuild(name + ".dat"));
    ASSERT_TRUE(RewriteAsEarlierBuild(name + ".idx"));

    QuietStdout quiet;
    ErrTable table(name.c_str());
    ASSERT_EQ(table.Error(), k_iDbOk);
    const std::vector<std::string> before{"a=1", "ab=2", "ab=2", "b=1", "c=1"};
    EXPECT_EQ(KeysInOrder(table), before);
    EXPECT_EQ(KeysBackwards(table), before);
    EXPECT_EQ(table.Find("ab"), k_iDbOk);
    EXPECT_EQ(table.Find("bc"), k_iDbNotFound);
    EXPECT_EQ(table.FindGTE("bc"), k_iDbOk);

    // New keys go between the padded ones, the key given twice after its
    // first two; a record goes with its padded key.
    for (const char* pszKey : {"aa", "abc", "ab", ""})
        ASSERT_EQ(table.Append(pszKey, MakeErr(pszKey, "3")), k_iDbOk) << pszKey;
    ASSERT_EQ(table.Delete("b"), k_iDbOk);
    const std::vector<std::string> after{"=3", "a=1", "aa=3", "ab=2", "ab=2", "ab=3", "abc=3", "c=1"};
    EXPECT_EQ(KeysInOrder(table), after);
    EXPECT_EQ(KeysBackwards(table), after);
    EXPECT_EQ(table.Find("b"), k_iDbNotFound);
    EXPECT_EQ(table.RecordCount(), 8);
    EXPECT_TRUE(HasEarlierLayout(name + ".dat"));
    EXPECT_TRUE(HasEarlierLayout(name + ".idx"));
}

// A writer with the file already open appends while another process holds
// the flock on the data file, as an earlier build's writer does: in a file an
// earlier build made it waits for the flock; in one this build made it does
// not.
TEST(EarlierFile, ItsWritersTakeTheFlockOfEarlierBuilds)
{
    for (const bool bEarlier : {true, false}) {
        SCOPED_TRACE(bEarlier ? "made by an earlier build" : "made by this build");
        TempDir dir;
        const std::string name = dir.File("t");
        {
            QuietStdout quiet;
            ErrTable table(name.c_str());
            ASSERT_EQ(table.Append("a", MakeErr("a", "1")), k_iDbOk);
        }
        if (bEarlier) {
            ASSERT_TRUE(RewriteAsEarlierBuild(name + ".dat"));
            ASSERT_TRUE(RewriteAsEarlierBuild(name + ".idx"));
        }
        int opened[2], go[2];
        ASSERT_EQ(pipe(opened), 0);
        ASSERT_EQ(pipe(go), 0);
        std::fflush(stdout);
        const pid_t writer = fork();
        if (writer == 0) {
            std::freopen("/dev/null", "w", stdout);
            alarm(30);
            ErrTable table(name.c_str());
            char c = 0;
            if (table.Error() != k_iDbOk || write(opened[1], "o", 1) != 1 || read(go[0], &c, 1) != 1)
                _exit(2);
            _exit(table.Append("b", MakeErr("b", "2")) == k_iDbOk ? 0 : 3);
        }
        close(opened[1]);
        close(go[0]);
        char c = 0;
        ASSERT_EQ(read(opened[0], &c, 1), 1);
        const int fd = open((name + ".dat").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        ASSERT_EQ(write(go[1], "g", 1), 1);
        bool bWaited = false;
        bool bEnded = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!bWaited && !bEnded && std::chrono::steady_clock::now() < deadline) {
            bWaited = WaitChannel(writer) == "locks_lock_inode_wait";
            siginfo_t info{};
            bEnded = !bWaited && waitid(P_PID, writer, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == writer;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(bWaited, bEarlier);
        flock(fd, LOCK_UN);
        close(fd);
        EXPECT_EQ(WaitFor(writer), 0);
        close(opened[0]);
        close(go[1]);
        QuietStdout quiet;
        ErrTable table(name.c_str());
        EXPECT_EQ(KeysInOrder(table), (std::vector<std::string>{"a=1", "b=2"}));
    }
}

}  // namespace
