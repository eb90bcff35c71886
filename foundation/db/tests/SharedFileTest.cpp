// One record file shared by processes: a reader sees each commit of a writer
// on its next call, processes that open a new file together all open the same
// file, writers killed at any point leave a file that opens cleanly with every
// record they reported saved, and a child of fork leaves its parent's handle
// alone.
#include "DbTestSupport.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifTable.h"
#include "foundation/db/RecordTypes.h"
#include "foundation/db/Table.h"
#include "platform/isam/FileLayout.h"
#include "platform/isam/IsamKit.h"
#include "platform/isam/ReaderTable.h"

#include <fcntl.h>
#include <lmdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

extern char** environ;

using dbtest::MakeDif;
using dbtest::QuietStdout;
using dbtest::TempDir;
using dbtest::WaitChannel;
using dbtest::WaitFor;

namespace {

using Difs = DifTable<DB_CTree>;

// Runs fn in a child process (which has nothing open) and returns its pid.
template <typename Fn>
pid_t Spawn(Fn fn)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        _exit(fn());
    }
    return pid;
}

std::string Key(int i) { return "rec_" + std::to_string(i); }

// Children started together: each blocks in Wait until the parent opens the
// gate, so that all of them reach the record file at the same moment.
class StartingGate {
public:
    StartingGate()
    {
        if (pipe(m_fds) != 0)
            m_fds[0] = m_fds[1] = -1;
    }
    ~StartingGate()
    {
        Open();
        if (m_fds[0] >= 0)
            close(m_fds[0]);
    }
    StartingGate(const StartingGate&) = delete;
    StartingGate& operator=(const StartingGate&) = delete;

    // In a child: returns when the parent has opened the gate.
    void Wait()
    {
        close(m_fds[1]);
        char c = 0;
        while (read(m_fds[0], &c, 1) < 0 && errno == EINTR) {
        }
    }
    // In a child that waits at another gate: it must not hold this one shut.
    void PassBy()
    {
        close(m_fds[1]);
        close(m_fds[0]);
    }
    // In the parent, once every child is started.
    void Open()
    {
        if (m_fds[1] >= 0)
            close(m_fds[1]);
        m_fds[1] = -1;
    }

private:
    int m_fds[2];
};

