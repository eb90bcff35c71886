/*
 * Checks how three kinds of payload records turn into packet bytes and back, on packets without a
 * link. Serialized records are compared with byte strings spelled out by hand, numbers standing
 * high byte first. For the way back, records read from complete packets and from ones cut short or
 * announcing too much, and the result code tells where the data ran out. Reading goes on from the
 * packet's read position, so a packet can be read back right after a record was serialized into
 * it, but must be reset before it takes another.
 */
#include "foundation/net/DataSocket.h"
#include "foundation/packet/CmdData.h"
#include "foundation/packet/NexoData.h"
#include "foundation/packet/Packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Bytes(const Packet& packet)
{
    // Built with the size, since the records are full of zero bytes that would end a C string.
    return std::string(reinterpret_cast<const char*>(packet.GetData()), static_cast<size_t>(packet.GetDataSize()));
}

// A packet holding bytes, read from its start.
struct Incoming : Packet {
    explicit Incoming(const std::string& bytes) : Packet(static_cast<DataSocket*>(nullptr))
    {
        Load(bytes.data(), static_cast<int>(bytes.size()));
    }
};

TEST(NexoData, AcknowledgementIsTwentyThreeBytes)
{
    NexoData ack;
    ack.m_iTarget = -1;
    ack.PutData("RA", 3);
    Packet packet(static_cast<DataSocket*>(nullptr));
    // Five 4-byte words and 3 data bytes: data length 3, a zero word, target -1, another zero word
    // and select length 0, then "RA" with its zero byte.
    EXPECT_EQ(ack.Serialize(packet), 23);
    EXPECT_EQ(Bytes(packet), std::string("\0\0\0\x03\0\0\0\0\xFF\xFF\xFF\xFF\0\0\0\0\0\0\0\0RA\0", 23));
}

TEST(NexoData, SelectTravelsBeforeTheDataAndRoundTrips)
{
    NexoData out;
    out.PutTarget(12);
    // A negative type and an expiration with its top bit set show that both survive the 4-byte
    // words unchanged.
    out.PutDataType(-7);
    out.m_ulMessageExpiration = 0xFEDCBA98u;
    out.PutSelect("x");
    out.PutData("GPI", 4);
    Packet packet(static_cast<DataSocket*>(nullptr));
    // 20 bytes of words, 2 for "x" and 4 for "GPI", both counted with their zero bytes. The select
    // length stands at offset 16, the select right behind it and the data last.
    EXPECT_EQ(out.Serialize(packet), 26);
    EXPECT_EQ(Bytes(packet).substr(16, 6), std::string("\0\0\0\x02x\0", 6));

    NexoData in;
    // An older select must give way to the one that arrives.
    in.PutSelect("old");
    EXPECT_EQ(in.Deserialize(packet), 0);
    EXPECT_EQ(in.Target(), 12);
    EXPECT_EQ(in.DataType(), -7);
    EXPECT_EQ(in.MessageExpiration(), 0xFEDCBA98u);
    EXPECT_STREQ(in.Select(), "x");
    EXPECT_EQ(in.DataLength(), 4u);
    EXPECT_STREQ(static_cast<const char*>(in.Data()), "GPI");

    NexoData copy(in);
    EXPECT_STREQ(copy.Select(), "x");
    EXPECT_STREQ(static_cast<const char*>(copy.Data()), "GPI");
    NexoData assigned;
    // Assignment, unlike copy construction above, is expected to print a line, so standard output
    // is captured around it.
    testing::internal::CaptureStdout();
    assigned = in;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "NexoData::operator=(): called. \n");
    EXPECT_EQ(assigned.Target(), 12);
    EXPECT_STREQ(assigned.Select(), "x");
}

