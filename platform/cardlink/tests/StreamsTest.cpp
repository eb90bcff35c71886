// The card message layer against a driver end made of raw records: parts
// taken in pieces keep their rest for the next read, control requests leave
// queued messages in place, and a closed port reads as an empty message.
#include "platform/bytes/ByteOrder.h"
#include "platform/cardlink/CardWire.h"
#include "platform/cardlink/Streams.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// The two flags, not the strings, decide whether a part exists. MakeMessage("X", "") carries a
// data part of zero bytes, while passing false for bHasData leaves the part out, and the layer
// reports the two differently (length 0 against -1).
cardlink::Record MakeMessage(const std::string& control, const std::string& data, bool bHasControl = true,
                             bool bHasData = true)
{
    cardlink::Record record;
    record.bHasControl = bHasControl;
    record.control.assign(control.begin(), control.end());
    record.bHasData = bHasData;
    record.data.assign(data.begin(), data.end());
    return record;
}

// A port opened through the layer, with the driver's end of it.
class Port : public ::testing::Test {
protected:
    // One thread plays both ends, so the order matters: the socket must be listening before
    // strm_open connects, and the connection then waits in the backlog until accept takes it. The
    // control channel arrives over the accepted connection, so it can only be received after that.
    void SetUp() override
    {
        char szTemplate[] = "/tmp/vekcardXXXXXX";
        m_sDir = mkdtemp(szTemplate);
        const std::string path = m_sDir + "/wan00";
        const int listenFd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path is 24 characters long ("/tmp/vekcard", six random ones, "/wan00"), which fits
        // sun_path with its terminator.
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(listen(listenFd, 1), 0);
        m_iFd = strm_open(path.c_str());
        ASSERT_GE(m_iFd, 0);
        m_iDriver = accept(listenFd, nullptr, nullptr);
        close(listenFd);
        ASSERT_GE(m_iDriver, 0);
        m_iChannel = cardlink::RecvControlChannel(m_iDriver);
        ASSERT_GE(m_iChannel, 0);
    }
    // Runs even when an ASSERT in SetUp stopped it halfway, so each descriptor is closed only if
    // it was obtained; -1 also marks one that a test has closed itself.
    void TearDown() override
    {
        if (m_iFd >= 0)
            strm_close(m_iFd);
        if (m_iDriver >= 0)
            close(m_iDriver);
        if (m_iChannel >= 0)
            close(m_iChannel);
        std::filesystem::remove_all(m_sDir);
    }
    // A failed ASSERT here returns from Send only; the calling test goes on.
    void Send(const cardlink::Record& record) { ASSERT_EQ(cardlink::SendRecord(m_iDriver, record), 0); }

    std::string m_sDir;
    int m_iFd = -1;
    int m_iDriver = -1;
    int m_iChannel = -1;
};

struct Taken {
    int iResult;
    int iCtlLen;
    std::string control;
    int iDataLen;
    std::string data;
};

// Reads one message into fixed buffers, so iCtlRoom may be at most 64 and iDataRoom at most 256.
// Both lengths start at -7, a value the layer does not report, so a -1 or 0 seen afterwards was
// really written by strm_getmsg. A missing and an empty part both give an empty string; only the
// lengths tell them apart.
Taken Take(int fd, int iCtlRoom, int iDataRoom)
{
    char acCtl[64] = {};
    char acData[256] = {};
    strbuf ctl{iCtlRoom, -7, acCtl};
    strbuf data{iDataRoom, -7, acData};
    int iFlags = -1;
    Taken taken;
    taken.iResult = strm_getmsg(fd, &ctl, &data, &iFlags);
    taken.iCtlLen = ctl.len;
    taken.control.assign(acCtl, ctl.len > 0 ? size_t(ctl.len) : 0);
    taken.iDataLen = data.len;
    taken.data.assign(acData, data.len > 0 ? size_t(data.len) : 0);
    return taken;
}

}  // namespace

TEST_F(Port, ALongDataPartKeepsItsRestForTheNextRead)
{
    // Both messages are queued before the first read, so the rest of the first has to come out
    // ahead of "next". With room for 4, the ten bytes arrive as 4, 4 and 2.
    Send(MakeMessage("CTRL", "0123456789"));
    Send(MakeMessage("", "next", false));
    Taken first = Take(m_iFd, 64, 4);
    EXPECT_EQ(first.iResult, MOREDATA);
    EXPECT_EQ(first.control, "CTRL");
    EXPECT_EQ(first.data, "0123");
    // The rest is a message of its own, without the control part taken; it
    // waits on the descriptor itself, where select and poll see it.
    pollfd entry{m_iFd, POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 0), 1);
    EXPECT_EQ(strm_poll(m_iFd, 0), 1);
    Taken second = Take(m_iFd, 64, 4);
    EXPECT_EQ(second.iResult, MOREDATA);
    EXPECT_EQ(second.iCtlLen, -1);
    EXPECT_EQ(second.data, "4567");
    // The room of 100 exceeds the two bytes left, yet the read stops at the end of the message and
    // does not run on into "next".
    Taken third = Take(m_iFd, 64, 100);
    EXPECT_EQ(third.iResult, 0);
    EXPECT_EQ(third.data, "89");
    Taken fourth = Take(m_iFd, 64, 100);
    EXPECT_EQ(fourth.iResult, 0);
    EXPECT_EQ(fourth.iCtlLen, -1);
    EXPECT_EQ(fourth.data, "next");
}

