// Engine log files: rotation at the size limit, file switching, time stamps.
#include "foundation/infolog/InfoLog.h"

#include "foundation/core/VekClock.h"
#include "foundation/core/tests/PlantedNames.h"
#include "foundation/db/tests/DbTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>

using dbtest::TempDir;

namespace {

// The time RecordTime sees once PinnedNow is set as the clock hook; a test moves time by assigning
// here.
time_t g_now = 0;
time_t PinnedNow() { return g_now; }

// Gives each test its own temporary root, to which VEK_ROOT maps system names such as "/zdn/log".
// TearDown also takes the clock hook away, so a pinned time cannot reach the next test.
class InfoLogTest : public testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VEK_ROOT", m_dir.Path().c_str(), 1);
        // The log does not make this folder when it opens a file, so it has to exist before a test
        // creates one.
        std::filesystem::create_directories(m_dir.File("zdn/log"));
    }
    void TearDown() override
    {
        ::unsetenv("VEK_ROOT");
        vek::SetClockHook(nullptr);
    }
    std::string LogFile(const char* pszName) const { return m_dir.File(std::string("zdn/log/") + pszName); }
    static std::string Contents(const std::string& path)
    {
        // Reads through a descriptor of its own, so while a log is still open this sees only what
        // has already left the log's buffer.
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    static std::uintmax_t SizeOf(const std::string& path) { return std::filesystem::file_size(path); }

    TempDir m_dir;
};

// Follows the size through two rotations and a reopening. Each text write is judged by the size it
// finds, not by the size it leaves behind.
TEST_F(InfoLogTest, TextWritesRotateOnceTheFileHolds100001Bytes)
{
    const std::string path = LogFile("VroKetra_Info.log");
    const std::string old = path + ".old";
    {
        InfoLog log(std::cout, "VroKetra_Info.log");
        EXPECT_EQ(log.FileName(), path);
        log << std::string(100000, 'a').c_str();
        // This write brings the file to 100001 bytes, the limit itself, but the check came before
        // it, so the move waits for the next text write.
        log << "b";  // finds exactly 100,000 bytes: stays
        log << std::flush;
        EXPECT_FALSE(std::filesystem::exists(old));
        EXPECT_EQ(SizeOf(path), 100001u);

        // Adds 7 bytes: "42", "1.5", "c" and a line end.
        log << 42 << 1.5 << 'c' << std::endl;  // numbers, characters and line ends never rotate
        EXPECT_FALSE(std::filesystem::exists(old));

        // Finds 100008 bytes, so the full file is moved aside first and this text opens the new
        // one.
        log << "first of the new file";
        log << std::flush;
        ASSERT_TRUE(std::filesystem::exists(old));
        EXPECT_EQ(SizeOf(old), 100001u + 7u);
        EXPECT_EQ(Contents(path), "first of the new file");

        // Finds only 21 bytes and is written after them, making 100022. The next text, "second",
        // then rotates, so the old file holds both pieces.
        log << std::string(100001, 'x');
        log << "second";
        log << std::flush;
        EXPECT_EQ(SizeOf(old), 100001u + std::strlen("first of the new file")) << "the older .old is replaced";
        EXPECT_EQ(Contents(path), "second");
    }
    // Opening a log that is already past the limit moves it aside at once.
    std::ofstream(path, std::ios::app) << std::string(100001, 'y');
    // The file now holds "second" and the 100001 bytes appended behind the log's back. The
    // constructor's own length check moves it aside, and the folder in the given name is ignored.
    InfoLog reopened(std::cout, "/elsewhere/VroKetra_Info.log");
    EXPECT_EQ(SizeOf(path), 0u);
    EXPECT_EQ(SizeOf(old), 100001u + std::strlen("second"));
}

TEST_F(InfoLogTest, FormatManipulatorsApplyToTheFileAndNothingReachesTheBaseStream)
{
    std::ostringstream base;
    {
        InfoLog log(base, "VroKetra_Error.log");
        // 255 is written under std::hex as "ff", and std::dec puts the base back. std::setw(4)
        // pads only the next value, so 7 becomes "0007". The state lives in the file stream, which
        // is why it carries over from one << to the next.
        log << "status " << std::hex << 255 << std::dec << " " << std::setw(4) << std::setfill('0') << 7 << std::flush;
    }
    EXPECT_EQ(Contents(LogFile("VroKetra_Error.log")), "status ff 0007");
    EXPECT_EQ(base.str(), "");
}

TEST_F(InfoLogTest, EveryWriteIsInTheFileAtOnce)
{
    // A process that ends with _exit (SIGQUIT) or on a fatal signal never
    // destroys its logs: what they were given must already be in the file.
    std::ostringstream base;
    // The base is a string stream so that text going to the wrong stream would show up in it.
    InfoLog log(base, "DoriZevizAsRun.log");
    log << "1000000000 RUN CPSP      DEMO\n";
    // Read with no flush in between, which holds only if the write itself reached the file.
    EXPECT_EQ(Contents(LogFile("DoriZevizAsRun.log")), "1000000000 RUN CPSP      DEMO\n");
    log.RecordTime();
    log << "Frame count = " << 120;
    // The line break in front shows that the time stamp ended its own line before the entry.
    EXPECT_NE(Contents(LogFile("DoriZevizAsRun.log")).find("\nFrame count = 120"), std::string::npos);
    EXPECT_EQ(base.str(), "");
}

