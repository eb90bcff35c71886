// Operations and groups of writes: what another process sees of them, and
// whom they hold up, with the real record tool as the other process.
#include "DbTestSupport.h"

#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifTable.h"
#include "foundation/db/WriteGroup.h"
#include "platform/isam/IsamKit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using dbtest::EndWithTest;
using dbtest::MakeDif;
using dbtest::QuietStdout;
using dbtest::TempDir;
using dbtest::WaitChannel;
using dbtest::WaitFor;
using dbtest::WaitWithinLimit;
using Difs = DifTable<DB_CTree>;

// The record database of a unit root in a temporary folder.
class UnitRoot {
public:
    UnitRoot() { std::filesystem::create_directories(m_dir.File("zdn/dif")); }
    std::string Database() const { return m_dir.File("zdn/dif/vek_dif"); }

    // Starts difrec with the arguments on the root; its output goes to the
    // file out (when given).
    pid_t Start(std::vector<std::string> args, const std::string& out = "/dev/null") const
    {
        args.insert(args.begin(), VEK_DIFREC);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        std::vector<std::string> env{"VEK_ROOT=" + m_dir.Path()};
        for (char** p = environ; *p != nullptr; ++p)
            if (std::string(*p).rfind("VEK_ROOT=", 0) != 0)
                env.emplace_back(*p);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // What difrec dump prints of the database now.
    std::string Dump() const
    {
        const std::string out = m_dir.File("dump.txt");
        WaitFor(Start({"dump"}, out));
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    TempDir m_dir;
};

// Waits until the process waits for an flock (the writers' turn), -1, or
// has ended, its exit status: by its state, however long a busy machine
// takes to get it there.
int WaitsForTheTurnOrEnds(pid_t pid)
{
    for (;;) {
        if (WaitChannel(pid) == "locks_lock_inode_wait")
            return -1;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(2000);
    }
}

std::string Line(const char* pszKey, const char* pszValue)
{
    return std::string("\"") + pszKey + "\",0,0,\"" + pszValue + "\"\n";
}

// An operation's writes are one transaction: another process sees none of
// them until it ends, then all of them; another writer waits for its end,
// the operation's first call (a find) having taken the writers' turn.
TEST(Operation, AnotherProcessSeesItWholeOrNotAtAllAndItsWritersWait)
{
    UnitRoot unit;
    QuietStdout quiet;
    Difs difs(unit.Database().c_str());
    ASSERT_EQ(difs.Update("before", MakeDif("before", "0")), 0);
    const std::string before = unit.Dump();

    ASSERT_EQ(LKISAM(2), 0);
    EXPECT_EQ(difs.Find("a"), k_iDbNotFound);
    const pid_t writer = unit.Start({"put", "w", "1"});
    ASSERT_EQ(WaitsForTheTurnOrEnds(writer), -1) << "the writer ran past the operation's find";
    ASSERT_EQ(difs.Append("a", MakeDif("a", "1")), 0);
    ASSERT_EQ(difs.Append("b", MakeDif("b", "2")), 0);
    EXPECT_EQ(unit.Dump(), before) << "a reader saw the operation before its end";
    int status = 0;
    EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the writer did not wait for the operation";
    ASSERT_EQ(LKISAM(0), 0);
    EXPECT_EQ(WaitFor(writer), 0);
    EXPECT_EQ(unit.Dump(), Line("a", "1") + Line("b", "2") + Line("before", "0") + Line("w", "1"));
}

// A group's writes are committed when it ends: until then another process
// sees none of them; LetOtherWritersIn commits what the group holds so far.
// Groups nest: only the outermost end commits.
TEST(WriteGroup, IsSeenWhenItEndsOrLetsOtherWritersIn)
{
    UnitRoot unit;
    QuietStdout quiet;
    Difs difs(unit.Database().c_str());
    ASSERT_EQ(difs.Update("before", MakeDif("before", "0")), 0);
    const std::string before = unit.Dump();

    ASSERT_EQ(BeginWriteGroup(), 0);
    ASSERT_EQ(BeginWriteGroup(), 0);
    ASSERT_EQ(difs.Update("a", MakeDif("a", "1")), 0);
    ASSERT_EQ(EndWriteGroup(), 0);
    EXPECT_EQ(unit.Dump(), before) << "an inner group's end committed";
    ASSERT_EQ(LetOtherWritersIn(), 0);
    EXPECT_EQ(unit.Dump(), Line("a", "1") + Line("before", "0"));
    ASSERT_EQ(difs.Update("a", MakeDif("a", "2")), 0);
    ASSERT_EQ(difs.Update("b", MakeDif("b", "3")), 0);
    DIF dif{};
    ASSERT_EQ(difs.GetRec("a", &dif), 0);
    EXPECT_STREQ(dif.szData, "2") << "the group's own reads see its writes";
    EXPECT_EQ(unit.Dump(), Line("a", "1") + Line("before", "0"));
    ASSERT_EQ(EndWriteGroup(), 0);
    EXPECT_EQ(unit.Dump(), Line("a", "2") + Line("b", "3") + Line("before", "0"));
}

// Threads of one process: a thread's group holds up the others' writes on
// its file (never their reads), and a thread that waits for another's turn
// first commits the turns it holds, so two threads in groups on two files,
// each wanting the other's, both go on.
TEST(WriteGroup, ThreadsWaitForEachOtherHoldingNothing)
{
    TempDir dir;
    QuietStdout quiet;
    Difs first(dir.File("first").c_str());
    Difs second(dir.File("second").c_str());
    std::mutex mutex;
    std::condition_variable changed;
    int iStep = 0;
    const auto reach = [&](int step) {
        std::lock_guard<std::mutex> lock(mutex);
        iStep = step;
        changed.notify_all();
    };
    const auto await = [&](int step) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return iStep >= step; });
    };
    std::atomic<int> results{0};
    std::thread other([&] {
        BeginWriteGroup();
        results += second.Update("s", MakeDif("s", "other")) == 0 ? 1 : 0;
        reach(1);
        await(2);
        // The main thread holds the first file: this write waits, first
        // letting the second file go.
        results += first.Update("f", MakeDif("f", "other")) == 0 ? 1 : 0;
        results += EndWriteGroup() == 0 ? 1 : 0;
    });
    BeginWriteGroup();
    ASSERT_EQ(first.Update("f", MakeDif("f", "main")), 0);
    await(1);
    DIF dif{};
    EXPECT_EQ(second.GetRec("s", &dif), k_iDbNotFound) << "a read waited for the other thread's group";
    reach(2);
    // The other thread may hold the second file still: this waits for it,
    // and it lets go once it waits for this thread's first file.
    EXPECT_EQ(second.Update("s", MakeDif("s", "main")), 0);
    EXPECT_EQ(EndWriteGroup(), 0);
    other.join();
    EXPECT_EQ(results.load(), 3);
    ASSERT_EQ(first.GetRec("f", &dif), 0);
    EXPECT_STREQ(dif.szData, "other");
    ASSERT_EQ(second.GetRec("s", &dif), 0);
    EXPECT_STREQ(dif.szData, "main");
}

