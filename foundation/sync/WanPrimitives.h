// Control messages exchanged with the synchronous card's driver: 32-bit
// big-endian words at fixed offsets of a control part of at most 44 bytes.
#pragma once

#include "platform/bytes/ByteOrder.h"

#include <cstdint>
#include <cstring>

// Message types (wan_type, the first word of every control message).
inline constexpr uint32_t WAN_SID = 1;  // set the subnet id
inline constexpr uint32_t WAN_REG = 2;  // register for the subnet
inline constexpr uint32_t WAN_CTL = 3;  // connection control
inline constexpr uint32_t WAN_MSG = 4;  // control part of a data message

// Connection-control commands (low byte of wan_command).
inline constexpr uint32_t WC_CONNECT = 1;  // driver: line connected
inline constexpr uint32_t WC_CONCNF = 2;   // reply: connect confirmed
inline constexpr uint32_t WC_DISC = 3;     // driver: disconnected

// Break request passed to the driver as a control request, and its argument.
inline constexpr int W_TSBREAK = ('W' << 8) | 12;
inline constexpr int k_iBreakArgument = 3500;

// Sizes of the control messages.
inline constexpr int k_iWanSidSize = 8;
inline constexpr int k_iWanRegSize = 8;
inline constexpr int k_iWanCtlSize = 44;
inline constexpr int k_iWanMsgSize = 12;
inline constexpr int k_iWanErrSize = 12;

// Word offsets inside the control messages.
inline constexpr int k_iWanType = 0;
inline constexpr int k_iWanSnid = 4;      // wan_sid, wan_reg, wan_err
inline constexpr int k_iWanCommand = 4;   // wan_ctl, wan_msg
inline constexpr int k_iWanRemType = 8;   // wan_ctl
inline constexpr int k_iWanRemSize = 12;  // wan_ctl
inline constexpr int k_iWanRemAddr = 16;  // wan_ctl, 20 bytes
inline constexpr int k_iWanRemAddrSize = 20;
inline constexpr int k_iWanStatus = 36;  // wan_ctl
inline constexpr int k_iWanDiag = 40;    // wan_ctl
inline constexpr int k_iWanPhase = 8;    // wan_msg
inline constexpr int k_iWanErrDiag = 8;  // wan_err

// The union of the control messages: 44 bytes, read and written word by word.
struct WAN_primitives {
    unsigned char m_aucBytes[k_iWanCtlSize];

    uint32_t Word(int iOffset) const { return byteorder::GetBe32(m_aucBytes + iOffset); }
    void SetWord(int iOffset, uint32_t uiValue) { byteorder::PutBe32(m_aucBytes + iOffset, uiValue); }
    void Clear() { std::memset(m_aucBytes, 0, sizeof(m_aucBytes)); }
};
static_assert(sizeof(WAN_primitives) == 44, "the control messages' union is 44 bytes");
