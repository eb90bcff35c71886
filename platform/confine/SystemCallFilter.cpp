#include "platform/confine/SystemCallFilter.h"

#include <cerrno>
#include <memory>
#include <sched.h>
#include <seccomp.h>

namespace vek::confine {

namespace {

struct FilterRelease {
    void operator()(void* pFilter) const { seccomp_release(pFilter); }
};
using Filter = std::unique_ptr<void, FilterRelease>;

// libseccomp answers a negative errno.
bool _Succeeded(int iResult)
{
    if (iResult >= 0)
        return true;
    errno = -iResult;
    return false;
}

constexpr int k_aiRefusedCalls[] = {SCMP_SYS(memfd_create), SCMP_SYS(execveat), SCMP_SYS(setns), SCMP_SYS(msgget),
                                    SCMP_SYS(msgsnd), SCMP_SYS(msgrcv), SCMP_SYS(msgctl),
                                    // The kernel's keyrings, which hold keys for the user across processes.
                                    SCMP_SYS(add_key), SCMP_SYS(request_key), SCMP_SYS(keyctl),
                                    // Another kernel loaded to start in this one's place: the programs
                                    // that keep CAP_SYS_BOOT keep it to reboot alone.
                                    SCMP_SYS(kexec_load), SCMP_SYS(kexec_file_load),
                                    // What no program of the unit uses.
                                    SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register),
                                    SCMP_SYS(userfaultfd), SCMP_SYS(perf_event_open), SCMP_SYS(bpf),
                                    SCMP_SYS(personality), SCMP_SYS(memfd_secret)};
constexpr int k_aiSemaphoreCalls[] = {SCMP_SYS(semget), SCMP_SYS(semop), SCMP_SYS(semtimedop), SCMP_SYS(semctl)};
constexpr int k_aiSharedMemoryCalls[] = {SCMP_SYS(shmget), SCMP_SYS(shmat), SCMP_SYS(shmdt), SCMP_SYS(shmctl)};

template <size_t N>
bool _Refuse(void* pFilter, const int (&aiCalls)[N])
{
    for (const int iCall : aiCalls)
        if (!_Succeeded(seccomp_rule_add(pFilter, SCMP_ACT_ERRNO(EPERM), iCall, 0)))
            return false;
    return true;
}

}  // namespace

bool FilterSystemCalls(const CallRules& rules)
{
    const Filter filter(seccomp_init(SCMP_ACT_ALLOW));
    if (!filter) {
        errno = ENOMEM;
        return false;
    }
    void* const pFilter = filter.get();
    // The filter names the machine's own architecture alone, so every call
    // made under another (int 0x80's 32-bit calls, whose numbers and
    // multiplexers such as ipc() are not the 64-bit ones) takes the action
    // for a foreign architecture, whatever its number; so does, on x86-64,
    // a call whose number carries the x32 bit, the x32 calls sharing the
    // architecture's own mark. That action refuses, as every rule here
    // does, rather than ending the process.
    const scmp_arg_cmp newUser = SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_NEWUSER, CLONE_NEWUSER);
    return _Succeeded(seccomp_attr_set(pFilter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM))) &&
           _Refuse(pFilter, k_aiRefusedCalls) && (rules.bSemaphores || _Refuse(pFilter, k_aiSemaphoreCalls)) &&
           (rules.bSharedMemory || _Refuse(pFilter, k_aiSharedMemoryCalls)) &&
           _Succeeded(seccomp_rule_add(pFilter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 1, newUser)) &&
           _Succeeded(seccomp_rule_add(pFilter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, newUser)) &&
           _Succeeded(seccomp_rule_add(pFilter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0)) &&
           _Succeeded(seccomp_load(pFilter));
}

}  // namespace vek::confine
