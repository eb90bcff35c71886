// The folder listing: sort orders and trimming, expiry, the new-file flags
// across scans, the lock test, the cursor, the guards on names, and acts
// only through the folder it listed.
#include "foundation/dirsort/DirSort.h"

#include "foundation/core/VekClock.h"
#include "foundation/db/tests/DbTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <string>
#include <vector>

using dbtest::QuietStdout;
using dbtest::TempDir;

// The scan's opens pass through here. Armed with an entry's name, the first
// open of that name first puts a link to the bait in the entry's place (a
// swap between the scan's look at the entry and its open) and notes whether
// the open reached the bait.
namespace swapin {
std::string g_strEntry;
std::string g_strPath;
std::string g_strBait;
bool g_bSwapped = false;
bool g_bReachedBait = false;

void Arm(const std::string& entry, const std::string& path, const std::string& bait)
{
    g_strEntry = entry;
    g_strPath = path;
    g_strBait = bait;
    g_bSwapped = g_bReachedBait = false;
}

int Open(int iFolder, const char* pszName, int iFlags, va_list args)
{
    const mode_t mode = (iFlags & O_CREAT) != 0 || (iFlags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
    const bool bArmed = !g_strEntry.empty() && g_strEntry == pszName;
    if (bArmed) {
        g_strEntry.clear();
        g_bSwapped = unlink(g_strPath.c_str()) == 0 && symlink(g_strBait.c_str(), g_strPath.c_str()) == 0;
    }
    const int iFd = static_cast<int>(syscall(SYS_openat, iFolder, pszName, iFlags, mode));
    struct stat stOpened {};
    struct stat stBait {};
    if (bArmed && iFd >= 0 && fstat(iFd, &stOpened) == 0 && stat(g_strBait.c_str(), &stBait) == 0)
        g_bReachedBait = stOpened.st_dev == stBait.st_dev && stOpened.st_ino == stBait.st_ino;
    return iFd;
}
}  // namespace swapin

extern "C" int openat(int iFolder, const char* pszName, int iFlags, ...)
{
    va_list args;
    va_start(args, iFlags);
    const int iFd = swapin::Open(iFolder, pszName, iFlags, args);
    va_end(args);
    return iFd;
}

extern "C" int openat64(int iFolder, const char* pszName, int iFlags, ...)
{
    va_list args;
    va_start(args, iFlags);
    const int iFd = swapin::Open(iFolder, pszName, iFlags, args);
    va_end(args);
    return iFd;
}

namespace {

constexpr time_t k_tNow = 1'800'000'000;
time_t PinnedNow() { return k_tNow; }

struct Listed {
    std::string name;  // base name
    int iIsNew;
};

class DirSortTest : public testing::Test {
protected:
    void SetUp() override { vek::SetClockHook(PinnedNow); }
    void TearDown() override { vek::SetClockHook(nullptr); }

