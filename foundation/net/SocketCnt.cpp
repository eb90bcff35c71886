/*
 * Wraps one Socket object and routes each call by the protocol and role fixed at construction. An
 * Open call takes the socket through its open, bind, listen or connect steps and turns a failure
 * into a k_iLink code. After that a TCP or local stream server hands out accepted connections as
 * further containers, while sending and receiving go through two shared dispatchers that are given
 * the socket operation as a member pointer. The static downcasts rest on the protocol matching the
 * class that MakeSocket chose for it.
 */
#include "foundation/net/SocketCnt.h"

#include "foundation/net/InSocket.h"
#include "foundation/net/UnStSocket.h"
#include "foundation/serial/SLConn.h"
#include "foundation/sync/SYSocket.h"

namespace {

// Keeps a null host or service away from a %s conversion, where it would be undefined behaviour.
const char* Text(const char* psz) { return psz != nullptr ? psz : "(null)"; }

// The socket object of a protocol type.
Socket* MakeSocket(ProtocolType eProtocol)
{
    switch (eProtocol) {
    case g_eTCP: return new InStSocket;
    case g_eUDP: return new InDgSocket;
    case g_eUnixStream: return new UnStSocket;
    case g_eSLP: return new SLConn;
    case g_eSYNC: return new SYSocket;
    // g_eUnixDatagram ends here and gets no object, one reason why the transfer, close and poll
    // calls test m_pSocket first.
    default: return nullptr;
    }
}

}  // namespace

SocketCnt::SocketCnt(ProtocolType eProtocol, SocketType eType) : m_eProtocolType(eProtocol), m_eSocketType(eType)
{
    // A container made here as g_eData stays empty; both Open calls turn it away before they touch
    // m_pSocket.
    if (eType != g_eData)
        m_pSocket.reset(MakeSocket(eProtocol));
}

// Takes ownership of pAccepted, which is deleted with the container.
SocketCnt::SocketCnt(ProtocolType eProtocol, Socket* pAccepted)
    : m_eProtocolType(eProtocol), m_eSocketType(g_eData), m_pSocket(pAccepted)
{
}

SocketCnt::~SocketCnt() = default;

int SocketCnt::_Invalid()
{
    // ErrRet rather than SysErrRet: no system call failed, so errno has nothing to add.
    m_Cerr.ErrRet("Invalid arguments for operation on specified socket");
    return k_iLinkWrongKind;
}

int SocketCnt::_OpenUnixStream(const char* pszPath)
{
    if (m_pSocket->OpenSocket() < 0) {
        m_Cerr.SysErrRet(m_eSocketType == g_eServer ? "Error: Opening Server Socket" : "Error: Opening Client Socket");
        return k_iLinkOpenFailed;
    }
    // The cast holds because only the g_eUnixStream case of Open comes here, and MakeSocket made
    // an UnStSocket for it.
    auto* pLocal = static_cast<UnStSocket*>(m_pSocket.get());
    if (m_eSocketType == g_eServer) {
        // Success is the descriptor and not 0, so only a negative result is a failure; a test for
        // != 0 would reject descriptor 3.
        if (pLocal->Bind(pszPath, 0) < 0) {
            m_Cerr.SysErrRet("Error: Binding Server socket to name:%s", Text(pszPath));
            return k_iLinkConnectFailed;
        }
        if (pLocal->Listen(5) != 0) {
            m_Cerr.SysErrRet("Error: Listening with Server Socket");
            return k_iLinkListenFailed;
        }
        return k_iSockOk;
    }
    // Connect tells its failed steps apart by -1 to -4; the caller gets k_iLinkConnectFailed for
    // each of them.
    if (pLocal->Connect(pszPath, 0) != 0) {
        m_Cerr.SysErrRet("Error: Connecting to Server %s", Text(pszPath));
        return k_iLinkConnectFailed;
    }
    return k_iSockOk;
}

int SocketCnt::Open(const char* pszName)
{
    if (m_eSocketType == g_eData)
        return k_iLinkIsData;
    switch (m_eProtocolType) {
    case g_eUnixStream: return _OpenUnixStream(pszName);
    case g_eSLP: {
        auto& line = static_cast<SLConn&>(*m_pSocket);
        if (line.Open(pszName) != 0)
            return k_iLinkOpenFailed;
        // A line can be open and still have no connection; that counts as a failed dial, not as a
        // failed open.
        return line.GetConnection() == SLConn::k_iNoConnection ? k_iLinkConnectFailed : k_iSockOk;
    }
    // The descriptor is reduced to k_iSockOk, so that success has one value for all kinds of link.
    case g_eSYNC: return m_pSocket->OpenSocket(pszName) >= 0 ? k_iSockOk : k_iLinkOpenFailed;
    default: return _Invalid();
    }
}

