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
#include "foundation/db/WriteGroup.h"
#include "platform/isam/FileLayout.h"
#include "platform/isam/IsamKit.h"
#include "platform/isam/LockFile.h"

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
#include <future>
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
    // Every database of the record file: its layout, data file and indexes.
    std::vector<std::string> args{pszTool, "-n", "-a", file};
    if (std::string(pszTool) == VEK_MDB_STAT)
        args.insert(args.begin() + 1, "-f");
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
        // The record read last before the writer's next commit is the first
        // read after it: it is read anew, never copied from the read before.
        ASSERT_EQ(reader.GetRec("counter", &dif), k_iDbOk);
        ASSERT_EQ(write(toWriter[1], "g", 1), 1);
        ASSERT_EQ(read(toReader[0], &c, 1), 1);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(WaitFor(writer), 0);
}

// A group of another process holds the record file's writers' turn while it
// writes (here until the parent lets it end). An update that would write what
// its record already holds is done meanwhile, as a read is; one of a new value
// takes the turn once the group has ended, and writes.
TEST(SharedFile, AnUpdateOfWhatItsRecordHoldsWaitsForNoWriter)
{
    TempDir dir;
    const std::string name = dir.File("vek_dif");
    QuietStdout quiet;
    {
        Difs difs(name.c_str());
        ASSERT_EQ(difs.Update("held", MakeDif("held", "same")), k_iDbOk);
    }
    int toGroup[2], fromGroup[2];
    ASSERT_EQ(pipe(toGroup), 0);
    ASSERT_EQ(pipe(fromGroup), 0);
    const pid_t group = Spawn([&] {
        Difs difs(name.c_str());
        WriteGroup writes;
        if (difs.Update("other", MakeDif("other", "written")) != k_iDbOk)
            return 2;
        char c = 0;
        if (write(fromGroup[1], "w", 1) != 1 || read(toGroup[0], &c, 1) != 1)
            return 3;
        return writes.Finish() == k_iDbOk ? 0 : 4;
    });
    char c = 0;
    ASSERT_EQ(read(fromGroup[0], &c, 1), 1);
    Difs difs(name.c_str());
    // Were it to wait for the turn, it would wait for ever: the group ends
    // only after it. The bound only ends such a wait.
    auto same = std::async(std::launch::async, [&] { return difs.Update("held", MakeDif("held", "same")); });
    const bool bDone = same.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    EXPECT_TRUE(bDone) << "the update of an unchanged record waited for the group's writers' turn";
    auto changed = std::async(std::launch::async, [&] {
        if (bDone)
            same.get();
        return difs.Update("held", MakeDif("held", "new"));
    });
    ASSERT_EQ(write(toGroup[1], "e", 1), 1);
    EXPECT_EQ(changed.get(), k_iDbOk);
    EXPECT_EQ(WaitFor(group), 0);
    DIF dif;
    ASSERT_EQ(difs.Find("held"), k_iDbOk);
    ASSERT_EQ(difs.Read(&dif), k_iDbOk);
    EXPECT_STREQ(dif.szData, "new");
    EXPECT_EQ(difs.Find("other"), k_iDbOk);
}

// Opens a record file's data file as the kit opens it, with LMDB's lock file
// beside it; null when LMDB refuses.
MDB_env* OpenAsTheKitDoes(const std::string& file)
{
    MDB_env* env = nullptr;
    mdb_env_create(&env);
    mdb_env_set_maxreaders(env, isam::k_MaxReaders);
    mdb_env_set_mapsize(env, size_t{4} << 30);
    mdb_env_set_maxdbs(env, 16);
    if (mdb_env_open(env, file.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0664) != 0) {
        mdb_env_close(env);
        return nullptr;
    }
    return env;
}

