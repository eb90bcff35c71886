/*
 * Turns records into single packets and back, and passes one descriptor across a socket. Senders
 * check sizes first, so a record that goes out fits the fixed buffer RecvRecord reads into; the
 * receiver checks the lengths again against the packet's real size before it fills the record.
 * RecvRecord can peek, and DropRecord then removes what was peeked at.
 */
#include "platform/cardlink/CardWire.h"

#include "platform/bytes/ByteOrder.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cardlink {

int SendRecord(int fd, const Record& record)
{
    if (record.control.size() > size_t(k_iMaxControl) || record.data.size() > size_t(k_iMaxData)) {
        errno = EMSGSIZE;
        return -1;
    }
    // An absent part is sent as length -1 and an empty one as 0, so the receiver can tell them
    // apart.
    std::vector<unsigned char> packet(k_iHeaderSize);
    byteorder::PutBe32(&packet[0], record.uiKind);
    byteorder::PutBe32(&packet[4], record.uiFlags);
    byteorder::PutBe32(&packet[8], record.bHasControl ? uint32_t(record.control.size()) : uint32_t(-1));
    byteorder::PutBe32(&packet[12], record.bHasData ? uint32_t(record.data.size()) : uint32_t(-1));
    if (record.bHasControl)
        packet.insert(packet.end(), record.control.begin(), record.control.end());
    if (record.bHasData)
        packet.insert(packet.end(), record.data.begin(), record.data.end());
    ssize_t iSent;
    do {
        // MSG_NOSIGNAL makes a closed peer show as EPIPE instead of raising SIGPIPE.
        iSent = send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    } while (iSent < 0 && errno == EINTR);
    if (iSent != ssize_t(packet.size()))
        return -1;
    return 0;
}

namespace {

// The packet that hands over the control channel: a bare header with room
// for one descriptor passed alongside.
struct ChannelPacket {
    unsigned char aucPacket[k_iHeaderSize] = {};
    iovec vec{aucPacket, sizeof(aucPacket)};
    // CMSG_FIRSTHDR hands out a cmsghdr pointer into these bytes, hence the alignment.
    alignas(cmsghdr) char acSpace[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};

    ChannelPacket()
    {
        header.msg_iov = &vec;
        header.msg_iovlen = 1;
        header.msg_control = acSpace;
        header.msg_controllen = sizeof(acSpace);
    }
    // header and vec point into this same object; a copy would still point at the old one.
    ChannelPacket(const ChannelPacket&) = delete;
    ChannelPacket& operator=(const ChannelPacket&) = delete;
};

}  // namespace

// The kernel gives the receiver a descriptor of its own, so the caller keeps iChannelFd and must
// close it itself.
int SendControlChannel(int fd, int iChannelFd)
{
    ChannelPacket packet;
    unsigned char* aucPacket = packet.aucPacket;
    byteorder::PutBe32(&aucPacket[0], k_eControlChannel);
    byteorder::PutBe32(&aucPacket[4], 0);
    byteorder::PutBe32(&aucPacket[8], uint32_t(-1));
    byteorder::PutBe32(&aucPacket[12], uint32_t(-1));
    msghdr& header = packet.header;
    cmsghdr* pControl = CMSG_FIRSTHDR(&header);
    pControl->cmsg_level = SOL_SOCKET;
    pControl->cmsg_type = SCM_RIGHTS;
    pControl->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(pControl), &iChannelFd, sizeof(int));
    ssize_t iSent;
    do {
        iSent = sendmsg(fd, &header, MSG_NOSIGNAL);
    } while (iSent < 0 && errno == EINTR);
    return iSent == ssize_t(k_iHeaderSize) ? 0 : -1;
}

int RecvControlChannel(int fd)
{
    ChannelPacket packet;
    msghdr& header = packet.header;
    // Close-on-exec is set as the descriptor arrives, leaving no moment in which another thread's
    // exec could inherit it.
    const ssize_t iCount = recvmsg(fd, &header, MSG_CMSG_CLOEXEC);
    if (iCount < 0)
        return -1;
    int iChannelFd = -1;
    for (cmsghdr* p = CMSG_FIRSTHDR(&header); p != nullptr; p = CMSG_NXTHDR(&header, p)) {
        if (p->cmsg_level == SOL_SOCKET && p->cmsg_type == SCM_RIGHTS && p->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&iChannelFd, CMSG_DATA(p), sizeof(int));
    }
    // By now a passed descriptor is already open in this process, so refusing the packet means
    // closing it too. A closed peer (count 0) also ends here, as EPROTO.
    if (iCount != k_iHeaderSize || byteorder::GetBe32(packet.aucPacket) != k_eControlChannel || iChannelFd < 0 ||
        (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        if (iChannelFd >= 0)
            close(iChannelFd);
        errno = EPROTO;
        return -1;
    }
    return iChannelFd;
}

int DropRecord(int fd)
{
    unsigned char ucByte;
    ssize_t iCount;
    do {
        // With MSG_TRUNC the call returns the packet's full length although one byte is stored,
        // and the rest of the packet is discarded: a 300-byte record gives 300, hence the answer
        // 1.
        iCount = recv(fd, &ucByte, 1, MSG_TRUNC);
    } while (iCount < 0 && errno == EINTR);
    if (iCount < 0)
        return -1;
    return iCount == 0 ? 0 : 1;
}

int RecvRecord(int fd, Record& record, bool bPeek)
{
    // Room for the largest record, 16 + 4096 + 65536 bytes; a longer packet is cut and raises
    // MSG_TRUNC, which is refused below.
    std::vector<unsigned char> packet(k_iHeaderSize + k_iMaxControl + k_iMaxData);
    msghdr header{};
    iovec vec{packet.data(), packet.size()};
    header.msg_iov = &vec;
    header.msg_iovlen = 1;
    const ssize_t iCount = recvmsg(fd, &header, bPeek ? MSG_PEEK : 0);
    if (iCount < 0)
        return -1;
    if (iCount == 0)
        return 0;
    if ((header.msg_flags & MSG_TRUNC) || iCount < k_iHeaderSize) {
        errno = EBADMSG;
        return -1;
    }
    const int32_t iControl = int32_t(byteorder::GetBe32(&packet[8]));
    const int32_t iData = int32_t(byteorder::GetBe32(&packet[12]));
    // The two lengths must add up to exactly what follows the header. A 30-byte packet has a body
    // of 14: control 8 with data 6 passes, as does control -1 with data 14, but 8 with 8 is
    // malformed.
    const long lBody = long(iCount) - k_iHeaderSize;
    if (iControl < -1 || iData < -1 || iControl > k_iMaxControl || iData > k_iMaxData ||
        long(iControl < 0 ? 0 : iControl) + long(iData < 0 ? 0 : iData) != lBody) {
        errno = EBADMSG;
        return -1;
    }
    // The record is touched only after every check has passed, so a failed call leaves the
    // caller's record as it was.
    record.uiKind = byteorder::GetBe32(&packet[0]);
    record.uiFlags = byteorder::GetBe32(&packet[4]);
    const unsigned char* pucBody = packet.data() + k_iHeaderSize;
    record.bHasControl = iControl >= 0;
    record.control.assign(pucBody, pucBody + (iControl < 0 ? 0 : iControl));
    pucBody += record.control.size();
    record.bHasData = iData >= 0;
    record.data.assign(pucBody, pucBody + (iData < 0 ? 0 : iData));
    return 1;
}

}  // namespace cardlink
