#include "platform/cardlink/Streams.h"

#include "platform/cardlink/CardWire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace {

// What is queued on one open port: messages read from the driver but not yet
// taken (the first possibly taken in part), and whether the driver has closed.
struct PortQueue {
    std::deque<cardlink::Record> messages;
    bool bClosed = false;
};

std::mutex g_QueueLock;
std::map<int, PortQueue> g_Queues;

// Reads one record from the driver into the port's queue. Answers to control
// requests are returned through pAnswer when one is wanted, else dropped.
// 1 when a record came, 0 when the driver closed the port, -1 on error.
int _ReadOne(int fd, cardlink::Record* pAnswer)
{
    cardlink::Record record;
    const int iResult = cardlink::RecvRecord(fd, record);
    std::lock_guard<std::mutex> lock(g_QueueLock);
    if (iResult == 0) {
        g_Queues[fd].bClosed = true;
        return 0;
    }
    if (iResult < 0)
        return -1;
    if (record.uiKind == cardlink::k_eMessage) {
        g_Queues[fd].messages.push_back(std::move(record));
    } else if (record.uiKind == cardlink::k_eIoctlAnswer && pAnswer != nullptr) {
        *pAnswer = std::move(record);
        return 2;
    }
    return 1;
}

bool _HasQueued(int fd)
{
    std::lock_guard<std::mutex> lock(g_QueueLock);
    auto it = g_Queues.find(fd);
    return it != g_Queues.end() && (!it->second.messages.empty() || it->second.bClosed);
}

// Copies up to pBuf->maxlen bytes of one part out of bytes and drops them
// there. Returns true when a rest stays.
bool _TakePart(bool& bHasPart, std::vector<unsigned char>& bytes, strbuf* pBuf)
{
    if (pBuf == nullptr || pBuf->maxlen < 0)
        return bHasPart;
    if (!bHasPart) {
        pBuf->len = -1;
        return false;
    }
    const size_t uiCount = std::min(bytes.size(), size_t(pBuf->maxlen));
    if (uiCount > 0)
        std::memcpy(pBuf->buf, bytes.data(), uiCount);
    pBuf->len = int(uiCount);
    bytes.erase(bytes.begin(), bytes.begin() + long(uiCount));
    if (bytes.empty()) {
        bHasPart = false;
        return false;
    }
    return true;
}

}  // namespace

int strm_open(const char* pszPath)
{
    if (pszPath == nullptr || *pszPath == '\0') {
        errno = ENOENT;
        return -1;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (std::strlen(pszPath) >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strcpy(address.sun_path, pszPath);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        const int iError = errno;
        close(fd);
        errno = iError;
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_QueueLock);
    g_Queues[fd] = PortQueue();
    return fd;
}

int strm_close(int fd)
{
    {
        std::lock_guard<std::mutex> lock(g_QueueLock);
        g_Queues.erase(fd);
    }
    return close(fd);
}

int strm_getmsg(int fd, strbuf* pCtl, strbuf* pData, int* piFlags)
{
    while (!_HasQueued(fd)) {
        if (_ReadOne(fd, nullptr) < 0)
            return -1;
    }
    std::lock_guard<std::mutex> lock(g_QueueLock);
    PortQueue& queue = g_Queues[fd];
    if (queue.messages.empty()) {
        // The driver closed the port: an empty message, as at a hang-up.
        if (pCtl != nullptr && pCtl->maxlen >= 0)
            pCtl->len = 0;
        if (pData != nullptr && pData->maxlen >= 0)
            pData->len = 0;
        if (piFlags != nullptr)
            *piFlags = 0;
        return 0;
    }
    cardlink::Record& message = queue.messages.front();
    if (piFlags != nullptr)
        *piFlags = int(message.uiFlags);
    int iResult = 0;
    if (_TakePart(message.bHasControl, message.control, pCtl))
        iResult |= MORECTL;
    if (_TakePart(message.bHasData, message.data, pData))
        iResult |= MOREDATA;
    if (iResult == 0)
        queue.messages.pop_front();
    return iResult;
}

int strm_putmsg(int fd, const strbuf* pCtl, const strbuf* pData, int iFlags)
{
    cardlink::Record record;
    record.uiKind = cardlink::k_eMessage;
    record.uiFlags = uint32_t(iFlags);
    if (pCtl != nullptr && pCtl->len >= 0) {
        record.bHasControl = true;
        record.control.assign(pCtl->buf, pCtl->buf + pCtl->len);
    }
    if (pData != nullptr && pData->len >= 0) {
        record.bHasData = true;
        record.data.assign(pData->buf, pData->buf + pData->len);
    }
    if (!record.bHasControl && !record.bHasData)
        return 0;
    return cardlink::SendRecord(fd, record);
}

int strm_ioctl(int fd, strioctl* pRequest)
{
    if (pRequest == nullptr || pRequest->ic_len < 0 || (pRequest->ic_len > 0 && pRequest->ic_dp == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    cardlink::Record request;
    request.uiKind = cardlink::k_eIoctlRequest;
    request.bHasControl = true;
    request.control.resize(8);
    cardlink::PutWord(&request.control[0], uint32_t(pRequest->ic_cmd));
    cardlink::PutWord(&request.control[4], uint32_t(pRequest->ic_timout));
    request.bHasData = true;
    request.data.assign(pRequest->ic_dp, pRequest->ic_dp + pRequest->ic_len);
    if (cardlink::SendRecord(fd, request) != 0)
        return -1;
    cardlink::Record answer;
    for (;;) {
        const int iRead = _ReadOne(fd, &answer);
        if (iRead < 0)
            return -1;
        if (iRead == 0) {
            errno = EPIPE;
            return -1;
        }
        if (iRead == 2)
            break;
    }
    if (answer.control.size() < 8) {
        errno = EBADMSG;
        return -1;
    }
    const size_t uiBack = std::min(answer.data.size(), size_t(pRequest->ic_len));
    if (uiBack > 0)
        std::memcpy(pRequest->ic_dp, answer.data.data(), uiBack);
    pRequest->ic_len = int(uiBack);
    const int iResult = int(cardlink::GetWord(&answer.control[0]));
    if (iResult < 0)
        errno = int(cardlink::GetWord(&answer.control[4]));
    return iResult;
}

int strm_poll(int fd, int iTimeoutMs)
{
    if (_HasQueued(fd))
        return 1;
    pollfd entry {fd, POLLIN, 0};
    const int iCount = poll(&entry, 1, iTimeoutMs);
    if (iCount <= 0)
        return iCount;
    if (entry.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    return 1;
}
