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
                                    SCMP_SYS(msgsnd),       SCMP_SYS(msgrcv),   SCMP_SYS(msgctl)};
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
    if (seccomp_arch_native() == SCMP_ARCH_X86_64)
        for (const uint32_t uArch : {SCMP_ARCH_X86, SCMP_ARCH_X32})
            if (!_Succeeded(seccomp_arch_add(pFilter, uArch)))
                return false;
    const scmp_arg_cmp newUser = SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_NEWUSER, CLONE_NEWUSER);
    return _Refuse(pFilter, k_aiRefusedCalls) && (rules.bSemaphores || _Refuse(pFilter, k_aiSemaphoreCalls)) &&
           (rules.bSharedMemory || _Refuse(pFilter, k_aiSharedMemoryCalls)) &&
           _Succeeded(seccomp_rule_add(pFilter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 1, newUser)) &&
           _Succeeded(seccomp_rule_add(pFilter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, newUser)) &&
           _Succeeded(seccomp_rule_add(pFilter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0)) &&
           _Succeeded(seccomp_load(pFilter));
}

}  // namespace vek::confine
