// Neighbours of one record file that die or stop at any moment hold up no
// other process: writers killed in bursts leave every other writer writing,
// and readers stopped inside their calls keep no writer, and no new open of
// the file, waiting.
#include "DbTestSupport.h"

#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifTable.h"
#include "foundation/db/RecordTypes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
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
#include <new>
#include <random>
#include <string>
#include <vector>

extern char** environ;

using dbtest::MakeDif;
using dbtest::QuietStdout;
using dbtest::TempDir;

namespace {

using Difs = DifTable<DB_CTree>;
using namespace std::chrono_literals;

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

// The state letter /proc shows for a process ('T' stopped), or 0 once it is
// gone.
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
bool WaitUntil(Holds holds, std::chrono::nanoseconds limit)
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

// The children of a test. Each one still there at the end is killed (a
// stopped one too) and reaped, whatever the test's checks said.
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
        const pid_t pid = fork();
        if (pid == 0) {
            std::freopen("/dev/null", "w", stdout);
            _exit(fn());
        }
        if (pid > 0)
            m_pids.push_back(pid);
        return pid;
    }
    // Starts a program with the test's environment and one variable more
    // (NAME=value); its standard output goes to iOutput, its messages nowhere.
    pid_t Spawn(const std::vector<std::string>& args, const std::string& variable, int iOutput)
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
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, iOutput, 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int iSpawn = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (iSpawn != 0)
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
    int WaitFor(pid_t pid, std::chrono::nanoseconds limit)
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
// live writer that makes no progress.
TEST(Neighbours, WritersKilledInBurstsLeaveNoWriterWaiting)
{
    constexpr int k_iRounds = 200;
    constexpr auto k_stalled = 5s;
    TempDir dir;
    const std::string name = dir.File("vek_dif");
    SharedWithChildren<WriterProgress> progress;
    ASSERT_TRUE(progress.Made());
    Children children;
    struct Writer {
        pid_t pid = 0;
        int iGate = -1;  // the write end of its gate
        int64_t seen = 0;
        int64_t seenAt = 0;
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
                            gate[1], 0, NowNs()};
        close(gate[0]);
        ASSERT_GT(writers[i].pid, 0) << "fork";
        waiting.push_back(i);
    };
    const auto letIn = [&] {
        const int i = waiting.back();
        waiting.pop_back();
        ASSERT_EQ(write(writers[i].iGate, "g", 1), 1);
        close(writers[i].iGate);
        writers[i].seenAt = NowNs();
        alive.push_back(i);
    };
    // Every writer alive writes again and every one waiting has the file
    // open; false (and a failure) when one failed, or made no progress for
    // k_stalled.
    const auto everyWriterGoesOn = [&](const std::string& when) {
        std::vector<int64_t> before;
        for (int i : alive)
            before.push_back(writers[i].seen);
        for (;;) {
            const int64_t now = NowNs();
            bool bAllWent = true;
            for (size_t k = 0; k < alive.size(); ++k) {
                Writer& writer = writers[alive[k]];
                const int64_t writes = progress->writes[alive[k]];
                if (writes != writer.seen) {
                    writer.seen = writes;
                    writer.seenAt = now;
                }
                if (now - writer.seenAt >= Ns(k_stalled)) {
                    ADD_FAILURE() << "the writer in slot " << alive[k] << " (pid " << writer.pid << ", " << writer.seen
                                  << " writes) wrote nothing for " << (now - writer.seenAt) / 1000000 << " ms, "
                                  << when;
                    return false;
                }
                bAllWent = bAllWent && writer.seen > before[k];
            }
            for (int i : waiting) {
                if (progress->opened[i] == 0 && now - writers[i].seenAt >= Ns(k_stalled)) {
                    ADD_FAILURE() << "the writer in slot " << i << " did not open the file in " << k_stalled.count()
                                  << " s, " << when;
                    return false;
                }
                bAllWent = bAllWent && progress->opened[i] != 0;
            }
            for (int i = 0; i < k_iSlots; ++i)
                if (progress->failed[i] != 0) {
                    ADD_FAILURE() << "the writer in slot " << i << " failed (" << progress->failed[i] << "), " << when;
                    return false;
                }
            if (bAllWent)
                return true;
            SleepUntilNs(now + Ns(200us));
        }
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

struct ReaderReport {
    std::atomic<int64_t> reads;
    std::atomic<int64_t> newestWrite;  // the newest write a read saw
    std::atomic<int32_t> faults;
    char szFirstFault[200];
};

// What the writer and the readers show the parent.
struct Traffic {
    std::atomic<int64_t> lastWrite;    // the newest write completed
    std::atomic<int64_t> lastWriteNs;  // when
    std::atomic<int32_t> writerFailed;
    // The longest time between writes from gapsFromNs on (0: not measured).
    std::atomic<int64_t> gapsFromNs;
    std::atomic<int64_t> longestGapNs;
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

// Writes a key at a steady pace (a record file under a stopped reader grows
// with each commit) and stamps the time of each completed write.
int RunPacedWriter(const std::string& name, Traffic& traffic)
{
    constexpr int64_t k_pace = Ns(20ms);
    Difs difs(name.c_str());
    if (difs.Error() != 0)
        return traffic.writerFailed = 2;
    int64_t next = NowNs();
    for (int64_t seq = k_iKeys;; ++seq) {
        const std::string key = NeighbourKey(seq);
        if (difs.Update(key.c_str(), MakeDif(key.c_str(), NeighbourValue(seq).c_str())) != 0)
            return traffic.writerFailed = 3;
        const int64_t now = NowNs();
        const int64_t from = traffic.gapsFromNs;
        if (from != 0 && now > from) {
            const int64_t gap = now - std::max<int64_t>(traffic.lastWriteNs, from);
            if (gap > traffic.longestGapNs)
                traffic.longestGapNs = gap;
        }
        traffic.lastWriteNs = now;
        traffic.lastWrite = seq;
        next = std::max(next + k_pace, now);
        SleepUntilNs(next);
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
            EXPECT_TRUE(WaitUntil([&] { return ProcessState(pid) == 'T'; }, 10s)) << "reader " << pid << " stops";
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
// 30 s. While they are stopped the writer goes on (its longest gap between
// writes stays under 2 s) and a new `difrec get` answers within 2 s; once
// they go on, they read the newest records, none torn.
TEST(Neighbours, StoppedReadersHoldUpNoWriterAndNoOpen)
{
    constexpr int k_iShortStops = 40;
    constexpr auto k_longStop = 30s;
    constexpr auto k_gapBound = 2s;
    TempDir dir;
    const std::string root = dir.Path();
    std::filesystem::create_directories(root + "/zdn/dif");
    const std::string name = root + "/zdn/dif/vek_dif";
    {
        QuietStdout quiet;
        Difs difs(name.c_str());
        ASSERT_EQ(difs.Error(), k_iDbOk);
        for (int64_t seq = 0; seq < k_iKeys; ++seq)
            ASSERT_EQ(
                difs.Update(NeighbourKey(seq).c_str(), MakeDif(NeighbourKey(seq).c_str(), NeighbourValue(seq).c_str())),
                k_iDbOk);
    }
    SharedWithChildren<Traffic> traffic;
    ASSERT_TRUE(traffic.Made());
    Children children;
    std::vector<pid_t> readerPids;
    for (int r = 0; r < k_iReaders; ++r) {
        readerPids.push_back(children.Fork([&, r] { return RunReader(name, traffic->readers[r]); }));
        ASSERT_GT(readerPids.back(), 0) << "fork";
    }
    const pid_t writer = children.Fork([&] { return RunPacedWriter(name, *traffic); });
    ASSERT_GT(writer, 0) << "fork";
    const auto readersGoOn = [&](const char* pszWhen) {
        // Each reader reads a write made after it went on.
        const int64_t newest = traffic->lastWrite;
        for (int r = 0; r < k_iReaders; ++r)
            EXPECT_TRUE(WaitUntil([&] { return traffic->readers[r].newestWrite > newest; }, 20s))
                << "reader " << r << " " << pszWhen << ": " << traffic->readers[r].reads << " reads, newest write seen "
                << traffic->readers[r].newestWrite << ", written " << traffic->lastWrite;
    };
    readersGoOn("at the start");
    StoppedReaders readers(readerPids);
    std::mt19937 random(73);

    // Brief stops: the writer writes a few times before they go on (three
    // writes or more: past any page a stopped reader's commit still uses).
    for (int iStop = 0; iStop < k_iShortStops && !HasFailure(); ++iStop) {
        readers.StopAtRandom(random);
        const int64_t from = traffic->lastWrite;
        const int64_t writes = 3 + static_cast<int64_t>(random() % 4);
        EXPECT_TRUE(WaitUntil([&] { return traffic->lastWrite >= from + writes; }, k_gapBound))
            << "stop " << iStop << ": " << traffic->lastWrite - from << " of " << writes << " writes";
        readers.Continue();
        readersGoOn(("after stop " + std::to_string(iStop)).c_str());
    }

    // The long stop.
    readers.StopAtRandom(random);
    const int64_t stoppedNs = NowNs();
    const int64_t endNs = stoppedNs + Ns(k_longStop);
    traffic->gapsFromNs = stoppedNs;
    // Once the writer is past the stopped readers' commits (or has been held
    // up for the bound), a new process opens the file and reads a record.
    const int64_t fromLong = traffic->lastWrite;
    WaitUntil([&] { return traffic->lastWrite >= fromLong + 3; }, k_gapBound);
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    const pid_t get = children.Spawn({VEK_DIFREC, "get", NeighbourKey(0)}, "VEK_ROOT=" + root, output[1]);
    close(output[1]);
    ASSERT_GT(get, 0);
    const int iGet = children.WaitFor(get, k_gapBound);
    EXPECT_EQ(iGet, 0) << "difrec get, with the readers stopped (-1: no answer within the bound)";
    if (iGet == -1)
        children.KillTogether({get});
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<size_t>(n));
    close(output[0]);
    const std::string prefix = "\"" + NeighbourKey(0) + "\",0,0,\"";
    const bool bWhole = got.compare(0, prefix.size(), prefix) == 0 && got.size() > prefix.size() + 2 &&
                        got.compare(got.size() - 2, 2, "\"\n") == 0 &&
                        WriteOfValue(got.substr(prefix.size(), got.size() - prefix.size() - 2).c_str()) >= 0;
    EXPECT_TRUE(bWhole) << "difrec get printed: " << got.substr(0, 80);
    // The writer, watched to the end of the stop, or until it has been
    // waiting too long.
    int64_t currentGap = 0;
    for (;;) {
        const int64_t now = NowNs();
        currentGap = now - std::max<int64_t>(traffic->lastWriteNs, stoppedNs);
        if (now >= endNs || currentGap >= Ns(k_gapBound) || traffic->writerFailed != 0)
            break;
        SleepUntilNs(std::min(endNs, now - currentGap + Ns(k_gapBound)));
    }
    const int64_t longest = std::max<int64_t>(traffic->longestGapNs, currentGap);
    EXPECT_LT(longest, Ns(k_gapBound)) << "the writer's longest gap between writes with the readers stopped: "
                                       << longest / 1000000 << " ms, after " << (NowNs() - stoppedNs) / 1000000
                                       << " ms stopped";
    for (pid_t pid : readerPids)
        EXPECT_EQ(ProcessState(pid), 'T') << "reader " << pid << " stayed stopped";
    readers.Continue();
    readersGoOn("after the long stop");

    EXPECT_EQ(traffic->writerFailed, 0);
    for (int r = 0; r < k_iReaders; ++r)
        EXPECT_EQ(traffic->readers[r].faults, 0) << "reader " << r << ", first: " << traffic->readers[r].szFirstFault;
    EXPECT_EQ(children.WaitFor(writer, 0s), -1) << "the writer ended";
}

}  // namespace