    // A file of iSize bytes, modified tAge seconds before the pinned now and
    // read tAccessAge seconds before it.
    void Make(const std::string& name, time_t tAge, size_t uSize = 1, time_t tAccessAge = 0)
    {
        const std::string path = m_dir.File(name);
        std::ofstream(path) << std::string(uSize, 'x');
        const timespec times[2] = {{k_tNow - tAccessAge, 0}, {k_tNow - tAge, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(m_dir.File(name)); }

    // Every file the cursor hands out, up to the end mark.
    std::vector<Listed> All(DirSort& list)
    {
        std::vector<Listed> out;
        char szName[256];
        int iIsNew = 0;
        while (list.GetNextFile(szName, iIsNew) == 1) {
            const std::string path = szName;
            EXPECT_EQ(path.rfind(m_dir.Path() + "/", 0), 0u) << path;
            out.push_back({path.substr(m_dir.Path().size() + 1), iIsNew});
        }
        EXPECT_EQ(szName[0], '\0');
        EXPECT_EQ(iIsNew, -1);
        return out;
    }
    std::vector<std::string> Names(DirSort& list)
    {
        std::vector<std::string> out;
        for (const Listed& file : All(list))
            out.push_back(file.name);
        return out;
    }

    TempDir m_dir;
};

// Thirty files "f00".."f29"; file i was modified (i * 7) % 30 + 1 seconds
// before now (so name, age and size orders all differ), holds (i * 11) % 30
// + 1 bytes and was read (i * 13) % 30 seconds before now.
struct OrderCase {
    const char* pszTitle;
    int iSortBy;
    int iOrder;
    int iListSize;
    int iExpectedCount;
};

TEST_F(DirSortTest, SortsAndTrimsTheLowKeyEnd)
{
    const OrderCase cases[] = {
        {"modified, ascending, 24: the 24 newest, oldest first", DirSort::k_iByModifyTime, 1, 24, 24},
        {"modified, descending, 24: the 24 newest, newest first", DirSort::k_iByModifyTime, 2, 24, 24},
        {"name, ascending, size 0 means 24", DirSort::k_iByName, 1, 0, 24},
        {"name, descending, size -5 means 24", DirSort::k_iByName, 2, -5, 24},
        {"size, descending, 10", DirSort::k_iBySize, 2, 10, 10},
        {"access time, ascending, 5", DirSort::k_iByAccessTime, 1, 5, 5},
        {"any other direction sorts descending and keeps all", DirSort::k_iByModifyTime, 3, 5, 30},
        {"an unknown key keeps the scan order", 9, 1, 30, 30},
    };
    for (const OrderCase& test : cases) {
        SCOPED_TRACE(test.pszTitle);
        std::filesystem::remove_all(m_dir.Path());
        std::filesystem::create_directory(m_dir.Path());
        struct File {
            std::string name;
            long long llKey;
        };
        std::vector<File> files;
        for (int i = 0; i < 30; ++i) {
            char szName[8];
            std::snprintf(szName, sizeof(szName), "f%02d", i);
            const time_t tAge = (i * 7) % 30 + 1;
            const size_t uSize = (i * 11) % 30 + 1;
            const time_t tAccessAge = (i * 13) % 30;
            Make(szName, tAge, uSize, tAccessAge);
            long long llKey = i;
            if (test.iSortBy == DirSort::k_iByModifyTime)
                llKey = -tAge;
            else if (test.iSortBy == DirSort::k_iBySize)
                llKey = static_cast<long long>(uSize);
            else if (test.iSortBy == DirSort::k_iByAccessTime)
                llKey = -tAccessAge;
            files.push_back({szName, llKey});
        }
        DirSort list(vek::CommandLinePath(m_dir.Path()), "f*", test.iSortBy, test.iOrder, test.iListSize, -1, 0);
        const std::vector<std::string> listed = Names(list);
        ASSERT_EQ(static_cast<int>(listed.size()), test.iExpectedCount);
        EXPECT_EQ(list.GetListSize(), test.iExpectedCount);
        if (test.iSortBy > DirSort::k_iByChangeTime)
            continue;  // scan order: the folder's own

        // Expected: by key, largest kept, in the asked direction.
        std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.llKey < b.llKey; });
        std::vector<std::string> expected;
        for (size_t u = files.size() - test.iExpectedCount; u < files.size(); ++u)
            expected.push_back(files[u].name);
        if (test.iOrder != 1)
            std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected);
        for (size_t u = 0; u < files.size(); ++u)
            EXPECT_EQ(Exists(files[u].name), u >= files.size() - test.iExpectedCount) << files[u].name;
    }
}

TEST_F(DirSortTest, ByteLimitDeletesTheOldestUntilTheRestFits)
{
    // Five files of 100 to 500 bytes, the oldest the largest: 1500 bytes.
    for (int i = 0; i < 5; ++i)
        Make("f" + std::to_string(i), 50 - i * 10, size_t(500 - i * 100), 0);
    struct Case {
        int64_t lMaxBytes;
        std::vector<std::string> kept;
    } cases[] = {
        {-1, {"f0", "f1", "f2", "f3", "f4"}},
        {1500, {"f0", "f1", "f2", "f3", "f4"}},  // exactly the limit
        {1499, {"f1", "f2", "f3", "f4"}},
        {300, {"f3", "f4"}},
        {99, {}},  // not even the newest fits
    };
    DirSort list(vek::CommandLinePath(m_dir.Path()), "f*", DirSort::k_iByModifyTime, DirSort::k_iAscending, INT_MAX,
                 -1, 0);
    for (const Case& c : cases) {
        list.SetMaxListBytes(c.lMaxBytes);
        list.Rewind();
        EXPECT_EQ(Names(list), c.kept) << c.lMaxBytes;
        for (int i = 0; i < 5; ++i) {
            const std::string name = "f" + std::to_string(i);
            EXPECT_EQ(Exists(name), std::count(c.kept.begin(), c.kept.end(), name) == 1) << name;
        }
    }
}

TEST_F(DirSortTest, ExpiryDeletesFilesModifiedThatLongAgoOrEarlier)
{
    struct ExpiryCase {
        long lExpiresIn;
        std::vector<std::string> kept;
    };
    const ExpiryCase cases[] = {
        {3600, {"fresh", "young"}},
        {-1, {"fresh", "hour", "old", "young"}},
        {0, {}},
    };
    for (const ExpiryCase& test : cases) {
        SCOPED_TRACE(test.lExpiresIn);
        Make("fresh", 0);
        Make("young", 3599);
        Make("hour", 3600);
        Make("old", 7200);
        DirSort list(vek::CommandLinePath(m_dir.Path()), "*", DirSort::k_iByName, 1, 24, test.lExpiresIn, 0);
        EXPECT_EQ(Names(list), test.kept);
        for (const char* pszName : {"fresh", "young", "hour", "old"})
            EXPECT_EQ(Exists(pszName), std::count(test.kept.begin(), test.kept.end(), pszName) == 1) << pszName;

        // Every scan expires: a file that ages past the limit goes at the next.
        if (test.lExpiresIn == 3600) {
            const timespec times[2] = {{k_tNow, 0}, {k_tNow - 5000, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, m_dir.File("young").c_str(), times, 0), 0);
            list.Rewind();
            EXPECT_EQ(Names(list), std::vector<std::string>{"fresh"});
            EXPECT_FALSE(Exists("young"));
        }
        std::filesystem::remove_all(m_dir.Path());
        std::filesystem::create_directory(m_dir.Path());
    }
}

TEST_F(DirSortTest, RescansFlagOnlyNewArrivalsAndDropVanishedFiles)
{
    Make("a.img", 30);
    Make("b.img", 20);
    Make("skip.txt", 10);
    std::filesystem::create_directory(m_dir.File("dir.img"));  // matches, not a file
    const std::string folder = m_dir.Path() + "/";             // one trailing "/" is removed
    DirSort list(vek::CommandLinePath(folder), "*.img", DirSort::k_iByModifyTime, 1, 24, -1, 0);

    std::vector<Listed> files = All(list);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "a.img");
    EXPECT_EQ(files[0].iIsNew, 1);
    EXPECT_EQ(files[1].iIsNew, 1);

