// Programs started by argument vector, files moved and removed by name.
#include "foundation/core/VekFiles.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/db/tests/DbTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>

using dbtest::TempDir;

namespace {

// Gives the names directly in a folder, hidden ones, subfolders and links included, without
// following into them. A set makes the comparison independent of the order the folder is read in.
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
    // The shell kills itself, so there is no exit status; the signal's number is added to 128
    // instead, here 137.
    EXPECT_EQ(vek::RunProgram({"sh", "-c", "kill -9 $$"}), 128 + 9);
    // A program that cannot be started gives -1, which no exit status can be, since those run from
    // 0 to 255.
    EXPECT_EQ(vek::RunProgram({dir.File("no-such-program")}), -1);
    EXPECT_EQ(vek::RunProgram({}), -1);
}

TEST(VekFiles, RunNarrowedProgramHoldsTheProgramAloneToItsRules)
{
    if (vek::confine::LandlockVersion() == 0)
        GTEST_SKIP() << "the kernel offers no Landlock";
    TempDir dir;
    std::filesystem::create_directory(dir.File("allowed"));
    std::filesystem::create_directory(dir.File("denied"));
    using vek::confine::Reach;
    // Reading is granted from the root down, so the script can look into denied; only allowed may
    // be written to. The system folders need ReadRun for the shell, the tools it calls and their
    // libraries.
    const std::vector<vek::confine::Allowance> allowances = {
        {"/", Reach::Read}, {"/usr", Reach::ReadRun}, {"/lib", Reach::ReadRun}, {"/lib64", Reach::ReadRun},
        {"/bin", Reach::ReadRun}, {dir.File("allowed"), Reach::ReadWrite}};
    // Each step is tried on its own: one refused does not stop the next.
    const std::string script = "cd \"$0\"; echo > allowed/made; echo > denied/made; mkfifo allowed/fifo; "
                               "test -e denied/made || test -p allowed/fifo || exit 7";
    // The argument after the script becomes its $0, the folder to work in. The script ends with 7
    // only if denied/made and allowed/fifo are both absent; if either was made, it ends with 0.
    EXPECT_EQ(vek::RunNarrowedProgram({"sh", "-c", script, dir.File("")}, vek::HandedFds(), allowances), 7);
    // The file made here shows that the script ran and could write where allowed; 7 alone would
    // also come from a script refused everything.
    EXPECT_EQ(Names(dir.File("allowed")), std::set<std::string>{"made"});
    EXPECT_EQ(Names(dir.File("denied")), std::set<std::string>{});
    // The caller keeps its own rules.
    EXPECT_EQ(vek::RunProgram({"sh", "-c", "echo > \"$0\"/denied/made", dir.File("")}), 0);
    EXPECT_EQ(vek::RunNarrowedProgram({"no-such-program"}, vek::HandedFds(), allowances), -1);
}

// What a program started by start sees open, from its own listing ("ls -l
// /proc/self/fd" written to a file): descriptor -> what it is open on, the
// listing's own descriptor of the folder left out.
std::map<int, std::string> SeenByChild(const TempDir& dir, const std::function<void(const std::vector<std::string>&)>& start)
{
    const std::string listing = dir.File("listing");
    // Without this, a start that wrote nothing would be judged by the listing of the case before
    // it.
    std::remove(listing.c_str());
    // With exec, ls takes the shell's place, so /proc/self is the started process itself and no
    // descriptor passes through a further fork.
    start({"sh", "-c", "exec ls -l /proc/self/fd > \"$0\"", listing});
    std::map<int, std::string> seen;
    std::ifstream in(listing);
    const std::regex entry(R"((\d+) -> (.*)$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, entry) && !std::regex_match(m[2].str(), std::regex(R"(/proc/\d+/fd)")))
            seen[std::stoi(m[1].str())] = m[2].str();
    }
    return seen;
}

