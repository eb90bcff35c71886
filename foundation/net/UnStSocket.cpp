#include "foundation/net/UnStSocket.h"

#include "foundation/core/FloorPaths.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

// The folder a local socket's name lies in, the name checked as one the
// unit writes (absolute, inside the root, its folder opened with its links
// resolved), and the socket's name in it; -1 with errno set when it is
// refused or cannot be opened.
int OpenSocketFolder(const std::string& path, std::string& leaf)
{
    const auto name = vek::WriteName::Check(vek::SystemPath(path));
    if (!name) {
        errno = EACCES;
        return -1;
    }
    leaf = name->Leaf();
    return vek::OpenOutsideFileFolder(*name);
}

// Makes the name in the folder free for a bind: a socket of this user left
// there by an earlier bind is removed; anything else is left as it is and
// the bind refused (errno EEXIST).
bool FreeForBind(int iFolder, const std::string& leaf)
{
    struct stat status {};
    if (fstatat(iFolder, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISSOCK(status.st_mode) || status.st_uid != geteuid()) {
        errno = EEXIST;
        return false;
    }
    return unlinkat(iFolder, leaf.c_str(), 0) == 0 || errno == ENOENT;
}

// The name of this process's client socket in its folder: the process id in
// at least 5 digits; any process id fits.
std::string OwnLeaf()
{
    char name[32];
    std::snprintf(name, sizeof name, "%05d", static_cast<int>(getpid()));
    return name;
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

std::string UnStSocket::OwnPath() { return vek::FixedPath(vek::k_szLocalSocketFolder).str() + "/" + OwnLeaf(); }

int UnStSocket::Bind(const char* pszPath, int)
{
    const int iLen = FillLocalAddress(m_Address, pszPath);
    if (iLen < 0)
        return k_iSockBindFailed;
    m_iAddressLength = iLen;
    std::string leaf;
    const vek::UniqueFd folder(OpenSocketFolder(pszPath, leaf));
    if (!folder.valid() || !FreeForBind(folder.get(), leaf))
        return k_iSockBindFailed;
    // Bound in the folder that was checked, through its descriptor.
    const std::string inFolder = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + leaf;
    sockaddr_un address{};
    const int iInFolderLen = FillLocalAddress(address, inFolder.c_str());
    if (iInFolderLen < 0 ||
        bind(m_iSocketFd, reinterpret_cast<sockaddr*>(&address), static_cast<socklen_t>(iInFolderLen)) != 0)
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
    const vek::UniqueFd folder(vek::OpenFolder(vek::FixedPath(vek::k_szLocalSocketFolder)));
    const std::string leaf = OwnLeaf();
    if (!folder.valid() || !FreeForBind(folder.get(), leaf))
        return k_iSockBindFailed;
    // Bound by its full name, which the server reads to check it.
    if (bind(m_iSocketFd, reinterpret_cast<sockaddr*>(&ownAddress), static_cast<socklen_t>(iOwnLen)) != 0)
        return k_iSockBindFailed;
    if (fchmodat(folder.get(), leaf.c_str(), S_IRWXU, 0) != 0)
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

    // The peer's name is its own choice: it is looked at, and removed,
    // only inside the root, and a link there is not followed.
    std::string leaf;
    const vek::UniqueFd folder(path.empty() ? -1 : OpenSocketFolder(path, leaf));
    struct stat status {};
    int iRefusal = 0;
    const time_t tOldest = vek::Now() - k_tPeerMaxAge;
    if (!folder.valid() || fstatat(folder.get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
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
    unlinkat(folder.get(), leaf.c_str(), 0);
    return iFd;
}
