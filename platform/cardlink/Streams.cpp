/*
 * Gives callers message, control and poll calls on a port, carried over local sockets. strm_open
 * connects, makes a socket pair, sends one end to the driver and files the other in g_Ports under
 * the port's descriptor; strm_close takes it out again. strm_getmsg peeks at the head record,
 * hands out what fits and drops it once both parts are taken, keeping its progress in g_Ports
 * between calls. strm_ioctl talks over the pair, so answers never mix with messages.
 */
#include "platform/cardlink/Streams.h"

#include "platform/cardlink/CardWire.h"
#include "platform/bytes/ByteOrder.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// What the layer keeps of one open port. The message at the head of the
// port's socket stays there until it has been taken completely; only how
// much of each part was taken is kept here, so the descriptor shows input
// exactly while a message or the rest of one waits.
struct PortState {
    int iChannelFd = -1;  // control channel to the driver
    size_t uiControlTaken = 0;
    // Needed beside the count: an empty part has 0 bytes taken both before and after it was handed
    // over.
    bool bControlDone = false;
    size_t uiDataTaken = 0;
    bool bDataDone = false;
};

// Guards g_Ports and is held only for a lookup or change, not while a call waits on a socket.
std::mutex g_PortLock;
std::map<int, PortState> g_Ports;

// Returns a copy, so changes need _SetState. An unknown descriptor gives the default state, whose
// channel of -1 strm_ioctl reports as EBADF.
PortState _State(int fd)
{
    std::lock_guard<std::mutex> lock(g_PortLock);
    auto it = g_Ports.find(fd);
    return it != g_Ports.end() ? it->second : PortState();
}

// Updates an existing entry only, so a port closed in the meantime is not put back.
void _SetState(int fd, const PortState& state)
{
    std::lock_guard<std::mutex> lock(g_PortLock);
    auto it = g_Ports.find(fd);
    if (it != g_Ports.end())
        it->second = state;
}

// Copies what is left of one part, as far as pBuf has room, and notes how
// much was taken. Returns true when a rest stays.
bool _TakePart(bool bHasPart, const std::vector<unsigned char>& bytes, size_t& uiTaken, bool& bDone, strbuf* pBuf)
{
    // Without a usable buffer the part is left untouched, and the caller only learns whether some
    // of it waits.
    const bool bLeft = bHasPart && !bDone;
    if (pBuf == nullptr || pBuf->maxlen < 0)
        return bLeft;
    // A length of -1 says there is nothing to hand over: the part is absent or was finished by an
    // earlier call.
    if (!bLeft) {
        pBuf->len = -1;
        bDone = true;
        return false;
    }
    // A 300-byte part read with maxlen 128 comes out as 128, 128 and 44 bytes, the first two calls
    // reporting a rest. An empty part gives length 0 and is done at once.
    const size_t uiCount = std::min(bytes.size() - uiTaken, size_t(pBuf->maxlen));
    if (uiCount > 0)
        std::memcpy(pBuf->buf, bytes.data() + uiTaken, uiCount);
    pBuf->len = int(uiCount);
    uiTaken += uiCount;
    if (uiTaken == bytes.size())
        bDone = true;
    return !bDone;
}

}  // namespace

int strm_open(const char* pszPath)
{
    if (pszPath == nullptr || *pszPath == '\0') {
        errno = ENOENT;
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as the field is refused too, since the closing zero needs a byte.
    if (std::strlen(pszPath) >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strcpy(address.sun_path, pszPath);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The -1 tells the clean-up below whether the pair was ever made.
    int aiChannel[2] = {-1, -1};
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, aiChannel) != 0 ||
        cardlink::SendControlChannel(fd, aiChannel[1]) != 0) {
        // close may change errno, so the cause of the failure is saved first.
        const int iError = errno;
        close(fd);
        if (aiChannel[0] >= 0) {
            close(aiChannel[0]);
            close(aiChannel[1]);
        }
        errno = iError;
        return -1;
    }
    // The driver holds its own copy of this end. With ours closed, the driver closing its copy
    // shows here as the end of the link.
    close(aiChannel[1]);
    std::lock_guard<std::mutex> lock(g_PortLock);
    PortState state;
    state.iChannelFd = aiChannel[0];
    g_Ports[fd] = state;
    return fd;
}