// A started program gets 0 to 2 and the descriptors handed, as 3, 4, ... in
// the order handed, and nothing else the starting process holds: neither a
// descriptor without close-on-exec (as LMDB leaves its own) nor one placed
// high. Handing the higher-numbered descriptor first moves each handed one
// onto the number of the other.
TEST(VekFiles, AStartedProgramSeesOnlyTheStandardAndTheHandedDescriptors)
{
    TempDir dir;
    std::ofstream(dir.File("a")) << "a";
    std::ofstream(dir.File("b")) << "b";
    std::ofstream(dir.File("kept")) << "kept";
    const vek::UniqueFd low(open(dir.File("a").c_str(), O_RDONLY | O_CLOEXEC));
    const vek::UniqueFd high(open(dir.File("b").c_str(), O_RDONLY | O_CLOEXEC));
    // Opened without O_CLOEXEC on purpose: it would survive exec unless the start closes it. dup2
    // leaves the flag off its copy too, so 40 tests the same at a high number.
    const vek::UniqueFd inheritable(open(dir.File("kept").c_str(), O_RDONLY));
    const vek::UniqueFd placedHigh(dup2(inheritable.get(), 40));
    ASSERT_TRUE(low.valid() && high.valid() && inheritable.valid() && placedHigh.valid());
    ASSERT_LT(low.get(), high.get());

    vek::HandedFds handed;
    // If low is 3 and high is 4, high must become 3 and low 4. Copying 4 onto 3 first would lose
    // low before it was copied.
    EXPECT_EQ(handed.Hand(high.get()), "/dev/fd/3");
    EXPECT_EQ(handed.Hand(low.get()), "/dev/fd/4");
    const struct {
        const char* pszHow;
        std::function<void(const std::vector<std::string>&)> start;
        std::map<int, std::string> expected;
    } cases[] = {
        {"run with two handed", [&](const std::vector<std::string>& argv) { EXPECT_EQ(vek::RunProgram(argv, handed), 0); },
         {{3, dir.File("b")}, {4, dir.File("a")}}},
        {"run with none handed", [](const std::vector<std::string>& argv) { EXPECT_EQ(vek::RunProgram(argv), 0); }, {}},
        {"started by its path",
         [](const std::vector<std::string>& argv) {
             const pid_t pid = vek::StartProgram("/bin/sh", argv, vek::HandedFds(), false);
             // Stops here on a failed start, since waitpid with -1 would wait for any child.
             ASSERT_GT(pid, 0);
             int iStatus = -1;
             ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
             EXPECT_EQ(iStatus, 0);
         },
         {}},
        {"a child of fork that execs",
         [](const std::vector<std::string>& argv) {
             // Built before the fork, so the child allocates nothing between fork and exec. The
             // pointers lead into argv's strings, and execvp needs the null at the end.
             std::vector<char*> args;
             for (const std::string& arg : argv)
                 args.push_back(const_cast<char*>(arg.c_str()));
             args.push_back(nullptr);
             const pid_t pid = fork();
             if (pid == 0) {
                 vek::CloseOnExecAllButStandard();
                 execvp(args[0], args.data());
                 // Reached only if execvp fails. _exit skips the exit handlers and stream buffers
                 // copied from the test, and 127 makes the status check below fail.
                 _exit(127);
             }
             int iStatus = -1;
             ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
             EXPECT_EQ(iStatus, 0);
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszHow);
        std::map<int, std::string> seen = SeenByChild(dir, c.start);
        // 0 to 2 are the test's own, whatever they are open on.
        for (int fd = 0; fd <= 2; ++fd) {
            ASSERT_EQ(seen.count(fd), 1U) << fd;
            seen.erase(fd);
        }
        // Comparing whole maps catches an extra descriptor as well as a missing or swapped one.
        EXPECT_EQ(seen, c.expected);
    }
}

TEST(VekFiles, RemoveMatchingTakesOnlyRegularFilesOfTheWildcard)
{
    TempDir dir;
    // Only a.vek and b.vek are to go: the star does not match a leading dot, and the pattern must
    // reach the name's end, which spares c.vek.keep. The folder and the link below fit the pattern
    // but are no regular files.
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
    // The order matters, as all cases share one folder. Removing link must leave kept, which the
    // last case then removes through folderlink: a link in the leading part of the path is
    // followed, one at its end is not.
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
    // The first move took the source away, so a second one from the same name must report failure.
    EXPECT_EQ(vek::MoveFile(vek::CommandLinePath(dir.File("frame")), vek::CommandLinePath(dir.File("again"))), -1);
}

}  // namespace