// A group that goes on writing lets another process's writer in once it has
// held the file's transaction for its slice: a put started while the group
// holds the writers' turn is written at the group's next commit, not some
// commits later (the kernel wakes the waiting writer as the turn is let go,
// but the group, taking it again at once, would mostly get it first), and
// the group then reads it. Counted in commits, not in time, from before the
// put starts (the group's next commit may be its keeper's, made as soon as
// the put waits, past the slice): one of the group's, then the put's; one
// more of the group's should a busy machine not run the woken writer within
// the bound it is waited for.
TEST(WriteGroup, LetsAnotherWriterInAtItsNextCommit)
{
    UnitRoot unit;
    QuietStdout quiet;
    Difs difs(unit.Database().c_str());
    ASSERT_EQ(difs.Update("g", MakeDif("g", "0")), 0);
    WriteGroup group;
    int i = 1;
    // Some puts one after the other: now and then the woken writer is first
    // to the turn by chance.
    for (const char* pszPut : {"w1", "w2", "w3", "w4", "w5"}) {
        SCOPED_TRACE(pszPut);
        // The group takes the turn anew and holds it: nobody waits for it.
        ASSERT_EQ(LetOtherWritersIn(), 0);
        const size_t before = dbtest::LastCommit(unit.Database());
        ASSERT_EQ(difs.Update("g", MakeDif("g", std::to_string(i++).c_str())), 0);
        const pid_t writer = unit.Start({"put", pszPut, "1"});
        // The group's writes go on once the put waits for the turn (or has
        // been let in already: the group's keeper lets its turn go as soon
        // as the put waits, should the slice have passed).
        const int iEnded = WaitsForTheTurnOrEnds(writer);
        const auto deadline = std::chrono::steady_clock::now() + dbtest::k_limit;
        DIF dif{};
        bool bSeen = false;
        while (!bSeen && std::chrono::steady_clock::now() < deadline) {
            ASSERT_EQ(difs.Update("g", MakeDif("g", std::to_string(i++).c_str())), 0);
            bSeen = difs.GetRec(pszPut, &dif) == 0;
        }
        const size_t seen = dbtest::LastCommit(unit.Database());
        ASSERT_TRUE(bSeen) << "the group kept the writers' turn while it wrote";
        EXPECT_GE(seen - before, 2u) << "the put ran past the group's turn";
        EXPECT_LE(seen - before, 3u) << "the put waited for " << seen - before - 1 << " of the group's commits";
        EXPECT_EQ(iEnded >= 0 ? iEnded : WaitFor(writer), 0);
    }
    EXPECT_EQ(group.Finish(), k_iDbOk);
}

