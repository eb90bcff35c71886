// A program's rules from the values read at its start and what it needs,
// made without the disk; held by the kernel in a forked child; and what the
// dropped capabilities refuse where the kernel offers no Landlock.
#include "foundation/core/Confinement.h"
#include "foundation/core/tests/ScopedEnv.h"
#include "foundation/db/tests/DbTestSupport.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <optional>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using coretest::ScopedEnv;
using dbtest::TempDir;
using imagetest::InChild;
using imagetest::OpenError;
using vek::confine::Reach;

namespace {

// The reach of the allowance at the path, if there is one.
std::optional<Reach> ReachOf(const vek::ProgramRules& rules, const std::string& path)
{
    std::optional<Reach> reach;
    for (const vek::confine::Allowance& allowance : rules.rules.paths)
        if (allowance.path == path) {
            EXPECT_FALSE(reach.has_value()) << path << " allowed twice";
            reach = allowance.reach;
        }
    return reach;
}

// What the rules let a program do with a path: the reaches of the
// allowances at it and at every folder it lies in (a plain file's own
// reach only at the file itself).
struct Rights {
    bool bRead = false;
    bool bWrite = false;
    bool bRun = false;
};
Rights RightsAt(const vek::ProgramRules& rules, const std::string& path)
{
    Rights rights;
    for (const vek::confine::Allowance& allowance : rules.rules.paths) {
        const std::string& at = allowance.path;
        const bool bBeneath =
            path == at || at == "/" ||
            (path.compare(0, at.size(), at) == 0 && path.size() > at.size() && path[at.size()] == '/');
        if (!bBeneath || (allowance.reach == Reach::ReadFile && path != at))
            continue;
        rights.bRead = true;
        rights.bWrite |= allowance.reach == Reach::ReadWrite || allowance.reach == Reach::ReadWriteSockets;
        rights.bRun |= allowance.reach == Reach::ReadRun;
    }
    return rights;
}

// A program that needs all there is beyond the floor.
constexpr vek::ProgramNeeds k_everything{.bNetwork = true,
                                         .bSerialLines = true,
                                         .bStopsOthers = true,
                                         .bRealTime = true,
                                         .bReboots = true,
                                         .bStartsPrograms = true,
                                         .bXDisplay = true,
                                         .bRunSemaphore = true};

vek::ProgramStart AStart(const std::string& root)
{
    vek::ProgramStart start;
    start.commandLine = {"palin", "-i", "/in/picture.gif", "-c/in/table", "-o", "/zdn/data/picture.vek", "/"};
    start.root = root;
    start.pid = 4321;
    start.settings = {{"VEK_SERVICES", "/etc/vek-services"},
                      {"VEK_VIDEO_OUT", "raw:/out/frames.raw,png:/out/pics/every=5,null"},
                      {"VEK_AUDIO_OUT", "wav:/out/sound.wav"},
                      {"DISPLAY", "display-host:3.0"}};
    start.serialLines = {"/dev/pts/9"};
    return start;
}

}  // namespace

