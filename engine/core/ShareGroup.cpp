#include "engine/core/ShareGroup.h"

#include "engine/core/CoreLinks.h"
#include "engine/core/EngineAudio.h"
#include "engine/base/EngineConfiguration.h"
#include "engine/base/EngineGlobals.h"
#include "engine/base/EngineTrace.h"
#include "engine/core/MediaPools.h"
#include "engine/core/VideoPaths.h"
#include "foundation/core/ProcessEnd.h"
#include "foundation/core/VekPaths.h"
#include "platform/media/MediaClock.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

int g_iSemaphoreID = -1;
std::atomic<bool> g_bFrameLoopRunning{false};
int MovParms = 0;
int ThreadRunning = 0;

namespace {

constexpr key_t k_iSemaphoreKey = 123456;
// A failed child ends the engine with the number SIGCHLD had on the
// workstation the engine was made for, which supervisors look for.
constexpr int k_iChildFailureStatus = 18;

// Exit statuses of child threads that ended and are not reaped yet.
std::mutex g_ChildMutex;
std::vector<int> g_EndedChildren;

thread_local bool t_bChild = false;

struct ChildEnd {
    int status;
};

// The pauses of the handlers. They run on the signal thread, where a signal
// handled meanwhile (the SIGCHLD of a child that ends during the shutdown)
// would cut sleep() short: the close-down would then tear the video and audio
// down before the pass-through had its time, so the pause is slept out.
void _Pause(int seconds) { vek::media::SleepUntil(vek::media::UstNow() + seconds * 1000000000LL); }

// The signals the signal thread takes.
sigset_t _TakenSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGCHLD);
    return set;
}

void _Install(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(signal, &action, nullptr);
}

// Takes the child's status as a wait status.
void _ChildEnded(int status)
{
    {
        std::lock_guard<std::mutex> lock(g_ChildMutex);
        g_EndedChildren.push_back((status & 0xff) << 8);
    }
    kill(getpid(), SIGCHLD);
}

void _LaunchVroShell() { TheShellLink().RunShell(); }

// Reaps, without waiting, every child process that has ended and every
// child thread that has ended, printing pszLine with the process id of
// each; status is the wait status of the last one. False when none had
// ended.
bool _ReapChildren(const char* pszLine, int& status)
{
    bool bReaped = false;
    pid_t pid = 0;
    int ended = 0;
    while ((pid = waitpid(-1, &ended, WNOHANG)) > 0) {
        engine::Trace(pszLine, static_cast<int>(pid));
        status = ended;
        bReaped = true;
    }
    std::lock_guard<std::mutex> lock(g_ChildMutex);
    for (int child : g_EndedChildren) {
        engine::Trace(pszLine, static_cast<int>(getpid()));
        status = child;
        bReaped = true;
    }
    g_EndedChildren.clear();
    return bReaped;
}

// ---- Fatal signals
//
// A fatal signal may stop a thread that holds a lock the close-down needs
// (the frame loop holds the drawing lock, which the video device's thread
// waits for while the end of a transfer waits for that thread). So the
// handler does no close-down itself: it wakes two threads made beforehand
// that hold no lock. One runs the close-down (SigKillMe); the other ends the
// process with status 255 once k_iFatalBoundSeconds have passed, whatever
// the close-down is waiting for.

constexpr int k_iFatalStatus = 255;
constexpr int k_iFatalBoundSeconds = 5;

// Posted twice by the first fatal signal: once for each of the two threads.
sem_t g_FatalRaised;
std::atomic<int> g_iFatalSignal{0};
pthread_t g_CloseDownThread;

void _AwaitFatalSignal()
{
    while (sem_wait(&g_FatalRaised) != 0) {
    }
}

void _CloseDownThread()
{
    _AwaitFatalSignal();
    SigKillMe(g_iFatalSignal);
}

// Touches no lock: a sleep, a plain write and _exit.
void _FatalWatchdog()
{
    _AwaitFatalSignal();
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += k_iFatalBoundSeconds;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
    static const char k_szLine[] = "PE|SigKillMe|Close-down did not end in time, exiting.$\n";
    ssize_t written = write(STDOUT_FILENO, k_szLine, sizeof k_szLine - 1);
    (void)written;
    _exit(k_iFatalStatus);
}

