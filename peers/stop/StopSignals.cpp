/*
 * Turns SIGTERM and SIGINT into one process-wide flag, which the handler sets once the ppoll in
 * Wait unblocks them.
 */
#include "peers/stop/StopSignals.h"

#include <ctime>

namespace peers {

namespace {

volatile sig_atomic_t g_bStopRequested = 0;

void _OnStop(int) { g_bStopRequested = 1; }

}  // namespace

StopSignals::StopSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, &m_waitMask);
    // If the caller had already blocked these two, the saved mask would keep them out of Wait too.
    sigdelset(&m_waitMask, SIGTERM);
    sigdelset(&m_waitMask, SIGINT);
    struct sigaction action {};
    action.sa_handler = _OnStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool StopSignals::Requested() const
{
    return g_bStopRequested != 0;
}

int StopSignals::Wait(pollfd* pFds, nfds_t iCount, int iTimeoutMs) const
{
    // 1500 ms becomes 1 s and 500000000 ns; a negative time waits without limit.
    timespec timeout{iTimeoutMs / 1000, (iTimeoutMs % 1000) * 1000000L};
    return ppoll(pFds, iCount, iTimeoutMs < 0 ? nullptr : &timeout, &m_waitMask);
}

}  // namespace peers