TEST(NexoData, SerializeIntoANonEmptyPacketComplainsButAppends)
{
    NexoData record;
    record.PutData("RA", 3);
    Packet packet(static_cast<DataSocket*>(nullptr));
    packet.Load("1234", 4);
    testing::internal::CaptureStderr();
    // Serialize compares the packet's size with its own running total, which starts at 0. The 4
    // bytes already there put every step off by 4: the first finds 8 where it counted 4. The
    // record is appended nevertheless.
    EXPECT_EQ(record.Serialize(packet), 27);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("total = 4\nNexoData::Serialize(1) load error bytes loaded = 8\n"), std::string::npos);
    EXPECT_NE(err.find("NexoData::Serialize(7) load error bytes loaded = 27\n"), std::string::npos);
    EXPECT_EQ(err.find("Serialize(6)"), std::string::npos) << "no select, no step 6";
    // The closing 2327 is two numbers printed without a gap: 23 bytes counted and 27 in the
    // packet.
    EXPECT_NE(err.find("total = 23\nNexoData::Serialize(8) error total != packet.GetDataSize() 2327\n"),
              std::string::npos);
    EXPECT_EQ(Bytes(packet).substr(4), std::string("\0\0\0\x03\0\0\0\0\xFF\xFF\xFF\xFF\0\0\0\0\0\0\0\0RA\0", 23));
}

struct ShortCase {
    const char* name;
    std::string bytes;
    int iExpect;
};

// A short record and what the record keeps of it.
struct ShortRecordCase {
    const char* name;
    std::string bytes;
    int iExpect;
    unsigned uiLength;  // the data length announced
    bool bOldSelect;    // the select from before is still there
};

TEST(NexoData, DeserializeRefusesWhatDidNotArrive)
{
    // The four words ahead of the select length: data length 5, then 1, target 2 and 3.
    const std::string head = std::string("\0\0\0\x05\0\0\0\x01\0\0\0\x02\0\0\0\x03", 16);
    // Fields are kept as they are read, so a failure leaves the record partly changed. Ten bytes
    // end inside the third word, the target, when data length 3 is already stored. The old select
    // lasts until a select length has been read and is gone after that, even if the new one never
    // arrives. The literal is split after \x09 because the letters a and b would count as further
    // hex digits.
    const ShortRecordCase cases[] = {
        {"nothing", "", k_iNexoLengthShort, 0, true},
        {"ten bytes", std::string("\0\0\0\x03", 4) + std::string(6, '\0'), k_iNexoTargetShort, 3, true},
        {"no select length", head, k_iNexoSelectLengthShort, 5, true},
        {"select longer than the packet",
         head + std::string("\0\0\0\x09"
                            "ab",
                            6),
         k_iNexoSelectShort, 5, false},
        {"huge select length", head + std::string("\xFF\xFF\xFF\xF0", 4), k_iNexoSelectShort, 5, false},
        {"data shorter than announced",
         head + std::string("\0\0\0\0"
                            "abc",
                            7),
         k_iNexoDataShort, 5, false},
        {"huge data length", std::string("\xFF\xFF\xFF\xFF", 4) + head.substr(4) + std::string(4, '\0'),
         k_iNexoDataShort, 0xFFFFFFFFu, false},
    };
    for (const ShortRecordCase& c : cases) {
        Incoming packet(c.bytes);
        NexoData record;
        record.PutSelect("old");
        testing::internal::CaptureStderr();
        EXPECT_EQ(record.Deserialize(packet), c.iExpect) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        // The step number in the message is the result code with its sign turned.
        EXPECT_EQ(err, "NexoData::Deserialize(" + std::to_string(-c.iExpect) + ") unload error\n") << c.name;
        EXPECT_EQ(record.DataLength(), c.uiLength) << c.name;
        EXPECT_EQ(record.Select() != nullptr, c.bOldSelect) << c.name;

        // A length without its bytes is never read past the block.
        NexoData copy(record);
        Packet out(static_cast<DataSocket*>(nullptr));
        // 20 bytes are the five words, and "old" adds 4 with its zero byte. Data that was
        // announced but did not arrive adds nothing, not even for a length of 0xFFFFFFFF.
        EXPECT_EQ(copy.Serialize(out), 20 + (c.bOldSelect ? 4 : 0)) << c.name;
    }
}

