// One record file shared by processes: a reader sees each commit of a writer
// on its next call, a writer killed half-way leaves a consistent file, and a
// child of fork leaves its parent's handle alone.
#include "DbTestSupport.h"

#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifTable.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

extern char** environ;

using dbtest::MakeDif;
using dbtest::QuietStdout;
using dbtest::TempDir;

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

int WaitFor(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Key(int i)
{
    return "rec_" + std::to_string(i);
}

// Runs one of LMDB's own tools on a file; its exit status, or -1.
int RunLmdbTool(const char* pszTool, const std::string& file)
{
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
    ASSERT_EQ(reader.Error(), 0);
    for (int i = 0;; ++i) {
        DIF dif;
        ASSERT_EQ(reader.Find("counter"), 0);
        ASSERT_EQ(reader.Read(&dif), 0);
        EXPECT_EQ(std::string(dif.szData), std::to_string(i));
        ASSERT_EQ(reader.Find(Key(i).c_str()), 0);
        EXPECT_EQ(reader.RecordCount(), i + 2);
        if (i + 1 == k_iRounds)
            break;
        ASSERT_EQ(write(toWriter[1], "g", 1), 1);
        ASSERT_EQ(read(toReader[0], &c, 1), 1);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(WaitFor(writer), 0);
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
    ASSERT_EQ(pDifs->Error(), 0);
    ASSERT_EQ(iWritten, 0);
    DIF dif;
    ASSERT_EQ(pDifs->GetRec("parent", &dif), 0);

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

    EXPECT_EQ(pDifs->GetRec("parent", &dif), 0);
    ASSERT_EQ(pDifs->GetRec("child", &dif), 0);
    EXPECT_STREQ(dif.szData, "2");
    EXPECT_EQ(pDifs->Update("parent", MakeDif("parent", "3", -1)), 0);
    char szValue[] = "2";
    char szPattern[] = "chil?";
    EXPECT_STREQ(pDifs->FindWild(szValue, szPattern), "d");
    pDifs.reset();
    EXPECT_EQ(RunLmdbTool(VEK_MDB_STAT, name + ".dat"), 0);
}

}  // namespace
