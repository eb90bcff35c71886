// The lock file beside each record file (its table of readers) fails safe:
// its space is allocated before LMDB writes into it, so that a full disk
// refuses a new file with a line; and a table cut short or overwritten while
// processes use the file ends none of them with a signal and hangs none: they
// refuse the file's writes and reads from then on, with a line, a new open
// refuses it, and once nobody has it open the next open makes it anew, every
// record written before still there.
#include "DbTestSupport.h"

#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifTable.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using dbtest::MakeDif;
using dbtest::QuietStdout;
using dbtest::TempDir;
using dbtest::WaitChannel;
using dbtest::WaitFor;

namespace {

using Difs = DifTable<DB_CTree>;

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
                alarm(120);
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
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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

// The wire kit's LIMIT: the bound of every wait below, each of which ends as
// soon as what it waits for comes.
constexpr auto k_Limit = std::chrono::seconds(600);

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A process of one thread asleep on a futex waits for a lock that only
// another process can let go; the users of these tests hold none between
// their calls, so it would wait for ever.
bool WaitsOnALock(pid_t pid) { return WaitChannel(pid).find("futex") != std::string::npos; }

// Watches a process until done() holds: false, the process killed, when it
// waits on a lock first (or LIMIT passes).
template <typename Done>
bool Watch(pid_t pid, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + k_Limit;
    while (!done()) {
        if (WaitsOnALock(pid) || std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The exit status of an ended child, or 128 + the signal that ended it.
bool Ended(pid_t pid, int& iStatus)
{
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid)
        return false;
    iStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

// How a program ended: its exit status (or 128 + the signal), or that it
// waited on a lock; what it wrote.
struct Ran {
    int iStatus = -1;
    bool bHung = false;
    std::string out;
    std::string err;
};

// Runs a program of the unit with VEK_ROOT=root in the folder cwd, its output
// kept in files named after files, until it ends or waits on a lock (it is
// then killed).
Ran RunProgram(const std::vector<std::string>& args, const std::string& root, const std::string& cwd,
               const std::string& files)
{
    std::vector<std::string> strings(args);
    std::vector<char*> argv;
    for (std::string& arg : strings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string variable = "VEK_ROOT=" + root;
    std::vector<char*> envp;
    for (char** ppsz = environ; *ppsz != nullptr; ++ppsz)
        if (std::strncmp(*ppsz, "VEK_ROOT=", 9) != 0)
            envp.push_back(*ppsz);
    envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string outFile = files + ".out";
    const std::string errFile = files + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    Ran ran;
    const int iSpawn = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (iSpawn != 0)
        return ran;
    ran.bHung = !Watch(pid, [&] { return Ended(pid, ran.iStatus); });
    if (ran.bHung)
        waitpid(pid, nullptr, 0);
    ran.out = ReadAll(outFile);
    ran.err = ReadAll(errFile);
    return ran;
}

// ---------------------------------------------------------------------------
// A full disk.

// Mounts a small file system of the test's own at the folder, in a mount
// namespace of the test process's own: root may make one, any other user in
// a user namespace of its own where the kernel allows that. Empty, or why
// none could be made.
std::string MountSmallDisk(const std::string& at)
{
    if (unshare(CLONE_NEWNS) != 0) {
        const std::string maps[][2] = {
            {"/proc/self/setgroups", "deny"},
            {"/proc/self/uid_map", "0 " + std::to_string(geteuid()) + " 1"},
            {"/proc/self/gid_map", "0 " + std::to_string(getegid()) + " 1"},
        };
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("no namespace of its own: ") + std::strerror(errno);
        for (const auto& map : maps) {
            std::ofstream out(map[0]);
            out << map[1];
            if (!out.flush())
                return "no user map in the namespace: " + map[0];
        }
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("vektest", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0)
        return std::string("no mount: ") + std::strerror(errno);
    return "";
}

// Fills the file system of the file to its last byte with the file.
bool FillDisk(const std::string& filler)
{
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::vector<char> block(65536, 'x');
    for (size_t size = block.size(); size > 0; size /= 2)
        while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    close(fd);
    struct statvfs disk {};
    return statvfs(filler.c_str(), &disk) == 0 && disk.f_bavail == 0;
}

bool MakeFolders(const std::string& root, const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders)
        if (mkdir((root + "/" + folder).c_str(), 0755) != 0)
            return false;
    return true;
}

// The names of the folder's entries.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A new record database on a disk with no room, and with room for parts of
// it: the record tool and the update daemon answer with a line and end by
// themselves, and leave nothing that keeps the database from being made
// once there is room.
TEST(LockFile, AFullDiskRefusesANewFileWithALineAndLeavesNothingInTheWay)
{
    TempDir dir;
    const std::string disk = dir.File("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    const std::string why = MountSmallDisk(disk);
    if (!why.empty())
        GTEST_SKIP() << "the test cannot make a small file system of its own to fill (" << why
                     << "): it needs root or user namespaces";
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    ASSERT_TRUE(MakeFolders(disk, {"zdn", "zdn/dif", "run"}));
    const std::string filler = disk + "/filler";
    const std::string folder = disk + "/zdn/dif";
    ASSERT_TRUE(FillDisk(filler));

    const Ran put = RunProgram({VEK_DIFREC, "put", "k", "v"}, disk, disk, dir.File("put"));
    EXPECT_FALSE(put.bHung) << "difrec put waits on a lock";
    EXPECT_EQ(put.iStatus, 3) << put.err;
    EXPECT_TRUE(Contains(put.err, "vek_dif.new.dat-lock: no room for the table of readers")) << put.err;
    // The daemon opens its configuration table, then the record database.
    const Ran update = RunProgram({VEK_UPDATE, "30", "UPDATE"}, disk, disk + "/run", dir.File("update"));
    EXPECT_FALSE(update.bHung) << "the update daemon waits on a lock";
    EXPECT_TRUE(update.iStatus >= 0 && update.iStatus < 128 && update.iStatus != 86) << update.iStatus;
    EXPECT_TRUE(Contains(update.err + update.out, "vek_dif.new.dat-lock: no room for the table of readers"))
        << update.err << update.out;
    EXPECT_TRUE(Contains(update.err + update.out, "Error opening Dif File")) << update.err << update.out;

    // With room for a page more each time: the table first, then the file's
    // first pages, its first commits, its first record.
    const off_t fullSize = std::filesystem::file_size(filler);
    bool bMade = false;
    for (off_t pages = 0; pages <= 24 && !bMade; ++pages) {
        SCOPED_TRACE("pages free: " + std::to_string(pages));
        ASSERT_EQ(truncate(filler.c_str(), fullSize - pages * 4096), 0);
        const Ran tight = RunProgram({VEK_DIFREC, "put", "k", "v"}, disk, disk, dir.File("tight"));
        EXPECT_FALSE(tight.bHung);
        ASSERT_TRUE(tight.iStatus == 0 || tight.iStatus == 3) << tight.iStatus << ": " << tight.err;
        if (tight.iStatus == 3) {
            EXPECT_TRUE(std::regex_search(tight.err, std::regex("(^|\n)vek_dif\\.(new\\.)?dat(-lock)?: ")))
                << "refused without a line of the kit: " << tight.err;
        }
        for (const std::string& name : Entries(folder))
            EXPECT_FALSE(Contains(name, ".new.")) << name << " left behind";
        // With room again the record is written, the one answered done
        // before still there.
        ASSERT_EQ(truncate(filler.c_str(), 0), 0);
        const Ran roomy = RunProgram({VEK_DIFREC, "put", "k2", "v2"}, disk, disk, dir.File("roomy"));
        EXPECT_EQ(roomy.iStatus, 0) << roomy.err;
        const Ran dump = RunProgram({VEK_DIFREC, "dump"}, disk, disk, dir.File("dump"));
        EXPECT_EQ(dump.iStatus, 0) << dump.err;
        EXPECT_EQ(dump.out, std::string(tight.iStatus == 0 ? "\"k\",0,0,\"v\"\n" : "") + "\"k2\",0,0,\"v2\"\n");
        bMade = tight.iStatus == 0;
        for (const std::string& name : Entries(folder))
            std::filesystem::remove(folder + "/" + name);
        ASSERT_TRUE(FillDisk(filler));
    }
    EXPECT_TRUE(bMade) << "no record written with 24 pages free";
}

}  // namespace
