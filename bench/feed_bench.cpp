// The feed receiver's throughput: feed packets from an encoder through the
// real deframer (CRC check, address test against the record database,
// reassembly, file transfer) to a send server over loopback, for 1 KB
// messages and a 10 MB class-A file, beside the same encoder writing the same
// packets to a plain UDP sink.
//
// UDP has no flow control: the encoder keeps the receiver's socket queue
// short by reading its length from /proc/net/udp, so no datagram is lost.
#include "bench/BenchCheck.h"
#include "foundation/difaccess/DIFAccess.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/net/DataSocket.h"
#include "foundation/packet/CRCGenerator.h"
#include "foundation/packet/NexoData.h"
#include "foundation/packet/Packet.h"
#include "platform/bytes/ByteOrder.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// With the 12-byte header and 2-byte CRC that FeedPacket adds, a full segment makes a 512-byte
// datagram, which fits the 600-byte read buffer in UdpSink.
constexpr int k_iSegment = 498;
// The flags share one 32-bit header word with the sequence number, so a sequence must stay below
// 0x01000000. The 10 MB file reaches 21057, far under that.
constexpr uint32_t k_ulEStore = 0x01000000, k_ulAddress = 0x02000000, k_ulFinal = 0x10000000, k_ulClassA = 0x40000000;
// The zone must equal the value Unit writes into the record database, since the deframer tests the
// address against it.
constexpr const char* k_szAddress = "SELECT ALL WHERE loc_0000000_zone = GAZ033";
// The receiver's socket queue is kept below this many bytes (kernel's count).
constexpr long k_lQueueLimit = 64 * 1024;

// ---- The encoder

Bytes FeedPacket(uint32_t ulID, uint32_t ulSeq, uint32_t ulFlags, const unsigned char* pucData, size_t uiLength)
{
    // Layout, all big-endian: length (2 bytes), zero (2), message ID (4), flags and sequence (4),
    // payload, CRC (2). The length field is 16 bits wide, so uiLength must not exceed 65535.
    Bytes raw(12 + uiLength + 2);
    byteorder::PutBe16(raw.data(), static_cast<uint16_t>(uiLength));
    byteorder::PutBe16(raw.data() + 2, 0);
    byteorder::PutBe32(raw.data() + 4, ulID);
    byteorder::PutBe32(raw.data() + 8, ulFlags | ulSeq);
    // Guarded because memcpy must not be given a null pointer, even for zero bytes.
    if (uiLength > 0)
        std::memcpy(raw.data() + 12, pucData, uiLength);
    // The CRC runs over header and payload, that is, everything before its own two bytes.
    CRC16Generator crc;
    for (size_t i = 0; i < 12 + uiLength; ++i)
        crc += raw[i];
    byteorder::PutBe16(raw.data() + 12 + uiLength, crc());
    return raw;
}

// Address packet (header and select command), then body or file segments.
std::vector<Bytes> Encode(uint32_t ulID, const Bytes& body, const std::string& description)
{
    // All packets of a message share ulID and are numbered from 0 without gaps. A 1024-byte body
    // without a description gives four: the address as 0, then segments of 498, 498 and 28 bytes
    // as 1 to 3, the last one flagged final. An empty body adds no segment, so nothing after the
    // address would carry the final flag.
    std::vector<Bytes> packets;
    // Sixteen zero bytes stand as the header in front of the select command.
    Bytes address(16, 0);
    address.insert(address.end(), k_szAddress, k_szAddress + std::strlen(k_szAddress));
    // The final flag here closes the address, not the message: the body follows under the same ID.
    packets.push_back(FeedPacket(ulID, 0, k_ulAddress | k_ulFinal, address.data(), address.size()));
    uint32_t ulSeq = 1;
    uint32_t ulFlags = 0;
    // A description turns the message into a file transfer. It travels unflagged as packet 1, and
    // the segments after it carry the store and class-A flags.
    if (!description.empty()) {
        packets.push_back(FeedPacket(ulID, ulSeq++, 0, reinterpret_cast<const unsigned char*>(description.data()),
                                     description.size()));
        ulFlags = k_ulEStore | k_ulClassA;
    }
    for (size_t uiAt = 0; uiAt < body.size(); uiAt += k_iSegment) {
        const size_t uiTake = std::min<size_t>(k_iSegment, body.size() - uiAt);
        const bool bLast = uiAt + uiTake >= body.size();
        packets.push_back(FeedPacket(ulID, ulSeq++, ulFlags | (bLast ? k_ulFinal : 0), body.data() + uiAt, uiTake));
    }
    return packets;
}

