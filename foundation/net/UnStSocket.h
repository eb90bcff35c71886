// Local (Unix-domain) stream sockets with the peer check of the unit: a client
// binds its own path before connecting, and the server accepts it only when
// that path is a fresh socket file that only its owner may use.
#pragma once

#include "foundation/net/Socket.h"

#include <sys/un.h>

#include <string>

// Connect: the client's own path could not be bound (k_iSockFailed when it
// is too long, k_iSockBindFailed), made private or connected to the server.
inline constexpr int k_iLocalModeFailed = -3;
inline constexpr int k_iLocalConnectFailed = -4;
// Accept's refusals of a peer: its path has no status, is no socket, may be
// used by others than its owner, or is older than 30 seconds.
inline constexpr int k_iPeerNoStatus = -2;
inline constexpr int k_iPeerNotASocket = -3;
inline constexpr int k_iPeerNotPrivate = -4;
inline constexpr int k_iPeerStale = -5;

class UnStSocket : public StSocket {
public:
    UnStSocket();
    explicit UnStSocket(int iFd);
    ~UnStSocket() override;

    int OpenSocket() override;
    int OpenSocket(const char* pszName) override;
    int OpenSocket(const char* pszSpeed, const char* pszDevice, PARITY eParity, int iModem) override;
    // Binds to path, an absolute name inside the root whose folder is
    // checked and bound in through its descriptor; a socket of this user
    // left at the name is removed first, anything else there refuses the
    // bind. The descriptor, or k_iSockBindFailed.
    int Bind(const char* pszPath, int iUnused) override;
    int Bind(const char* pszHost, const char* pszService) override;
    // Binds the own path (see OwnPath; a socket of this user left there is
    // removed first, anything else refuses the bind) and connects to path.
    // k_iSockOk, k_iSockFailed, k_iSockBindFailed, k_iLocalModeFailed or
    // k_iLocalConnectFailed.
    int Connect(const char* pszPath, int iUnused) override;
    int Connect(const char* pszHost, const char* pszService) override;
    int Listen(int iBacklog) override;
    // Accepts and checks the peer: the descriptor, the failed accept's result
    // or a refusal k_iPeer... (the connection is closed then). The peer's
    // name must lie inside the root; a link there is no socket.
    int Accept(long* plUid) override;

    // The path a client of this process binds before it connects.
    static std::string OwnPath();

private:
    sockaddr_un m_Address{};
    int m_iAddressLength = 0;
};
