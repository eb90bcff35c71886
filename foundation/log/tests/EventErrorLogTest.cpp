/*
 * Runs the event log against real files, tables and loopback sockets and compares what arrives
 * with exact expected text. The fixture fixes the clock and the time zone, so stamps and table
 * keys are the same in every run, and capturing standard output keeps the log's own notices apart
 * from the posted lines. A parameterized test covers the length limit. The console tests at the
 * end use no fixture and watch the connection from its other end and through the process's open
 * descriptors.
 */
#include "foundation/core/VekClock.h"
#include "foundation/core/tests/PlantedNames.h"
#include "foundation/log/EventErrorLog.h"
#include "foundation/log/tests/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Gives 5 March 2026, 14:07:09 UTC; tm_mon counts from 0, so 2 is March. timegm reads the fields
// as UTC whatever the time zone, and with the zone set to UTC the log formats the same digits:
// 0305140709.
time_t _PinnedTime()
{
    tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    return timegm(&t);
}
constexpr const char* k_szPinnedStamp = "0305140709";

// A temporary folder, local time in UTC and the clock pinned.
class EventLogTest : public testing::Test {
protected:
    // The old TZ value is copied before setenv replaces it, because the pointer from getenv need
    // not stay valid. tzset makes the C library take up the new zone before a stamp is formatted.
    void SetUp() override
    {
        const char* pszTz = std::getenv("TZ");
        m_bHadTz = pszTz != nullptr;
        if (m_bHadTz)
            m_strOldTz = pszTz;
        setenv("TZ", "UTC0", 1);
        tzset();
        vek::SetClockHook(_PinnedTime);
    }
    // Puts back the process-wide clock and zone for later tests; a TZ that was not set is removed,
    // since an empty one is not the same as none.
    void TearDown() override
    {
        vek::SetClockHook(nullptr);
        if (m_bHadTz)
            setenv("TZ", m_strOldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // Uses the same zero padding to five digits as the log's process stamp, so the expected text
    // also holds for short process ids: 42 becomes 00042.
    static std::string Pid5()
    {
        char sz[32];
        std::snprintf(sz, sizeof(sz), "%05ld", static_cast<long>(getpid()));
        return sz;
    }

    TempDir m_dir;
    bool m_bHadTz = false;
    std::string m_strOldTz;
};

TEST_F(EventLogTest, PostedLineLayoutWithEverySwitchOn)
{
    const std::string file = m_dir.File("EvEr.log");
    testing::internal::CaptureStdout();
    EventErrorLog log(file.c_str(), 0, "prog", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Log file " + file + " opened.\n");
    EXPECT_EQ(log.Error(), g_eEELogNoError);

    EXPECT_EQ(log.SetTimeStamp(1), 1);
    EXPECT_EQ(log.SetMsgId(2), 1) << "any nonzero switches the message id on";
    EXPECT_EQ(log.SetPIDStamp(1), 1);
    log.SetMsgPrefix("[pre]");
    EXPECT_EQ(log.PostError(2, "disk full\n"), g_eEELogNoError);

    log.SetTimeStamp(2);  // only 1 switches it on
    log.SetMsgId(0);
    log.SetPIDStamp(0);
    log.SetMsgPrefix("");
    log.PostEvent(1, "plain");

    const std::string expected =
        std::string(k_szPinnedStamp) + ":000000000:" + Pid5() + ":prog:ERROR:[pre]disk full\nplain";
    EXPECT_EQ(TempDir::Slurp(file), expected);
}

// Two calls are dropped, one with both masks zero and one with a null text, and neither uses up a
// number, so the two lines written carry 0 and 1. The last call has mask 0 itself and goes out on
// the log's mask 8.
TEST_F(EventLogTest, MaskDecidesAndUnpostedCallsKeepTheSequence)
{
    const std::string file = m_dir.File("mask.log");
    testing::internal::CaptureStdout();
    EventErrorLog log(file.c_str(), 0, "prog", 0);
    testing::internal::GetCapturedStdout();
    log.SetMsgId(1);
    EXPECT_EQ(log.PostEvent(0, "dropped\n"), 0);
    log.PostEvent(4, "first\n");
    EXPECT_EQ(log.PostEvent(1, nullptr), 0);
    log.SetMask(8);
    log.PostEvent(0, "by the log's mask\n");
    EXPECT_EQ(TempDir::Slurp(file), "000000000:first\n000000001:by the log's mask\n");
}

// One row of the length table: the sizes of prefix and message, whether the time, number and
// process stamps are on, and whether the line is expected to be cut.
struct BoundCase {
    size_t prefixLength;
    size_t messageLength;
    bool bAllStamps;
    bool bCut;
};

class EventLogBounds : public EventLogTest, public testing::WithParamInterface<BoundCase> {};

// The program name has 40 characters, so with a five-digit process id the stamps take 11 + 10 + 47
// and the error mark 6 more: 74. The row with prefix 160 and message 30 then gives 264, over the
// limit of 249, and is cut.
TEST_P(EventLogBounds, TextNeverPassesItsLimit)
{
    const BoundCase& c = GetParam();
    const std::string file = m_dir.File("bounds.log");
    testing::internal::CaptureStdout();
    EventErrorLog log(file.c_str(), 1, "a-rather-long-program-name-for-the-stamp", 0);
    testing::internal::GetCapturedStdout();
    if (c.bAllStamps) {
        log.SetTimeStamp(1);
        log.SetMsgId(1);
        log.SetPIDStamp(1);
    }
    log.SetMsgPrefix(std::string(c.prefixLength, 'p').c_str());
    const std::string message(c.messageLength, 'm');
    log.PostError(1, message.c_str());

    const std::string text = TempDir::Slurp(file);
    const std::string marker = EventErrorLog::k_szTooLong;
    if (c.bCut) {
        EXPECT_EQ(text.size(), 249u);
        EXPECT_EQ(text.substr(249 - marker.size()), marker);
    } else {
        EXPECT_LE(text.size(), 249u);
        EXPECT_EQ(text.substr(text.size() - message.size()), message);
    }
}

// The stamps of a full line take 74 characters with this program name; "ERROR:" alone takes 6.
INSTANTIATE_TEST_SUITE_P(Table, EventLogBounds,
                         testing::Values(BoundCase{0, 243, false, false},  // exactly 249: kept whole
                                         BoundCase{0, 244, false, true},   // one over
                                         BoundCase{0, 2000, true, true},   // long message behind every stamp
                                         BoundCase{199, 60, false, true},  // room above the marker's size
                                         BoundCase{160, 30, true, true},   // room below the marker's size
                                         BoundCase{199, 0, true, true}));  // stamps and prefix alone overflow

// The message is 10 words of 6 characters and 30 of 7, 270 in all, so it is cut: 226 characters
// stay and the 23 of the marker fill up the limit of 249.
TEST_F(EventLogTest, CutTextKeepsTheStartOfTheMessage)
{
    const std::string file = m_dir.File("cut.log");
    testing::internal::CaptureStdout();
    EventErrorLog log(file.c_str(), 1, "prog", 0);
    testing::internal::GetCapturedStdout();
    std::string message;
    for (int i = 0; i < 40; ++i)
        message += "word" + std::to_string(i) + " ";
    log.PostEvent(1, message.c_str());
    EXPECT_EQ(TempDir::Slurp(file), message.substr(0, 226) + "...[Message too long!]\n");
}

// The posted words are not in alphabetical order, so the report shows that the key decides. The
// clock is pinned, so the time part is equal in every key and the number alone orders them.
TEST_F(EventLogTest, TablePostsComeOutInPostingOrderAndCanBeEmptied)
{
    const std::string table = m_dir.File("EvTable");
    {
        testing::internal::CaptureStdout();
        EventErrorLog log(table.c_str(), 1, "prog", 1);
        EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::EndsWith("Log database " + table + " opened.\n"));
        log.SetMsgId(1);
        for (const char* pszMsg : {"zulu", "alpha", "mike"})
            EXPECT_EQ(log.PostEvent(1, pszMsg), g_eEELogNoError);
    }

    // A second log on the same table sees what the first one wrote.
    testing::internal::CaptureStdout();
    EventErrorLog log(table.c_str(), 1, "prog", 1);
    EXPECT_EQ(log.PrintLog(), g_eEELogNoError);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Log database " + table +
                  " opened.\n"  // the table exists now: opened without a word
                  "Printing Log Report...\n000000000:zulu\n000000001:alpha\n000000002:mike\nEnd of Report.\n");

    Table<ERR, DB_CTree> raw(table.c_str());
    ASSERT_EQ(raw.First(), k_iDbOk);
    ERR entry{};
    ASSERT_EQ(raw.Read(&entry), k_iDbOk);
    EXPECT_STREQ(entry.szErrorID, (std::string(k_szPinnedStamp) + ":000000000").c_str());
    ASSERT_EQ(raw.Next(), k_iDbOk);
    ASSERT_EQ(raw.Read(&entry), k_iDbOk);
    EXPECT_STREQ(entry.szErrorID, (std::string(k_szPinnedStamp) + ":000000001").c_str());

    testing::internal::CaptureStdout();
    EXPECT_EQ(log.DeleteLog(), g_eEELogNoError);
    // On the emptied table First already fails, which PrintLog reports as a record error with the
    // table's code -3.
    EXPECT_EQ(log.PrintLog(), g_eEELogErrLogFileRecord);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Deleting the records in the Log database\nDeletion done.\n"
              "Printing Log Report...\nError while accessing the first record of Log Database!\n"
              "DB Error Code: -3\nEELog Error: Can't access Log file record.\n");
    EXPECT_EQ(raw.RecordCount(), 0);
}

