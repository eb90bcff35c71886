// The lock file beside each record file (its table of readers) fails safe:
// its space is allocated before LMDB writes into it, so that a full disk
// refuses a new file with a line; and a table cut short or overwritten while
// processes use the file ends none of them with a signal and hangs none:
// each call works or is refused with a line, a new open refuses a table that
// is not whole, and once nobody has it open the next open makes it anew,
// every record written before still there.
#include "DbTestSupport.h"

#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifTable.h"
#include "platform/isam/IsamKit.h"
#include "platform/isam/LockLayout.h"
#include "platform/isam/LockLayoutCheck.h"

#include <fcntl.h>
#include <poll.h>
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
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using dbtest::EndWithTest;
using dbtest::MakeDif;
using dbtest::QuietStdout;
using dbtest::TempDir;
using dbtest::WaitFor;

namespace {

using Difs = DifTable<DB_CTree>;

std::string Key(int i) { return "rec_" + std::to_string(i); }

// The wire kit's LIMIT: the bound of every wait below, each of which ends as
// soon as what it waits for comes.
constexpr auto k_Limit = std::chrono::seconds(600);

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
            const pid_t test = getpid();
            const pid_t pid = fork();
            if (pid == 0) {
                // A user left by a test that ended early ends with it.
                EndWithTest(test);
                std::freopen("/dev/null", "w", stdout);
                std::freopen("/dev/null", "w", stderr);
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
        // Each user makes lMore calls more, unless it ends first; a busy
        // machine makes them slowly, and only a user that waits for ever
        // meets the bound.
        const auto waitForCalls = [&](long lMore) {
            long before[3];
            for (int u = 0; u < 3; ++u)
                before[u] = pProgress->calls[u].load();
            const auto deadline = std::chrono::steady_clock::now() + k_Limit;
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

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A process each of whose threads is asleep on a futex waits for a lock that
// only another process can let go; the users of these tests hold none
// between their calls, so it would wait for ever. A thread asleep on a lock
// another thread of its own holds (the keeper of a group's turns, committing
// a turn the group's thread left idle for its slice) is let go as soon as
// that thread, awake meanwhile, is done.
bool WaitsOnALock(pid_t pid)
{
    bool bAsleep = false;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
         !error && it != end; it.increment(error)) {
        std::ifstream in(it->path() / "wchan");
        std::string channel;
        std::getline(in, channel);
        if (channel.find("futex") == std::string::npos)
            return false;
        bAsleep = true;
    }
    return bAsleep;
}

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

// ---------------------------------------------------------------------------
// A table damaged while in use.

// A process that uses the record file between the test's steps: it keeps
// the file open and makes one call for each word the test sends, so that
// the table is damaged between its calls (with its writes kept in an open
// group across the damage when the test asks), and answers with the call's
// result. Its messages go to a file of its own.
class PacedUser {
public:
    // A read that found a value the users never wrote.
    static constexpr int k_iWrongValue = 1000;

    PacedUser(const std::string& name, std::string said) : m_said(std::move(said))
    {
        int toUser[2] = {-1, -1};
        int fromUser[2] = {-1, -1};
        if (pipe2(toUser, O_CLOEXEC) != 0 || pipe2(fromUser, O_CLOEXEC) != 0)
            return;
        // A user that ended is found by the test, not by a signal.
        signal(SIGPIPE, SIG_IGN);
        std::fflush(stdout);
        std::fflush(stderr);
        m_pid = fork();
        if (m_pid == 0) {
            close(toUser[1]);
            close(fromUser[0]);
            std::freopen("/dev/null", "w", stdout);
            const int fdSaid = open(m_said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fdSaid < 0 || dup2(fdSaid, STDERR_FILENO) < 0)
                _exit(2);
            _exit(Serve(name, toUser[0], fromUser[1]));
        }
        close(toUser[0]);
        close(fromUser[1]);
        m_toUser = toUser[1];
        m_fromUser = fromUser[0];
    }
    ~PacedUser()
    {
        if (m_pid > 0 && m_iStatus < 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_toUser);
        close(m_fromUser);
    }
    PacedUser(const PacedUser&) = delete;
    PacedUser& operator=(const PacedUser&) = delete;

    // 'g' reads a record, 'b' begins a group and writes the record again,
    // 'p' writes a new record, 'e' ends the group. The call's result; none when the user
    // ended or waits on a lock (why() says which).
    std::optional<int> Call(char cCall)
    {
        if (m_iStatus >= 0 || write(m_toUser, &cCall, 1) != 1)
            return Gone();
        pollfd answer{m_fromUser, POLLIN, 0};
        if (!Watch(m_pid, [&] { return poll(&answer, 1, 0) == 1; })) {
            m_why = "waits on a lock";
            return std::nullopt;
        }
        int iResult = 0;
        if (read(m_fromUser, &iResult, sizeof iResult) == static_cast<ssize_t>(sizeof iResult))
            return iResult;
        return Gone();
    }
    // Ends the user, which closes the file as every program does: its exit
    // status, or 128 + the signal that ended it (SIGKILL when it waited on
    // a lock).
    int Quit()
    {
        const char cQuit = 'q';
        if (m_iStatus < 0 && write(m_toUser, &cQuit, 1) == 1 && !Watch(m_pid, [&] { return Ended(m_pid, m_iStatus); }))
            m_iStatus = WaitFor(m_pid);
        return m_iStatus;
    }
    std::string Said() const { return ReadAll(m_said); }
    const std::string& why() const { return m_why; }

private:
    static int Serve(const std::string& name, int fdIn, int fdOut)
    {
        Difs difs(name.c_str());
        const std::string key = Key(1);
        long lWrites = 0;
        char cCall = 0;
        while (read(fdIn, &cCall, 1) == 1 && cCall != 'q') {
            int iResult = 0;
            if (cCall == 'g') {
                DIF dif{};
                iResult = difs.GetRec(key.c_str(), &dif);
                if (iResult == k_iDbOk && std::string(dif.szData).rfind('v', 0) != 0)
                    iResult = k_iWrongValue;
            } else if (cCall == 'e') {
                iResult = EndWriteGroup();
            } else {
                // A group begins with a record written again; another write
                // adds a record (its index entries are pages of the
                // transaction of their own).
                if (cCall == 'b')
                    BeginWriteGroup();
                const std::string value = "v" + std::to_string(++lWrites);
                const std::string written = cCall == 'b' ? key : "new_" + std::to_string(lWrites);
                iResult = difs.Update(written.c_str(), MakeDif(written.c_str(), value.c_str()));
            }
            if (write(fdOut, &iResult, sizeof iResult) != static_cast<ssize_t>(sizeof iResult))
                return 2;
        }
        return 0;
    }
    std::optional<int> Gone()
    {
        if (m_iStatus < 0)
            m_iStatus = WaitFor(m_pid);
        m_why = "ended with status " + std::to_string(m_iStatus);
        return std::nullopt;
    }

    std::string m_said;
    pid_t m_pid = -1;
    int m_toUser = -1;
    int m_fromUser = -1;
    int m_iStatus = -1;
    std::string m_why;
};

void Overwrite(const std::string& lock, off_t offset, const std::vector<unsigned char>& bytes)
{
    const int fd = open(lock.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// What a call made after the damage must answer.
enum class Answer { Works, Refused, Either };

struct Damage {
    std::string what;
    std::function<void(const std::string& lock)> damage;
    Answer get;  // difrec get
    Answer put;  // difrec put
    // The writing user's calls before and after the damage (a group open
    // across it, by default), and what the reading user's read after it
    // answers.
    std::string writer = "gb|pe";
    Answer read = Answer::Either;
    // The first open once nobody uses the table says it was made anew.
    bool bMadeAnew = false;
};

std::vector<unsigned char> Bytes(const void* pv, size_t size)
{
    const auto* p = static_cast<const unsigned char*>(pv);
    return std::vector<unsigned char>(p, p + size);
}

std::vector<unsigned char> Word(uint32_t value) { return Bytes(&value, sizeof value); }

std::vector<unsigned char> Commit(uint64_t value) { return Bytes(&value, sizeof value); }

// The parts of the table's head in LMDB's layout (the stamp and format, the
// reader lock at 8, the last commit at 48, the count of slots in use at 56,
// the writer lock at 64, each lock 40 bytes, the slots of 64 bytes from 128),
// and random bytes anywhere in its first 256.
std::vector<Damage> Damages()
{
    using A = Answer;
    const auto at = [](off_t offset, std::vector<unsigned char> bytes) {
        return [offset, bytes](const std::string& lock) { Overwrite(lock, offset, bytes); };
    };
    std::vector<Damage> damages = {
        {.what = "the stamp", .damage = at(0, {'X', 'X', 'X', 'X'}), .get = A::Refused, .put = A::Refused,
         .bMadeAnew = true},
        {.what = "the reader lock held by pid 1", .damage = at(8, Word(1)), .get = A::Refused, .put = A::Refused},
        {.what = "the reader lock waited on, held by nobody", .damage = at(8, Word(0x80000000)), .get = A::Refused,
         .put = A::Refused},
        {.what = "the reader lock's kind", .damage = at(24, Word(0)), .get = A::Refused, .put = A::Refused,
         .bMadeAnew = true},
        // A commit of a transaction open across the damage writes the last
        // commit anew: the writer writes once, outside a group.
        {.what = "the last commit zeroed", .damage = at(48, Commit(0)), .get = A::Refused, .put = A::Refused,
         .writer = "g|p", .read = A::Refused},
        {.what = "the last commit past the file's", .damage = at(48, Commit(uint64_t{1} << 40)), .get = A::Refused,
         .put = A::Refused, .writer = "g|p", .read = A::Refused},
        {.what = "the last commit one behind, as a writer that ended inside its commit leaves it",
         .damage =
             [](const std::string& lock) {
                 uint64_t last = 0;
                 const int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
                 ASSERT_EQ(pread(fd, &last, sizeof last, 48), 8);
                 --last;
                 EXPECT_EQ(pwrite(fd, &last, sizeof last, 48), 8);
                 close(fd);
             },
         .get = A::Works, .put = A::Works, .writer = "g|p"},
        {.what = "the count of readers past the table, before a write of an open transaction",
         .damage = at(56, Word(0x41414141)), .get = A::Refused, .put = A::Refused, .bMadeAnew = true},
        {.what = "the count of readers past the table, before the commit of an open transaction",
         .damage = at(56, Word(0x41414141)), .get = A::Refused, .put = A::Refused, .writer = "gbp|e",
         .bMadeAnew = true},
        {.what = "the writer lock held by pid 1", .damage = at(64, Word(1)), .get = A::Works, .put = A::Refused},
        {.what = "the writer lock's holder died", .damage = at(64, Word(0x40000000)), .get = A::Works,
         .put = A::Works},
        // LMDB recovers from a dead holder of its writer lock under its
        // reader lock, when it finds a slot of an ended process.
        {.what = "the writer lock's holder died, beside a reader lock held and an ended process's slot",
         .damage =
             [](const std::string& lock) {
                 Overwrite(lock, 128 + 8 * 64, Commit(1));
                 Overwrite(lock, 128 + 8 * 64 + 8, Word(0x3ffffff0));
                 Overwrite(lock, 56, Word(9));
                 Overwrite(lock, 8, Word(1));
                 Overwrite(lock, 64, Word(0x40000000));
             },
         .get = A::Refused, .put = A::Refused},
        {.what = "the writer lock marked never to be taken again", .damage = at(72, Word(0x7ffffffe)),
         .get = A::Refused, .put = A::Refused, .bMadeAnew = true},
        {.what = "the writer lock's links in its holder's list of locks",
         .damage = at(88, std::vector<unsigned char>(16, 0x5a)), .get = A::Works, .put = A::Works},
        {.what = "cut short",
         .damage = [](const std::string& lock) { ASSERT_EQ(truncate(lock.c_str(), 1000), 0); },
         .get = A::Refused, .put = A::Refused, .bMadeAnew = true},
    };
    std::mt19937 random(77);
    for (int i = 0; i < 8; ++i) {
        const off_t offset = std::uniform_int_distribution<off_t>(0, 255)(random);
        const size_t length = std::uniform_int_distribution<size_t>(1, std::min<size_t>(32, 256 - offset))(random);
        std::vector<unsigned char> bytes(length);
        for (unsigned char& byte : bytes)
            byte = static_cast<unsigned char>(std::uniform_int_distribution<int>(0, 255)(random));
        damages.push_back({.what = "random bytes at " + std::to_string(offset) + ", " + std::to_string(length) +
                                   " of them",
                           .damage = at(offset, bytes), .get = A::Either, .put = A::Either});
    }
    return damages;
}

// A user's call answered: it worked, or it was refused and the user said so
// with a line about the table. A read never finds no record or a wrong one.
void ExpectAnswered(PacedUser& user, char cCall, const char* pszUser, Answer expected = Answer::Either)
{
    const std::optional<int> result = user.Call(cCall);
    ASSERT_TRUE(result.has_value()) << pszUser << " '" << cCall << "': " << user.why();
    if (expected != Answer::Either) {
        EXPECT_EQ(*result == k_iDbOk, expected == Answer::Works) << pszUser << " '" << cCall << "': " << *result;
    }
    if (cCall == 'g') {
        EXPECT_TRUE(*result == k_iDbOk || *result == k_iDbReadFailed) << pszUser << " read " << *result;
    }
    if (*result != k_iDbOk) {
        EXPECT_TRUE(Contains(user.Said(), "vek_dif.dat-lock: "))
            << pszUser << " '" << cCall << "' refused (" << *result << ") without a line: " << user.Said();
    }
}

// A program started after the damage answered as the case expects: status 0
// (a record read is the one written), or 3 with a line about the table.
void ExpectAnswered(const Ran& ran, Answer expected, const char* pszWhat)
{
    EXPECT_FALSE(ran.bHung) << pszWhat << " waits on a lock";
    if (ran.bHung)
        return;
    EXPECT_TRUE(ran.iStatus == 0 || ran.iStatus == 3) << pszWhat << " ended with " << ran.iStatus << ": " << ran.err;
    if (ran.iStatus == 3) {
        EXPECT_TRUE(Contains(ran.err, "vek_dif.dat-lock: ")) << pszWhat << " refused without a line: " << ran.err;
    }
    if (expected != Answer::Either) {
        EXPECT_EQ(ran.iStatus, expected == Answer::Works ? 0 : 3) << pszWhat << ": " << ran.err;
    }
}

TEST(LockFile, EveryCallOnATableDamagedInUseWorksOrIsRefusedWithALine)
{
    constexpr int k_iRecords = 10;
    for (const Damage& damage : Damages()) {
        SCOPED_TRACE(damage.what);
        TempDir dir;
        const std::string root = dir.Path();
        ASSERT_TRUE(MakeFolders(root, {"zdn", "zdn/dif"}));
        {
            std::ofstream records(dir.File("records"));
            for (int i = 0; i < k_iRecords; ++i)
                records << '"' << Key(i) << "\",0,0,\"v0\"\n";
        }
        const Ran load = RunProgram({VEK_DIFREC, "load", dir.File("records")}, root, root, dir.File("load"));
        ASSERT_EQ(load.iStatus, 0) << load.err;
        const std::string name = root + "/zdn/dif/vek_dif";
        PacedUser reader(name, dir.File("reader.said"));
        PacedUser writer(name, dir.File("writer.said"));
        ASSERT_EQ(reader.Call('g'), std::optional<int>(k_iDbOk)) << reader.why() << reader.Said();
        const size_t split = damage.writer.find('|');
        for (const char cCall : damage.writer.substr(0, split))
            ASSERT_EQ(writer.Call(cCall), std::optional<int>(k_iDbOk)) << writer.why() << writer.Said();

        damage.damage(name + ".dat-lock");

        // The users go on: the writer with its calls, the reader reads and
        // writes.
        for (const char cCall : damage.writer.substr(split + 1))
            ExpectAnswered(writer, cCall, "the writer");
        ExpectAnswered(reader, 'g', "the reader", damage.read);
        ExpectAnswered(reader, 'p', "the reader");
        // New processes open the file beside them.
        const Ran get = RunProgram({VEK_DIFREC, "get", Key(2)}, root, root, dir.File("get"));
        ExpectAnswered(get, damage.get, "difrec get");
        if (get.iStatus == 0) {
            EXPECT_EQ(get.out, "\"" + Key(2) + "\",0,0,\"v0\"\n");
        }
        const Ran put = RunProgram({VEK_DIFREC, "put", Key(3), "v3"}, root, root, dir.File("put"));
        ExpectAnswered(put, damage.put, "difrec put");
        EXPECT_EQ(reader.Quit(), 0) << reader.Said();
        EXPECT_EQ(writer.Quit(), 0) << writer.Said();

        // Nobody uses the table now: the next open has it made anew, and
        // every record is there.
        const Ran after = RunProgram({VEK_DIFREC, "put", Key(4), "v4"}, root, root, dir.File("after"));
        EXPECT_EQ(after.iStatus, 0) << after.err;
        if (damage.bMadeAnew) {
            EXPECT_TRUE(Contains(after.err, "vek_dif.dat-lock: the table of readers was cut short or overwritten; "
                                            "it was made anew"))
                << after.err;
        }
        const Ran dump = RunProgram({VEK_DIFREC, "dump"}, root, root, dir.File("dump"));
        EXPECT_EQ(dump.iStatus, 0) << dump.err;
        for (int i = 0; i < k_iRecords; ++i)
            EXPECT_TRUE(Contains(dump.out, "\"" + Key(i) + "\",0,0,\"v")) << Key(i) << " lost: " << dump.out;
    }
}

// The build's check of LMDB's lock-file layout (check_lock_layout): a table
// the installed LMDB makes in use reads as the kit reads it, and a table laid
// out otherwise (as another LMDB or C library would) is refused, each with
// its line.
TEST(LockFile, TheBuildsLayoutCheckRefusesATableLaidOutOtherwise)
{
    namespace layout = isam::lock_layout;
    TempDir dir;
    std::string bytes, why;
    layout::TableInUse made;
    ASSERT_TRUE(layout::MakeTableInUse(dir.Path(), bytes, made, why)) << why;
    const std::vector<std::string> none = layout::LayoutFaults(bytes, made);
    EXPECT_TRUE(none.empty()) << none.front();

    const auto moved = [&](off_t from, off_t to, size_t length) {
        std::string other(bytes);
        std::memset(&other[from], 0, length);
        std::memcpy(&other[to], bytes.data() + from, length);
        return other;
    };
    struct Planted {
        const char* what;
        std::string bytes;
    };
    std::string plainLocks(bytes);
    reinterpret_cast<pthread_mutex_t*>(&plainLocks[layout::k_ReaderLockOffset])->__data.__kind = 0;
    const std::vector<Planted> planted = {
        {"the head a word further on", moved(layout::k_FormatOffset, layout::k_FormatOffset + 8, 48)},
        {"another stamp", moved(0, 1, 4)},
        {"the count of slots a word on", moved(layout::k_NumReadersOffset, layout::k_NumReadersOffset + 4, 4)},
        {"the writer lock in the first line", moved(layout::k_WriterLockOffset, 24, sizeof(pthread_mutex_t))},
        {"a slot's process before its commit", moved(layout::k_HeadBytes + layout::k_SlotPidOffset,
                                                     layout::k_HeadBytes, sizeof(pid_t))},
        {"a lock of another kind", plainLocks},
        {"a longer head", bytes + std::string(64, '\0')},
    };
    for (const Planted& p : planted)
        EXPECT_FALSE(layout::LayoutFaults(p.bytes, made).empty()) << p.what << " was taken for the kit's layout";
}

}  // namespace