int SocketCnt::Open(const char* pszHost, const char* pszService, const char* pszPeerHost, const char* pszPeerService)
{
    if (m_eSocketType == g_eData)
        return k_iLinkIsData;
    // One-name links take their name from pszHost; the other three arguments are ignored.
    if (m_eProtocolType == g_eUnixStream || m_eProtocolType == g_eSLP || m_eProtocolType == g_eSYNC)
        return Open(pszHost);
    if (m_eProtocolType != g_eTCP && m_eProtocolType != g_eUDP)
        return _Invalid();
    Socket& sock = *m_pSocket;
    const bool bUDP = (m_eProtocolType == g_eUDP);
    if (m_eSocketType == g_eServer) {
        if (sock.OpenSocket() < 0) {
            m_Cerr.SysErrRet("Error: Opening Server Socket");
            return k_iLinkOpenFailed;
        }
        if (sock.Bind(pszHost, pszService) != 0) {
            m_Cerr.SysErrRet("Error: Binding Server Socket to host:%s, name/port:%s", Text(pszHost), Text(pszService));
            return k_iLinkConnectFailed;
        }
        // Connecting a UDP server makes the kernel drop datagrams from other senders. Without a
        // peer host it stays open to anyone. A failure here shares the code of a failed listen.
        if (bUDP && pszPeerHost != nullptr && sock.Connect(pszPeerHost, pszPeerService) != 0) {
            m_Cerr.SysErrRet("Error: Connecting to Client at host:%s, name/port:%s", Text(pszPeerHost),
                             Text(pszPeerService));
            return k_iLinkListenFailed;
        }
        // Datagram sockets do not listen, and the InStSocket cast below would be wrong for an
        // InDgSocket.
        if (bUDP)
            return k_iSockOk;
        if (static_cast<InStSocket&>(sock).Listen(5) != 0) {
            m_Cerr.SysErrRet("Error: Listening with Server Socket");
            return k_iLinkListenFailed;
        }
        return k_iSockOk;
    }
    if (m_eSocketType != g_eClient)
        return _Invalid();
    if (sock.OpenSocket() < 0) {
        m_Cerr.SysErrRet("Error: Opening Client Socket");
        return k_iLinkOpenFailed;
    }
    // For a client the peer pair is its own local address. It must be bound before Connect, which
    // would otherwise let the system pick the port.
    if (bUDP && pszPeerHost != nullptr && sock.Bind(pszPeerHost, pszPeerService) != 0) {
        m_Cerr.SysErrRet("Error: Binding Client socket to host:%s, name/port:%s", Text(pszPeerHost),
                         Text(pszPeerService));
        return k_iLinkConnectFailed;
    }
    if (sock.Connect(pszHost, pszService) != 0) {
        m_Cerr.SysErrRet("Error: Connecting to Server at host:%s, name/port:%s", Text(pszHost), Text(pszService));
        return k_iLinkConnectFailed;
    }
    if (!bUDP) {
        static_cast<InStSocket&>(sock).SetNoDelayOn();
        static_cast<InStSocket&>(sock).SetLingerDiscard();
    }
    return k_iSockOk;
}

SocketCnt* SocketCnt::GetClient()
{
    // Also guards the cast below: a UDP server holds a datagram socket, which is no StSocket.
    if (m_eSocketType != g_eServer || (m_eProtocolType != g_eTCP && m_eProtocolType != g_eUnixStream))
        return nullptr;
    auto& server = static_cast<StSocket&>(*m_pSocket);
    // Accept is tried only when a connection waits, since on a blocking socket it would wait for
    // one. Otherwise iFd is -1; a local server's refused peer gives -2 to -5, its connection
    // already closed by Accept.
    const int iFd = server.Poll() >= 1 ? server.Accept(nullptr) : -1;
    if (iFd < 0) {
        m_Cerr.ErrRet("Error: Accepting a new client. Enum:%d", iFd);
        return nullptr;
    }
    // UnStSocket closes its descriptor when destroyed, so deleting the returned container ends the
    // connection.
    if (m_eProtocolType == g_eUnixStream)
        return new SocketCnt(m_eProtocolType, new UnStSocket(iFd));
    auto* pData = new InStSocket(iFd);
    pData->SetNoDelayOn();
    pData->SetLingerDiscard();
    return new SocketCnt(m_eProtocolType, pData);
}

