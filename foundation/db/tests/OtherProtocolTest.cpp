// A record file is only ever used under the layout and protocol it was made
// for. A file of an earlier build (one environment a part, its meta values in
// a record at the key of eight zero bytes, with or without the protocol
// number; or its records in the database "records" and its meta values in the
// database "meta") and a file of another protocol number are refused at open,
// by the kit, by the record-file class and by difrec, with a line that names
// the file and the way over, and are left exactly as they were, while
// processes of the build that made them (still running while the unit's
// programs are replaced) go on writing them. What an earlier build left
// beside a file of this build's decides nothing: the file opens.
#include "DbTestSupport.h"

#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifTable.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/isam/Entries.h"
#include "platform/isam/FileLayout.h"

#include <fcntl.h>
#include <lmdb.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

using dbtest::EndWithTest;
using dbtest::MakeDif;
using dbtest::TempDir;
using dbtest::WaitFor;

namespace {

using Difs = DifTable<DB_CTree>;
using Bytes = std::basic_string<unsigned char>;

constexpr char k_szRefusal[] =
    "vek_dif.dat: a record file of another build's layout or locking; it is not opened, and left as it is. Move its "
    "records over with \"difrec dump\" under the build that made it, then \"difrec load\" under this one\n";
constexpr char k_szOpenLine[] = "DB_CTree::Open() Error #13 in OpenCtFile( m_DB )";
// The parts of the record database: its data file, key index and value index.
const char* const k_apszParts[] = {"dat", "idx", "idx2"};

Bytes BytesOf(const MDB_val& v) { return Bytes(static_cast<const unsigned char*>(v.mv_data), v.mv_size); }
Bytes TextBytes(const char* psz) { return Bytes(reinterpret_cast<const unsigned char*>(psz), std::strlen(psz)); }
Bytes Number(uint64_t value)
{
    Bytes bytes(8, 0);
    byteorder::PutBe64(&bytes[0], value);
    return bytes;
}

// One part of a record file, as LMDB holds it: its meta values and its
// records by position, or its entries (key and position).
struct PartImage {
    isam::MetaValues meta;
    std::map<Bytes, Bytes> records;
};
using FileImage = std::map<std::string, PartImage>;

// An environment of one file, opened as a test opens it, or as an earlier
// build did: with LMDB's lock file beside it (a table of protocol 3's 510
// readers), or without one.
class Env {
public:
    Env(const std::string& file, unsigned flags, bool bLockFile = false)
    {
        mdb_env_create(&m_env);
        mdb_env_set_maxdbs(m_env, 16);
        mdb_env_set_maxreaders(m_env, 510);
        mdb_env_set_mapsize(m_env, size_t{1} << 30);
        if (mdb_env_open(m_env, file.c_str(), MDB_NOSUBDIR | flags | (bLockFile ? 0 : MDB_NOLOCK), 0664) != 0) {
            mdb_env_close(m_env);
            m_env = nullptr;
        }
    }
    ~Env()
    {
        if (m_txn != nullptr)
            mdb_txn_abort(m_txn);
        if (m_env != nullptr)
            mdb_env_close(m_env);
    }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

