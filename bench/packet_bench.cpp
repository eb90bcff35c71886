// Round trips of NexoData packets between two processes over loopback TCP
// through Packet, beside a plain socket echo of the same bytes.
#include "bench/BenchCheck.h"
#include "foundation/net/DataSocket.h"
#include "foundation/packet/NexoData.h"
#include "foundation/packet/Packet.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Size of a serialized NexoData of n data bytes without select.
int64_t RecordBytes(int64_t iData) { return iData + 20; }

// The echoing process: accepts one connection and sends back what it gets.
class EchoPeer {
public:
    explicit EchoPeer(bool bPackets)
    {
        // Port 0 lets the kernel pick a free port, and getsockname then tells which one, in
        // network byte order, hence ntohs.
        m_Server.Open("127.0.0.1", 0);
        sockaddr_in address{};
        socklen_t iLen = sizeof address;
        getsockname(m_Server.GetSocketFd(), reinterpret_cast<sockaddr*>(&address), &iLen);
        m_iPort = ntohs(address.sin_port);
        // The socket already listens at the fork, so a client can connect as soon as the
        // constructor returns, even when the child has not yet reached accept.
        m_Pid = fork();
        if (m_Pid == 0) {
            const int iFd = accept(m_Server.GetSocketFd(), nullptr, nullptr);
            DataSocket peer(iFd);
            peer.SetNoDelayOn();
            bPackets ? _EchoPackets(peer) : _EchoBytes(peer);
            // _exit skips the exit handlers and stdio buffers copied from the parent, which would
            // otherwise run or print a second time.
            _exit(0);
        }
        // The child's inherited descriptor keeps the port listening after the parent drops its
        // own.
        m_Server.Close();
    }
    ~EchoPeer()
    {
        // The child may still wait in accept when no client came, so it is ended by signal;
        // waitpid then reaps it, so no zombie is left for the next run.
        kill(m_Pid, SIGTERM);
        waitpid(m_Pid, nullptr, 0);
    }
    int Port() const { return m_iPort; }

private:
    static void _EchoPackets(DataSocket& peer)
    {
        Packet packet(&peer);
        NexoData record;
        // Each record is fully unpacked and packed again, so a round trip costs two Serialize and
        // two Deserialize calls. The one Packet serves both directions and is reset before the
        // reply is built.
        while (packet.Receive(1) == k_iPacketComplete && record.Deserialize(packet) == 0) {
            packet.Reset();
            record.Serialize(packet);
            if (packet.Send() < 0)
                return;
        }
    }
    static void _EchoBytes(DataSocket& peer)
    {
        // TCP keeps no message bounds: a record of 65536 + 20 = 65556 bytes exceeds this buffer of
        // 65536 and comes back in at least two pieces.
        std::vector<UCHAR> buffer(1 << 16);
        for (;;) {
            const ssize_t iGot = read(peer.GetSocketFd(), buffer.data(), buffer.size());
            if (iGot <= 0 || peer.Write(buffer.data(), static_cast<int>(iGot)) != iGot)
                return;
        }
    }

    ServerSocket m_Server;
    int m_iPort = -1;
    pid_t m_Pid = -1;
};

void BM_PacketRoundTrip(benchmark::State& state)
{
    const int64_t iSize = state.range(0);
    EchoPeer peer(true);
    ClientSocket client;
    if (client.Open("127.0.0.1", peer.Port()) < 0) {
        benchcheck::Fail(state, "no connection");
        return;
    }
    Packet packet(&client);
    NexoData out;
    NexoData in;
    const std::string data(static_cast<size_t>(iSize), 'w');
    out.PutData(data.data(), static_cast<unsigned>(iSize));
    for (auto _ : state) {
        packet.Reset();
        out.Serialize(packet);
        if (packet.Send() < 0 || packet.Receive(1) != k_iPacketComplete || in.Deserialize(packet) != 0) {
            benchcheck::Fail(state, "round trip failed");
            return;
        }
    }
    // An item is one whole round trip, but the bytes count one direction: 120 per iteration for
    // 100 data bytes. BM_PlainEcho counts the same way, so the rates compare.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * RecordBytes(iSize));
}

void BM_PlainEcho(benchmark::State& state)
{
    const int64_t iBytes = RecordBytes(state.range(0));
    EchoPeer peer(false);
    ClientSocket client;
    if (client.Open("127.0.0.1", peer.Port()) < 0) {
        benchcheck::Fail(state, "no connection");
        return;
    }
    std::vector<UCHAR> out(static_cast<size_t>(iBytes), 'w');
    std::vector<UCHAR> in(static_cast<size_t>(iBytes));
    for (auto _ : state) {
        if (client.Write(out.data(), static_cast<int>(iBytes)) != iBytes ||
            client.Read(in.data(), static_cast<int>(iBytes)) != iBytes) {
            benchcheck::Fail(state, "echo failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * iBytes);
}

// Much of a round trip is spent in the child or waiting on the socket, which this process's CPU
// time would miss, so wall-clock time is used. Both benchmarks need the same sizes to be
// comparable.
BENCHMARK(BM_PacketRoundTrip)->Arg(100)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(BM_PlainEcho)->Arg(100)->Arg(64 * 1024)->UseRealTime();

}  // namespace

VEK_CHECKED_BENCHMARK_MAIN()
