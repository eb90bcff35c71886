/*
 * Turns ioctl-style calls into exchanges over a local stream socket. GpiOpen checks the path and
 * connects; its descriptor then serves both GpiIoctl forms, which end in _Request, until GpiClose.
 * _Request writes eight bytes and blocks until five come back. Nothing here matches answers to
 * requests, so a descriptor carries one exchange at a time.
 */
#include "platform/gpi/GpiDevice.h"

#include "platform/bytes/ByteOrder.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Moves all bytes to (bWrite) or from the driver; false when it went away.
bool _Transfer(int iFd, unsigned char* pData, size_t uiLength, bool bWrite)
{
    while (uiLength > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return; a plain send would raise SIGPIPE
        // and by default end the process.
        const ssize_t iDone = bWrite ? send(iFd, pData, uiLength, MSG_NOSIGNAL) : read(iFd, pData, uiLength);
        if (iDone < 0 && errno == EINTR)
            continue;
        if (iDone <= 0)
            return false;
        pData += iDone;
        uiLength -= static_cast<size_t>(iDone);
    }
    return true;
}

// One request and its answer; the result, or -1 with errno.
int _Request(int iFd, uint32_t uiRequest, int32_t iArgument, unsigned char* pucInputs)
{
    unsigned char request[8];
    byteorder::PutBe32(request, uiRequest);
    byteorder::PutBe32(request + 4, static_cast<uint32_t>(iArgument));
    unsigned char answer[5];
    if (!_Transfer(iFd, request, sizeof request, true) || !_Transfer(iFd, answer, sizeof answer, false)) {
        // A driver that went away is an input/output error of the device.
        errno = EIO;
        return -1;
    }
    const int32_t iResult = static_cast<int32_t>(byteorder::GetBe32(answer));
    if (iResult < 0) {
        // Results from -4095 to -1 carry an errno, so -5 sets errno to 5; anything lower, such as
        // -5000, becomes EIO.
        errno = iResult > -4096 ? -iResult : EIO;
        return -1;
    }
    if (pucInputs != nullptr)
        *pucInputs = answer[4];
    return iResult;
}

}  // namespace

int GpiOpen(const char* pszPath)
{
    if (pszPath == nullptr) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_un address{};
    // Equality is refused too, because strcpy below also writes the terminating zero.
    if (std::strlen(pszPath) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    struct stat status {};
    if (stat(pszPath, &status) != 0)
        return -1;
    if (!S_ISSOCK(status.st_mode)) {
        errno = ENODEV;
        return -1;
    }
    const int iFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iFd < 0)
        return -1;
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, pszPath);
    if (connect(iFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, so connect's reason is kept across it.
        const int iError = errno;
        close(iFd);
        errno = iError;
        return -1;
    }
    return iFd;
}

int GpiIoctl(int iFd, uint32_t uiRequest, int iArgument) { return _Request(iFd, uiRequest, iArgument, nullptr); }

int GpiIoctl(int iFd, uint32_t uiRequest, unsigned char* pucInputs)
{
    if (pucInputs == nullptr) {
        errno = EFAULT;
        return -1;
    }
    return _Request(iFd, uiRequest, 0, pucInputs);
}

int GpiClose(int iFd) { return close(iFd); }
