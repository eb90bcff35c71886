// Neighbours of one record file that die or stop at any moment hold up no
// other process: writers killed in bursts leave every other writer writing;
// readers stopped inside their calls, and openers stopped at any point of
// their start, keep no writer and no new open waiting; an opener stopped
// where another must wait for it (making the table of readers where nobody
// else had the file open, or holding LMDB's reader mutex) holds up the
// others' opens only for a bound, then they are refused with a line;
// a reader killed inside a read keeps its commit's pages from reuse only
// until a writer frees its slot, about a second later; and a write that only
// those pages keep from room is made once the slot is freed.
//
// The tests judge by events, never by the machine's speed: while a
// neighbour stays stopped, the others make the progress the test waits for
// (writes, an open that ends), and every wait is bounded only by the test
// limit, which a test that passes never comes near. The real record tool
// (difrec) is the opener wherever an open is judged.
#include "DbTestSupport.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/db/DifTable.h"
#include "foundation/db/RecordTypes.h"
#include "foundation/db/WriteGroup.h"
#include "platform/isam/IsamKit.h"
#include "platform/isam/IsamStore.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

using dbtest::EndWithTest;
using dbtest::MakeDif;
using dbtest::QuietStdout;
using dbtest::TempDir;

namespace {

using Difs = DifTable<DB_CTree>;
using namespace std::chrono_literals;

// The bound of every wait for a state a test causes (the wire kit's LIMIT):
// only a test that fails waits this long.
constexpr auto k_limit = 10min;

// The monotonic clock in nanoseconds: the same in every process, so that a
// child can stamp a time the parent compares with its own.
int64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

constexpr int64_t Ns(std::chrono::nanoseconds d) { return d.count(); }

// Sleeps until the time NowNs() shows when.
void SleepUntilNs(int64_t when)
{
    const timespec at{static_cast<time_t>(when / 1000000000), static_cast<long>(when % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// A T in memory shared with every child forked after it is made: the
// children report through it what the parent checks.
template <typename T>
class SharedWithChildren {
public:
    SharedWithChildren()
    {
        void* pv = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        m_p = pv == MAP_FAILED ? nullptr : new (pv) T();
    }
    ~SharedWithChildren()
    {
        if (m_p != nullptr) {
            m_p->~T();
            munmap(m_p, sizeof(T));
        }
    }
    SharedWithChildren(const SharedWithChildren&) = delete;
    SharedWithChildren& operator=(const SharedWithChildren&) = delete;

    bool Made() const { return m_p != nullptr; }
    T& operator*() const { return *m_p; }
    T* operator->() const { return m_p; }

private:
    T* m_p = nullptr;
};

// The state letter /proc shows for a process ('T' stopped, 'Z' ended and not
// yet reaped), or 0 once it is gone.
char ProcessState(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : 0;
}

// Looks at a state until it holds or the limit has passed.
template <typename Holds>
bool WaitUntil(Holds holds, std::chrono::nanoseconds limit = k_limit)
{
    const int64_t deadline = NowNs() + Ns(limit);
    for (;;) {
        if (holds())
            return true;
        if (NowNs() >= deadline)
            return false;
        SleepUntilNs(std::min(deadline, NowNs() + Ns(200us)));
    }
}

// Waits until a child sent SIGSTOP is stopped, or has ended: whether it is
// stopped.
bool AwaitStopped(pid_t pid)
{
    char state = 0;
    WaitUntil([&] {
        state = ProcessState(pid);
        return state == 'T' || state == 'Z' || state == 0;
    });
    return state == 'T';
}

// Stops a process and waits until it is stopped: true then, false when it
// ended first.
bool Stop(pid_t pid)
{
    kill(pid, SIGSTOP);
    return AwaitStopped(pid);
}

// The status of a child the test could not trace, and the line a test that
// needs to stop one at a call says then.
constexpr int k_iUntraceable = 126;
constexpr const char* k_szUntraceable = "not made on this machine: it lets no test trace its child";

// A system call a traced child made, as seen at its end.
struct EndedCall {
    uint64_t nr = 0;
    uint64_t args[6] = {};
    int64_t result = 0;
};

// Where StopAfterCall left a child.
enum class CallStop { Stopped, Ended, Untraceable };

// Waits for the next stop or end of a traced child: true with its wait
// status for a stop; false once it has ended (left for Children to reap),
// with its exit status, or 128 + the signal that ended it, in iEnded.
bool NextStop(pid_t pid, int& status, int& iEnded)
{
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOWAIT | __WALL) != 0)
        if (errno != EINTR)
            return false;
    if (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        iEnded = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        return false;
    }
    while (waitpid(pid, &status, __WALL) < 0)
        if (errno != EINTR)
            return false;
    return true;
}

// Lets a child spawned traced run until the end of the first system call
// `at` picks out (called while the child waits at that end), then stops it
// there and lets go of it: the child is then stopped ('T') at exactly that
// point of its work, whatever the machine's load. Ended when it ended first;
// Untraceable when this machine lets no test trace its child.
template <typename At>
CallStop StopAfterCall(pid_t pid, At at)
{
    int status = 0, iEnded = 0;
    if (!NextStop(pid, status, iEnded))  // the stop at its start
        return iEnded == k_iUntraceable ? CallStop::Untraceable : CallStop::Ended;
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
        return CallStop::Untraceable;
    EndedCall call;
    int iSignal = 0;  // a signal sent to it, passed on
    for (bool bFound = false; !bFound;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, iSignal) != 0 || !NextStop(pid, status, iEnded))
            return CallStop::Ended;
        iSignal = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            iSignal = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info made{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof made, &made) <= 0)
            return CallStop::Untraceable;
        if (made.op == PTRACE_SYSCALL_INFO_ENTRY) {
            call.nr = made.entry.nr;
            std::copy(std::begin(made.entry.args), std::end(made.entry.args), std::begin(call.args));
        } else if (made.op == PTRACE_SYSCALL_INFO_EXIT) {
            call.result = made.exit.rval;
            bFound = at(call);
        }
    }
    // A stop signal for the thread at the call's end is taken before it runs
    // on: let go of it with that signal, and it stops as a whole.
    syscall(SYS_tgkill, pid, pid, SIGSTOP);
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, iSignal) != 0 || !NextStop(pid, status, iEnded))
            return CallStop::Ended;
        iSignal = 0;
        if (WSTOPSIG(status) == SIGSTOP)
            break;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80))
            iSignal = WSTOPSIG(status);
    }
    ptrace(PTRACE_DETACH, pid, nullptr, SIGSTOP);
    return AwaitStopped(pid) ? CallStop::Stopped : CallStop::Ended;
}

std::string ReadAll(int fd)
{
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0)
            all.append(buffer, static_cast<size_t>(n));
    return all;
}

// The children of a test. Each one still there at the end is killed (a
// stopped one too) and reaped, whatever the test's checks said; each one
// ends with the test's process too, when it is killed or times out.
class Children {
public:
    Children() = default;
    ~Children()
    {
        for (pid_t pid : m_pids)
            kill(pid, SIGKILL);
        for (pid_t pid : m_pids)
            waitpid(pid, nullptr, 0);
    }
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;

