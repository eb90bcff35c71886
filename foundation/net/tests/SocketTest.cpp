/*
 * Runs the socket classes against real loopback TCP connections and local socket pairs, checking
 * return values, the bytes on the wire and, for flag framing, the text printed to stdout. The TCP
 * tests go through Loopback, whose server takes a port chosen by the kernel. The framing tests use
 * StreamPair, where the raw peer end writes hand-made bytes or reads back what was sent. Both
 * framings carry a two-byte big-endian length and accept at most 512 data bytes; flag framing also
 * puts two 0x16 bytes before the length and two 0x17 bytes after the data.
 */
#include "foundation/net/DataSocket.h"
#include "foundation/net/NetLookup.h"
#include "foundation/net/tests/NetTestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

// A listening server on a loopback ephemeral port.
struct Loopback {
    // Port 0 lets the kernel pick a free port, which BoundPort reads back. A failed Open leaves
    // -1, so a test can stop on its port check.
    Loopback() { port = server.Open("127.0.0.1", 0) >= 0 ? BoundPort(server.GetSocketFd()) : -1; }
    std::unique_ptr<DataSocket> Accept()
    {
        // GetClient does not wait for a connection, so the poll gives the handshake up to five
        // seconds. After a timeout the result is null, which the caller has to check.
        pollfd entry{server.GetSocketFd(), POLLIN, 0};
        poll(&entry, 1, 5000);
        return std::unique_ptr<DataSocket>(server.GetClient());
    }
    ServerSocket server;
    int port;
};

TEST(ClientSocket, ConnectsExchangesAndReopensOnlyWhenClosed)
{
    Loopback loop;
    ASSERT_GT(loop.port, 0);
    // This has to run before the client opens, while the backlog is still empty.
    EXPECT_EQ(loop.server.GetClient(), nullptr) << "nothing waits: no connection, no block";

    ClientSocket client;
    const int iFd = client.Open("localhost", loop.port);
    ASSERT_GE(iFd, 0);
    EXPECT_EQ(client.Open("localhost", loop.port), iFd) << "already open: same descriptor";
    auto data = loop.Accept();
    ASSERT_NE(data, nullptr);

    // Starting from 0 makes the check fail if getsockopt fails or the option is off.
    int iOn = 0;
    socklen_t iLen = sizeof iOn;
    getsockopt(iFd, IPPROTO_TCP, TCP_NODELAY, &iOn, &iLen);
    EXPECT_NE(iOn, 0);
    linger value{};
    iLen = sizeof value;
    getsockopt(iFd, SOL_SOCKET, SO_LINGER, &value, &iLen);
    // Linger on with zero seconds makes close discard unsent data and reset the connection, which
    // the failing read after Close relies on.
    EXPECT_EQ(value.l_onoff, 1);
    EXPECT_EQ(value.l_linger, 0);

    // The framed send passes 5 bytes, "PING" and its terminator, so the received buffer can be
    // compared as a C string. The raw Write and Read below move 4 bytes without a length in front.
    const UCHAR msg[] = "PING";
    EXPECT_EQ(client.SendMsg(msg, 5), 5);
    UCHAR got[512];
    EXPECT_EQ(data->RecvMsg(got, 512), 5);
    EXPECT_STREQ(reinterpret_cast<char*>(got), "PING");
    EXPECT_EQ(data->Write(msg, 4), 4);
    EXPECT_EQ(client.Read(got, 4), 4);

    EXPECT_EQ(client.Close(), k_iSockOk);
    EXPECT_EQ(client.GetSocketFd(), -1);
    EXPECT_LE(data->Read(got, 4), 0) << "linger-discard: the close resets the link";
    EXPECT_GE(client.Open("127.0.0.1", loop.port), 0) << "Close then Open reconnects";
}

TEST(ClientSocket, FailedConnectClosesAndReportsTheConnect)
{
    ClientSocket client;
    // FreePort has closed its socket again, so nothing listens on this port and the connect is
    // refused.
    const int iPort = FreePort();
    EXPECT_EQ(client.Open("127.0.0.1", iPort), k_iSockConnectFailed);
    EXPECT_EQ(client.GetSocketFd(), -1);
    // The report is read before the next Open calls, which fail too and could replace it.
    EXPECT_NE(client.Log().LastReport().find("Error: Connecting Client Socket to host:127.0.0.1, port:"),
              std::string::npos);
    EXPECT_NE(client.Log().LastReport().find("-->SYSERRNO:"), std::string::npos);
    // The .invalid domain is reserved and does not resolve. A failed host or service lookup gives
    // the same code as a refused connect.
    EXPECT_EQ(client.Open("no-such-host.invalid", "7"), k_iSockConnectFailed);
    EXPECT_EQ(client.Open("127.0.0.1", "no_such_service_name"), k_iSockConnectFailed);
}

