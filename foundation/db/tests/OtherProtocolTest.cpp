// A record file is only ever used under the protocol it was made for. Files
// of earlier builds (their records in the database "records" and their
// writers under the flock alone, or a shorter meta record and a table of
// readers of the kit's own beside them) are refused at open with a line that
// names the file and the way over, and left exactly as they were, while
// processes of the build that made them (still running while the unit's
// programs are replaced) go on writing them.
#include "DbTestSupport.h"

#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifTable.h"
#include "foundation/db/Table.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/isam/Entries.h"
#include "platform/isam/FileLayout.h"
#include "platform/isam/IsamKit.h"

#include <fcntl.h>
#include <lmdb.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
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

enum class Earlier { FlockBuild, ReaderTableBuild };

// Rewrites a file this build made as an earlier build made it. The flock
// build kept its meta values in the database "meta" by name, its records in
// the database "records", and an index's keys zero-padded to the index's
// length. The reader-table build kept them in the main database, its meta
// record without the protocol, and its table of readers beside the file.
bool RewriteAsEarlierBuild(const std::string& file, Earlier build = Earlier::FlockBuild)
{
    std::map<Bytes, Bytes> records;
    isam::MetaValues meta;
    MDB_env* env = OpenEnv(file, MDB_RDONLY);
    if (env == nullptr)
        return false;
    MDB_txn* txn = nullptr;
    isam::FileLayout layout;
    MDB_cursor* cursor = nullptr;
    bool bRead = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) == 0 && layout.Open(txn) == 0 &&
                 layout.ReadMeta(txn, meta) == isam::FileLayout::Reading::Read &&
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
    bool bWritten = mdb_txn_begin(env, nullptr, 0, &txn) == 0;
    if (build == Earlier::ReaderTableBuild) {
        // The meta record then the records, in the main database.
        Bytes metaRecord(1, static_cast<unsigned char>(meta.cKind));
        for (const uint64_t value : {meta.keyLength, meta.keyType, meta.dataLength, meta.next}) {
            unsigned char bytes[8];
            byteorder::PutBe64(bytes, value);
            metaRecord.append(bytes, sizeof bytes);
        }
        records[Bytes(k_PositionSize, 0)] = metaRecord;
        bWritten = bWritten && mdb_dbi_open(txn, nullptr, 0, &recordsDb) == 0 &&
                   mdb_set_compare(txn, recordsDb, isam::CompareKeys) == 0;
        for (auto& [key, value] : records) {
            MDB_val k{key.size(), const_cast<unsigned char*>(key.data())};
            MDB_val v{value.size(), const_cast<unsigned char*>(value.data())};
            bWritten = bWritten && mdb_put(txn, recordsDb, &k, &v, 0) == 0;
        }
        bWritten = bWritten && mdb_txn_commit(txn) == 0;
        mdb_env_close(env);
        std::ofstream(file + "-readers") << std::string(64 * 257, '\0');
        return bWritten && std::rename(earlier.c_str(), file.c_str()) == 0 && unlink((file + "-lock").c_str()) == 0;
    }
    bWritten = bWritten && mdb_dbi_open(txn, "meta", MDB_CREATE, &metaDb) == 0 &&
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
    return bWritten && std::rename(earlier.c_str(), file.c_str()) == 0 && unlink((file + "-lock").c_str()) == 0;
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