TEST(NexoData, ReceivedTextsAreTerminated)
{
    // Select and data arrive without their zero bytes.
    Incoming packet(
        std::string("\0\0\0\x04\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\x03"
                    "ABC"
                    "PING",
                    27));
    NexoData record;
    // Fills the block with 100 z's first: without a zero byte set behind "PING", they would show
    // up as part of the text.
    record.PutData(std::string(100, 'z').data(), 100);
    ASSERT_EQ(record.Deserialize(packet), 0);
    EXPECT_STREQ(record.Select(), "ABC");
    EXPECT_STREQ(static_cast<const char*>(record.Data()), "PING");

    // Both lengths are 0. The data still gets a block, so its pointer can be read as a text, while
    // the select stays null.
    Incoming again(std::string("\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\0", 20));
    NexoData empty;
    ASSERT_EQ(empty.Deserialize(again), 0);
    ASSERT_NE(empty.Data(), nullptr);
    EXPECT_STREQ(static_cast<const char*>(empty.Data()), "") << "an empty block is an empty text";
    EXPECT_EQ(empty.Select(), nullptr);
}

TEST(NexoData, PutDataKeepsTheLargerBlockZeroFilled)
{
    NexoData record;
    record.PutData(std::string(100, 'z').data(), 100);
    const void* pvBlock = record.Data();
    record.PutData("0123456789", 10);
    // The 10 bytes fit into the block of 100, so it is reused at the same address, and the 90
    // bytes behind them are cleared of the old text.
    EXPECT_EQ(record.Data(), pvBlock);
    EXPECT_EQ(record.DataLength(), 10u);
    const char* psz = static_cast<const char*>(record.Data());
    EXPECT_EQ(std::string(psz + 10, 90), std::string(90, '\0'));
}

TEST(NexoData, PrintLayout)
{
    NexoData record;
    record.PutData("RA", 3);
    testing::internal::CaptureStdout();
    record.Print(1);
    record.Print(0);
    // Covers the output of both calls together. A dump line has room for 16 bytes, so the 13
    // missing ones are padded with 3 blanks each in the hex part and 1 each in the text part. The
    // zero byte shows as a dot.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "#### Nexo::Print() \n\n ---> Target      = -1\n ---> Data Length = 3\n ---> Expiration  = 0\n"
              " ---> Data Type   = 0\n ---> Data Block  = \n\n"
              "0000  52 41 00 " +
                  std::string(13 * 3, ' ') + "   RA." + std::string(13, ' ') + "\n\n");
}

TEST(CmdData, SerializedBytesAndControlWord)
{
    CmdData cmd(2, 7, 5, k_ulEStore | k_ulFinal, 3, "xyz");
    Packet packet(static_cast<DataSocket*>(nullptr));
    EXPECT_EQ(cmd.Serialize(packet), 15);
    // 2 bytes of data length, 2 of priority, 4 of message id and a 4-byte control word, then the
    // data: 12 + 3 = 15. The control word has the flags in its top byte, here 0x11, and the
    // sequence 5 in the 24 bits below.
    EXPECT_EQ(Bytes(packet), std::string("\0\x03\0\x02\0\0\0\x07\x11\0\0\x05xyz", 15));
    EXPECT_EQ(cmd.Sequence(), 5u);
    EXPECT_TRUE(cmd.IsEStore());
    EXPECT_TRUE(cmd.IsFinal());
    EXPECT_FALSE(cmd.IsAddress());
    testing::internal::CaptureStderr();
    cmd.Print(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cmd: id=7 seq=5 len=3 pr=2 ctl=11\n");

    CmdData seq(0, 0, 5, k_ulFinal, 0, nullptr);
    // 0x01000001 is wider than 24 bits: only the 1 is kept as the sequence, and the flags read as
    // before.
    seq.PutSequence(0x01000001);
    EXPECT_TRUE(seq.IsFinal());
    EXPECT_FALSE(seq.IsEStore());
    EXPECT_EQ(seq.Sequence(), 1u);

    CmdData in;
    EXPECT_EQ(in.Deserialize(packet), 0);
    EXPECT_EQ(in.MessageID(), 7u);
    EXPECT_EQ(in.Priority(), 2);
    // Only 3 data bytes arrived; the fourth is the zero byte that ends the block.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in.Data()), 4), std::string("xyz\0", 4));
    CmdData copy(in);
    CmdData assigned;
    assigned = in;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(assigned.Data()), 3), "xyz");
    EXPECT_EQ(assigned.Control(), in.Control());
}