    // Runs fn in a child process and returns its pid; fn's result is the
    // child's exit status. The record layer's trace lines go nowhere.
    template <typename Fn>
    pid_t Fork(Fn fn)
    {
        std::fflush(stdout);
        const pid_t test = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            EndWithTest(test);
            std::freopen("/dev/null", "w", stdout);
            _exit(fn());
        }
        if (pid > 0)
            m_pids.push_back(pid);
        return pid;
    }
    // Starts a program with the test's environment and one variable more
    // (NAME=value); its standard output goes to iOutput, its messages to
    // iMessages (nowhere when -1). A program that cannot start ends with
    // status 127.
    // Started traced, it stops at its start for StopAfterCall; a child this
    // machine lets no test trace ends with k_iUntraceable.
    pid_t Spawn(const std::vector<std::string>& args, const std::string& variable, int iOutput, int iMessages = -1,
                bool bTraced = false)
    {
        std::vector<std::string> strings(args);
        std::vector<char*> argv;
        for (std::string& arg : strings)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        std::string extra(variable);
        std::vector<char*> envp;
        const std::string name = variable.substr(0, variable.find('=') + 1);
        for (char** ppsz = environ; *ppsz != nullptr; ++ppsz)
            if (std::strncmp(*ppsz, name.c_str(), name.size()) != 0)
                envp.push_back(*ppsz);
        envp.push_back(&extra[0]);
        envp.push_back(nullptr);
        // Only calls a signal handler may make run between the fork and the
        // start, since the test may hold threads.
        const pid_t test = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            EndWithTest(test);
            const int iNowhere = iMessages >= 0 ? iMessages : open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (dup2(iOutput, 1) < 0 || dup2(iNowhere, 2) < 0)
                _exit(127);
            if (bTraced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
                _exit(k_iUntraceable);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (pid < 0)
            return -1;
        m_pids.push_back(pid);
        return pid;
    }
    // Kills the children named one right after the other, then reaps them;
    // a pid that is no child of the test's is passed over.
    void KillTogether(const std::vector<pid_t>& pids)
    {
        std::vector<pid_t> mine;
        std::copy_if(pids.begin(), pids.end(), std::back_inserter(mine),
                     [&](pid_t pid) { return std::find(m_pids.begin(), m_pids.end(), pid) != m_pids.end(); });
        for (pid_t pid : mine)
            kill(pid, SIGKILL);
        for (pid_t pid : mine)
            Reap(pid);
    }
    // The child's exit status, or 128 + the signal that ended it; -1 while it
    // runs past the limit (it is then left to the end).
    int WaitFor(pid_t pid, std::chrono::nanoseconds limit = k_limit)
    {
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0)
            return -1;
        pollfd ended{pidfd, POLLIN, 0};
        const int64_t deadline = NowNs() + Ns(limit);
        int iReady = 0;
        do {
            const int64_t left = std::max<int64_t>(deadline - NowNs(), 0);
            const timespec timeout{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
            iReady = ppoll(&ended, 1, &timeout, nullptr);
        } while ((iReady < 0 && errno == EINTR) || (iReady == 0 && NowNs() < deadline));
        close(pidfd);
        return iReady > 0 ? Reap(pid) : -1;
    }

private:
    int Reap(pid_t pid)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        m_pids.erase(std::remove(m_pids.begin(), m_pids.end(), pid), m_pids.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::vector<pid_t> m_pids;
};

// ---------------------------------------------------------------------------
// The records the readers, writers and openers share.

constexpr int k_iKeys = 16;

std::string NeighbourKey(int64_t seq) { return "n_" + std::to_string(seq % k_iKeys); }

// The value of the write seq: its number, then a run of a letter whose length
// and letter change with it.
size_t RunLength(int64_t seq) { return 40 + static_cast<size_t>(seq * 37 % 600); }
char RunLetter(int64_t seq) { return static_cast<char>('a' + seq % 26); }
std::string NeighbourValue(int64_t seq)
{
    return std::to_string(seq) + ":" + std::string(RunLength(seq), RunLetter(seq));
}

// The write a whole value was made by, or -1 when it is torn or no such value.
// It makes nothing and leaves the run to the C library, so that a reader
// spends its time in the kit's calls (the tests are built unoptimized).
int64_t WriteOfValue(const char* pszValue)
{
    char* pszEnd = nullptr;
    errno = 0;
    const long long seq = std::strtoll(pszValue, &pszEnd, 10);
    if (pszEnd == pszValue || *pszEnd != ':' || seq < 0 || errno != 0)
        return -1;
    const char* pszRun = pszEnd + 1;
    const char letter[] = {RunLetter(seq), 0};
    const size_t uLength = RunLength(seq);
    return std::strspn(pszRun, letter) == uLength && pszRun[uLength] == 0 ? seq : -1;
}

// The record database under root (its folder made), holding the first write
// of each key; its name.
std::string MakeRecordDatabase(const std::string& root)
{
    std::filesystem::create_directories(root + "/zdn/dif");
    const std::string name = root + "/zdn/dif/vek_dif";
    QuietStdout quiet;
    Difs difs(name.c_str());
    for (int64_t seq = 0; seq < k_iKeys; ++seq)
        if (difs.Update(NeighbourKey(seq).c_str(), MakeDif(NeighbourKey(seq).c_str(), NeighbourValue(seq).c_str())) !=
            k_iDbOk)
            return "";
    return name;
}

// What a writer shows the parent: the newest write it completed, and the
// status it ended with when it failed.
struct PacedWrites {
    std::atomic<int64_t> lastWrite;
    std::atomic<int32_t> failed;
};

// Writes the keys in turn at a steady pace (a record file under a stopped
// reader grows with each commit), each write's number in its value.
int RunPacedWriter(const std::string& name, PacedWrites& writes, std::chrono::nanoseconds pace)
{
    Difs difs(name.c_str());
    if (difs.Error() != 0)
        return writes.failed = 2;
    int64_t next = NowNs();
    for (int64_t seq = k_iKeys;; ++seq) {
        const std::string key = NeighbourKey(seq);
        if (difs.Update(key.c_str(), MakeDif(key.c_str(), NeighbourValue(seq).c_str())) != 0)
            return writes.failed = 3;
        writes.lastWrite = seq;
        next = std::max(next + Ns(pace), NowNs());
        SleepUntilNs(next);
    }
}

// The writer completes `more` writes from now on; false, with a failure,
// when it failed or the limit passed first.
bool WriterGoesOn(const PacedWrites& writes, int64_t more, const std::string& when)
{
    const int64_t from = writes.lastWrite;
    if (WaitUntil([&] { return writes.lastWrite >= from + more || writes.failed != 0; }) && writes.failed == 0)
        return true;
    ADD_FAILURE() << "the writer made " << writes.lastWrite - from << " of " << more << " writes " << when
                  << (writes.failed != 0 ? " and failed (" + std::to_string(writes.failed) + ")" : "");
    return false;
}

// A record database in a folder of its own, written by a writer at a steady
// pace once started.
struct WrittenDatabase {
    TempDir dir;
    std::string root = dir.Path();
    std::string name = MakeRecordDatabase(root);
    std::string lockFile = name + ".dat-lock";
    SharedWithChildren<PacedWrites> writes;

    // Starts the writer among the children and waits for its first write.
    bool StartWriter(Children& children)
    {
        return !name.empty() && writes.Made() &&
               children.Fork([&] { return RunPacedWriter(name, *writes, std::chrono::milliseconds(10)); }) > 0 &&
               WriterGoesOn(*writes, 1, "at the start");
    }
};

// A `difrec get KEY` under a root, started at once; what it printed and said
// is read once it has ended.
class Get {
public:
    // Started traced (for StopAfterCall) when bTraced.
    Get(Children& children, const std::string& root, const std::string& key, bool bTraced = false)
        : m_children(children), m_key(key)
    {
        int output[2] = {-1, -1}, messages[2] = {-1, -1};
        if (pipe2(output, O_CLOEXEC) != 0 || pipe2(messages, O_CLOEXEC) != 0)
            return;
        m_pid = children.Spawn({VEK_DIFREC, "get", key}, "VEK_ROOT=" + root, output[1], messages[1], bTraced);
        close(output[1]);
        close(messages[1]);
        m_output = output[0];
        m_messages = messages[0];
    }
    ~Get()
    {
        if (m_output >= 0)
            close(m_output);
        if (m_messages >= 0)
            close(m_messages);
    }
    Get(const Get&) = delete;
    Get& operator=(const Get&) = delete;

    pid_t pid() const { return m_pid; }

    // Waits for it to end: its exit status, or -1 when it ran past the limit
    // (it is killed then).
    int Finish()
    {
        if (m_pid <= 0)
            return -1;
        const int iStatus = m_children.WaitFor(m_pid);
        if (iStatus == -1)
            m_children.KillTogether({m_pid});
        m_printed = ReadAll(m_output);
        m_said = ReadAll(m_messages);
        return iStatus;
    }
    // It printed its key's record line with a whole value of a write.
    bool PrintedAWholeValue() const
    {
        const std::string prefix = "\"" + m_key + "\",0,0,\"";
        return m_printed.compare(0, prefix.size(), prefix) == 0 && m_printed.size() > prefix.size() + 2 &&
               m_printed.compare(m_printed.size() - 2, 2, "\"\n") == 0 &&
               WriteOfValue(m_printed.substr(prefix.size(), m_printed.size() - prefix.size() - 2).c_str()) >= 0;
    }
    const std::string& printed() const { return m_printed; }
    const std::string& said() const { return m_said; }

private:
    Children& m_children;
    std::string m_key;
    pid_t m_pid = -1;
    int m_output = -1;
    int m_messages = -1;
    std::string m_printed;
    std::string m_said;
};

// A lock a process holds (or waits for) on a file: its kind (FLOCK, POSIX
// for a process's record lock, OFDLCK for an open file description's),
// whether exclusive, and its bytes ("0 0": the first byte only).
struct ShownLock {
    std::string kind;
    bool bWrite = false;
    bool bWaiting = false;
    std::string bytes;
};

// The locks of a process on a file, as /proc shows them beside each of its
// descriptors of the file (/proc/PID/fdinfo): unlike /proc/locks, whose
// reading holds up every lock taken on the machine meanwhile, looking there
// holds up nobody.
// The descriptors a process holds on a file (by its device and inode): the
// names of their entries under /proc/PID/fd.
std::vector<std::string> DescriptorsOn(pid_t pid, dev_t device, ino_t inode)
{
    std::vector<std::string> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        struct stat st {};
        if (stat(it->path().c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode)
            found.push_back(it->path().filename().string());
    }
    return found;
}

std::vector<ShownLock> LocksOf(pid_t pid, const std::string& path)
{
    std::vector<ShownLock> locks;
    struct stat file {};
    if (stat(path.c_str(), &file) != 0)
        return locks;
    for (const std::string& fd : DescriptorsOn(pid, file.st_dev, file.st_ino)) {
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
        for (std::string line; std::getline(info, line);) {
            if (line.compare(0, 5, "lock:") != 0)
                continue;
            std::istringstream words(line.substr(5));
            std::string number, kind, advisory, type, id, from, to;
            long holder = 0;
            ShownLock lock;
            words >> number >> kind;
            if (kind == "->") {
                lock.bWaiting = true;
                words >> kind;
            }
            if (!(words >> advisory >> type >> holder >> id >> from >> to))
                continue;
            lock.kind = kind;
            lock.bWrite = type == "WRITE";
            lock.bytes = from + " " + to;
            locks.push_back(lock);
        }
    }
    return locks;
}

// The thread that holds LMDB's reader mutex in a table, as the mutex's first
// word shows it (it follows the table's stamp and format); 0 when free.
pid_t ReaderMutexHolder(const std::string& lockFile)
{
    uint32_t word = 0;
    std::ifstream in(lockFile, std::ios::binary);
    in.seekg(8);
    in.read(reinterpret_cast<char*>(&word), sizeof word);
    return in ? static_cast<pid_t>(word & 0x3fffffff) : 0;
}

// The byte of the lock file whose lock is the openers' turn to look for a
// maker of the table (an open file description's lock, as the kit takes it).
constexpr off_t k_MakersTurnByte = (off_t{1} << 40) + 1;

// Where in its use of a record file an opener stands, by what it holds of
// the file's lock file: LMDB's reader mutex (inside the taking of a slot),
// the table's turn (the flock under which slots are taken), the openers'
// turn to look for a maker (which it keeps, finding none, until LMDB has
// made the table), the table's making (LMDB's exclusive lock on its first
// byte), the file open (LMDB's shared lock there), or none of them (before
// the file, or after it).
enum class Where { Outside, HoldingTheReaderMutex, InTheTablesTurn, MakingTheTable, InTheMakersTurn, WithTheFileOpen };

const char* Named(Where where)
{
    switch (where) {
    case Where::HoldingTheReaderMutex:
        return "holding the reader mutex";
    case Where::InTheTablesTurn:
        return "in the table's turn";
    case Where::InTheMakersTurn:
        return "in the makers' turn";
    case Where::MakingTheTable:
        return "making the table";
    case Where::WithTheFileOpen:
        return "with the file open";
    case Where::Outside:
        break;
    }
    return "outside the file";
}

Where WhereIs(pid_t pid, const std::string& lockFile)
{
    if (ReaderMutexHolder(lockFile) == pid)
        return Where::HoldingTheReaderMutex;
    bool bTurn = false, bMakersTurn = false, bMaking = false, bOpen = false;
    const std::string makersTurn = std::to_string(k_MakersTurnByte) + " " + std::to_string(k_MakersTurnByte);
    for (const ShownLock& lock : LocksOf(pid, lockFile)) {
        if (lock.bWaiting)
            continue;
        if (lock.kind == "FLOCK")
            bTurn = true;
        else if (lock.kind == "OFDLCK" && lock.bWrite && lock.bytes == makersTurn)
            bMakersTurn = true;
        else if (lock.kind == "POSIX" && lock.bytes == "0 0")
            (lock.bWrite ? bMaking : bOpen) = true;
    }
    return bTurn         ? Where::InTheTablesTurn
           : bMaking     ? Where::MakingTheTable
           : bMakersTurn ? Where::InTheMakersTurn
           : bOpen       ? Where::WithTheFileOpen
                         : Where::Outside;
}

// A slot of LMDB's table of readers as the lock file holds it: the process
// and the commit it reads at (all ones between its reads). Read from the
// file, so that looking opens nothing: two cache lines of head (the count of
// slots in use at byte 56), then a line for each slot, its commit first,
// then its process.
struct ReaderSlot {
    pid_t pid;
    uint64_t txnid;
};
constexpr uint64_t k_NotReading = ~uint64_t{0};

std::vector<ReaderSlot> ReaderSlots(const std::string& lockFile)
{
    std::ifstream in(lockFile, std::ios::binary);
    const std::string table((std::istreambuf_iterator<char>(in)), {});
    std::vector<ReaderSlot> slots;
    uint32_t numReaders = 0;
    if (table.size() < 128)
        return slots;
    std::memcpy(&numReaders, table.data() + 56, sizeof numReaders);
    for (size_t i = 0; i < numReaders && 128 + 64 * (i + 1) <= table.size(); ++i) {
        ReaderSlot slot{};
        std::memcpy(&slot.txnid, table.data() + 128 + 64 * i, sizeof slot.txnid);
        std::memcpy(&slot.pid, table.data() + 128 + 64 * i + 8, sizeof slot.pid);
        if (slot.pid != 0)
            slots.push_back(slot);
    }
    return slots;
}

// The commit the process's slot shows it reading at; k_NotReading when it
// reads nothing now, 0 when it has no slot.
uint64_t ReadingAt(pid_t pid, const std::string& lockFile)
{
    for (const ReaderSlot& slot : ReaderSlots(lockFile))
        if (slot.pid == pid)
            return slot.txnid;
    return 0;
}

// ---------------------------------------------------------------------------
// Writers killed in bursts.

constexpr int k_iWriters = 4;     // writers alive at once
constexpr int k_iMostKilled = 3;  // in one burst
constexpr int k_iSlots = k_iWriters + k_iMostKilled;

// What each writer shows the parent, in a slot of its own: that it has the
// file open, and the writes it has completed; and whether the parent has the
// writers rush.
struct WriterProgress {
    std::atomic<int32_t> rush;
    std::atomic<int32_t> opened[k_iSlots];
    std::atomic<int64_t> writes[k_iSlots];
    std::atomic<int32_t> failed[k_iSlots];  // the status the writer ended with
};

// Opens the file, waits for a byte at its gate, then writes without end: a
// write every few milliseconds, or one after the other while the parent has
// the writers rush (all but one of them then wait for their turn).
int RunBurstWriter(const std::string& name, int iSlot, int iGate, WriterProgress& progress)
{
    Difs difs(name.c_str());
    if (difs.Error() != 0)
        return progress.failed[iSlot] = 2;
    progress.opened[iSlot] = 1;
    char c = 0;
    while (read(iGate, &c, 1) < 0 && errno == EINTR) {
    }
    for (int64_t n = 0;; ++n) {
        const std::string key = "w" + std::to_string(iSlot) + "_" + std::to_string(n % 8);
        // Every third write is an interest-list record: the value index is written too.
        if (difs.Update(key.c_str(), MakeDif(key.c_str(), std::to_string(n).c_str(), n % 3 == 0 ? -1 : 0)) != 0)
            return progress.failed[iSlot] = 3;
        progress.writes[iSlot].fetch_add(1);
        if (progress.rush == 0)
            SleepUntilNs(NowNs() + Ns(5ms));
    }
}

// Writers of one file, two or three of them killed within microseconds of
// each other at random points of their writes, and new ones started, round
// after round: every writer alive goes on writing. A writer whose turn is
// never handed on (the lock free, or held by a process now dead) shows as a
// live writer that never writes again: the test waits for each writer's
// next write (bounded by the limit only), never for a time.
TEST(Neighbours, WritersKilledInBurstsLeaveNoWriterWaiting)
{
    constexpr int k_iRounds = 200;
    TempDir dir;
    const std::string name = dir.File("vek_dif");
    SharedWithChildren<WriterProgress> progress;
    ASSERT_TRUE(progress.Made());
    Children children;
    struct Writer {
        pid_t pid = 0;
        int iGate = -1;  // the write end of its gate
        int64_t seen = 0;
    };
    std::vector<Writer> writers(k_iSlots);
    std::vector<int> alive, waiting, unused;  // slots
    for (int i = 0; i < k_iSlots; ++i)
        unused.push_back(i);
    // A writer started ahead: it opens the file while the others write, and
    // waits at its gate until it takes the place of one killed.
    const auto startWaiting = [&] {
        const int i = unused.back();
        unused.pop_back();
        progress->opened[i] = 0;
        progress->writes[i] = 0;
        progress->failed[i] = 0;
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        writers[i] = Writer{children.Fork([&, i, gate] {
                                close(gate[1]);
                                return RunBurstWriter(name, i, gate[0], *progress);
                            }),
                            gate[1], 0};
        close(gate[0]);
        ASSERT_GT(writers[i].pid, 0) << "fork";
        waiting.push_back(i);
    };
    const auto letIn = [&] {
        const int i = waiting.back();
        waiting.pop_back();
        ASSERT_EQ(write(writers[i].iGate, "g", 1), 1);
        close(writers[i].iGate);
        alive.push_back(i);
    };
    // Every writer alive writes again and every one waiting has the file
    // open; false (and a failure) when one failed, or the limit passed first.
    const auto everyWriterGoesOn = [&](const std::string& when) {
        std::vector<int64_t> before;
        for (int i : alive)
            before.push_back(writers[i].seen);
        const auto failed = [&] {
            for (int i = 0; i < k_iSlots; ++i)
                if (progress->failed[i] != 0)
                    return true;
            return false;
        };
        const auto allWent = [&] {
            bool bAll = true;
            for (size_t k = 0; k < alive.size(); ++k) {
                writers[alive[k]].seen = progress->writes[alive[k]];
                bAll = bAll && writers[alive[k]].seen > before[k];
            }
            for (int i : waiting)
                bAll = bAll && progress->opened[i] != 0;
            return bAll;
        };
        if (WaitUntil([&] { return failed() || allWent(); }) && !failed())
            return true;
        for (int i = 0; i < k_iSlots; ++i)
            if (progress->failed[i] != 0)
                ADD_FAILURE() << "the writer in slot " << i << " failed (" << progress->failed[i] << "), " << when;
        for (size_t k = 0; k < alive.size(); ++k)
            if (writers[alive[k]].seen == before[k])
                ADD_FAILURE() << "the writer in slot " << alive[k] << " (pid " << writers[alive[k]].pid << ", "
                              << before[k] << " writes) wrote no more, " << when;
        for (int i : waiting)
            if (progress->opened[i] == 0)
                ADD_FAILURE() << "the writer in slot " << i << " did not open the file, " << when;
        return false;
    };
    for (int k = 0; k < k_iWriters; ++k) {
        startWaiting();
        letIn();
    }

    std::mt19937 random(73);
    for (int iRound = 0; iRound < k_iRounds && !HasFailure(); ++iRound) {
        const int iKilled = 2 + static_cast<int>(random() % 2);
        for (int k = 0; k < iKilled; ++k)
            startWaiting();
        if (!everyWriterGoesOn("round " + std::to_string(iRound)))
            break;
        // A burst at a random point of a rush: two or three writers killed
        // back to back, most likely the one writing and some waiting. The new
        // ones take their places one at a time, the next only once every
        // writer alive wrote again: a writer the burst left waiting then
        // stays waiting where its turn is not handed on, since one new writer
        // alone never waits itself, and so never has it woken.
        progress->rush = 1;
        if (!everyWriterGoesOn("at the rush of round " + std::to_string(iRound)))
            break;
        SleepUntilNs(NowNs() + std::uniform_int_distribution<int64_t>(0, Ns(2ms))(random));
        std::shuffle(alive.begin(), alive.end(), random);
        std::vector<pid_t> burst;
        for (int k = 0; k < iKilled; ++k) {
            burst.push_back(writers[alive.back()].pid);
            unused.push_back(alive.back());
            alive.pop_back();
        }
        children.KillTogether(burst);
        progress->rush = 0;
        letIn();
        for (int k = 1; k < iKilled && everyWriterGoesOn("after the burst of round " + std::to_string(iRound)); ++k)
            letIn();
    }
    if (!HasFailure())
        everyWriterGoesOn("at the end");
    for (int i : waiting)
        close(writers[i].iGate);
}

// ---------------------------------------------------------------------------
// Readers stopped inside their calls.

constexpr int k_iReaders = 6;

struct ReaderReport {
    std::atomic<int64_t> reads;
    std::atomic<int64_t> newestWrite;  // the newest write a read saw
    std::atomic<int32_t> faults;
    char szFirstFault[200];
};

// What the writer and the readers show the parent.
struct Traffic {
    PacedWrites writes;
    ReaderReport readers[k_iReaders];
};

int RunReader(const std::string& name, ReaderReport& report)
{
    const auto fault = [&](const std::string& what) {
        if (report.faults.fetch_add(1) == 0)
            std::snprintf(report.szFirstFault, sizeof report.szFirstFault, "%s", what.c_str());
    };
    Difs difs(name.c_str());
    if (difs.Error() != 0) {
        fault("cannot open the file");
        return 2;
    }
    std::vector<std::string> keys;
    for (int k = 0; k < k_iKeys; ++k)
        keys.push_back(NeighbourKey(k));
    std::vector<int64_t> newest(k_iKeys, -1);  // a key's writes are seen in order
    DIF dif;
    for (int64_t n = 0;; ++n) {
        const int k = static_cast<int>(n % k_iKeys);
        if (difs.Find(keys[k].c_str()) != 0) {
            fault(keys[k] + ": not found");
            continue;
        }
        // The record found, read a few times: each read sees a whole write,
        // the newest so far or a newer one.
        for (int iRead = 0; iRead < 3; ++iRead) {
            if (difs.Read(&dif) != 0) {
                fault(keys[k] + ": not read");
                break;
            }
            const int64_t seq = WriteOfValue(dif.szData);
            if (keys[k] != dif.szProductID || seq < 0 || seq % k_iKeys != k)
                fault(keys[k] + ": read " + dif.szProductID + " = " + std::string(dif.szData).substr(0, 60));
            else if (seq < newest[k])
                fault(keys[k] + ": write " + std::to_string(seq) + " after write " + std::to_string(newest[k]));
            else
                newest[k] = seq;
            report.reads.fetch_add(1);
            int64_t shown = report.newestWrite;
            while (seq > shown && !report.newestWrite.compare_exchange_weak(shown, seq)) {
            }
        }
    }
}

// The readers, stopped together at a random point: most of a reader's time is
// spent inside the kit's calls, so over many stops some stop inside one.
class StoppedReaders {
public:
    explicit StoppedReaders(const std::vector<pid_t>& pids) : m_pids(pids) {}

    void StopAtRandom(std::mt19937& random)
    {
        SleepUntilNs(NowNs() + std::uniform_int_distribution<int64_t>(0, Ns(3ms))(random));
        for (pid_t pid : m_pids)
            kill(pid, SIGSTOP);
        for (pid_t pid : m_pids)
            EXPECT_TRUE(WaitUntil([&] { return ProcessState(pid) == 'T'; })) << "reader " << pid << " stops";
    }
    // Each stayed stopped (while the others did what the test waited for).
    void StayedStopped(const std::string& when)
    {
        for (pid_t pid : m_pids)
            EXPECT_EQ(ProcessState(pid), 'T') << "reader " << pid << " stayed stopped " << when;
    }
    void Continue()
    {
        for (pid_t pid : m_pids)
            kill(pid, SIGCONT);
    }

private:
    std::vector<pid_t> m_pids;
};

// Readers loop on finds and reads of the record database while a writer
// rewrites it; they are stopped at random points, first briefly, then for
// 30 s. While they stay stopped the writer goes on writing and a new
// `difrec get` reads a whole record; once they go on, they read the newest
// records, none torn.
TEST(Neighbours, StoppedReadersHoldUpNoWriterAndNoOpen)
{
    constexpr int k_iShortStops = 40;
    constexpr auto k_longStop = 30s;
    TempDir dir;
    const std::string root = dir.Path();
    const std::string name = MakeRecordDatabase(root);
    ASSERT_FALSE(name.empty());
    SharedWithChildren<Traffic> traffic;
    ASSERT_TRUE(traffic.Made());
    Children children;
    std::vector<pid_t> readerPids;
    for (int r = 0; r < k_iReaders; ++r) {
        readerPids.push_back(children.Fork([&, r] { return RunReader(name, traffic->readers[r]); }));
        ASSERT_GT(readerPids.back(), 0) << "fork";
    }
    const pid_t writer = children.Fork([&] { return RunPacedWriter(name, traffic->writes, 20ms); });
    ASSERT_GT(writer, 0) << "fork";
    const auto readersGoOn = [&](const char* pszWhen) {
        // Each reader reads a write made after it went on.
        const int64_t newest = traffic->writes.lastWrite;
        for (int r = 0; r < k_iReaders; ++r)
            EXPECT_TRUE(WaitUntil([&] { return traffic->readers[r].newestWrite > newest; }))
                << "reader " << r << " " << pszWhen << ": " << traffic->readers[r].reads << " reads, newest write seen "
                << traffic->readers[r].newestWrite << ", written " << traffic->writes.lastWrite;
    };
    readersGoOn("at the start");
    StoppedReaders readers(readerPids);
    std::mt19937 random(73);

    // Brief stops: the writer writes a few times while they stay stopped
    // (three writes or more: past any page a stopped reader's commit still
    // uses).
    for (int iStop = 0; iStop < k_iShortStops && !HasFailure(); ++iStop) {
        readers.StopAtRandom(random);
        const std::string when = "at stop " + std::to_string(iStop);
        WriterGoesOn(traffic->writes, 3 + static_cast<int64_t>(random() % 4), "with the readers stopped, " + when);
        readers.StayedStopped(when);
        readers.Continue();
        readersGoOn(("after stop " + std::to_string(iStop)).c_str());
    }

    // The long stop: once the writer is past the stopped readers' commits, a
    // new process opens the file and reads a record; the writer goes on to
    // the end of the stop and past it.
    readers.StopAtRandom(random);
    const int64_t endNs = NowNs() + Ns(k_longStop);
    WriterGoesOn(traffic->writes, 3, "at the start of the long stop");
    Get get(children, root, NeighbourKey(0));
    EXPECT_EQ(get.Finish(), 0) << "difrec get, with the readers stopped";
    EXPECT_TRUE(get.PrintedAWholeValue()) << "difrec get printed: " << get.printed().substr(0, 80);
    SleepUntilNs(endNs);
    WriterGoesOn(traffic->writes, 3, "at the end of the long stop");
    readers.StayedStopped("through the long stop");
    readers.Continue();
    readersGoOn("after the long stop");

    EXPECT_EQ(traffic->writes.failed, 0);
    for (int r = 0; r < k_iReaders; ++r)
        EXPECT_EQ(traffic->readers[r].faults, 0) << "reader " << r << ", first: " << traffic->readers[r].szFirstFault;
    EXPECT_EQ(children.WaitFor(writer, 0s), -1) << "the writer ended";
}

// ---------------------------------------------------------------------------
// Openers stopped at any point of their start.

// An open beside a process stopped holding LMDB's reader mutex (inside the
// taking of a slot): it cannot take a slot, and ends refused, with a line
// that names the holder, once the table's turn and the mutex were each
// waited for with their bound.
void ExpectRefusedForTheReaderMutex(Get& get, pid_t holder, const std::string& when)
{
    EXPECT_EQ(get.Finish(), 3) << "difrec get, " << when;
    EXPECT_NE(get.said().find("vek_dif.dat-lock: the reader mutex of the table is held by thread " +
                              std::to_string(holder) + ", which has not let it go"),
              std::string::npos)
        << when << ": " << get.said();
}

// An open beside a process stopped in the openers' turn to look for a maker:
// it waits for that turn with the making's bound, then ends refused with a
// line, as beside a maker.
void ExpectRefusedForTheMakersTurn(Get& get, const std::string& when)
{
    EXPECT_EQ(get.Finish(), 3) << "difrec get, " << when;
    EXPECT_NE(get.said().find("vek_dif.dat-lock: the table of readers is being made by another process, which has "
                              "not finished in 5 s; the file is not opened"),
              std::string::npos)
        << when << ": " << get.said();
}

// The median of some times, in ns.
int64_t Median(std::vector<int64_t> times)
{
    if (times.empty())
        return 0;
    std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2), times.end());
    return times[times.size() / 2];
}

