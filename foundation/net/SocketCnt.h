// The protocol-neutral link: one container hides whether messages travel over
// TCP, UDP, a local stream socket, a dialled serial line or the synchronous card.
#pragma once

#include "foundation/net/Socket.h"
#include "foundation/net/SocketLog.h"

#include <memory>

enum ProtocolType {
    g_eTCP = 0,
    g_eUDP = 1,
    g_eUnixStream = 2,
    g_eUnixDatagram = 3,
    g_eSLP = 4,   // serial line dialled by name
    g_eSYNC = 5,  // synchronous serial card
};

enum SocketType { g_eServer = 0, g_eClient = 1, g_eData = 2 };

// Results of SocketCnt::Open besides k_iSockOk: the socket could not be made
// or the line opened, a bind, connect or dial failed, a listen (or a UDP
// server's connect to its peer) failed, the link is of the wrong kind for
// the call, or the container holds an accepted connection.
inline constexpr int k_iLinkOpenFailed = -1;
inline constexpr int k_iLinkConnectFailed = -2;
inline constexpr int k_iLinkListenFailed = -3;
inline constexpr int k_iLinkWrongKind = -4;
inline constexpr int k_iLinkIsData = -5;

class SocketCnt {
public:
    SocketCnt(ProtocolType eProtocol, SocketType eType);
    ~SocketCnt();
    SocketCnt(const SocketCnt&) = delete;
    SocketCnt& operator=(const SocketCnt&) = delete;

    // One-name links: local stream path, dial command, card device.
    // k_iSockOk or a k_iLink... code.
    int Open(const char* pszName);
    // Internet links (services as names or port texts); other kinds as Open(name).
    int Open(const char* pszHost, const char* pszService, const char* pszPeerHost, const char* pszPeerService);
    // A waiting connection of a TCP or local stream server as a new data
    // container owned by the caller; null otherwise. Never blocks.
    SocketCnt* GetClient();

    // One message of the link's framing (at most 512 data bytes).
    int SendMsg(const UCHAR* pucMsg, int iLen);
    int RecvMsg(UCHAR* pucMsg, int iMaxLen);
    // Unframed bytes.
    int Write(const UCHAR* pucBuf, int iCount);
    int Read(UCHAR* pucBuf, int iCount);

    // Without a socket object these give -1 (Close 0).
    int Close();
    int GetSocketFd() const;
    int Poll() const;
    // Serial line only; -1 on the other links.
    int Drain();
    int Flush(int iWhich);

    ProtocolType GetProtocol() const { return m_eProtocolType; }
    SocketType GetSocketType() const { return m_eSocketType; }
    Socket* GetSocket() const { return m_pSocket.get(); }
    const SocketLog& Log() const { return m_Cerr; }

private:
    SocketCnt(ProtocolType eProtocol, Socket* pAccepted);
    int _OpenUnixStream(const char* pszPath);
    int _Send(const UCHAR* pucData, int iLen, int (Socket::*send)(const UCHAR*, int), const char* pszTooLong);
    int _Receive(UCHAR* pucData, int iMax, int (Socket::*receive)(UCHAR*, int), bool bCardToo);
    int _Invalid();

    ProtocolType m_eProtocolType;
    SocketType m_eSocketType;
    std::unique_ptr<Socket> m_pSocket;
    SocketLog m_Cerr;
};
