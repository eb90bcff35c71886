#include "engine/script/SLangBounds.h"

#include "engine/base/EngineTrace.h"
#include "engine/script/DroppedCycles.h"

#include <signal.h>
#include <slang.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using slangbounds::Stop;

// Each block of the interpreter's carries its size in a header of the
// alignment the C library gives, so the block after it keeps that alignment.
constexpr std::size_t k_uiHeader = alignof(std::max_align_t);
static_assert(k_uiHeader >= sizeof(std::size_t));

std::atomic<std::size_t> s_uiLive{0};

// The bound that counts lives (set and read by the thread that runs scripts
// only): the most its runs may take the live memory to (before the cap of
// all the interpreter may hold), and the processor time they have left.
bool s_bShared = false;
std::chrono::milliseconds s_Time{0};
std::size_t s_uiRunLimit = 0;
std::chrono::nanoseconds s_Left{0};
std::chrono::nanoseconds s_FreeLeft{0};

std::chrono::nanoseconds& Left(slangbounds::Account eAccount)
{
    return eAccount == slangbounds::Account::Freeing ? s_FreeLeft : s_Left;
}

// A bounded run goes on (set and read by the running thread and its signal
// handler only), and why the bound's runs were stopped.
volatile std::sig_atomic_t s_iArmed = 0;
volatile std::sig_atomic_t s_iStop = static_cast<int>(Stop::None);

// After the bound's time the error is raised again this often, for as long
// as the run goes on.
constexpr long k_lAgainNs = 5'000'000;

int BoundSignal() { return SIGRTMIN + 4; }

bool Stopped() { return s_iArmed != 0 && s_iStop != static_cast<int>(Stop::None); }

// Stops the run: the reason is kept (the first one counts) and the
// interpreter's error raised as its own SIGINT handler does; the user break
// is the one error whose report takes no memory.
void StopRun(Stop eStop)
{
    if (s_iStop == static_cast<int>(Stop::None))
        s_iStop = static_cast<int>(eStop);
    SLang_set_error(SL_UserBreak_Error);
}

void OnBoundSignal(int)
{
    if (s_iArmed != 0)
        StopRun(Stop::Time);
}

// True when uiMore bytes more keep the interpreter within its bound (always
// outside a bounded run); else the run is stopped.
bool Admits(std::size_t uiMore)
{
    if (s_iArmed == 0)
        return true;
    const std::size_t uiLive = s_uiLive.load(std::memory_order_relaxed);
    const std::size_t uiLimit = std::min(s_uiRunLimit, slangbounds::k_uiMemory);
    if (uiMore <= uiLimit && uiLive <= uiLimit - uiMore)
        return true;
    StopRun(Stop::Memory);
    return false;
}

std::chrono::nanoseconds ThreadTime()
{
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

unsigned char* HeaderOf(void* pBlock) { return static_cast<unsigned char*>(pBlock) - k_uiHeader; }

std::size_t SizeOf(const unsigned char* pHeader)
{
    std::size_t uiSize = 0;
    std::memcpy(&uiSize, pHeader, sizeof uiSize);
    return uiSize;
}

void* Framed(unsigned char* pHeader, std::size_t uiSize)
{
    std::memcpy(pHeader, &uiSize, sizeof uiSize);
    return pHeader + k_uiHeader;
}

// The thread's processor-time timer, made on the first bounded run of a
// thread (the engine runs every script from one thread).
struct CallTimer {
    timer_t timer{};
    pid_t iThread = 0;

    bool ForThisThread()
    {
        const pid_t iNow = ::gettid();
        if (iThread == iNow)
            return true;
        if (iThread != 0)
            timer_delete(timer);
        iThread = 0;
        struct sigevent event;
        std::memset(&event, 0, sizeof event);
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = BoundSignal();
        event._sigev_un._tid = iNow;
        if (timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &timer) != 0)
            return false;
        iThread = iNow;
        return true;
    }

    void Set(std::chrono::nanoseconds time, long lAgainNs)
    {
        struct itimerspec timing;
        std::memset(&timing, 0, sizeof timing);
        timing.it_value.tv_sec = static_cast<time_t>(time.count() / 1'000'000'000);
        timing.it_value.tv_nsec = static_cast<long>(time.count() % 1'000'000'000);
        timing.it_interval.tv_nsec = lAgainNs;
        timer_settime(timer, 0, &timing, nullptr);
    }
};

CallTimer s_Timer;

bool InstallHandler()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnBoundSignal;
    action.sa_flags = SA_RESTART;  // an intrinsic's own system calls go on
    sigemptyset(&action.sa_mask);
    return sigaction(BoundSignal(), &action, nullptr) == 0;
}

sigset_t BoundSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, BoundSignal());
    return set;
}

// The running thread's mask while no bounded run goes on.
sigset_t s_OuterMask;

}  // namespace