// A table and a group of writes on it, begun by Begin; both end with the
// object (the group first).
struct GroupEndedLate {
    void Begin(const std::string& name, const char* pszKey)
    {
        table.emplace(name.c_str());
        group.emplace();
        if (table->Update(pszKey, MakeDif(pszKey, "written")) != 0)
            std::_Exit(3);
    }
    std::optional<Difs> table;
    std::optional<WriteGroup> group;
};

// The child of ItsGroupsEndedWhileTheProcessExits: its groups and tables end
// while it exits, each in an object made before its thread's first record
// call, so that it ends after what the kit keeps for the thread or the
// process: the main thread's in a static object (run after the thread's own
// thread_local objects and after static objects made later), a thread's in
// a thread_local object of its own.
void ExitWithGroupsOpen(const std::string& mainFile, const std::string& threadFile)
{
    static GroupEndedLate s_main;
    s_main.Begin(mainFile, "main");
    std::thread([&threadFile] {
        thread_local GroupEndedLate t_late;
        t_late.Begin(threadFile, "thread");
    }).join();
    std::exit(0);
}

// Groups ended and tables closed while the process exits, in whatever order
// its thread_local objects, static objects and exit handlers end: the
// process ends whole, and what each group wrote is on the disk. (The kit's
// own static objects are made after the child's only when this test is the
// first of its process to call the kit, as each test run alone is.)
TEST(WriteGroup, ItsGroupsEndedWhileTheProcessExits)
{
    TempDir dir;
    const std::string mainFile = dir.File("main");
    const std::string threadFile = dir.File("thread");
    testing::FLAGS_gtest_death_test_style = "fast";  // the child keeps the test's folder
    EXPECT_EXIT(
        {
            std::freopen("/dev/null", "w", stdout);
            ExitWithGroupsOpen(mainFile, threadFile);
        },
        testing::ExitedWithCode(0), "");
    QuietStdout quiet;
    DIF dif{};
    EXPECT_EQ(Difs(mainFile.c_str()).GetRec("main", &dif), 0) << "the main thread's group was lost";
    EXPECT_EQ(Difs(threadFile.c_str()).GetRec("thread", &dif), 0) << "the thread's group was lost";
}