TEST(Confinement, TheRulesFollowTheStartAndWhatTheProgramNeeds)
{
    const vek::ProgramRules tool = vek::MakeProgramRules(AStart("/units/one"), vek::ProgramNeeds());
    const vek::ProgramRules daemon = vek::MakeProgramRules(AStart("/units/one"), k_everything);
    const vek::ProgramRules onUnit = vek::MakeProgramRules(AStart("/"), vek::ProgramNeeds());
    struct Case {
        const char* pszWhat;
        const vek::ProgramRules& rules;
        std::string path;
        std::optional<Reach> reach;
    };
    const Case aCases[] = {
        // The root: written, local sockets made; programs run only from its
        // program folders.
        {"root", tool, "/units/one", Reach::ReadWriteSockets},
        {"program folder", tool, "/units/one/zdn/bin", Reach::ReadRun},
        {"display engine", tool, "/units/one/usr/share/Dovrik/bin", Reach::ReadRun},
        {"reboot program", tool, "/units/one/etc/reboot", Reach::ReadRun},
        {"unit's program folder", onUnit, "/zdn/bin", Reach::ReadRun},
        {"system", tool, "/usr/bin", Reach::ReadRun},
        // Named on the command line: one plain file each, "/" included.
        {"argument", tool, "/in/picture.gif", Reach::ReadFile},
        {"after an option", tool, "/in/table", Reach::ReadFile},
        {"the whole tree", tool, "/", Reach::ReadFile},
        {"services", tool, "/etc/vek-services", Reach::ReadFile},
        {"video out", tool, "/out/frames.raw", Reach::ReadWrite},
        {"pictures out", tool, "/out/pics", Reach::ReadWrite},
    // /proc: its own entries and the kernel's tables, not others'.
    // (Under the address sanitizer all of it: each program it starts reads
    // its own entries for the sanitizer.)
#if defined(__SANITIZE_ADDRESS__)
        {"proc", tool, "/proc", Reach::Read},
        {"own proc", tool, "/proc/4321", std::nullopt},
#else
        {"proc", tool, "/proc", std::nullopt},
        {"own proc", tool, "/proc/4321", Reach::Read},
#endif
        {"memory", tool, "/proc/meminfo", Reach::Read},
        {"stopping others", daemon, "/proc", Reach::Read},
        // Terminals: only the lines of a program that opens them.
        {"line of a tool", tool, "/dev/pts/9", std::nullopt},
        {"terminals", daemon, "/dev/pts", std::nullopt},
        {"new terminal", daemon, "/dev/ptmx", std::nullopt},
        {"serial line", daemon, "/dev/pts/9", Reach::ReadWrite},
    };
    for (const Case& c : aCases)
        EXPECT_EQ(ReachOf(c.rules, c.path), c.reach) << c.pszWhat;

    // TCP: the X display's port for a tool; as it is on the network.
    ASSERT_TRUE(tool.rules.tcp.has_value());
    ASSERT_EQ(tool.rules.tcp->size(), 1u);
    EXPECT_EQ(tool.rules.tcp->front().number, 6003);
    EXPECT_FALSE(tool.rules.tcp->front().bBind);
    EXPECT_FALSE(daemon.rules.tcp.has_value());
    vek::ProgramStart local = AStart("/");
    local.settings["DISPLAY"] = ":0";
    EXPECT_EQ(vek::MakeProgramRules(local, vek::ProgramNeeds()).rules.tcp->size(), 0u);
    // Signals and abstract sockets within its own, but signals to others
    // for the one that stops them, and abstract sockets for an X client.
    EXPECT_TRUE(tool.rules.bScopeSignals && tool.rules.bScopeAbstractSockets);
    EXPECT_TRUE(!daemon.rules.bScopeSignals && !daemon.rules.bScopeAbstractSockets);
    EXPECT_TRUE(tool.capabilities.empty());
    EXPECT_EQ(daemon.capabilities, (std::vector<int>{CAP_NET_BIND_SERVICE, CAP_SYS_NICE, CAP_IPC_LOCK, CAP_SYS_BOOT}));
    // The outputs to make, which MakeProgramRules itself did not.
    ASSERT_EQ(tool.outputs.size(), 3u);
    EXPECT_EQ(tool.outputs[0].path, "/out/frames.raw");
    EXPECT_FALSE(tool.outputs[0].bFolder);
    EXPECT_EQ(tool.outputs[1].path, "/out/pics");
    EXPECT_TRUE(tool.outputs[1].bFolder);
    EXPECT_EQ(tool.outputs[2].path, "/out/sound.wav");
}

