// UDP, local stream sockets and the protocol-neutral container.
#include "foundation/core/VekClock.h"
#include "foundation/net/InSocket.h"
#include "foundation/net/SocketCnt.h"
#include "foundation/net/UnStSocket.h"
#include "foundation/net/tests/NetTestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

const UCHAR* Bytes(const char* psz) { return reinterpret_cast<const UCHAR*>(psz); }

bool WaitReadable(int iFd)
{
    // Gives up after 5 seconds, so that a broken link fails the test instead of hanging it; a
    // timeout (0) and an error (-1) both give false.
    pollfd entry{iFd, POLLIN, 0};
    return poll(&entry, 1, 5000) == 1;
}

// A temporary VEK_ROOT with the folder of the local clients' own paths.
struct TempRoot {
    TempRoot()
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/vek_link_XXXXXX";
        dir = mkdtemp(pattern);
        // bind() makes a socket file but not the folders above it.
        std::filesystem::create_directories(dir + "/var/tmp");
        setenv("VEK_ROOT", dir.c_str(), 1);
    }
    ~TempRoot()
    {
        // The variable belongs to the whole process; left set, it would point later tests at a
        // deleted folder.
        unsetenv("VEK_ROOT");
        std::filesystem::remove_all(dir);
    }
    std::string dir;
};

// ---- UDP

TEST(InDgSocket, UnconnectedServerAnswersTheLastSender)
{
    InDgSocket server;
    ASSERT_GE(server.OpenSocket(), 0);
    // With port 0 the system picks a free port, which is read back on the next line.
    ASSERT_EQ(server.Bind("127.0.0.1", 0), k_iSockOk);
    const int iPort = BoundPort(server.GetSocketFd());
    UCHAR buf[600];
    EXPECT_EQ(server.SendTo(Bytes("x"), 1, 0, nullptr, 0), k_iSockFailed) << "no peer yet: a plain send, which fails";
    // 513 is one over k_iSocketMaxBuff. Nothing has been sent yet, so the call must fail on the
    // size alone; buf has 600 bytes, so the request stays inside the array.
    EXPECT_EQ(server.RecvFrom(buf, 513, 0, nullptr, nullptr), k_iSockFailed);
    EXPECT_EQ(server.SendTo(buf, 513, 0, "127.0.0.1", iPort), k_iSockFailed);

    InDgSocket client;
    client.OpenSocket();
    EXPECT_EQ(client.SendTo(Bytes("hello"), 5, 0, "localhost", iPort), 5);
    char host[16];
    int iFrom = 0;
    ASSERT_TRUE(WaitReadable(server.GetSocketFd()));
    EXPECT_EQ(server.RecvFrom(buf, 512, 0, host, &iFrom), 5);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_EQ(iFrom, BoundPort(client.GetSocketFd()));
    // The same call failed above; now the client received from last is the peer.
    EXPECT_EQ(server.SendTo(Bytes("back"), 4, 0, nullptr, 0), 4);
    ASSERT_TRUE(WaitReadable(client.GetSocketFd()));
    EXPECT_EQ(client.RecvFrom(buf, 512, 0, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "back");
}

TEST(InDgSocket, ConnectSetsAndAFailedConnectClearsTheFlag)
{
    InDgSocket sock;
    sock.OpenSocket();
    // Connecting a datagram socket only records the peer and sends nothing, so no one needs to
    // listen at the port.
    EXPECT_EQ(sock.Connect("127.0.0.1", FreePort(SOCK_DGRAM)), k_iSockOk);
    EXPECT_EQ(sock.IsConnected(), 1);
    // Names under .invalid are reserved and do not resolve, so this fails at the lookup. The
    // earlier success must not leave the flag at 1.
    EXPECT_EQ(sock.Connect("no-such-host.invalid", 9), k_iSockFailed);
    EXPECT_EQ(sock.IsConnected(), 0);
}

TEST(SocketCnt, UdpPeersBindAndConnectAsAsked)
{
    // Both ports are chosen beforehand, because each side's Open needs the number of the other.
    const std::string serverPort = std::to_string(FreePort(SOCK_DGRAM));
    const std::string clientPort = std::to_string(FreePort(SOCK_DGRAM));
    SocketCnt server(g_eUDP, g_eServer);
    ASSERT_EQ(server.Open("127.0.0.1", serverPort.c_str(), "127.0.0.1", clientPort.c_str()), k_iSockOk);
    SocketCnt client(g_eUDP, g_eClient);
    // The same four arguments as the server's, with the roles swapped: the first pair is the
    // server's own address but the client's target, the second the server's peer but the client's
    // own address.
    ASSERT_EQ(client.Open("127.0.0.1", serverPort.c_str(), "127.0.0.1", clientPort.c_str()), k_iSockOk);
    EXPECT_EQ(BoundPort(client.GetSocketFd()), std::stoi(clientPort)) << "the client bound its own address";

    SocketCnt stranger(g_eUDP, g_eClient);
    ASSERT_EQ(stranger.Open("127.0.0.1", serverPort.c_str(), nullptr, nullptr), k_iSockOk);
    // Sent before the client's message on purpose: a server open to anyone would receive these 2
    // bytes first, and the RecvMsg below would not give 3. The sender is not told of the drop, so
    // its send still counts.
    EXPECT_EQ(stranger.SendMsg(Bytes("no"), 2), 2);
    EXPECT_EQ(client.SendMsg(Bytes("yes"), 3), 3);
    UCHAR buf[512];
    ASSERT_TRUE(WaitReadable(server.GetSocketFd()));
    EXPECT_EQ(server.RecvMsg(buf, 512), 3) << "a connected server hears only its peer";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "yes");
    EXPECT_EQ(server.Poll(), 0);
}

