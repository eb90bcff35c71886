// The controller's unit tests share one record database under a temporary
// VEK_ROOT, removed at the end.
#include "dispctl/tests/CtlTestSupport.h"

#include "foundation/core/VekPaths.h"
#include "foundation/db/DifDatabase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ctltest {

namespace {
std::string g_root;
}

const std::string& Root() { return g_root; }

void WriteFile(const std::string& fixedPath, const std::string& text)
{
    const std::filesystem::path path = vek::FixedPath(fixedPath);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string RunPython(const std::string& script, const std::vector<std::string>& args)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> words = {VEK_PYTHON, std::string(VEK_TEST_DIR) + "/" + script};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int iSpawn = posix_spawn(&pid, VEK_PYTHON, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    if (iSpawn == 0)
        ::waitpid(pid, nullptr, 0);
    return out;
}

}  // namespace ctltest

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    char szTemplate[] = "/tmp/vekctltest.XXXXXX";
    if (::mkdtemp(szTemplate) == nullptr)
        return 1;
    ctltest::g_root = szTemplate;
    ::setenv("VEK_ROOT", szTemplate, 1);
    std::filesystem::create_directories(std::string(szTemplate) + "/zdn/dif");
    g_pDifTable = OpenDifDatabase();
    const int iResult = RUN_ALL_TESTS();
    delete g_pDifTable;
    g_pDifTable = nullptr;
    std::filesystem::remove_all(szTemplate);
    return iResult;
}
