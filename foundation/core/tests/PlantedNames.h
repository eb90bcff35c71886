// Test support: what a hostile neighbour plants at a name the unit writes (a
// symbolic link and a hard link to a file the unit must not touch, a FIFO),
// and that file, to check afterwards that nothing reached it; a watch that
// tells whether anything opened a planted FIFO.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace plantedtest {

enum class Plant { SymbolicLink, HardLink, Fifo };

inline const Plant k_aPlants[] = {Plant::SymbolicLink, Plant::HardLink, Plant::Fifo};

inline const char* PlantName(Plant plant)
{
    return plant == Plant::SymbolicLink ? "symbolic link" : plant == Plant::HardLink ? "hard link" : "FIFO";
}

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 0600 file with known text that every plant points at.
class Victim {
public:
    explicit Victim(std::string path) : m_path(std::move(path))
    {
        std::ofstream(m_path) << k_szText;
        EXPECT_EQ(chmod(m_path.c_str(), 0600), 0);
    }
    const std::string& Path() const { return m_path; }

    // Plants the thing at path, removing what stands there.
    void PlantAt(const std::string& path, Plant plant) const
    {
        unlink(path.c_str());
        const int iDone = plant == Plant::SymbolicLink ? symlink(m_path.c_str(), path.c_str())
                          : plant == Plant::HardLink   ? link(m_path.c_str(), path.c_str())
                                                       : mkfifo(path.c_str(), 0600);
        EXPECT_EQ(iDone, 0) << path;
    }

    // The file still holds its text and mode.
    bool Untouched() const
    {
        struct stat st {};
        return stat(m_path.c_str(), &st) == 0 && (st.st_mode & 07777) == 0600 && ReadAll(m_path) == k_szText;
    }

    // What stands at path is a plain file with one name.
    static bool IsOwnFile(const std::string& path)
    {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
    }

private:
    static constexpr const char* k_szText = "not the unit's\n";
    std::string m_path;
};

// Opens a FIFO's writing end whenever a reader waits on it, so a reader that
// should never have come is let go (it reads the end of the file) and
// counted, instead of holding the test.
class FifoWatch {
public:
    explicit FifoWatch(std::string path) : m_path(std::move(path)), m_thread([this] { _watch(); }) {}
    ~FifoWatch()
    {
        m_bStop = true;
        m_thread.join();
    }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;
    bool Opened() const { return m_bOpened; }

private:
    void _watch()
    {
        while (!m_bStop) {
            const int iFd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (iFd >= 0) {
                m_bOpened = true;
                close(iFd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::string m_path;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bOpened{false};
    std::thread m_thread;
};

}  // namespace plantedtest
