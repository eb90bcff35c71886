// The display engine's command client against the display-engine stand-in
// on loopback (the operations the controller itself never calls, the reply
// wait of its record), and the controller's reload count.
#include "dispctl/DovrikCommand.h"
#include "dispctl/VEKVroDovAppClass.h"
#include "dispctl/tests/CtlTestSupport.h"

#include "foundation/core/VekPaths.h"
#include "platform/testsupport/TestSupport.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using controller::DovrikCommand;
using ctltest::Put;

namespace {

// A loopback port that was free a moment ago.
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t iSize = sizeof address;
    int iPort = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &iSize) == 0)
        iPort = ntohs(address.sin_port);
    ::close(fd);
    return iPort;
}

// The stand-in display engine on a free loopback port, with the faults
// given (VEK_DISPENG_FAULTS); the command client finds it through a
// services file of its own.
class StandInEngine {
public:
    explicit StandInEngine(const char* pszFaults = "")
    {
        std::filesystem::create_directories(vek::FixedPath("/usr/tmp").str());
        std::remove(CommandLog().c_str());
        ::setenv("VEK_DISPENG_FAULTS", pszFaults, 1);
        ::setenv("VEK_DISPENG_PLAY_MS", "50", 1);
        int aiPipe[2];
        if (::pipe(aiPipe) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, aiPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, aiPipe[0]);
        const std::string log = vek::FixedPath("/usr/tmp/dovrik_log");
        const std::string commandLog = CommandLog();
        m_services = vek::FixedPath("/services");
        imagetest::WriteFile(m_services, "dovrik-server " + std::to_string(FreePort()) + "/tcp\n");
        ::setenv("VEK_SERVICES", m_services.c_str(), 1);
        const char* const apszArgv[] = {VEK_DISPENG, "-playback",        "dovrik-server",
                                        log.c_str(), commandLog.c_str(), nullptr};
        if (posix_spawn(&m_pid, VEK_DISPENG, &actions, nullptr, const_cast<char* const*>(apszArgv), environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(aiPipe[1]);
        m_pOutput = ::fdopen(aiPipe[0], "r");
        // Listening once it says so.
        WaitFor("LISTEN ");
    }
    ~StandInEngine()
    {
        Kill();
        if (m_pOutput != nullptr)
            std::fclose(m_pOutput);
        ::unsetenv("VEK_SERVICES");
        ::unsetenv("VEK_DISPENG_FAULTS");
    }
    StandInEngine(const StandInEngine&) = delete;
    StandInEngine& operator=(const StandInEngine&) = delete;

    // The first line of the stand-in's output that begins with the text
    // ("" at the end of its output).
    std::string WaitFor(const std::string& prefix)
    {
        char szLine[512];
        while (m_pOutput != nullptr && std::fgets(szLine, sizeof szLine, m_pOutput) != nullptr) {
            std::string line = szLine;
            if (line.rfind(prefix, 0) == 0)
                return line.substr(0, line.find('\n'));
        }
        return "";
    }

    void Kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = 0;
    }

    // The commands the stand-in took, one a line.
    static std::string CommandLog() { return vek::FixedPath("/usr/tmp/dispeng_commands.log"); }

private:
    pid_t m_pid = 0;
    FILE* m_pOutput = nullptr;
    std::string m_services;
};

}  // namespace

TEST(CommandClient, ReplyWaitOfTheRecordTable)
{
    struct Case {
        const char* pszValue;  // null: no record
        int iWait;
        const char* pszLine;  // printed at construction, "" for none
    };
    // A wait that is no positive number would fail every reply at once.
    const Case cases[] = {
        {"5", 5, ""},
        {"7 seconds", 7, ""},
        {nullptr, 180, "VD|DovrikCommand::DovrikCommand | Error finding record = LOCAL_max_dovrik_wait\n"},
        {"0", 180, "LOCAL_max_dovrik_wait [0] is no number from 1 to 2147483647: waiting 180 seconds\n"},
        {"-3", 180, "LOCAL_max_dovrik_wait [-3] is no number"},
        {"soon", 180, "LOCAL_max_dovrik_wait [soon] is no number"},
        {"", 180, "LOCAL_max_dovrik_wait [] is no number"},
        {"99999999999", 180, "LOCAL_max_dovrik_wait [99999999999] is no number"},
    };
    StandInEngine engine;
    for (const Case& c : cases) {
        ctltest::PutOrRemove(DovrikCommand::k_szWaitKey, c.pszValue);
        testing::internal::CaptureStdout();
        int iWait = 0;
        {
            DovrikCommand command;
            iWait = command.MaxWait();
        }
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::string where = c.pszValue != nullptr ? c.pszValue : "(none)";
        EXPECT_EQ(iWait, c.iWait) << where;
        if (*c.pszLine != '\0')
            EXPECT_NE(printed.find(c.pszLine), std::string::npos) << where << ": " << printed;
        else
            EXPECT_EQ(printed.find("LOCAL_max_dovrik_wait"), std::string::npos) << where << ": " << printed;
    }
    ctltest::Remove(DovrikCommand::k_szWaitKey);
}

