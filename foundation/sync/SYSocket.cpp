/*
 * Drives one port of the synchronous card through STREAMS-style messages that pair a control part
 * with a data part. Opening a port sends two registration messages, then blocks in the handshake
 * until the driver connects, disconnects or fails. After that, Read gathers data parts into a byte
 * stream and Write sends one data message per call, while the framing is left to the base class.
 * The handshake, Read and the raw dump share the member control buffer and its message bytes, so
 * each sets the buffers up again before it receives.
 */
#include "foundation/sync/SYSocket.h"

#include "foundation/core/FloorPaths.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/log/Console.h"
#include "foundation/core/VekPaths.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>

UCHAR SYDumpBuffer[10000];

namespace {

// Applies to each wait for a driver message, not to a whole Read, so a Read fed in small pieces
// can last longer than ten seconds.
constexpr int k_iReadWaitMs = 10000;
constexpr int k_iDumpWaitMs = 2000;
constexpr int k_iDumpMessageMax = 2048;

// The port number that begins at the name's fourth character; 0 without one.
int _PortNumber(const char* pszName)
{
    // The digit test keeps paths at port 0: "wan01" has '0' as its fourth character and gives 1,
    // while "/dev/psc/wan01" has 'v' there and gives 0.
    if (std::strlen(pszName) < 4 || !std::isdigit(static_cast<unsigned char>(pszName[3])))
        return 0;
    return std::atoi(pszName + 3);
}

// Opens the card port at a name from outside: the port's socket in its
// checked folder, reached through that folder; anything but a socket at the
// name (a link planted there) is refused. -1 with errno set.
int _OpenPort(const vek::WriteName& port)
{
    // The type check and the open both go through this one descriptor, so they look in the same
    // folder even if its path is renamed in between. It must stay open until strm_open has
    // returned.
    const vek::UniqueFd folder(vek::OpenOutsideFileFolder(port));
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW examines a link itself instead of its target, so a link counts as no
    // socket. When the name does not exist, fstatat fails and the error is left to strm_open.
    if (folder.valid() && fstatat(folder.get(), port.Leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISSOCK(st.st_mode)) {
        errno = ENOTSOCK;
        return -1;
    }
    return folder.valid() ? strm_open(vek::PathThroughFolder(folder.get(), port.Leaf()).c_str()) : -1;
}

}  // namespace

SYSocket::SYSocket() : m_pRcvBuf(new UCHAR[1600])
{
    // No later step changes this name, so DeviceName returns "wan00" whichever port is opened.
    std::strcpy(m_acDevice, "wan00");
    m_wprim.Clear();
    vek::ConsoleOut("SYSocket::SYSocket()|In.$\n");
}

SYSocket::~SYSocket() { delete[] m_pRcvBuf; }

int SYSocket::OpenSocket(const char* pszName)
{
    // With a port already open the name is not used to open anything, but registration and the
    // handshake run again on the same descriptor. A null name is accepted in that case and counts
    // as port 0.
    if (m_iSocketFd < 0) {
        if (pszName == nullptr || *pszName == '\0')
            return -1;
        const std::string device =
            std::strchr(pszName, '/') != nullptr ? std::string(pszName) : std::string(vek::k_szCardPortFolder) + "/" + pszName;
        // A relative name is the caller's own; an absolute one is checked as
        // a name from outside and reached through its checked folder.
        const auto checked = vek::WriteName::Check(device);
        // An absolute name that fails the check gives -1 without any attempt to open it.
        m_iSocketFd = device[0] != '/' ? strm_open(device.c_str()) : checked ? _OpenPort(*checked) : -1;
        vek::ConsoleOut("SK|SYSocket::OpenSocket|opening %s m_iSocketFd =%d\n", device.c_str(), m_iSocketFd);
        if (m_iSocketFd < 0)
            return -1;
    }
    const int iPort = _PortNumber(pszName != nullptr ? pszName : "");
    vek::ConsoleOut("SK|SYSocket::OpenSocket|calling wan_register$\n");
    // The driver gets the letter's code as the subnet: port 0 gives 'A' = 65, port 1 gives 'B' =
    // 66. The result is dropped here, as is that of wan_connect, so a valid descriptor does not
    // prove that the line is connected.
    wan_register(m_iSocketFd, static_cast<char>('A' + iPort));
    vek::ConsoleOut("SK|SYSocket::OpenSocket|calling wan_connect$\n");
    vek::ConsoleFlush();
    wan_connect(m_iSocketFd);
    // The whole name is compared, so the same port given by its path gets no break request.
    if (pszName != nullptr && std::strcmp(pszName, "wan01") == 0)
        wan_send_brk(m_iSocketFd);
    vek::ConsoleOut("SK|SYSocket::OpenSocket|returning m_iSocketFd = %d\n", m_iSocketFd);
    vek::ConsoleFlush();
    return m_iSocketFd;
}

int SYSocket::CloseSocket()
{
    if (m_iSocketFd < 0)
        return 0;
    const int iResult = strm_close(m_iSocketFd);
    // Marks the port closed, so that a second close returns 0 at once and the next OpenSocket
    // opens the device anew.
    m_iSocketFd = -1;
    return iResult;
}

int SYSocket::wan_register(int fd, char cSubnet)
{
    // Going through unsigned char keeps a character above 127 from being sign-extended into a huge
    // subnet number.
    const uint32_t uiSubnet = static_cast<unsigned char>(cSubnet);
    vek::ConsoleOut("SK|SYSocket::wan_register|In subnet_id = %u\n", uiSubnet);
    WAN_primitives prim;
    prim.Clear();
    strbuf control{k_iWanSidSize, k_iWanSidSize, reinterpret_cast<char*>(prim.m_aucBytes)};
    prim.SetWord(k_iWanType, WAN_SID);
    prim.SetWord(k_iWanSnid, uiSubnet);
    if (strm_putmsg(fd, &control, nullptr, 0) < 0) {
        vek::ConsoleErr("putmsg error while setting subnet ID\n");
        return -1;
    }
    // Only the type word changes; the subnet word set for WAN_SID stays in place and is sent again
    // with the registration.
    prim.SetWord(k_iWanType, WAN_REG);
    control.len = k_iWanRegSize;
    if (strm_putmsg(fd, &control, nullptr, 0) < 0) {
        vek::ConsoleErr("putmsg error while doing WAN registration\n");
        return -2;
    }
    vek::ConsoleOut("SK|SYSocket::wan_register|Out.$\n");
    return 0;
}

int SYSocket::wan_connect(int fd)
{
    m_ctlbuf.maxlen = k_iWanCtlSize;
    m_ctlbuf.buf = reinterpret_cast<char*>(m_wprim.m_aucBytes);
    vek::ConsoleOut("SK|SYSocket::wan_connect|In.$\n");
    vek::ConsoleOut("SK|SYSocket::wan_connect|Stats\n");
    vek::ConsoleOut("  |m_ctlbuf.buf     = %.*s\n", int(strnlen(m_ctlbuf.buf, k_iWanCtlSize)), m_ctlbuf.buf);
    vek::ConsoleOut("  |m_ctlbuf.maxlen  = %d\n", m_ctlbuf.maxlen);
    vek::ConsoleOut("  |port             = %d\n", fd);
    for (;;) {
        vek::ConsoleOut("SK|SYSocket::wan_connect|getmsg #1\n");
        vek::ConsoleFlush();
        // Reset before each read because strm_getmsg gets the flag by pointer and may have changed
        // it; the confirmation is later sent with the value from the read.
        m_flag = 0;
        m_ctlbuf.len = -1;
        const int iResult = strm_getmsg(fd, &m_ctlbuf, nullptr, &m_flag);
        // A port the driver closed reads as an empty message: that is a
        // failed read too, or the handshake would wait on it for ever.
        if (iResult < 0 || (iResult == 0 && m_ctlbuf.len == 0)) {
            if (iResult >= 0)
                errno = EPIPE;
            // Saved before the console calls, which may themselves change errno.
            const int iError = errno;
            vek::ConsoleErr("SK|SYSocket::wan_connect|getmsg error = %d.$\n", iResult);
            vek::ConsoleOut("  |SYSocket::wan_connect|\n");
            vek::ConsoleFlush();
            vek::ConsoleErr("%s\n", std::strerror(iError));
            return -1;
        }
        // The length is tested first because a message under 4 bytes does not fill the type word,
        // and m_wprim could still show WAN_CTL from an earlier message. Other messages are
        // skipped, and this loop has no time limit.
        if (m_ctlbuf.len < 4 || m_wprim.Word(k_iWanType) != WAN_CTL) {
            vek::ConsoleErr("wan_connect(): Still waiting for WAN_CTL message from SYNC card driver.\n");
            continue;
        }
        vek::ConsoleOut("SK|SYSocket::wan_connect|m_wprim.wan_type=WAN_CTL\n");
        const unsigned char ucCommand = static_cast<unsigned char>(m_wprim.Word(k_iWanCommand) & 0xFF);
        if (ucCommand == WC_CONNECT) {
            vek::ConsoleOut("SK|SYSocket::wan_connect|WC_CONNECT\n");
            // The confirmation is the received message with only command and status replaced; the
            // remaining words go back as the driver sent them.
            m_wprim.SetWord(k_iWanCommand, WC_CONCNF);
            m_wprim.SetWord(k_iWanStatus, 1);
            vek::ConsoleOut("SK|SYSocket::wan_connect|sending WC_CONCNF\n");
            m_ctlbuf.len = k_iWanCtlSize;
            const int iPut = strm_putmsg(fd, &m_ctlbuf, nullptr, m_flag);
            if (iPut < 0) {
                vek::ConsoleErr("SK|SYSocket::wan_connect|putmsg error = %d.$\n", iPut);
                return -2;
            }
            vek::ConsoleOut("SK|SYSocket::wan_connect|WC_CONNECT DONE\n");
            return 0;
        }
        if (ucCommand == WC_DISC) {
            vek::ConsoleErr("SK|SYSocket::wan_connect|WC_DISC: Connection failed \n");
            return -3;
        }
        vek::ConsoleErr("SK|SYSocket::wan_connect|wan_connect(): Connection failed - unknown WAN_CTL command = %c\n",
                        ucCommand);
        return -4;
    }
}

int SYSocket::wan_send_brk(int fd)
{
    vek::ConsoleOut("SYSocket::wan_send_brk| sending W_TSBREAK\n");
    int iArgument = k_iBreakArgument;
    strioctl request{W_TSBREAK, 0, sizeof(iArgument), reinterpret_cast<char*>(&iArgument)};
    const int iResult = strm_ioctl(fd, &request);
    vek::ConsoleOut("retVal from wan_send_brk = %d\n", iResult);
    return iResult;
}

int SYSocket::Read(UCHAR* pucBuf, int iCount)
{
    int iDone = 0;
    while (iDone < iCount) {
        if (strm_poll(m_iSocketFd, k_iReadWaitMs) <= 0) {
            vek::ConsoleOut("SK|SYSocket::Read|Timeout \n");
            break;
        }
        m_ctlbuf.maxlen = k_iWanCtlSize;
        m_ctlbuf.buf = reinterpret_cast<char*>(m_wprim.m_aucBytes);
        // Offers only the space still missing. For a request of 10 bytes and messages of 4 and 20,
        // the second round asks for 6 and the other 14 stay queued for the next Read.
        m_databuf.maxlen = iCount - iDone;
        // With -1 set beforehand, a message without a data part can be told from one whose data
        // part is empty, which ends the loop with the bytes gathered so far.
        m_databuf.len = -1;
        m_databuf.buf = reinterpret_cast<char*>(pucBuf + iDone);
        if (strm_getmsg(m_iSocketFd, &m_ctlbuf, &m_databuf, &m_flag) < 0)
            m_databuf.len = -1;
        if (m_databuf.len < 0) {
            const int iError = errno;
            vek::ConsoleOut("SK|SYSocket::Read|Error = \n");
            vek::ConsoleFlush();
            vek::ConsoleErr("%s\n", std::strerror(iError));
            return -1;
        }
        if (m_databuf.len == 0) {
            vek::ConsoleOut("SK|SYSocket::Read|0 Bytes \n");
            break;
        }
        iDone += m_databuf.len;
    }
    return iDone;
}

int SYSocket::Write(const UCHAR* pucBuf, int iCount)
{
    vek::ConsoleOut("SK|SYSocket::Write|In.$\n");
    // A larger block is refused whole, not split; a count of 0 passes and sends a message with an
    // empty data part.
    if (iCount < 0 || iCount > k_iSocketMaxBuff)
        return -1;
    WAN_primitives prim;
    prim.Clear();
    prim.SetWord(k_iWanType, WAN_MSG);
    prim.SetWord(k_iWanCommand, 1);
    strbuf control{k_iWanMsgSize, k_iWanMsgSize, reinterpret_cast<char*>(prim.m_aucBytes)};
    strbuf data{iCount, iCount, reinterpret_cast<char*>(const_cast<UCHAR*>(pucBuf))};
    if (strm_putmsg(m_iSocketFd, &control, &data, 0) < 0) {
        vek::ConsoleErr("SYSocket::SendMsg(): putmsg error\n");
        return -1;
    }
    return iCount;
}

int SYSocket::SendMsg(const UCHAR* pucMsg, int iLen)
{
    vek::ConsoleOut("SK|SYSocket::SendMsg|In.$\n");
    return Socket::SendMsg(pucMsg, iLen);
}

int SYSocket::RecvMsg(UCHAR* pucMsg, int iMaxLen)
{
    // In dump mode the messages go to the console, the caller's buffer is left untouched and the
    // result is 0 or -1, never a length.
    if (_DUMP_LEVEL == 2)
        return _DumpRaw();
    return Socket::RecvMsg(pucMsg, iMaxLen);
}

int SYSocket::_DumpRaw()
{
    // Ends after two seconds without a message, so one call dumps everything that arrives until
    // the line falls quiet.
    while (strm_poll(m_iSocketFd, k_iDumpWaitMs) > 0) {
        m_ctlbuf.maxlen = k_iWanCtlSize;
        m_ctlbuf.len = -1;
        m_ctlbuf.buf = reinterpret_cast<char*>(m_wprim.m_aucBytes);
        // Well within the 10000 bytes of SYDumpBuffer, which each message overwrites from the
        // start.
        m_databuf.maxlen = k_iDumpMessageMax;
        m_databuf.len = -1;
        m_databuf.buf = reinterpret_cast<char*>(SYDumpBuffer);
        const int iResult = strm_getmsg(m_iSocketFd, &m_ctlbuf, &m_databuf, &m_flag);
        if (iResult < 0) {
            vek::ConsoleErr("getmsg error while in data transfer\n");
            return -1;
        }
        // A port the driver closed reads as an empty message: nothing more
        // will come.
        if (iResult == 0 && m_ctlbuf.len == 0 && m_databuf.len == 0)
            break;
        // A message with only a control part leaves the length at -1; it counts as 0, prints ":0"
        // and dumps no bytes.
        const int iSize = m_databuf.len < 0 ? 0 : m_databuf.len;
        // Sizes outside 16 to 518 are marked on standard error but still dumped: 10 bytes print
        // ":10", 20 bytes print nothing.
        if (iSize < 16 || iSize > 518) {
            vek::ConsoleErr(":%d", iSize);
            std::fflush(stderr);
        }
        vek::ConsoleFlush();
        Dump(SYDumpBuffer, iSize);
        vek::ConsoleFlush();
    }
    return 0;
}
