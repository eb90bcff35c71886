// carddrv: stand-in for the synchronous serial card's driver. It serves one
// card port at a device path (a local sequenced-packet socket, the records of
// platform/cardlink/CardWire.h), takes the port's subnet registration, reports
// the line connected, answers the break request, delivers a feed file as data
// messages and logs everything it receives, one line each.
//
// carddrv -p <device path> [-l <log file>] [-f <feed file>] [-c <sizes>]
//         [-m connect|disc|noise|unknown] [-n <connections>]
//
//   -l  log file (default "./carddrv.log")
//   -f  bytes delivered once a connection is confirmed
//   -c  data-part sizes of the delivered messages, comma-separated and used
//       in turn (default 512)
//   -m  how the driver answers a registration: connect (default); disc (the
//       line is reported disconnected); noise (a message of another type
//       comes first, then the connect); unknown (an unknown connection command)
//   -n  connections to serve before exiting (default 1, 0 for no limit)
//
// "READY" is printed on standard output once the port is listening.
#include "foundation/core/Confinement.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/sync/WanPrimitives.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/cardlink/CardWire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Settings from the command line, with the defaults used when an option is absent. chunkSizes must
// never be empty, because _Feed divides by its length; the braces make one element of 512, not 512
// elements.
struct Options {
    std::string sPath;
    std::string sLog = "./carddrv.log";
    std::string sFeed;
    std::vector<size_t> chunkSizes{512};
    std::string sMode = "connect";
    int iConnections = 1;
};

// Set once in main before any connection is served; all the logging goes through it.
FILE* g_pLog = stdout;