// Runs one of LMDB's own tools on a file; its exit status, or -1. The file
// keeps its records in its main database: mdb_dump dumps that one, mdb_stat
// every database and the free pages.
int RunLmdbTool(const char* pszTool, const std::string& file)
{
    std::vector<std::string> args{pszTool, "-n", file};
    if (std::string(pszTool) == VEK_MDB_STAT)
        args.insert(args.begin() + 1, {"-f", "-a"});
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int iSpawn = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (iSpawn != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SharedFile, AReaderSeesEachCommitOfAWriterOnItsNextCall)
{
    TempDir dir;
    const std::string name = dir.File("vek_dif");
    int toWriter[2], toReader[2];
    ASSERT_EQ(pipe(toWriter), 0);
    ASSERT_EQ(pipe(toReader), 0);
    constexpr int k_iRounds = 50;

    const pid_t writer = Spawn([&] {
        Difs difs(name.c_str());
        if (difs.Error() != 0)
            return 2;
        char c = 0;
        for (int i = 0; i < k_iRounds; ++i) {
            if (read(toWriter[0], &c, 1) != 1)
                return 3;
            const std::string key = Key(i);
            if (difs.Update(key.c_str(), MakeDif(key.c_str(), std::to_string(i).c_str())) != 0 ||
                difs.Update("counter", MakeDif("counter", std::to_string(i).c_str())) != 0)
                return 4;
            if (write(toReader[1], "w", 1) != 1)
                return 5;
        }
        return 0;
    });

    // The writer creates the file on its first round; open it after that.
    ASSERT_EQ(write(toWriter[1], "go", 1), 1);
    char c = 0;
    ASSERT_EQ(read(toReader[0], &c, 1), 1);
    testing::internal::CaptureStdout();
    Difs reader(name.c_str());
    ASSERT_EQ(reader.Error(), k_iDbOk);
    for (int i = 0;; ++i) {
        DIF dif;
        ASSERT_EQ(reader.Find("counter"), k_iDbOk);
        ASSERT_EQ(reader.Read(&dif), k_iDbOk);
        EXPECT_EQ(std::string(dif.szData), std::to_string(i));
        ASSERT_EQ(reader.Find(Key(i).c_str()), k_iDbOk);
        EXPECT_EQ(reader.RecordCount(), i + 2);
        if (i + 1 == k_iRounds)
            break;
        ASSERT_EQ(write(toWriter[1], "g", 1), 1);
        ASSERT_EQ(read(toReader[0], &c, 1), 1);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(WaitFor(writer), 0);
}

// A reader in the middle of a read, shown in the file's table of readers as
// the kit shows it, keeps its records whole while a writer in another process
// rewrites them: the writer commits twice (what cannot reach the reader's
// pages) and then waits for the reader instead of reusing its pages. Each
// re-read compares every byte of every record with the first read.
TEST(SharedFile, AReaderInTheMiddleOfAReadKeepsItsRecordsWhole)
{
    constexpr int k_iRecords = 8;
    constexpr int k_iRewrites = 12;
    TempDir dir;
    const std::string name = dir.File("vek_dif");
    {
        QuietStdout quiet;
        Difs difs(name.c_str());
        for (int i = 0; i < k_iRecords; ++i)
            ASSERT_EQ(difs.Update(Key(i).c_str(), MakeDif(Key(i).c_str(), "first")), 0);
    }
    // The reader: the data file in an environment of its own, as the kit
    // opens it, and a slot of its table of readers.
    const vek::UniqueFd folder(vek::OpenFolder(vek::OwnFilePath(dir.Path())));
    std::unique_ptr<isam::ReaderTable> readers = isam::ReaderTable::Open(folder.get(), "vek_dif.dat");
    ASSERT_TRUE(readers);
    MDB_env* env = nullptr;
    ASSERT_EQ(mdb_env_create(&env), 0);
    mdb_env_set_maxdbs(env, 2);
    mdb_env_set_mapsize(env, size_t{4} << 30);
    ASSERT_EQ(mdb_env_open(env, (name + ".dat").c_str(), MDB_NOSUBDIR | MDB_NOLOCK | MDB_RDONLY, 0), 0);
    MDB_envinfo info{};
    mdb_env_info(env, &info);
    readers->Starting(info.me_last_txnid);
    MDB_txn* txn = nullptr;
    MDB_dbi records = 0;
    ASSERT_EQ(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), 0);
    readers->Reading(mdb_txn_id(txn));
    // The records lie in the main database, after the meta record.
    ASSERT_EQ(mdb_dbi_open(txn, nullptr, 0, &records), 0);
    const auto readAll = [&] {
        std::map<std::string, std::string> all;
        MDB_cursor* cursor = nullptr;
        mdb_cursor_open(txn, records, &cursor);
        MDB_val k{}, v{};
        for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT))
            if (k.mv_size == 8 && !isam::IsMetaKey(k))
                all[std::string(static_cast<const char*>(k.mv_data), k.mv_size)] =
                    std::string(static_cast<const char*>(v.mv_data), v.mv_size);
        mdb_cursor_close(cursor);
        return all;
    };
    const std::map<std::string, std::string> first = readAll();
    ASSERT_EQ(first.size(), static_cast<size_t>(k_iRecords));

    // The writer reports each commit on a pipe.
    int commits[2];
    ASSERT_EQ(pipe(commits), 0);
    const pid_t writer = Spawn([&] {
        close(commits[0]);
        alarm(30);
        Difs difs(name.c_str());
        for (int r = 0; r < k_iRewrites; ++r)
            for (int i = 0; i < k_iRecords; ++i) {
                const std::string value = "rewrite " + std::to_string(r);
                if (difs.Update(Key(i).c_str(), MakeDif(Key(i).c_str(), value.c_str())) != 0 ||
                    write(commits[1], "c", 1) != 1)
                    return 2;
            }
        return 0;
    });
    close(commits[1]);
    int iCommits = 0;
    char c = 0;
    while (iCommits < 2 && read(commits[0], &c, 1) == 1)
        ++iCommits;
    EXPECT_EQ(iCommits, 2);
    EXPECT_TRUE(readAll() == first) << "changed after two commits";
    // The writer then waits (in short sleeps) for the reader, or, where it
    // does not, rewrites everything and ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool bWriterWaits = false;
    while (std::chrono::steady_clock::now() < deadline) {
        struct pollfd p {
            commits[0], POLLIN, 0
        };
        if (poll(&p, 1, 0) == 1) {
            while (read(commits[0], &c, 1) == 1)
                ++iCommits;
            break;
        }
        if ((bWriterWaits = WaitChannel(writer) == "hrtimer_nanosleep"))
            break;
        sched_yield();
    }
    EXPECT_TRUE(bWriterWaits) << "the writer went on to " << iCommits << " commits";
    const std::map<std::string, std::string> again = readAll();
    size_t uChanged = 0;
    for (const auto& [key, bytes] : first)
        uChanged += again.count(key) == 0 || again.at(key) != bytes ? 1 : 0;
    EXPECT_EQ(uChanged, 0u) << "records of the reader's transaction were overwritten";

    // The reader ends its read: the writer goes on and finishes.
    mdb_txn_abort(txn);
    readers->Done();
    EXPECT_EQ(WaitFor(writer), 0);
    while (read(commits[0], &c, 1) == 1)
        ++iCommits;
    close(commits[0]);
    EXPECT_EQ(iCommits, k_iRewrites * k_iRecords);
    mdb_env_close(env);
    Difs difs(name.c_str());
    DIF dif{};
    ASSERT_EQ(difs.GetRec(Key(0).c_str(), &dif), 0);
    EXPECT_STREQ(dif.szData, ("rewrite " + std::to_string(k_iRewrites - 1)).c_str());
}