// Openers of the record database (`difrec get`), each stopped at a random
// point of its life while a writer writes: at least 300 of them stopped, and
// some more stopped where they hold the table's turn or the openers' turn to
// look for a maker, until at least a few were stopped in each. While each
// stays stopped, the writer makes two writes and another `difrec get` ends,
// printing a whole record (or, beside one stopped in the makers' turn or
// holding the reader mutex, refused with a line once it waited its bound);
// once it goes on, it ends as well. The random points fall within an open's life
// as measured in this run with nobody stopped. The times of the other opens
// are shown beside that measure, for whoever reads the log: the test judges
// the events alone (an open that waits for the stopped one never ends while
// it stays stopped).
TEST(Neighbours, OpenersStoppedAnywhereInTheirStartHoldUpNoWriterAndNoOpen)
{
    constexpr int k_iRandomStops = 300;
    constexpr int k_iInTheTurn = 5;        // at least, stopped in the table's turn
    constexpr int k_iInTheMakersTurn = 2;  // at least, stopped in the makers' turn
    WrittenDatabase db;
    Children children;
    ASSERT_TRUE(db.StartWriter(children));
    const std::string& root = db.root;
    const std::string& lockFile = db.lockFile;
    PacedWrites& writes = *db.writes;
    std::mt19937 random(77);

    // The control: opens with nobody stopped.
    std::vector<int64_t> unhindered;
    const auto openUnhindered = [&] {
        const int64_t startNs = NowNs();
        Get get(children, root, NeighbourKey(random()));
        EXPECT_EQ(get.Finish(), 0) << "difrec get with nobody stopped: " << get.said();
        EXPECT_TRUE(get.PrintedAWholeValue()) << get.printed().substr(0, 80);
        unhindered.push_back(NowNs() - startNs);
    };
    for (int k = 0; k < 5; ++k)
        openUnhindered();

    int iRandomStops = 0;
    std::map<Where, int> stops;
    std::map<Where, std::vector<int64_t>> besideStopped;  // the other opens' times
    const int64_t deadline = NowNs() + Ns(k_limit);
    const auto tooFew = [&](Where where) {
        return stops[where] < (where == Where::InTheTablesTurn ? k_iInTheTurn : k_iInTheMakersTurn);
    };
    for (int iRound = 0;
         (iRandomStops < k_iRandomStops || tooFew(Where::InTheTablesTurn) || tooFew(Where::InTheMakersTurn)) &&
         !HasFailure();
         ++iRound) {
        ASSERT_LT(NowNs(), deadline) << iRandomStops << " openers stopped at random, " << stops[Where::InTheTablesTurn]
                                     << " in the table's turn, " << stops[Where::InTheMakersTurn]
                                     << " in the makers' turn";
        // Every third round, while too few stopped in one of the turns, aims
        // at it (at each in turn while both want more).
        Where aim = Where::Outside;
        if (iRound % 3 == 2 && tooFew(Where::InTheTablesTurn) &&
            (!tooFew(Where::InTheMakersTurn) || iRound % 6 == 2))
            aim = Where::InTheTablesTurn;
        else if (iRound % 3 == 2 && tooFew(Where::InTheMakersTurn))
            aim = Where::InTheMakersTurn;
        const bool bAimed = aim != Where::Outside;
        if (!bAimed && iRandomStops >= k_iRandomStops)
            continue;
        if (iRound % 20 == 19)
            openUnhindered();
        Get opener(children, root, NeighbourKey(random()), bAimed);
        ASSERT_GT(opener.pid(), 0);
        const pid_t pid = opener.pid();
        bool bStopped = false;
        if (bAimed) {
            // Stopped as soon as the call that takes the turn has ended.
            const uint64_t takesTheTurn = aim == Where::InTheTablesTurn ? SYS_flock : SYS_fcntl;
            const CallStop stop = StopAfterCall(pid, [&](const EndedCall& call) {
                return call.nr == takesTheTurn && call.result == 0 && WhereIs(pid, lockFile) == aim;
            });
            if (stop == CallStop::Untraceable)
                GTEST_SKIP() << k_szUntraceable;
            bStopped = stop == CallStop::Stopped;
        } else {
            const int64_t life = Median(unhindered);
            SleepUntilNs(NowNs() + std::uniform_int_distribution<int64_t>(0, life)(random));
            bStopped = Stop(pid);
        }
        if (!bStopped) {
            // It ended first: no stop.
            EXPECT_EQ(opener.Finish(), 0) << opener.said();
            EXPECT_TRUE(opener.PrintedAWholeValue()) << opener.printed().substr(0, 80);
            continue;
        }
        const Where where = WhereIs(pid, lockFile);
        const std::string when = std::string("with an opener stopped ") + Named(where) + " (round " +
                                 std::to_string(iRound) + (bAimed ? ", aimed" : "") + ")";
        const int64_t otherNs = NowNs();
        Get other(children, root, NeighbourKey(random()));
        if (where == Where::HoldingTheReaderMutex) {
            ExpectRefusedForTheReaderMutex(other, pid, when);
        } else if (where == Where::InTheMakersTurn) {
            ExpectRefusedForTheMakersTurn(other, when);
        } else {
            EXPECT_EQ(other.Finish(), 0) << "another difrec get, " << when << ": " << other.said();
            EXPECT_TRUE(other.PrintedAWholeValue()) << "another difrec get, " << when << ": "
                                                    << other.printed().substr(0, 80);
        }
        besideStopped[where].push_back(NowNs() - otherNs);
        // Two writes: the second began after the stop.
        WriterGoesOn(writes, 2, when);
        EXPECT_EQ(ProcessState(pid), 'T') << "the opener stayed stopped, " << when;
        kill(pid, SIGCONT);
        EXPECT_EQ(opener.Finish(), 0) << "the opener, once it went on, " << when << ": " << opener.said();
        EXPECT_TRUE(opener.PrintedAWholeValue()) << when << ": " << opener.printed().substr(0, 80);
        ++stops[where];
        iRandomStops += bAimed ? 0 : 1;
    }
    std::printf("openers stopped: %d at random;", iRandomStops);
    for (const auto& [where, times] : besideStopped)
        std::printf(" %d %s (another open's median %.1f ms, longest %.1f ms);", stops[where], Named(where),
                    static_cast<double>(Median(times)) / 1e6,
                    static_cast<double>(*std::max_element(times.begin(), times.end())) / 1e6);
    std::printf(" an open with nobody stopped: median %.1f ms, longest %.1f ms\n",
                static_cast<double>(Median(unhindered)) / 1e6,
                static_cast<double>(*std::max_element(unhindered.begin(), unhindered.end())) / 1e6);
    EXPECT_EQ(writes.failed, 0);
}

