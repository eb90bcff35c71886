// A program's allowances from its command line and environment, held by the
// kernel in a forked child; and the one line of a kernel without Landlock.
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
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using coretest::ScopedEnv;
using dbtest::TempDir;
using imagetest::InChild;
using imagetest::OpenError;

TEST(Confinement, AProgramReachesItsRootAndEachNameItWasGiven)
{
    if (vek::confine::LandlockVersion() == 0)
        GTEST_SKIP() << "the kernel offers no Landlock";
    TempDir dir;
    for (const char* pszFolder : {"root", "in", "out"})
        mkdir(dir.File(pszFolder).c_str(), 0755);
    for (const char* pszFile : {"in/picture.gif", "in/table", "in/neighbour", "services", "out/old"})
        imagetest::WriteFile(dir.File(pszFile), "text\n");
    ScopedEnv root("VEK_ROOT", dir.File("root").c_str());
    ScopedEnv services("VEK_SERVICES", dir.File("services").c_str());
    ScopedEnv videoIn("VEK_VIDEO_IN", "script:live:3,black:2");
    ScopedEnv videoOut(
        "VEK_VIDEO_OUT",
        ("raw:" + dir.File("out/frames.raw") + ",png:" + dir.File("out/pics") + "/every=5,null").c_str());
    ScopedEnv audioOut("VEK_AUDIO_OUT", ("wav:" + dir.File("out/sound.wav")).c_str());
    const std::vector<std::string> commandLine = {
        "palin", "-i", dir.File("in/picture.gif"), "-c" + dir.File("in/table"), "-o", "/zdn/data/picture.vek", "7"};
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
        {"in/new", O_WRONLY | O_CREAT, EACCES},
        {"services", O_RDONLY, 0},
        {"services", O_WRONLY, EACCES},
        {"out/frames.raw", O_WRONLY | O_TRUNC, 0},  // made before the rules, then written
        {"out/sound.wav", O_RDWR | O_TRUNC, 0},
        {"out/pics/frame.png", O_WRONLY | O_CREAT, 0},
        {"out/old", O_RDONLY, EACCES},
        {"out/other.raw", O_WRONLY | O_CREAT, EACCES},
    };
    const int iStatus = InChild([&] {
        if (vek::confine::RestrictSelf(vek::ProgramAllowances(commandLine)) != vek::confine::Outcome::Confined)
            return 100;
        mkdir(dir.File("root/zdn").c_str(), 0755);
        int iFailed = 0;
        for (const Case& c : aCases)
            if (const int iError = OpenError(dir.File(c.pszPath), c.iFlags); iError != c.iError) {
                std::fprintf(stderr, "%s: %s\n", c.pszPath, std::strerror(iError));
                ++iFailed;
            }
        // The system's files the libraries read, and none beside them.
        for (const auto& [pszPath, iError] : {std::pair{"/etc/services", 0}, std::pair{"/dev/null", 0},
                                              std::pair{"/etc/shadow", EACCES}, std::pair{"/root", EACCES}})
            if (OpenError(pszPath, O_RDONLY) != iError) {
                std::fprintf(stderr, "%s: not %s\n", pszPath, std::strerror(iError));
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
        return OpenError(dir.File("beside"), O_WRONLY | O_CREAT);
    });
    EXPECT_EQ(iStatus, 0);
    EXPECT_EQ(imagetest::ReadFile(said), "foundation_core_tests: the kernel offers no Landlock; running unconfined\n");
}