// Two processes in groups, each holding its own file's writers' turn, each
// then writing the other's file: a process that has to wait for another's
// turn first commits the turns it holds, so both go on and end (waiting
// holding its own, each would wait for the other for ever).
TEST(WriteGroup, ProcessesWaitForEachOthersTurnHoldingNothing)
{
    TempDir dir;
    const std::string files[2] = {dir.File("first"), dir.File("second")};
    {
        QuietStdout quiet;
        for (const std::string& file : files)
            ASSERT_EQ(Difs(file.c_str()).Update("own", MakeDif("own", "none")), 0);
    }
    int holds[2][2];
    ASSERT_EQ(pipe(holds[0]), 0);
    ASSERT_EQ(pipe(holds[1]), 0);
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        std::fflush(stdout);
        const pid_t test = getpid();
        children[i] = fork();
        if (children[i] == 0) {
            EndWithTest(test);
            std::freopen("/dev/null", "w", stdout);
            Difs mine(files[i].c_str());
            Difs other(files[1 - i].c_str());
            const std::string value = "by " + std::to_string(i);
            const std::string crossed = "from " + std::to_string(i);
            WriteGroup group;
            char c = 0;
            // Each holds its own file's turn before either writes the other's.
            const bool bDone = mine.Update("own", MakeDif("own", value.c_str())) == 0 &&
                               write(holds[i][1], "h", 1) == 1 && read(holds[1 - i][0], &c, 1) == 1 &&
                               other.Update(crossed.c_str(), MakeDif(crossed.c_str(), value.c_str())) == 0 &&
                               group.Finish() == k_iDbOk;
            _exit(bDone ? 0 : 2);
        }
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(WaitWithinLimit(children[i]), 0) << "process " << i;
    QuietStdout quiet;
    for (int i = 0; i < 2; ++i) {
        Difs difs(files[i].c_str());
        DIF dif{};
        ASSERT_EQ(difs.GetRec("own", &dif), 0);
        EXPECT_EQ(std::string(dif.szData), "by " + std::to_string(i));
        const std::string crossed = "from " + std::to_string(1 - i);
        ASSERT_EQ(difs.GetRec(crossed.c_str(), &dif), 0);
        EXPECT_EQ(std::string(dif.szData), "by " + std::to_string(1 - i));
    }
}

// A group's update of a record with what it holds is a read: nothing is
// written, and the group's end commits nothing (a feed's update rewrites
// every record of a station, most of them unchanged, in one group).
TEST(WriteGroup, AnUpdateOfWhatItsRecordHoldsCommitsNothing)
{
    TempDir dir;
    const std::string name = dir.File("vek_dif");
    QuietStdout quiet;
    Difs difs(name.c_str());
    ASSERT_EQ(difs.Update("held", MakeDif("held", "same", -1)), 0);
    const size_t before = dbtest::LastCommit(name);
    ASSERT_NE(before, 0u);
    {
        WriteGroup group;
        ASSERT_EQ(difs.Update("held", MakeDif("held", "same", -1)), 0);
        ASSERT_EQ(group.Finish(), k_iDbOk);
    }
    EXPECT_EQ(dbtest::LastCommit(name), before) << "commits of unchanged records";
    {
        WriteGroup group;
        ASSERT_EQ(difs.Update("held", MakeDif("held", "changed", -1)), 0);
        ASSERT_EQ(group.Finish(), k_iDbOk);
    }
    EXPECT_EQ(dbtest::LastCommit(name), before + 1);
}

}  // namespace