// A process stopped inside the taking of a slot, holding the table's turn
// and LMDB's reader mutex (a process that takes both through the lock file
// itself, then stops), while a writer has the file open: another open ends,
// refused with a line that names the holder (the table's turn and the mutex
// each waited for with their bound only), and the writer goes on writing.
// Once the holder is killed, the next open reads the file whole.
TEST(Neighbours, AProcessStoppedHoldingTheReaderMutexHoldsUpNoOpenForGood)
{
    WrittenDatabase db;
    Children children;
    ASSERT_TRUE(db.StartWriter(children));
    const std::string& root = db.root;
    const std::string& lockFile = db.lockFile;
    PacedWrites& writes = *db.writes;
    const pid_t holder = children.Fork([&] {
        const int fd = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
        void* pv = fd >= 0 ? mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        if (pv == MAP_FAILED || flock(fd, LOCK_EX) != 0)
            return 2;
        // LMDB's reader mutex follows the table's stamp and format.
        const int rc = pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(pv) + 8));
        if (rc != 0 && rc != EOWNERDEAD)
            return 3;
        raise(SIGSTOP);
        return 0;
    });
    ASSERT_GT(holder, 0) << "fork";
    ASSERT_TRUE(WaitUntil([&] { return ProcessState(holder) == 'T' || ProcessState(holder) == 'Z'; }));
    ASSERT_EQ(ProcessState(holder), 'T') << "the holder ended";
    ASSERT_EQ(ReaderMutexHolder(lockFile), holder);
    Get get(children, root, NeighbourKey(1));
    ExpectRefusedForTheReaderMutex(get, holder, "beside the stopped holder");
    WriterGoesOn(writes, 2, "beside the stopped holder");
    EXPECT_EQ(ProcessState(holder), 'T') << "the holder stayed stopped";
    children.KillTogether({holder});
    Get after(children, root, NeighbourKey(2));
    EXPECT_EQ(after.Finish(), 0) << "difrec get once the holder was killed: " << after.said();
    EXPECT_TRUE(after.PrintedAWholeValue()) << after.printed().substr(0, 80);
    EXPECT_EQ(writes.failed, 0);
}