TEST(ClientSocket, ServiceNamesComeFromTheUnitTable)
{
    Loopback loop;
    char dir[] = "/tmp/vek_net_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/services";
    // The temporary stream is closed at the end of the statement, so the line is on disk before
    // Open looks the name up.
    std::ofstream(file) << "vek_client_ymr " << loop.port << "/tcp\n";
    setenv("VEK_SERVICES", file.c_str(), 1);
    ClientSocket client;
    EXPECT_GE(client.Open("localhost", "vek_client_ymr"), 0);
    ClientSocket byNumber;
    EXPECT_GE(byNumber.Open("localhost", std::to_string(loop.port).c_str()), 0);
    // The variable is process-wide and would otherwise reach later tests. The file goes before the
    // directory because rmdir needs an empty one.
    unsetenv("VEK_SERVICES");
    unlink(file.c_str());
    rmdir(dir);
}

// The first server holds the port, so the second cannot bind it. Unlike a client after a failed
// connect, the server keeps its descriptor, and a repeated Open returns that descriptor instead of
// an error.
TEST(ServerSocket, FailedBindStaysOpenAndReportsTheBind)
{
    Loopback first;
    ServerSocket second;
    EXPECT_EQ(second.Open("127.0.0.1", std::to_string(first.port).c_str()), k_iSockBindFailed);
    EXPECT_GE(second.GetSocketFd(), 0) << "the descriptor stays open after a failed bind";
    EXPECT_EQ(second.Open("127.0.0.1", first.port), second.GetSocketFd()) << "a second Open returns it";
    EXPECT_NE(second.Log().LastReport().find("Error: Binding Server Socket (FD:"), std::string::npos);
}

TEST(InStSocket, BindTakesServiceNamesAndPositivePortTexts)
{
    const int iPort = FreePort();
    struct Case {
        std::string service;
        int iExpect;
    };
    const Case cases[] = {
        {std::to_string(iPort), 0}, {"0", -1}, {"-5", -1}, {"neither_name_nor_number", -1}, {"12x", -1},
    };
    for (const Case& c : cases) {
        // A fresh socket for each case, since a socket that is already bound cannot be bound
        // again.
        InStSocket sock;
        ASSERT_GE(sock.OpenSocket(), 0);
        EXPECT_EQ(sock.Bind("127.0.0.1", c.service.c_str()), c.iExpect) << c.service;
    }
    InStSocket sock;
    sock.OpenSocket();
    EXPECT_EQ(sock.Bind("127.0.0.1", static_cast<const char*>(nullptr)), k_iSockFailed);
    EXPECT_EQ(sock.Bind("no-such-host.invalid", iPort), k_iSockFailed);
}

// The setters return 1 on success and 0 when there is no open socket; getsockopt confirms what the
// kernel really holds.
TEST(InStSocket, OptionSettersReportWhetherTheyTookEffect)
{
    InStSocket closed;
    EXPECT_EQ(closed.SetNoDelayOn(), 0);
    EXPECT_EQ(closed.SetLingerOff(), 0);
    InStSocket sock;
    sock.OpenSocket();
    EXPECT_EQ(sock.SetLingerDeliver(0), 1);
    linger value{};
    socklen_t iLen = sizeof value;
    getsockopt(sock.GetSocketFd(), SOL_SOCKET, SO_LINGER, &value, &iLen);
    EXPECT_EQ(value.l_onoff, 1);
    EXPECT_EQ(value.l_linger, 1) << "0 seconds are taken as 1";
    EXPECT_EQ(sock.SetLingerOff(), 1);
    getsockopt(sock.GetSocketFd(), SOL_SOCKET, SO_LINGER, &value, &iLen);
    EXPECT_EQ(value.l_onoff, 0);
}

TEST(Socket, PollAndFdFlags)
{
    InStSocket closed;
    // A socket without a descriptor polls as 0, just like an open one with nothing to read. A
    // descriptor number that is not open gives k_iPollInvalid instead; the test counts on 9999
    // being unused.
    EXPECT_EQ(closed.Poll(), 0);
    StreamPair pair;
    EXPECT_EQ(pair.ours->Poll(), 0);
    pair.Put("x");
    EXPECT_GT(pair.ours->Poll(), 0);
    const int iFlags = pair.ours->SetFdFlags(O_NONBLOCK);
    EXPECT_TRUE(iFlags & O_NONBLOCK);
    EXPECT_FALSE(pair.ours->ClearFdFlags(O_NONBLOCK) & O_NONBLOCK);
    InStSocket bogus(9999);
    EXPECT_EQ(bogus.Poll(), k_iPollInvalid);
    EXPECT_EQ(bogus.SetFdFlags(O_NONBLOCK), k_iFlagsUnreadable);
    bogus.CloseSocket();
}

