#include "foundation/net/UnStSocket.h"

#include "foundation/core/VekClock.h"
#include "foundation/core/VekPaths.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Age limit of a client's socket file, in seconds.
constexpr time_t k_tPeerMaxAge = 30;

int FillLocalAddress(sockaddr_un& address, const char* pszPath)
{
    if (pszPath == nullptr || std::strlen(pszPath) >= sizeof address.sun_path)
        return -1;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, pszPath);
    return static_cast<int>(offsetof(sockaddr_un, sun_path) + std::strlen(pszPath) + 1);
}

}  // namespace

UnStSocket::UnStSocket()
{
    m_iFamily = AF_UNIX;
    m_iType = SOCK_STREAM;
    m_iProtocol = 0;
}

UnStSocket::UnStSocket(int iFd) : UnStSocket() { m_iSocketFd = iFd; }

UnStSocket::~UnStSocket() { CloseSocket(); }

int UnStSocket::OpenSocket() { return Socket::OpenSocket(); }

int UnStSocket::OpenSocket(const char*) { return -1; }

int UnStSocket::OpenSocket(const char*, const char*, PARITY, int) { return -1; }

std::string UnStSocket::OwnPath()
{
    // The process id in at least 5 digits; any process id fits.
    char name[32];
    std::snprintf(name, sizeof name, "%05d", static_cast<int>(getpid()));
    return vek::FixedPath("/var/tmp/").str() + name;
}

int UnStSocket::Bind(const char* pszPath, int)
{
    const int iLen = FillLocalAddress(m_Address, pszPath);
    if (iLen < 0)
        return k_iSockBindFailed;
    m_iAddressLength = iLen;
    unlink(pszPath);
    if (bind(m_iSocketFd, reinterpret_cast<sockaddr*>(&m_Address), static_cast<socklen_t>(iLen)) != 0)
        return k_iSockBindFailed;
    return m_iSocketFd;
}

int UnStSocket::Bind(const char*, const char*) { return -1; }

int UnStSocket::Connect(const char* pszPath, int)
{
    const std::string own = OwnPath();
    sockaddr_un ownAddress{};
    const int iOwnLen = FillLocalAddress(ownAddress, own.c_str());
    if (iOwnLen < 0)
        return k_iSockFailed;
    unlink(own.c_str());
    if (bind(m_iSocketFd, reinterpret_cast<sockaddr*>(&ownAddress), static_cast<socklen_t>(iOwnLen)) != 0)
        return k_iSockBindFailed;
    if (chmod(own.c_str(), S_IRWXU) != 0)
        return k_iLocalModeFailed;
    const int iLen = FillLocalAddress(m_Address, pszPath);
    if (iLen < 0)
        return k_iLocalConnectFailed;
    m_iAddressLength = iLen;
    return ConnectFd(m_iSocketFd, reinterpret_cast<sockaddr*>(&m_Address), static_cast<unsigned>(iLen)) == 0
               ? k_iSockOk
               : k_iLocalConnectFailed;
}

int UnStSocket::Connect(const char*, const char*) { return -1; }

int UnStSocket::Listen(int iBacklog) { return listen(m_iSocketFd, iBacklog) == 0 ? 0 : -1; }

int UnStSocket::Accept(long* plUid)
{
    sockaddr_un peer{};
    socklen_t iLen = sizeof peer;
    const int iFd = accept4(m_iSocketFd, reinterpret_cast<sockaddr*>(&peer), &iLen, SOCK_CLOEXEC);
    if (iFd < 0)
        return iFd;
    const size_t uiPathLen = iLen > offsetof(sockaddr_un, sun_path) ? iLen - offsetof(sockaddr_un, sun_path) : 0;
    std::string path(peer.sun_path, strnlen(peer.sun_path, std::min(uiPathLen, sizeof peer.sun_path)));

    struct stat status {};
    int iRefusal = 0;
    const time_t tOldest = vek::Now() - k_tPeerMaxAge;
    if (path.empty() || stat(path.c_str(), &status) != 0)
        iRefusal = k_iPeerNoStatus;
    else if (!S_ISSOCK(status.st_mode))
        iRefusal = k_iPeerNotASocket;
    else if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0 || (status.st_mode & S_IRWXU) != S_IRWXU)
        iRefusal = k_iPeerNotPrivate;
    else if (status.st_atime < tOldest || status.st_mtime < tOldest || status.st_ctime < tOldest)
        iRefusal = k_iPeerStale;
    if (iRefusal != 0) {
        close(iFd);
        return iRefusal;
    }
    if (plUid != nullptr)
        *plUid = static_cast<long>(status.st_uid);
    unlink(path.c_str());
    return iFd;
}