TEST(Confinement, OnTheMachinesRootOnlyTheUnitsFoldersAreWrittenAndNoneRun)
{
    vek::ProgramStart start;
    start.commandLine = {"update"};
    start.root = "/";
    start.pid = 4321;
    struct Case {
        const char* pszPath;
        bool bRead;
        bool bWrite;
        bool bRun;
    };
    const Case aCases[] = {
        // The system: read and run, never written.
        {"/usr/lib/x86_64-linux-gnu/libc.so.6", true, false, true},
        {"/usr/lib/new", true, false, true},
        {"/usr/bin/killall", true, false, true},
        {"/usr/share/zoneinfo/UTC", true, false, false},
        {"/bin/sh", true, false, true},
        {"/lib/new", true, false, true},
        {"/sbin/reboot", true, false, true},
        // /etc: the few files the libraries read, and the reboot program.
        {"/etc/passwd", true, false, false},
        {"/etc/shadow", false, false, false},
        {"/etc/new", false, false, false},
        {"/etc/cron.d/job", false, false, false},
        {"/etc/reboot", true, false, true},
        // The unit's folders: read and written; run only from /zdn/bin.
        {"/zdn/dif/vek_dif", true, true, false},
        {"/zdn/data/obs.tab", true, true, false},
        {"/zdn/vek_satellite_clips/frame.vek", true, true, false},
        {"/zdn/bin/palin", true, true, true},
        {"/adtag/T.n4f", true, true, false},
        {"/ski/skidata.ski", true, true, false},
        {"/movies/new.mv", true, true, false},
        {"/tmp/final.ausq", true, true, false},
        {"/usr/tmp/dovrik_log", true, true, false},
        {"/var/tmp/12345", true, true, false},
        {"/var/inst/.checkpoint", true, true, false},
        {"/dist/pkg.tar", true, true, false},
        {"/dev/gpi", true, true, false},
        {"/dev/psc/wan01", true, true, false},
        {"/nexotesq/LatinAmerica/super_images/Mex.vek", true, false, false},
        // Everything else of the machine: nothing.
        {"/", false, false, false},
        {"/root/.profile", false, false, false},
        {"/home/user/file", false, false, false},
        {"/var/lib/dpkg/status", false, false, false},
        {"/var/new", false, false, false},
        {"/dev/sda", false, false, false},
        {"/dev/mem", false, false, false},
        {"/dev/ttyS0", false, false, false},
        {"/boot/vmlinuz", false, false, false},
    };
    for (const vek::ProgramNeeds& needs : {vek::ProgramNeeds(), k_everything}) {
        const vek::ProgramRules rules = vek::MakeProgramRules(start, needs);
        for (const Case& c : aCases) {
            const Rights rights = RightsAt(rules, c.pszPath);
            EXPECT_EQ(rights.bRead, c.bRead) << c.pszPath;
            EXPECT_EQ(rights.bWrite, c.bWrite) << c.pszPath;
            EXPECT_EQ(rights.bRun, c.bRun) << c.pszPath;
        }
    }
    // Beneath the root of a test or a local run the whole root is the unit's.
    const Rights inRoot = RightsAt(vek::MakeProgramRules(AStart("/units/one"), k_everything), "/units/one/etc/new");
    EXPECT_TRUE(inRoot.bRead && inRoot.bWrite && !inRoot.bRun);
}

TEST(Confinement, AProgramReachesItsRootAndEachFileItWasGiven)
{
    if (vek::confine::LandlockVersion() == 0)
        GTEST_SKIP() << "the kernel offers no Landlock";
    TempDir dir;
    for (const char* pszFolder : {"root", "in", "out"})
        mkdir(dir.File(pszFolder).c_str(), 0755);
    for (const char* pszFile : {"in/picture.gif", "in/table", "in/neighbour", "services", "out/old"})
        imagetest::WriteFile(dir.File(pszFile), "text\n");
    vek::ProgramStart start;
    start.root = dir.File("root");
    start.settings = {
        {"VEK_SERVICES", dir.File("services")},
        {"VEK_VIDEO_IN", "script:live:3,black:2"},
        {"VEK_VIDEO_OUT", "raw:" + dir.File("out/frames.raw") + ",png:" + dir.File("out/pics") + "/every=5,null"},
        {"VEK_AUDIO_OUT", "wav:" + dir.File("out/sound.wav")}};
    // The folder "in" named as well: it gives nothing beside the two files.
    start.commandLine = {"palin",        "-i", dir.File("in/picture.gif"), "-c" + dir.File("in/table"),
                         dir.File("in"), "-o", "/zdn/data/picture.vek"};
    struct Case {
        const char* pszPath;
        int iFlags;
        int iError;
    };
    const Case aCases[] = {
        {"root/zdn", O_RDONLY | O_DIRECTORY, 0},  // made below, inside the root
        {"root/made", O_WRONLY | O_CREAT, 0},
        {"in/picture.gif", O_RDONLY, 0},  // named: read
        {"in/table", O_RDONLY, 0},        // named after its option
        {"in/picture.gif", O_WRONLY, EACCES},
        {"in/neighbour", O_RDONLY, EACCES},
        {"in", O_RDONLY | O_DIRECTORY, EACCES},
        {"in/new", O_WRONLY | O_CREAT, EACCES},
        {"services", O_RDONLY, 0},
        {"services", O_WRONLY, EACCES},
        {"out/frames.raw", O_WRONLY | O_TRUNC, 0},  // made before the rules, then written
        {"out/sound.wav", O_RDWR | O_TRUNC, 0},
        {"out/pics/frame.png", O_WRONLY | O_CREAT, 0},
        {"out/old", O_RDONLY, EACCES},
        {"out/other.raw", O_WRONLY | O_CREAT, EACCES},
    };
    // The test's own process is no part of the child's rules (but under the
    // address sanitizer, which reads all of /proc).
    const std::string otherEnvironment = "/proc/" + std::to_string(getpid()) + "/environ";
#if defined(__SANITIZE_ADDRESS__)
    constexpr int k_iOtherEntries = 0;
#else
    constexpr int k_iOtherEntries = EACCES;
#endif
    const int iStatus = InChild([&] {
        start.pid = getpid();
        const vek::ProgramRules rules = vek::MakeProgramRules(start, vek::ProgramNeeds());
        vek::MakeMissingOutputs(rules.outputs);
        if (vek::confine::RestrictSelf(rules.rules) != vek::confine::Outcome::Confined)
            return 100;
        mkdir(dir.File("root/zdn").c_str(), 0755);
        int iFailed = 0;
        for (const Case& c : aCases)
            if (const int iError = OpenError(dir.File(c.pszPath), c.iFlags); iError != c.iError) {
                std::fprintf(stderr, "%s: %s\n", c.pszPath, std::strerror(iError));
                ++iFailed;
            }
        // The system's files the libraries read, its own entries under /proc
        // (reached by /proc/self), and none beside them.
        for (const auto& [path, iError] : {std::pair<std::string, int>{"/etc/services", 0},
                                           {"/dev/null", 0},
                                           {"/proc/self/status", 0},
                                           {"/proc/thread-self/stat", 0},
                                           {"/proc/meminfo", 0},
                                           {"/etc/shadow", EACCES},
                                           {"/root", EACCES},
                                           {otherEnvironment, k_iOtherEntries},
                                           {"/dev/ptmx", EACCES}})
            if (OpenError(path, O_RDONLY) != iError) {
                std::fprintf(stderr, "%s: not %s\n", path.c_str(), std::strerror(iError));
                ++iFailed;
            }
        return iFailed;
    });
    EXPECT_EQ(iStatus, 0);
    EXPECT_EQ(OpenError(dir.File("in/new"), O_RDONLY), ENOENT);
}