// ---- local stream sockets

TEST(UnStSocket, ClientConnectsAndTheServerChecksItsPath)
{
    TempRoot root;
    const std::string path = root.dir + "/server.sock";
    SocketCnt server(g_eUnixStream, g_eServer);
    ASSERT_EQ(server.Open(path.c_str()), k_iSockOk);
    SocketCnt client(g_eUnixStream, g_eClient);
    // Succeeds before the server accepts, since a local stream connect is complete once it stands
    // in the listen queue; that lets one thread play both ends.
    ASSERT_EQ(client.Open(path.c_str()), k_iSockOk);
    const std::string own = UnStSocket::OwnPath();
    // rfind from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(own.rfind(root.dir + "/var/tmp/", 0), 0u);
    struct stat status {};
    ASSERT_EQ(stat(own.c_str(), &status), 0);
    // Accept asks for exactly this: all three owner bits, none for group or others.
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    ASSERT_TRUE(WaitReadable(server.GetSocketFd()));
    std::unique_ptr<SocketCnt> data(server.GetClient());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetSocketType(), g_eData);
    EXPECT_NE(stat(own.c_str(), &status), 0) << "the accepted peer's file is removed";
    EXPECT_EQ(client.SendMsg(Bytes("over"), 4), 4);
    UCHAR buf[512];
    // The count is that of the data; the two length bytes of the framing are not in it.
    EXPECT_EQ(data->RecvMsg(buf, 512), 4);
    EXPECT_EQ(data->Open(path.c_str()), k_iLinkIsData);
}

TEST(UnStSocket, OwnPathFitsAnyProcessId)
{
    TempRoot root;
    char expect[32];
    // Five digits at least, not at most: process 42 gives 00042, and 1234567 is not cut.
    std::snprintf(expect, sizeof expect, "/var/tmp/%05d", static_cast<int>(getpid()));
    EXPECT_EQ(UnStSocket::OwnPath(), root.dir + expect);
}

