#include "platform/confine/Capabilities.h"

#include <algorithm>
#include <cerrno>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// glibc offers no wrappers for capget and capset.

namespace vek::confine {

namespace {

bool _Kept(const std::vector<int>& kept, int iCapability)
{
    return std::find(kept.begin(), kept.end(), iCapability) != kept.end();
}

}  // namespace

bool KeepOnlyCapabilities(const std::vector<int>& kept)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct aData[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, aData) != 0)
        return false;
    // The bounding set shrinks while the right to shrink it is still held;
    // the kernel names every capability it knows until it says EINVAL.
    const bool bMayShrinkBounding = (aData[CAP_SETPCAP / 32].effective & (1U << (CAP_SETPCAP % 32))) != 0;
    for (int iCapability = 0; bMayShrinkBounding && prctl(PR_CAPBSET_READ, iCapability, 0, 0, 0) >= 0; ++iCapability)
        if (!_Kept(kept, iCapability) && prctl(PR_CAPBSET_DROP, iCapability, 0, 0, 0) != 0)
            return false;
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return false;
    __user_cap_data_struct aKept[_LINUX_CAPABILITY_U32S_3] = {};
    for (const int iCapability : kept) {
        if (iCapability < 0 || iCapability >= 32 * _LINUX_CAPABILITY_U32S_3)
            continue;
        const unsigned uBit = 1U << (iCapability % 32);
        __user_cap_data_struct& data = aKept[iCapability / 32];
        const __user_cap_data_struct& held = aData[iCapability / 32];
        data.permitted |= held.permitted & uBit;
        data.effective |= held.effective & uBit;
    }
    return syscall(SYS_capset, &header, aKept) == 0;
}

}  // namespace vek::confine
