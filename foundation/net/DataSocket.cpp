/*
 * Opens TCP endpoints in one call and reports each failed step through the log member and its own
 * return code. A client goes through socket, connect and options; a server through socket, bind
 * and listen, after which GetClient can be called repeatedly to collect connections. The two Open
 * overloads of a class differ only in how the port is given and share their last step through a
 * private helper.
 */
#include "foundation/net/DataSocket.h"

int ClientSocket::_Finish()
{
    // The results of both options are ignored, so a refused option does not fail an established
    // connection.
    SetNoDelayOn();
    SetLingerDiscard();
    return m_iSocketFd;
}

int ClientSocket::Open(const char* pszHost, int iPort)
{
    // The arguments are not compared with the existing connection; to reach another host, call
    // Close first.
    if (m_iSocketFd >= 0)
        return m_iSocketFd;
    if (OpenSocket() < 0) {
        m_Cerr.SysErrRet("Error: Opening Client Socket");
        return k_iSockFailed;
    }
    if (Connect(pszHost, iPort) != 0) {
        m_Cerr.SysErrRet("Error: Connecting Client Socket to host:%s, port:%d", pszHost ? pszHost : "(null)", iPort);
        // Closing sets m_iSocketFd back to -1. Without it the next Open would take the early
        // return and hand out an unconnected descriptor.
        CloseSocket();
        return k_iSockConnectFailed;
    }
    return _Finish();
}

int ClientSocket::Open(const char* pszHost, const char* pszService)
{
    if (m_iSocketFd >= 0)
        return m_iSocketFd;
    if (OpenSocket() < 0) {
        m_Cerr.SysErrRet("Error: Opening Client Socket");
        return k_iSockFailed;
    }
    if (Connect(pszHost, pszService) != 0) {
        m_Cerr.SysErrRet("Error: Connecting Client Socket to host:%s, service/port:%s", pszHost ? pszHost : "(null)",
                         pszService ? pszService : "(null)");
        CloseSocket();
        return k_iSockConnectFailed;
    }
    return _Finish();
}

int ServerSocket::_Listen()
{
    // The backlog of 5 bounds the connections that may queue before GetClient accepts them.
    if (Listen(5) != 0) {
        m_Cerr.SysErrRet("Error: Listening with Server Socket (FD:%d)", m_iSocketFd);
        return k_iSockListenFailed;
    }
    return m_iSocketFd;
}

int ServerSocket::Open(const char* pszHost, int iPort)
{
    if (m_iSocketFd >= 0)
        return m_iSocketFd;
    if (OpenSocket() < 0) {
        m_Cerr.SysErrRet("Error: Opening Server Socket (FD:%d)", m_iSocketFd);
        return k_iSockFailed;
    }
    if (Bind(pszHost, iPort) != 0) {
        m_Cerr.SysErrRet("Error: Binding Server Socket (FD:%d) to host:%s, port:%d", m_iSocketFd,
                         pszHost ? pszHost : "(null)", iPort);
        return k_iSockBindFailed;
    }
    return _Listen();
}

int ServerSocket::Open(const char* pszHost, const char* pszService)
{
    if (m_iSocketFd >= 0)
        return m_iSocketFd;
    if (OpenSocket() < 0) {
        m_Cerr.SysErrRet("Error: Opening Server Socket (FD:%d)", m_iSocketFd);
        return k_iSockFailed;
    }
    if (Bind(pszHost, pszService) != 0) {
        m_Cerr.SysErrRet("Error: Binding Server Socket (FD:%d) to host:%s, service/port:%s", m_iSocketFd,
                         pszHost ? pszHost : "(null)", pszService ? pszService : "(null)");
        return k_iSockBindFailed;
    }
    return _Listen();
}

DataSocket* ServerSocket::GetClient()
{
    // Accept on an idle listener could block, so it is reached only after Poll, which does not
    // wait, reports something.
    if (Poll() <= 0)
        return nullptr;
    const int iFd = Accept(nullptr);
    if (iFd < 0)
        return nullptr;
    // The new object takes over the descriptor and closes it when deleted. The peer's address
    // stays in this server's m_RemoteHost.
    DataSocket* pClient = new DataSocket(iFd);
    pClient->SetNoDelayOn();
    pClient->SetLingerDiscard();
    return pClient;
}