size_t TotalBytes(const std::vector<Bytes>& packets)
{
    size_t uiTotal = 0;
    for (const Bytes& p : packets)
        uiTotal += p.size();
    return uiTotal;
}

// Bytes waiting in the receive queue of the UDP socket bound to this port.
long RxQueue(int iPort)
{
    // The table is read afresh on each call. Its fifth column is "tx:rx" in hex, so the number
    // after the colon is the receive queue. The result is 0 for an empty queue and also when no
    // socket has the port, which is why Unit checks for the binding separately.
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    char szWanted[8];
    // The table writes ports as four upper-case hex digits, so port 5000 is looked up as ":1388".
    // The colon keeps the match off the address digits.
    std::snprintf(szWanted, sizeof szWanted, ":%04X", iPort);
    while (std::getline(table, line)) {
        char szLocal[64], szRemote[64], szQueues[64];
        unsigned uiSlot, uiState;
        if (std::sscanf(line.c_str(), "%u: %63s %63s %X %63s", &uiSlot, szLocal, szRemote, &uiState, szQueues) == 5 &&
            std::strstr(szLocal, szWanted) != nullptr)
            return std::strtol(std::strchr(szQueues, ':') + 1, nullptr, 16);
    }
    return 0;
}

class UdpSender {
public:
    explicit UdpSender(int iPort) : m_iPort(iPort)
    {
        m_iFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_Address.sin_family = AF_INET;
        m_Address.sin_port = htons(static_cast<uint16_t>(iPort));
        m_Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~UdpSender() { close(m_iFd); }

    void Send(const std::vector<Bytes>& packets)
    {
        for (const Bytes& p : packets) {
            // Reading the kernel table for every packet would slow the encoder, so it is read
            // before every 32nd. Up to 32 datagrams, about 16 KB of packet data, can therefore go
            // out on top of the limit between two looks. The count carries over between calls:
            // with four-packet messages the check comes once in eight messages.
            if (++m_iSinceCheck >= 32) {
                while (RxQueue(m_iPort) > k_lQueueLimit)
                    std::this_thread::yield();
                m_iSinceCheck = 0;
            }
            sendto(m_iFd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&m_Address), sizeof m_Address);
        }
    }

private:
    int m_iFd;
    int m_iPort;
    int m_iSinceCheck = 0;
    sockaddr_in m_Address{};
};

// ---- The receiving ends

int BoundPort(int iFd)
{
    // Sockets here are bound to port 0, so the kernel picks the port and it has to be asked for
    // afterwards.
    sockaddr_in address{};
    socklen_t iLen = sizeof address;
    getsockname(iFd, reinterpret_cast<sockaddr*>(&address), &iLen);
    return ntohs(address.sin_port);
}