TEST_F(EventLogTest, OpenKeepsTheFirstSink)
{
    const std::string first = m_dir.File("first.log");
    const std::string second = m_dir.File("second.log");
    testing::internal::CaptureStdout();
    EventErrorLog log(first.c_str(), 1, "prog", 0);
    // The refused call returns no error because it hands back the code of the first Open; the
    // missing data file checked below shows that no table was made.
    EXPECT_EQ(log.Open(second.c_str(), 1, "prog", 1), g_eEELogNoError);
    testing::internal::GetCapturedStdout();
    log.PostEvent(1, "x");
    EXPECT_EQ(TempDir::Slurp(first), "x");
    EXPECT_FALSE(std::filesystem::exists(second + ".dat"));

    // Close leaves a sink whose output is off: the next Open keeps it too.
    log.SetFilePrint(0);
    // With file output off Close skips the file, so it stays open and the next Open is refused
    // again; switching output back on resumes the same file.
    log.Close();
    EXPECT_EQ(log.Open(second.c_str(), 1, "prog", 0), g_eEELogNoError);
    log.SetFilePrint(1);
    log.PostEvent(1, "y");
    EXPECT_EQ(TempDir::Slurp(first), "xy");
    EXPECT_FALSE(std::filesystem::exists(second));

    EventErrorLog unopened;
    EXPECT_EQ(unopened.Error(), g_eEELogErrLogFile);
    EXPECT_EQ(unopened.Open(nullptr, 1, "prog", 0), g_eEELogErrLogFile);
    EXPECT_EQ(unopened.Open("", 1, "prog", 0), g_eEELogErrLogFile);
    EXPECT_EQ(unopened.Open(m_dir.File("no/folder/x.log").c_str(), 1, "prog", 0), g_eEELogErrLogFile);
}

