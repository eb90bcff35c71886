// Helpers of the serial-line and card tests: a temporary root, pseudo
// terminals and stand-in programs started with pipes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace linktest {

// A waiting limit that only keeps a broken test from hanging; no test
// depends on it.
inline constexpr int k_iSafetyMs = 20000;

// A temporary folder that is VEK_ROOT and the working folder for the test's
// lifetime; both are set back and the folder removed at the end.
class TempRoot {
public:
    TempRoot()
    {
        char szTemplate[] = "/tmp/veklinkXXXXXX";
        const char* pszPath = mkdtemp(szTemplate);
        m_path = pszPath != nullptr ? pszPath : "";
        char acCwd[4096];
        m_oldCwd = getcwd(acCwd, sizeof(acCwd)) != nullptr ? acCwd : "/";
        const char* pszOldRoot = std::getenv("VEK_ROOT");
        m_bHadRoot = pszOldRoot != nullptr;
        if (m_bHadRoot)
            m_oldRoot = pszOldRoot;
        setenv("VEK_ROOT", m_path.c_str(), 1);
        std::filesystem::create_directories(m_path + "/dev/psc");
        (void)!chdir(m_path.c_str());
    }
    ~TempRoot()
    {
        (void)!chdir(m_oldCwd.c_str());
        if (m_bHadRoot)
            setenv("VEK_ROOT", m_oldRoot.c_str(), 1);
        else
            unsetenv("VEK_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    void Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(File(name), std::ios::binary) << text;
    }
    std::string ReadFile(const std::string& name) const
    {
        std::ifstream file(File(name), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_oldCwd;
    std::string m_oldRoot;
    bool m_bHadRoot = false;
};

// Reads exactly n bytes from fd (fewer when it ends or the safety limit passes).
inline std::string TakeBytes(int fd, size_t n)
{
    std::string bytes;
    while (bytes.size() < n) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, k_iSafetyMs) <= 0)
            break;
        char acBuf[512];
        const ssize_t iRead = read(fd, acBuf, std::min(sizeof(acBuf), n - bytes.size()));
        if (iRead <= 0)
            break;
        bytes.append(acBuf, size_t(iRead));
    }
    return bytes;
}

// Whatever is waiting on fd now, without blocking.
inline std::string TakeWaiting(int fd)
{
    std::string bytes;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 0) <= 0 || !(entry.revents & POLLIN))
            return bytes;
        char acBuf[512];
        const ssize_t iRead = read(fd, acBuf, sizeof(acBuf));
        if (iRead <= 0)
            return bytes;
        bytes.append(acBuf, size_t(iRead));
    }
}

inline void PutBytes(int fd, const std::string& bytes)
{
    size_t uiDone = 0;
    while (uiDone < bytes.size()) {
        const ssize_t iWritten = write(fd, bytes.data() + uiDone, bytes.size() - uiDone);
        if (iWritten <= 0)
            return;
        uiDone += size_t(iWritten);
    }
}

// A pseudo terminal whose slave is reachable as "/dev/" + name under the
// root. The test holds the master side; the slave stays open here so the
// master keeps working while the socket under test opens and closes it.
class Pty {
public:
    Pty(const TempRoot& root, const std::string& name)
    {
        char acSlave[256];
        if (openpty(&m_iMaster, &m_iSlave, acSlave, nullptr, nullptr) == 0) {
            termios attributes;
            tcgetattr(m_iSlave, &attributes);
            cfmakeraw(&attributes);
            tcsetattr(m_iSlave, TCSANOW, &attributes);
            const std::string link = root.File("dev/" + name);
            std::filesystem::create_directories(std::filesystem::path(link).parent_path());
            std::filesystem::create_symlink(acSlave, link);
        }
    }
    ~Pty()
    {
        CloseMaster();
        if (m_iSlave >= 0)
            close(m_iSlave);
    }
    bool Ok() const { return m_iMaster >= 0; }
    void Put(const std::string& bytes) const { PutBytes(m_iMaster, bytes); }
    std::string Take(size_t n) const { return TakeBytes(m_iMaster, n); }
    std::string Waiting() const { return TakeWaiting(m_iMaster); }
    void CloseMaster()
    {
        if (m_iMaster >= 0)
            close(m_iMaster);
        m_iMaster = -1;
    }
    void CloseSlave()
    {
        if (m_iSlave >= 0)
            close(m_iSlave);
        m_iSlave = -1;
    }
    int Master() const { return m_iMaster; }

private:
    int m_iMaster = -1;
    int m_iSlave = -1;
};

// A stand-in program started with pipes on its standard input and output;
// ended (SIGTERM) and reaped at the end of the test.
class Child {
public:
    explicit Child(const std::vector<std::string>& args)
    {
        int aiIn[2];
        int aiOut[2];
        if (pipe2(aiIn, O_CLOEXEC) != 0 || pipe2(aiOut, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, aiIn[0], 0);
        posix_spawn_file_actions_adddup2(&actions, aiOut[1], 1);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(aiIn[0]);
        close(aiOut[1]);
        m_iIn = aiIn[1];
        m_iOut = aiOut[0];
    }
    ~Child()
    {
        CloseIn();
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_iOut >= 0)
            close(m_iOut);
    }
    // One line of the program's output, without its end ("" when it ended).
    std::string ReadLine() const
    {
        std::string line;
        for (;;) {
            const std::string c = TakeBytes(m_iOut, 1);
            if (c.empty() || c == "\n")
                return line;
            line += c;
        }
    }
    // Waits for the program to end by itself: its exit status, or -1.
    int Wait()
    {
        int iStatus = 0;
        if (m_pid <= 0 || waitpid(m_pid, &iStatus, 0) != m_pid)
            return -1;
        m_pid = -1;
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    }
    void CloseIn()
    {
        if (m_iIn >= 0)
            close(m_iIn);
        m_iIn = -1;
    }
    void Put(const std::string& bytes) const { PutBytes(m_iIn, bytes); }
    std::string Take(size_t n) const { return TakeBytes(m_iOut, n); }
    bool Started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    int m_iIn = -1;
    int m_iOut = -1;
};

}  // namespace linktest
