// The system-call filter on a forked child: each refused call answers its
// error, what the caller keeps stays open, and threads and programs still
// start through clone once clone3 answers ENOSYS.
#include "platform/confine/SystemCallFilter.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <linux/sched.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// The call's errno, 0 when it succeeded.
int ErrorOf(long lResult) { return lResult < 0 ? errno : 0; }

// A System V object made and removed again.
int SemaphoreError()
{
    const int iId = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    if (iId >= 0)
        semctl(iId, 0, IPC_RMID);
    return ErrorOf(iId);
}

int SharedMemoryError()
{
    const int iId = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    if (iId >= 0)
        shmctl(iId, IPC_RMID, nullptr);
    return ErrorOf(iId);
}

int StartedProgramStatus()
{
    char* const argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>("exit 7"), nullptr};
    pid_t pid = 0;
    int iStatus = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &iStatus, 0) != pid)
        return -1;
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

}  // namespace

TEST(SystemCallFilter, RefusesWhatReachesAroundTheFloorAndKeepsWhatIsAsked)
{
    struct Call {
        const char* pszName;
        std::function<int()> attempt;
        int iSemaphoresKept;    // its errno when semaphores are kept
        int iSharedMemoryKept;  // and when shared memory is
    };
    clone_args clone3Args{};
    clone3Args.flags = CLONE_NEWUSER;
    clone3Args.exit_signal = SIGCHLD;
    const Call aCalls[] = {
        {"memfd_create", [] { return ErrorOf(memfd_create("code", MFD_CLOEXEC)); }, EPERM, EPERM},
        // Without the filter: ENOENT, and EBADF for setns.
        {"execveat",
         [] {
             char* const argv[] = {const_cast<char*>("missing"), nullptr};
             return ErrorOf(syscall(SYS_execveat, AT_FDCWD, "/missing/program", argv, environ, 0));
         },
         EPERM, EPERM},
        {"setns", [] { return ErrorOf(setns(-1, CLONE_NEWUSER)); }, EPERM, EPERM},
        {"unshare", [] { return ErrorOf(unshare(CLONE_NEWUSER)); }, EPERM, EPERM},
        {"clone",
         [] {
             const long lPid = syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr, 0);
             if (lPid == 0)
                 _exit(0);
             return ErrorOf(lPid);
         },
         EPERM, EPERM},
        {"clone3", [&] { return ErrorOf(syscall(SYS_clone3, &clone3Args, sizeof clone3Args)); }, ENOSYS, ENOSYS},
        {"msgget", [] { return ErrorOf(msgget(IPC_PRIVATE, IPC_CREAT | 0600)); }, EPERM, EPERM},
        // Without the filter: ENOSYS where the kernel has no kexec, else (with
        // CAP_SYS_BOOT) EINVAL for a flag no kernel knows and EBADF for the
        // bad descriptors, before anything is loaded or unloaded.
        {"kexec_load", [] { return ErrorOf(syscall(SYS_kexec_load, 0L, 0L, nullptr, 0x8000L)); }, EPERM, EPERM},
        {"kexec_file_load", [] { return ErrorOf(syscall(SYS_kexec_file_load, -1, -1, 0L, nullptr, 0L)); }, EPERM,
         EPERM},
        {"semget", SemaphoreError, 0, EPERM},
        {"shmget", SharedMemoryError, EPERM, 0},
    };
    for (const bool bSemaphores : {true, false}) {
        SCOPED_TRACE(bSemaphores ? "semaphores kept" : "shared memory kept");
        const int iStatus = imagetest::InChild([&] {
            if (!vek::confine::FilterSystemCalls({.bSemaphores = bSemaphores, .bSharedMemory = !bSemaphores}))
                return 100;
            int iFailed = 0;
            for (const Call& call : aCalls) {
                const int iWanted = bSemaphores ? call.iSemaphoresKept : call.iSharedMemoryKept;
                const int iError = call.attempt();
                if (iError != iWanted) {
                    std::fprintf(stderr, "%s: errno %d, wanted %d\n", call.pszName, iError, iWanted);
                    ++iFailed;
                }
            }
            bool bThreadRan = false;
            std::thread([&] { bThreadRan = true; }).join();
            if (!bThreadRan || StartedProgramStatus() != 7) {
                std::fprintf(stderr, "a thread or a program did not start\n");
                ++iFailed;
            }
            return iFailed;
        });
        EXPECT_EQ(iStatus, 0);
    }
}