TEST_F(EventLogTest, APlantedNameNeverTakesTheLogsText)
{
    using namespace plantedtest;
    const Victim victim(m_dir.File("victim"));
    const std::string path = m_dir.File("event.log");
    for (const Plant plant : k_aPlants) {
        victim.PlantAt(path, plant);
        testing::internal::CaptureStdout();
        {
            EventErrorLog log(path.c_str(), 1, "prog", 0);
            log.PostEvent(1, "x");
        }
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(victim.Untouched()) << PlantName(plant);
        EXPECT_TRUE(Victim::IsOwnFile(path)) << PlantName(plant);
        EXPECT_EQ(TempDir::Slurp(path), "x") << PlantName(plant);
    }
}

// Print flags can be on without a sink behind them. The first post fails at the file and returns
// that code; the second fails at the file and then at the table, whose code is the one returned.
// ErEvLog is the name Initialize sets until Open stores another.
TEST_F(EventLogTest, SinksWithoutTheirFileOrTableReportAndGoOn)
{
    EventErrorLog log;
    testing::internal::CaptureStdout();
    EXPECT_EQ(log.PrintLog(), g_eEELogErrLogFile);
    EXPECT_EQ(log.DeleteLog(), g_eEELogErrLogFile);
    log.SetScreenPrintOn();
    log.SetFilePrint(1);
    EXPECT_EQ(log.PostEvent(1, "shown\n"), g_eEELogErrPostMsg);
    log.SetDBPrint(1);
    EXPECT_EQ(log.PostEvent(1, "again\n"), g_eEELogErrLogFile);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "shown\nERROR: Can't write to Log file ErEvLog\nagain\nERROR: Can't write to Log file ErEvLog\n");
}

