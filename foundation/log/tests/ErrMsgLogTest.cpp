/*
 * Checks the error reporter against temporary folders and captured standard streams. The cases
 * cover the text of a report, where it goes in each mode, how the log file is made again or
 * replaced between reports, the length limit, and the variants that end the process, which run in
 * child processes. Log files can be read back right after a report, since the reporter has closed
 * them by then.
 */
#include "foundation/core/tests/PlantedNames.h"
#include "foundation/log/ErrMsgLog.h"
#include "foundation/log/tests/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>

namespace {

TEST(ErrMsgLog, SystemErrorReportLayoutInDaemonMode)
{
    TempDir dir;
    const std::string log = dir.File("CERR");
    ErrMsgLog errlog(log.c_str(), 1);
    EXPECT_TRUE(std::filesystem::exists(log)) << "opened once as a test at construction";

    FILE* missing = std::fopen(dir.File("missing").c_str(), "r");
    ASSERT_EQ(missing, nullptr);
    // Read at once, before another call can change errno; the expected number and text are built
    // from this copy.
    const int iErr = errno;
    // Copied into a string, because the next report overwrites the shared buffer.
    const std::string report = errlog.SysErrRet("open %s failed", "missing");

    const std::string expected =
        "open missing failed\n-->SYSERRNO:" + std::to_string(iErr) + "  SYSERRMSG: " + std::strerror(iErr) + "\n";
    EXPECT_EQ(report, expected);
    errlog.ErrRet("second %d", 2);
    EXPECT_EQ(TempDir::Slurp(log), expected + "second 2\n") << "reports are appended";
}

TEST(ErrMsgLog, ReportBufferIsSharedByAllObjects)
{
    ErrMsgLog first(nullptr, 0);
    ErrMsgLog second(nullptr, 0);
    testing::internal::CaptureStderr();
    char* pszFirst = first.ErrRet("one");
    char* pszSecond = second.ErrRet("two");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "one\ntwo\n");
    // Both calls return the same address, so the first pointer now shows the second report.
    EXPECT_EQ(pszFirst, pszSecond);
    EXPECT_STREQ(pszFirst, "two\n");
}

TEST(ErrMsgLog, StandardErrorModeNeverTouchesTheFile)
{
    TempDir dir;
    const std::string log = dir.File("never");
    ErrMsgLog errlog(log.c_str(), 0);
    testing::internal::CaptureStderr();
    errlog.ErrRet("to the screen");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to the screen\n");
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST(ErrMsgLog, UnopenableFileFallsBackToStandardError)
{
    TempDir dir;
    const std::string log = dir.File("no/such/folder/CERR");
    testing::internal::CaptureStdout();
    ErrMsgLog errlog(log.c_str(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Log file " + log + " cannot be opened\n");
    testing::internal::CaptureStderr();
    errlog.ErrRet("still reported");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "still reported\n");
}

TEST(ErrMsgLog, RemovedFileIsMadeAgainByTheNextReport)
{
    TempDir dir;
    const std::string log = dir.File("CERR");
    ErrMsgLog errlog(log.c_str(), 1);
    errlog.ErrRet("a");
    std::filesystem::remove(log);
    errlog.ErrRet("b");
    EXPECT_EQ(TempDir::Slurp(log), "b\n");
}

TEST(ErrMsgLog, APlantedNameNeverTakesTheReports)
{
    using namespace plantedtest;
    TempDir dir;
    const Victim victim(dir.File("victim"));
    const std::string log = dir.File("CERR");
    for (const Plant plant : k_aPlants) {
        // At construction and again before a report.
        victim.PlantAt(log, plant);
        ErrMsgLog errlog(log.c_str(), 1);
        // The constructor's trial opening has already replaced the first plant, so a second one is
        // needed to test the opening made for the report.
        victim.PlantAt(log, plant);
        errlog.ErrRet("report");
        EXPECT_TRUE(victim.Untouched()) << PlantName(plant);
        EXPECT_TRUE(Victim::IsOwnFile(log)) << PlantName(plant);
        EXPECT_EQ(TempDir::Slurp(log), "report\n") << PlantName(plant);
    }
}

TEST(ErrMsgLog, LongReportIsCutAndKeepsItsLineEnd)
{
    ErrMsgLog errlog(nullptr, 0);
    const std::string longText(700, 'x');
    testing::internal::CaptureStderr();
    const std::string report = errlog.SysErrRet("%s", longText.c_str());
    testing::internal::GetCapturedStderr();
    // Of the 700 characters 498 fit, and the line end makes 499; no room is left for the errno
    // part that SysErrRet would add.
    EXPECT_EQ(report.size(), 499u);
    EXPECT_EQ(report.back(), '\n');
    EXPECT_EQ(report.substr(0, 498), std::string(498, 'x'));
}

TEST(ErrMsgLog, DumpInDaemonModeDoesNothing)
{
    TempDir dir;
    const std::string log = dir.File("CERR");
    ErrMsgLog errlog(log.c_str(), 1);
    errlog.SysErrDump("not written");
    // The file exists, made by the constructor, but holds nothing.
    EXPECT_EQ(TempDir::Slurp(log), "");
}

// Called only inside the death test's child process, so the lowered core limit does not reach the
// test program itself.
void _DumpWithoutCoreFile()
{
    rlimit noCore{};  // the dump must not leave a core file behind
    setrlimit(RLIMIT_CORE, &noCore);
    ErrMsgLog(nullptr, 0).SysErrDump("dumped");
}

TEST(ErrMsgLogDeathTest, QuittingVariantsEndWithStatusOne)
{
    TempDir dir;
    const std::string log = dir.File("CERR");
    EXPECT_EXIT(ErrMsgLog(log.c_str(), 1).ErrQuit("fatal %d", 7), testing::ExitedWithCode(1), "");
    // The report was written by the child process; the file outlives it and can be read here.
    EXPECT_EQ(TempDir::Slurp(log), "fatal 7\n");
    EXPECT_EXIT(ErrMsgLog(nullptr, 0).SysErrQuit("gone"), testing::ExitedWithCode(1), "gone\n-->SYSERRNO:");
    EXPECT_DEATH(_DumpWithoutCoreFile(), "dumped");
}

}  // namespace
