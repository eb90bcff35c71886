/*
 * Exercises the packet buffer byte by byte: its CRCs, loading and reading, cutting data into
 * fragments and joining them again, and whole messages over a TCP connection. The fragment tests
 * work on a Unix socket pair: a packet sits on one end, and the test writes hand-built fragments
 * to the other or reads there what the packet sent. The buffer tests need no link and pass a null
 * socket. Sent packets draw their ids from a counter shared by the whole process, so ids are
 * compared with each other and not with fixed numbers.
 */
#include "foundation/net/DataSocket.h"
#include "foundation/net/SocketCnt.h"
#include "foundation/net/tests/NetTestUtil.h"
#include "foundation/packet/Packet.h"
#include "platform/bytes/ByteOrder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <poll.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

uint16_t Crc16(const std::string& bytes)
{
    // Each byte is taken as unsigned, so values from 0x80 up enter the sum as 128 to 255 and not
    // as negative numbers.
    CRC16Generator crc;
    for (unsigned char c : bytes)
        crc += c;
    return crc();
}

std::string Be32(uint32_t v)
{
    // High byte first, so 0x80000001 becomes 80 00 00 01. The string is built with its length
    // because any of the bytes may be zero.
    unsigned char bytes[4];
    byteorder::PutBe32(bytes, v);
    return std::string(reinterpret_cast<const char*>(bytes), 4);
}

const unsigned char* At(const std::string& bytes, size_t n)
{
    // Points into the string's own storage, so it holds only while that string lives unchanged.
    return reinterpret_cast<const unsigned char*>(bytes.data()) + n;
}

// One fragment as it travels: 16-bit length, packet id, index word, data.
std::string Fragment(uint32_t uiID, uint32_t uiWord, const std::string& data)
{
    unsigned char length[2];
    // The length counts the 8 header bytes and the data but not itself: 504 data bytes give 512,
    // "ok" gives 10.
    byteorder::PutBe16(length, static_cast<uint16_t>(8 + data.size()));
    return std::string(reinterpret_cast<const char*>(length), 2) + Be32(uiID) + Be32(uiWord) + data;
}

