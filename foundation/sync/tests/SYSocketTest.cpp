// The card socket against the stand-in card driver: the connect handshake,
// the subnet and break rules of the device names, frames split over driver
// messages, writing and the raw dump.
#include "foundation/serial/tests/FeedTestSupport.h"
#include "foundation/serial/tests/LinkTestSupport.h"
#include "foundation/sync/SYSocket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using linktest::Child;
using linktest::FlagFrame;
using linktest::TempRoot;

namespace {

// Each test gets its own temporary root holding the port's socket and the driver's log. The usual
// order is to start the driver, open the port, close it, and only then read the log.
class Card : public ::testing::Test {
protected:
    // Starts the stand-in driver on a port; it serves one connection.
    void StartDriver(const std::string& port, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{CARDDRV_PATH, "-p", m_Root.File("dev/psc/" + port), "-l",
                                      m_Root.File("card.log")};
        args.insert(args.end(), extra.begin(), extra.end());
        m_pDriver = std::make_unique<Child>(args);
        ASSERT_TRUE(m_pDriver->Started());
        // Waiting for this line keeps the test from opening the port before the driver is ready. A
        // failed ASSERT in this helper returns from the helper only, so the test body still runs
        // on.
        ASSERT_EQ(m_pDriver->ReadLine(), "READY");
    }
    // What the driver logged, once it has ended.
    std::string DriverLog()
    {
        // Waits for the driver to exit, so the port has to be closed first: the driver's log ends
        // with that connection.
        EXPECT_EQ(m_pDriver->Wait(), 0);
        return m_Root.ReadFile("card.log");
    }

    // Declared before the driver so that it is destroyed after it; the folder outlives the process
    // that uses it.
    TempRoot m_Root;
    std::unique_ptr<Child> m_pDriver;
};

}  // namespace