TEST_F(Port, ControlPartsAndEmptyParts)
{
    Send(MakeMessage("ABCDEFGH", "", true, false));
    Send(MakeMessage("X", ""));
    // Room for 3 of the 8 control bytes leaves "DEFGH" queued. The data part was never there, so
    // its length is -1 and MOREDATA is not set.
    Taken first = Take(m_iFd, 3, 10);
    EXPECT_EQ(first.iResult, MORECTL);
    EXPECT_EQ(first.control, "ABC");
    EXPECT_EQ(first.iDataLen, -1);
    Taken second = Take(m_iFd, 10, 10);
    EXPECT_EQ(second.iResult, 0);
    EXPECT_EQ(second.control, "DEFGH");
    // An empty data part is there, with no bytes.
    Taken third = Take(m_iFd, 10, 10);
    EXPECT_EQ(third.iResult, 0);
    EXPECT_EQ(third.control, "X");
    EXPECT_EQ(third.iDataLen, 0);

    // A part that is not asked for stays queued.
    Send(MakeMessage("C", "D"));
    char acCtl[8];
    strbuf ctl{8, 0, acCtl};
    int iFlags = 0;
    // A null data descriptor takes the control part alone, and the data part is left as a message
    // without control, which the next read shows.
    EXPECT_EQ(strm_getmsg(m_iFd, &ctl, nullptr, &iFlags), MOREDATA);
    Taken rest = Take(m_iFd, 10, 10);
    EXPECT_EQ(rest.iCtlLen, -1);
    EXPECT_EQ(rest.data, "D");
}

TEST_F(Port, PutMessagesReachTheDriverAsSent)
{
    char acCtl[] = "ctl";
    char acData[] = "payload";
    strbuf ctl{3, 3, acCtl};
    strbuf data{7, 7, acData};
    ASSERT_EQ(strm_putmsg(m_iFd, &ctl, &data, RS_HIPRI), 0);
    ASSERT_EQ(strm_putmsg(m_iFd, &ctl, nullptr, 0), 0);
    // With both parts missing the call succeeds without a record being sent.
    ASSERT_EQ(strm_putmsg(m_iFd, nullptr, nullptr, 0), 0) << "nothing to send";
    cardlink::Record record;
    ASSERT_EQ(cardlink::RecvRecord(m_iDriver, record), 1);
    EXPECT_EQ(record.uiFlags, uint32_t(RS_HIPRI));
    EXPECT_EQ(std::string(record.data.begin(), record.data.end()), "payload");
    // The same record object is filled again, so the missing data part also shows that receiving
    // clears what the first message left in it.
    ASSERT_EQ(cardlink::RecvRecord(m_iDriver, record), 1);
    EXPECT_TRUE(record.bHasControl);
    EXPECT_FALSE(record.bHasData);
}

TEST_F(Port, ControlRequestsLeaveQueuedMessagesInOrder)
{
    // strm_ioctl blocks until it is answered, so the driver's side needs a thread of its own. It
    // sends M1 before it takes the request and M2 before it answers, so both messages are on the
    // port when the answer is read.
    std::thread driver([this] {
        Send(MakeMessage("M1", "early"));
        cardlink::Record request;
        ASSERT_EQ(cardlink::RecvRecord(m_iChannel, request), 1);
        ASSERT_EQ(request.uiKind, uint32_t(cardlink::k_eIoctlRequest));
        EXPECT_EQ(byteorder::GetBe32(request.control.data()), 0x570Cu);
        Send(MakeMessage("M2", "between"));
        cardlink::Record answer;
        answer.uiKind = cardlink::k_eIoctlAnswer;
        answer.bHasControl = true;
        // The first four bytes of the answer's control part carry the driver's result, high byte
        // first; the 5 written here is what strm_ioctl returns.
        answer.control.resize(8);
        byteorder::PutBe32(answer.control.data(), 5);
        answer.bHasData = true;
        answer.data = {'o', 'k'};
        ASSERT_EQ(cardlink::SendRecord(m_iChannel, answer), 0);
    });
    int iArgument = 3500;
    strioctl request{0x570C, 0, sizeof(iArgument), reinterpret_cast<char*>(&iArgument)};
    EXPECT_EQ(strm_ioctl(m_iFd, &request), 5);
    driver.join();
    // The request offered four bytes of room and the answer "ok" filled two, so ic_len drops from
    // 4 to 2.
    EXPECT_EQ(request.ic_len, 2);
    EXPECT_EQ(Take(m_iFd, 10, 10).data, "early");
    EXPECT_EQ(Take(m_iFd, 10, 10).data, "between");
}

TEST_F(Port, AClosedPortReadsAsAnEmptyMessage)
{
    // Nothing is queued and the driver is still there, so the poll reports no message; the same
    // call gives 1 once the driver's end is closed.
    EXPECT_EQ(strm_poll(m_iFd, 0), 0);
    close(m_iDriver);
    // Without the reset TearDown would close the same number again.
    m_iDriver = -1;
    close(m_iChannel);
    m_iChannel = -1;
    EXPECT_EQ(strm_poll(m_iFd, 0), 1);
    Taken taken = Take(m_iFd, 10, 10);
    // Both lengths are 0 here, not -1, which is how a reader tells a closed port from a message
    // that lacks a part.
    EXPECT_EQ(taken.iResult, 0);
    EXPECT_EQ(taken.iCtlLen, 0);
    EXPECT_EQ(taken.iDataLen, 0);
    int iArgument = 0;
    strioctl request{1, 0, sizeof(iArgument), reinterpret_cast<char*>(&iArgument)};
    EXPECT_EQ(strm_ioctl(m_iFd, &request), -1);
}

TEST(CardOpen, NoDriverAtThePath)
{
    EXPECT_EQ(strm_open("/nonexistent/wan00"), -1);
    EXPECT_EQ(strm_open(""), -1);
    // 200 characters exceed what sun_path can hold, so this path fails for its length, before any
    // question of a driver.
    EXPECT_EQ(strm_open(std::string(200, 'x').c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}