// A packet in fragmenting mode on one end of a socket pair.
struct FragmentLink {
    FragmentLink()
    {
        int fds[2];
        // A stream keeps no message boundaries, just like TCP, so only the length prefix tells
        // where a fragment ends.
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        socket.reset(new DataSocket(fds[0]));
        peer = fds[1];
    }
    ~FragmentLink() { close(peer); }
    void Put(const std::string& bytes) const { (void)!write(peer, bytes.data(), bytes.size()); }
    std::string Take(size_t n) const
    {
        std::string bytes(n, '\0');
        // A stream read may return fewer bytes than asked for, hence the loop. It blocks until n
        // bytes are there; at end of stream or on an error the result is shorter, which callers
        // see by its size.
        size_t done = 0;
        while (done < n) {
            const ssize_t got = read(peer, &bytes[done], n - done);
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        return bytes.substr(0, done);
    }
    std::unique_ptr<DataSocket> socket;
    int peer;
};

std::string Contents(const Packet& packet)
{
    // The whole data from its first byte, whatever has been unloaded before.
    return std::string(reinterpret_cast<const char*>(packet.GetData()), static_cast<size_t>(packet.GetDataSize()));
}

TEST(CRC, CheckValues)
{
    // With no bytes added the generator yields 0xFFFF, so an empty packet's CRC is not zero.
    EXPECT_EQ(Crc16(""), 0xFFFF);
    EXPECT_EQ(Crc16("abc"), 0x3C5F);
    EXPECT_EQ(Crc16("123456789"), 0x6EB4);
    CRC32Generator crc32;
    for (char c : std::string("123456789"))
        crc32 += static_cast<UCHAR>(c);
    EXPECT_EQ(crc32(), 0xCBF43926u);
}

TEST(PacketCRC, CheckStripAndAppend)
{
    // The cast picks the constructor; a bare nullptr would fit both the DataSocket and the
    // SocketCnt one.
    Packet packet(static_cast<DataSocket*>(nullptr));
    // 0x3C5F is the CRC-16 of "abc", stored high byte first. The same two bytes behind "abd" must
    // fail further down.
    packet.Load("abc\x3C\x5F", 5);
    EXPECT_EQ(packet.CheckCRC(), 1);
    EXPECT_EQ(packet.GetDataSize(), 5);
    packet.StripCRC();
    EXPECT_EQ(Contents(packet), "abc");

    packet.Reset();
    packet.Load("abd\x3C\x5F", 5);
    packet.SetCRCDebug(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(packet.CheckCRC(), 0);
    // The dump shows the CRC bytes as characters too: 0x3C is '<' and 0x5F is '_'.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CRC dump [abd<_] DONE\n");

    packet.Reset();
    packet.Load("\x01", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(packet.CheckCRC(), 0) << "fewer than 2 bytes fail";
    testing::internal::GetCapturedStdout();
    // Taking 2 bytes off a single one has to stop at 0; the size is unsigned and would wrap
    // around.
    packet.StripCRC();
    EXPECT_EQ(packet.GetDataSize(), 0);

    // A buffer full to within one byte grows for the CRC.
    packet.Reset();
    const std::string filler(511, 'x');
    // 511 data bytes and 2 for the CRC make 513, one more than the 512 a packet's buffer starts
    // with.
    packet.Load(filler.data(), 511);
    packet.AppendCRC();
    ASSERT_EQ(packet.GetDataSize(), 513);
    const uint16_t usCRC = Crc16(filler);
    EXPECT_EQ(byteorder::GetBe16(reinterpret_cast<const unsigned char*>(packet.GetData()) + 511), usCRC);
    EXPECT_EQ(packet.CheckCRC(), 1);
}

TEST(PacketLoad, UnloadFollowsTheReadPosition)
{
    Packet packet(static_cast<DataSocket*>(nullptr));
    EXPECT_EQ(packet.Load("hello", 5), 5);
    char buf[8] = {};
    EXPECT_EQ(packet.Unload(buf, 0), 0);
    EXPECT_EQ(packet.Unload(buf, 2), 2);
    EXPECT_EQ(packet.Unload(buf, 8), 3) << "only what remains";
    EXPECT_EQ(std::string(buf, 3), "llo");
    EXPECT_EQ(packet.Unload(buf, 1), 0);
    const std::string big(2000, 'y');
    // Load appends at the end of the data and not at the read position: 5 + 2000 = 2005, although
    // the first 5 bytes were already read.
    EXPECT_EQ(packet.Load(big.data(), 2000), 2005);
    EXPECT_EQ(Contents(packet), "hello" + big);
}

struct FragmentCase {
    size_t uiSize;
    std::vector<std::pair<size_t, uint32_t>> fragments;  // data bytes and index word
};

TEST(PacketFragments, CutAndReassembled)
{
    // The low bits of the index word count fragments from 0 and the top bit marks the last one.
    // 505 bytes are cut into 504 + 1 with words 0 and 0x80000001. 1008 bytes fill exactly two
    // fragments, so the second carries the mark and no empty third one follows.
    const FragmentCase cases[] = {
        {504, {{504, 0x80000000u}}},
        {505, {{504, 0}, {1, 0x80000001u}}},
        {1008, {{504, 0}, {504, 0x80000001u}}},
        {1, {{1, 0x80000000u}}},
    };
    for (const FragmentCase& c : cases) {
        FragmentLink link;
        Packet sender(link.socket.get());
        std::string data(c.uiSize, '\0');
        // The pattern repeats every 256 bytes, which does not divide 504: byte 0 is 0 but byte 504
        // is 200, so swapped or doubled fragments would show.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 7);
        sender.Load(data.data(), static_cast<int>(data.size()));
        // Send returns the data bytes without the headers, and leaves the packet empty for its
        // next use.
        ASSERT_EQ(sender.Send(), static_cast<int>(c.uiSize)) << c.uiSize;
        EXPECT_EQ(sender.GetDataSize(), 0);
        std::string wire;
        uint32_t uiID = 0;
        size_t uiOffset = 0;
        for (const auto& [uiBytes, uiWord] : c.fragments) {
            // 2 bytes of length, 4 of packet id and 4 of index word.
            const std::string head = link.Take(10);
            ASSERT_EQ(head.size(), 10u);
            EXPECT_EQ(byteorder::GetBe16(At(head, 0)), 8 + uiBytes);
            const uint32_t uiThisID = byteorder::GetBe32(At(head, 2));
            if (uiID == 0)
                uiID = uiThisID;
            EXPECT_EQ(uiThisID, uiID) << "one id for all fragments";
            EXPECT_EQ(head.substr(6, 4), Be32(uiWord)) << c.uiSize;
            const std::string body = link.Take(uiBytes);
            EXPECT_EQ(body, data.substr(uiOffset, uiBytes));
            uiOffset += uiBytes;
            wire += head + body;
        }
        // The same bytes reassemble on a receiving packet.
        FragmentLink back;
        Packet receiver(back.socket.get());
        back.Put(wire);
        // A single blocking call collects all fragments of the packet.
        EXPECT_EQ(receiver.Receive(1), k_iPacketComplete);
        EXPECT_EQ(Contents(receiver), data);
    }
}

TEST(PacketFragments, IdsCountUpAcrossPacketsAndEmptySendsNothing)
{
    FragmentLink link;
    Packet first(link.socket.get());
    Packet second(link.socket.get());
    // If the empty packet did put a fragment on the link, the 22 bytes taken below would begin
    // with it.
    EXPECT_EQ(first.Send(), 0);
    first.Load("a", 1);
    second.Load("b", 1);
    first.Send();
    second.Send();
    // A fragment with 1 data byte travels as 2 + 8 + 1 = 11 bytes. The low byte of its id is at
    // offset 5, for the second packet at 11 + 5 = 16.
    const std::string wire = link.Take(22);
    const uint32_t uiFirst = static_cast<uint8_t>(wire[5]);
    EXPECT_EQ(static_cast<uint32_t>(static_cast<uint8_t>(wire[16])), uiFirst + 1) << "ids 1, 2, ... per process";
}

TEST(PacketFragments, ReassemblyErrorsAndRecovery)
{
    FragmentLink link;
    Packet packet(link.socket.get());
    const std::string a(504, 'a');
    char byte;

    // A new packet while one is incomplete: -3, then -4, then normal.
    link.Put(Fragment(100, 0, a));
    link.Put(Fragment(101, 0, a));
    link.Put(Fragment(101, 0x80000001u, "b"));
    link.Put(Fragment(102, 0x80000000u, "ok"));
    // This one call takes the first fragment of 100 and then that of 101, which breaks the packet
    // off. Only index 1 of packet 101 is left, so the next call reports it as out of order; 102
    // starts at index 0 and comes through whole.
    EXPECT_EQ(packet.Receive(1), k_iPacketForeign);
    EXPECT_EQ(packet.Unload(&byte, 1), 0) << "nothing while resynchronising";
    EXPECT_EQ(packet.Receive(1), k_iPacketOutOfOrder);
    EXPECT_EQ(packet.Receive(1), k_iPacketComplete);
    EXPECT_EQ(Contents(packet), "ok");

    // A lost middle fragment: -4 for it and every later one of that packet.
    link.Put(Fragment(103, 0, a));
    // Index 2 arrives where 1 is due. The first call uses up fragments 0 and 2, the second call
    // the last fragment.
    link.Put(Fragment(103, 2, a));
    link.Put(Fragment(103, 0x80000003u, "z"));
    link.Put(Fragment(104, 0x80000000u, "next"));
    EXPECT_EQ(packet.Receive(1), k_iPacketOutOfOrder);
    EXPECT_EQ(packet.Receive(1), k_iPacketOutOfOrder);
    EXPECT_EQ(packet.Receive(1), k_iPacketComplete);
    EXPECT_EQ(Contents(packet), "next");

    // Shorter than a header.
    link.Put(std::string("\x00\x03xyz", 5));
    link.Put(Fragment(105, 0x80000000u, "after"));
    EXPECT_EQ(packet.Receive(1), k_iPacketBadSize);
    EXPECT_EQ(packet.Receive(1), k_iPacketComplete);
    EXPECT_EQ(Contents(packet), "after");
}

TEST(PacketFragments, NonBlockingContinuesAPartialPacket)
{
    FragmentLink link;
    Packet packet(link.socket.get());
    EXPECT_EQ(packet.Receive(0), k_iPacketPending);
    const std::string a(504, 'a');
    link.Put(Fragment(200, 0, a));
    EXPECT_EQ(packet.Receive(0), k_iPacketPending) << "first fragment taken, the rest not there yet";
    link.Put(Fragment(200, 0x80000001u, "b"));
    // The packet keeps the data, id and expected index between calls, so this call only has to add
    // the second fragment.
    EXPECT_EQ(packet.Receive(0), k_iPacketComplete);
    EXPECT_EQ(Contents(packet), a + "b");
}

TEST(PacketFragments, EndlessPacketIsBounded)
{
    FragmentLink link;
    Packet packet(link.socket.get());
    const std::string a(504, 'a');
    // Past the bound by a few fragments, and then its last fragment after all.
    const unsigned uiFragments = (k_uiMaxPacketSize / 504 + 1 + 63) / 64 * 64 + 64;
    int iResult = 0;
    // Over 16 MB do not fit into the socket's buffers; written from the receiving thread, they
    // would block it before it could read.
    std::thread writer([&] {
        for (unsigned i = 0; i < uiFragments; i += 64) {
            std::string chunk;
            for (unsigned j = i; j < i + 64; ++j)
                chunk += Fragment(300, j + 1 == uiFragments ? (j | 0x80000000u) : j, a);
            link.Put(chunk);
        }
        link.Put(Fragment(301, 0x80000000u, "fresh"));
    });
    while ((iResult = packet.Receive(1)) == k_iPacketPending) {
    }
    EXPECT_EQ(iResult, k_iPacketTooLarge);
    // The rest of the refused packet is not taken as a packet of its own,
    // its last fragment included; the next packet arrives.
    int iLast = 0;
    // Whatever is left of the refused packet must give failures below 0; a pending result would
    // fail here as well.
    while ((iLast = packet.Receive(1)) != k_iPacketComplete)
        ASSERT_LT(iLast, 0);
    writer.join();
    ASSERT_EQ(packet.GetDataSize(), 5);
    EXPECT_EQ(Contents(packet), "fresh");
}

TEST(PacketFragments, LowerBoundSetForOnePacket)
{
    FragmentLink link;
    Packet packet(link.socket.get());
    // 504 + 504 = 1008 passes the bound of 1000 at the second fragment, even when that fragment is
    // the last. The bound stays in force for all three packets.
    packet.SetMaxSize(1000);
    const std::string a(504, 'a');
    // One packet that never ends, one that ends past the bound, one within.
    link.Put(Fragment(400, 0, a) + Fragment(400, 1, a));
    link.Put(Fragment(401, 0, a) + Fragment(401, 0x80000001u, a));
    link.Put(Fragment(402, 0x80000000u, "small"));
    EXPECT_EQ(packet.Receive(1), k_iPacketTooLarge);
    EXPECT_EQ(packet.Receive(1), k_iPacketTooLarge);
    EXPECT_EQ(packet.Receive(1), 1);
    EXPECT_EQ(Contents(packet), "small");
}

TEST(PacketFragments, DroppedLinkIsAnError)
{
    FragmentLink link;
    Packet packet(link.socket.get());
    close(link.peer);
    // Keeps the destructor from closing the same number again, which may belong to another
    // descriptor by then; close(-1) merely fails.
    link.peer = -1;
    // A closed peer is an error even without blocking, while an open link with nothing to read is
    // only pending.
    EXPECT_EQ(packet.Receive(0), k_iPacketLinkError);
    EXPECT_EQ(packet.Receive(1), k_iPacketLinkError);
}

TEST(PacketMessages, OneMessagePerPacket)
{
    SocketCnt server(g_eTCP, g_eServer);
    ASSERT_EQ(server.Open("127.0.0.1", std::to_string(FreePort()).c_str(), nullptr, nullptr), 0);
    SocketCnt client(g_eTCP, g_eClient);
    ASSERT_EQ(client.Open("127.0.0.1", std::to_string(BoundPort(server.GetSocketFd())).c_str(), nullptr, nullptr), 0);
    pollfd entry{server.GetSocketFd(), POLLIN, 0};
    // A listening socket turns readable once a connection waits to be accepted. The wait ends
    // after 5 seconds at the latest, and the null check below catches a missing client.
    poll(&entry, 1, 5000);
    std::unique_ptr<SocketCnt> data(server.GetClient());
    ASSERT_NE(data, nullptr);

    Packet out(&client);
    Packet in(data.get());
    EXPECT_EQ(in.Receive(0), k_iPacketPending);
    EXPECT_EQ(out.Send(), 0) << "an empty packet is an empty message";
    // The empty message does arrive and is used up, but reads as pending because it brings no
    // data.
    EXPECT_EQ(in.Receive(1), k_iPacketPending);
    out.Load("abc", 3);
    out.AppendCRC();
    EXPECT_EQ(out.Send(), 5);
    EXPECT_EQ(in.Receive(1), k_iPacketComplete);
    EXPECT_EQ(in.CheckCRC(), 1);
    in.StripCRC();
    EXPECT_EQ(Contents(in), "abc");

    // In message mode data is not cut into fragments: 513 bytes are refused, and the packet is
    // emptied all the same.
    const std::string big(513, 'q');
    out.Load(big.data(), 513);
    testing::internal::CaptureStderr();
    EXPECT_EQ(out.Send(), k_iPacketSendRefused);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SendMsg error: -102\n");
    EXPECT_EQ(out.GetDataSize(), 0);

    // The packet still holds "abc", so 3 + 513 = 516 bytes push its buffer beyond the initial 512.
    // The failure below comes from that and not from the one-byte message.
    in.Load(big.data(), 513);
    out.Load("x", 1);
    out.Send();
    EXPECT_EQ(in.Receive(1), k_iPacketLinkError) << "a grown buffer no longer fits the framing";
}

}  // namespace
