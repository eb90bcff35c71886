// One record file shared by processes: a reader sees each commit of a writer
// on its next call, and a writer killed half-way leaves a consistent file.
#include "DbTestSupport.h"

#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifTable.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

using dbtest::MakeDif;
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

}  // namespace
