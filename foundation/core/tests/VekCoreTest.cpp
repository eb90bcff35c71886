/*
 * Checks how paths are placed under the folder named in VEK_ROOT and named back without it, how a
 * service name or number becomes a port, and how the clock can be replaced. The path and port
 * tests set the variable they depend on through a ScopedEnv, which puts the old value back when
 * its block ends. The expected results change with the variable inside one process, so a value
 * kept from the first call would fail here.
 */
#include "foundation/core/VekClock.h"
#include "foundation/core/VekPaths.h"
#include "foundation/core/VekServices.h"
#include "foundation/core/tests/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>

namespace {

using coretest::ScopedEnv;

// Fixed paths, the root and the working folder, with the root unset, set and
// empty; the working folder never moves with the root.
TEST(FixedPath, PrefixesPathsOnlyWhenRootIsSet)
{
    {
        ScopedEnv root("VEK_ROOT", nullptr);
        EXPECT_EQ(vek::FixedPath("/zdn/dif/vek_dif").str(), "/zdn/dif/vek_dif");
        EXPECT_EQ(vek::RootFolder().str(), "/");
        EXPECT_EQ(vek::WorkingFolder().str(), ".");
    }
    {
        // The root ends in a slash and the fixed path starts with one; the joined path must hold
        // just one between them.
        ScopedEnv root("VEK_ROOT", "/tmp/unit/");
        EXPECT_EQ(vek::FixedPath("/zdn/dif/vek_dif").str(), "/tmp/unit/zdn/dif/vek_dif");
        EXPECT_EQ(vek::RootFolder().str(), "/tmp/unit/");
        EXPECT_EQ(vek::SystemPath(vek::RootFolder()), "/");
        EXPECT_EQ(vek::WorkingFolder().str(), ".");
    }
    {
        ScopedEnv root("VEK_ROOT", "");
        EXPECT_EQ(vek::FixedPath("/dev/psc/wan01").str(), "/dev/psc/wan01");
        EXPECT_EQ(vek::RootFolder().str(), "/");
    }
}

// The system's name of a path the program uses: what FixedPath placed under
// the root is named without it; everything else stays as it is.
TEST(SystemPath, NamesPathsUnderTheRootWithoutIt)
{
    // The root counts only as whole leading components: /tmp/unitx shares its text with /tmp/unit
    // but is not under it. The root itself becomes "/", not an empty string, with or without a
    // slash at its end.
    const struct {
        const char* pszRoot;
        const char* pszPath;
        const char* pszSystem;
    } cases[] = {
        {"/tmp/unit", "/tmp/unit/zdn/dif/vek_dif", "/zdn/dif/vek_dif"},
        {"/tmp/unit//", "/tmp/unit/zdn/bin", "/zdn/bin"},
        {"/tmp/unit", "/tmp/unit", "/"},
        {"/tmp/unit", "/tmp/unit/", "/"},
        {"/tmp/unit", "/tmp/unitx/zdn", "/tmp/unitx/zdn"},
        {"/tmp/unit", "/var/tmp/zdn", "/var/tmp/zdn"},
        {"/tmp/unit", "zdn/bin", "zdn/bin"},
        {"/tmp/unit", "", ""},
        {"/", "/zdn/bin", "/zdn/bin"},
        {"", "/tmp/unit/zdn", "/tmp/unit/zdn"},
        {nullptr, "/tmp/unit/zdn", "/tmp/unit/zdn"},
    };
    for (const auto& c : cases) {
        ScopedEnv root("VEK_ROOT", c.pszRoot);
        EXPECT_EQ(vek::SystemPath(c.pszPath), c.pszSystem) << (c.pszRoot ? c.pszRoot : "(unset)") << " " << c.pszPath;
    }
    // The two are inverse for the system's fixed paths.
    ScopedEnv root("VEK_ROOT", "/tmp/unit");
    static constexpr vek::FixedText k_fixed[] = {"/zdn/log/commgr.log", "/dev/psc/wan01", "/"};
    for (const vek::FixedText& fixed : k_fixed)
        EXPECT_EQ(vek::SystemPath(vek::FixedPath(fixed)), fixed.c_str());
}

TEST(ServiceLookup, ServicesFileComesFirstAndNumbersArePorts)
{
    // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char szName[] = "/tmp/vek_servicesXXXXXX";
    const int fd = mkstemp(szName);
    ASSERT_GE(fd, 0);
    const std::string text =
        "# unit services\n"
        "vek_client_ymr 45001/tcp ymr   # communication manager\n"
        "vekc           45002/tcp\n"
        "feed           45003/udp\n"
        "broken         notaport/tcp\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    ScopedEnv services("VEK_SERVICES", szName);

    EXPECT_EQ(vek::LookupServicePort("vek_client_ymr", "tcp"), 45001);
    EXPECT_EQ(vek::LookupServicePort("ymr", "tcp"), 45001);
    EXPECT_EQ(vek::LookupServicePort("vekc", "tcp"), 45002);
    // The protocol has to match as well as the name: feed is listed for udp alone.
    EXPECT_EQ(vek::LookupServicePort("feed", "tcp"), -1);
    EXPECT_EQ(vek::LookupServicePort("feed", "udp"), 45003);
    EXPECT_EQ(vek::LookupServicePort("broken", "tcp"), -1);
    // A number needs no line in the file, but it must fit a port: 70000 is past 65535.
    EXPECT_EQ(vek::LookupServicePort("9000", "tcp"), 9000);
    EXPECT_EQ(vek::LookupServicePort("70000", "tcp"), -1);
    EXPECT_EQ(vek::LookupServicePort("", "tcp"), -1);
    EXPECT_EQ(vek::LookupServicePort("no-such-service-here", "tcp"), -1);
    std::remove(szName);
}

// The services file is named by whoever starts the program and read as a
// plain file at that name: a link planted there is not followed.
TEST(ServiceLookup, ALinkAtTheServicesFilesNameIsNotFollowed)
{
    char szFolder[] = "/tmp/vek_servicesXXXXXX";
    ASSERT_NE(mkdtemp(szFolder), nullptr);
    const std::string file = std::string(szFolder) + "/services", link = std::string(szFolder) + "/link";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("linked 45010/tcp\n", f);
    std::fclose(f);
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    {
        // The same file read by its own name gives the port, so the -1 below comes from the link
        // and not from a bad file.
        ScopedEnv services("VEK_SERVICES", file.c_str());
        EXPECT_EQ(vek::LookupServicePort("linked", "tcp"), 45010);
    }
    {
        ScopedEnv services("VEK_SERVICES", link.c_str());
        EXPECT_EQ(vek::LookupServicePort("linked", "tcp"), -1);
    }
    std::remove(link.c_str());
    std::remove(file.c_str());
    rmdir(szFolder);
}

time_t PinnedClock() { return 1000000000; }

TEST(Clock, HookReplacesAndRestoresNow)
{
    vek::SetClockHook(PinnedClock);
    EXPECT_EQ(vek::Now(), 1000000000);
    vek::SetClockHook(nullptr);
    // The pinned time lies in September 2001, so a running clock is past it, while a hook left in
    // place would give an equal value and fail.
    EXPECT_GT(vek::Now(), 1000000000);
}

}  // namespace
