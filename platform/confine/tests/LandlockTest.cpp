// The Landlock rules on a forked child: what an allowance lets it do beneath
// its path, nothing beside it, and the same for the programs it starts; the
// TCP ports and the scopes of signals and abstract local sockets.
#include "platform/confine/Landlock.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using vek::confine::Allowance;
using vek::confine::Reach;

using imagetest::InChild;
using imagetest::OpenError;

// Landlock rules cannot be lifted again, so they are set in a forked child and the parent stays
// free to check the results. The child returns the number of failed tries as its exit status, or
// 100 when the rules could not be set, and prints the details to stderr, since a gtest failure
// recorded in the child would not reach the parent.
TEST(Landlock, AllowancesHoldAndNothingBesideThem)
{
    if (vek::confine::LandlockVersion() == 0)
        GTEST_SKIP() << "the kernel offers no Landlock";
    imagetest::TempDir dir;
    for (const char* pszFolder : {"root", "root/bin", "beside", "shelf"})
        mkdir(dir.File(pszFolder).c_str(), 0755);
    // Every file is a runnable script with mode 0755, so the file modes are not what refuses its
    // owner. Exit status 7 proves that a script really ran.
    for (const char* pszFile : {"beside/secret", "shelf/book", "named", "neighbour", "root/bin/run", "root/run"}) {
        imagetest::WriteFile(dir.File(pszFile), "#!/bin/sh\nexit 7\n");
        chmod(dir.File(pszFile).c_str(), 0755);
    }
    // Rights add up along a path: root/bin lies beneath root, so it may be written through the
    // first rule and run through the second. The system folders let /bin/sh, its loader and its
    // libraries start; one that this machine lacks is simply left out.
    const std::vector<Allowance> allowances = {
        {dir.File("root"), Reach::ReadWriteSockets},
        {dir.File("root/bin"), Reach::ReadRun},
        {dir.File("shelf"), Reach::Read},
        {dir.File("named"), Reach::ReadWrite},
        {dir.File("beside"), Reach::ReadFile},    // a folder: left out
        {dir.File("missing"), Reach::ReadWrite},  // left out, not a failure
        {"/usr", Reach::ReadRun},
        {"/lib", Reach::ReadRun},
        {"/lib64", Reach::ReadRun},
        {"/bin", Reach::ReadRun},
        {"/etc/ld.so.cache", Reach::Read},
        {"/dev/null", Reach::ReadWrite},
    };
    struct Case {
        const char* pszPath;
        int iFlags;
        int iError;
    };
    // The tries run in order: the second opens and empties the file that the first one made.
    // "beside" stays closed because ReadFile adds no rule for a folder. "missing" did not exist
    // when the rules were set, so it cannot be made later. The last try is the parent folder of
    // all of these, which gains nothing from the rules for its children.
    const Case aCases[] = {
        {"root/made", O_WRONLY | O_CREAT, 0},
        {"root/made", O_RDWR | O_TRUNC, 0},
        {"beside/secret", O_RDONLY, EACCES},
        {"beside/secret", O_WRONLY, EACCES},
        {"beside/new", O_WRONLY | O_CREAT, EACCES},
        {"shelf/book", O_RDONLY, 0},
        {"shelf", O_RDONLY | O_DIRECTORY, 0},
        {"shelf/book", O_WRONLY, EACCES},
        {"shelf/new", O_WRONLY | O_CREAT, EACCES},
        {"named", O_RDWR | O_TRUNC, 0},
        {"neighbour", O_RDONLY, EACCES},
        {"missing", O_WRONLY | O_CREAT, EACCES},
        {".", O_RDONLY | O_DIRECTORY, EACCES},
    };
    const int iStatus = InChild([&] {
        if (vek::confine::RestrictSelf(allowances) != vek::confine::Outcome::Confined)
            return 100;
        int iFailed = 0;
        for (const Case& c : aCases) {
            const int iError = OpenError(dir.File(c.pszPath), c.iFlags);
            if (iError != c.iError) {
                std::fprintf(stderr, "%s (flags %#x): %s\n", c.pszPath, static_cast<unsigned>(c.iFlags),
                             std::strerror(iError));
                ++iFailed;
            }
        }
        // In the root: a local socket is made, a device or a FIFO is not,
        // and a program runs only from the folder that allows it.
        const std::string socketPath = dir.File("root/socket");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        const int iSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Binding makes the socket's file, which needs the right that ReadWriteSockets adds to
        // ReadWrite.
        if (bind(iSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::fprintf(stderr, "socket: %s\n", std::strerror(errno));
            ++iFailed;
        }
        close(iSocket);
        for (const auto& [pszName, mode] :
             {std::pair{"root/device", S_IFCHR | 0600}, std::pair{"root/fifo", S_IFIFO | 0600}})
            if (mknod(dir.File(pszName).c_str(), static_cast<mode_t>(mode), makedev(1, 3)) == 0 || errno != EACCES) {
                std::fprintf(stderr, "%s made or refused otherwise\n", pszName);
                ++iFailed;
            }
        // root/run lies in a folder that may be written but not run from, so starting it must
        // fail. execl returns only on failure, and the child turns EACCES into 127 and any other
        // error into 126, so a start that failed for another reason is not taken for the expected
        // one.
        for (const auto& [pszName, iStatus] : {std::pair{"root/bin/run", 7}, std::pair{"root/run", 127}})
            if (InChild([&] {
                    execl(dir.File(pszName).c_str(), pszName, static_cast<char*>(nullptr));
                    return errno == EACCES ? 127 : 126;
                }) != iStatus) {
                std::fprintf(stderr, "%s: not %d\n", pszName, iStatus);
                ++iFailed;
            }
        // Whatever the child starts holds the same rules: the shell runs, and
        // its write beside the root is refused.
        const std::string script =
            "echo x > '" + dir.File("beside/from-child") + "' && echo y > '" + dir.File("root/from-child") + "'";
        // The two writes are joined by &&, so when the first is refused the second is not tried
        // and the shell ends with a nonzero status.
        const int iShell = InChild([&] {
            execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
        // 0 means both writes went through and 127 that the shell did not start; any other status
        // means it ran and a write failed.
        if (iShell == 0 || iShell == 127)
            ++iFailed;
        return iFailed;
    });
    EXPECT_EQ(iStatus, 0);
    // Checked from the unrestricted parent, where ENOENT shows that the file was never made;
    // inside the child a refusal could hide that it exists.
    EXPECT_EQ(OpenError(dir.File("beside/from-child"), O_RDONLY), ENOENT);
    EXPECT_EQ(OpenError(dir.File("missing"), O_RDONLY), ENOENT);
    // The parent is as it was.
    EXPECT_EQ(OpenError(dir.File("beside/secret"), O_RDWR), 0);
}

// A listening loopback TCP socket on a free port, and the port.
class Listener {
public:
    // The port in the address is left 0, so the kernel picks a free one and getsockname reads it
    // back. If a step fails, m_usPort stays 0, which the test can check.
    Listener() : m_iFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t iLength = sizeof address;
        if (bind(m_iFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(m_iFd, 4) == 0 &&
            getsockname(m_iFd, reinterpret_cast<sockaddr*>(&address), &iLength) == 0)
            m_usPort = ntohs(address.sin_port);
    }
    ~Listener() { close(m_iFd); }
    uint16_t Port() const { return m_usPort; }

private:
    int m_iFd;
    uint16_t m_usPort = 0;
};

// 0 when a TCP connection to the loopback port is made, else its errno.
int ConnectError(uint16_t usPort)
{
    const int iFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(usPort);
    // The listener need not accept: the kernel completes the connection into its backlog. errno is
    // saved before close, which could change it.
    const int iError = connect(iFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    close(iFd);
    return iError;
}

// 0 when a connection to the abstract local socket is made, else its errno.
int ConnectAbstractError(const std::string& name)
{
    const int iFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte, so it is copied from the second byte on. The
    // length passed ends right behind the name, because further zero bytes would count as part of
    // it: a name of 5 bytes gives the offset of sun_path plus 6.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto iLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int iError = connect(iFd, reinterpret_cast<sockaddr*>(&address), iLength) == 0 ? 0 : errno;
    close(iFd);
    return iError;
}

TEST(Landlock, PortsAndScopesHoldWhereAsked)
{
    // Ports would need only version 4, but the "scoped" case needs 6, so the whole test asks for
    // that.
    if (vek::confine::LandlockVersion() < 6)
        GTEST_SKIP() << "the kernel offers no Landlock scopes";
    // The listeners and the abstract socket are made by the parent, before any child is
    // restricted, so for the scoped child they lie outside its scope.
    const Listener allowed;
    const Listener other;
    // The process number keeps the names of test runs going on at the same time apart.
    const std::string abstract = "vek-landlock-test-" + std::to_string(getpid());
    const int iAbstract = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, abstract.data(), abstract.size());
    ASSERT_EQ(bind(iAbstract, reinterpret_cast<sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract.size())),
              0);
    // Nobody accepts here or on the TCP listeners, so each successful connection stays in a
    // backlog of 4. Three of the four cases connect to the abstract socket; further ones could
    // fill the queue, and connect would then block.
    ASSERT_EQ(listen(iAbstract, 4), 0);
    ASSERT_NE(allowed.Port(), 0);
    // Taken before the fork, since getpid in the child would give the child's own number.
    const pid_t parent = getpid();
    struct Case {
        const char* pszName;
        vek::confine::Rules rules;
        int iAllowedPort, iOtherPort, iAbstract, iSignal;
    };
    // An unset port list leaves TCP as it is, while an empty one refuses every port. Refused ports
    // answer EACCES, the scopes EPERM. No case allows a path, so the child can open no files; its
    // tries use only sockets and signals.
    const Case aCases[] = {
        {"nothing asked", {{}, {}, false, false}, 0, 0, 0, 0},
        {"one port", {{}, std::vector<vek::confine::Port>{{allowed.Port(), false}}, false, false}, 0, EACCES, 0, 0},
        {"no port", {{}, std::vector<vek::confine::Port>{}, false, false}, EACCES, EACCES, 0, 0},
        {"scoped", {{}, {}, true, true}, 0, 0, EPERM, EPERM},
    };
    for (const Case& c : aCases) {
        // Each case gets a fresh child, because rules set twice in one process would add up.
        const int iStatus = InChild([&] {
            if (vek::confine::RestrictSelf(c.rules) != vek::confine::Outcome::Confined)
                return 100;
            // Signal 0 tries the right without sending anything.
            const int iSignal = kill(parent, 0) == 0 ? 0 : errno;
            // What this child starts is inside its scope.
            const int iOwnChild = InChild([] { return 0; });
            // The order matches aiWanted and gives the number in the failure message: 0 the
            // allowed port, 1 the other port, 2 the abstract socket, 3 the signal.
            const int aiSeen[] = {ConnectError(allowed.Port()), ConnectError(other.Port()),
                                  ConnectAbstractError(abstract), iSignal};
            const int aiWanted[] = {c.iAllowedPort, c.iOtherPort, c.iAbstract, c.iSignal};
            int iFailed = iOwnChild == 0 ? 0 : 1;
            for (size_t i = 0; i < std::size(aiSeen); ++i)
                if (aiSeen[i] != aiWanted[i]) {
                    std::fprintf(stderr, "%s, try %zu: %s\n", c.pszName, i, std::strerror(aiSeen[i]));
                    ++iFailed;
                }
            return iFailed;
        });
        EXPECT_EQ(iStatus, 0) << c.pszName;
    }
    close(iAbstract);
}