// A bind removes only a socket of this process's user left at its name: a
// file or a link planted at the server's name or at the client's own name
// stays, and the bind is refused. A socket left there is replaced.
TEST(UnStSocket, BindsReplaceOnlyALeftSocket)
{
    TempRoot root;
    const std::string path = root.dir + "/server.sock";
    const std::string own = UnStSocket::OwnPath();
    // One pass plants at the name that Bind takes, the other at the name that Connect binds for
    // itself; both must be refused by the same check.
    for (const std::string& name : {path, own}) {
        SCOPED_TRACE(name);
        const bool bServer = name == path;
        auto bindAt = [&](UnStSocket& socket) {
            // No server is needed for the client's pass: Connect binds its own name first and
            // returns k_iSockBindFailed before it looks at the server's path.
            return bServer ? socket.Bind(path.c_str(), 0) : socket.Connect(path.c_str(), 0);
        };
        close(creat(name.c_str(), 0600));
        UnStSocket planted;
        ASSERT_GE(planted.OpenSocket(), 0);
        EXPECT_EQ(bindAt(planted), k_iSockBindFailed);
        struct stat status {};
        ASSERT_EQ(lstat(name.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        unlink(name.c_str());
        ASSERT_EQ(symlink(root.dir.c_str(), name.c_str()), 0);
        UnStSocket linked;
        ASSERT_GE(linked.OpenSocket(), 0);
        EXPECT_EQ(bindAt(linked), k_iSockBindFailed);
        // lstat looks at the link itself; stat would follow it and report the folder it points to.
        ASSERT_EQ(lstat(name.c_str(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode));
        unlink(name.c_str());
    }
    // A server's socket left behind is replaced by the next server.
    {
        // Closing a bound local socket does not delete its file, so the name is still taken when
        // the second server binds.
        UnStSocket first;
        ASSERT_GE(first.OpenSocket(), 0);
        ASSERT_GE(first.Bind(path.c_str(), 0), 0);
    }
    UnStSocket second;
    ASSERT_GE(second.OpenSocket(), 0);
    EXPECT_GE(second.Bind(path.c_str(), 0), 0);
}

// Read by the hook at each call, so it is set before the hook is installed.
std::time_t g_tPinned = 0;
std::time_t PinnedNow() { return g_tPinned; }

// Pins the clock seconds after the oldest (or newest) of the file's three
// times. Pinned from the file's own times, not the clock's: the file system
// may stamp a file with a finer clock than time() reads, a second ahead of
// it near a second's turn.
void PinAfterFileTimes(const std::string& path, bool fromNewest, std::time_t seconds)
{
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // The list form of minmax returns copies, so the two names do not refer to a temporary that is
    // gone.
    const auto [oldest, newest] = std::minmax({status.st_atime, status.st_mtime, status.st_ctime});
    // Accept refuses when any of the three times is below now - 30. With times 100, 100 and 101,
    // the newest plus 31 pins 132 and a limit of 102, so all are stale; the oldest plus 30 pins
    // 130 and a limit of 100, and 100 is not below 100, so all are fresh.
    g_tPinned = (fromNewest ? newest : oldest) + seconds;
    vek::SetClockHook(PinnedNow);
}

// A raw local client bound to its own path, whose file a case may alter
// before the server accepts.
TEST(UnStSocket, PeerCheckRefusals)
{
    TempRoot root;
    const std::string path = root.dir + "/server.sock";
    const std::string peerPath = root.dir + "/peer.sock";
    struct Case {
        const char* name;
        // Run after the peer has connected and before Accept looks at its file.
        std::function<void()> tamper;
        // k_iSockOk stands for any accepted descriptor, otherwise the exact refusal code.
        int iExpect;
    };
    const Case cases[] = {
        {"good peer", [] {}, k_iSockOk},
        {"file gone", [&] { unlink(peerPath.c_str()); }, k_iPeerNoStatus},
        {"not a socket",
         [&] {
             unlink(peerPath.c_str());
             // Mode 0700, as a good peer has, so that only the kind of file is left to refuse.
             close(creat(peerPath.c_str(), 0700));
         },
         k_iPeerNotASocket},
        {"a link to a fresh private socket",
         [&] {
             // The target would pass every check by itself, a new socket with mode 0700, so an
             // accepted peer would mean that the link had been followed.
             const std::string other = root.dir + "/other.sock";
             const int iOther = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un otherAddress{};
             otherAddress.sun_family = AF_UNIX;
             std::strcpy(otherAddress.sun_path, other.c_str());
             unlink(other.c_str());
             bind(iOther, reinterpret_cast<sockaddr*>(&otherAddress), sizeof otherAddress);
             chmod(other.c_str(), 0700);
             // The file outlives the descriptor, and the file is all this case needs.
             close(iOther);
             unlink(peerPath.c_str());
             symlink(other.c_str(), peerPath.c_str());
         },
         k_iPeerNotASocket},
        {"group bits", [&] { chmod(peerPath.c_str(), 0770); }, k_iPeerNotPrivate},
        {"owner lacks execute", [&] { chmod(peerPath.c_str(), 0600); }, k_iPeerNotPrivate},
        {"older than 30 seconds", [&] { PinAfterFileTimes(peerPath, true, 31); }, k_iPeerStale},
        {"30 seconds is still fresh", [&] { PinAfterFileTimes(peerPath, false, 30); }, k_iSockOk},
    };
    for (const Case& c : cases) {
        UnStSocket server;
        ASSERT_GE(server.OpenSocket(), 0);
        // The previous case's server leaves its socket file at this path; Bind removes it.
        ASSERT_GE(server.Bind(path.c_str(), 0), 0);
        ASSERT_EQ(server.Listen(5), k_iSockOk);

        const int iPeer = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, peerPath.c_str());
        // A refused peer's file is not removed by Accept, and bind() fails on a name that exists,
        // so the last case's file or link is cleared here.
        unlink(peerPath.c_str());
        ASSERT_EQ(bind(iPeer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The umask limits the mode bind() gives the file, so the mode Accept demands is set
        // outright.
        chmod(peerPath.c_str(), 0700);
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(connect(iPeer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The connection already waits in the listen queue, so only the peer's file differs
        // between the cases.
        c.tamper();

        long lUid = -1;
        const int iResult = server.Accept(&lUid);
        // Taken out before the checks, so that a pinned time cannot reach the next case.
        vek::SetClockHook(nullptr);
        if (c.iExpect == k_iSockOk) {
            EXPECT_GE(iResult, 0) << c.name;
            // The uid comes from the owner of the peer's file, which this process made.
            EXPECT_EQ(lUid, static_cast<long>(getuid())) << c.name;
            close(iResult);
        } else {
            EXPECT_EQ(iResult, c.iExpect) << c.name;
            if (iResult >= 0)
                close(iResult);  // accepted after all: closed, so that the read below ends
            char byte;
            // read gives 0 only once the other end is closed; on a connection left open it would
            // block.
            EXPECT_EQ(read(iPeer, &byte, 1), 0) << c.name << ": the refused connection is closed";
        }
        close(iPeer);
    }
}

// ---- the container's own rules

TEST(SocketCnt, TcpServerHandsOutDataContainers)
{
    SocketCnt server(g_eTCP, g_eServer);
    ASSERT_EQ(server.Open("127.0.0.1", std::to_string(FreePort()).c_str(), nullptr, nullptr), k_iSockOk);
    const std::string port = std::to_string(BoundPort(server.GetSocketFd()));
    // No one has connected, so Accept is not called and the -1 in the report is GetClient's own.
    EXPECT_EQ(server.GetClient(), nullptr);
    EXPECT_EQ(server.Log().LastReport(), "Error: Accepting a new client. Enum:-1\n");

    SocketCnt client(g_eTCP, g_eClient);
    ASSERT_EQ(client.Open("localhost", port.c_str(), nullptr, nullptr), k_iSockOk);
    EXPECT_EQ(client.GetClient(), nullptr);
    EXPECT_EQ(client.Log().LastReport(), "") << "a client container refuses quietly";
    ASSERT_TRUE(WaitReadable(server.GetSocketFd()));
    std::unique_ptr<SocketCnt> data(server.GetClient());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetProtocol(), g_eTCP);

    UCHAR big[513] = {};
    // Refused whole, before any length bytes go out; the Poll below would see them. 512 is the
    // largest count that passes.
    EXPECT_EQ(client.SendMsg(big, 513), k_iSockFailed);
    EXPECT_EQ(client.Log().LastReport(), "Warning: Msglen > MAXBUFF. Message not sent.\n");
    EXPECT_EQ(client.Write(big, 513), k_iSockFailed);
    EXPECT_EQ(data->Poll(), 0) << "nothing was sent";
    EXPECT_EQ(client.SendMsg(big, 512), 512);
    UCHAR buf[512];
    EXPECT_EQ(data->RecvMsg(buf, 512), 512);
    // Raw bytes carry no length in front, so the other end must take them with Read and a count it
    // knows; RecvMsg would take the first two for a length.
    EXPECT_EQ(data->Write(Bytes("raw"), 3), 3);
    EXPECT_EQ(client.Read(buf, 3), 3);

    // The one-name Open has no case for TCP, so the open connection is not touched.
    EXPECT_EQ(client.Open("x"), k_iLinkWrongKind);
    EXPECT_EQ(client.Log().LastReport(), "Invalid arguments for operation on specified socket\n");
    EXPECT_EQ(data->Open("127.0.0.1", port.c_str(), nullptr, nullptr), k_iLinkIsData);
    data->Close();
    EXPECT_LT(data->RecvMsg(buf, 512), 0);
    // Only the beginning is compared, because SysErrRet adds the system's error number and text.
    EXPECT_EQ(data->Log().LastReport().rfind("Error: Reading from socket", 0), 0u);
}

TEST(SocketCnt, KindsWithoutAnOperation)
{
    // MakeSocket has no class for this protocol, so each call below runs on a null m_pSocket and
    // must give its code without using it.
    SocketCnt local(g_eUnixDatagram, g_eClient);
    EXPECT_EQ(local.GetSocket(), nullptr);
    EXPECT_EQ(local.Open("a", "b", nullptr, nullptr), k_iLinkWrongKind);
    EXPECT_EQ(local.SendMsg(Bytes("x"), 1), k_iSockFailed);
    EXPECT_EQ(local.RecvMsg(nullptr, 0), k_iSockFailed);
    SocketCnt tcp(g_eTCP, g_eClient);
    // The socket object exists here; it is the protocol that makes Drain and Flush give -1.
    EXPECT_EQ(tcp.Drain(), k_iSockFailed);
    EXPECT_EQ(tcp.Flush(0), k_iSockFailed);
    SocketCnt server(g_eUDP, g_eServer);
    // Null because of the protocol, before any poll: datagram sockets have no connections to hand
    // out.
    EXPECT_EQ(server.GetClient(), nullptr);
    SocketCnt bad(g_eTCP, g_eServer);
    // The code places the failure at the bind step: a failed open would give -1, a failed listen
    // -3.
    EXPECT_EQ(bad.Open("127.0.0.1", "0", nullptr, nullptr), k_iLinkConnectFailed);
}

}  // namespace