    Make("c.img", 5);
    std::filesystem::remove(m_dir.File("a.img"));
    list.Rewind();
    files = All(list);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "b.img");
    EXPECT_EQ(files[0].iIsNew, 0);
    EXPECT_EQ(files[1].name, "c.img");
    EXPECT_EQ(files[1].iIsNew, 1);

    // After the end mark the cursor stands on the first file again.
    char szName[256];
    int iIsNew = 0;
    ASSERT_EQ(list.GetNextFile(szName, iIsNew), 1);
    EXPECT_EQ(std::string(szName), m_dir.File("b.img"));

    // A new wildcard is a new scan over the list kept so far.
    list.Reset(nullptr, "skip.*", DirSort::k_iByName, 1);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"b.img", "c.img", "skip.txt"}));
}

TEST_F(DirSortTest, LockedFilesStayOutUntilFree)
{
    Make("a", 2);
    Make("b", 1);
    const int iFd = open(m_dir.File("b").c_str(), O_RDONLY);
    ASSERT_GE(iFd, 0);
    ASSERT_EQ(flock(iFd, LOCK_EX), 0);

    DirSort unchecked(vek::CommandLinePath(m_dir.Path()), "*", DirSort::k_iByName, 1, 24, -1, 0);
    EXPECT_EQ(unchecked.GetListSize(), 2);
    DirSort checked(vek::CommandLinePath(m_dir.Path()), "*", DirSort::k_iByName, 1, 24, -1, 1);
    EXPECT_EQ(Names(checked), std::vector<std::string>{"a"});
    // The test lock was let go at once: it can be taken again.
    DirSort again(vek::CommandLinePath(m_dir.Path()), "*", DirSort::k_iByName, 1, 24, -1, 1);
    EXPECT_EQ(again.GetListSize(), 1);

    close(iFd);
    checked.Rewind();
    const std::vector<Listed> files = All(checked);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].iIsNew, 0);
    EXPECT_EQ(files[1].name, "b");
    EXPECT_EQ(files[1].iIsNew, 1);
}