// A reader in the middle of a read, in a transaction of LMDB's table of
// readers, keeps its records whole while a writer in another process rewrites
// them over and over, and the writer never waits for it: it makes every one of
// its commits while the read stays open. Each re-read compares every byte of
// every record with the first read.
TEST(SharedFile, AReaderInTheMiddleOfAReadKeepsItsRecordsWholeAndHoldsUpNoWriter)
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
    MDB_env* env = OpenAsTheKitDoes(name + ".dat");
    ASSERT_NE(env, nullptr);
    MDB_txn* txn = nullptr;
    MDB_dbi records = 0;
    ASSERT_EQ(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), 0);
    // The records lie in the data file's database.
    ASSERT_EQ(mdb_dbi_open(txn, "dat", 0, &records), 0);
    const auto readAll = [&] {
        std::map<std::string, std::string> all;
        MDB_cursor* cursor = nullptr;
        mdb_cursor_open(txn, records, &cursor);
        MDB_val k{}, v{};
        for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT))
            if (k.mv_size == 8)
                all[std::string(static_cast<const char*>(k.mv_data), k.mv_size)] =
                    std::string(static_cast<const char*>(v.mv_data), v.mv_size);
        mdb_cursor_close(cursor);
        return all;
    };
    const std::map<std::string, std::string> first = readAll();
    ASSERT_EQ(first.size(), static_cast<size_t>(k_iRecords));

    const pid_t writer = Spawn([&] {
        alarm(60);
        Difs difs(name.c_str());
        for (int r = 0; r < k_iRewrites; ++r)
            for (int i = 0; i < k_iRecords; ++i) {
                const std::string value = "rewrite " + std::to_string(r);
                if (difs.Update(Key(i).c_str(), MakeDif(Key(i).c_str(), value.c_str())) != 0)
                    return 2;
            }
        return 0;
    });
    EXPECT_EQ(WaitFor(writer), 0) << "the writer did not make its commits past the read";
    const std::map<std::string, std::string> again = readAll();
    size_t uChanged = 0;
    for (const auto& [key, bytes] : first)
        uChanged += again.count(key) == 0 || again.at(key) != bytes ? 1 : 0;
    EXPECT_EQ(uChanged, 0u) << "records of the reader's transaction were overwritten";
    mdb_txn_abort(txn);
    mdb_env_close(env);
    QuietStdout quiet;
    Difs difs(name.c_str());
    DIF dif{};
    ASSERT_EQ(difs.GetRec(Key(0).c_str(), &dif), 0);
    EXPECT_STREQ(dif.szData, ("rewrite " + std::to_string(k_iRewrites - 1)).c_str());
}

// The slots of LMDB's table of readers that processes killed in their reads
// left are freed by the next process that opens the file: its table never
// fills with the dead. LMDB's own mdb_stat lists the table, while a reader
// lives on (LMDB makes the table anew when nobody has it open).
TEST(SharedFile, SlotsOfKilledReadersAreFreedByTheNextOpen)
{
    constexpr int k_iKilled = 12;
    TempDir dir;
    const std::string name = dir.File("vek_dif");
    {
        QuietStdout quiet;
        Difs difs(name.c_str());
        ASSERT_EQ(difs.Update("k", MakeDif("k", "v")), 0);
    }
    const auto readersListed = [&] {
        const std::string listing = dir.File("readers.txt");
        const std::string command =
            std::string(VEK_MDB_STAT) + " -n -r " + name + ".dat > " + listing + " 2>/dev/null";
        // mdb_stat lists the table, then fails to stat a database of the
        // kit's own key order: only the listing is read.
        std::system(command.c_str());
        std::ifstream in(listing);
        int iReaders = 0;
        // One line a slot: its pid, thread and transaction, after a heading.
        for (std::string line; std::getline(in, line);)
            iReaders += line.find_first_not_of(" 0123456789abcdef-") == std::string::npos && !line.empty() ? 1 : 0;
        return iReaders;
    };
    std::vector<pid_t> readers;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    for (int i = 0; i <= k_iKilled; ++i)
        readers.push_back(Spawn([&] {
            Difs difs(name.c_str());
            DIF dif{};
            if (difs.GetRec("k", &dif) != 0 || write(ready[1], "r", 1) != 1)
                return 2;
            for (;;)
                difs.GetRec("k", &dif);
        }));
    close(ready[1]);
    char c = 0;
    for (int i = 0; i <= k_iKilled; ++i)
        ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    const pid_t survivor = readers.back();
    readers.pop_back();
    for (const pid_t reader : readers) {
        kill(reader, SIGKILL);
        EXPECT_EQ(WaitFor(reader), 128 + SIGKILL);
    }
    EXPECT_EQ(readersListed(), k_iKilled + 1);
    const pid_t opener = Spawn([&] {
        Difs difs(name.c_str());
        DIF dif{};
        return difs.GetRec("k", &dif) == 0 ? 0 : 2;
    });
    EXPECT_EQ(WaitFor(opener), 0);
    EXPECT_EQ(readersListed(), 1);
    kill(survivor, SIGKILL);
    EXPECT_EQ(WaitFor(survivor), 128 + SIGKILL);
}