void _OnFatalSignal(int signal, siginfo_t* info, void*)
{
    // A fault of the thread itself (not a signal sent by kill) cannot be
    // returned to: the instruction would fault again.
    const bool bFault = info != nullptr && info->si_code > 0;
    int none = 0;
    if (g_iFatalSignal.compare_exchange_strong(none, signal)) {
        sem_post(&g_FatalRaised);
        sem_post(&g_FatalRaised);
    } else if (bFault && pthread_equal(pthread_self(), g_CloseDownThread)) {
        _exit(k_iFatalStatus);  // the close-down itself failed
    }
    if (!bFault)
        return;  // the thread goes on and gives up whatever it holds
    for (;;)
        pause();  // until the close-down or the watchdog ends the process
}

void _InstallFatalHandlers()
{
    sem_init(&g_FatalRaised, 0, 0);
    std::thread closeDown(_CloseDownThread);
    g_CloseDownThread = closeDown.native_handle();
    closeDown.detach();
    std::thread(_FatalWatchdog).detach();
    struct sigaction action {};
    action.sa_sigaction = _OnFatalSignal;
    sigemptyset(&action.sa_mask);
    // A thread that a signal from outside interrupted goes on with the call
    // it was in.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    for (int signal : {SIGILL, SIGTRAP, SIGFPE, SIGBUS, SIGSEGV, SIGSYS})
        sigaction(signal, &action, nullptr);
}

}  // namespace

// ---- Children

bool StartChild(const char* pszName, std::function<int()> body)
{
    try {
        std::thread child([body = std::move(body)] {
            t_bChild = true;
            int status = 0;
            try {
                status = body();
            } catch (const ChildEnd& end) {
                status = end.status;
            }
            _ChildEnded(status);
        });
        child.detach();
        return true;
    } catch (const std::system_error&) {
        engine::Trace("TH|%s|thread could not be started\n", pszName);
        return false;
    }
}

void ChildExit(int status)
{
    if (!t_bChild)
        vek::EndProcess(status);
    throw ChildEnd{status};
}

void SocketThread(void*)
{
    engine::Trace("TH|SocketThread|In\n");
    engine::Trace("TH|SocketThread| calling sproc LaunchVroShell\n");
    if (!StartChild("SocketThread", [] {
            _LaunchVroShell();
            return 0;
        }))
        engine::Trace("TH|SocketThread|sproc failed\n");
    else
        engine::Trace("TH|SocketThread|Out\n");
}

// ---- Run semaphore

int RunSemaphoreKey()
{
    const char* pszRoot = std::getenv(vek::k_szRootVariable);
    if (pszRoot == nullptr || *pszRoot == '\0')
        return k_iSemaphoreKey;
    const int key = RunSemaphoreKeyUnder(pszRoot);
    return key == -1 ? k_iSemaphoreKey : key;
}

int RunSemaphoreKeyUnder(const char* pszRoot) { return ftok(pszRoot, 'V'); }

void InitSemaphore()
{
    if (g_iSemaphoreID < 0) {
        g_iSemaphoreID = semget(RunSemaphoreKey(), 1, IPC_CREAT | 0666);
        if (g_iSemaphoreID < 0)
            engine::Trace("PE|InitSemaphore|Failed to create a semaphore, Run again.\n");
        else
            engine::Trace("PE|InitSemaphore|Semaphore initialized$\nPE|InitSemaphore|run semaphore key %d\n",
                          RunSemaphoreKey());
    }
    union semun {
        int val;
        semid_ds* buf;
        unsigned short* array;
    } arg{};
    arg.val = 0;
    if (semctl(g_iSemaphoreID, 0, SETVAL, arg) < 0)
        engine::Trace("PE|InitSemaphore|Could not reset the semaphores.\n");
    else
        engine::Trace("PE|InitSemaphore|Semaphore reset.\n");
    LockSemaphore("PE:Initial Lock");
}

