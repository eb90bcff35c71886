// The lock file beside each file of a record file (its table of readers)
// fails safe: its space is allocated, and a table cut short or overwritten
// while processes use the file ends none of them with a signal and hangs none:
// they refuse the file's writes and reads from then on, with a line, a new
// open refuses it, and once nobody has it open the next open makes it anew,
// every record written before still there.
#include "DbTestSupport.h"

#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifTable.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using dbtest::MakeDif;
using dbtest::QuietStdout;
using dbtest::TempDir;
using dbtest::WaitFor;

namespace {

using Difs = DifTable<DB_CTree>;

// The bound of every wait for what the test causes (the wire kit's LIMIT):
// the users' calls are waited for, never timed, so a busy machine only makes
// the test slower.
constexpr auto k_limit = std::chrono::minutes(10);

std::string Key(int i) { return "rec_" + std::to_string(i); }

TEST(LockFile, ItsSpaceIsAllocated)
{
    TempDir dir;
    const std::string name = dir.File("vek_dif");
    QuietStdout quiet;
    Difs difs(name.c_str());
    ASSERT_EQ(difs.Update("k", MakeDif("k", "v", -1)), k_iDbOk);
    for (const char* pszEnding : {".dat-lock"}) {
        struct stat st {};
        ASSERT_EQ(stat((name + pszEnding).c_str(), &st), 0) << pszEnding;
        EXPECT_GT(st.st_size, 0) << pszEnding;
        EXPECT_GE(st.st_blocks * 512, st.st_size) << pszEnding << " is sparse";
    }
}

// Each user of the file counts its calls that returned, so that the parent
// sees every one of them go on.
struct Progress {
    std::atomic<long> calls[3];
    std::atomic<long> writesAfterDamage[3];
};

TEST(LockFile, ATableDamagedInUseEndsNoProcessAndIsMadeAnewOnceUnused)
{
    const struct {
        const char* pszWhat;
        std::function<void(const std::string&)> damage;
    } cases[] = {
        {"cut to nothing", [](const std::string& lock) { truncate(lock.c_str(), 0); }},
        {"cut short", [](const std::string& lock) { truncate(lock.c_str(), 1000); }},
        {"overwritten with zeros",
         [](const std::string& lock) {
             struct stat st {};
             stat(lock.c_str(), &st);
             const int fd = open(lock.c_str(), O_WRONLY | O_CLOEXEC);
             const std::string zeros(static_cast<size_t>(st.st_size), '\0');
             (void)!pwrite(fd, zeros.data(), zeros.size(), 0);
             close(fd);
         }},
    };
    constexpr int k_iRecords = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        TempDir dir;
        const std::string name = dir.File("vek_dif");
        {
            QuietStdout quiet;
            Difs difs(name.c_str());
            for (int i = 0; i < k_iRecords; ++i)
                ASSERT_EQ(difs.Update(Key(i).c_str(), MakeDif(Key(i).c_str(), "kept")), k_iDbOk);
        }
        auto* pProgress = static_cast<Progress*>(
            mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(pProgress, MAP_FAILED);
        new (pProgress) Progress{};
        std::atomic<bool>* pDamaged = nullptr;
        void* pvFlag = mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(pvFlag, MAP_FAILED);
        pDamaged = new (pvFlag) std::atomic<bool>(false);
        std::vector<pid_t> users;
        for (int u = 0; u < 3; ++u) {
            std::fflush(stdout);
            const pid_t pid = fork();
            if (pid == 0) {
                std::freopen("/dev/null", "w", stdout);
                std::freopen("/dev/null", "w", stderr);
                // It ends with the test, however the test ends.
                if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() == 1)
                    _exit(7);
                Difs difs(name.c_str());
                for (long i = 0;; ++i) {
                    const bool bDamaged = pDamaged->load();
                    const std::string key = Key(static_cast<int>(i % k_iRecords));
                    // Each write changes its record: one that changes nothing
                    // commits nothing.
                    const std::string value = "kept " + std::to_string(i);
                    const int rc = difs.Update(key.c_str(), MakeDif(key.c_str(), value.c_str()));
                    DIF dif{};
                    const int rcRead = difs.GetRec(key.c_str(), &dif);
                    if (rcRead == k_iDbOk && std::string(dif.szData).rfind("kept", 0) != 0)
                        _exit(5);  // a wrong value
                    if (rcRead == k_iDbNotFound)
                        _exit(6);  // a wrong "no record"
                    if (bDamaged && rc == k_iDbOk)
                        pProgress->writesAfterDamage[u]++;
                    pProgress->calls[u]++;
                }
            }
            users.push_back(pid);
        }
        const auto waitForCalls = [&](long lMore) {
            long before[3];
            for (int u = 0; u < 3; ++u)
                before[u] = pProgress->calls[u].load();
            const auto deadline = std::chrono::steady_clock::now() + k_limit;
            for (int u = 0; u < 3; ++u)
                while (pProgress->calls[u].load() < before[u] + lMore && std::chrono::steady_clock::now() < deadline) {
                    siginfo_t info{};
                    if (waitid(P_PID, users[u], &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            bool bAll = true;
            for (int u = 0; u < 3; ++u)
                bAll = bAll && pProgress->calls[u].load() >= before[u] + lMore;
            return bAll;
        };
        ASSERT_TRUE(waitForCalls(20));
        c.damage(name + ".dat-lock");
        pDamaged->store(true);
        // Every user goes on, its calls returning: none ends or hangs.
        EXPECT_TRUE(waitForCalls(200)) << "a user of the file stopped";
        // A new open refuses the file, with a line.
        testing::internal::CaptureStderr();
        {
            QuietStdout quiet;
            Difs difs(name.c_str());
            EXPECT_NE(difs.Error(), k_iDbOk);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("vek_dif.dat-lock: the table of readers"), std::string::npos) << said;
        for (int u = 0; u < 3; ++u) {
            // A write made between the damage and its being found is
            // possible; none goes on being made.
            const long lWrites = pProgress->writesAfterDamage[u].load();
            EXPECT_TRUE(waitForCalls(20));
            EXPECT_LE(pProgress->writesAfterDamage[u].load(), lWrites + 1) << "user " << u << " goes on writing";
        }
        for (const pid_t pid : users) {
            kill(pid, SIGKILL);
            EXPECT_EQ(WaitFor(pid), 128 + SIGKILL) << "a user of the file ended by itself";
        }
        // Nobody has the table open now: the next open makes it anew.
        testing::internal::CaptureStderr();
        {
            QuietStdout quiet;
            Difs difs(name.c_str());
            ASSERT_EQ(difs.Error(), k_iDbOk);
            for (int i = 0; i < k_iRecords; ++i) {
                DIF dif{};
                ASSERT_EQ(difs.GetRec(Key(i).c_str(), &dif), k_iDbOk) << i;
                EXPECT_EQ(std::string(dif.szData).rfind("kept", 0), 0u) << dif.szData;
            }
            EXPECT_EQ(difs.Update("after", MakeDif("after", "written")), k_iDbOk);
        }
        const std::string remade = testing::internal::GetCapturedStderr();
        EXPECT_NE(remade.find("vek_dif.dat-lock: the table of readers was cut short or overwritten; it was made anew"),
                  std::string::npos)
            << remade;
        munmap(pProgress, sizeof(Progress));
        munmap(pvFlag, sizeof(std::atomic<bool>));
    }
}

}  // namespace