TEST_F(InfoLogTest, SetFilenameSwitchesByBaseNameInTheLogFolder)
{
    InfoLog log(std::cout, "VroKetra_Info.log");
    log << "before" << std::flush;
    log.SetFilename("/zdn/log/shell_VroKetra_Info.log");
    EXPECT_EQ(log.FileName(), LogFile("shell_VroKetra_Info.log"));
    log << "after" << std::flush;
    // The base name is the one already in use, so the call returns early and " more" lands right
    // behind "after".
    log.SetFilename("/some/other/folder/shell_VroKetra_Info.log");
    EXPECT_EQ(log.FileName(), LogFile("shell_VroKetra_Info.log"));
    log << " more" << std::flush;
    EXPECT_EQ(Contents(LogFile("VroKetra_Info.log")), "before");
    EXPECT_EQ(Contents(LogFile("shell_VroKetra_Info.log")), "after more");
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("some")));
}

TEST_F(InfoLogTest, TimeStampsHaveNoLeadingZerosAndYearsSince1900)
{
    const char* pszOldTz = std::getenv("TZ");
    // Copied, since the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    const std::string oldTz = pszOldTz != nullptr ? pszOldTz : "";
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    vek::SetClockHook(PinnedNow);
    {
        InfoLog log(std::cout, "DoriZevizAsRun.log");
        // One second before the year 2000, so the next step changes every field at once and
        // tm_year goes from 99 to 100.
        g_now = 946684799;  // 31 December 1999, 23:59:59
        log.RecordTime();
        log << "entry one";
        g_now += 1;
        log.RecordTime();
        log << "entry two";
        g_now = 983801229;  // 5 March 2001, 14:07:09
        log.RecordTime();
    }
    EXPECT_EQ(Contents(LogFile("DoriZevizAsRun.log")),
              "\n12/31/99 23:59:59\nentry one\n1/1/100 0:0:0\nentry two\n3/5/101 14:7:9\n");
    // A TZ that was unset is removed again, not set to "", because an empty TZ has a meaning of
    // its own.
    if (pszOldTz != nullptr)
        ::setenv("TZ", oldTz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// Without the folder the open fails and the stream has no file. Writing, stamping, closing and
// writing after the close must all return normally, and none of them may bring the file into
// being.
TEST_F(InfoLogTest, ALogThatCannotOpenDropsWritesQuietly)
{
    std::filesystem::remove_all(m_dir.File("zdn/log"));
    InfoLog log(std::cout, "VroKetra_Error.log");
    log << "lost" << 1 << std::endl;
    log.RecordTime();
    log.CloseLog();
    log << "still lost";
    EXPECT_FALSE(std::filesystem::exists(LogFile("VroKetra_Error.log")));
}

TEST_F(InfoLogTest, APlantedNameNeverTakesTheLogsText)
{
    using namespace plantedtest;
    const Victim victim(m_dir.File("victim"));
    // Each kind of plant is tried in turn at both names, so the constructor's open and the one in
    // SetFilename are both covered.
    for (const Plant plant : k_aPlants) {
        // At the name the log opens first, and at the one it moves to.
        victim.PlantAt(LogFile("Planted_Info.log"), plant);
        victim.PlantAt(LogFile("Moved_Info.log"), plant);
        {
            InfoLog log(std::cout, "Planted_Info.log");
            log << "first";
            log.SetFilename("Moved_Info.log");
            log << "second";
        }
        EXPECT_TRUE(victim.Untouched()) << PlantName(plant);
        EXPECT_TRUE(Victim::IsOwnFile(LogFile("Planted_Info.log"))) << PlantName(plant);
        // The exact text matters: the log opens for appending, so anything left at that name would
        // stand in front of "first".
        EXPECT_EQ(Contents(LogFile("Planted_Info.log")), "first") << PlantName(plant);
        EXPECT_EQ(Contents(LogFile("Moved_Info.log")), "second") << PlantName(plant);
    }
}

TEST_F(InfoLogTest, SetDirectoryMovesTheLogUnderAPrefixAndMakesItsFolderWithoutAShell)
{
    // The log reports its moves on standard output; capturing starts before the first SetDirectory
    // so that the messages and their order can be compared at the end.
    testing::internal::CaptureStdout();
    {
        InfoLog log(std::cout, "VroKetra_Info.log");
        EXPECT_TRUE(log.SetDirectory("/zdn/log/shell_"));
        log << "shell line";
        log << std::flush;
        EXPECT_EQ(log.FileName(), LogFile("shell_VroKetra_Info.log"));
        // The folder is there now.
        EXPECT_TRUE(log.SetDirectory("/zdn/log/shell_"));
        // Shell text in a prefix is a name like any other.
        EXPECT_TRUE(log.SetDirectory("/zdn/log/x;touch y;"));
        log << "odd";
        log << std::flush;
        // Longer than the log's folder name holds: refused, the log stays.
        EXPECT_FALSE(log.SetDirectory("/zdn/log/a_prefix_much_longer_than_it_can_be_"));
        log << "!";
        log << std::flush;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Contents(LogFile("shell_VroKetra_Info.log")), "shell line");
    // The folder "shell_" and the file "shell_VroKetra_Info.log" stand side by side: the prefix
    // names the folder and also begins the file name.
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.File("zdn/log/shell_")));
    EXPECT_EQ(Contents(LogFile("x;touch y;VroKetra_Info.log")), "odd!");
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("y")));
    // The first call closes the plain log, makes the folder and opens the prefixed file; the
    // second closes that file and finds the folder there. Matching one unbroken string also checks
    // that no other message comes between.
    EXPECT_NE(out.find("/zdn/log/VroKetra_Info.log Closed\n"
                       "cd /zdn/log/shell_ does not exist\n"
                       "mkdir /zdn/log/shell_ directory created\n"
                       "/zdn/log/shell_VroKetra_Info.log Opened in SetDirectory\n"
                       "/zdn/log/shell_VroKetra_Info.log Closed\n"
                       "directory exists\n"),
              std::string::npos)
        << out;
}

}  // namespace
