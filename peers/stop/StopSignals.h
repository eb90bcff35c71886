// A stand-in serves until SIGTERM or SIGINT. A flag set by the handler and
// tested before a blocking poll loses a signal that comes between the test
// and the poll: the poll then waits for ever. So the two signals stay
// blocked, and only the wait lets them in (ppoll sets the mask and waits in
// one step): a stop that comes anywhere else waits, pending, for the next
// wait, which then ends at once.
#pragma once

#include <csignal>
#include <poll.h>

namespace peers {

class StopSignals {
public:
    // Blocks SIGTERM and SIGINT and sets their handler; SIGPIPE is ignored,
    // so a peer that goes shows as a failed write.
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // True once a stop signal came.
    bool Requested() const;
    // poll() with the stop signals let in while it waits: -1 with errno
    // EINTR when a stop (or another handled signal) came.
    int Wait(pollfd* pFds, nfds_t iCount, int iTimeoutMs) const;

private:
    sigset_t m_waitMask{};  // the mask before the stop signals were blocked
};

}  // namespace peers