TEST(CmdData, DeserializeShortAndPutDataAtOffset)
{
    // One byte less than the 12 of the header.
    Incoming eleven(std::string(11, '\0'));
    CmdData cmd;
    EXPECT_EQ(cmd.Deserialize(eleven), k_iPayloadHeaderShort);
    // The header announces 0x0064 = 100 data bytes, but only 50 follow.
    Incoming half(std::string("\0\x64\0\0\0\0\0\0\0\0\0\0", 12) + std::string(50, 'd'));
    EXPECT_EQ(cmd.Deserialize(half), k_iPayloadDataShort);

    CmdData offset;
    // The length runs from the start of the block and includes the gap before the offset: 10 + 4 =
    // 14.
    offset.PutData("abcd", 4, 10);
    EXPECT_EQ(offset.DataLength(), 14u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(offset.Data(10)), 4), "abcd");
}

TEST(QUAVData, SerializedLayoutAndRoundTrip)
{
    QUAVData quav;
    quav.PutAddress("AB");
    quav.PutData("\x01\x02", 2);
    quav.PutSource(3);
    quav.PutStorage(g_eStoreFile);
    Packet packet(static_cast<DataSocket*>(nullptr));
    // 40 bytes of fixed fields, 3 for "AB" with its zero byte, 4 for the URL length, which is 0
    // here, and 2 data bytes.
    EXPECT_EQ(quav.Serialize(packet), 49);
    const std::string bytes = Bytes(packet);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\0\x03", 4));
    EXPECT_EQ(bytes.substr(8, 8), std::string("\0\0\0\x02\0\0\0\x03", 8));
    EXPECT_EQ(bytes.substr(40), std::string("AB\0\0\0\0\0\x01\x02", 9));

    quav.PutFileURL("file:/zdn/x");
    // Without the reset the second record would land behind the first, and the first would be read
    // back.
    packet.Reset();
    quav.Serialize(packet);
    QUAVData in;
    EXPECT_EQ(in.Deserialize(packet), 0);
    EXPECT_STREQ(in.Address(), "AB");
    EXPECT_STREQ(in.FileURL(), "file:/zdn/x");
    EXPECT_EQ(in.Source(), 3);
    EXPECT_EQ(in.Storage(), g_eStoreFile);
    EXPECT_EQ(in.DataLength(), 2u);

    // The cuts follow the layout of the record without a URL: the address starts at 40, the URL
    // length at 43 and the data at 47. 41 bytes hold one address byte of three, 45 half of the URL
    // length, and 48 one data byte of two. A cut URL length gives the same code as missing data.
    const ShortCase cases[] = {
        {"info short", std::string(39, '\0'), k_iPayloadHeaderShort},
        {"address short", bytes.substr(0, 41), k_iPayloadAddressShort},
        {"URL length short", bytes.substr(0, 45), k_iPayloadDataShort},
        {"URL short",
         bytes.substr(0, 43) + std::string("\0\0\0\x09"
                                           "ab",
                                           6),
         k_iPayloadUrlShort},
        {"data short", bytes.substr(0, 48), k_iPayloadDataShort},
    };
    for (const ShortCase& c : cases) {
        Incoming shortPacket(c.bytes);
        QUAVData record;
        EXPECT_EQ(record.Deserialize(shortPacket), c.iExpect) << c.name;
    }
}

}  // namespace