// Sends through the link's own operation; a UDP link sends to its peer.
int SocketCnt::_Send(const UCHAR* pucData, int iLen, int (Socket::*send)(const UCHAR*, int), const char* pszTooLong)
{
    if (iLen > k_iSocketMaxBuff) {
        m_Cerr.ErrRet(pszTooLong);
        return -1;
    }
    // Stays -1 for a container without a socket and for the card, which has no case here.
    int iResult = -1;
    if (m_pSocket != nullptr) {
        switch (m_eProtocolType) {
        case g_eTCP:
        case g_eUnixStream:
        // The pointer names a virtual function, so the override of the actual class runs:
        // &Socket::SendMsg on an UnStSocket gives the length framing of StSocket.
        case g_eSLP: iResult = (m_pSocket.get()->*send)(pucData, iLen); break;
        // The member pointer is not used, so SendMsg and Write do the same on a UDP link.
        case g_eUDP: iResult = static_cast<InDgSocket&>(*m_pSocket).SendTo(pucData, iLen, 0, nullptr, 0); break;
        default: break;
        }
    }
    if (iResult < 0)
        m_Cerr.SysErrRet("Error: Writing to socket");
    return iResult;
}

// Receives through the link's own operation; a UDP link takes the next
// datagram; the card delivers messages only.
int SocketCnt::_Receive(UCHAR* pucData, int iMax, int (Socket::*receive)(UCHAR*, int), bool bCardToo)
{
    int iResult = -1;
    if (m_pSocket != nullptr) {
        switch (m_eProtocolType) {
        case g_eSYNC:
            // Only RecvMsg passes true; a Read on the card keeps the -1 and is reported as a
            // failure.
            if (bCardToo)
                iResult = (m_pSocket.get()->*receive)(pucData, iMax);
            break;
        case g_eTCP:
        case g_eUnixStream:
        case g_eSLP: iResult = (m_pSocket.get()->*receive)(pucData, iMax); break;
        case g_eUDP: iResult = static_cast<InDgSocket&>(*m_pSocket).RecvFrom(pucData, iMax, 0, nullptr, nullptr); break;
        default: break;
        }
    }
    if (iResult < 0)
        m_Cerr.SysErrRet("Error: Reading from socket");
    return iResult;
}

int SocketCnt::SendMsg(const UCHAR* pucMsg, int iLen)
{
    return _Send(pucMsg, iLen, &Socket::SendMsg, "Warning: Msglen > MAXBUFF. Message not sent.");
}

int SocketCnt::RecvMsg(UCHAR* pucMsg, int iMaxLen) { return _Receive(pucMsg, iMaxLen, &Socket::RecvMsg, true); }

int SocketCnt::Write(const UCHAR* pucBuf, int iCount)
{
    return _Send(pucBuf, iCount, &Socket::Write, "Warning: Msglen > kSocketMaxBuff. Message not sent.");
}

int SocketCnt::Read(UCHAR* pucBuf, int iCount) { return _Receive(pucBuf, iCount, &Socket::Read, false); }

int SocketCnt::Close() { return m_pSocket != nullptr ? m_pSocket->CloseSocket() : 0; }

int SocketCnt::GetSocketFd() const { return m_pSocket != nullptr ? m_pSocket->GetSocketFd() : -1; }

int SocketCnt::Poll() const { return m_pSocket != nullptr ? m_pSocket->Poll() : -1; }

int SocketCnt::Drain()
{
    // The protocol test makes the cast valid; the null test covers a g_eSLP container made as
    // g_eData.
    if (m_eProtocolType != g_eSLP || m_pSocket == nullptr)
        return -1;
    return static_cast<SLSocket&>(*m_pSocket).Drain();
}

int SocketCnt::Flush(int iWhich)
{
    if (m_eProtocolType != g_eSLP || m_pSocket == nullptr)
        return -1;
    return static_cast<SLSocket&>(*m_pSocket).Flush(iWhich);
}
