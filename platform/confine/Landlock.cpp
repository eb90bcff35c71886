#include "platform/confine/Landlock.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// glibc offers no wrappers for these calls.

namespace vek::confine {

namespace {

// The file rights of the first version, and those later versions added:
// making links across folders (2), emptying a file by truncate (3) and the
// device ioctls (5).
constexpr uint64_t k_uFileRights =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE;
constexpr uint64_t k_uFolderRights = LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                     LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                                     LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                                     LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                                     LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
constexpr uint64_t k_uRefer = 1ULL << 13;     // LANDLOCK_ACCESS_FS_REFER, version 2
constexpr uint64_t k_uTruncate = 1ULL << 14;  // LANDLOCK_ACCESS_FS_TRUNCATE, version 3
constexpr uint64_t k_uIoctlDev = 1ULL << 15;  // LANDLOCK_ACCESS_FS_IOCTL_DEV, version 5

// The network and scope rights of versions 4 and 6, which the system's
// header may not name yet.
constexpr int k_iNetworkVersion = 4;
constexpr int k_iScopeVersion = 6;
constexpr int k_iRuleNetPort = 2;                        // LANDLOCK_RULE_NET_PORT
constexpr uint64_t k_uBindTcp = 1ULL << 0;               // LANDLOCK_ACCESS_NET_BIND_TCP
constexpr uint64_t k_uConnectTcp = 1ULL << 1;            // LANDLOCK_ACCESS_NET_CONNECT_TCP
constexpr uint64_t k_uScopeAbstractSockets = 1ULL << 0;  // LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
constexpr uint64_t k_uScopeSignals = 1ULL << 1;          // LANDLOCK_SCOPE_SIGNAL

// The ruleset's attributes as version 6 has them; older versions are given
// the part they know.
struct RulesetAttr {
    uint64_t uHandledFs;
    uint64_t uHandledNet;
    uint64_t uScoped;
};

struct __attribute__((packed)) NetPortAttr {
    uint64_t uAllowed;
    uint64_t uPort;
};

// Every file system right the kernel of this version handles.
uint64_t _HandledRights(int iVersion)
{
    uint64_t uRights = k_uFileRights | k_uFolderRights;
    if (iVersion >= 2)
        uRights |= k_uRefer;
    if (iVersion >= 3)
        uRights |= k_uTruncate;
    if (iVersion >= 5)
        uRights |= k_uIoctlDev;
    return uRights;
}

uint64_t _ReachRights(Reach eReach)
{
    constexpr uint64_t uRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    constexpr uint64_t uReadWrite =
        ~uint64_t{LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                  LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_SOCK};
    switch (eReach) {
    case Reach::Read:
    case Reach::ReadFile: return uRead;
    case Reach::ReadRun: return uRead | LANDLOCK_ACCESS_FS_EXECUTE;
    case Reach::ReadWrite: return uReadWrite;
    case Reach::ReadWriteSockets: return uReadWrite | LANDLOCK_ACCESS_FS_MAKE_SOCK;
    }
    return 0;
}

// The descriptor closes with its owner.
class Fd {
public:
    explicit Fd(int iFd) : m_iFd(iFd) {}
    ~Fd()
    {
        if (m_iFd >= 0)
            close(m_iFd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_iFd; }

private:
    int m_iFd;
};

// Allows the rights beneath one path; a path that is not there is left out.
// On a file only the rights of a file apply.
bool _AddRule(int iRuleset, const Allowance& allowance, uint64_t uHandled)
{
    const Fd path(open(allowance.path.c_str(), O_PATH | O_CLOEXEC));
    struct stat st {};
    if (path.get() < 0 || fstat(path.get(), &st) != 0 || (allowance.reach == Reach::ReadFile && !S_ISREG(st.st_mode)))
        return true;
    uint64_t uRights = _ReachRights(allowance.reach) & uHandled;
    if (!S_ISDIR(st.st_mode))
        uRights &= k_uFileRights | k_uTruncate | k_uIoctlDev;
    landlock_path_beneath_attr rule{};
    rule.allowed_access = uRights;
    rule.parent_fd = path.get();
    return syscall(SYS_landlock_add_rule, iRuleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
}

}  // namespace

int LandlockVersion()
{
    const long lVersion = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return lVersion > 0 ? static_cast<int>(lVersion) : 0;
}

Outcome RestrictSelf(const Rules& rules)
{
    const int iVersion = LandlockVersion();
    if (iVersion == 0)
        return Outcome::NoLandlock;
    RulesetAttr attr{};
    attr.uHandledFs = _HandledRights(iVersion);
    size_t uiAttrSize = sizeof attr.uHandledFs;
    if (iVersion >= k_iNetworkVersion) {
        uiAttrSize = offsetof(RulesetAttr, uScoped);
        if (rules.tcp)
            attr.uHandledNet = k_uBindTcp | k_uConnectTcp;
    }
    if (iVersion >= k_iScopeVersion) {
        uiAttrSize = sizeof attr;
        attr.uScoped =
            (rules.bScopeSignals ? k_uScopeSignals : 0) | (rules.bScopeAbstractSockets ? k_uScopeAbstractSockets : 0);
    }
    const Fd ruleset(static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, uiAttrSize, 0)));
    if (ruleset.get() < 0)
        return Outcome::Failed;
    for (const Allowance& allowance : rules.paths)
        if (!_AddRule(ruleset.get(), allowance, attr.uHandledFs))
            return Outcome::Failed;
    if (attr.uHandledNet != 0)
        for (const Port& port : *rules.tcp) {
            const NetPortAttr rule{k_uConnectTcp | (port.bBind ? k_uBindTcp : 0), port.number};
            if (syscall(SYS_landlock_add_rule, ruleset.get(), k_iRuleNetPort, &rule, 0) != 0)
                return Outcome::Failed;
        }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0)
        return Outcome::Failed;
    return Outcome::Confined;
}

Outcome RestrictSelf(const std::vector<Allowance>& allowances) { return RestrictSelf(Rules{allowances, {}}); }

}  // namespace vek::confine
