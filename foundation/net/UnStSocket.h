// Local (Unix-domain) stream sockets with the peer check of the unit: a client
// binds its own path before connecting, and the server accepts it only when
// that path is a fresh socket file that only its owner may use.
#pragma once

#include "foundation/net/Socket.h"

#include <sys/un.h>

#include <string>

class UnStSocket : public StSocket {
public:
    UnStSocket();
    explicit UnStSocket(int iFd);
    ~UnStSocket() override;

    int OpenSocket() override;
    int OpenSocket(const char* pszName) override;
    int OpenSocket(const char* pszSpeed, const char* pszDevice, PARITY eParity, int iModem) override;
    // Removes any file at path and binds to it. The descriptor, or -2.
    int Bind(const char* pszPath, int iUnused) override;
    int Bind(const char* pszHost, const char* pszService) override;
    // Binds the own path (see OwnPath) and connects to path. 0, or -1 to -4.
    int Connect(const char* pszPath, int iUnused) override;
    int Connect(const char* pszHost, const char* pszService) override;
    int Listen(int iBacklog) override;
    // Accepts and checks the peer: -2 no status, -3 not a socket, -4 wrong
    // permissions, -5 older than 30 seconds (the connection is closed then).
    int Accept(long* plUid) override;

    // The path a client of this process binds before it connects.
    static std::string OwnPath();

private:
    sockaddr_un m_Address {};
    int m_iAddressLength = 0;
};