TEST(EventErrorLogMessages, EveryCodeHasItsText)
{
    EXPECT_STREQ(EventErrorLog::ErrorMessage(g_eEELogNoError), "The operation completed without error.");
    EXPECT_STREQ(EventErrorLog::ErrorMessage(g_eEELogErrPostMsg), "Event could not be posted/written to the Log.");
    EXPECT_STREQ(EventErrorLog::ErrorMessage(g_eEELogErrPostEvent), "");
    EXPECT_STREQ(EventErrorLog::ErrorMessage(g_eEELogSocketError), "Socket Error in connecting to Remote Console.");
}

}  // namespace

namespace {

// A loopback port where nothing listens: bound once to learn a free number.
std::string _UnusedPort()
{
    const int iFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port field is zero, so the system picks a free port, which getsockname then reads back.
    bind(iFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(iFd, reinterpret_cast<sockaddr*>(&address), &length);
    close(iFd);
    return std::to_string(ntohs(address.sin_port));
}

// The folder scan holds a descriptor of its own and counts it, which cancels out when two counts
// are compared.
int _OpenDescriptors()
{
    int iCount = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++iCount;
    return iCount;
}

TEST(EventErrorLogConsole, DestroyedLogLeavesItsConnectionOpen)
{
    const int iListener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(iListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(iListener, 1), 0);
    getsockname(iListener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));

    const int iBefore = _OpenDescriptors();
    int iAgent = -1;
    {
        EventErrorLog console("localhost", port.c_str());
        ASSERT_TRUE(console.ConsoleOn());
        // The connection already waits in the listener's queue, so accept needs no second thread.
        iAgent = accept(iListener, nullptr, nullptr);
        ASSERT_GE(iAgent, 0);
    }
    EXPECT_EQ(_OpenDescriptors(), iBefore + 2) << "the log's end and the agent's end";
    pollfd agent{iAgent, POLLIN, 0};
    // Polling without a wait returns 0 because there is neither data nor an end of stream; had the
    // log closed its socket, the descriptor would be readable.
    EXPECT_EQ(poll(&agent, 1, 0), 0) << "the agent sees no end of the stream";
    close(iAgent);
    close(iListener);
}

TEST(EventErrorLogConsole, UnreachableConsoleLeavesStandardOutput)
{
    const std::string port = _UnusedPort();
    testing::internal::CaptureStdout();
    EventErrorLog console("localhost", port.c_str());
    console << "first"
            << " second\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not open socket for Remote console\nfirst second\n");
    EXPECT_EQ(console.Error(), g_eEELogSocketError);
    EXPECT_FALSE(console.ConsoleOn());
}

}  // namespace