// An opener stopped after it opened and checked the record database's file,
// before the database library opens it again by its name (to which it can
// be handed only a name): meanwhile another record file is renamed to that
// name. Going on, the opener finds that the library opened another file than
// the one it checked and refuses it, rather than reading a file it never
// checked.
TEST(Neighbours, AFileRenamedOverTheNameWhileItOpensIsNotTaken)
{
    TempDir dir, elsewhere;
    const std::string root = dir.Path();
    const std::string name = MakeRecordDatabase(root);
    ASSERT_FALSE(name.empty());
    const std::string other = elsewhere.File("vek_dif");
    {
        QuietStdout quiet;
        Difs difs(other.c_str());
        ASSERT_EQ(difs.Update(NeighbourKey(0).c_str(), MakeDif(NeighbourKey(0).c_str(), "another file's")), k_iDbOk);
    }
    struct stat checked {};
    ASSERT_EQ(stat((name + ".dat").c_str(), &checked), 0);
    Children children;
    Get opener(children, root, NeighbourKey(0), true);
    const pid_t pid = opener.pid();
    const auto descriptors = [&] { return DescriptorsOn(pid, checked.st_dev, checked.st_ino).size(); };
    // Stopped as soon as its own open of the file has ended.
    const CallStop stop = StopAfterCall(pid, [&](const EndedCall& call) {
        return call.nr == SYS_openat && call.result >= 0 && descriptors() == 1;
    });
    if (stop == CallStop::Untraceable)
        GTEST_SKIP() << k_szUntraceable;
    ASSERT_EQ(stop, CallStop::Stopped) << "difrec get ended before it opened the file: " << opener.Finish() << " "
                                       << opener.said();
    ASSERT_EQ(rename((other + ".dat").c_str(), (name + ".dat").c_str()), 0);
    kill(pid, SIGCONT);
    EXPECT_EQ(opener.Finish(), 3) << "difrec get printed: " << opener.printed();
    EXPECT_EQ(opener.printed().find("another file's"), std::string::npos) << opener.printed();
}