int strm_close(int fd)
{
    // The entry goes before the descriptor is closed: once closed, the number may be reused by
    // another strm_open, whose new entry would then be erased.
    int iChannelFd = -1;
    {
        std::lock_guard<std::mutex> lock(g_PortLock);
        auto it = g_Ports.find(fd);
        if (it != g_Ports.end()) {
            iChannelFd = it->second.iChannelFd;
            g_Ports.erase(it);
        }
    }
    if (iChannelFd >= 0)
        close(iChannelFd);
    return close(fd);
}

int strm_getmsg(int fd, strbuf* pCtl, strbuf* pData, int* piFlags)
{
    cardlink::Record message;
    // Peeking leaves the record queued, so a later call can take the rest of it.
    const int iRead = cardlink::RecvRecord(fd, message, true);
    if (iRead < 0)
        return -1;
    if (iRead == 0) {
        // The driver closed the port: an empty message, as at a hang-up.
        if (pCtl != nullptr && pCtl->maxlen >= 0)
            pCtl->len = 0;
        if (pData != nullptr && pData->maxlen >= 0)
            pData->len = 0;
        if (piFlags != nullptr)
            *piFlags = 0;
        return 0;
    }
    // Dropped at once, or each later call would meet the same record again.
    if (message.uiKind != cardlink::k_eMessage) {
        cardlink::DropRecord(fd);
        errno = EBADMSG;
        return -1;
    }
    PortState state = _State(fd);
    if (piFlags != nullptr)
        *piFlags = int(message.uiFlags);
    int iResult = 0;
    if (_TakePart(message.bHasControl, message.control, state.uiControlTaken, state.bControlDone, pCtl))
        iResult |= MORECTL;
    if (_TakePart(message.bHasData, message.data, state.uiDataTaken, state.bDataDone, pData))
        iResult |= MOREDATA;
    // Both parts are finished, so the record leaves the queue and the counts start afresh for the
    // next message; the channel belongs to the port and is kept.
    if (iResult == 0) {
        cardlink::DropRecord(fd);
        const int iChannelFd = state.iChannelFd;
        state = PortState();
        state.iChannelFd = iChannelFd;
    }
    _SetState(fd, state);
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
    // A part of length 0 still counts as present and is sent; with neither part nothing goes out
    // and the call succeeds.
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
    const int iChannelFd = _State(fd).iChannelFd;
    if (iChannelFd < 0) {
        errno = EBADF;
        return -1;
    }
    cardlink::Record request;
    request.uiKind = cardlink::k_eIoctlRequest;
    request.bHasControl = true;
    request.control.resize(8);
    byteorder::PutBe32(&request.control[0], uint32_t(pRequest->ic_cmd));
    byteorder::PutBe32(&request.control[4], uint32_t(pRequest->ic_timout));
    request.bHasData = true;
    request.data.assign(pRequest->ic_dp, pRequest->ic_dp + pRequest->ic_len);
    if (cardlink::SendRecord(iChannelFd, request) != 0)
        return -1;
    cardlink::Record answer;
    // Waits until the driver answers or closes; the time-out is only passed along in the request.
    const int iRead = cardlink::RecvRecord(iChannelFd, answer);
    if (iRead <= 0) {
        // A closed channel is no error to RecvRecord, so errno is set here.
        if (iRead == 0)
            errno = EPIPE;
        return -1;
    }
    if (answer.uiKind != cardlink::k_eIoctlAnswer || answer.control.size() < 8) {
        errno = EBADMSG;
        return -1;
    }
    // Never more than the caller's ic_len bytes are written back: 16 sent and 40 answered copies
    // 16. ic_len then tells how many came back.
    const size_t uiBack = std::min(answer.data.size(), size_t(pRequest->ic_len));
    if (uiBack > 0)
        std::memcpy(pRequest->ic_dp, answer.data.data(), uiBack);
    pRequest->ic_len = int(uiBack);
    // The word is read as signed, so 0xFFFFFFFF is -1; only a negative result takes errno from the
    // second word.
    const int iResult = int(byteorder::GetBe32(&answer.control[0]));
    if (iResult < 0)
        errno = int(byteorder::GetBe32(&answer.control[4]));
    return iResult;
}

int strm_poll(int fd, int iTimeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    int iCount;
    do {
        iCount = poll(&entry, 1, iTimeoutMs);
    } while (iCount < 0 && errno == EINTR);
    if (iCount <= 0)
        return iCount;
    if (entry.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    // A hang-up also counts as ready, so the caller goes on to strm_getmsg and finds the end
    // there.
    return 1;
}