// The send server: answers the registration and every record with "RA".
class BenchSendServer {
public:
    BenchSendServer()
    {
        m_Server.Open("127.0.0.1", 0);
        m_iPort = BoundPort(m_Server.GetSocketFd());
        // Started in the constructor body because the thread uses m_bStop, the mutex and the
        // counter, which are declared after m_Thread and are initialised only by then.
        m_Thread = std::thread([this] { _Serve(); });
    }
    ~BenchSendServer()
    {
        // The serving loops poll with a 100 ms timeout, so they notice this flag even when nothing
        // arrives.
        m_bStop = true;
        if (m_Thread.joinable())
            m_Thread.join();
    }
    int Port() const { return m_iPort; }
    long Received() const { return m_lReceived.load(); }
    void WaitFor(long lCount)
    {
        // lCount is a total since the server started, not a number of further records; callers add
        // to an earlier Received(). A count of zero or less returns at once.
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Arrived.wait(lock, [&] { return m_lReceived.load() >= lCount || m_bStop; });
    }

private:
    void _Serve()
    {
        pollfd wait{m_Server.GetSocketFd(), POLLIN, 0};
        while (!m_bStop && poll(&wait, 1, 100) <= 0) {
        }
        // One connection is accepted and served until it fails or the server stops; there is no
        // second accept.
        std::unique_ptr<DataSocket> pClient(m_Server.GetClient());
        if (!pClient)
            return;
        Packet packet(pClient.get());
        NexoData record;
        bool bRegistered = false;
        while (!m_bStop) {
            pollfd ready{pClient->GetSocketFd(), POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0)
                continue;
            const int iResult = packet.Receive(1);
            if (iResult < 0)
                return;
            // An incomplete packet goes back to poll without a Reset, which is reached only after
            // a record has been unpacked.
            if (iResult == k_iPacketPending || record.Deserialize(packet) != 0)
                continue;
            packet.Reset();
            // The first record is the registration: it is answered but not counted, so Received()
            // counts messages alone.
            if (bRegistered) {
                // The counter is atomic, yet it is raised under the mutex so that a waiter cannot
                // miss the notification between testing the count and going to sleep. The answer
                // is sent afterwards, so WaitFor may return before it has left.
                std::lock_guard<std::mutex> lock(m_Mutex);
                ++m_lReceived;
                m_Arrived.notify_all();
            }
            bRegistered = true;
            NexoData answer;
            answer.PutData(k_szOffAir, 3);
            Packet out(pClient.get());
            answer.Serialize(out);
            out.Send();
        }
    }

    ServerSocket m_Server;
    int m_iPort = 0;
    std::thread m_Thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<long> m_lReceived{0};
    std::mutex m_Mutex;
    std::condition_variable m_Arrived;
};

// A plain UDP socket that reads and counts.
class UdpSink {
public:
    UdpSink()
    {
        m_iFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_iFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        m_iPort = BoundPort(m_iFd);
        // As in BenchSendServer, the thread starts once the flag and counter declared after it are
        // initialised.
        m_Thread = std::thread([this] {
            unsigned char buffer[600];
            while (!m_bStop) {
                pollfd ready{m_iFd, POLLIN, 0};
                if (poll(&ready, 1, 100) > 0 && recv(m_iFd, buffer, sizeof buffer, 0) > 0)
                    ++m_lPackets;
            }
        });
    }
    ~UdpSink()
    {
        m_bStop = true;
        // The join comes before the close so that the thread cannot poll a descriptor that is
        // already closed.
        m_Thread.join();
        close(m_iFd);
    }
    int Port() const { return m_iPort; }
    void WaitFor(long lPackets)
    {
        // This ends only when the full count has been read, so it relies on UdpSender's pacing to
        // keep datagrams from being dropped.
        while (m_lPackets.load() < lPackets)
            std::this_thread::yield();
    }

private:
    int m_iFd;
    int m_iPort = 0;
    std::thread m_Thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<long> m_lPackets{0};
};

