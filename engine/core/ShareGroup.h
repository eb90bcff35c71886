// The engine's share group: the command shell (and the status child) run as
// threads of the engine process beside the frame loop, sharing its memory
// and files. This holds their start, the run semaphore that paces the movie
// decompressor, real-time scheduling, the signal handlers and the orderly
// shutdown.
//
// Signals: SIGINT, SIGQUIT and SIGCHLD are taken by one small thread that
// does nothing else, so neither the frame loop nor a media layer is ever
// interrupted by them; the handlers are one-shot (a second SIGINT while the
// first is being handled ends the engine on the signal itself). A child
// thread that ends with a nonzero status is reported as a child failure
// through SIGCHLD: the engine waits 5 seconds and exits with status 18.
// A fatal signal (SIGILL, SIGTRAP, SIGFPE, SIGBUS, SIGSEGV, SIGSYS) is closed
// down on a thread of its own that holds no lock, and the process ends with
// status 255 within a few seconds even when the close-down cannot finish.
#pragma once

#include <functional>

#include <atomic>

extern int g_iSemaphoreID;
// True while the frame loop runs (it parks once a shutdown is under way).
extern std::atomic<bool> g_bFrameLoopRunning;
bool FrameLoopRunning();
extern int MovParms;
extern int ThreadRunning;

// Children.
void SocketThread(void* unused);
// Starts body as a child of the share group: its result is the child's exit
// status. False when it could not be started.
bool StartChild(const char* pszName, std::function<int()> body);
// Ends the calling child with a status (as exit does for a process).
[[noreturn]] void ChildExit(int status);

// The run semaphore. Its key is 123456, or, under VEK_ROOT, one made from
// that folder, so engines under different roots never share it.
int RunSemaphoreKey();
// The key of the run semaphore of an engine under the root folder pszRoot;
// -1 when the folder gives none (it is missing).
int RunSemaphoreKeyUnder(const char* pszRoot);
void InitSemaphore();
int LockSemaphore(const char* caption);
int UnLockSemaphore(const char* caption);
int BlockForNextMovie();
int UnlockNextMovie();

// Real-time priority of the calling thread (30 frame loop, 32 decompressor,
// 45 shell, 254 render instance: lower runs first); a refusal is reported
// once.
void SetScheduling(int priority, int unused);

// Sleeps the old platform's clock ticks, a hundredth of a second each.
void NapTicks(int ticks);

// Installs the handlers and starts the signal thread; the calling thread
// and every thread started after it leave those signals to it.
void SetSignals();
void SigInt(int signal);
void SigQuit(int signal);
// The close-down of a fatal signal, run on the close-down thread: its
// messages, VroCloseAll(1), then the end of the process with status 255.
[[noreturn]] void SigKillMe(int signal);
void TheSigChldHandler(int signal);
// A child handler the engine does not install: reaps and reports the ended
// children; a signal other than SIGCHLD ends the process with its number.
void mySigChldHandler(int signal);

// The orderly shutdown; skip 1 leaves out the closing of the media pools.
// Returns 1 when a shutdown was already under way (nothing done), else 0.
int VroCloseAll(int skip);
[[noreturn]] void VroExit(int status);
// The older configuration's kill sequence: sets _ExitFlag, turns audio
// pass-through on and gives the loops 3 seconds; the running loop then ends
// and its run closes down.
void VroKillSequence();
// Returns once no kill sequence is running. A video loop (or recording) that
// _ExitFlag ended waits here before its run closes anything down, so the
// pass-through pause comes first; the process waits too before it ends.
void AwaitKillSequence();
