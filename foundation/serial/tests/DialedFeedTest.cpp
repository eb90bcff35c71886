// A feed message over a dialled serial line: the socket container dials a
// system by name through the three dialing files, a modem simulator answers
// on a pseudo terminal, and a flag-framed feed message with its CRC arrives
// as one message-mode packet.
#include "foundation/serial/tests/FeedTestSupport.h"
#include "foundation/serial/tests/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using linktest::Child;
using linktest::TempRoot;

namespace {

class DialedFeed : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Root.Write("Systems", "feedhost Any ACU 2400 5550000 login\nfeedhost Any ACU 9600 5551234 login\n");
        m_Root.Write("Devices", "ACU ttyM0 - 9600 hayes\n");
        m_Root.Write("Dialers", "hayes =,-, \"\" ATZ OK ATDT\\T CONNECT\n");
        m_pModem = std::make_unique<Child>(std::vector<std::string>{MODEMSIM_PATH, "-l", m_Root.File("dev/ttyM0"), "-n",
                                                                    "5551234", "-r", m_Root.File("modem.log")});
        ASSERT_TRUE(m_pModem->Started());
        ASSERT_EQ(m_pModem->ReadLine(), "READY");
    }

    TempRoot m_Root;
    std::unique_ptr<Child> m_pModem;
};

}  // namespace

TEST_F(DialedFeed, AFeedMessageArrivesOverTheDialledLine)
{
    SocketCnt link(g_eSLP, g_eClient);
    ASSERT_EQ(link.Open("-s 9600 feedhost"), k_iSockOk);
    EXPECT_EQ(m_Root.ReadFile("modem.log"), "ATZ\nATDT5551234\n");
    EXPECT_NE(m_Root.ReadFile("_DBG").find("Trying System:: Name:feedhost, Type:ACU, Speed:9600, Phone:5551234\n"),
              std::string::npos);
    // The dialled number's closing carriage return reaches the far side.
    EXPECT_EQ(m_pModem->Take(1), "\r");

    // The far side sends a feed message with its CRC, flag-framed.
    const linktest::FeedMessage feed{3, 0x1234, 7, k_ulFinal, "HO forecast.txt"};
    m_pModem->Put("line noise" + feed.Frame());
    feed.ExpectReceivedOn(link);

    // A message the other way leaves as one flag-framed message.
    Packet reply(&link);
    reply.Load("RA", 2);
    EXPECT_EQ(reply.Send(), 2);
    EXPECT_EQ(link.Drain(), 0);
    EXPECT_EQ(m_pModem->Take(8), std::string("\x16\x16\x00\x02RA\x17\x17", 8));
    link.Close();
}

TEST_F(DialedFeed, AWrongNumberLeavesTheContainerUnopened)
{
    m_Root.Write("Systems", "feedhost Any ACU 9600 5559999 login\n");
    SocketCnt link(g_eSLP, g_eClient);
    EXPECT_EQ(link.Open("feedhost"), k_iLinkConnectFailed);
    EXPECT_EQ(link.GetSocketFd(), -1);
    EXPECT_EQ(link.Open("-q feedhost"), k_iLinkOpenFailed);
}
