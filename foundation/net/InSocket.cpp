/*
 * Implements TCP and UDP sockets over IPv4 on top of the descriptor handling in Socket. The
 * service overloads of Bind and Connect turn the service into a port and pass it to the port
 * overloads, which fill m_LocalHost or m_RemoteHost before the system call. OpenSocket has to come
 * first, because Bind and Connect use the descriptor without creating one. In the UDP class
 * m_RemoteHost is shared state: Connect, RecvFrom and SendTo all write it, and a SendTo without a
 * host reads it back as the destination.
 */
#include "foundation/net/InSocket.h"

#include "foundation/net/NetLookup.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Tries the cheapest reading of the host first: none given, then dotted text, and only then a name
// lookup that may ask the network.
int FillInetAddress(sockaddr_in& address, hostent& info, const char* pszHost, int iPort)
{
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    // The port goes in network byte order. The cast keeps the low 16 bits, so callers pass 0 to
    // 65535.
    address.sin_port = htons(static_cast<uint16_t>(iPort));
    if (pszHost == nullptr || *pszHost == '\0') {
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        return 0;
    }
    if (inet_pton(AF_INET, pszHost, &address.sin_addr) == 1) {
        // No lookup took place, so the name is cleared; the other fields of info keep their
        // earlier values.
        info.h_name = nullptr;
        return 0;
    }
    if (GetHostByName(pszHost, &info, nullptr) != 0)
        return -1;
    // GetHostByName succeeds only with at least one IPv4 address, so entry 0 exists. Copying it
    // keeps the address valid when the next lookup reuses the storage behind info.
    std::memcpy(&address.sin_addr, info.h_addr_list[0], sizeof address.sin_addr);
    return 0;
}

int ServicePort(const char* pszService, const char* pszProtocol, servent& info)
{
    if (pszService == nullptr)
        return -1;
    // s_port is in network byte order, as in any servent, and is converted back here.
    if (GetServiceByName(pszService, pszProtocol, &info, nullptr) == 0)
        return ntohs(static_cast<uint16_t>(info.s_port));
    char* pszEnd = nullptr;
    const long lNumber = std::strtol(pszService, &pszEnd, 10);
    // The whole text must be a number from 1 to 65535. "8080" gives 8080; "80x" stops at the x and
    // "70000" is too large, so both give -1.
    if (pszEnd == pszService || *pszEnd != '\0' || lNumber <= 0 || lNumber > 65535)
        return -1;
    return static_cast<int>(lNumber);
}

// ---- InStSocket

InStSocket::InStSocket()
{
    // Socket::OpenSocket passes these three values to socket().
    m_iFamily = AF_INET;
    m_iType = SOCK_STREAM;
    m_iProtocol = IPPROTO_TCP;
}

// The object takes ownership of iFd and closes it on destruction.
InStSocket::InStSocket(int iFd) : InStSocket() { m_iSocketFd = iFd; }

// The base destructor closes nothing, so it happens here. After an explicit close this call does
// nothing, because the descriptor is already -1.
InStSocket::~InStSocket() { CloseSocket(); }

int InStSocket::OpenSocket() { return Socket::OpenSocket(); }

int InStSocket::OpenSocket(const char*) { return -1; }

int InStSocket::OpenSocket(const char*, const char*, PARITY, int) { return -1; }

int InStSocket::Bind(const char* pszHost, int iPort)
{
    if (FillInetAddress(m_LocalHost, m_LHostInfo, pszHost, iPort) != 0)
        return -1;
    // A server must be able to come back at once on its well-known port.
    const int iOn = 1;
    // The option affects only a later bind, so it must come first. Its result is ignored; bind
    // reports the outcome that matters.
    setsockopt(m_iSocketFd, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof iOn);
    return bind(m_iSocketFd, reinterpret_cast<sockaddr*>(&m_LocalHost), sizeof m_LocalHost) == 0 ? 0 : -1;
}

int InStSocket::Bind(const char* pszHost, const char* pszService)
{
    const int iPort = ServicePort(pszService, "tcp", m_LServiceInfo);
    return iPort > 0 ? Bind(pszHost, iPort) : -1;
}

int InStSocket::Connect(const char* pszHost, int iPort)
{
    // FillInetAddress reads a null host as every local address, which suits Bind but is no
    // destination, so null is refused beforehand.
    if (pszHost == nullptr || FillInetAddress(m_RemoteHost, m_RHostInfo, pszHost, iPort) != 0)
        return -1;
    return ConnectFd(m_iSocketFd, reinterpret_cast<sockaddr*>(&m_RemoteHost), sizeof m_RemoteHost);
}

int InStSocket::Connect(const char* pszHost, const char* pszService)
{
    const int iPort = ServicePort(pszService, "tcp", m_RServiceInfo);
    return iPort > 0 ? Connect(pszHost, iPort) : -1;
}

int InStSocket::Listen(int iBacklog) { return listen(m_iSocketFd, iBacklog); }

// The parameter is ignored. The peer's address goes to m_RemoteHost and is overwritten by the next
// accept; SOCK_CLOEXEC keeps the connection out of programs started with exec.
int InStSocket::Accept(long*)
{
    socklen_t iLen = sizeof m_RemoteHost;
    return accept4(m_iSocketFd, reinterpret_cast<sockaddr*>(&m_RemoteHost), &iLen, SOCK_CLOEXEC);
}