TEST_F(DirSortTest, FoldersThatCannotBeListed)
{
    // No folder name: no scan, an empty list.
    DirSort none(vek::CommandLinePath(""), "*", DirSort::k_iByName, 1, 24, 0, 0);
    EXPECT_EQ(none.GetListSize(), 0);

    Make("a", 1);
    Make("b", 1);
    Make("c", 1);
    DirSort list(vek::CommandLinePath(m_dir.Path()), "*", DirSort::k_iByName, 1, 24, -1, 0);
    char szName[256];
    int iIsNew = 0;
    ASSERT_EQ(list.GetNextFile(szName, iIsNew), 1);  // the cursor now on "b"

    // Too long a folder or wildcard is refused and the old one kept.
    {
        QuietStdout quiet;
        const vek::DiskPath longFolder = vek::CommandLinePath(std::string(300, 'd'));
        list.Reset(&longFolder, std::string(256, '*').c_str(), DirSort::k_iByName, 1);
    }
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "c"}));

    // The folder goes: the scan stops at the failed open, its vanished files
    // dropped and the cursor off them.
    ASSERT_EQ(list.GetNextFile(szName, iIsNew), 1);
    std::filesystem::remove_all(m_dir.Path());
    testing::internal::CaptureStdout();
    list.Rewind();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DirSort::Rewind() Opendir failed for: " + m_dir.Path() + "\n");
    EXPECT_EQ(list.GetListSize(), 0);
    EXPECT_EQ(list.GetNextFile(szName, iIsNew), 0);
    EXPECT_EQ(iIsNew, -1);
}

TEST_F(DirSortTest, PrintsOneLinePerFile)
{
    Make("a", 10, 3);
    DirSort list(vek::CommandLinePath(m_dir.Path()), "*", DirSort::k_iByName, 1, 24, -1, 0);
    testing::internal::CaptureStdout();
    list.PrintDirectoryList();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FileName: " + m_dir.File("a") + " Size : 3 Time Modified: " + std::to_string(k_tNow - 10) + "\n\n");
}

// The folder handed over open is swapped for a link to another folder
// between scans: every look, expiry and trim of the next scan acts in the
// folder that was opened, and the files of the same names behind the link
// keep their bytes. A link inside the folder is never listed.
TEST_F(DirSortTest, ActsOnlyInTheFolderItWasHanded)
{
    const std::string clips = m_dir.File("clips");
    const std::string outside = m_dir.File("outside");
    const std::string moved = m_dir.File("moved");
    ASSERT_TRUE(std::filesystem::create_directory(clips));
    ASSERT_TRUE(std::filesystem::create_directory(outside));
    for (const char* pszName : {"clips/a", "clips/b", "outside/a", "outside/b", "outside/c", "outside/old"})
        Make(pszName, 10);
    Make("outside/new", 1);
    vek::UniqueFd folder(open(clips.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    DirSort list(std::move(folder), clips, "*", DirSort::k_iByModifyTime, DirSort::k_iAscending,
                 2, 100, 0);
    ASSERT_EQ(list.GetListSize(), 2);

    ASSERT_EQ(rename(clips.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), clips.c_str()), 0);
    Make("moved/c", 5);      // one too many: the oldest of the list goes
    Make("moved/old", 200);  // expired
    ASSERT_EQ(symlink(m_dir.File("outside/new").c_str(), m_dir.File("moved/link").c_str()), 0);
    list.Rewind();

    EXPECT_EQ(list.GetListSize(), 2);
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("moved/old")));
    EXPECT_EQ(std::filesystem::exists(m_dir.File("moved/a")) + std::filesystem::exists(m_dir.File("moved/b")), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(m_dir.File("moved/link")));
    for (const char* pszName : {"a", "b", "c", "old", "new"})
        EXPECT_EQ(std::filesystem::file_size(outside + "/" + pszName), 1u) << pszName;
}