TEST(CommandClient, ClearLoadAndStartAreSentAndAcknowledged)
{
    StandInEngine engine;
    DovrikCommand command;
    testing::internal::CaptureStdout();
    EXPECT_EQ(command.ClearSequence(), 0);
    EXPECT_EQ(command.LoadSequence(), 0);
    EXPECT_EQ(command.StartFlavor("ignored"), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(imagetest::ReadFile(StandInEngine::CommandLog()), "ASSQ\\-clear\\\\\nALSQ\\\\\nY\\&\\0xff8d&\\\\\n");
    for (const char* pszLine :
         {"VD|DovrikCommand::ClearSequence |Command = [ASSQ\\-clear\\\\]\n",
          "VD|DovrikCommand::ClearSequence |ASSQ ACK Successful.$\n", "DovrikCommand::LoadSequence = ALSQ\\\\\n",
          "VD|DovrikCommand::LoadSequence |ALSQ ACK Successful.$\n",
          "VD|DovrikCommand::StartSequence |Y ACK Successful.$\n",
          "VD|DovrikCommand::StartSequence |Y DONE Successful.$\n"})
        EXPECT_NE(printed.find(pszLine), std::string::npos) << pszLine << " in " << printed;
    EXPECT_EQ(printed.find("unexpected"), std::string::npos) << printed;
}

TEST(CommandClient, TestBlockCompleteTakesTheEndOfASequence)
{
    // The start's DONE comes 1.5 seconds after its acknowledgement, past the
    // one-second reply wait; it is then waiting on the connection.
    Put(DovrikCommand::k_szWaitKey, "1");
    StandInEngine engine("1:late=1500");
    DovrikCommand command;
    testing::internal::CaptureStdout();
    command.StartFlavor("ignored");
    EXPECT_EQ(engine.WaitFor("REPLY 1 C"), "REPLY 1 C<CR><LF>");
    // The DONE is read and marks the block complete; the read after it
    // sees the connection end once the engine has gone.
    EXPECT_EQ(command.BlockComplete(), 0);
    engine.Kill();
    EXPECT_EQ(command.TestBlockComplete(), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(command.BlockComplete(), 1);
    EXPECT_NE(printed.find("VD|DovrikCommand::StartSequence |Y DONE unexpected return.$\n"), std::string::npos);
    EXPECT_NE(printed.find("VD|DovrikCommand::TestBlockComplete |C\r\n"), std::string::npos) << printed;
    ctltest::Remove(DovrikCommand::k_szWaitKey);
}

TEST(CommandClient, OnlyTheTwoTextDebugStringPrints)
{
    StandInEngine engine;
    DovrikCommand command;
    const unsigned char aucBytes[] = {'x', 0};
    testing::internal::CaptureStdout();
    command.DebugString("VD|one");
    command.DebugString("VD|two = ", "text");
    command.DebugString("VD|three = ", aucBytes);
    command.DebugString("VD|four = ", 4);
    command.DebugString("VD|null = ", static_cast<const char*>(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VD|two = text\nVD|null = \n");
}

namespace {

// The record table whose reads fail after the find succeeded.
class UnreadableTable : public DifTable<DB_CTree> {
public:
    using DifTable::DifTable;
    int Read(DIF*) override { return k_iDbReadFailed; }
};

}  // namespace

TEST(Controller, ReloadCountTable)
{
    const std::string path = vek::FixedPath(k_szDifDatabase);
    UnreadableTable unreadable(path.c_str());
    DifTable<DB_CTree>* const pTable = g_pDifTable;
    struct Case {
        const char* pszValue;  // null: no record
        bool bUnreadable;
        unsigned uiCount;
        const char* pszLine;
    };
    const Case cases[] = {
        {"7", false, 7, "VD|DovrikCommand::Load Dovrik| Resetting Kill count to :7\n"},
        {nullptr, false, 7, "VD|DovrikCommand::Load Dovrik| No reload count record c_dovrik_reloads.$\n"},
        {"2", true, 7, "VD|DovrikCommand::Load Dovrik| Cannot read reload count.$\n"},
        {"0", false, 0, "VD|DovrikCommand::Load Dovrik| Resetting Kill count to :0\n"},
        // Held to the count's range: no wrap to an unsigned four thousand million.
        {"-1", false, 0, "VD|DovrikCommand::Load Dovrik| Resetting Kill count to :0\n"},
        {"4294967296", false, 1000000, "VD|DovrikCommand::Load Dovrik| Resetting Kill count to :1000000\n"},
    };
    for (const Case& c : cases) {
        ctltest::PutOrRemove("c_dovrik_reloads", c.pszValue);
        g_pDifTable = c.bUnreadable ? &unreadable : pTable;
        DIF record{};
        testing::internal::CaptureStdout();
        controller::VEKVroDovAppClass::ReadReloadCount(record);
        const std::string printed = testing::internal::GetCapturedStdout();
        g_pDifTable = pTable;
        EXPECT_EQ(printed, c.pszLine);
        EXPECT_EQ(controller::KILLCOUNT, c.uiCount) << c.pszLine;
    }
    ctltest::Remove("c_dovrik_reloads");
    controller::KILLCOUNT = controller::VEKVroDovAppClass::k_uiDefaultKillCount;
}
