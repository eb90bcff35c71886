// Records of the synchronous card's message link, as they travel between the
// card driver and the processes that opened one of its ports.
//
// A port is a local sequenced-packet socket at the device's path; every record
// is one packet:
//
//   offset  size  content
//   0       4     kind: 1 message, 2 control request, 3 control request answer
//   4       4     flags of the message (RS_HIPRI for a high-priority message)
//   8       4     length of the control part, -1 when there is none
//   12      4     length of the data part, -1 when there is none
//   16      ...   control part, then data part
//
// All numbers big-endian. Messages travel on the port's socket. Control
// requests and their answers travel on a control channel of their own, a
// sequenced-packet socket pair whose one end the opening process hands to the
// driver as the first packet of the port (kind 4, no parts, the descriptor
// passed alongside). So a port's socket only ever holds messages, and the
// descriptor shows input exactly while a message (or the rest of one) waits.
// A control request carries its command and time-out (two 32-bit words) as
// control part and its argument bytes as data part; its answer carries the
// result and the error number (two 32-bit words) as control part and the
// argument bytes handed back as data part.
#pragma once

#include <cstdint>
#include <vector>

namespace cardlink {

enum RecordKind : uint32_t {
    k_eMessage = 1,
    k_eIoctlRequest = 2,
    k_eIoctlAnswer = 3,
    k_eControlChannel = 4,
};

inline constexpr int k_iHeaderSize = 16;
// Largest control part and data part a record may carry.
inline constexpr int k_iMaxControl = 4096;
inline constexpr int k_iMaxData = 65536;

struct Record {
    uint32_t uiKind = k_eMessage;
    uint32_t uiFlags = 0;
    bool bHasControl = false;
    std::vector<unsigned char> control;
    bool bHasData = false;
    std::vector<unsigned char> data;
};

// Sends one record; 0, or -1 with errno set (EMSGSIZE for parts too long).
int SendRecord(int fd, const Record& record);
// Receives one record, blocking. 1 with the record, 0 when the peer closed
// the link, -1 with errno set (EBADMSG for a malformed record). With bPeek
// the record stays queued on the socket.
int RecvRecord(int fd, Record& record, bool bPeek = false);
// Drops the record at the head of the socket's queue: 1, 0 when the peer
// closed the link, -1 with errno set.
int DropRecord(int fd);

// Hands the control channel's descriptor to the driver: 0, or -1 with errno.
int SendControlChannel(int fd, int iChannelFd);
// Takes the control channel's descriptor: the descriptor, or -1 (errno set;
// EPROTO when the first packet is not a control channel).
int RecvControlChannel(int fd);

}  // namespace cardlink
