/*
 * Builds real loopback sockets and other descriptors and checks the state PeerReads::Check reports
 * for each. A table pairs a maker function with the expected state; the loop gives every maker a
 * fresh Fds, which owns what the case opens, and asks again until the state matches or five
 * seconds pass. Accepted builds on the other helpers: it takes a Listener, connects to it with
 * ConnectedTo and accepts that connection.
 */
#include "peers/commgr/PeerReads.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// The states by name in a failure's message.
void PrintTo(PeerReads::State state, std::ostream* pOut)
{
    // Indexed by the state's numeric value, so the names must stand in the order of the
    // enumerators.
    static const char* const k_apszNames[] = {"Taken", "Waiting", "Gone", "Unknown"};
    *pOut << k_apszNames[static_cast<int>(state)];
}

namespace {

// Closes every descriptor a case made.
class Fds {
public:
    ~Fds()
    {
        for (const int iFd : m_aiFds)
            close(iFd);
    }
    int Keep(int iFd)
    {
        // A failed call's -1 is handed back but not kept, so the destructor closes only real
        // descriptors.
        if (iFd >= 0)
            m_aiFds.push_back(iFd);
        return iFd;
    }

private:
    std::vector<int> m_aiFds;
};

// Port 0 lets bind choose a free port, so a case cannot clash with a port already in use.
sockaddr_in Loopback(int iPort = 0)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(iPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int Port(int iFd)
{
    sockaddr_in address{};
    socklen_t iLen = sizeof address;
    // The listener was bound to port 0, so the number the kernel chose has to be read back from
    // the socket.
    getsockname(iFd, reinterpret_cast<sockaddr*>(&address), &iLen);
    return ntohs(address.sin_port);
}

int Listener(Fds& fds)
{
    const int iFd = fds.Keep(socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in address = Loopback();
    EXPECT_EQ(bind(iFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(iFd, 4), 0);
    return iFd;
}

// A socket of type iType connected to the port of the listener.
int ConnectedTo(Fds& fds, int iType, int iListener)
{
    const int iFd = fds.Keep(socket(AF_INET, iType, 0));
    const sockaddr_in address = Loopback(Port(iListener));
    // For a datagram socket this only fixes the peer address and sends nothing, so it succeeds
    // although the listener speaks TCP.
    EXPECT_EQ(connect(iFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return iFd;
}

// The manager's end of an accepted TCP connection; its program's end in *pPeer.
int Accepted(Fds& fds, int* pPeer = nullptr)
{
    const int iListener = Listener(fds);
    // The kernel completes the handshake for a listening socket before accept is called, so one
    // thread can play both ends.
    const int iPeer = ConnectedTo(fds, SOCK_STREAM, iListener);
    if (pPeer != nullptr)
        *pPeer = iPeer;
    return fds.Keep(accept(iListener, nullptr, nullptr));
}

struct Case {
    std::string kind;
    std::function<int(Fds&)> make;  // the descriptor asked about
    PeerReads::State expected;
};

TEST(PeerReadsTest, OnlyAnAcceptedTcpConnectionIsJudged)
{
    PeerReads reads;
    ASSERT_TRUE(reads.Available()) << "no socket diagnostics in this kernel";
    const std::vector<Case> cases = {
        {"TCP connection, nothing sent", [](Fds& fds) { return Accepted(fds); }, PeerReads::State::Taken},
        {"TCP connection, sent and not read",
         [](Fds& fds) {
             // The peer's end stays open in fds and is never read, so the seven bytes remain in
             // its receive buffer.
             const int iFd = Accepted(fds);
             EXPECT_EQ(send(iFd, "command", 7, 0), 7);
             return iFd;
         },
         PeerReads::State::Waiting},
        {"TCP connection, sent and read",
         [](Fds& fds) {
             int iPeer = -1;
             const int iFd = Accepted(fds, &iPeer);
             EXPECT_EQ(send(iFd, "command", 7, 0), 7);
             char buffer[7];
             // MSG_WAITALL blocks until all seven bytes have come, so none is left unread when the
             // state is asked for.
             EXPECT_EQ(recv(iPeer, buffer, sizeof buffer, MSG_WAITALL), 7);
             return iFd;
         },
         PeerReads::State::Taken},
        // Its peer's port has a TCP listener, which a lookup by address and
        // port finds in place of the UDP socket's peer.
        {"connected UDP socket",
         [](Fds& fds) { return ConnectedTo(fds, SOCK_DGRAM, Listener(fds)); }, PeerReads::State::Unknown},
        {"UDP socket without a peer", [](Fds& fds) { return fds.Keep(socket(AF_INET, SOCK_DGRAM, 0)); },
         PeerReads::State::Unknown},
        {"TCP listener", [](Fds& fds) { return Listener(fds); }, PeerReads::State::Unknown},
        {"local stream socket",
         [](Fds& fds) {
             int aiPair[2] = {-1, -1};
             EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, aiPair), 0);
             fds.Keep(aiPair[1]);
             return fds.Keep(aiPair[0]);
         },
         PeerReads::State::Unknown},
        {"pipe",
         [](Fds& fds) {
             int aiPipe[2] = {-1, -1};
             EXPECT_EQ(pipe(aiPipe), 0);
             fds.Keep(aiPipe[0]);
             return fds.Keep(aiPipe[1]);
         },
         PeerReads::State::Unknown},
        {"closed descriptor", [](Fds&) { return -1; }, PeerReads::State::Unknown},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.kind);
        // Lives for one pass of the loop: the descriptors must stay open while Check is repeated,
        // and are closed before the next case.
        Fds fds;
        const int iFd = test.make(fds);
        // Bytes sent are Waiting until the kernel has acknowledged them,
        // which may come a moment after they were read.
        PeerReads::State state = reads.Check(iFd);
        // The state is compared before the first sleep, so a right answer costs no wait; a wrong
        // one is asked for again every 10 ms.
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             state != test.expected && std::chrono::steady_clock::now() < end; state = reads.Check(iFd))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(state, test.expected);
    }
}

}  // namespace
