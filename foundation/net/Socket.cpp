/*
 * Manages a descriptor's life and moves bytes and messages over it. Socket frames a message with a
 * start flag, a two-byte length, the data and a stop flag, using the virtual Read and Write.
 * StSocket overrides the framing with a plain length prefix and supplies Read and Write loops for
 * whole counts, while DgSocket hands single datagrams to the system. Both ends of a connection
 * must use the same framing. All methods share m_iSocketFd, where a negative value means closed.
 */
#include "foundation/net/Socket.h"

#include "foundation/log/Console.h"
#include "platform/bytes/ByteOrder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

int _DUMP_LEVEL = 0;

const UCHAR Socket::mg_aucStartFlag[2] = {0x16, 0x16};
const UCHAR Socket::mg_aucStopFlag[2] = {0x17, 0x17};

// Prints rows of 16 bytes as offset, hex and text. 20 bytes give rows 0000 and 0010, the second
// padded with 12 blank cells so that its text column lines up.
void Dump(const void* pData, int iCount)
{
    const UCHAR* pucBytes = static_cast<const UCHAR*>(pData);
    for (int iOffset = 0; iOffset < iCount; iOffset += 16) {
        vek::ConsoleOut("%04x  ", iOffset);
        for (int i = 0; i < 16; ++i) {
            if (iOffset + i < iCount)
                vek::ConsoleOut("%02x ", pucBytes[iOffset + i]);
            else
                vek::ConsoleOut("   ");
        }
        vek::ConsoleOut("   ");
        for (int i = 0; i < 16; ++i) {
            if (iOffset + i < iCount) {
                const UCHAR c = pucBytes[iOffset + i];
                // Unprintable bytes appear as dots, so control characters cannot disturb the
                // terminal.
                vek::ConsoleOut("%c", std::isprint(c) ? c : '.');
            } else {
                vek::ConsoleOut(" ");
            }
        }
        vek::ConsoleOut("\n");
    }
}

Socket::Socket() = default;

Socket::~Socket() = default;

int Socket::OpenSocket()
{
    // A second call keeps the open descriptor instead of leaking it.
    if (m_iSocketFd < 0)
        m_iSocketFd = socket(m_iFamily, m_iType | SOCK_CLOEXEC, m_iProtocol);
    return m_iSocketFd;
}

int Socket::OpenSocket(const char*) { return -1; }

int Socket::OpenSocket(const char*, const char*, PARITY, int) { return -1; }

int Socket::CloseSocket()
{
    if (m_iSocketFd < 0)
        return 0;
    const int iResult = close(m_iSocketFd);
    // Reset even when close fails, so a later call cannot close a number the system has since
    // given to another file.
    m_iSocketFd = -1;
    return iResult;
}

int Socket::ConnectFd(int iFd, const sockaddr* pAddress, unsigned uiLength)
{
    if (connect(iFd, pAddress, static_cast<socklen_t>(uiLength)) == 0)
        return 0;
    // A connect interrupted by a signal goes on in the background and cannot simply be repeated.
    // The code waits, without a time limit, until the socket is writable.
    if (errno != EINTR)
        return -1;
    pollfd entry{iFd, POLLOUT, 0};
    while (poll(&entry, 1, -1) < 0)
        if (errno != EINTR)
            return -1;
    int iError = 0;
    socklen_t iLen = sizeof iError;
    // A failed connect also makes the socket writable; only SO_ERROR tells success from failure.
    if (getsockopt(iFd, SOL_SOCKET, SO_ERROR, &iError, &iLen) != 0 || iError != 0)
        return -1;
    return 0;
}

// A message of 3 bytes travels as 16 16, 00 03, the data, then 17 17. The result is the data
// length without the framing, so an empty message returns 0.
int Socket::SendMsg(const UCHAR* pucMsg, int iLen)
{
    if (iLen < 0 || iLen > k_iSocketMaxBuff)
        return -1;
    UCHAR aucLength[2];
    byteorder::PutBe16(aucLength, static_cast<uint16_t>(iLen));
    if (Write(mg_aucStartFlag, 2) != 2 || Write(aucLength, 2) != 2)
        return -1;
    if (iLen > 0 && Write(pucMsg, iLen) != iLen)
        return -1;
    if (Write(mg_aucStopFlag, 2) != 2)
        return -1;
    return iLen;
}

