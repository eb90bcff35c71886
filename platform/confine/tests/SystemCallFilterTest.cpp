// The system-call filter on a forked child: each refused call answers its
// error, what the caller keeps stays open, and threads and programs still
// start through clone once clone3 answers ENOSYS. A call under a foreign
// architecture is judged on the filter the kernel holds, read back and run
// here over the call: a kernel without 32-bit calls ends such a call before
// any filter sees it, so trying it there shows nothing of the filter.
#include "platform/confine/SystemCallFilter.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/sched.h>
#include <optional>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/ptrace.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The filter a stopped child installed, as the kernel holds it; empty when
// this process may not read it, with the reason.
std::vector<sock_filter> InstalledFilter(const vek::confine::CallRules& rules, std::string& strWhyNot)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || !vek::confine::FilterSystemCalls(rules))
            _exit(100);
        raise(SIGSTOP);
        _exit(0);
    }
    std::vector<sock_filter> aProgram;
    int iStatus = 0;
    if (pid < 0 || waitpid(pid, &iStatus, 0) != pid || !WIFSTOPPED(iStatus)) {
        strWhyNot = "the child did not stop with its filter installed";
    } else {
        const long lLength = ptrace(static_cast<enum __ptrace_request>(PTRACE_SECCOMP_GET_FILTER), pid, 0L, nullptr);
        if (lLength <= 0) {
            // The kernel lets only a process with CAP_SYS_ADMIN under no
            // filter of its own read one back.
            strWhyNot = std::string("this test may not read a filter back (") + std::strerror(errno) +
                        "): it takes CAP_SYS_ADMIN, outside any system-call filter";
        } else {
            aProgram.resize(static_cast<size_t>(lLength));
            if (ptrace(static_cast<enum __ptrace_request>(PTRACE_SECCOMP_GET_FILTER), pid, 0L, aProgram.data()) !=
                lLength)
                aProgram.clear();
        }
    }
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &iStatus, 0);
    }
    return aProgram;
}