TEST(Confinement, AKernelWithoutLandlockGetsOneLineAndTheProgramRunsOn)
{
    TempDir dir;
    ScopedEnv root("VEK_ROOT", dir.File("root").c_str());
    const std::string said = dir.File("said");
    const int iStatus = InChild([&] {
        // The kernel's answer to Landlock's first call is "no such call".
        sock_filter aFilter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_landlock_create_ruleset, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(aFilter)), aFilter};
        const int iSaid = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (iSaid < 0 || dup2(iSaid, 2) != 2 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            return 100;
        vek::ConfineProgram();
        if (OpenError(dir.File("beside"), O_WRONLY | O_CREAT) != 0)
            return 101;
        // Without the capabilities, what root could do with them is refused
        // all the same: making a device, opening a file by its handle, typing
        // into a terminal that is not its own.
        int iFailed = 0;
        if (mknod(dir.File("device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 || errno != EPERM)
            ++iFailed;
        struct {
            file_handle header;
            unsigned char aucBytes[MAX_HANDLE_SZ];
        } handle{};
        handle.header.handle_bytes = MAX_HANDLE_SZ;
        int iMount = 0;
        const int iFolder = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (name_to_handle_at(AT_FDCWD, dir.File("beside").c_str(), &handle.header, &iMount, 0) != 0 ||
            open_by_handle_at(iFolder, &handle.header, O_RDONLY) >= 0 || errno != EPERM)
            iFailed += 10;
        int iMaster = -1;
        int iTerminal = -1;
        if (openpty(&iMaster, &iTerminal, nullptr, nullptr, nullptr) != 0 || ioctl(iTerminal, TIOCSTI, "x") == 0 ||
            (errno != EPERM && errno != EIO))
            iFailed += 100;
        // The system-call filter holds without Landlock too.
        if (memfd_create("code", MFD_CLOEXEC) >= 0 || errno != EPERM)
            iFailed += 1000;
        return iFailed;
    });
    EXPECT_EQ(iStatus, 0);
    EXPECT_EQ(OpenError(dir.File("device"), O_RDONLY), ENOENT);
    EXPECT_EQ(imagetest::ReadFile(said), "foundation_core_tests: the kernel offers no Landlock; running unconfined\n");
}
