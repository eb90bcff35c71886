// The serial line over a pseudo terminal: opening and its terminal settings,
// the chat script's expect and send strings, framing and the raw dump.
#include "foundation/serial/SLSocket.h"
#include "foundation/serial/tests/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

using linktest::Pty;
using linktest::TempRoot;

namespace {

class SerialLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Pty.Ok()); }
    void Open(int iModem = 0, PARITY eParity = g_eNoneParity, const char* pszSpeed = "")
    {
        ASSERT_GE(m_Line.OpenSocket(pszSpeed, "ttyS9", eParity, iModem), 0);
    }
    void TearDown() override { m_Line.CloseSocket(); }

    TempRoot m_Root;
    Pty m_Pty{m_Root, "ttyS9"};
    SLSocket m_Line;
};

}  // namespace

TEST_F(SerialLine, OpenSetsTheLineRawWithParityAndModemControl)
{
    struct Case {
        PARITY eParity;
        int iModem;
        tcflag_t expectedCflag;
    };
    const Case aCases[] = {
        {g_eNoneParity, 0, CS8 | CREAD | HUPCL | CLOCAL},
        {g_eOddParity, 0, CS8 | CREAD | HUPCL | CLOCAL | PARENB | PARODD},
        {g_eEvenParity, 1, CS8 | CREAD | HUPCL | PARENB},
        {g_eNoneParity, 1, CS8 | CREAD | HUPCL},
    };
    for (const Case& c : aCases) {
        SLSocket line;
        const int fd = line.OpenSocket("", "ttyS9", c.eParity, c.iModem);
        ASSERT_GE(fd, 0);
        termios attributes;
        ASSERT_EQ(tcgetattr(fd, &attributes), 0);
        // A pseudo terminal keeps no parity, so the flags are checked as the
        // socket set them and, apart from parity, on the device itself.
        const tcflag_t kSettable = CSIZE | CREAD | HUPCL | CLOCAL | PARENB | PARODD | CSTOPB;
        EXPECT_EQ(line.TermIOS()->c_cflag & kSettable, c.expectedCflag)
            << "parity " << c.eParity << " modem " << c.iModem;
        EXPECT_EQ(attributes.c_cflag & (kSettable & ~(PARENB | PARODD)), c.expectedCflag & ~(PARENB | PARODD));
        EXPECT_EQ(attributes.c_iflag, tcflag_t(IGNBRK | IGNPAR));
        EXPECT_EQ(attributes.c_oflag, tcflag_t(0));
        EXPECT_EQ(attributes.c_lflag, tcflag_t(0));
        EXPECT_EQ(attributes.c_cc[VMIN], 1);
        EXPECT_EQ(attributes.c_cc[VTIME], 0);
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the line is blocking once configured";
        EXPECT_EQ(line.Parity(), c.eParity);
        line.CloseSocket();
    }
}