// Runs a classic BPF program, as the kernel runs a seccomp filter, over one
// call; its answer (SECCOMP_RET_*), or nullopt for an instruction this does
// not know (the test then fails rather than guess).
std::optional<uint32_t> FilterAnswer(const std::vector<sock_filter>& aProgram, const seccomp_data& call)
{
    uint32_t a = 0, x = 0, aMemory[BPF_MEMWORDS] = {};
    const auto word = [&](uint32_t uiAt) -> std::optional<uint32_t> {
        if (uiAt % 4 != 0 || uiAt + 4 > sizeof call)
            return std::nullopt;
        uint32_t uiWord = 0;
        std::memcpy(&uiWord, reinterpret_cast<const char*>(&call) + uiAt, 4);
        return uiWord;
    };
    for (size_t i = 0; i < aProgram.size(); ++i) {
        const sock_filter& op = aProgram[i];
        const uint32_t uiOperand = BPF_SRC(op.code) == BPF_X ? x : op.k;
        switch (BPF_CLASS(op.code)) {
        case BPF_LD:
            if (BPF_MODE(op.code) == BPF_ABS && BPF_SIZE(op.code) == BPF_W) {
                const std::optional<uint32_t> loaded = word(op.k);
                if (!loaded)
                    return std::nullopt;
                a = *loaded;
            } else if (BPF_MODE(op.code) == BPF_IMM) {
                a = op.k;
            } else if (BPF_MODE(op.code) == BPF_MEM && op.k < BPF_MEMWORDS) {
                a = aMemory[op.k];
            } else {
                return std::nullopt;
            }
            break;
        case BPF_LDX:
            if (BPF_MODE(op.code) == BPF_IMM)
                x = op.k;
            else if (BPF_MODE(op.code) == BPF_MEM && op.k < BPF_MEMWORDS)
                x = aMemory[op.k];
            else
                return std::nullopt;
            break;
        case BPF_ST:
        case BPF_STX:
            if (op.k >= BPF_MEMWORDS)
                return std::nullopt;
            aMemory[op.k] = BPF_CLASS(op.code) == BPF_ST ? a : x;
            break;
        case BPF_ALU:
            switch (BPF_OP(op.code)) {
            case BPF_ADD: a += uiOperand; break;
            case BPF_SUB: a -= uiOperand; break;
            case BPF_AND: a &= uiOperand; break;
            case BPF_OR: a |= uiOperand; break;
            case BPF_LSH: a = uiOperand < 32 ? a << uiOperand : 0; break;
            case BPF_RSH: a = uiOperand < 32 ? a >> uiOperand : 0; break;
            case BPF_NEG: a = -a; break;
            default: return std::nullopt;
            }
            break;
        case BPF_JMP: {
            bool bTaken = false;
            switch (BPF_OP(op.code)) {
            case BPF_JA: i += op.k; continue;
            case BPF_JEQ: bTaken = a == uiOperand; break;
            case BPF_JGT: bTaken = a > uiOperand; break;
            case BPF_JGE: bTaken = a >= uiOperand; break;
            case BPF_JSET: bTaken = (a & uiOperand) != 0; break;
            default: return std::nullopt;
            }
            i += bTaken ? op.jt : op.jf;
            break;
        }
        case BPF_RET:
            return BPF_RVAL(op.code) == BPF_A ? a : op.k;
        case BPF_MISC:
            if (BPF_MISCOP(op.code) == BPF_TAX)
                x = a;
            else
                a = x;
            break;
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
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

TEST(SystemCallFilter, RefusesEveryCallUnderAForeignArchitectureWhateverItsNumber)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the foreign architectures checked are x86-64's";
#else
    std::string strWhyNot;
    const std::vector<sock_filter> aProgram = InstalledFilter({}, strWhyNot);
    if (aProgram.empty())
        GTEST_SKIP() << "not made on this machine: " << strWhyNot;
    constexpr uint32_t k_uiAllow = SECCOMP_RET_ALLOW, k_uiPermission = SECCOMP_RET_ERRNO | EPERM;
    constexpr int k_iX32 = 0x40000000;  // the x32 calls' bit (__X32_SYSCALL_BIT)
    struct Case {
        const char* pszName;
        uint32_t uiArch;
        int iNumber;
        uint32_t uiWanted;
    };
    const Case aCases[] = {
        // The machine's own calls, as the filter judges them: it is read right.
        {"getpid", AUDIT_ARCH_X86_64, SYS_getpid, k_uiAllow},
        {"memfd_create", AUDIT_ARCH_X86_64, SYS_memfd_create, k_uiPermission},
        {"clone3", AUDIT_ARCH_X86_64, SYS_clone3, SECCOMP_RET_ERRNO | ENOSYS},
        // int 0x80: i386's getpid, its ipc() (System V's calls in one) and
        // socketcall(), a number none of the machine's own calls has, and 0.
        {"i386 getpid", AUDIT_ARCH_I386, 20, k_uiPermission},
        {"i386 ipc", AUDIT_ARCH_I386, 117, k_uiPermission},
        {"i386 socketcall", AUDIT_ARCH_I386, 102, k_uiPermission},
        {"i386 number 1000", AUDIT_ARCH_I386, 1000, k_uiPermission},
        {"i386 number 0", AUDIT_ARCH_I386, 0, k_uiPermission},
        // The x32 calls: the machine's own mark, the number with its bit.
        {"x32 getpid", AUDIT_ARCH_X86_64, k_iX32 | SYS_getpid, k_uiPermission},
        {"x32 semget", AUDIT_ARCH_X86_64, k_iX32 | SYS_semget, k_uiPermission},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        seccomp_data call{};
        call.nr = c.iNumber;
        call.arch = c.uiArch;
        const std::optional<uint32_t> answer = FilterAnswer(aProgram, call);
        ASSERT_TRUE(answer.has_value()) << "the filter holds an instruction the test does not know";
        EXPECT_EQ(*answer, c.uiWanted);
    }
#endif
}
