// The socket family's abstract base, its stream and datagram branches, and the
// two message framings of the unit: flag framing on byte links that keep no
// message boundaries, length framing on stream sockets.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

typedef unsigned char UCHAR;

// Every framing carries at most this many data bytes per message.
inline constexpr int k_iSocketMaxBuff = 512;

// Result codes of the socket family; counts, lengths and descriptors are 0
// or more. Each operation says which codes it gives.
inline constexpr int k_iSockOk = 0;
inline constexpr int k_iSockFailed = -1;         // the call failed, or no socket could be made
inline constexpr int k_iSockConnectFailed = -2;  // a ready client's connect
inline constexpr int k_iSockBindFailed = -2;     // a ready server's or a local socket's bind
inline constexpr int k_iSockListenFailed = -3;   // a ready server's listen
// Poll's conditions, tested in this order.
inline constexpr int k_iPollInvalid = -2;
inline constexpr int k_iPollError = -3;
inline constexpr int k_iPollHangUp = -4;
// SetFdFlags and ClearFdFlags.
inline constexpr int k_iFlagsUnreadable = -1;
inline constexpr int k_iFlagsUnwritable = -2;

enum PARITY { g_eNoneParity = 0, g_eOddParity = 1, g_eEvenParity = 2 };

// Dump level of the byte links: at 2 the serial line and the card dump raw
// input instead of receiving messages. Set by the feed receiver.
extern int _DUMP_LEVEL;

// Hex dump of count bytes to standard output, 16 bytes a line.
void Dump(const void* pData, int iCount);

class Socket {
public:
    Socket();
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    virtual int OpenSocket();
    virtual int OpenSocket(const char* pszName);
    virtual int OpenSocket(const char* pszSpeed, const char* pszDevice, PARITY eParity, int iModem);
    virtual int CloseSocket();
    virtual int Bind(const char* pszHost, int iPort) = 0;
    virtual int Bind(const char* pszHost, const char* pszService) = 0;
    virtual int Connect(const char* pszHost, int iPort) = 0;
    virtual int Connect(const char* pszHost, const char* pszService) = 0;
    virtual int SendMsg(const UCHAR* pucMsg, int iLen);
    virtual int RecvMsg(UCHAR* pucMsg, int iMaxLen);
    virtual int Read(UCHAR* pucBuf, int iCount);
    virtual int Write(const UCHAR* pucBuf, int iCount);

    int GetSocketFd() const { return m_iSocketFd; }
    // Without waiting: k_iPollInvalid, k_iPollError, k_iPollHangUp, else the
    // poll count (> 0 when input waits). 0 for a closed socket.
    int Poll() const;
    // Without waiting: true when the far end has closed the connection or
    // it failed, also while input it sent before is still unread; anything
    // sent now would be lost. False for a socket that is not open.
    bool PeerClosed() const;
    // The new flags, k_iFlagsUnreadable or k_iFlagsUnwritable.
    int SetFdFlags(int iFlags);
    int ClearFdFlags(int iFlags);
    static void Dump(const void* pData, int iCount) { ::Dump(pData, iCount); }
    static int BitMatch(const UCHAR* pucPattern, const UCHAR* pucBytes, int iCount);

protected:
    // connect() that survives a signal: an interrupted connect goes on in the
    // background, so its outcome is waited for. k_iSockOk or k_iSockFailed.
    static int ConnectFd(int iFd, const sockaddr* pAddress, unsigned uiLength);

    static const UCHAR mg_aucStartFlag[2];
    static const UCHAR mg_aucStopFlag[2];
    int m_iSocketFd = -1;
    int m_iFamily = 0;
    int m_iType = 0;
    int m_iProtocol = 0;
};

class StSocket : public Socket {
public:
    virtual int Listen(int iBacklog) = 0;
    virtual int Accept(long* plUid) = 0;

    // Length framing: a 16-bit big-endian length, then the data.
    int SendMsg(const UCHAR* pucMsg, int iLen) override;
    int RecvMsg(UCHAR* pucMsg, int iMaxLen) override;
    // Full-count reading and writing.
    int Read(UCHAR* pucBuf, int iCount) override;
    int Write(const UCHAR* pucBuf, int iCount) override;

    int ReadV(const iovec* pVec, int iCount);
    int WriteV(const iovec* pVec, int iCount);
};

class DgSocket : public Socket {
public:
    virtual int Recv(UCHAR* pucBuf, int iCount, int iFlags);
    virtual int Send(const UCHAR* pucBuf, int iCount, int iFlags);
    virtual int RecvFrom(UCHAR* pucBuf, int iCount, int iFlags, char* pszHost, int* piPort) = 0;
    virtual int SendTo(const UCHAR* pucBuf, int iCount, int iFlags, const char* pszHost, int iPort) = 0;
};