TEST_F(Card, SubnetAndBreakFollowTheDeviceName)
{
    struct Case {
        const char* pszName;
        const char* pszPort;
        const char* pszLog;
    };
    // 65 and 66 are 'A' plus port 0 and port 1. The path in the third case has 'v' as its fourth
    // character and so registers as 65, and it gets no break because it is not literally "wan01".
    // The break command 0x570c is 'W' (0x57) shifted up eight bits with 12 (0x0c) in the low byte.
    const Case aCases[] = {
        {"wan00", "wan00", "OPEN\nSID 65\nREG 65\nSENT CTL 1\nCONCNF status=1 kept\nCLOSED\n"},
        {"wan01", "wan01",
         "OPEN\nSID 66\nREG 66\nSENT CTL 1\nCONCNF status=1 kept\nBREAK cmd=0x570c arg=3500\nCLOSED\n"},
        {"/dev/psc/wan01", "wan01", "OPEN\nSID 65\nREG 65\nSENT CTL 1\nCONCNF status=1 kept\nCLOSED\n"},
    };
    for (const Case& c : aCases) {
        // The whole log is compared below, so nothing of the previous case may remain in it.
        unlink(m_Root.File("card.log").c_str());
        StartDriver(c.pszPort);
        SYSocket card;
        testing::internal::CaptureStdout();
        const int fd = card.OpenSocket(c.pszName);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_GE(fd, 0) << c.pszName;
        EXPECT_EQ(card.GetSocketFd(), fd);
        // The device is opened under the root but named by its system path.
        EXPECT_NE(out.find(std::string("SK|SYSocket::OpenSocket|opening /dev/psc/") + c.pszPort +
                           " m_iSocketFd =" + std::to_string(fd) + "\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("SK|SYSocket::wan_connect|WC_CONNECT DONE\n"), std::string::npos) << out;
        EXPECT_NE(out.find("SK|SYSocket::OpenSocket|returning m_iSocketFd = " + std::to_string(fd) + "\n"),
                  std::string::npos);
        // The name stays the constructor's even after wan01 was opened.
        EXPECT_STREQ(card.DeviceName(), "wan00");
        card.CloseSocket();
        EXPECT_EQ(DriverLog(), c.pszLog) << c.pszName;
    }
}

TEST_F(Card, OpeningAnOpenPortRegistersAgainOnTheSameDescriptor)
{
    StartDriver("wan00");
    SYSocket card;
    const int fd = card.OpenSocket("wan00");
    ASSERT_GE(fd, 0);
    // The second call skips the open and repeats the rest, which is why the log shows one OPEN but
    // two registrations and two confirmations.
    EXPECT_EQ(card.OpenSocket("wan00"), fd);
    card.CloseSocket();
    EXPECT_EQ(DriverLog(),
              "OPEN\nSID 65\nREG 65\nSENT CTL 1\nCONCNF status=1 kept\n"
              "SID 65\nREG 65\nSENT CTL 1\nCONCNF status=1 kept\nCLOSED\n");
}

TEST_F(Card, HandshakeOutcomes)
{
    struct Case {
        const char* pszMode;
        int iResult;
        const char* pszErrText;
    };
    // The noise case must pass over a foreign message and still connect. In the unknown case the
    // command byte is printed as a character, so the tab in the expected text stands for command
    // 9.
    const Case aCases[] = {
        {"connect", 0, ""},
        {"noise", 0, "wan_connect(): Still waiting for WAN_CTL message from SYNC card driver.\n"},
        {"disc", -3, "SK|SYSocket::wan_connect|WC_DISC: Connection failed \n"},
        {"unknown", -4, "SK|SYSocket::wan_connect|wan_connect(): Connection failed - unknown WAN_CTL command = \t\n"},
    };
    for (const Case& c : aCases) {
        unlink(m_Root.File("card.log").c_str());
        StartDriver("wan00", {"-m", c.pszMode});
        // Opened directly because OpenSocket drops the results of wan_register and wan_connect,
        // which are what this test checks.
        const int fd = strm_open(m_Root.File("dev/psc/wan00").c_str());
        ASSERT_GE(fd, 0);
        SYSocket card;
        EXPECT_EQ(card.wan_register(fd, 'A'), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(card.wan_connect(fd), c.iResult) << c.pszMode;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.pszErrText) << c.pszMode;
        strm_close(fd);
        // The confirmation may reach the driver only when the handshake succeeded.
        EXPECT_EQ(DriverLog().find("CONCNF") != std::string::npos, c.iResult == 0) << c.pszMode;
    }
    // A failed handshake does not change the result of opening.
    StartDriver("wan00", {"-m", "disc"});
    // wan_connect returns -3 here, yet OpenSocket still hands back the descriptor.
    SYSocket card;
    EXPECT_GE(card.OpenSocket("wan00"), 0);
    card.CloseSocket();
}

TEST_F(Card, NamesThatOpenNothing)
{
    // The empty and the null name are turned away before a device path is built; "wan07" gets as
    // far as the open and fails there. None of them may leave a descriptor behind.
    SYSocket card;
    EXPECT_EQ(card.OpenSocket(""), -1);
    EXPECT_EQ(card.OpenSocket(nullptr), -1);
    EXPECT_EQ(card.OpenSocket("wan07"), -1) << "no driver serves that port";
    EXPECT_EQ(card.GetSocketFd(), -1);
    EXPECT_EQ(card.OpenSocket("speed", "dev", g_eNoneParity, 0), -1);
}

TEST_F(Card, FramesSplitAcrossDriverMessagesAreReassembled)
{
    // The first message ends inside the first frame's data; the second holds
    // its rest, some noise and the whole second frame.
    const std::string feed = FlagFrame("first feed message") + "xx" + FlagFrame("second");
    m_Root.Write("feed.bin", feed);
    // The driver cuts the feed after 9 bytes. In the framing SendMsg writes, two opening bytes and
    // two length bytes come before the data, so the first message ends after "first" and Read has
    // to go on into the second.
    StartDriver("wan00", {"-f", m_Root.File("feed.bin"), "-c", "9,1000"});
    SYSocket card;
    ASSERT_GE(card.OpenSocket("wan00"), 0);
    UCHAR aucMsg[512];
    ASSERT_EQ(card.RecvMsg(aucMsg, 512), 18);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(aucMsg), 18), "first feed message");
    // The rest of the driver's second message waits where select sees it.
    EXPECT_GT(card.Poll(), 0);
    // Reading the second frame also has to skip the "xx" between the frames; the 6 is the length
    // of "second" without its framing.
    ASSERT_EQ(card.RecvMsg(aucMsg, 512), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(aucMsg), 6), "second");
    card.CloseSocket();
    EXPECT_NE(DriverLog().find("FED 2 messages " + std::to_string(feed.size()) + " bytes\n"), std::string::npos);
}