// ---- length framing

TEST(LengthFraming, WritesLengthThenDataAndRefusesOversize)
{
    StreamPair pair;
    UCHAR big[513] = {};
    EXPECT_EQ(pair.ours->SendMsg(big, 513), k_iSockFailed);
    EXPECT_EQ(pair.ours->SendMsg(big, 512), 512);
    // 512 is 0x0200, high byte first. Finding it at the start of the stream also shows that the
    // refused 513-byte send wrote nothing.
    EXPECT_EQ(pair.Take(2), std::string("\x02\x00", 2));
    pair.Take(512);
    EXPECT_EQ(pair.ours->SendMsg(reinterpret_cast<const UCHAR*>("ab"), 2), 2);
    // The literal is split because "\x02ab" would be read as one long hex escape. The explicit
    // size keeps the leading zero byte in the string.
    EXPECT_EQ(pair.Take(4), std::string("\x00\x02"
                                        "ab",
                                        4));
    EXPECT_EQ(pair.ours->SendMsg(big, 0), 0);
    EXPECT_EQ(pair.Take(2), std::string("\x00\x00", 2));
}

TEST(LengthFraming, ReceiveEdgeCases)
{
    StreamPair pair;
    UCHAR buf[512];
    // The stream is empty and the peer still open, so a read here would block; the limit has to be
    // checked first.
    EXPECT_EQ(pair.ours->RecvMsg(buf, 513), k_iSockFailed) << "maxlen above 512";
    pair.Put(
        std::string("\x00\x05"
                    "hello",
                    7));
    // The two length bytes are consumed even though the message is refused, so the next Read
    // starts at "hello".
    EXPECT_EQ(pair.ours->RecvMsg(buf, 4), k_iSockFailed) << "longer than maxlen";
    EXPECT_EQ(pair.ours->Read(buf, 5), 5) << "its data stays in the stream";
    // The length is taken as a signed 16-bit value: 0x8001 is -32767.
    pair.Put(std::string("\x80\x01", 2));
    EXPECT_EQ(pair.ours->RecvMsg(buf, 512), k_iSockFailed) << "negative length";
    pair.Put(
        std::string("\x00\x03"
                    "ab",
                    4));
    // With the peer open, the receive would wait for the third byte. Closing it turns the short
    // data into end of input.
    pair.ClosePeer();
    EXPECT_EQ(pair.ours->RecvMsg(buf, 512), k_iSockFailed) << "data cut short";
    EXPECT_EQ(pair.ours->RecvMsg(buf, 512), k_iSockFailed) << "end of input";
}

// ---- flag framing (the base operations, reading through the stream's Read)

struct FlagCase {
    const char* name;
    std::string wire;
    int iMaxLen;
    int iExpect;
    // The exact stdout text, or an empty string when the call must print nothing.
    std::string printed;
    // The expected start of the buffer. It can be filled on a failed receive too, as the data is
    // stored before the stop flag is checked.
    std::string data;
};

TEST(FlagFraming, ReceiveCases)
{
    // In the stray flag case the first two 0x16 bytes count as the start flag, so the third and
    // the following zero form the length 0x1600, which is 5632. In the junk case a single 0x16
    // followed by zero does not start a frame.
    const FlagCase cases[] = {
        {"empty frame", std::string("\x16\x16\x00\x00\x17\x17", 6), 512, 0, "", ""},
        {"junk before a frame is skipped", std::string("ab\x16\x00\x16\x16\x00\x02hi\x17\x17", 12), 512, 2, "", "hi"},
        {"stray flag byte", std::string("\x16\x16\x16\x00\x02hi\x17\x17", 9), 512, -1,
         "SK|Socket::RecvMsg|error templen = 5632\n", ""},
        {"negative length", std::string("\x16\x16\x80\x00", 4), 512, -1, "SK|Socket::RecvMsg|error templen = -32768\n",
         ""},
        {"maxlen 513", "", 513, -1, "SK|Socket::RecvMsg|Bad Length.$\n", ""},
        {"wrong stop flag", std::string("\x16\x16\x00\x02hi\x17\x18", 8), 512, -1, "S", "hi"},
        {"missing stop flag", std::string("\x16\x16\x00\x02hi", 6), 512, -1,
         "SK|Socket::RecvMsg|MISSED iStopFlagSize match.$\n", "hi"},
        {"nothing", "", 512, -1, "return(-1)\n", ""},
        {"cut in the data", std::string("\x16\x16\x00\x05hi", 6), 512, -1, "return(-1)\n", ""},
    };
    for (const FlagCase& c : cases) {
        StreamPair pair;
        pair.Put(c.wire);
        // What was written stays readable after the close, and the cut-off cases then meet end of
        // input instead of blocking.
        pair.ClosePeer();
        UCHAR buf[600] = {};
        testing::internal::CaptureStdout();
        // The qualified name calls the flag-framed base version rather than the length-framed one
        // of InStSocket.
        const int iGot = pair.ours->Socket::RecvMsg(buf, c.iMaxLen);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(iGot, c.iExpect) << c.name;
        EXPECT_EQ(printed, c.printed) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), c.data.size()), c.data) << c.name;
    }
}