    bool Begin(unsigned flags) { return m_env != nullptr && mdb_txn_begin(m_env, nullptr, flags, &m_txn) == 0; }
    bool Commit()
    {
        MDB_txn* txn = m_txn;
        m_txn = nullptr;
        return txn != nullptr && mdb_txn_commit(txn) == 0;
    }
    // A database of the environment (the main one without a name), in the
    // order of the kit's keys when bKitOrder.
    bool Db(const char* pszName, unsigned flags, bool bKitOrder, MDB_dbi& dbi)
    {
        return mdb_dbi_open(m_txn, pszName, flags, &dbi) == 0 &&
               (!bKitOrder || mdb_set_compare(m_txn, dbi, isam::CompareKeys) == 0);
    }
    bool Put(MDB_dbi dbi, const Bytes& key, const Bytes& value)
    {
        MDB_val k{key.size(), const_cast<unsigned char*>(key.data())};
        MDB_val v{value.size(), const_cast<unsigned char*>(value.data())};
        return mdb_put(m_txn, dbi, &k, &v, 0) == 0;
    }
    bool Get(MDB_dbi dbi, const Bytes& key, Bytes& value)
    {
        MDB_val k{key.size(), const_cast<unsigned char*>(key.data())}, v{};
        if (mdb_get(m_txn, dbi, &k, &v) != 0)
            return false;
        value = BytesOf(v);
        return true;
    }
    bool ReadAll(MDB_dbi dbi, std::map<Bytes, Bytes>& all)
    {
        MDB_cursor* cursor = nullptr;
        if (mdb_cursor_open(m_txn, dbi, &cursor) != 0)
            return false;
        MDB_val k{}, v{};
        int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST);
        for (; rc == 0; rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT))
            all[BytesOf(k)] = BytesOf(v);
        mdb_cursor_close(cursor);
        return rc == MDB_NOTFOUND;
    }

private:
    MDB_env* m_env = nullptr;
    MDB_txn* m_txn = nullptr;
};

// Every part of a file this build made, read with LMDB alone.
bool ReadImage(const std::string& dataFile, FileImage& image)
{
    Env env(dataFile, MDB_RDONLY);
    MDB_dbi layout = 0;
    std::map<Bytes, Bytes> metas;
    if (!env.Begin(MDB_RDONLY) || !env.Db("layout", 0, false, layout) || !env.ReadAll(layout, metas))
        return false;
    for (const auto& [name, value] : metas) {
        const std::string part(name.begin(), name.end());
        if (part == "protocol")
            continue;
        PartImage& p = image[part];
        p.meta.cKind = static_cast<char>(value.at(0));
        p.meta.keyLength = byteorder::GetBe64(&value.at(1));
        p.meta.keyType = byteorder::GetBe64(&value.at(9));
        p.meta.dataLength = byteorder::GetBe64(&value.at(17));
        p.meta.next = byteorder::GetBe64(&value.at(25));
        MDB_dbi dbi = 0;
        if (!env.Db(part.c_str(), 0, p.meta.cKind == 'I', dbi) || !env.ReadAll(dbi, p.records))
            return false;
    }
    return image.size() == 3;
}

enum class Earlier {
    Protocol3,    // one environment a part with LMDB's lock file, protocol 3 in its meta record
    ReaderTable,  // one environment a part, a meta record without a protocol, the kit's own table of readers
    FlockBuild,   // the databases "records" and "meta", writers under the flock alone
};

// A part's meta record as the builds with one environment a part kept it,
// at the key of eight zero bytes: the kind, then the numbers big-endian, the
// protocol last where the build wrote one.
Bytes MetaRecord(const isam::MetaValues& meta, bool bWithProtocol)
{
    Bytes record(1, static_cast<unsigned char>(meta.cKind));
    for (const uint64_t value : {meta.keyLength, meta.keyType, meta.dataLength, meta.next})
        record += Number(value);
    if (bWithProtocol)
        record += Number(3);
    return record;
}

