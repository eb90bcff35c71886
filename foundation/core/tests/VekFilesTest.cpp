// Programs started by argument vector, files moved and removed by name.
#include "foundation/core/VekFiles.h"
#include "foundation/db/tests/DbTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <unistd.h>

using dbtest::TempDir;

namespace {

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(VekFiles, RunProgramGivesTheExitStatusAndTakesArgumentsAsTheyAre)
{
    TempDir dir;
    // A shell would make the files "x" and "y".
    const std::string marker = dir.File("x; touch y");
    EXPECT_EQ(vek::RunProgram({"sh", "-c", "exit 3"}), 3);
    EXPECT_EQ(vek::RunProgram({"touch", marker}), 0);
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_FALSE(std::filesystem::exists(dir.File("x")));
    EXPECT_EQ(vek::RunProgram({"sh", "-c", "kill -9 $$"}), 128 + 9);
    EXPECT_EQ(vek::RunProgram({dir.File("no-such-program")}), -1);
    EXPECT_EQ(vek::RunProgram({}), -1);
}

TEST(VekFiles, RemoveMatchingTakesOnlyRegularFilesOfTheWildcard)
{
    TempDir dir;
    for (const char* pszName : {"a.vek", "b.vek", ".hidden.vek", "c.vek.keep", "d.gif"})
        std::ofstream(dir.File(pszName)) << "x";
    std::filesystem::create_directory(dir.File("sub.vek"));
    ASSERT_EQ(symlink(dir.File("d.gif").c_str(), dir.File("link.vek").c_str()), 0);
    EXPECT_EQ(vek::RemoveMatching(vek::CommandLinePath(dir.Path()), "*.vek"), 2);
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{".hidden.vek", "c.vek.keep", "d.gif", "sub.vek", "link.vek"}));
    EXPECT_EQ(vek::RemoveMatching(vek::CommandLinePath(dir.File("missing")), "*.vek"), -1);
}

TEST(VekFiles, RemoveFileTakesAFileOrALinkButNeverAFolderOrWhatALinkLeadsTo)
{
    TempDir dir;
    std::ofstream(dir.File("log")) << "x";
    std::ofstream(dir.File("kept")) << "x";
    std::filesystem::create_directory(dir.File("folder"));
    ASSERT_EQ(symlink(dir.File("kept").c_str(), dir.File("link").c_str()), 0);
    ASSERT_EQ(symlink(dir.Path().c_str(), dir.File("folderlink").c_str()), 0);
    const struct {
        const char* pszName;
        int iResult;
    } cases[] = {{"log", 0}, {"link", 0}, {"folder", -1}, {"missing", -1}, {"folderlink/kept", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(vek::RemoveFile(vek::CommandLinePath(dir.File(c.pszName))), c.iResult) << c.pszName;
    // The link's target stayed until it was named through the linked folder.
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"folder", "folderlink"}));
}

TEST(VekFiles, MoveFileRenames)
{
    TempDir dir;
    std::ofstream(dir.File("frame")) << "pixels";
    ASSERT_EQ(vek::MoveFile(vek::CommandLinePath(dir.File("frame")), vek::CommandLinePath(dir.File("moved"))), 0);
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"moved"}));
    EXPECT_EQ(vek::MoveFile(vek::CommandLinePath(dir.File("frame")), vek::CommandLinePath(dir.File("again"))), -1);
}

}  // namespace