int Socket::RecvMsg(UCHAR* pucMsg, int iMaxLen)
{
    if (iMaxLen < 0 || iMaxLen > k_iSocketMaxBuff) {
        vek::ConsoleOut("SK|Socket::RecvMsg|Bad Length.$\n");
        return -1;
    }
    UCHAR aucWindow[2];
    if (Read(aucWindow, 2) < 2) {
        vek::ConsoleOut("return(-1)\n");
        return -1;
    }
    // Slides a two-byte window forward one byte at a time, dropping whatever precedes the start
    // flag. For 41 16 16 the window is 41 16, then 16 16, which matches. Reading two fresh bytes
    // each time could step over the flag.
    while (!BitMatch(mg_aucStartFlag, aucWindow, 2)) {
        aucWindow[0] = aucWindow[1];
        if (Read(&aucWindow[1], 1) < 1) {
            vek::ConsoleOut("return(-1)\n");
            return -1;
        }
    }
    UCHAR aucLength[2];
    if (Read(aucLength, 2) < 2) {
        vek::ConsoleOut("return(-1)\n");
        return -1;
    }
    // Read as signed, so lengths from 0x8000 upward turn negative and are refused below: FF FF
    // becomes -1.
    const int iLength = static_cast<int16_t>(byteorder::GetBe16(aucLength));
    if (iLength > iMaxLen || iLength < 0) {
        vek::ConsoleOut("SK|Socket::RecvMsg|error templen = %d\n", iLength);
        return -1;
    }
    if (iLength > 0 && Read(pucMsg, iLength) < iLength) {
        vek::ConsoleOut("return(-1)\n");
        return -1;
    }
    UCHAR aucStop[2];
    if (Read(aucStop, 2) < 2) {
        vek::ConsoleOut("SK|Socket::RecvMsg|MISSED iStopFlagSize match.$\n");
        return -1;
    }
    // The data is already in pucMsg at this point, but it counts only if the stop flag follows. On
    // -1 the buffer's content must be ignored.
    if (BitMatch(mg_aucStopFlag, aucStop, 2))
        return iLength;
    vek::ConsoleOut("S");
    vek::ConsoleFlush();
    return -1;
}

// The base Read and Write move nothing and report 0, so SendMsg and RecvMsg return -1 unless a
// derived class overrides them.
int Socket::Read(UCHAR*, int) { return 0; }

int Socket::Write(const UCHAR*, int) { return 0; }

int Socket::Poll() const
{
    if (m_iSocketFd < 0)
        return 0;
    pollfd entry{m_iSocketFd, POLLIN, 0};
    // A timeout of 0 checks the state and returns at once.
    const int iCount = poll(&entry, 1, 0);
    if (iCount <= 0)
        return iCount;
    // poll reports these conditions although only POLLIN was requested. They are tested before the
    // plain count, so a hang-up is returned even if unread data remains.
    if (entry.revents & POLLNVAL)
        return k_iPollInvalid;
    if (entry.revents & POLLERR)
        return k_iPollError;
    if (entry.revents & POLLHUP)
        return k_iPollHangUp;
    return iCount;
}

