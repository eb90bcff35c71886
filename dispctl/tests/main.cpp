// The controller's unit tests share one record database under a temporary
// VEK_ROOT, removed at the end.
#include "dispctl/tests/CtlTestSupport.h"

#include "foundation/db/DifDatabase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace ctltest {

namespace {
std::string g_root;
}

const std::string& Root() { return g_root; }

void WriteFile(const std::string& fixedPath, const std::string& text)
{
    // The strings are joined before a path is made, so fixedPath must begin with a slash:
    // "/zdn/a.txt" lands under the temporary root, whereas joining with the path operator / would
    // drop the root.
    const std::filesystem::path path = Root() + fixedPath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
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
    // The result is kept rather than returned at once, so the cleanup below also runs after failed
    // tests.
    const int iResult = RUN_ALL_TESTS();
    // The table goes before the directory that holds its files.
    delete g_pDifTable;
    g_pDifTable = nullptr;
    std::filesystem::remove_all(szTemplate);
    return iResult;
}