TEST_F(SerialLine, KnownSpeedsAreSetOthersLeaveTheLineAlone)
{
    termios before;
    {
        SLSocket line;
        const int fd = line.OpenSocket("2400", "ttyS9", g_eNoneParity, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(tcgetattr(fd, &before), 0);
        EXPECT_EQ(cfgetospeed(&before), speed_t(B2400));
        EXPECT_EQ(cfgetispeed(&before), speed_t(B2400));
        line.CloseSocket();
    }
    // "0" and texts that are no number are kept but not applied.
    for (const char* pszSpeed : {"0", "000", "fast"}) {
        SLSocket line;
        const int fd = line.OpenSocket(pszSpeed, "ttyS9", g_eNoneParity, 0);
        ASSERT_GE(fd, 0) << pszSpeed;
        termios after;
        ASSERT_EQ(tcgetattr(fd, &after), 0);
        EXPECT_EQ(cfgetospeed(&after), speed_t(B2400)) << pszSpeed;
        EXPECT_STREQ(line.BaudRate(), pszSpeed);
        line.CloseSocket();
    }
    // Numbers that are no line rate, and anything a shell would take, are
    // refused before the device is opened.
    for (const char* pszSpeed : {"12345", "9600;reboot", "9600 <", "99999999999"}) {
        SLSocket line;
        EXPECT_EQ(line.OpenSocket(pszSpeed, "ttyS9", g_eNoneParity, 0), k_iLineBadSpeed) << pszSpeed;
        EXPECT_EQ(line.GetSocketFd(), -1);
    }
}

TEST_F(SerialLine, OpenFailuresAndTheHeldDescriptor)
{
    Open();
    const int fd = m_Line.GetSocketFd();
    EXPECT_EQ(m_Line.OpenSocket("9600", "other", g_eOddParity, 1), fd) << "an open line is returned as it is";
    EXPECT_STREQ(m_Line.DeviceName(), "ttyS9");

    SLSocket missing;
    EXPECT_EQ(missing.OpenSocket("", "nosuchtty", g_eNoneParity, 0), k_iLineOpenFailed);
    // Device names from the dialing files stay under /dev.
    for (const char* pszDevice : {"../etc/passwd", "/etc/passwd", "term/../../x"}) {
        SLSocket line;
        EXPECT_EQ(line.OpenSocket("", pszDevice, g_eNoneParity, 0), k_iLineOpenFailed) << pszDevice;
    }
    // A file that is no terminal is closed again, so a later open starts afresh.
    m_Root.Write("dev/plain", "x");
    SLSocket plain;
    EXPECT_EQ(plain.OpenSocket("", "plain", g_eNoneParity, 0), k_iLineNotATerminal);
    EXPECT_EQ(plain.GetSocketFd(), -1);
    const int iReopened = plain.OpenSocket("", "ttyS9", g_eNoneParity, 0);
    EXPECT_GE(iReopened, 0);
    EXPECT_EQ(iReopened, plain.GetSocketFd());
    plain.CloseSocket();
}

TEST_F(SerialLine, ExpectStrings)
{
    Open();
    struct Case {
        const char* pszInput;
        const char* pszExpect;
        int iResult;
        const char* pszLeft;  // input still waiting afterwards
    };
    const Case aCases[] = {
        {"", "\"\"", 0, ""},       {"login:rest", "ogin:", 0, "rest"},
        {"xxaab", "ab", 0, ""},    {"OK\r\nmore", "OK\\r", 0, "\nmore"},
        {"a bc", "a\\sb", 0, "c"}, {"", "abc\\", -1, ""},
        {"", "a\\xb", -2, ""},
    };
    for (const Case& c : aCases) {
        m_Pty.Put(c.pszInput);
        EXPECT_EQ(m_Line.ExpectString(c.pszExpect), c.iResult) << c.pszExpect;
        std::string left;
        while (left.size() < std::strlen(c.pszLeft)) {
            char ch;
            ASSERT_EQ(m_Line.ExpectRead(&ch), 1);
            left += ch;
        }
        EXPECT_EQ(left, c.pszLeft) << c.pszExpect;
        EXPECT_EQ(m_Line.Poll(), 0) << c.pszExpect;
    }
    // The expect timer is taken back after every expect.
    EXPECT_EQ(alarm(0), 0u);
}

TEST_F(SerialLine, ExpectFailsWhenTheLineHangsUp)
{
    Open();
    m_Pty.Put("logi");
    m_Pty.CloseMaster();
    EXPECT_EQ(m_Line.ExpectString("login:"), k_iChatReadFailed);
    EXPECT_EQ(alarm(0), 0u);
}

TEST_F(SerialLine, TheExpectTimerEndsAnExpect)
{
    Open();
    // Alarms keep coming (standing in for the 45-second timer) until the
    // expect has ended; before the expect installs its handler they land here.
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &quiet, &previous), 0);
    std::atomic<bool> bDone{false};
    const pthread_t mainThread = pthread_self();
    std::thread ticker([&] {
        while (!bDone) {
            pthread_kill(mainThread, SIGALRM);
            SLSocket::SleepMicroSeconds(10000);
        }
    });
    m_Pty.Put("log");
    const int iResult = m_Line.ExpectString("login:");
    bDone = true;
    ticker.join();
    EXPECT_EQ(iResult, k_iChatReadFailed);
    // The handler found at the start is back in place.
    struct sigaction now {};
    sigaction(SIGALRM, &previous, &now);
    EXPECT_EQ(now.sa_handler, quiet.sa_handler);
}

TEST_F(SerialLine, SendStrings)
{
    Open();
    struct Case {
        const char* pszSend;
        const char* pszPhone;
        int iResult;
        std::string sWire;
    };
    const Case aCases[] = {
        {"ATDT\\T", "5551234", k_iChatOk, "ATDT5551234\r\r"},
        {"ATZ\\c", "5551234", k_iChatOk, "ATZ"},
        {"A\\cB", "1", k_iChatOk, "AB\r"},
        {"a\\sb\\r", "1", k_iChatOk, "a b\r\r"},
        {"\\e\\p\\T", "12\\c", k_iChatOk, "12\r"},
        {"AT\\", "1", k_iChatBackslashAtEnd, "AT"},
        {"AT\\q", "1", k_iChatUnknownEscape, "AT"},
        // A phone number cannot send itself again.
        {"ATDT\\T", "55\\T", k_iChatUnknownEscape, "ATDT55"},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(m_Line.SendString(c.pszSend, c.pszPhone, 0), c.iResult) << c.pszSend;
        EXPECT_EQ(m_Pty.Waiting(), c.sWire) << c.pszSend;
    }
}