namespace slangbounds {

SharedBound::SharedBound(std::chrono::milliseconds time)
{
    if (s_bShared)
        return;
    m_bOwner = true;
    s_bShared = true;
    s_iStop = static_cast<int>(Stop::None);
    s_Time = time;
    s_Left = time;
    s_FreeLeft = k_FreeTime;
    s_uiRunLimit = LiveBytes() + k_uiRunMemory;
}

SharedBound::~SharedBound()
{
    if (m_bOwner)
        s_bShared = false;
}

Stop Spent() { return s_bShared ? static_cast<Stop>(s_iStop) : Stop::None; }

std::chrono::milliseconds BoundTime() { return s_Time; }

BoundedRun::BoundedRun(Account eAccount) : m_eAccount(eAccount)
{
    if (s_iArmed != 0 || !s_bShared)
        return;
    static const bool s_bHandled = InstallHandler();
    m_bOwner = true;
    if (m_eAccount == Account::Freeing) {
        m_iScriptsStop = s_iStop;
        s_iStop = static_cast<int>(Stop::None);
    }
    m_Start = ThreadTime();
    m_uiStartLive = LiveBytes();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s_iArmed = 1;
    if (!s_bHandled || !s_Timer.ForThisThread()) {
        engine::TraceError("No time bound for S-Lang script runs: %s\n", std::strerror(errno));
        return;
    }
    m_bTimed = true;
    const sigset_t set = BoundSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, &s_OuterMask);
    // A bound whose time is spent stops the run at once.
    s_Timer.Set(std::max(Left(m_eAccount), std::chrono::nanoseconds(1)), k_lAgainNs);
}

BoundedRun::~BoundedRun()
{
    if (!m_bOwner)
        return;
    s_iArmed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (m_bTimed) {
        s_Timer.Set(std::chrono::nanoseconds(0), 0);
        pthread_sigmask(SIG_SETMASK, &s_OuterMask, nullptr);
    }
    Left(m_eAccount) -= ThreadTime() - m_Start;
    if (m_eAccount == Account::Freeing) {
        s_iStop = m_iScriptsStop;
        // What freeing gave back is no room for the bound's scripts, and
        // what it took is none of theirs: the values it frees may have been
        // dropped by the runs of earlier bounds, whose memory this bound's
        // start counted as held.
        const std::size_t uiLive = LiveBytes();
        if (uiLive < m_uiStartLive)
            s_uiRunLimit -= std::min(s_uiRunLimit, m_uiStartLive - uiLive);
        else
            s_uiRunLimit += uiLive - m_uiStartLive;
    }
}

Stop BoundedRun::Stopped() const { return m_bOwner ? static_cast<Stop>(s_iStop) : Stop::None; }

std::size_t LiveBytes() { return s_uiLive.load(std::memory_order_relaxed); }

}  // namespace slangbounds

extern "C" void* VekSLangMalloc(std::size_t uiSize)
{
    if (!Admits(uiSize) || uiSize > SIZE_MAX - k_uiHeader)
        return nullptr;
    auto* pHeader = static_cast<unsigned char*>(std::malloc(uiSize + k_uiHeader));
    if (pHeader == nullptr)
        return nullptr;
    s_uiLive.fetch_add(uiSize, std::memory_order_relaxed);
    return Framed(pHeader, uiSize);
}

extern "C" void* VekSLangCalloc(std::size_t uiCount, std::size_t uiSize)
{
    if (uiSize != 0 && uiCount > SIZE_MAX / uiSize)
        return nullptr;
    void* pBlock = VekSLangMalloc(uiCount * uiSize);
    if (pBlock != nullptr)
        std::memset(pBlock, 0, uiCount * uiSize);
    return pBlock;
}

extern "C" void* VekSLangRealloc(void* pBlock, std::size_t uiSize)
{
    if (pBlock == nullptr)
        return VekSLangMalloc(uiSize);
    if (uiSize == 0) {  // as the C library's: the block is freed
        VekSLangFree(pBlock);
        return nullptr;
    }
    unsigned char* pHeader = HeaderOf(pBlock);
    const std::size_t uiOld = SizeOf(pHeader);
    if ((uiSize > uiOld && !Admits(uiSize - uiOld)) || uiSize > SIZE_MAX - k_uiHeader)
        return nullptr;
    auto* pMoved = static_cast<unsigned char*>(std::realloc(pHeader, uiSize + k_uiHeader));
    if (pMoved == nullptr)
        return nullptr;
    if (pMoved != pHeader)
        slangcycles::Forget(pBlock);
    if (uiSize > uiOld)
        s_uiLive.fetch_add(uiSize - uiOld, std::memory_order_relaxed);
    else
        s_uiLive.fetch_sub(uiOld - uiSize, std::memory_order_relaxed);
    return Framed(pMoved, uiSize);
}

extern "C" void VekSLangFree(void* pBlock)
{
    if (pBlock == nullptr)
        return;
    slangcycles::Forget(pBlock);
    unsigned char* pHeader = HeaderOf(pBlock);
    s_uiLive.fetch_sub(SizeOf(pHeader), std::memory_order_relaxed);
    std::free(pHeader);
}

extern "C" int VekSLangSetError(int iError)
{
    // A stopped run's error is neither cleared (by a catch, a finally, an
    // error context, _clear_error) nor replaced by one whose report would
    // ask for memory.
    return SLang_set_error(Stopped() ? SL_UserBreak_Error : iError);
}

namespace {

// The report of an error sets it past SLang_set_error: a stopped run's error
// is kept the same way, and nothing is reported (a report asks for memory).
void Report(int iError, const char* pszFormat, va_list args)
{
    if (Stopped())
        SLang_set_error(SL_UserBreak_Error);
    else
        SLang_verror_va(iError, pszFormat, args);
}

}  // namespace

extern "C" void VekSLangVerror(int iError, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    Report(iError, pszFormat, args);
    va_end(args);
}

extern "C" void VekSLangInternalVerror(int iError, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    Report(iError, pszFormat, args);
    va_end(args);
}