// A slot of the table of readers belongs to the table's open: two opens in
// one process hold two slots, and closing one leaves the other's held (a lock
// owned by the process would be one slot for both, and go with either's
// close).
TEST(SharedFile, EachOpenOfATableOfReadersHoldsASlotOfItsOwn)
{
    TempDir dir;
    const vek::UniqueFd folder(vek::OpenFolder(vek::OwnFilePath(dir.Path())));
    std::unique_ptr<isam::ReaderTable> first = isam::ReaderTable::Open(folder.get(), "f.dat");
    std::unique_ptr<isam::ReaderTable> second = isam::ReaderTable::Open(folder.get(), "f.dat");
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->HasSlot() && second->HasSlot());
    EXPECT_NE(first->SlotNumber(), second->SlotNumber());
    const int iSecond = second->SlotNumber();
    first.reset();
    std::unique_ptr<isam::ReaderTable> third = isam::ReaderTable::Open(folder.get(), "f.dat");
    ASSERT_TRUE(third && third->HasSlot());
    EXPECT_NE(third->SlotNumber(), iSecond);
}

// With every slot of its tables taken by another process, a process still
// opens the record file, reads and writes it (reading under the writers'
// lock); and a child of fork holds no descriptor of its parent's tables.
TEST(SharedFile, WithEverySlotTakenARecordFileIsStillUsed)
{
    TempDir dir;
    const std::string name = dir.File("vek_dif");
    {
        QuietStdout quiet;
        Difs difs(name.c_str());
        ASSERT_EQ(difs.Update("k", MakeDif("k", "before")), 0);
    }
    int ready[2];
    int finish[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(finish), 0);
    const pid_t holder = Spawn([&] {
        close(ready[0]);
        close(finish[1]);
        alarm(30);
        for (const char* pszEnding : {".dat", ".idx", ".idx2"}) {
            const int fd = open((name + pszEnding + k_szReaderTableEnding).c_str(), O_RDWR | O_CLOEXEC);
            struct flock all {};
            all.l_type = F_WRLCK;
            all.l_whence = SEEK_SET;
            all.l_len = 256;
            if (fd < 0 || fcntl(fd, F_OFD_SETLK, &all) != 0)
                return 2;
        }
        char c = 0;
        return write(ready[1], "r", 1) == 1 && read(finish[0], &c, 1) >= 0 ? 0 : 3;
    });
    close(ready[1]);
    close(finish[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    {
        QuietStdout quiet;
        Difs difs(name.c_str());
        ASSERT_EQ(difs.Error(), k_iDbOk);
        EXPECT_EQ(difs.Update("k", MakeDif("k", "after")), 0);
        DIF dif{};
        ASSERT_EQ(difs.GetRec("k", &dif), 0);
        EXPECT_STREQ(dif.szData, "after");
        const pid_t child = Spawn([&] {
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
                std::error_code error;
                const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
                if (target.size() > 8 && target.compare(target.size() - 8, 8, k_szReaderTableEnding) == 0 &&
                    target.find("/vek_dif.") != std::string::npos && target.compare(0, dir.Path().size(), dir.Path()) == 0)
                    return 2;
            }
            return 0;
        });
        EXPECT_EQ(WaitFor(child), 0) << "a child of fork holds its parent's table of readers";
        const vek::UniqueFd folder(vek::OpenFolder(vek::OwnFilePath(dir.Path())));
        const std::unique_ptr<isam::ReaderTable> readers = isam::ReaderTable::Open(folder.get(), "vek_dif.dat");
        ASSERT_TRUE(readers);
        EXPECT_FALSE(readers->HasSlot());
    }
    close(finish[1]);
    close(ready[0]);
    EXPECT_EQ(WaitFor(holder), 0);
}

TEST(SharedFile, AWriterKilledHalfWayLeavesAConsistentFile)
{
    TempDir dir;
    const std::string name = dir.File("vek_dif");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t writer = Spawn([&] {
        Difs difs(name.c_str());
        if (write(ready[1], "r", 1) != 1)
            return 2;
        for (int i = 0;; ++i) {
            const std::string key = Key(i % 500);
            // Interest-list records exercise both indexes.
            difs.Update(key.c_str(), MakeDif(key.c_str(), std::to_string(i).c_str(), -1));
            if (i % 3 == 0)
                difs.Delete(Key((i * 7) % 500).c_str());
        }
    });
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    usleep(300 * 1000);
    kill(writer, SIGKILL);
    EXPECT_EQ(WaitFor(writer), 128 + SIGKILL);

    // A fresh process opens the file and reads every record; once each record
    // has been written again, the value index knows every value.
    const pid_t checker = Spawn([&] {
        Difs difs(name.c_str());
        if (difs.Error() != 0)
            return 10;
        std::set<std::string> keys;
        for (int rc = difs.First(); rc == 0; rc = difs.Next()) {
            DIF dif;
            if (difs.Read(&dif) != 0)
                return 11;
            if (!keys.insert(dif.szProductID).second)
                return 12;  // a key twice: an update that appended
        }
        if (keys.empty())
            return 13;
        for (const std::string& key : keys) {
            DIF dif;
            if (difs.GetRec(key.c_str(), &dif) != 0 || difs.Update(key.c_str(), dif) != 0)
                return 14;
            char szPattern[] = "rec_???";
            if (key.size() == 7 && difs.FindWild(dif.szData, szPattern) == nullptr)
                return 15;
        }
        return 0;
    });
    EXPECT_EQ(WaitFor(checker), 0);
}

// A writer that died holding a file's writers' mutex holds up no other: the
// kernel marks the dead holder's mutex, and the next writer takes it on and
// writes whole.
TEST(SharedFile, AWriterThatDiedHoldingTheWritersMutexHoldsUpNoOther)
{
    TempDir dir;
    const std::string name = dir.File("vek_dif");
    {
        QuietStdout quiet;
        Difs difs(name.c_str());
        ASSERT_EQ(difs.Update(Key(0).c_str(), MakeDif(Key(0).c_str(), "first")), 0);
    }
    const vek::UniqueFd folder(vek::OpenFolder(vek::OwnFilePath(dir.Path())));
    // The holder ends with the mutex held and the table mapped, as a writer
    // killed in its write does.
    const pid_t holder = Spawn([&] {
        std::unique_ptr<isam::ReaderTable> readers = isam::ReaderTable::Open(folder.get(), "vek_dif.dat");
        if (readers && readers->LockWriters())
            _exit(0);
        return 2;
    });
    ASSERT_EQ(WaitFor(holder), 0);
    const pid_t writer = Spawn([&] {
        alarm(30);
        Difs difs(name.c_str());
        return difs.Update(Key(0).c_str(), MakeDif(Key(0).c_str(), "second")) == 0 ? 0 : 3;
    });
    ASSERT_EQ(WaitFor(writer), 0);
    QuietStdout quiet;
    Difs difs(name.c_str());
    DIF dif{};
    ASSERT_EQ(difs.GetRec(Key(0).c_str(), &dif), 0);
    EXPECT_STREQ(dif.szData, "second");
}

// The lock file is taken in the record file's folder as a plain file only: a
// FIFO planted at N.lock never holds a table's first step (the step goes on
// without the lock, as where none can be made), and a link there is not
// followed to lock, or make, a file elsewhere. Each table is made in a child
// whose alarm only ends a step that waits for good.
TEST(SharedFile, NothingButAPlainFileAtTheLockNameIsTaken)
{
    TempDir dir;
    const std::string name = dir.File("vek_dif");
    const std::string elsewhere = dir.File("elsewhere");
    struct Case {
        const char* pszWhat;
        int (*plant)(const char* pszLock, const char* pszElsewhere);
    } cases[] = {
        {"a FIFO", [](const char* pszLock, const char*) { return mkfifo(pszLock, 0600); }},
        {"a link", [](const char* pszLock, const char* pszElsewhere) { return symlink(pszElsewhere, pszLock); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        std::remove((name + ".lock").c_str());
        ASSERT_EQ(c.plant((name + ".lock").c_str(), elsewhere.c_str()), 0);
        const pid_t child = Spawn([&] {
            alarm(30);
            Difs difs(name.c_str());
            return difs.Error() == 0 && difs.Append("k", MakeDif("k", "v")) == 0 ? 0 : 2;
        });
        EXPECT_EQ(WaitFor(child), 0);
        EXPECT_NE(access(elsewhere.c_str(), F_OK), 0) << "nothing is made through the link";
    }
}

// True when every descriptor the process holds on a file below the folder
// is close-on-exec.
bool AllCloseOnExecBelow(const std::string& folder)
{
    int iSeen = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (error || target.compare(0, folder.size() + 1, folder + "/") != 0)
            continue;
        const int iFlags = fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
        if (iFlags < 0 || (iFlags & FD_CLOEXEC) == 0)
            return false;
        ++iSeen;
    }
    return iSeen > 0;
}

// LMDB's lock file is never used: whatever stands at "<file>-lock" beside
// any file of a record file (a link to a file elsewhere, a FIFO) is neither
// opened, written through nor waited on. Making the record file clears the
// name (as it clears every leftover of its files: a link goes, never what it
// leads to); opening it leaves the name exactly as it is. Every descriptor
// the kit holds on the files is close-on-exec. Each table is used in a child
// whose alarm only ends a step that waits for good.
TEST(SharedFile, NothingAtTheNamesOfLmdbsLockFilesIsUsed)
{
    using Config = Table<GCFG, DB_CTree>;
    const auto useDifs = [](const std::string& name) {
        Difs difs(name.c_str());
        if (difs.Error() != 0 || difs.Update("k", MakeDif("k", "v")) != 0)
            return false;
        return AllCloseOnExecBelow(name.substr(0, name.rfind('/')));
    };
    const auto useConfig = [](const std::string& name) {
        Config config(name.c_str());
        GCFG item{};
        std::strcpy(item.szAppName, "UPDATE");
        if (config.Error() != 0 || (config.Find("UPDATE") != 0 && config.Append("UPDATE", item) != 0))
            return false;
        return AllCloseOnExecBelow(name.substr(0, name.rfind('/')));
    };
    const struct {
        const char* pszFile;
        std::function<bool(const std::string&)> use;
        std::vector<const char*> endings;
    } files[] = {{"vek_dif", useDifs, {".dat", ".idx", ".idx2"}}, {"vekcfg", useConfig, {".dat", ".idx"}}};
    const struct {
        const char* pszWhat;
        int (*plant)(const char* pszLock, const char* pszElsewhere);
    } plants[] = {
        {"a link to a file elsewhere",
         [](const char* pszLock, const char* pszElsewhere) { return symlink(pszElsewhere, pszLock); }},
        {"a FIFO", [](const char* pszLock, const char*) { return mkfifo(pszLock, 0600); }},
    };
    for (const auto& file : files)
        for (const char* pszEnding : file.endings)
            for (const auto& plant : plants) {
                SCOPED_TRACE(std::string(file.pszFile) + pszEnding + "-lock: " + plant.pszWhat);
                TempDir outside;
                const std::string elsewhere = outside.File("elsewhere");
                std::ofstream(elsewhere) << "not the unit's";
                TempDir dir;
                const std::string name = dir.File(file.pszFile);
                const std::string lock = name + pszEnding + "-lock";
                struct stat planted {};
                for (const char* pszStep : {"made", "opened again"}) {
                    std::remove(lock.c_str());
                    ASSERT_EQ(plant.plant(lock.c_str(), elsewhere.c_str()), 0);
                    ASSERT_EQ(lstat(lock.c_str(), &planted), 0);
                    const pid_t child = Spawn([&] {
                        alarm(30);
                        return file.use(name) ? 0 : 2;
                    });
                    EXPECT_EQ(WaitFor(child), 0) << pszStep;
                    std::ifstream in(elsewhere);
                    const std::string kept(std::istreambuf_iterator<char>(in), {});
                    EXPECT_TRUE(kept == "not the unit's") << pszStep << ": " << kept.size() << " bytes there now";
                }
                struct stat after {};
                ASSERT_EQ(lstat(lock.c_str(), &after), 0);
                EXPECT_EQ(after.st_ino, planted.st_ino);
                EXPECT_EQ(after.st_size, planted.st_size);
                EXPECT_EQ(after.st_mode, planted.st_mode);
            }
}

TEST(SharedFile, ProcessesOpeningANewFileTogetherAllOpenTheSameFile)
{
    constexpr int k_iRounds = 8;
    constexpr int k_iProcesses = 6;
    for (int iRound = 0; iRound < k_iRounds && !HasFailure(); ++iRound) {
        TempDir dir;
        const std::string name = dir.File("vek_dif");
        StartingGate gate;
        std::vector<pid_t> children;
        for (int p = 0; p < k_iProcesses; ++p)
            children.push_back(Spawn([&, p] {
                gate.Wait();
                Difs difs(name.c_str());
                if (difs.Error() != 0)
                    return 2;
                const std::string key = "p" + std::to_string(p);
                return difs.Append(key.c_str(), MakeDif(key.c_str(), "here")) == 0 ? 0 : 3;
            }));
        gate.Open();
        for (int p = 0; p < k_iProcesses; ++p)
            EXPECT_EQ(WaitFor(children[p]), 0) << "round " << iRound << ", process " << p;

        std::unique_ptr<Difs> pDifs;
        {
            QuietStdout quiet;
            pDifs = std::make_unique<Difs>(name.c_str());
        }
        EXPECT_EQ(pDifs->Error(), k_iDbOk);
        EXPECT_EQ(pDifs->RecordCount(), k_iProcesses) << "round " << iRound;
        for (int p = 0; p < k_iProcesses; ++p)
            EXPECT_EQ(pDifs->Find(("p" + std::to_string(p)).c_str()), k_iDbOk)
                << "round " << iRound << ", process " << p;
    }
}

// Writers that create a new file together and are killed at random points,
// some while they create it: every record a writer reported saved (its Update
// returned 0) reads back, and the file opens cleanly, for us and for LMDB's own
// tools. Killed processes leave their commits in the page cache, so nothing
// reported saved may be missing.
class KilledWriters : public testing::Test {
protected:
    static constexpr int k_iRounds = 6;
    static constexpr int k_iWriters = 5;  // one digit each: the patterns below rely on it
    static constexpr int k_iWrites = 120;
    static constexpr int k_iSlots = 16;    // keys per writer, each rewritten several times
    static constexpr int k_iOpening = -1;  // report before opening the file
    static constexpr int k_iNever = k_iWrites;

    struct Report {
        int32_t iWriter;
        int32_t iSeq;  // the write that returned 0, or k_iOpening
    };

    struct Writer {
        pid_t pid = 0;
        int iKillAt = k_iNever;
        std::chrono::microseconds killDelay{0};  // from the report iKillAt to the kill
        int iLastReported = k_iOpening - 1;
        bool bKilled = false;
    };

    static std::string WriterKey(int iWriter, int iSlot)
    {
        char sz[32];
        std::snprintf(sz, sizeof sz, "w%d_%03d", iWriter, iSlot);
        return sz;
    }
    static std::string WriterValue(int iWriter, int iSeq)
    {
        return std::to_string(iWriter) + ":" + std::to_string(iSeq);
    }
    // Every third write is an interest-list record, so the value index is written too.
    static int16_t WriterType(int iSeq) { return iSeq % 3 == 0 ? -1 : 0; }

    static int RunWriter(const std::string& name, int iWriter, int fd)
    {
        const auto report = [&](int iSeq) {
            const Report r{iWriter, iSeq};
            return write(fd, &r, sizeof r) == static_cast<ssize_t>(sizeof r);
        };
        if (!report(k_iOpening))
            return 4;
        Difs difs(name.c_str());
        if (difs.Error() != 0)
            return 2;
        for (int iSeq = 0; iSeq < k_iWrites; ++iSeq) {
            const std::string key = WriterKey(iWriter, iSeq % k_iSlots);
            const DIF dif = MakeDif(key.c_str(), WriterValue(iWriter, iSeq).c_str(), WriterType(iSeq));
            if (difs.Update(key.c_str(), dif) != 0)
                return 3;
            if (!report(iSeq))
                return 4;
        }
        return 0;
    }

    // Starts the writers together and kills each at its point (a time after a
    // report it sends); returns when every writer has ended.
    void RunRound(const std::string& name, std::vector<Writer>& writers)
    {
        using Clock = std::chrono::steady_clock;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The first writer goes ahead; the others follow once it is on its way
        // to the file, so that it is likely the one to make it.
        StartingGate first, others;
        for (size_t w = 0; w < writers.size(); ++w)
            writers[w].pid = Spawn([&, w] {
                close(fds[0]);
                (w == 0 ? others : first).PassBy();
                (w == 0 ? first : others).Wait();
                return RunWriter(name, static_cast<int>(w), fds[1]);
            });
        close(fds[1]);
        first.Open();
        std::map<size_t, Clock::time_point> kills;  // writer, when
        for (;;) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (auto it = kills.begin(); it != kills.end();) {
                if (it->second <= now) {
                    kill(writers[it->first].pid, SIGKILL);
                    it = kills.erase(it);
                } else {
                    next = std::min(next, it->second);
                    ++it;
                }
            }
            const auto untilNext = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count();
            const timespec timeout{static_cast<time_t>(untilNext / 1000000000),
                                   static_cast<long>(untilNext % 1000000000)};
            pollfd pfd{fds[0], POLLIN, 0};
            if (ppoll(&pfd, 1, kills.empty() ? nullptr : &timeout, nullptr) <= 0)
                continue;
            Report r{};
            if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
                break;  // every writer has ended
            ASSERT_TRUE(r.iWriter >= 0 && r.iWriter < static_cast<int>(writers.size()));
            Writer& writer = writers[static_cast<size_t>(r.iWriter)];
            writer.iLastReported = r.iSeq;
            if (r.iWriter == 0 && r.iSeq == k_iOpening)
                others.Open();
            if (r.iSeq == writer.iKillAt)
                kills[static_cast<size_t>(r.iWriter)] = Clock::now() + writer.killDelay;
        }
        close(fds[0]);
        for (size_t w = 0; w < writers.size(); ++w) {
            const int iStatus = WaitFor(writers[w].pid);
            writers[w].bKilled = iStatus == 128 + SIGKILL;
            if (writers[w].iKillAt == k_iNever || !writers[w].bKilled) {
                EXPECT_EQ(iStatus, 0) << "writer " << w;
            }
        }
    }

    // Checks one writer's keys against what it reported; counts the keys found.
    void CheckWriter(Difs& difs, const std::map<std::string, DIF>& stored, int w, const Writer& writer, size_t& found)
    {
        // A killed writer may have saved one more write than it reported.
        const int iInFlight = writer.bKilled ? writer.iLastReported + 1 : k_iNever;
        for (int iSlot = 0; iSlot < k_iSlots; ++iSlot) {
            const std::string key = WriterKey(w, iSlot);
            int iSaved = -1;
            for (int iSeq = iSlot; iSeq <= writer.iLastReported; iSeq += k_iSlots)
                iSaved = iSeq;
            const bool bInFlightHere = iInFlight < k_iWrites && iInFlight % k_iSlots == iSlot;
            const auto it = stored.find(key);
            if (it == stored.end()) {
                EXPECT_EQ(iSaved, -1) << key << ": reported saved (write " << iSaved << "), missing";
                continue;
            }
            ++found;
            const std::string value = it->second.szData;
            if (bInFlightHere && value == WriterValue(w, iInFlight))
                continue;
            EXPECT_EQ(value, iSaved >= 0 ? WriterValue(w, iSaved) : "<absent>") << key;
            if (iSaved >= 0 && WriterType(iSaved) < 0) {
                char szPattern[32];
                std::snprintf(szPattern, sizeof szPattern, "w?_%03d", iSlot);
                char szValue[sizeof(DIF::szData)];
                std::snprintf(szValue, sizeof szValue, "%s", value.c_str());
                const char* pszFound = difs.FindWild(szValue, szPattern);
                EXPECT_STREQ(pszFound, std::to_string(w).c_str()) << key << ": value index";
            }
        }
    }

    void CheckFile(const std::string& name, const std::vector<Writer>& writers)
    {
        std::unique_ptr<Difs> pDifs;
        {
            QuietStdout quiet;
            pDifs = std::make_unique<Difs>(name.c_str());
        }
        ASSERT_EQ(pDifs->Error(), k_iDbOk) << "the file opens";
        std::map<std::string, DIF> stored;
        for (int rc = pDifs->First(); rc == 0; rc = pDifs->Next()) {
            DIF dif;
            ASSERT_EQ(pDifs->ReadRec(&dif), k_iDbOk);
            EXPECT_TRUE(stored.emplace(dif.szProductID, dif).second) << dif.szProductID << " twice";
        }
        size_t found = 0;
        for (size_t w = 0; w < writers.size(); ++w)
            CheckWriter(*pDifs, stored, static_cast<int>(w), writers[w], found);
        EXPECT_EQ(found, stored.size()) << "records nobody wrote";
        pDifs.reset();
        for (const char* pszSuffix : {".dat", ".idx", ".idx2"}) {
            EXPECT_EQ(RunLmdbTool(VEK_MDB_STAT, name + pszSuffix), 0) << name << pszSuffix;
            EXPECT_EQ(RunLmdbTool(VEK_MDB_DUMP, name + pszSuffix), 0) << name << pszSuffix;
        }
    }
};

TEST_F(KilledWriters, EveryRecordReportedSavedReadsBack)
{
    for (int iRound = 0; iRound < k_iRounds && !HasFailure(); ++iRound) {
        SCOPED_TRACE("round " + std::to_string(iRound));
        std::mt19937 random(static_cast<unsigned>(iRound));
        std::uniform_int_distribution<int> killPoint(k_iOpening, k_iWrites - 1);
        std::vector<Writer> writers(k_iWriters);
        for (Writer& writer : writers)
            writer.iKillAt = random() % 3 == 0 ? k_iNever : killPoint(random);
        // The first always dies on its way through making the file.
        writers[0].iKillAt = k_iOpening;
        writers[0].killDelay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 10000)(random));
        TempDir dir;
        const std::string name = dir.File("vek_dif");
        RunRound(name, writers);
        CheckFile(name, writers);
    }
}