TEST_F(SerialLine, SendWithEchoCheckReadsTheEcho)
{
    Open();
    // The modem's echo is waiting already (with noise before it).
    m_Pty.Put("zAzT");
    EXPECT_EQ(m_Line.SendString("\\EAT\\c", nullptr, k_iChatOk), 0);
    EXPECT_EQ(m_Pty.Waiting(), "AT");
    EXPECT_EQ(m_Line.Poll(), 0) << "the echo was consumed";
    // A line whose other end is gone fails the send.
    m_Pty.CloseMaster();
    EXPECT_EQ(m_Line.SendString("\\EX", nullptr, 0), k_iChatWriteFailed);
}

TEST_F(SerialLine, DialRunsTheScriptAgainstAModem)
{
    Open(1);
    // Answers are waiting before each expect reads them.
    m_Pty.Put("OK\r\n");
    m_Pty.Put("CONNECT 9600\r\n");
    EXPECT_EQ(m_Line.Dial("5551234", "hayes", "=,-,", "\"\" ATZ OK ATDT\\T CONNECT"), k_iChatOk);
    EXPECT_EQ(m_Pty.Waiting(), "ATZ\rATDT5551234\r\r");
    // A script ending in an expect that fails gives -1, a bad send -2.
    m_Pty.Put("NO CARRIER\r\n");
    m_Pty.CloseMaster();
    EXPECT_EQ(m_Line.Dial("1", "hayes", "", "CONNECT"), k_iChatExpectFailed);
    SLSocket other;
    Pty second(m_Root, "ttyS8");
    ASSERT_GE(other.OpenSocket("", "ttyS8", g_eNoneParity, 1), 0);
    EXPECT_EQ(other.Dial("1", "hayes", "", "\"\" AT\\q"), k_iChatSendFailed);
    other.CloseSocket();
}

TEST_F(SerialLine, FlagFramedMessagesAndFlush)
{
    Open();
    const std::string payload = "feed message";
    ASSERT_EQ(m_Line.SendMsg(reinterpret_cast<const UCHAR*>(payload.data()), int(payload.size())), int(payload.size()));
    EXPECT_EQ(m_Pty.Take(payload.size() + 6), std::string("\x16\x16\x00\x0c", 4) + payload + "\x17\x17");

    m_Pty.Put(
        std::string("noise\x16\x16\x00\x03"
                    "abc\x17\x17",
                    14));
    UCHAR aucMsg[512];
    ASSERT_EQ(m_Line.RecvMsg(aucMsg, 512), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(aucMsg), 3), "abc");

    m_Pty.Put("stale input");
    while (m_Line.Poll() == 0)
        SLSocket::SleepMicroSeconds(1000);
    EXPECT_EQ(m_Line.Flush(0), 0);
    EXPECT_EQ(m_Line.Poll(), 0);
    EXPECT_EQ(m_Line.Flush(3), k_iSockFailed);
    EXPECT_EQ(m_Line.Drain(), 0);
}

TEST_F(SerialLine, DumpModeDumpsRawInput)
{
    Open();
    std::string bytes;
    for (int i = 0; i < 70; ++i)
        bytes += char('A' + i % 26);
    m_Pty.Put(bytes);
    _DUMP_LEVEL = 2;
    testing::internal::CaptureStdout();
    UCHAR aucMsg[512];
    const int iResult = m_Line.RecvMsg(aucMsg, 512);
    const std::string out = testing::internal::GetCapturedStdout();
    _DUMP_LEVEL = 0;
    EXPECT_EQ(iResult, 0);
    // 64 bytes in four lines, then the last 6 bytes dumped from offset 0.
    EXPECT_NE(out.find("0030  57 58 59 5a 41 42 43 44 45 46 47 48 49 4a 4b 4c    WXYZABCDEFGHIJKL\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("0000  4d 4e 4f 50 51 52 " + std::string(10 * 3, ' ') + "   MNOPQR          \n"),
              std::string::npos)
        << out;
}

TEST(SerialText, ControlToString)
{
    struct Case {
        int iByte;
        const char* pszText;
    };
    const Case aCases[] = {{0, "\\0"}, {10, "^J"},   {27, "^["},     {65, "A"},
                           {32, " "},  {127, "DEL"}, {200, "\\310"}, {255, "\\377"}};
    for (const Case& c : aCases)
        EXPECT_STREQ(SLSocket::ControlToString(static_cast<char>(c.iByte)), c.pszText) << c.iByte;
}
