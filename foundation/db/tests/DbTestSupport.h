// Helpers shared by the record-database tests.
#pragma once

#include "foundation/db/RecordTypes.h"

#include <gtest/gtest.h>
#include <lmdb.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dbtest {

// The bound of every wait for a state a test causes (the wire kit's LIMIT):
// only a test that fails waits this long.
inline constexpr auto k_limit = std::chrono::minutes(10);

// A temporary folder under TMPDIR (or /tmp), removed with its contents at the
// end of the test.
class TempDir {
public:
    TempDir()
    {
        const char* pszTop = std::getenv("TMPDIR");
        std::string pattern = std::string(pszTop != nullptr && *pszTop != '\0' ? pszTop : "/tmp") + "/vekdbXXXXXX";
        const char* pszPath = mkdtemp(&pattern[0]);
        m_path = pszPath != nullptr ? pszPath : "";
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Keeps the record layer's trace lines out of the test's output while it
// lives; checks are made after it, so that their messages are seen.
class QuietStdout {
public:
    QuietStdout() { testing::internal::CaptureStdout(); }
    ~QuietStdout() { testing::internal::GetCapturedStdout(); }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
};

inline DIF MakeDif(const char* pszKey, const char* pszValue, int16_t iType = 0, uint32_t ulExpires = 0)
{
    DIF dif;
    std::memset(&dif, 0, sizeof dif);
    std::strncpy(dif.szProductID, pszKey, sizeof dif.szProductID - 1);
    std::strncpy(dif.szData, pszValue, sizeof dif.szData - 1);
    dif.iDataType = iType;
    dif.ulExpirationDate = ulExpires;
    return dif;
}

inline ERR MakeErr(const char* pszKey, const char* pszText)
{
    ERR err;
    std::memset(&err, 0, sizeof err);
    std::strncpy(err.szErrorID, pszKey, sizeof err.szErrorID - 1);
    std::strncpy(err.szData, pszText, sizeof err.szData - 1);
    return err;
}

// The records of a table of ERR records in key order, as "key=text".
template <typename ErrTable>
std::vector<std::string> KeysInOrder(ErrTable& table)
{
    std::vector<std::string> keys;
    for (int rc = table.First(); rc == 0; rc = table.Next()) {
        ERR err;
        EXPECT_EQ(table.Read(&err), 0);
        keys.push_back(std::string(err.szErrorID) + "=" + err.szData);
    }
    return keys;
}

// Called in a child right after fork(), parent being the test's pid read
// before the fork: the kernel kills the child (SIGKILL, which ends a stopped
// one too) when the test's process ends, however it ends (a time-out's
// SIGKILL or a SIGTERM among them), so that no child outlives its test. A
// parent gone before the call ends the child here. A program the child
// starts keeps the signal.
inline void EndWithTest(pid_t parent)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(127);
}

// The state of a process as /proc shows it: its kernel wait channel.
inline std::string WaitChannel(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
    std::string channel;
    std::getline(in, channel);
    return channel;
}

// True when the record file N (its data file "N.dat") holds the part named
// pszPart ("dat", "idx", "idx2"), read with LMDB alone.
inline bool HasPart(const std::string& recordFile, const char* pszPart)
{
    MDB_env* env = nullptr;
    MDB_txn* txn = nullptr;
    MDB_dbi dbi = 0;
    const bool bHas = mdb_env_create(&env) == 0 && mdb_env_set_maxdbs(env, 16) == 0 &&
                      mdb_env_open(env, (recordFile + ".dat").c_str(), MDB_NOSUBDIR | MDB_RDONLY | MDB_NOLOCK, 0) == 0 &&
                      mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) == 0 && mdb_dbi_open(txn, pszPart, 0, &dbi) == 0;
    if (txn != nullptr)
        mdb_txn_abort(txn);
    if (env != nullptr)
        mdb_env_close(env);
    return bHas;
}

// The last commit of the record file N (its data file "N.dat"), read from
// its meta pages with LMDB alone; 0 when it cannot be read.
inline size_t LastCommit(const std::string& recordFile)
{
    MDB_env* env = nullptr;
    MDB_envinfo info{};
    const bool bRead = mdb_env_create(&env) == 0 && mdb_env_set_maxdbs(env, 16) == 0 &&
                       mdb_env_open(env, (recordFile + ".dat").c_str(), MDB_NOSUBDIR | MDB_RDONLY | MDB_NOLOCK, 0) == 0 &&
                       mdb_env_info(env, &info) == 0;
    if (env != nullptr)
        mdb_env_close(env);
    return bRead ? info.me_last_txnid : 0;
}

// Processes to be killed each at its time, while the test reads the reports
// they send on a pipe.
class KillsAtTimes {
public:
    using Clock = std::chrono::steady_clock;

    void Add(pid_t pid, Clock::time_point when) { m_kills.emplace_back(pid, when); }
    // The next report from fd, each process killed meanwhile at its time;
    // false once every sender has closed the pipe.
    template <typename Report>
    bool NextReport(int fd, Report& report)
    {
        while (!KillDueThenPoll(fd)) {
        }
        return read(fd, &report, sizeof report) == static_cast<ssize_t>(sizeof report);
    }

private:
    // Kills each process whose time has come, then waits until fd has
    // something to read (true) or the next time comes (false).
    bool KillDueThenPoll(int fd)
    {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (auto it = m_kills.begin(); it != m_kills.end();) {
            if (it->second <= now) {
                kill(it->first, SIGKILL);
                it = m_kills.erase(it);
            } else {
                next = std::min(next, it->second);
                ++it;
            }
        }
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count();
        const timespec timeout{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
        pollfd pfd{fd, POLLIN, 0};
        return ppoll(&pfd, 1, m_kills.empty() ? nullptr : &timeout, nullptr) > 0;
    }

    std::vector<std::pair<pid_t, Clock::time_point>> m_kills;
};

// The exit status of a child, or 128 + the signal that ended it.
inline int WaitFor(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The exit status of a child (as WaitFor), or -1 once the limit has passed
// first: the child is then killed.
inline int WaitWithinLimit(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + k_limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace dbtest
