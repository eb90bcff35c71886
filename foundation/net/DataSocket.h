// Ready TCP roles: a connected data socket, the client that opens one in a
// single call, and the server that hands out accepted connections.
#pragma once

#include "foundation/net/InSocket.h"
#include "foundation/net/SocketLog.h"

class DataSocket : public InStSocket {
public:
    DataSocket() = default;
    explicit DataSocket(int iFd) : InStSocket(iFd) {}
    ~DataSocket() override = default;

    int Close() { return CloseSocket(); }
    const SocketLog& Log() const { return m_Cerr; }

protected:
    SocketLog m_Cerr;
};

class ClientSocket : public DataSocket {
public:
    // Connects to host at port or service (name or port number as text).
    // The descriptor; when already open, the existing one without reconnecting.
    // k_iSockFailed when no socket could be made, k_iSockConnectFailed when
    // the connect failed (closed again).
    int Open(const char* pszHost, int iPort);
    int Open(const char* pszHost, const char* pszService);

private:
    int _Finish();
};

class ServerSocket : public InStSocket {
public:
    // Binds host at port or service and listens. The descriptor (also when
    // already open); k_iSockFailed no socket, k_iSockBindFailed (left open),
    // k_iSockListenFailed.
    int Open(const char* pszHost, int iPort);
    int Open(const char* pszHost, const char* pszService);
    int Close() { return CloseSocket(); }
    // A waiting connection as a new DataSocket owned by the caller; null when
    // none waits or the accept failed. Never blocks.
    DataSocket* GetClient();

    const SocketLog& Log() const { return m_Cerr; }

private:
    int _Listen();
    SocketLog m_Cerr;
};