bool Socket::PeerClosed() const
{
    if (m_iSocketFd < 0)
        return false;
    // POLLRDHUP shows that the peer has closed its sending side even while received data is still
    // unread, and nothing is consumed to find out.
    pollfd entry{m_iSocketFd, POLLRDHUP, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int Socket::SetFdFlags(int iFlags)
{
    const int iOld = fcntl(m_iSocketFd, F_GETFL);
    if (iOld < 0)
        return k_iFlagsUnreadable;
    // Starting from the current flags keeps those already set; F_SETFL replaces the whole set.
    const int iNew = iOld | iFlags;
    return fcntl(m_iSocketFd, F_SETFL, iNew) < 0 ? k_iFlagsUnwritable : iNew;
}

int Socket::ClearFdFlags(int iFlags)
{
    const int iOld = fcntl(m_iSocketFd, F_GETFL);
    if (iOld < 0)
        return k_iFlagsUnreadable;
    const int iNew = iOld & ~iFlags;
    return fcntl(m_iSocketFd, F_SETFL, iNew) < 0 ? k_iFlagsUnwritable : iNew;
}

int Socket::BitMatch(const UCHAR* pucPattern, const UCHAR* pucBytes, int iCount)
{
    // Returns 1 for equal bytes, the reverse of memcmp's 0.
    return std::memcmp(pucPattern, pucBytes, static_cast<size_t>(iCount)) == 0 ? 1 : 0;
}

int StSocket::SendMsg(const UCHAR* pucMsg, int iLen)
{
    if (iLen < 0 || iLen > k_iSocketMaxBuff)
        return -1;
    // Length and data leave in one write, so a message is one segment.
    UCHAR aucFrame[2 + k_iSocketMaxBuff];
    byteorder::PutBe16(aucFrame, static_cast<uint16_t>(iLen));
    if (iLen > 0)
        std::memcpy(aucFrame + 2, pucMsg, static_cast<size_t>(iLen));
    // For 3 data bytes the frame is 00 03 and the data; Write reports 5, and 3 is returned.
    return Write(aucFrame, iLen + 2) == iLen + 2 ? iLen : -1;
}

int StSocket::RecvMsg(UCHAR* pucMsg, int iMaxLen)
{
    if (iMaxLen < 0 || iMaxLen > k_iSocketMaxBuff)
        return -1;
    UCHAR aucLength[2];
    if (Read(aucLength, 2) < 2)
        return -1;
    const int iLength = static_cast<int16_t>(byteorder::GetBe16(aucLength));
    // The check comes before any data is read, so pucMsg is never filled beyond iMaxLen.
    if (iLength < 0 || iLength > iMaxLen)
        return -1;
    if (iLength == 0)
        return 0;
    return Read(pucMsg, iLength) == iLength ? iLength : -1;
}

// A stream may deliver 10 requested bytes as 4 and then 6, so reading goes on until iCount is
// reached. A smaller result means the peer closed first; an error returns -1 even if some bytes
// had arrived.
int StSocket::Read(UCHAR* pucBuf, int iCount)
{
    int iDone = 0;
    while (iDone < iCount) {
        const ssize_t iGot = read(m_iSocketFd, pucBuf + iDone, static_cast<size_t>(iCount - iDone));
        // A signal arriving before any data is no failure, so the read is repeated.
        if (iGot < 0 && errno == EINTR)
            continue;
        if (iGot < 0)
            return static_cast<int>(iGot);
        if (iGot == 0)
            break;
        iDone += static_cast<int>(iGot);
    }
    return iDone;
}

int StSocket::Write(const UCHAR* pucBuf, int iCount)
{
    int iDone = 0;
    while (iDone < iCount) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would by default end the process.
        const ssize_t iPut = send(m_iSocketFd, pucBuf + iDone, static_cast<size_t>(iCount - iDone), MSG_NOSIGNAL);
        if (iPut < 0 && errno == EINTR)
            continue;
        if (iPut <= 0)
            return static_cast<int>(iPut);
        // send may take only part of the data, so the next round continues after the bytes already
        // accepted.
        iDone += static_cast<int>(iPut);
    }
    return iCount;
}

// A single system call without a loop, unlike Read: the result may be less than the total of the
// vectors, and the caller has to handle the rest.
int StSocket::ReadV(const iovec* pVec, int iCount) { return static_cast<int>(readv(m_iSocketFd, pVec, iCount)); }

int StSocket::WriteV(const iovec* pVec, int iCount) { return static_cast<int>(writev(m_iSocketFd, pVec, iCount)); }

// Each call takes one datagram. If it is longer than iCount, the excess is discarded and does not
// appear in the next call.
int DgSocket::Recv(UCHAR* pucBuf, int iCount, int iFlags)
{
    return static_cast<int>(recv(m_iSocketFd, pucBuf, static_cast<size_t>(iCount), iFlags));
}

int DgSocket::Send(const UCHAR* pucBuf, int iCount, int iFlags)
{
    return static_cast<int>(send(m_iSocketFd, pucBuf, static_cast<size_t>(iCount), iFlags | MSG_NOSIGNAL));
}