TEST_F(Card, WritesAreDataMessagesOfAtMost512Bytes)
{
    StartDriver("wan00");
    SYSocket card;
    ASSERT_GE(card.OpenSocket("wan00"), 0);
    // One byte over the limit: Write must refuse all 513 bytes, and the expected log therefore
    // starts with the 512-byte message.
    const std::vector<UCHAR> big(513, 0x41);
    EXPECT_EQ(card.Write(big.data(), 513), -1);
    EXPECT_EQ(card.Write(big.data(), 512), 512);
    EXPECT_EQ(card.SendMsg(reinterpret_cast<const UCHAR*>("abc"), 3), 3);
    card.CloseSocket();
    const std::string log = DriverLog();
    // 21 is the length of the searched text with its line end, so the comparison starts right
    // after the handshake.
    const size_t uiAfter = log.find("CONCNF status=1 kept\n") + 21;
    std::string expectedTail = "DATA 512 ";
    for (int i = 0; i < 512; ++i)
        expectedTail += "41";
    // SendMsg reaches the driver as four data messages: the opening bytes 16 16, the length 3 as
    // two bytes with the high one first, the text "abc", and the closing bytes 17 17.
    expectedTail += "\nDATA 2 1616\nDATA 2 0003\nDATA 3 616263\nDATA 2 1717\nCLOSED\n";
    EXPECT_EQ(log.substr(uiAfter), expectedTail);
}

TEST_F(Card, DumpModeDumpsEachMessage)
{
    std::string feed;
    for (int i = 0; i < 30; ++i)
        feed += char('a' + i % 26);
    m_Root.Write("feed.bin", feed);
    // The 30 letters arrive as messages of 20 and 10 bytes. The first lies within the expected 16
    // to 518; the second is too short and yields ":10".
    StartDriver("wan00", {"-f", m_Root.File("feed.bin"), "-c", "20,10"});
    SYSocket card;
    ASSERT_GE(card.OpenSocket("wan00"), 0);
    _DUMP_LEVEL = 2;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    UCHAR aucMsg[512];
    // Returns only when the line has been silent for two seconds or the driver has closed the
    // port, so both messages are dumped by this one call.
    const int iResult = card.RecvMsg(aucMsg, 512);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    // The dump level is global; left at 2 it would turn every later RecvMsg on a card into a dump.
    _DUMP_LEVEL = 0;
    EXPECT_EQ(iResult, 0);
    EXPECT_EQ(err, ":10") << "only the short message is flagged";
    EXPECT_NE(out.find("0000  61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70    abcdefghijklmnop\n"
                       "0010  71 72 73 74 "),
              std::string::npos)
        << out;
    // The second message starts again at offset 0000, which shows that each message is dumped by
    // itself and not as one run of 30 bytes.
    EXPECT_NE(out.find("0000  75 76 77 78 79 7a 61 62 63 64 "), std::string::npos) << out;
    card.CloseSocket();
}

TEST_F(Card, AFeedMessageArrivesThroughTheSocketContainer)
{
    // The message is split over two driver messages inside its data.
    const linktest::FeedMessage feed{2, 0xBEEF, 41, k_ulAddress, "HO current.txt"};
    m_Root.Write("feed.bin", feed.Frame());
    StartDriver("wan00", {"-f", m_Root.File("feed.bin"), "-c", "20,1000"});
    SocketCnt link(g_eSYNC, g_eClient);
    // The container reports success as 0, unlike SYSocket::OpenSocket, which returns the
    // descriptor.
    ASSERT_EQ(link.Open("wan00"), 0);
    feed.ExpectReceivedOn(link);

    // The container does not send on the card.
    EXPECT_EQ(link.SendMsg(reinterpret_cast<const UCHAR*>("RA"), 2), -1);
    link.Close();
    const std::string log = DriverLog();
    EXPECT_NE(log.find("FED 2 messages"), std::string::npos);
    // No DATA line means that the refused send never reached the driver, not merely that it
    // returned -1.
    EXPECT_EQ(log.find("DATA"), std::string::npos);
}
