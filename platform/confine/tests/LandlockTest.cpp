// The Landlock rules on a forked child: what an allowance lets it do beneath
// its path, nothing beside it, and the same for the programs it starts.
#include "platform/confine/Landlock.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using vek::confine::Allowance;
using vek::confine::Reach;

using imagetest::InChild;
using imagetest::OpenError;

TEST(Landlock, AllowancesHoldAndNothingBesideThem)
{
    if (vek::confine::LandlockVersion() == 0)
        GTEST_SKIP() << "the kernel offers no Landlock";
    imagetest::TempDir dir;
    for (const char* pszFolder : {"root", "beside", "shelf"})
        mkdir(dir.File(pszFolder).c_str(), 0755);
    for (const char* pszFile : {"beside/secret", "shelf/book", "named", "neighbour"})
        imagetest::WriteFile(dir.File(pszFile), "text\n");
    const std::vector<Allowance> allowances = {
        {dir.File("root"), Reach::All},    {dir.File("shelf"), Reach::Read},  {dir.File("named"), Reach::ReadWrite},
        {dir.File("missing"), Reach::All},  // left out, not a failure
        {"/usr", Reach::ReadRun},          {"/lib", Reach::ReadRun},          {"/lib64", Reach::ReadRun},
        {"/bin", Reach::ReadRun},          {"/etc/ld.so.cache", Reach::Read}, {"/dev/null", Reach::ReadWrite},
    };
    struct Case {
        const char* pszPath;
        int iFlags;
        int iError;
    };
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
        // Whatever the child starts holds the same rules: the shell runs, and
        // its write beside the root is refused.
        const std::string script =
            "echo x > '" + dir.File("beside/from-child") + "' && echo y > '" + dir.File("root/from-child") + "'";
        const int iShell = InChild([&] {
            execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
        if (iShell == 0 || iShell == 127)
            ++iFailed;
        return iFailed;
    });
    EXPECT_EQ(iStatus, 0);
    EXPECT_EQ(OpenError(dir.File("beside/from-child"), O_RDONLY), ENOENT);
    EXPECT_EQ(OpenError(dir.File("missing"), O_RDONLY), ENOENT);
    // The parent is as it was.
    EXPECT_EQ(OpenError(dir.File("beside/secret"), O_RDWR), 0);
}