// A process with the record database open that is handed its lock file by
// a name from outside (a record naming it as a font or an image) never opens
// it: closing that descriptor again would let go of the record locks by
// which the process holds the table, and the next opener, finding nobody,
// would make the table anew under this process's readers. The data file is
// read as any file.
TEST(Neighbours, TheLockFileOfAnOpenRecordFileIsNeverOpenedByName)
{
    TempDir dir;
    const std::string root = dir.Path();
    const std::string name = MakeRecordDatabase(root);
    ASSERT_FALSE(name.empty());
    std::unique_ptr<Difs> difs;
    {
        QuietStdout quiet;
        difs = std::make_unique<Difs>(name.c_str());
    }
    DIF dif;
    ASSERT_EQ(difs->Find(NeighbourKey(0).c_str()), 0);
    ASSERT_EQ(difs->Read(&dif), 0);
    const vek::UniqueFd folder(open((root + "/zdn/dif").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    errno = 0;
    vek::UniqueFd lockFile(vek::OpenPlainFileAt(folder.get(), "vek_dif.dat-lock", O_RDONLY));
    EXPECT_FALSE(lockFile.valid());
    EXPECT_EQ(errno, EACCES);
    lockFile.reset();  // as the program that opened it would close it
    const vek::UniqueFd data(vek::OpenPlainFileAt(folder.get(), "vek_dif.dat", O_RDONLY));
    EXPECT_TRUE(data.valid());
    Children children;
    Get other(children, root, NeighbourKey(1));
    EXPECT_EQ(other.Finish(), 0) << other.said();
    EXPECT_TRUE(other.PrintedAWholeValue()) << other.printed();
    EXPECT_EQ(difs->Find(NeighbourKey(2).c_str()), 0);
    EXPECT_EQ(difs->Read(&dif), 0);
}

// Nobody has the record database open; an opener is stopped while it makes
// the table of readers (LMDB makes it under an exclusive lock, which every
// other opener waits for). Another open, a reader's or a writer's, waits for
// it only for the kit's bound: while the maker stays stopped, it ends,
// refused with a line that names the maker. Stopped with the file open
// instead, an opener holds up no other open at all. Once the maker goes on,
// it and the next opens read the file whole.
TEST(Neighbours, AnOpenerStoppedWhileItMakesTheTableHoldsUpNoOpenForGood)
{
    constexpr int k_iRounds = 3;
    TempDir dir;
    const std::string root = dir.Path();
    const std::string name = MakeRecordDatabase(root);
    ASSERT_FALSE(name.empty());
    const std::string lockFile = name + ".dat-lock";
    Children children;
    std::mt19937 random(79);
    // Starts an opener and stops it at the end of the first lock call of the
    // kind (a record lock's fcntl, or flock) after which it is where it is
    // aimed at.
    const auto stopOpenerAt = [&](Where aim, long lockCall, std::unique_ptr<Get>& opener) {
        opener = std::make_unique<Get>(children, root, NeighbourKey(random()), true);
        const pid_t pid = opener->pid();
        return StopAfterCall(pid, [&](const EndedCall& call) {
            return call.nr == static_cast<uint64_t>(lockCall) && call.result == 0 && WhereIs(pid, lockFile) == aim;
        });
    };
    for (int iRound = 0; iRound < k_iRounds && !HasFailure(); ++iRound) {
        SCOPED_TRACE("round " + std::to_string(iRound));
        std::unique_ptr<Get> maker;
        const CallStop makerStop = stopOpenerAt(Where::MakingTheTable, SYS_fcntl, maker);
        if (makerStop == CallStop::Untraceable)
            GTEST_SKIP() << k_szUntraceable;
        ASSERT_EQ(makerStop, CallStop::Stopped) << "the opener ended before it made the table: " << maker->said();
        // A reader's open, then (every other round) a writer's.
        Get other(children, root, NeighbourKey(random()));
        EXPECT_EQ(other.Finish(), 3) << "difrec get beside the stopped maker";
        EXPECT_NE(other.said().find("vek_dif.dat-lock: the table of readers is being made by process " +
                                    std::to_string(maker->pid()) + ", which has not finished"),
                  std::string::npos)
            << other.said();
        if (iRound % 2 == 0) {
            int output[2];
            ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
            const pid_t put =
                children.Spawn({VEK_DIFREC, "put", "n_put", "refused"}, "VEK_ROOT=" + root, output[1]);
            close(output[1]);
            EXPECT_EQ(children.WaitFor(put), 3) << "difrec put beside the stopped maker";
            close(output[0]);
        }
        EXPECT_EQ(ProcessState(maker->pid()), 'T') << "the maker stayed stopped";
        kill(maker->pid(), SIGCONT);
        EXPECT_EQ(maker->Finish(), 0) << maker->said();
        EXPECT_TRUE(maker->PrintedAWholeValue()) << maker->printed().substr(0, 80);

        // Stopped with the file open (and nobody else), its table made and
        // its slot taken (the table's turn let go): no open waits.
        std::unique_ptr<Get> holder;
        ASSERT_EQ(stopOpenerAt(Where::WithTheFileOpen, SYS_flock, holder), CallStop::Stopped)
            << "the opener ended before it had the file open: " << holder->said();
        Get beside(children, root, NeighbourKey(random()));
        EXPECT_EQ(beside.Finish(), 0) << "difrec get beside an opener stopped with the file open: " << beside.said();
        EXPECT_TRUE(beside.PrintedAWholeValue()) << beside.printed().substr(0, 80);
        kill(holder->pid(), SIGCONT);
        EXPECT_EQ(holder->Finish(), 0) << holder->said();
    }
    QuietStdout quiet;
    Difs difs(name.c_str());
    EXPECT_EQ(difs.RecordCount(), k_iKeys) << "a refused writer wrote";
}

// ---------------------------------------------------------------------------
// A reader killed inside a read.

// A record file of 200 records, rewritten by two writers at their pace
// (about 2 MB of pages a second between them); a reader of it is killed
// inside a read (its slot of the table shows the commit it read at), which
// keeps that commit's pages from reuse. Then 30 s of the writers' writes
// (3000 each at their pace, however long they take) with no open of the
// file: the writers free the dead reader's slot themselves, about a second
// on, whoever holds the table's turn, and the file grows by under 5 MB; with
// the slot kept, each write would grow it by its pages, some 100 MB in all.
TEST(Neighbours, AReaderKilledInsideAReadKeepsPagesFromReuseOnlyUntilAWriterFreesItsSlot)
{
    constexpr int k_iRecords = 200;
    constexpr int k_iWriters = 2;
    constexpr int64_t k_iWritesAfter = 3000;
    constexpr auto k_pace = 10ms;
    constexpr off_t k_mostGrowth = off_t{5} << 20;
    TempDir dir;
    const std::string name = dir.File("vek_dif");
    const auto key = [](int64_t seq) { return "g_" + std::to_string(seq % k_iRecords); };
    const auto value = [](int64_t seq) { return std::to_string(seq) + std::string(1500, 'v'); };
    {
        QuietStdout quiet;
        Difs difs(name.c_str());
        for (int64_t seq = 0; seq < k_iRecords; ++seq)
            ASSERT_EQ(difs.Update(key(seq).c_str(), MakeDif(key(seq).c_str(), value(seq).c_str())), k_iDbOk);
    }
    const std::string lockFile = name + ".dat-lock";
    SharedWithChildren<PacedWrites> writes[k_iWriters];
    SharedWithChildren<ReaderReport> reads;
    ASSERT_TRUE(writes[0].Made() && writes[1].Made() && reads.Made());
    Children children;
    for (int w = 0; w < k_iWriters; ++w) {
        PacedWrites& mine = *writes[w];
        ASSERT_GT(children.Fork([&, w] {
            Difs difs(name.c_str());
            if (difs.Error() != 0)
                return mine.failed = 2;
            int64_t next = NowNs();
            for (int64_t seq = k_iRecords + w;; seq += k_iWriters) {
                if (difs.Update(key(seq).c_str(), MakeDif(key(seq).c_str(), value(seq).c_str())) != 0)
                    return mine.failed = 3;
                mine.lastWrite = seq / k_iWriters;
                next = std::max(next + Ns(k_pace), NowNs());
                SleepUntilNs(next);
            }
        }),
                  0)
            << "fork";
    }
    const pid_t reader = children.Fork([&]() -> int {
        Difs difs(name.c_str());
        DIF dif{};
        for (int64_t n = 0;; ++n)
            if (difs.Find(key(n * 7).c_str()) == 0 && difs.Read(&dif) == 0)
                reads->reads.fetch_add(1);
    });
    ASSERT_GT(reader, 0) << "fork";
    ASSERT_TRUE(WaitUntil([&] { return reads->reads > 0; })) << "the reader reads";
    for (auto& w : writes)
        ASSERT_TRUE(WriterGoesOn(*w, 1, "at the start"));

    // Stopped at random points until it is seen inside a read, and killed
    // there.
    std::mt19937 random(83);
    uint64_t readAt = 0;
    for (const int64_t deadline = NowNs() + Ns(k_limit);;) {
        ASSERT_LT(NowNs(), deadline) << "the reader was never stopped inside a read";
        SleepUntilNs(NowNs() + std::uniform_int_distribution<int64_t>(0, Ns(3ms))(random));
        ASSERT_TRUE(Stop(reader)) << "the reader ended";
        readAt = ReadingAt(reader, lockFile);
        ASSERT_NE(readAt, 0u) << "the reader has no slot";
        if (readAt != k_NotReading)
            break;
        kill(reader, SIGCONT);
    }
    children.KillTogether({reader});
    struct stat before {};
    ASSERT_EQ(stat((name + ".dat").c_str(), &before), 0);
    const int64_t fromNs = NowNs();
    const int64_t from[k_iWriters] = {writes[0]->lastWrite, writes[1]->lastWrite};
    EXPECT_TRUE(WaitUntil([&] {
        return (writes[0]->lastWrite >= from[0] + k_iWritesAfter && writes[1]->lastWrite >= from[1] + k_iWritesAfter) ||
               writes[0]->failed != 0 || writes[1]->failed != 0;
    }));
    EXPECT_EQ(writes[0]->failed + writes[1]->failed, 0) << "a writer failed";
    struct stat after {};
    ASSERT_EQ(stat((name + ".dat").c_str(), &after), 0);
    std::printf("%d writers' %lld writes each after the reader was killed grew the file by %.2f MB in %.1f s\n",
                k_iWriters, static_cast<long long>(k_iWritesAfter),
                static_cast<double>(after.st_size - before.st_size) / (1 << 20),
                static_cast<double>(NowNs() - fromNs) / 1e9);
    EXPECT_LT(after.st_size - before.st_size, k_mostGrowth)
        << "the file grew from " << before.st_size << " to " << after.st_size << " bytes over "
        << (NowNs() - fromNs) / 1000000 << " ms, with a reader killed reading at commit " << readAt;
    EXPECT_EQ(ReadingAt(reader, lockFile), 0u) << "the killed reader's slot is still taken";
}

// Makes a closed data file's map look full: both meta pages name the last
// page of the kit's 4 GiB map as the last page used, so that a commit finds
// room only among the pages freed before it (LMDB's meta page: its page
// head, stamp, version, address and map size, the databases of free pages
// (whose first word is the page size) and of names, then the last page).
// The file is made as long, with a hole: a file shorter than its meta pages
// name is refused as cut short.
bool FillTheMap(const std::string& file)
{
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    uint32_t pageSize = 0;
    bool bDone = fd >= 0 && pread(fd, &pageSize, sizeof pageSize, 40) == static_cast<ssize_t>(sizeof pageSize) &&
                 pageSize >= 512;
    const uint64_t lastPage = bDone ? (uint64_t{4} << 30) / pageSize - 1 : 0;
    for (off_t meta : {off_t{0}, static_cast<off_t>(pageSize)})
        bDone = bDone && pwrite(fd, &lastPage, sizeof lastPage, meta + 136) == static_cast<ssize_t>(sizeof lastPage);
    bDone = bDone && ftruncate(fd, static_cast<off_t>((lastPage + 1) * pageSize)) == 0;
    if (fd >= 0)
        close(fd);
    return bDone;
}

// What the parent asks of the kit writer, and what it answers.
enum : char { k_cWriteUntilRefused = 'u', k_cWriteOnce = 'o' };
struct WriterAnswer {
    int32_t iResult;        // of the last write
    int32_t iWrites;        // made
    int64_t sinceRefusalNs; // from the end of the last refused write to the start of this one
};

// A data file of the kit whose map is full, rewritten by a process through
// the kit's own calls (each WRTVREC one transaction); a reader of it is
// stopped inside a read, and the writer writes until a write is refused (the
// reader's commit keeps the pages it would reuse). The reader is killed
// there; the writer's next write is made, the kit freeing the dead reader's
// slot and trying it again. Rounds where less than the kit's period of its
// own look at the slots has passed since the refused write, so that only
// the second try can have freed it, are counted until three have been made.
TEST(Neighbours, AWriteThatOnlyADeadReadersPagesKeepFromRoomIsMadeOnceItsSlotIsFreed)
{
    constexpr int k_iRecords = 20;
    constexpr int k_iRounds = 3;
    constexpr int k_iMostWrites = 10000;
    constexpr int k_iLength = 2000;  // a page of its own each
    TempDir dir;
    const std::string file = dir.File("m.dat");
    Children children;
    const auto openFile = [&](FILNO& datno) {
        const int iFolder = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (INTREE(4, 8, 4) != 0 || iFolder < 0)
            return false;
        datno = AVLFILNUM(1);
        return OPNFIL(datno, iFolder, "m.dat", 0) == 0;
    };
    const pid_t maker = children.Fork([&] {
        const int iFolder = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const FILNO datno = 0;
        if (INTREE(4, 8, 4) != 0 || CREDAT(datno, iFolder, "m.dat", k_iLength, 0, 0) != 0)
            return 2;
        const std::string record(k_iLength, 'm');
        for (int i = 0; i < k_iRecords; ++i)
            if (ADDVREC(datno, record.data(), k_iLength) != isam::k_FirstPosition + i)
                return 3;
        // Written again: the pages of the earlier commits lie free.
        for (int i = 0; i < 4 * k_iRecords; ++i)
            if (WRTVREC(datno, isam::k_FirstPosition + i % k_iRecords, std::string(k_iLength, 'a' + i % 26).data(),
                        k_iLength) != 0)
                return 4;
        return CLSFIL(datno, 0) == 0 && STPUSR() == 0 ? 0 : 5;
    });
    ASSERT_EQ(children.WaitFor(maker), 0);
    ASSERT_TRUE(FillTheMap(file));

    int toWriter[2], fromWriter[2];
    ASSERT_EQ(pipe2(toWriter, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(fromWriter, O_CLOEXEC), 0);
    const pid_t writer = children.Fork([&] {
        close(toWriter[1]);
        close(fromWriter[0]);
        FILNO datno = 0;
        if (!openFile(datno))
            return 2;
        int64_t refusedNs = NowNs();
        for (int64_t n = 0;;) {
            char command = 0;
            if (read(toWriter[0], &command, 1) != 1)
                return 0;
            WriterAnswer answer{};
            do {
                ++n;
                const int64_t startNs = NowNs();
                const std::string record(k_iLength, static_cast<char>('A' + n % 26));
                answer.iResult = WRTVREC(datno, isam::k_FirstPosition + n % k_iRecords, record.data(), k_iLength);
                answer.sinceRefusalNs = startNs - refusedNs;
                if (answer.iResult != 0)
                    refusedNs = NowNs();
                ++answer.iWrites;
            } while (command == k_cWriteUntilRefused && answer.iResult == 0 && answer.iWrites < k_iMostWrites);
            if (write(fromWriter[1], &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer))
                return 3;
        }
    });
    ASSERT_GT(writer, 0) << "fork";
    close(toWriter[0]);
    close(fromWriter[1]);
    const auto ask = [&](char command) {
        WriterAnswer answer{-1, 0, 0};
        if (write(toWriter[1], &command, 1) != 1 ||
            read(fromWriter[0], &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer))
            ADD_FAILURE() << "the writer ended";
        return answer;
    };
    // With no reader, each write finds room among the free pages.
    for (int k = 0; k < 2 * k_iRecords; ++k)
        ASSERT_EQ(ask(k_cWriteOnce).iResult, 0) << "write " << k << " with no reader";

    std::mt19937 random(89);
    int iCounted = 0;
    const int64_t deadline = NowNs() + Ns(k_limit);
    for (int iRound = 0; iCounted < k_iRounds && !HasFailure(); ++iRound) {
        ASSERT_LT(NowNs(), deadline) << iCounted << " of " << k_iRounds << " rounds within the period";
        SharedWithChildren<ReaderReport> reads;
        ASSERT_TRUE(reads.Made());
        const pid_t reader = children.Fork([&]() -> int {
            FILNO datno = 0;
            if (!openFile(datno))
                return 2;
            std::string record(k_iLength, '\0');
            // Another record each time: none is copied from the last read.
            for (int64_t n = 0;; ++n)
                if (RDVREC(datno, isam::k_FirstPosition + n % k_iRecords, &record[0], k_iLength) == 0)
                    reads->reads.fetch_add(1);
        });
        ASSERT_GT(reader, 0) << "fork";
        ASSERT_TRUE(WaitUntil([&] { return reads->reads > 0; })) << "the reader reads";
        for (const int64_t deadline = NowNs() + Ns(k_limit);;) {
            ASSERT_LT(NowNs(), deadline) << "the reader was never stopped inside a read";
            SleepUntilNs(NowNs() + std::uniform_int_distribution<int64_t>(0, Ns(1ms))(random));
            ASSERT_TRUE(Stop(reader)) << "the reader ended";
            const uint64_t readAt = ReadingAt(reader, file + "-lock");
            ASSERT_NE(readAt, 0u) << "the reader has no slot";
            if (readAt != k_NotReading)
                break;
            kill(reader, SIGCONT);
        }
        const WriterAnswer refused = ask(k_cWriteUntilRefused);
        ASSERT_EQ(refused.iResult, ISAM_STORE_FAILED)
            << "round " << iRound << ": " << refused.iWrites << " writes with a reader stopped reading, none refused";
        children.KillTogether({reader});
        const WriterAnswer made = ask(k_cWriteOnce);
        EXPECT_EQ(made.iResult, 0) << "round " << iRound << ": the write after the reader was killed, "
                                   << made.sinceRefusalNs / 1000000 << " ms after the refused one";
        if (made.sinceRefusalNs < Ns(isam::k_ReaderCheckEvery))
            ++iCounted;
        std::printf("round %d: %d writes until one was refused; the next, %.1f ms later, %s\n", iRound,
                    refused.iWrites, static_cast<double>(made.sinceRefusalNs) / 1e6,
                    made.iResult == 0 ? "made" : "refused");
    }
    close(toWriter[1]);
    EXPECT_EQ(children.WaitFor(writer), 0);
    close(fromWriter[0]);
}

// ---------------------------------------------------------------------------
// A writer stopped while it waits for the turn.

// A writer stopped while it waits for the writers' turn (marked waiting)
// costs each other writer one bound of waiting for it, not one at every
// turn: two writers writing one record after the other keep, while it stays
// stopped for 20 s, at least a quarter of the pace each had before it
// stopped (each against its own, in the same run: with the mark waited for
// at every turn, each made four writes a second).
TEST(Neighbours, AWriterStoppedWhileItWaitsForTheTurnSlowsNoOtherWriterForLong)
{
    constexpr int k_iWriters = 2;
    constexpr auto k_before = 5s;
    constexpr auto k_stopped = 20s;
    TempDir dir;
    const std::string root = dir.Path();
    const std::string name = MakeRecordDatabase(root);
    ASSERT_FALSE(name.empty());
    std::vector<std::unique_ptr<SharedWithChildren<PacedWrites>>> writes;
    Children children;
    for (int i = 0; i < k_iWriters; ++i) {
        writes.push_back(std::make_unique<SharedWithChildren<PacedWrites>>());
        ASSERT_TRUE(writes.back()->Made());
        PacedWrites& mine = **writes.back();
        ASSERT_GT(children.Fork([&] { return RunPacedWriter(name, mine, 0ns); }), 0);
        ASSERT_TRUE(WriterGoesOn(mine, 1, "at the start"));
    }
    // The writes each writer makes over a span of the clock, and their pace.
    const auto paces = [&](std::chrono::nanoseconds span) {
        std::vector<double> perSecond;
        std::vector<int64_t> from;
        for (const auto& w : writes)
            from.push_back((*w)->lastWrite);
        const int64_t start = NowNs();
        SleepUntilNs(start + Ns(span));
        const double seconds = static_cast<double>(NowNs() - start) / 1e9;
        for (size_t i = 0; i < writes.size(); ++i)
            perSecond.push_back(static_cast<double>((*writes[i])->lastWrite - from[i]) / seconds);
        return perSecond;
    };
    const std::vector<double> before = paces(k_before);

    // The third writer waits for the turn, held here by an flock of the
    // file's own (the writers' turn), and is stopped there, marked waiting.
    const int turn = open((name + ".dat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(turn, 0);
    ASSERT_EQ(flock(turn, LOCK_EX), 0);
    const pid_t stopped = children.Spawn({VEK_DIFREC, "put", "stopped", "1"}, "VEK_ROOT=" + root, 2);
    ASSERT_GT(stopped, 0);
    ASSERT_TRUE(WaitUntil([&] { return dbtest::WaitChannel(stopped) == "locks_lock_inode_wait"; }))
        << "difrec put never waited for the turn";
    ASSERT_TRUE(Stop(stopped));
    flock(turn, LOCK_UN);
    close(turn);
    const std::vector<double> during = paces(k_stopped);

    // A writer that waits for the stopped writer's mark at each turn, for the
    // mark's bound (a quarter of a second), makes four writes a second. The
    // pace before is the control; where the machine's other work grew
    // between the two spans (a parallel run of the tests), four times that
    // stalled pace is held instead.
    constexpr double k_stalledPace = 4.0;
    for (int i = 0; i < k_iWriters; ++i) {
        std::printf("writer %d: %.1f writes a second before, %.1f while a waiting writer was stopped\n", i, before[i],
                    during[i]);
        EXPECT_EQ((*writes[i])->failed, 0);
        EXPECT_GE(during[i], std::min(before[i] / 4, 4 * k_stalledPace))
            << "writer " << i << " waited for the stopped writer at its turns";
    }
    kill(stopped, SIGCONT);
    EXPECT_EQ(children.WaitFor(stopped), 0) << "the stopped put, let go on, did not write";
}

// ---------------------------------------------------------------------------
// A group whose thread works elsewhere between its writes.

// The writes of a writer: when each began and ended.
struct TimedWrites {
    static constexpr int k_iMost = 4096;
    std::atomic<int32_t> count;
    std::atomic<int32_t> failed;
    int64_t beganNs[k_iMost];
    int64_t endedNs[k_iMost];

    // The writes begun within a stretch of the clock: how many ended within
    // it too, and the longest.
    std::pair<int, int64_t> Within(int64_t from, int64_t to) const
    {
        std::pair<int, int64_t> ended{0, 0};
        const int32_t iWrites = count;
        for (int32_t i = 0; i < iWrites; ++i) {
            if (beganNs[i] <= from || beganNs[i] >= to)
                continue;
            ended.first += endedNs[i] < to ? 1 : 0;
            ended.second = std::max(ended.second, endedNs[i] - beganNs[i]);
        }
        return ended;
    }
};

// A writer of the record file N that writes every 10 ms, each write timed,
// until the test ends it.
int RunTimedWriter(const std::string& name, TimedWrites& writes)
{
    Difs difs(name.c_str());
    if (difs.Error() != 0)
        return writes.failed = 2;
    for (int64_t seq = k_iKeys; writes.count < TimedWrites::k_iMost; ++seq) {
        const std::string key = NeighbourKey(seq);
        const int i = writes.count;
        writes.beganNs[i] = NowNs();
        if (difs.Update(key.c_str(), MakeDif(key.c_str(), NeighbourValue(seq).c_str())) != 0)
            return writes.failed = 3;
        writes.endedNs[i] = NowNs();
        writes.count = i + 1;
        SleepUntilNs(NowNs() + Ns(10ms));
    }
    return 0;
}

// A group whose thread works elsewhere between two writes, two seconds each
// time, holds the writers' turn for its slice at most meanwhile: a writer
// beside it goes on writing while the group's thread is away (where the
// group held the turn until its thread's next call, its first write there
// waited for that call, and it made none while the thread was away), and
// none of its writes waits for half the time away, beyond twice the longest
// write of a control: a writer of a record file of its own, at the same
// pace in the same spans, which shows what the machine's load alone costs.
TEST(Neighbours, AGroupWhoseThreadIsAwayHoldsNoWriterPastItsSlice)
{
    constexpr int k_iIdle = 5;
    constexpr auto k_away = 2s;
    TempDir dir, controlDir;
    const std::string name = MakeRecordDatabase(dir.Path());
    const std::string controlName = MakeRecordDatabase(controlDir.Path());
    ASSERT_FALSE(name.empty());
    ASSERT_FALSE(controlName.empty());
    SharedWithChildren<TimedWrites> writes, control;
    ASSERT_TRUE(writes.Made() && control.Made());
    Children children;
    ASSERT_GT(children.Fork([&] { return RunTimedWriter(name, *writes); }), 0);
    ASSERT_GT(children.Fork([&] { return RunTimedWriter(controlName, *control); }), 0);
    ASSERT_TRUE(WaitUntil([&] {
        return (writes->count > 0 && control->count > 0) || writes->failed != 0 || control->failed != 0;
    }));

    std::vector<std::pair<int64_t, int64_t>> away;  // from the end of one write to the start of the next
    {
        QuietStdout quiet;
        Difs difs(name.c_str());
        WriteGroup group;
        for (int i = 0; i <= k_iIdle; ++i) {
            if (i > 0)
                away.back().second = NowNs();
            ASSERT_EQ(difs.Update("group", MakeDif("group", std::to_string(i).c_str())), k_iDbOk);
            if (i < k_iIdle) {
                away.emplace_back(NowNs(), 0);
                SleepUntilNs(NowNs() + Ns(k_away));
            }
        }
        EXPECT_EQ(group.Finish(), k_iDbOk);
    }
    ASSERT_EQ(writes->failed, 0);
    ASSERT_EQ(control->failed, 0);
    for (size_t k = 0; k < away.size(); ++k) {
        const auto [iMade, longest] = writes->Within(away[k].first, away[k].second);
        const int64_t controlLongest = control->Within(away[k].first, away[k].second).second;
        std::printf("away %zu: %d writes made beside the group, the longest %.1f ms (the control's %.1f ms)\n", k,
                    iMade, static_cast<double>(longest) / 1e6, static_cast<double>(controlLongest) / 1e6);
        EXPECT_GT(iMade, 0) << "away " << k << ": the writer made no write while the group's thread was away";
        EXPECT_LT(longest, Ns(k_away) / 2 + 2 * controlLongest) << "away " << k << ": a write waited for the group";
    }
}

// ---------------------------------------------------------------------------
// A daemon's open refused for a neighbour.

// A daemon's open of the record database, refused after the bound because
// another process holds LMDB's making of the table (its lock on the lock
// file's first byte), is tried again each second with a line, and opens
// once the other lets go: the daemon then reads the records.
TEST(Neighbours, ADaemonsOpenRefusedForANeighbourIsTriedAgainUntilItOpens)
{
    TempDir dir;
    const std::string root = dir.Path();
    const std::string name = MakeRecordDatabase(root);
    ASSERT_FALSE(name.empty());
    const int maker = open((name + ".dat-lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(maker, 0);
    struct flock making {};
    making.l_type = F_WRLCK;
    making.l_whence = SEEK_SET;
    making.l_len = 1;
    ASSERT_EQ(fcntl(maker, F_SETLK, &making), 0);

    const std::string said = dir.File("said");
    Children children;
    const pid_t daemon = children.Fork([&] {
        const int fd = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0)
            return 2;
        setvbuf(stdout, nullptr, _IONBF, 0);
        setenv("VEK_ROOT", root.c_str(), 1);
        std::unique_ptr<Difs> difs(OpenDifDatabaseUntilOpen());
        DIF dif{};
        return difs && difs->Error() == k_iDbOk && difs->GetRec(NeighbourKey(0).c_str(), &dif) == 0 &&
                       WriteOfValue(dif.szData) == 0
                   ? 0
                   : 3;
    });
    ASSERT_GT(daemon, 0);
    const auto saidSoFar = [&] {
        std::ifstream in(said);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string retry = "/zdn/dif/vek_dif: the record database could not be opened (";
    WaitUntil([&] { return saidSoFar().find(retry) != std::string::npos || ProcessState(daemon) == 'Z'; });
    ASSERT_NE(saidSoFar().find(retry), std::string::npos) << "the daemon's open ended refused: " << saidSoFar();
    close(maker);
    EXPECT_EQ(children.WaitFor(daemon), 0) << saidSoFar();
    const std::string all = saidSoFar();
    EXPECT_NE(all.find("the table of readers is being made by process " + std::to_string(getpid())), std::string::npos)
        << all;
    EXPECT_NE(all.find("/zdn/dif/vek_dif: the record database opened after "), std::string::npos) << all;
}

}  // namespace