int InStSocket::_SetNoDelay(int iOn)
{
    if (m_iSocketFd < 0)
        return 0;
    // TCP_NODELAY sends small writes at once instead of holding them back to be merged with later
    // ones.
    return setsockopt(m_iSocketFd, IPPROTO_TCP, TCP_NODELAY, &iOn, sizeof iOn) == 0 ? 1 : 0;
}

int InStSocket::_SetLinger(int iOn, int iSeconds)
{
    if (m_iSocketFd < 0)
        return 0;
    const linger value{iOn, iSeconds};
    return setsockopt(m_iSocketFd, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0 ? 1 : 0;
}

int InStSocket::SetNoDelayOn() { return _SetNoDelay(1); }

int InStSocket::SetNoDelayOff() { return _SetNoDelay(0); }

// Zero or negative seconds become 1, because linger with 0 seconds is exactly the discard setting
// below.
int InStSocket::SetLingerDeliver(int iSeconds) { return _SetLinger(1, iSeconds > 0 ? iSeconds : 1); }

// With linger on and 0 seconds, close drops unsent data and resets the connection instead of
// finishing it normally.
int InStSocket::SetLingerDiscard() { return _SetLinger(1, 0); }

int InStSocket::SetLingerOff() { return _SetLinger(0, 0); }

// ---- InDgSocket

InDgSocket::InDgSocket()
{
    m_iFamily = AF_INET;
    m_iType = SOCK_DGRAM;
    m_iProtocol = IPPROTO_UDP;
}

InDgSocket::InDgSocket(int iFd) : InDgSocket() { m_iSocketFd = iFd; }

InDgSocket::~InDgSocket() { CloseSocket(); }

int InDgSocket::OpenSocket() { return Socket::OpenSocket(); }

int InDgSocket::OpenSocket(const char*) { return -1; }

int InDgSocket::OpenSocket(const char*, const char*, PARITY, int) { return -1; }

int InDgSocket::Bind(const char* pszHost, int iPort)
{
    if (FillInetAddress(m_LocalHost, m_LHostInfo, pszHost, iPort) != 0)
        return -1;
    return bind(m_iSocketFd, reinterpret_cast<sockaddr*>(&m_LocalHost), sizeof m_LocalHost) == 0 ? 0 : -1;
}

int InDgSocket::Bind(const char* pszHost, const char* pszService)
{
    const int iPort = ServicePort(pszService, "udp", m_LServiceInfo);
    return iPort > 0 ? Bind(pszHost, iPort) : -1;
}

int InDgSocket::Connect(const char* pszHost, int iPort)
{
    if (pszHost == nullptr || FillInetAddress(m_RemoteHost, m_RHostInfo, pszHost, iPort) != 0) {
        m_iConnected = 0;
        return -1;
    }
    const int iResult = connect(m_iSocketFd, reinterpret_cast<sockaddr*>(&m_RemoteHost), sizeof m_RemoteHost);
    // This flag decides whether RecvFrom and SendTo use the connected peer or an explicit address.
    m_iConnected = (iResult == 0) ? 1 : 0;
    return iResult == 0 ? 0 : -1;
}

int InDgSocket::Connect(const char* pszHost, const char* pszService)
{
    const int iPort = ServicePort(pszService, "udp", m_RServiceInfo);
    return iPort > 0 ? Connect(pszHost, iPort) : -1;
}

int InDgSocket::RecvFrom(UCHAR* pucBuf, int iCount, int iFlags, char* pszHost, int* piPort)
{
    if (!InRange(iCount, 0, k_iSocketMaxBuff))
        return -1;
    // On a connected socket pszHost and piPort are left unwritten; the peer is the one given to
    // Connect.
    if (m_iConnected)
        return static_cast<int>(recv(m_iSocketFd, pucBuf, static_cast<size_t>(iCount), iFlags));
    socklen_t iLen = sizeof m_RemoteHost;
    const int iGot = static_cast<int>(recvfrom(m_iSocketFd, pucBuf, static_cast<size_t>(iCount), iFlags,
                                               reinterpret_cast<sockaddr*>(&m_RemoteHost), &iLen));
    // An empty datagram returns 0 and leaves the caller's host and port untouched, although
    // m_RemoteHost already holds its sender.
    if (iGot > 0) {
        if (pszHost != nullptr && InetNtoA(m_RemoteHost.sin_addr, pszHost, 16) != 0)
            std::strcpy(pszHost, "UNKNOWN");
        if (piPort != nullptr)
            *piPort = ntohs(m_RemoteHost.sin_port);
    }
    return iGot;
}

int InDgSocket::SendTo(const UCHAR* pucBuf, int iCount, int iFlags, const char* pszHost, int iPort)
{
    if (!InRange(iCount, 0, k_iSocketMaxBuff))
        return -1;
    if (m_iConnected)
        return static_cast<int>(send(m_iSocketFd, pucBuf, static_cast<size_t>(iCount), iFlags));
    // Both host and port are needed to name a new destination; if either is missing, the stored
    // peer is used.
    if (pszHost != nullptr && iPort != 0) {
        if (FillInetAddress(m_RemoteHost, m_RHostInfo, pszHost, iPort) != 0)
            return -1;
    } else if (m_RemoteHost.sin_family != AF_INET) {
        return Send(pucBuf, iCount, 0);
    }
    return static_cast<int>(sendto(m_iSocketFd, pucBuf, static_cast<size_t>(iCount), iFlags,
                                   reinterpret_cast<sockaddr*>(&m_RemoteHost), sizeof m_RemoteHost));
}
