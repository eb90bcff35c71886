#include "peers/commgr/PeerReads.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

PeerReads::PeerReads() : m_iNetlink(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}

PeerReads::~PeerReads()
{
    if (m_iNetlink >= 0)
        close(m_iNetlink);
}

namespace {

int _Option(int iFd, int iName)
{
    int iValue = -1;
    socklen_t iLen = sizeof iValue;
    return getsockopt(iFd, SOL_SOCKET, iName, &iValue, &iLen) == 0 ? iValue : -1;
}

// The kernel is asked about the TCP socket at the peer's address and port:
// for any other kind of socket (a UDP one, say) that finds a TCP listener on
// the peer's port, which tells nothing about this socket's bytes.
bool _IsTcpConnection(int iFd)
{
    return _Option(iFd, SO_DOMAIN) == AF_INET && _Option(iFd, SO_TYPE) == SOCK_STREAM &&
           _Option(iFd, SO_PROTOCOL) == IPPROTO_TCP && _Option(iFd, SO_ACCEPTCONN) == 0;
}

}  // namespace

PeerReads::State PeerReads::Check(int iFd)
{
    if (m_iNetlink < 0 || !_IsTcpConnection(iFd))
        return State::Unknown;
    sockaddr_in self{};
    sockaddr_in peer{};
    socklen_t iSelf = sizeof self;
    socklen_t iPeer = sizeof peer;
    if (getpeername(iFd, reinterpret_cast<sockaddr*>(&peer), &iPeer) != 0)
        return errno == ENOTCONN ? State::Gone : State::Unknown;  // a reset ended it
    if (getsockname(iFd, reinterpret_cast<sockaddr*>(&self), &iSelf) != 0 || self.sin_family != AF_INET)
        return State::Unknown;
    // Bytes our end holds unacknowledged have not reached the program's end:
    // asked first, so none can move from our queue into its queue unseen
    // between the two questions (nothing else is sent meanwhile).
    int iUnacknowledged = 0;
    if (ioctl(iFd, SIOCOUTQ, &iUnacknowledged) != 0)
        return State::Unknown;
    // The program's end is the socket whose own address is our peer's.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.header.nlmsg_seq = ++m_uiSequence;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0u;
    ask.request.id.idiag_sport = peer.sin_port;
    ask.request.id.idiag_dport = self.sin_port;
    ask.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    ask.request.id.idiag_dst[0] = self.sin_addr.s_addr;
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (send(m_iNetlink, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask))
        return State::Unknown;
    // The kernel answers within the send: a reply not there is none.
    alignas(nlmsghdr) char reply[1024];
    for (;;) {
        const ssize_t iGot = recv(m_iNetlink, reply, sizeof reply, MSG_DONTWAIT);
        if (iGot < 0 && errno == EINTR)
            continue;
        if (iGot < static_cast<ssize_t>(sizeof(nlmsghdr)))
            return State::Unknown;
        const auto* pHeader = reinterpret_cast<const nlmsghdr*>(reply);
        if (pHeader->nlmsg_seq != m_uiSequence)
            continue;  // the answer to an earlier question that was given up
        if (pHeader->nlmsg_type == NLMSG_ERROR) {
            const auto* pError = static_cast<const nlmsgerr*>(NLMSG_DATA(pHeader));
            return pError->error == -ENOENT ? State::Gone : State::Unknown;
        }
        if (pHeader->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            pHeader->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return State::Unknown;
        const auto* pSocket = static_cast<const inet_diag_msg*>(NLMSG_DATA(pHeader));
        return pSocket->idiag_rqueue == 0 && iUnacknowledged == 0 ? State::Taken : State::Waiting;
    }
}