// Writes the record file base ("base.dat", "base.idx", "base.idx2") as an
// earlier build kept it, with what that build left beside it.
bool WriteEarlierFiles(const std::string& base, const FileImage& image, Earlier build)
{
    for (const char* pszPart : k_apszParts) {
        const PartImage& part = image.at(pszPart);
        const std::string file = base + "." + pszPart;
        Env env(file, 0, build == Earlier::Protocol3);
        MDB_dbi records = 0, meta = 0;
        if (!env.Begin(0))
            return false;
        bool bWritten = true;
        if (build == Earlier::FlockBuild) {
            // Its meta values by name, its index keys zero-padded to the
            // index's length.
            bWritten = env.Db("meta", MDB_CREATE, false, meta) && env.Db("records", MDB_CREATE, false, records) &&
                       env.Put(meta, TextBytes("kind"), Bytes(1, static_cast<unsigned char>(part.meta.cKind))) &&
                       env.Put(meta, TextBytes("keylength"), Number(part.meta.keyLength)) &&
                       env.Put(meta, TextBytes("keytype"), Number(part.meta.keyType)) &&
                       env.Put(meta, TextBytes("datalength"), Number(part.meta.dataLength)) &&
                       (part.meta.cKind != 'D' || env.Put(meta, TextBytes("next"), Number(part.meta.next)));
            for (const auto& [key, value] : part.records) {
                Bytes padded = key;
                if (part.meta.cKind == 'I')
                    padded.insert(key.size() - isam::k_PositionSize,
                                  part.meta.keyLength - (key.size() - isam::k_PositionSize), 0);
                bWritten = bWritten && env.Put(records, padded, value);
            }
        } else {
            bWritten = env.Db(nullptr, 0, true, records) && env.Put(records, Bytes(isam::k_PositionSize, 0),
                                                                    MetaRecord(part.meta, build == Earlier::Protocol3));
            for (const auto& [key, value] : part.records)
                bWritten = bWritten && env.Put(records, key, value);
        }
        if (!bWritten || !env.Commit())
            return false;
        if (build == Earlier::ReaderTable)
            std::ofstream(file + "-readers", std::ios::binary) << std::string(64 * 257, '\0');
    }
    return true;
}

// Writes the protocol number of a file of this build's layout.
bool WriteProtocol(const std::string& dataFile, uint64_t protocol)
{
    Env env(dataFile, 0);
    MDB_dbi layout = 0;
    return env.Begin(0) && env.Db("layout", 0, false, layout) &&
           env.Put(layout, TextBytes("protocol"), Number(protocol)) && env.Commit();
}

// Every file of the folder with its bytes; of LMDB's lock files, the
// tables of readers that a reader of any build writes its slot in, only the
// size.
std::map<std::string, std::string> FolderContents(const std::string& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string file = entry.path().filename();
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        if (file.size() > 5 && file.compare(file.size() - 5, 5, "-lock") == 0)
            bytes = "a table of " + std::to_string(bytes.size()) + " bytes";
        contents[file] = bytes;
    }
    return contents;
}

// The files that are not as they were (changed, made or removed).
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after)
{
    std::vector<std::string> changed;
    for (const auto& [file, bytes] : before) {
        const auto it = after.find(file);
        if (it == after.end())
            changed.push_back(file + " (removed)");
        else if (it->second != bytes)
            changed.push_back(file);
    }
    for (const auto& [file, bytes] : after)
        if (before.count(file) == 0)
            changed.push_back(file + " (made)");
    return changed;
}

// A unit root with its record database folder; the record database is
// made by this build, a few of its records interest-list items.
struct Unit {
    TempDir dir;
    std::string root = dir.File("unit");
    std::string folder = root + "/zdn/dif";
    std::string base = folder + "/vek_dif";

    Unit()
    {
        std::filesystem::create_directories(folder);
        dbtest::QuietStdout quiet;
        Difs difs(base.c_str());
        for (const char* pszKey : {"b", "a", "c"})
            EXPECT_EQ(difs.Update(pszKey, MakeDif(pszKey, "value", pszKey[0] == 'c' ? 0 : -1)), k_iDbOk);
    }
    // Replaces the record database by what an earlier build made of the
    // same records.
    bool MakeEarlier(Earlier build) const
    {
        FileImage image;
        if (!ReadImage(base + ".dat", image))
            return false;
        for (const char* pszEnding : {".dat", ".dat-lock", ".lock"})
            std::filesystem::remove(base + pszEnding);
        return WriteEarlierFiles(base, image, build);
    }
};