TEST(SharedFile, AWriterKilledHalfWayLeavesAConsistentFile)
{
    TempDir dir;
    const std::string name = dir.File("vek_dif");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t writer = Spawn([&] {
        Difs difs(name.c_str());
        for (int i = 0;; ++i) {
            // Each hundredth update is shown to the parent.
            if (i % 100 == 0 && write(ready[1], "r", 1) != 1)
                return 2;
            const std::string key = Key(i % 500);
            // Interest-list records exercise both indexes.
            difs.Update(key.c_str(), MakeDif(key.c_str(), std::to_string(i).c_str(), -1));
            if (i % 3 == 0)
                difs.Delete(Key((i * 7) % 500).c_str());
        }
    });
    close(ready[1]);
    // Killed once it has made some hundreds of updates, in the middle of one.
    char c = 0;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(writer, SIGKILL);
    close(ready[0]);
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

// A writer that died holding LMDB's write mutex (killed in its transaction)
// holds up no other: the kernel marks the dead holder's mutex, and the next
// writer, in its turn under the flock, takes it on and writes whole.
TEST(SharedFile, AWriterThatDiedHoldingLmdbsWriteMutexHoldsUpNoOther)
{
    TempDir dir;
    const std::string name = dir.File("vek_dif");
    {
        QuietStdout quiet;
        Difs difs(name.c_str());
        ASSERT_EQ(difs.Update(Key(0).c_str(), MakeDif(Key(0).c_str(), "first")), 0);
    }
    const pid_t holder = Spawn([&] {
        MDB_env* env = OpenAsTheKitDoes(name + ".dat");
        MDB_txn* txn = nullptr;
        if (env != nullptr && mdb_txn_begin(env, nullptr, 0, &txn) == 0)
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

// The last commit as the table of readers shows it (LMDB's head: its stamp,
// format and reader mutex, then the last commit, at byte 48), read and
// written in place.
uint64_t TablesLastCommit(const std::string& lockFile)
{
    uint64_t txnid = 0;
    const int fd = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || pread(fd, &txnid, sizeof txnid, 48) != static_cast<ssize_t>(sizeof txnid))
        txnid = 0;
    if (fd >= 0)
        close(fd);
    return txnid;
}

bool OverwriteTablesLastCommit(const std::string& lockFile, uint64_t txnid)
{
    const int fd = open(lockFile.c_str(), O_WRONLY | O_CLOEXEC);
    const bool bWritten = fd >= 0 && pwrite(fd, &txnid, sizeof txnid, 48) == static_cast<ssize_t>(sizeof txnid);
    if (fd >= 0)
        close(fd);
    return bWritten;
}

// The last commit in the table of readers overwritten while the file is in
// use, so that it names another commit than the newest meta page's: a read
// begins on a commit the table names, and a write on it, and either would
// take the file back to the older state the other meta page holds. The
// last commit is made odd so that the commit named leads to that older page.
// A read at a commit that never was (0, or past the last) is refused; a
// write on any other commit than the last is refused (its commit would
// overwrite the newest meta page with one made on the older), each with a
// line, but for a table one commit behind, as a writer that ended inside its
// commit leaves it: the writer puts it right and writes. Once nobody has the file open, the table is made anew and every
// record reads as its last write reported done.
TEST(SharedFile, ALastCommitOverwrittenInTheTableTakesNoReadOrWriteToAnOlderState)
{
    const struct {
        const char* pszWhat;
        uint64_t (*named)(uint64_t last);
        // A read at the commit before the last reads it whole, as a reader
        // does that began while a writer was ending its commit: it is let be,
        // and the writer puts the table right.
        bool bRefused;
    } cases[] = {
        {"0", [](uint64_t) { return uint64_t{0}; }, true},
        {"past the last", [](uint64_t last) { return last + 1001; }, true},
        {"the one before the last", [](uint64_t last) { return last - 1; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("the table names ") + c.pszWhat);
        TempDir dir;
        const std::string name = dir.File("vek_dif");
        const std::string lockFile = name + ".dat-lock";
        std::string said;
        bool bWritten = false;
        {
            std::unique_ptr<Difs> pDifs;
            {
                QuietStdout quiet;
                pDifs = std::make_unique<Difs>(name.c_str());
                for (int i = 0; i < 4; ++i)
                    ASSERT_EQ(pDifs->Update(Key(i).c_str(), MakeDif(Key(i).c_str(), "first")), k_iDbOk);
                // The last write changes rec_0, at an odd commit: the older
                // meta page, the even one, holds rec_0 as it was.
                ASSERT_EQ(pDifs->Update(Key(0).c_str(), MakeDif(Key(0).c_str(), "older")), k_iDbOk);
                if (TablesLastCommit(lockFile) % 2 == 1) {
                    ASSERT_EQ(pDifs->Update(Key(1).c_str(), MakeDif(Key(1).c_str(), "second")), k_iDbOk);
                }
                ASSERT_EQ(pDifs->Update(Key(0).c_str(), MakeDif(Key(0).c_str(), "newest")), k_iDbOk);
            }
            const uint64_t last = TablesLastCommit(lockFile);
            ASSERT_EQ(last % 2, 1u);
            ASSERT_TRUE(OverwriteTablesLastCommit(lockFile, c.named(last)));
            testing::internal::CaptureStderr();
            DIF dif{};
            const int iRead = pDifs->GetRec(Key(0).c_str(), &dif);
            const int iWritten = pDifs->Update(Key(2).c_str(), MakeDif(Key(2).c_str(), "written after"));
            said = testing::internal::GetCapturedStderr();
            bWritten = iWritten == k_iDbOk;
            EXPECT_EQ(iWritten == k_iDbOk, !c.bRefused) << "a write on " << c.pszWhat;
            EXPECT_EQ(said.find("vek_dif.dat-lock: the table of readers was overwritten while in use; writes are "
                                "refused") != std::string::npos,
                      c.bRefused)
                << said;
            if (c.bRefused) {
                EXPECT_EQ(iRead, k_iDbReadFailed) << "read " << dif.szData;
                EXPECT_NE(said.find("vek_dif.dat-lock: the table of readers was overwritten while in use; reads are "
                                    "refused"),
                          std::string::npos)
                    << said;
            } else {
                EXPECT_EQ(iRead, k_iDbOk);
                EXPECT_EQ(TablesLastCommit(lockFile), last + 1);
            }
            QuietStdout quiet;
            pDifs.reset();
        }
        std::unique_ptr<Difs> pDifs;
        int iWritten = 0;
        {
            QuietStdout quiet;
            pDifs = std::make_unique<Difs>(name.c_str());
            iWritten = pDifs->Update(Key(3).c_str(), MakeDif(Key(3).c_str(), "written once made anew"));
        }
        ASSERT_EQ(pDifs->Error(), k_iDbOk);
        EXPECT_EQ(iWritten, k_iDbOk);
        // Every write reported done is there.
        const struct {
            int i;
            const char* pszValue;
        } written[] = {{0, "newest"}, {2, bWritten ? "written after" : "first"}, {3, "written once made anew"}};
        for (const auto& w : written) {
            DIF dif{};
            ASSERT_EQ(pDifs->GetRec(Key(w.i).c_str(), &dif), k_iDbOk) << Key(w.i);
            EXPECT_STREQ(dif.szData, w.pszValue) << Key(w.i);
        }
    }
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

// LMDB's lock file is taken only as a plain file of one link, the unit's
// own: whatever else stands at "<file>.dat-lock" beside a record file (a link
// to a file elsewhere, a FIFO, a second name of a file elsewhere, a file of
// another user, who could change the table under the unit at will) is
// neither followed, written through nor waited on.
// Making the record file clears the name (as it clears every leftover of its
// files: a link goes, never what it leads to); opening it refuses the file
// and leaves the name exactly as it is. Every descriptor the kit holds on the
// files is close-on-exec. Each table is used in a child whose alarm only ends
// a step that waits for good.
TEST(SharedFile, OnlyAPlainFileIsTakenAtTheNameOfALockFile)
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
    } files[] = {{"vek_dif", useDifs, {".dat"}}, {"vekcfg", useConfig, {".dat"}}};
    struct Plant {
        const char* pszWhat;
        int (*plant)(const char* pszLock, const char* pszElsewhere);
    };
    std::vector<Plant> plants = {
        {"a link to a file elsewhere",
         [](const char* pszLock, const char* pszElsewhere) { return symlink(pszElsewhere, pszLock); }},
        {"a FIFO", [](const char* pszLock, const char*) { return mkfifo(pszLock, 0600); }},
        // The file elsewhere itself, under a second name.
        {"a hard link to a file elsewhere",
         [](const char* pszLock, const char* pszElsewhere) { return link(pszElsewhere, pszLock); }},
    };
    // Only root can give a file to another user (here the overflow user's
    // number, which owns nothing of the test's).
    if (geteuid() == 0)
        plants.push_back({"a plain file of another user", [](const char* pszLock, const char*) {
                              std::ofstream(pszLock) << "not the unit's";
                              return chmod(pszLock, 0666) == 0 ? chown(pszLock, 65534, 65534) : -1;
                          }});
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
                for (const bool bMade : {true, false}) {
                    const char* pszStep = bMade ? "made" : "opened again";
                    std::remove(lock.c_str());
                    ASSERT_EQ(plant.plant(lock.c_str(), elsewhere.c_str()), 0);
                    ASSERT_EQ(lstat(lock.c_str(), &planted), 0);
                    const pid_t child = Spawn([&] {
                        alarm(30);
                        return file.use(name) ? 0 : 2;
                    });
                    EXPECT_EQ(WaitFor(child), bMade ? 0 : 2) << pszStep;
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
        dbtest::KillsAtTimes kills;
        // Until every writer ends.
        for (Report r{}; kills.NextReport(fds[0], r);) {
            ASSERT_TRUE(r.iWriter >= 0 && r.iWriter < static_cast<int>(writers.size()));
            Writer& writer = writers[static_cast<size_t>(r.iWriter)];
            writer.iLastReported = r.iSeq;
            if (r.iWriter == 0 && r.iSeq == k_iOpening)
                others.Open();
            if (r.iSeq == writer.iKillAt)
                kills.Add(writer.pid, Clock::now() + writer.killDelay);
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
        EXPECT_EQ(RunLmdbTool(VEK_MDB_STAT, name + ".dat"), 0) << name;
        EXPECT_EQ(RunLmdbTool(VEK_MDB_DUMP, name + ".dat"), 0) << name;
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