TEST(FlagFraming, StrayFlagByteIsFollowedByTheNextFrame)
{
    StreamPair pair;
    const std::string frame("\x16\x16\x00\x02hi\x17\x17", 8);
    // The first call consumes 16 16 16 00 and fails on the length 5632. The second skips the rest
    // of that frame, 02 "hi" 17 17, as junk until it meets the next start flag.
    pair.Put("\x16" + frame + frame);
    UCHAR buf[512];
    testing::internal::CaptureStdout();
    EXPECT_EQ(pair.ours->Socket::RecvMsg(buf, 512), k_iSockFailed);
    EXPECT_EQ(pair.ours->Socket::RecvMsg(buf, 512), 2) << "the next call finds the second frame";
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "hi");
}

TEST(FlagFraming, SendWritesFlagsLengthAndData)
{
    StreamPair pair;
    UCHAR big[513] = {};
    EXPECT_EQ(pair.ours->Socket::SendMsg(big, 513), k_iSockFailed);
    EXPECT_EQ(pair.ours->Socket::SendMsg(nullptr, 0), 0);
    EXPECT_EQ(pair.Take(6), std::string("\x16\x16\x00\x00\x17\x17", 6));
    EXPECT_EQ(pair.ours->Socket::SendMsg(big, 512), 512);
    UCHAR buf[512];
    EXPECT_EQ(pair.ours->Socket::SendMsg(big, 512), 512);
    // A full frame is 512 data bytes plus 6 for flags and length. The first is dropped; the second
    // is written back through the peer to be received.
    pair.Take(518);
    const std::string second = pair.Take(518);
    pair.Put(second);
    EXPECT_EQ(pair.ours->Socket::RecvMsg(buf, 512), 512) << "maxlen 512 accepts 512 bytes";
}

// ---- helpers

TEST(Dump, SixteenBytesALineWithPrintableColumn)
{
    const std::string bytes = std::string("ABCDEFGHIJKLMNOP", 16) + std::string("\x01 z", 3);
    testing::internal::CaptureStdout();
    Dump(bytes.data(), static_cast<int>(bytes.size()));
    // A length of zero must print nothing, not even an offset line.
    Dump(bytes.data(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // The second line has 3 of 16 bytes, so 13 missing ones are padded with three spaces each in
    // the hex part and one each in the text part.
    const std::string expect =
        "0000  41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50    ABCDEFGHIJKLMNOP\n"
        "0010  01 20 7a " +
        std::string(13 * 3, ' ') + "   . z" + std::string(13, ' ') + "\n";
    EXPECT_EQ(out, expect);
}

TEST(NetLookup, TextHelpers)
{
    char text[16];
    in_addr address{};
    inet_pton(AF_INET, "10.1.2.3", &address);
    EXPECT_EQ(InetNtoA(address, text, sizeof text), k_iSockOk);
    EXPECT_STREQ(text, "10.1.2.3");
    // A short buffer is not an error: 5 bytes hold four characters and the terminator.
    EXPECT_EQ(InetNtoA(address, text, 5), k_iSockOk);
    EXPECT_STREQ(text, "10.1");
    char err[100];
    EXPECT_EQ(StrError(ENOENT, err, sizeof err), k_iSockOk);
    EXPECT_STREQ(err, "No such file or directory");
    EXPECT_EQ(InRange(5, 0, 10), 1);
    // Reversed bounds are not swapped, so no value lies within them.
    EXPECT_EQ(InRange(5, 10, 0), 0);
    EXPECT_EQ(InRange(-1, 0, 512), 0);
    hostent entry{};
    EXPECT_EQ(GetHostByName("localhost", &entry, nullptr), k_iSockOk);
    EXPECT_EQ(GetHostByName("no-such-host.invalid", &entry, nullptr), k_iSockFailed);
}

}  // namespace