// Runs difrec on the unit root: its exit status, and what it wrote on its
// standard output and error together; standard input from stdinFile.
int RunDifrec(const std::string& root, std::vector<std::string> args, std::string& said,
              const std::string& stdinFile = "/dev/null")
{
    args.insert(args.begin(), VEK_DIFREC);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envStrings{"VEK_ROOT=" + root};
    for (char** ppsz = environ; *ppsz != nullptr; ++ppsz)
        if (std::strncmp(*ppsz, "VEK_ROOT=", 9) != 0)
            envStrings.push_back(*ppsz);
    std::vector<char*> envp;
    for (std::string& s : envStrings)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    pid_t pid = 0;
    const int iSpawn = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    close(output[0]);
    return iSpawn == 0 ? WaitFor(pid) : -1;
}

// A file of each earlier layout, and one of this layout under another
// protocol number, is refused by every way in: the kit's open through the
// record-file class and each of difrec's commands, each with the line that
// names the file and the way over. Nothing of the folder changes: no file
// is made or removed, and none is written but LMDB's table of readers
// beside a file whose build keeps one, where a reader of any build takes a
// slot and gives it back. The same file under this build's protocol number
// opens.
TEST(OtherProtocol, AFileOfAnEarlierLayoutOrAnotherProtocolIsRefusedAndLeftAsItWas)
{
    const struct {
        const char* pszWhat;
        std::function<bool(const Unit&)> make;
        bool bOpens;
    } cases[] = {
        {"protocol 3: one environment a part, with LMDB's lock files",
         [](const Unit& u) { return u.MakeEarlier(Earlier::Protocol3); }, false},
        {"the reader-table build: one environment a part, a meta record without a protocol",
         [](const Unit& u) { return u.MakeEarlier(Earlier::ReaderTable); }, false},
        {"the flock build: the databases \"records\" and \"meta\"",
         [](const Unit& u) { return u.MakeEarlier(Earlier::FlockBuild); }, false},
        {"this layout under a later protocol number",
         [](const Unit& u) { return WriteProtocol(u.base + ".dat", isam::k_Protocol + 1); }, false},
        {"this layout under this build's protocol number, written again",
         [](const Unit& u) { return WriteProtocol(u.base + ".dat", isam::k_Protocol); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Unit unit;
        ASSERT_TRUE(c.make(unit));
        const auto before = FolderContents(unit.folder);
        const std::string loadFile = unit.dir.File("load.txt");
        std::ofstream(loadFile) << "\"d\",0,0,\"loaded\"\n";

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int iOpened = 0, iFound = 0, iUpdated = 0;
        {
            Difs difs(unit.base.c_str());
            iOpened = difs.Error();
            iFound = difs.Find("a");
            iUpdated = difs.Update("a", MakeDif("a", "changed"));
        }
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.bOpens) {
            EXPECT_EQ(iOpened, k_iDbOk);
            EXPECT_EQ(iFound, k_iDbOk);
            EXPECT_EQ(iUpdated, k_iDbOk);
            std::string said;
            EXPECT_EQ(RunDifrec(unit.root, {"get", "a"}, said), 0) << said;
            EXPECT_NE(said.find("\"a\",0,0,\"changed\"\n"), std::string::npos) << said;
            continue;
        }
        EXPECT_EQ(iOpened, k_iDbFileError);
        EXPECT_NE(iFound, k_iDbOk);
        EXPECT_NE(iUpdated, k_iDbOk);
        EXPECT_NE(out.find(k_szOpenLine), std::string::npos) << out;
        EXPECT_NE(err.find(k_szRefusal), std::string::npos) << err;

        const std::vector<std::vector<std::string>> commands{
            {"get", "a"}, {"put", "a", "changed"}, {"put", "new", "1"}, {"dump"}, {"load", "-"}};
        for (const auto& command : commands) {
            std::string said;
            EXPECT_EQ(RunDifrec(unit.root, command, said, loadFile), 3) << command[0] << ": " << said;
            EXPECT_NE(said.find(k_szRefusal), std::string::npos) << command[0] << ": " << said;
            EXPECT_NE(said.find(k_szOpenLine), std::string::npos) << command[0] << ": " << said;
        }
        EXPECT_EQ(Changed(before, FolderContents(unit.folder)), std::vector<std::string>{});
    }
}

// What an earlier build left beside a file of this build's (its table of
// readers, its index files with their lock files, the flock build's index
// file) is neither read nor changed, and decides nothing: the file opens,
// for the record-file class and for difrec, and is written.
TEST(OtherProtocol, WhatAnEarlierBuildLeftBesideAFileDecidesNothing)
{
    const struct {
        const char* pszWhat;
        Earlier build;
        std::vector<std::string> left;  // endings of vek_dif
    } cases[] = {
        {"the reader-table build's table of readers", Earlier::ReaderTable, {".dat-readers", ".idx-readers"}},
        {"protocol 3's index files with their lock files",
         Earlier::Protocol3,
         {".idx", ".idx-lock", ".idx2", ".idx2-lock"}},
        {"the flock build's index files", Earlier::FlockBuild, {".idx", ".idx2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Unit earlier, unit;
        ASSERT_TRUE(earlier.MakeEarlier(c.build));
        for (const std::string& ending : c.left)
            std::filesystem::copy_file(earlier.base + ending, unit.base + ending);
        std::map<std::string, std::string> left;
        for (const auto& [file, bytes] : FolderContents(unit.folder))
            if (file != "vek_dif.dat" && file != "vek_dif.dat-lock" && file != "vek_dif.lock")
                left[file] = bytes;
        ASSERT_EQ(left.size(), c.left.size());

        std::string said;
        EXPECT_EQ(RunDifrec(unit.root, {"put", "d", "v", "-1"}, said), 0) << said;
        {
            dbtest::QuietStdout quiet;
            Difs difs(unit.base.c_str());
            EXPECT_EQ(difs.Error(), k_iDbOk);
            for (const char* pszKey : {"a", "b", "c", "d"})
                EXPECT_EQ(difs.Find(pszKey), k_iDbOk) << pszKey;
            char szValue[] = "v", szPattern[] = "?";
            EXPECT_STREQ(difs.FindWild(szValue, szPattern), "d");
        }
        said.clear();
        EXPECT_EQ(RunDifrec(unit.root, {"dump"}, said), 0) << said;
        EXPECT_NE(said.find("\"d\",-1,0,\"v\"\n"), std::string::npos) << said;
        for (const auto& [file, bytes] : FolderContents(unit.folder))
            if (left.count(file) != 0) {
                EXPECT_EQ(bytes, left[file]) << file << " changed";
            }
    }
}

// A writer of an earlier build, played by raw LMDB as that build wrote (its
// turn under the flock on the file, with LMDB's lock file or without one),
// goes on writing while processes of this build try to open the file over
// and over: each is refused, none dies or holds the writer up, and every
// record the writer wrote is there afterwards, in its layout, with nothing
// made beside the file.
TEST(OtherProtocol, AnEarlierWriterGoesOnBesideThisBuildsRefusedOpeners)
{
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
    for (const Earlier build : {Earlier::Protocol3, Earlier::FlockBuild}) {
        const bool bLockFile = build == Earlier::Protocol3;
        SCOPED_TRACE(bLockFile ? "protocol 3" : "the flock build");
        Unit unit;
        ASSERT_TRUE(unit.MakeEarlier(build));
        const std::string dataFile = unit.base + ".dat";
        const auto before = FolderContents(unit.folder);
        void* pvShared = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(pvShared, MAP_FAILED);
        auto* pShared = new (pvShared) Shared{};
        const auto allTried = [pShared] {
            for (const auto& tries : pShared->tries)
                if (tries.load() < k_iTriesEach)
                    return false;
            return true;
        };
        const auto recordKey = [](int i) { return Number(static_cast<uint64_t>(1000 + i)); };
        const auto recordValue = [](int i) { return Bytes(300, static_cast<unsigned char>('a' + i % 26)); };
        std::fflush(stdout);
        const pid_t test = getpid();
        const pid_t writer = fork();
        if (writer == 0) {
            // It ends with the test, however long a busy machine takes.
            EndWithTest(test);
            const int fd = open(dataFile.c_str(), O_RDONLY | O_CLOEXEC);
            // Protocol 3 kept its environment open; the flock build opened
            // it for each write.
            std::unique_ptr<Env> kept = bLockFile ? std::make_unique<Env>(dataFile, 0, true) : nullptr;
            for (int i = 0; i < k_iWrites || !allTried(); ++i) {
                if (flock(fd, LOCK_EX) != 0)
                    _exit(2);
                std::unique_ptr<Env> each = bLockFile ? nullptr : std::make_unique<Env>(dataFile, 0);
                Env& env = bLockFile ? *kept : *each;
                MDB_dbi records = 0;
                const bool bWritten = env.Begin(0) && env.Db(bLockFile ? nullptr : "records", 0, bLockFile, records) &&
                                      env.Put(records, recordKey(i), recordValue(i)) && env.Commit();
                flock(fd, LOCK_UN);
                if (!bWritten)
                    _exit(3);
                pShared->written = i + 1;
            }
            _exit(0);
        }
        // The openers try until the parent closes the pipe, once the writer
        // is done.
        int stop[2];
        ASSERT_EQ(pipe(stop), 0);
        std::vector<pid_t> openers;
        for (int i = 0; i < k_iOpeners; ++i) {
            const pid_t opener = fork();
            if (opener == 0) {
                EndWithTest(test);
                close(stop[1]);
                std::freopen(unit.dir.File("opener" + std::to_string(i)).c_str(), "w", stdout);
                std::freopen("/dev/null", "w", stderr);
                for (;;) {
                    Difs difs(unit.base.c_str());
                    if (difs.Error() == k_iDbOk || difs.Find("a") == k_iDbOk)
                        _exit(4);
                    pShared->tries[i]++;
                    pollfd p{stop[0], POLLIN, 0};
                    if (poll(&p, 1, 0) == 1) {
                        std::fflush(stdout);
                        _exit(0);
                    }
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

        Env env(dataFile, MDB_RDONLY);
        MDB_dbi records = 0;
        ASSERT_TRUE(env.Begin(MDB_RDONLY));
        ASSERT_TRUE(env.Db(bLockFile ? nullptr : "records", 0, bLockFile, records));
        for (int i = 0; i < iWritten; ++i) {
            Bytes value;
            ASSERT_TRUE(env.Get(records, recordKey(i), value)) << i;
            EXPECT_TRUE(value == recordValue(i)) << i;
        }
        // The records the writer wrote changed its files; nothing was made
        // or removed beside them.
        std::vector<std::string> namesBefore, namesAfter;
        for (const auto& [file, bytes] : before)
            namesBefore.push_back(file);
        for (const auto& [file, bytes] : FolderContents(unit.folder))
            namesAfter.push_back(file);
        EXPECT_EQ(namesAfter, namesBefore);
        // Every open of every opener was refused as a file of another build's.
        for (int i = 0; i < k_iOpeners; ++i) {
            std::ifstream in(unit.dir.File("opener" + std::to_string(i)));
            size_t opens = 0;
            std::vector<std::string> others;
            for (std::string line; std::getline(in, line);)
                if (line.find("DB_CTree::Open() Error #") != std::string::npos && ++opens != 0 &&
                    line != k_szOpenLine)
                    others.push_back(line);
            EXPECT_GE(opens, static_cast<size_t>(k_iTriesEach)) << "opener " << i;
            EXPECT_EQ(others, std::vector<std::string>{}) << "opener " << i << ", of " << opens << " opens";
        }
    }
}

}  // namespace