// The real deframer in a temporary unit root, fed over UDP.
class Unit {
public:
    Unit()
    {
        m_root = benchcheck::MakeTempFolder("vekfeedbench");
        for (const char* pszFolder : {"/zdn/dif", "/zdn/log", "/zdn/data", "/work"})
            std::filesystem::create_directories(m_root + pszFolder);
        // Set before the database is opened and before the fork, so this process and the deframer
        // work in the same root.
        setenv("VEK_ROOT", m_root.c_str(), 1);
        {
            // The inner scope destroys the database object before the deframer is started.
            DIFAccess dif(nullptr);
            dif.InitDif(nullptr);
            dif.Update("loc_0000000_zone", "GAZ033");
        }
        // Binding to port 0 finds a free port; the socket is closed again so that the deframer can
        // bind the port itself.
        const int iFd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(iFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        m_iFeedPort = BoundPort(iFd);
        close(iFd);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the child can read it.
        std::ofstream(m_root + "/services")
            << "vekc 1/tcp\nvek_send_server " << m_Server.Port() << "/tcp\nvek_feed_udp " << m_iFeedPort << "/udp\n";
        setenv("VEK_SERVICES", (m_root + "/services").c_str(), 1);
        m_Pid = fork();
        // The child must leave through exec or _exit: a normal exit would run the parent's static
        // destructors and flush its copied stdio buffers.
        if (m_Pid == 0) {
            const vek::UniqueFd work(vek::OpenFolder(vek::FixedPath("/work")));
            if (!work.valid() || fchdir(work.get()) != 0)
                _exit(127);
            const int iNull = vek::OpenDevice("/dev/null", O_WRONLY);
            dup2(iNull, 1);
            dup2(iNull, 2);
            // fchdir does not update PWD, so it is set by hand to match the new working folder.
            setenv("PWD", (m_root + "/work").c_str(), 1);
            execl(VEK_DEFRAMER_PATH, "deframer", "-p", "udp", "-l", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Datagrams sent before the deframer has bound its port would be lost, so construction
        // waits until the port shows up in the kernel's table.
        while (RxQueue(m_iFeedPort) == 0 && !_Bound())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Unit()
    {
        // The child is stopped and reaped before its folder is removed. m_Server is destroyed
        // after this body, so it outlives the deframer.
        kill(m_Pid, SIGTERM);
        waitpid(m_Pid, nullptr, 0);
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    int FeedPort() const { return m_iFeedPort; }
    BenchSendServer& Server() { return m_Server; }
    std::string DataFile(const std::string& name) const { return m_root + "/zdn/data/" + name; }

private:
    bool _Bound() const
    {
        std::ifstream table("/proc/net/udp");
        std::string text((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
        char szWanted[16];
        std::snprintf(szWanted, sizeof szWanted, "0100007F:%04X", m_iFeedPort);
        return text.find(szWanted) != std::string::npos;
    }

    std::string m_root;
    // Built before the constructor body runs, so its port is known when the services file is
    // written.
    BenchSendServer m_Server;
    int m_iFeedPort = 0;
    pid_t m_Pid = -1;
};

Unit& TheUnit()
{
    // Built on first use and shared by both deframer benchmarks. Its message count therefore runs
    // on between them, and each takes its own starting value.
    static Unit unit;
    return unit;
}

Bytes Content(size_t uiSize)
{
    Bytes data(uiSize);
    for (size_t i = 0; i < uiSize; ++i)
        data[i] = static_cast<unsigned char>((i * 7 + 3) % 251);
    return data;
}

// ---- Benchmarks

constexpr long k_lWindow = 32;  // messages in flight towards the send server

void BM_Deframer_1KBMessages(benchmark::State& state)
{
    Unit& unit = TheUnit();
    UdpSender sender(unit.FeedPort());
    const Bytes body = Content(1024);
    const long lStart = unit.Server().Received();
    long lSent = 0;
    size_t uiWire = 0;
    for (auto _ : state) {
        // The library may call this function several times while it looks for an iteration count.
        // Adding lStart, which grows with each completed run, keeps the IDs from repeating.
        const auto packets = Encode(static_cast<uint32_t>(100000 + lStart + lSent), body, "");
        uiWire += TotalBytes(packets);
        sender.Send(packets);
        ++lSent;
        // Lets at most 32 messages stay unanswered before the next is sent: with lStart 0 and 40
        // sent, it waits for the 8th. For the first 32 the target is no higher than lStart, so
        // there is no wait.
        unit.Server().WaitFor(lStart + lSent - k_lWindow);
    }
    // Drains the window so that late arrivals do not count towards the next run's baseline. The
    // timed loop is over by now.
    unit.Server().WaitFor(lStart + lSent);
    state.SetItemsProcessed(lSent);
    // Counts message bodies only, while wire_MB/s also includes the address packet, headers and
    // CRCs: 1138 bytes for each 1024-byte message.
    state.SetBytesProcessed(static_cast<int64_t>(lSent) * 1024);
    state.counters["wire_MB/s"] = benchmark::Counter(static_cast<double>(uiWire) / 1e6, benchmark::Counter::kIsRate);
}
// Real time is used because the deframer works in another process, whose CPU time would not appear
// in this thread's.
BENCHMARK(BM_Deframer_1KBMessages)->UseRealTime()->MinTime(1.0);

void BM_Deframer_10MBClassAFile(benchmark::State& state)
{
    Unit& unit = TheUnit();
    UdpSender sender(unit.FeedPort());
    const Bytes file = Content(10 * 1024 * 1024);
    long lFiles = 0;
    for (auto _ : state) {
        const std::string name = "/zdn/data/bench" + std::to_string(lFiles) + ".dat";
        const auto packets = Encode(static_cast<uint32_t>(900000 + lFiles), file,
                                    "=" + name + " checksum=" + std::to_string(lFiles + 1) + " modtime=0");
        // Read before sending; taken afterwards, it could already include this file and the wait
        // would ask for one record too many.
        const long lBefore = unit.Server().Received();
        sender.Send(packets);
        unit.Server().WaitFor(lBefore + 1);
        // Reading back, comparing and deleting the file are kept out of the measured time.
        state.PauseTiming();
        const std::string arrived = unit.DataFile("bench" + std::to_string(lFiles) + ".dat");
        std::ifstream in(arrived, std::ios::binary);
        const Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(arrived);
        if (content != file) {
            benchcheck::Fail(state, "the file arrived damaged");
            break;
        }
        state.ResumeTiming();
        ++lFiles;
    }
    state.SetItemsProcessed(lFiles);
    state.SetBytesProcessed(static_cast<int64_t>(lFiles) * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_Deframer_10MBClassAFile)->UseRealTime()->Iterations(3);

void BM_UdpSink_1KBMessages(benchmark::State& state)
{
    UdpSink sink;
    UdpSender sender(sink.Port());
    const Bytes body = Content(1024);
    long lPackets = 0, lSent = 0;
    for (auto _ : state) {
        // The sink only counts datagrams, so IDs may start at 0 again in each run.
        const auto packets = Encode(static_cast<uint32_t>(lSent), body, "");
        sender.Send(packets);
        lPackets += static_cast<long>(packets.size());
        ++lSent;
    }
    // Waits for the packets still queued, after the timed loop, so the rate is that of encoding
    // and paced sending.
    sink.WaitFor(lPackets);
    state.SetItemsProcessed(lSent);
    state.SetBytesProcessed(static_cast<int64_t>(lSent) * 1024);
}
BENCHMARK(BM_UdpSink_1KBMessages)->UseRealTime()->MinTime(1.0);

void BM_UdpSink_10MBFile(benchmark::State& state)
{
    UdpSink sink;
    UdpSender sender(sink.Port());
    const Bytes file = Content(10 * 1024 * 1024);
    long lPackets = 0, lFiles = 0;
    for (auto _ : state) {
        // The description can stay the same for each file because nothing parses it here. One file
        // makes 21058 packets: address, description and 21056 segments, the last of 370 bytes.
        const auto packets = Encode(static_cast<uint32_t>(lFiles), file, "=/zdn/data/x checksum=1 modtime=0");
        sender.Send(packets);
        lPackets += static_cast<long>(packets.size());
        ++lFiles;
    }
    sink.WaitFor(lPackets);
    state.SetItemsProcessed(lFiles);
    state.SetBytesProcessed(static_cast<int64_t>(lFiles) * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_UdpSink_10MBFile)->UseRealTime()->Iterations(3);

}  // namespace

VEK_CHECKED_BENCHMARK_MAIN()
