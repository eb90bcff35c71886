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
// All numbers big-endian. A control request carries its command and time-out
// (two 32-bit words) as control part and its argument bytes as data part; its
// answer carries the result and the error number (two 32-bit words) as
// control part and the argument bytes handed back as data part.
#pragma once

#include <cstdint>
#include <vector>

namespace cardlink {

enum RecordKind : uint32_t {
    k_eMessage = 1,
    k_eIoctlRequest = 2,
    k_eIoctlAnswer = 3,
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
// the link, -1 with errno set (EBADMSG for a malformed record).
int RecvRecord(int fd, Record& record);

// Big-endian 32-bit words inside control parts.
uint32_t GetWord(const unsigned char* pucBytes);
void PutWord(unsigned char* pucBytes, uint32_t uiValue);

}  // namespace cardlink