int LockSemaphore(const char* caption)
{
    sembuf ops[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
    int result = semop(g_iSemaphoreID, ops, 2);
    if (result < 0)
        engine::Trace("PE|LockSemaphore| %s: Fails to lock semaphore.\n", caption);
    return result;
}

int UnLockSemaphore(const char* caption)
{
    sembuf op = {0, -1, SEM_UNDO | IPC_NOWAIT};
    int result = semop(g_iSemaphoreID, &op, 1);
    if (result < 0)
        engine::Trace("PE|UnLockSemaphore| %s: Fails to unlock semaphore.\n", caption);
    return result;
}

int BlockForNextMovie()
{
    LockSemaphore("Blocking");
    return 1;
}

int UnlockNextMovie() { return UnLockSemaphore("Run Movie"); }

// ---- Scheduling

void NapTicks(int ticks) { std::this_thread::sleep_for(std::chrono::milliseconds(10) * ticks); }

void SetScheduling(int priority, int)
{
    static bool s_bReported = false;
    engine::Trace("PE|SetScheduling|Run as root to enable real time scheduling.$\n");
    int result = 0;
    if (priority >= 255 - 1) {
        result = setpriority(PRIO_PROCESS, 0, 19);  // the render instance: below everything
    } else {
        // Non-degrading priorities run lower numbers first; a real-time
        // class below the media devices' keeps that order.
        sched_param param{};
        param.sched_priority = priority < 69 ? 70 - priority : 1;
        result = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
    if (result != 0 && !s_bReported) {
        s_bReported = true;
        engine::Trace("PE|setscheduling|Run as root to enable real time scheduling.$\n");
    }
}

// ---- Signals

void SetSignals()
{
    engine::Trace("PE|Signals In.$\n");
    _Install(SIGINT, SigInt);
    _Install(SIGQUIT, SigQuit);
    _Install(SIGCHLD, TheSigChldHandler);
    // The signal thread is the only one that takes these: it is started
    // before they are blocked here, and every later thread inherits the block.
    std::thread([] {
        sigset_t taken = _TakenSignals();
        pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
        for (;;)
            pause();
    }).detach();
    sigset_t taken = _TakenSignals();
    pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    // The older configuration leaves the fatal signals alone.
    if constexpr (!engine::k_bOlderEngine)
        _InstallFatalHandlers();
}

void SigInt(int)
{
    ErrorLogEntry("PE|SigInt|SigInt (2) signal received\n");
    engine::Trace("PE| !!! ALERT !!! Signal=SIGINT\n");
    if constexpr (engine::k_bOlderEngine)
        VroKillSequence();
    else
        VroExit(SIGINT);
}

void SigQuit(int)
{
    ErrorLogEntry("PE|SigQuit|Quit signal received\n");
    engine::Trace("PE| !!! ALERT !!! Signal=SIGQUIT\n");
    // At once: the other threads go on running, so nothing of the process
    // is torn down under them.
    std::fflush(stdout);
    _exit(0);
}

void SigKillMe(int signal)
{
    // The entry is one write: the frame loop goes on writing its own entries
    // while the close-down starts, and one of them could come between the
    // parts of a line written piece by piece.
    char szEntry[64];
    std::snprintf(szEntry, sizeof szEntry, "PE|SigKillMe|Signal= %d Received (Core Created) \n", signal);
    _ErrorLog.RecordTime();
    _ErrorLog << szEntry;
    engine::Trace("PE| !!! ALERT !!! Signal=%d (Core created)\n", signal);
    VroCloseAll(1);
    // A fault may come from a thread whose state is broken, or while the
    // process is already ending: it ends at once.
    std::fflush(stdout);
    _exit(k_iFatalStatus);
}

void TheSigChldHandler(int signal)
{
    engine::Trace("PE|TheSigChldHandler|Signal was %d.$\n", signal);
    int status = 0;
    const bool bReaped = _ReapChildren("PE|TheSigChldHandler|Signal from PID %d.$\n", status);
    if constexpr (engine::k_bOlderEngine) {
        // An ended child does not stop the older engine.
        if (signal == SIGCHLD) {
            _Install(SIGCHLD, TheSigChldHandler);
            return;
        }
        engine::Trace("PE|TheSigChldHandler|Exiting.$\n");
        vek::EndProcess(signal);
    }
    if (signal == SIGCHLD) {
        _Install(SIGCHLD, TheSigChldHandler);
        // Nothing reaped (a stray signal) leaves nothing to test.
        if (!bReaped || status == 0)
            return;
    }
    engine::Trace("PE|TheSigChldHandler|Fatal error, forcing exit & restart$\n");
    char szStatus[64];
    std::snprintf(szStatus, sizeof szStatus, "PID status was : %04x\n", static_cast<unsigned>(status) & 0xffffu);
    ErrorLogEntry(szStatus);
    _ErrorLog << "PE|Signal Handler|Fatal error, forcing exit & restart\n";
    _Pause(5);
    VroExit(signal == SIGCHLD ? k_iChildFailureStatus : signal);
}

void mySigChldHandler(int signal)
{
    int status = 0;
    _ReapChildren("PE|mySigChldHandler|Signal from pid%d.$\n", status);
    if (signal == SIGCHLD)
        return;
    engine::Trace("PE|mySigChldHandler|Exiting.$\n");
    vek::EndProcess(signal);
}

// ---- Shutdown

bool FrameLoopRunning() { return g_bFrameLoopRunning; }

int VroCloseAll(int skip)
{
    static std::atomic<int> s_iClosing{0};
    if (s_iClosing.exchange(1) != 0) {
        engine::Trace("*** Ignoring multiple close requests ***\n");
        return 1;
    }
    _ExitFlag = 1;
    ErrorLogEntry("PE|VroCloseAll|Close request received, Starting shutdown...");
    engine::Trace("PE|VroCloseAll|Waiting for threads to die....$\n");
    _AudioPassThruOn();
    engine::Trace("PE|VroCloseAll| calling UnlockNextMovie()\n");
    UnlockNextMovie();
    _Pause(2);
    engine::Trace("PE|VroCloseAll|CloseVL.$\n");
    CloseVL();
    // The share group's children are threads of this process: they end
    // with it, whichever path ends it.
    engine::Trace("PE|VroCloseAll|Sending kill signal...\n");
    if (skip == 0) {
        engine::Trace("PE|RealTimeLoop|CloseImageFormat.$\n");
        CloseImageFormat();
        engine::Trace("PE|RealTimeLoop|CloseCompression.$\n");
        CloseCompression();
        engine::Trace("PE|RealTimeLoop|CloseDecompressorOutDMBuffers.$\n");
        CloseDecompressorOutDMBuffers(&_outpool);
        engine::Trace("PE|RealTimeLoop|CloseDecompressorInDMBuffers.$\n");
        CloseDecompressorInDMBuffers(&_inpool);
        engine::Trace("PE|RealTimeLoop|CloseGLVLDMBuffers.$\n");
        CloseGLVLDMBuffers();
    }
    engine::Trace("PE|RealTimeLoop|CloseGL.$\n");
    CloseGL();
    _ErrorLog << "PE|VroCloseAll|Completed shutdown\n";
    engine::Trace("PE|VroCloseAll|Exiting...\n");
    return 0;
}

namespace {
// 1 while the older kill sequence runs.
std::atomic<int> g_iKillSequence{0};
}  // namespace

void VroKillSequence()
{
    g_iKillSequence = 1;
    engine::Trace("PE|Kill Sequence Started\n");
    _ExitFlag = 1;
    _AudioPassThruOn();
    _Pause(3);
    engine::Trace("PE|Kill Sequence Complete.\n");
    g_iKillSequence = 0;
}

void AwaitKillSequence()
{
    while (g_iKillSequence != 0)
        usleep(10000);
}

void VroExit(int status)
{
    engine::Trace("PE|Kill Sequence Started\n");
    ErrorLogEntry("PE|VroExit|Kill sequence started, forcing exit...\n");
    VroCloseAll(0);
    engine::Trace("PE|Kill Sequence Complete.\n");
    std::fflush(stdout);
    // The frame loop stops at its next frame once the shutdown has begun;
    // the process ends only after it has.
    for (int i = 0; i < 100 && FrameLoopRunning(); ++i)
        usleep(50000);
    vek::EndProcess(status);
}
