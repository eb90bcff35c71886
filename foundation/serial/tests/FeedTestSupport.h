// Feed messages for the link tests: the flag-framed bytes a feed sender puts
// on the link (the message and its CRC-16), and their receipt as one
// message-mode packet.
#pragma once

#include "foundation/net/SocketCnt.h"
#include "foundation/packet/CmdData.h"
#include "foundation/packet/Packet.h"
#include "platform/bytes/ByteOrder.h"

#include <gtest/gtest.h>

#include <string>

namespace linktest {

// One message in the flag framing.
inline std::string FlagFrame(const std::string& payload)
{
    unsigned char head[4] = {0x16, 0x16, 0, 0};
    byteorder::PutBe16(head + 2, static_cast<uint16_t>(payload.size()));
    return std::string(reinterpret_cast<const char*>(head), 4) + payload + "\x17\x17";
}

struct FeedMessage {
    int iPriority;
    unsigned long ulMessageID;
    unsigned long ulSequence;
    unsigned long ulFlags;
    std::string text;

    CmdData Make() const
    {
        return CmdData(iPriority, ulMessageID, ulSequence, ulFlags, unsigned(text.size()), text.data());
    }
    // The message and its CRC, flag-framed.
    std::string Frame() const
    {
        Packet builder(static_cast<SocketCnt*>(nullptr));
        Make().Serialize(builder);
        builder.AppendCRC();
        return FlagFrame(std::string(reinterpret_cast<const char*>(builder.GetData()), size_t(builder.GetDataSize())));
    }
    // Receives one packet from the link and checks that it is this message
    // with a good CRC.
    void ExpectReceivedOn(SocketCnt& link) const
    {
        Packet received(&link);
        ASSERT_EQ(received.Receive(1), 1);
        EXPECT_EQ(received.CheckCRC(), 1);
        received.StripCRC();
        CmdData message;
        ASSERT_EQ(message.Deserialize(received), 0);
        EXPECT_EQ(message.Priority(), iPriority);
        EXPECT_EQ(message.MessageID(), ulMessageID);
        EXPECT_EQ(message.Sequence(), ulSequence);
        EXPECT_EQ(message.Control() & 0xFF000000UL, ulFlags);
        ASSERT_EQ(message.DataLength(), text.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(message.Data()), text.size()), text);
    }
};

}  // namespace linktest