// Every file of the folder with its bytes.
std::map<std::string, std::string> FolderContents(const std::string& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        contents[entry.path().filename()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return contents;
}

// Rewrites the protocol number at the end of the meta record of a file this
// build made; its lock file goes, as with a file of another protocol.
bool MarkProtocol(const std::string& file, uint64_t protocol)
{
    MDB_env* env = OpenEnv(file, 0);
    MDB_txn* txn = nullptr;
    MDB_dbi main = 0;
    unsigned char zeros[k_PositionSize] = {};
    MDB_val key{sizeof zeros, zeros}, value{};
    bool bDone = env != nullptr && mdb_txn_begin(env, nullptr, 0, &txn) == 0 &&
                 mdb_dbi_open(txn, nullptr, 0, &main) == 0 && mdb_set_compare(txn, main, isam::CompareKeys) == 0 &&
                 mdb_get(txn, main, &key, &value) == 0 && value.mv_size == 41;
    if (bDone) {
        Bytes record(static_cast<const unsigned char*>(value.mv_data), value.mv_size);
        byteorder::PutBe64(&record[33], protocol);
        MDB_val changed{record.size(), &record[0]};
        bDone = mdb_put(txn, main, &key, &changed, 0) == 0 && mdb_txn_commit(txn) == 0;
    } else if (txn != nullptr) {
        mdb_txn_abort(txn);
    }
    if (env != nullptr)
        mdb_env_close(env);
    return bDone && unlink((file + "-lock").c_str()) == 0;
}

// A file of each other protocol is refused at open: the line names the file
// and the way over, and nothing of the folder changes, not a byte. A file of
// this build's own, with its protocol number, opens.
TEST(OtherProtocol, AFileOfAnotherProtocolIsRefusedAndLeftAsItWas)
{
    const struct {
        const char* pszWhat;
        std::function<bool(const std::string&)> rewrite;
    } cases[] = {
        {"the flock build's layout", [](const std::string& f) { return RewriteAsEarlierBuild(f); }},
        {"the reader-table build's layout",
         [](const std::string& f) { return RewriteAsEarlierBuild(f, Earlier::ReaderTableBuild); }},
        {"another protocol number", [](const std::string& f) { return MarkProtocol(f, 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        TempDir dir;
        const std::string name = dir.File("t");
        {
            QuietStdout quiet;
            ErrTable table(name.c_str());
            for (const char* pszKey : {"b", "a"})
                ASSERT_EQ(table.Append(pszKey, MakeErr(pszKey, "1")), k_iDbOk);
        }
        ASSERT_TRUE(c.rewrite(name + ".dat"));
        ASSERT_TRUE(c.rewrite(name + ".idx"));
        std::remove((name + ".lock").c_str());
        const auto before = FolderContents(dir.Path());
        testing::internal::CaptureStderr();
        {
            QuietStdout quiet;
            ErrTable table(name.c_str());
            EXPECT_NE(table.Error(), k_iDbOk);
            EXPECT_NE(table.Find("a"), k_iDbOk);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("t.dat: a record file of another build's layout or locking; it is not opened"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("\"difrec dump\" under the build that made it, then \"difrec load\" under this one"),
                  std::string::npos);
        std::remove((name + ".lock").c_str());
        EXPECT_EQ(FolderContents(dir.Path()), before);
    }
    TempDir dir;
    const std::string name = dir.File("t");
    QuietStdout quiet;
    ErrTable table(name.c_str());
    ASSERT_EQ(table.Append("a", MakeErr("a", "1")), k_iDbOk);
    ASSERT_TRUE(MarkProtocol(name + ".dat", isam::k_Protocol));
    ErrTable again(name.c_str());
    EXPECT_EQ(again.Find("a"), k_iDbOk);
}

// A writer of the flock build, played by raw LMDB under the flock on the file
// as that build wrote, goes on writing while processes of this build try to
// open the file over and over: each is refused, none reads a torn record or
// dies, and every record the writer wrote is there afterwards, in its layout.
TEST(OtherProtocol, AnEarlierWriterGoesOnBesideThisBuildsRefusedOpeners)
{
    TempDir dir;
    const std::string name = dir.File("t");
    {
        QuietStdout quiet;
        ErrTable table(name.c_str());
        ASSERT_EQ(table.Append("a", MakeErr("a", "1")), k_iDbOk);
    }
    ASSERT_TRUE(RewriteAsEarlierBuild(name + ".dat"));
    ASSERT_TRUE(RewriteAsEarlierBuild(name + ".idx"));
    // The writer writes at least its 300 records, and goes on until every
    // opener has been refused a few times, so that each tries beside it
    // however the machine shares its time.
    constexpr int k_iWrites = 300;
    constexpr int k_iOpeners = 4;
    constexpr int k_iTriesEach = 3;
    struct Shared {
        std::atomic<int> tries[k_iOpeners];
        std::atomic<int> written;
    };
    void* pvShared = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pvShared, MAP_FAILED);
    auto* pShared = new (pvShared) Shared{};
    const auto allTried = [pShared] {
        for (const auto& tries : pShared->tries)
            if (tries.load() < k_iTriesEach)
                return false;
        return true;
    };
    std::fflush(stdout);
    const pid_t writer = fork();
    if (writer == 0) {
        alarm(120);
        const int fd = open((name + ".dat").c_str(), O_RDONLY | O_CLOEXEC);
        for (int i = 0; i < k_iWrites || !allTried(); ++i) {
            if (flock(fd, LOCK_EX) != 0)
                _exit(2);
            MDB_env* env = OpenEnv(name + ".dat", 0);
            MDB_txn* txn = nullptr;
            MDB_dbi records = 0;
            unsigned char pos[8];
            byteorder::PutBe64(pos, static_cast<uint64_t>(1000 + i));
            std::string value(300, static_cast<char>('a' + i % 26));
            MDB_val k{sizeof pos, pos}, v{value.size(), &value[0]};
            const bool bWritten = env != nullptr && mdb_txn_begin(env, nullptr, 0, &txn) == 0 &&
                                  mdb_dbi_open(txn, "records", 0, &records) == 0 &&
                                  mdb_put(txn, records, &k, &v, 0) == 0 && mdb_txn_commit(txn) == 0;
            if (env != nullptr)
                mdb_env_close(env);
            flock(fd, LOCK_UN);
            if (!bWritten)
                _exit(3);
            pShared->written = i + 1;
        }
        _exit(0);
    }
    // The openers try until the parent closes the pipe, once the writer is
    // done.
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    std::vector<pid_t> openers;
    for (int i = 0; i < k_iOpeners; ++i) {
        const pid_t opener = fork();
        if (opener == 0) {
            alarm(120);
            close(stop[1]);
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            for (;;) {
                ErrTable table(name.c_str());
                if (table.Error() == k_iDbOk || table.Find("a") == k_iDbOk)
                    _exit(4);
                pShared->tries[i]++;
                struct pollfd p {
                    stop[0], POLLIN, 0
                };
                if (poll(&p, 1, 0) == 1)
                    _exit(0);
            }
        }
        openers.push_back(opener);
    }
    close(stop[0]);
    EXPECT_EQ(WaitFor(writer), 0);
    close(stop[1]);
    for (const pid_t opener : openers)
        EXPECT_EQ(WaitFor(opener), 0);
    const int iWritten = pShared->written.load();
    EXPECT_GE(iWritten, k_iWrites);
    munmap(pvShared, sizeof(Shared));
    EXPECT_TRUE(HasEarlierLayout(name + ".dat"));
    MDB_env* env = OpenEnv(name + ".dat", MDB_RDONLY);
    ASSERT_NE(env, nullptr);
    MDB_txn* txn = nullptr;
    MDB_dbi records = 0;
    ASSERT_EQ(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), 0);
    ASSERT_EQ(mdb_dbi_open(txn, "records", 0, &records), 0);
    for (int i = 0; i < iWritten; ++i) {
        unsigned char pos[8];
        byteorder::PutBe64(pos, static_cast<uint64_t>(1000 + i));
        MDB_val k{sizeof pos, pos}, v{};
        ASSERT_EQ(mdb_get(txn, records, &k, &v), 0) << i;
        EXPECT_EQ(std::string(static_cast<const char*>(v.mv_data), v.mv_size),
                  std::string(300, static_cast<char>('a' + i % 26)));
    }
    mdb_txn_abort(txn);
    mdb_env_close(env);
    struct stat st {};
    EXPECT_NE(lstat((name + ".dat-lock").c_str(), &st), 0) << "a lock file was left beside the earlier file";
}

}  // namespace
