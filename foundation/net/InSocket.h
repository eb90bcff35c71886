// TCP and UDP sockets over IPv4.
#pragma once

#include "foundation/net/Socket.h"

#include <netdb.h>
#include <netinet/in.h>

// Addresses and the last lookups of an Internet socket.
struct InSocket {
    sockaddr_in m_LocalHost{};
    sockaddr_in m_RemoteHost{};
    hostent m_LHostInfo{};
    hostent m_RHostInfo{};
    servent m_LServiceInfo{};
    servent m_RServiceInfo{};
};

class InStSocket : public StSocket, public InSocket {
public:
    InStSocket();
    explicit InStSocket(int iFd);
    ~InStSocket() override;

    int OpenSocket() override;
    int OpenSocket(const char* pszName) override;
    int OpenSocket(const char* pszSpeed, const char* pszDevice, PARITY eParity, int iModem) override;
    // host: dotted text or a name; null or "" binds every local address.
    int Bind(const char* pszHost, int iPort) override;
    // service: a "tcp" service name or a port number as text.
    int Bind(const char* pszHost, const char* pszService) override;
    int Connect(const char* pszHost, int iPort) override;
    int Connect(const char* pszHost, const char* pszService) override;
    int Listen(int iBacklog) override;
    int Accept(long* plUid) override;

    // 1 when the option was set, 0 when closed or refused.
    int SetNoDelayOn();
    int SetNoDelayOff();
    int SetLingerDeliver(int iSeconds);
    int SetLingerDiscard();
    int SetLingerOff();

private:
    int _SetNoDelay(int iOn);
    int _SetLinger(int iOn, int iSeconds);
};

class InDgSocket : public DgSocket, public InSocket {
public:
    InDgSocket();
    explicit InDgSocket(int iFd);
    ~InDgSocket() override;

    int OpenSocket() override;
    int OpenSocket(const char* pszName) override;
    int OpenSocket(const char* pszSpeed, const char* pszDevice, PARITY eParity, int iModem) override;
    int Bind(const char* pszHost, int iPort) override;
    int Bind(const char* pszHost, const char* pszService) override;
    int Connect(const char* pszHost, int iPort) override;
    int Connect(const char* pszHost, const char* pszService) override;
    // Unconnected: host (room for 16 bytes) and port receive the sender's address.
    int RecvFrom(UCHAR* pucBuf, int iCount, int iFlags, char* pszHost, int* piPort) override;
    // Without host and port: to the connected peer, else to the last peer, else Send.
    int SendTo(const UCHAR* pucBuf, int iCount, int iFlags, const char* pszHost, int iPort) override;

    int IsConnected() const { return m_iConnected; }

private:
    int m_iConnected = 0;
};

// Fills address (family, port, host) for host, keeping the lookup in info.
// Null or "" host is every local address. 0, or -1 when the host is unknown.
int FillInetAddress(sockaddr_in& address, hostent& info, const char* pszHost, int iPort);
// Port of a service name (looked up for protocol) or of a port-number text; -1.
int ServicePort(const char* pszService, const char* pszProtocol, servent& info);