// A folder handed over that could not be opened lists nothing, and its line
// names the folder by the name it was handed over with.
TEST_F(DirSortTest, AFolderNotOpenIsSaidByItsName)
{
    testing::internal::CaptureStdout();
    DirSort list(vek::UniqueFd(), "/zdn/clips", "*", DirSort::k_iByName, DirSort::k_iAscending, 24, -1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DirSort::Rewind() Opendir failed for: /zdn/clips\n");
    EXPECT_EQ(list.GetListSize(), 0);
}

// A FIFO behind the listed name never holds the scan's lock check: the
// check opens the entry it looked at through the folder, without waiting,
// and takes only the plain file it saw. Here the folder handed over is
// swapped for a link to a folder whose entry of the same name is a FIFO.
TEST_F(DirSortTest, LockCheckNeverWaitsOnAFifoSwappedIn)
{
    const std::string clips = m_dir.File("clips");
    const std::string trap = m_dir.File("trap");
    ASSERT_TRUE(std::filesystem::create_directory(clips));
    ASSERT_TRUE(std::filesystem::create_directory(trap));
    ASSERT_EQ(mkfifo((trap + "/f").c_str(), 0600), 0);
    vek::UniqueFd folder(open(clips.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    DirSort list(std::move(folder), clips, "*", DirSort::k_iByName, DirSort::k_iAscending, 24,
                 -1, 1);
    ASSERT_EQ(rename(clips.c_str(), m_dir.File("moved").c_str()), 0);
    ASSERT_EQ(symlink(trap.c_str(), clips.c_str()), 0);
    Make("moved/f", 1);
    ASSERT_EQ(mkfifo(m_dir.File("moved/pipe").c_str(), 0600), 0);

    auto scan = std::async(std::launch::async, [&list] { return list.Rewind(); });
    // The bound holds only a failing scan: a sound one returns at once.
    if (scan.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Lets the held open go, so the test ends.
        const vek::UniqueFd writer(open((trap + "/f").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        scan.wait();
        FAIL() << "the scan waited on a FIFO";
    }
    EXPECT_EQ(scan.get(), 0);
    char szName[256];
    int iIsNew = 0;
    ASSERT_EQ(list.GetNextFile(szName, iIsNew), 1);
    // Handed out through the folder handed over, whatever its name leads to.
    EXPECT_TRUE(std::filesystem::equivalent(szName, m_dir.File("moved/f"))) << szName;
    EXPECT_EQ(list.GetNextFile(szName, iIsNew), 0);
}

// A link put at the entry's name after the scan looked at it and before the
// lock check opens it is never followed: neither to a FIFO nor to a plain
// file outside. The entry is not listed (what the scan saw is gone).
TEST_F(DirSortTest, LockCheckNeverFollowsALinkSwappedIn)
{
    ASSERT_TRUE(std::filesystem::create_directory(m_dir.File("clips")));
    ASSERT_EQ(mkfifo(m_dir.File("fifo").c_str(), 0600), 0);
    Make("outside", 1);
    for (const char* pszBait : {"fifo", "outside"}) {
        SCOPED_TRACE(pszBait);
        Make("clips/swapped.img", 1);
        swapin::Arm("swapped.img", m_dir.File("clips/swapped.img"), m_dir.File(pszBait));
        DirSort list(vek::CommandLinePath(m_dir.File("clips")), "*.img", DirSort::k_iByName, 1, 24, -1, 1);
        EXPECT_TRUE(swapin::g_bSwapped);
        EXPECT_FALSE(swapin::g_bReachedBait);
        EXPECT_EQ(list.GetListSize(), 0);
        ASSERT_EQ(unlink(m_dir.File("clips/swapped.img").c_str()), 0);
    }
}

}  // namespace