// A process that forks with the record file open: the child works with the
// table it inherited and drops it, as a program ending would; the parent's
// handle goes on working and sees the child's write.
TEST(SharedFile, AChildOfForkLeavesItsParentsHandleAlone)
{
    TempDir dir;
    const std::string name = dir.File("vek_dif");
    std::unique_ptr<Difs> pDifs;
    int iWritten = 0;
    {
        QuietStdout quiet;
        pDifs = std::make_unique<Difs>(name.c_str());
        iWritten = pDifs->Update("parent", MakeDif("parent", "1", -1));
    }
    ASSERT_EQ(pDifs->Error(), k_iDbOk);
    ASSERT_EQ(iWritten, 0);
    DIF dif;
    ASSERT_EQ(pDifs->GetRec("parent", &dif), k_iDbOk);

    const pid_t child = Spawn([&] {
        DIF seen;
        if (pDifs->GetRec("parent", &seen) != 0 || std::string(seen.szData) != "1")
            return 2;
        if (pDifs->Update("child", MakeDif("child", "2", -1)) != 0)
            return 3;
        pDifs.reset();
        return 0;
    });
    EXPECT_EQ(WaitFor(child), 0);

    EXPECT_EQ(pDifs->GetRec("parent", &dif), k_iDbOk);
    ASSERT_EQ(pDifs->GetRec("child", &dif), k_iDbOk);
    EXPECT_STREQ(dif.szData, "2");
    EXPECT_EQ(pDifs->Update("parent", MakeDif("parent", "3", -1)), k_iDbOk);
    char szValue[] = "2";
    char szPattern[] = "chil?";
    EXPECT_STREQ(pDifs->FindWild(szValue, szPattern), "d");
    pDifs.reset();
    EXPECT_EQ(RunLmdbTool(VEK_MDB_STAT, name + ".dat"), 0);
}

}  // namespace