// Declared apart from its definition because the attribute is not accepted on a definition; it
// lets the compiler check the arguments against the format.
void _Log(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void _Log(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    std::vfprintf(g_pLog, pszFormat, args);
    va_end(args);
    std::fputc('\n', g_pLog);
    // Flushing after each line lets another process follow the log while the driver is still
    // running.
    std::fflush(g_pLog);
}

std::string _Hex(const std::vector<unsigned char>& bytes)
{
    std::string text;
    // Two hex digits and the terminator need three bytes. The loop variable is unsigned, so a byte
    // such as 0xFF prints as "ff" and not as a sign-extended number.
    char acByte[4];
    for (unsigned char c : bytes) {
        std::snprintf(acByte, sizeof(acByte), "%02x", c);
        text += acByte;
    }
    return text;
}

// Prints the syntax and returns the exit status, so that main can report and leave in one
// statement.
int _Usage()
{
    std::fprintf(stderr,
                 "usage: carddrv -p <device path> [-l <log file>] [-f <feed file>] [-c <sizes>] "
                 "[-m connect|disc|noise|unknown] [-n <connections>]\n");
    return 2;
}

// Replaces the list in sizes with the numbers in pszText: "512,64" gives 512 and 64. On false the
// list may be empty or partly filled and must not be used.
bool _ParseSizes(const char* pszText, std::vector<size_t>& sizes)
{
    sizes.clear();
    std::string text(pszText);
    size_t uiStart = 0;
    // The test allows uiStart to equal the length, so a trailing comma yields one more, empty item
    // and is refused rather than ignored.
    while (uiStart <= text.size()) {
        const size_t uiEnd = text.find(',', uiStart);
        const std::string item = text.substr(uiStart, uiEnd == std::string::npos ? std::string::npos : uiEnd - uiStart);
        char* pszEnd = nullptr;
        const long lSize = std::strtol(item.c_str(), &pszEnd, 10);
        // The whole item has to be a number from 1 to k_iMaxData. A zero size would keep _Feed
        // from advancing, and a number too large for long is clamped by strtol and so fails the
        // upper limit.
        if (item.empty() || *pszEnd != '\0' || lSize < 1 || lSize > cardlink::k_iMaxData)
            return false;
        sizes.push_back(size_t(lSize));
        if (uiEnd == std::string::npos)
            break;
        uiStart = uiEnd + 1;
    }
    return !sizes.empty();
}

// Wraps the first iSize bytes of a primitive as the control part of a record. The caller picks the
// size that belongs to the primitive's type, and _Feed adds a data part afterwards.
cardlink::Record _ControlMessage(const WAN_primitives& prim, int iSize)
{
    cardlink::Record record;
    record.bHasControl = true;
    record.control.assign(prim.m_aucBytes, prim.m_aucBytes + iSize);
    return record;
}

// The connect report this driver sends; the confirm must hand these back.
WAN_primitives _ConnectReport(uint32_t uiCommand)
{
    // Cleared first, so that fields not set here are zero; _CheckConfirm compares the whole
    // control part byte for byte.
    WAN_primitives prim;
    prim.Clear();
    prim.SetWord(k_iWanType, WAN_CTL);
    prim.SetWord(k_iWanCommand, uiCommand);
    prim.SetWord(k_iWanRemType, 7);
    prim.SetWord(k_iWanRemSize, 4);
    // Address bytes 0xA0, 0xA1 and so on all differ from their neighbours, so a shifted or
    // shortened copy in the confirm is noticed.
    for (int i = 0; i < k_iWanRemAddrSize; ++i)
        prim.m_aucBytes[k_iWanRemAddr + i] = static_cast<unsigned char>(0xA0 + i);
    prim.SetWord(k_iWanDiag, 0x55);
    return prim;
}

void _AnswerRegistration(int fd, const Options& options)
{
    // The extra message is only a prefix: this mode goes on to send the normal connect, and the
    // client has to pass over the first message to find it.
    if (options.sMode == "noise") {
        WAN_primitives other;
        other.Clear();
        other.SetWord(k_iWanType, WAN_MSG);
        other.SetWord(k_iWanCommand, 1);
        cardlink::SendRecord(fd, _ControlMessage(other, k_iWanMsgSize));
    }
    uint32_t uiCommand = WC_CONNECT;
    if (options.sMode == "disc")
        uiCommand = WC_DISC;
    else if (options.sMode == "unknown")
        uiCommand = 9;
    // The modes differ only in the command word; type, address and diagnostic fields are the same
    // in all of them.
    cardlink::SendRecord(fd, _ControlMessage(_ConnectReport(uiCommand), k_iWanCtlSize));
    _Log("SENT CTL %u", uiCommand);
}

void _CheckConfirm(const std::vector<unsigned char>& control)
{
    WAN_primitives prim;
    prim.Clear();
    // Copies no more than the primitive can hold; a shorter control part leaves the remaining
    // bytes zero.
    std::memcpy(prim.m_aucBytes, control.data(), std::min(control.size(), sizeof(prim.m_aucBytes)));
    // The expected confirm is the connect report with two words changed, the command and a status
    // of 1. Building it with the same function keeps report and check in step.
    WAN_primitives expected = _ConnectReport(WC_CONCNF);
    expected.SetWord(k_iWanStatus, 1);
    // The size is compared as well, since a short message padded with zeros, or a long one with a
    // matching start, could otherwise pass as kept.
    const bool bKept = control.size() == size_t(k_iWanCtlSize) &&
                       std::memcmp(prim.m_aucBytes, expected.m_aucBytes, k_iWanCtlSize) == 0;
    _Log("CONCNF status=%u %s", prim.Word(k_iWanStatus), bKept ? "kept" : "changed");
}

void _Feed(int fd, const Options& options, const std::vector<unsigned char>& feed)
{
    size_t uiOffset = 0;
    size_t uiChunk = 0;
    int iMessages = 0;
    while (uiOffset < feed.size()) {
        // The sizes are used in turn and the last message takes what is left: 1000 bytes with
        // sizes 512 and 64 go out as 512, 64 and 424.
        const size_t uiSize = std::min(options.chunkSizes[uiChunk % options.chunkSizes.size()], feed.size() - uiOffset);
        ++uiChunk;
        WAN_primitives prim;
        prim.Clear();
        prim.SetWord(k_iWanType, WAN_MSG);
        prim.SetWord(k_iWanCommand, 1);
        cardlink::Record record = _ControlMessage(prim, k_iWanMsgSize);
        record.bHasData = true;
        record.data.assign(feed.begin() + long(uiOffset), feed.begin() + long(uiOffset + uiSize));
        // A failed send ends the delivery before the counters move, so the log line below reports
        // only what was sent.
        if (cardlink::SendRecord(fd, record) != 0)
            break;
        uiOffset += uiSize;
        ++iMessages;
    }
    _Log("FED %d messages %zu bytes", iMessages, uiOffset);
}

void _AnswerIoctl(int fd, const cardlink::Record& request)
{
    // The command is the first big-endian word of the control part; -1 stands for a part too short
    // to hold one.
    const int iCommand = request.control.size() >= 4 ? int(byteorder::GetBe32(request.control.data())) : -1;
    cardlink::Record answer;
    answer.uiKind = cardlink::k_eIoctlAnswer;
    answer.bHasControl = true;
    // Two words: the result, then the error number. resize fills them with zeros, so a success
    // needs no error number of its own.
    answer.control.resize(8);
    answer.bHasData = true;
    // The request's data goes back unchanged, on refusal too.
    answer.data = request.data;
    if (iCommand == W_TSBREAK && request.data.size() == sizeof(int)) {
        int iArgument;
        // Copied rather than cast, because the byte buffer need not be aligned for an int. The
        // argument is in host byte order, unlike the control words.
        std::memcpy(&iArgument, request.data.data(), sizeof(iArgument));
        _Log("BREAK cmd=0x%04x arg=%d", unsigned(iCommand), iArgument);
        byteorder::PutBe32(&answer.control[0], 0);
    } else {
        _Log("IOCTL cmd=0x%04x refused", unsigned(iCommand));
        // A refusal looks like a failed system call to the requester: -1 and EINVAL.
        byteorder::PutBe32(&answer.control[0], uint32_t(-1));
        byteorder::PutBe32(&answer.control[4], EINVAL);
    }
    cardlink::SendRecord(fd, answer);
}

// Answers the control requests waiting on the port's control channel.
// false once the channel is closed.
bool _ServeChannel(int channelFd)
{
    cardlink::Record request;
    // An orderly close and a receive error are treated alike, and the caller then drops the
    // channel. One record is handled per call, so _Serve gets to look at the port between
    // requests.
    if (cardlink::RecvRecord(channelFd, request) <= 0)
        return false;
    if (request.uiKind == cardlink::k_eIoctlRequest)
        _AnswerIoctl(channelFd, request);
    return true;
}

void _Serve(int fd, const Options& options, const std::vector<unsigned char>& feed)
{
    // The control channel's descriptor arrives over the port connection itself, so it has to be
    // taken before the first record is read. This function closes it; fd stays with main.
    int channelFd = cardlink::RecvControlChannel(fd);
    if (channelFd < 0) {
        _Log("ERROR no control channel: %s", std::strerror(errno));
        return;
    }
    // Kept per connection: a repeated confirm does not deliver the feed again, but a new client
    // gets it from the beginning.
    bool bFed = false;
    for (;;) {
        pollfd entries[2] = {{fd, POLLIN, 0}, {channelFd, POLLIN, 0}};
        // With the channel gone only the port is polled. The entries are rebuilt on each pass
        // because channelFd may have changed, and the wait has no time limit.
        if (poll(entries, channelFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Messages first: a request on the channel was sent after every
        // message already waiting on the port.
        if (!(entries[0].revents & (POLLIN | POLLHUP))) {
            // A hang-up counts as readable, so that the receive call finds the end of the channel.
            // Losing the channel does not end the connection; messages are still served.
            if (channelFd >= 0 && (entries[1].revents & (POLLIN | POLLHUP)) && !_ServeChannel(channelFd)) {
                close(channelFd);
                channelFd = -1;
            }
            continue;
        }
        cardlink::Record record;
        const int iResult = cardlink::RecvRecord(fd, record);
        if (iResult <= 0) {
            // "CLOSED" has no conversion in it, so the error text passed along with it is ignored.
            _Log(iResult == 0 ? "CLOSED" : "ERROR %s", std::strerror(errno));
            break;
        }
        if (record.uiKind != cardlink::k_eMessage)
            continue;
        // A control part shorter than a word gets type 0 instead of being read past its end.
        const uint32_t uiType = record.control.size() >= 4 ? byteorder::GetBe32(record.control.data()) : 0;
        if (!record.bHasControl) {
            _Log("DATA-ONLY %zu %s", record.data.size(), _Hex(record.data).c_str());
        } else if ((uiType == WAN_SID || uiType == WAN_REG) && record.control.size() == 8) {
            // Both messages carry the subnet in their second word and are logged, but only the
            // registration is answered, with the report that options.sMode selects.
            const uint32_t uiSubnet = byteorder::GetBe32(&record.control[4]);
            _Log("%s %u%s", uiType == WAN_SID ? "SID" : "REG", uiSubnet, record.bHasData ? " with data" : "");
            if (uiType == WAN_REG)
                _AnswerRegistration(fd, options);
        } else if (uiType == WAN_CTL && record.control.size() >= 8 &&
                   (byteorder::GetBe32(&record.control[4]) & 0xFF) == WC_CONCNF) {
            // The confirm was recognised by the low byte of its command word alone; _CheckConfirm
            // compares the full word, so other bits set there are logged as "changed". Delivery
            // waits for this point because the client has now accepted the connection.
            _CheckConfirm(record.control);
            if (!bFed && !feed.empty()) {
                _Feed(fd, options, feed);
                bFed = true;
            }
        } else if (uiType == WAN_MSG) {
            _Log("DATA %zu %s", record.data.size(), _Hex(record.data).c_str());
        } else {
            _Log("CTL type=%u size=%zu", uiType, record.control.size());
        }
    }
    // Still open when the port ended first; -1 when the channel was closed inside the loop.
    if (channelFd >= 0)
        close(channelFd);
}

}  // namespace

int main(int argc, char** argv)
{
    vek::ConfineProgram();
    Options options;
    int iOption;
    while ((iOption = getopt(argc, argv, "p:l:f:c:m:n:")) != -1) {
        switch (iOption) {
        case 'p': options.sPath = optarg; break;
        case 'l': options.sLog = optarg; break;
        case 'f': options.sFeed = optarg; break;
        case 'c':
            if (!_ParseSizes(optarg, options.chunkSizes))
                return _Usage();
            break;
        case 'm': options.sMode = optarg; break;
        case 'n': options.iConnections = std::atoi(optarg); break;
        default: return _Usage();
        }
    }
    // Also refuses stray words after the options, which getopt leaves behind optind.
    if (options.sPath.empty() || optind != argc ||
        (options.sMode != "connect" && options.sMode != "disc" && options.sMode != "noise" &&
         options.sMode != "unknown"))
        return _Usage();
    // Writing to a client that has gone then fails with an error, which _Feed can act on, instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Opened for appending, so lines of earlier runs stay in the log.
    g_pLog = vek::StreamOver(vek::OpenOwnFile(vek::CommandLinePath(options.sLog), O_WRONLY | O_APPEND, 0644), "a");
    if (g_pLog == nullptr) {
        std::fprintf(stderr, "carddrv: cannot open log %s: %s\n", options.sLog.c_str(), std::strerror(errno));
        return 1;
    }
    // The feed is read completely before the port exists, so an unreadable file stops the program
    // before READY and all connections share the same bytes.
    std::vector<unsigned char> feed;
    if (!options.sFeed.empty()) {
        vek::FdInStream file;
        file.Attach(vek::OpenPlainFile(vek::CommandLinePath(options.sFeed), O_RDONLY));
        if (!file.is_open()) {
            std::fprintf(stderr, "carddrv: cannot read %s\n", options.sFeed.c_str());
            return 1;
        }
        feed.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path exactly as long as the field is refused too, since the terminator needs a byte; the
    // strcpy below relies on this.
    if (options.sPath.size() >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "carddrv: device path too long\n");
        return 1;
    }
    std::strcpy(address.sun_path, options.sPath.c_str());
    // A socket left at the name goes; anything else there is left alone. The
    // socket itself is made by its name (bind), as clients reach it.
    std::string leaf;
    // Fills leaf with the last part of the path. The folder stays open until the end, so the check
    // and both removals act on the same folder.
    const vek::UniqueFd folder(vek::OpenParentFolder(vek::CommandLinePath(options.sPath), leaf));
    struct stat status;
    if (!folder.valid()) {
        std::fprintf(stderr, "carddrv: no folder for %s: %s\n", options.sPath.c_str(), std::strerror(errno));
        return 1;
    }
    // A symbolic link is examined itself rather than followed, so it counts as something other
    // than a socket and stops the program.
    if (fstatat(folder.get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISSOCK(status.st_mode)) {
            std::fprintf(stderr, "carddrv: %s exists and is not a socket\n", options.sPath.c_str());
            return 1;
        }
        // bind fails when the name already exists, so a socket left by an earlier run has to go
        // first.
        unlinkat(folder.get(), leaf.c_str(), 0);
    }
    const int listenFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // A sequenced-packet socket keeps record boundaries, so a record is received as it was sent
    // and needs no framing.
    if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listenFd, 4) != 0) {
        std::fprintf(stderr, "carddrv: cannot listen on %s: %s\n", options.sPath.c_str(), std::strerror(errno));
        return 1;
    }
    // Printed only after listen has succeeded, so whoever waits for this line can connect at once.
    // The flush matters when output goes to a pipe, where the line would otherwise stay in the
    // buffer.
    std::printf("READY\n");
    std::fflush(stdout);
    // Connections are served one after another; a second client waits in the listen queue until
    // the first has closed.
    for (int iServed = 0; options.iConnections == 0 || iServed < options.iConnections; ++iServed) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        _Log("OPEN");
        _Serve(fd, options, feed);
        close(fd);
    }
    close(listenFd);
    // Closing a local socket does not remove its name from the folder, so that is done separately.
    unlinkat(folder.get(), leaf.c_str(), 0);
    std::fclose(g_pLog);
    return 0;
}
