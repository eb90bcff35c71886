// The walk of what tar made and the removal of a package's folder, on trees
// made here: every kind of entry the walk refuses, a tree deeper than a path
// can name walked and removed with few descriptors, folders of any mode
// removed by a process without the capabilities that override modes, as
// the daemon runs, and a folder moved out of the tree while the removal is
// inside it.
#include "foundation/core/PlainFiles.h"
#include "hwd/pkgfetch/TreeRemoval.h"
#include "hwd/pkgfetch/UnpackedTree.h"
#include "platform/confine/Capabilities.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <seccomp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using imagetest::TempDir;

constexpr int k_iFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

vek::UniqueFd OpenFolder(const std::string& path) { return vek::UniqueFd(open(path.c_str(), k_iFolderFlags)); }

void WriteAt(int iFolder, const std::string& name, const std::string& text = "x")
{
    const vek::UniqueFd file(openat(iFolder, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(file.valid()) << name;
    ASSERT_TRUE(vek::WriteFull(file.get(), text.data(), text.size()));
}

// The text body gives, run in a child process (for what must not reach the
// test's own: a dropped capability, a lower limit, a crash).
std::string InChild(const std::function<std::string()>& body)
{
    int aiPipe[2];
    if (pipe2(aiPipe, O_CLOEXEC) != 0)
        return "no pipe";
    const int iStatus = imagetest::InChild([&] {
        close(aiPipe[0]);
        const std::string text = body();
        return vek::WriteFull(aiPipe[1], text.data(), text.size()) ? 0 : 1;
    });
    close(aiPipe[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(aiPipe[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(aiPipe[0]);
    return iStatus == 0 ? text : "the child ended with status " + std::to_string(iStatus);
}

// Runs body on a thread of its own whose unlinkat calls the kernel holds (a
// seccomp user notification) until this thread lets each go on: the first
// only after pause has been given the folder that call is made in and has
// returned. So a test acts at a step of the removal it chooses, with no hook
// in the removal. Run in a child process: the filter and the no_new_privs
// it needs stay there. body's answer.
std::string WithFirstUnlinkPaused(const std::function<std::string()>& body, const std::function<void(int)>& pause)
{
    int aiDone[2];
    if (pipe2(aiDone, O_CLOEXEC) != 0)
        return "no pipe";
    const vek::UniqueFd doneRead(aiDone[0]);
    std::promise<int> listener;
    std::string answer;
    std::thread worker([&] {
        scmp_filter_ctx pFilter = seccomp_init(SCMP_ACT_ALLOW);
        if (pFilter != nullptr && seccomp_rule_add(pFilter, SCMP_ACT_NOTIFY, SCMP_SYS(unlinkat), 0) == 0 &&
            seccomp_load(pFilter) == 0) {
            listener.set_value(seccomp_notify_fd(pFilter));
            answer = body();
        } else {
            listener.set_value(-1);
            answer = "no filter";
        }
        seccomp_release(pFilter);
        // The end of the body, seen by the poll below.
        close(aiDone[1]);
    });
    const int iListener = listener.get_future().get();
    seccomp_notif* pCall = nullptr;
    seccomp_notif_resp* pAnswer = nullptr;
    if (iListener >= 0 && seccomp_notify_alloc(&pCall, &pAnswer) == 0) {
        bool bPaused = false;
        for (;;) {
            pollfd aPoll[] = {{iListener, POLLIN, 0}, {doneRead.get(), POLLIN, 0}};
            if (poll(aPoll, 2, -1) < 0 && errno != EINTR)
                break;
            if (aPoll[0].revents & POLLIN) {
                std::memset(pCall, 0, sizeof *pCall);
                if (seccomp_notify_receive(iListener, pCall) != 0)
                    continue;  // the call was given up meanwhile
                if (!bPaused) {
                    bPaused = true;
                    pause(static_cast<int>(pCall->data.args[0]));
                }
                std::memset(pAnswer, 0, sizeof *pAnswer);
                pAnswer->id = pCall->id;
                pAnswer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
                seccomp_notify_respond(iListener, pAnswer);
            } else if (aPoll[1].revents != 0) {
                break;
            }
        }
        seccomp_notify_free(pCall, pAnswer);
    }
    worker.join();
    return answer;
}

// Makes a chain of iDepth folders named "a" in the open folder; the deepest,
// open, or an invalid descriptor.
vek::UniqueFd MakeChain(int iFolder, int iDepth)
{
    vek::UniqueFd folder(fcntl(iFolder, F_DUPFD_CLOEXEC, 0));
    for (int i = 0; i < iDepth && folder.valid(); ++i) {
        if (mkdirat(folder.get(), "a", 0755) != 0)
            return vek::UniqueFd();
        folder.reset(openat(folder.get(), "a", k_iFolderFlags));
    }
    return folder;
}

std::string ChainPath(int iDepth, const std::string& leaf)
{
    std::string path;
    for (int i = 0; i < iDepth; ++i)
        path += "a/";
    return path + leaf;
}

TEST(UnpackedTreeTest, PlainFilesFoldersAndLinksInsidePass)
{
    TempDir dir;
    const vek::UniqueFd top = OpenFolder(dir.Path());
    ASSERT_EQ(mkdirat(top.get(), "lib", 0755), 0);
    WriteAt(top.get(), "tool");
    ASSERT_EQ(symlinkat("../tool", top.get(), "lib/tool"), 0);
    // A folder that can be listed but not searched (an archive's folder
    // member without its search bits): empty, it holds nothing to judge.
    ASSERT_EQ(mkdirat(top.get(), "lib/listed", 0644), 0);
    EXPECT_EQ(UnpackedTree::Check(top.get()), "");
}

// Each kind the walk refuses, made beneath a folder of the tree: tar's own
// rules keep a real tar from making any of them, so only this test sees
// the walk's refusal.
TEST(UnpackedTreeTest, RefusesDevicesFifosAndSockets)
{
    struct Case {
        const char* pszKind;
        // Makes the entry in the open folder: 0, or the errno.
        std::function<int(int, const char*)> make;
    };
    const auto node = [](mode_t kind) {
        return [kind](int iFolder, const char* pszName) {
            return mknodat(iFolder, pszName, kind | 0600, makedev(1, 3)) == 0 ? 0 : errno;
        };
    };
    const Case cases[] = {
        {"a character device", node(S_IFCHR)},
        {"a block device", node(S_IFBLK)},
        {"a FIFO", [](int iFolder, const char* pszName) { return mkfifoat(iFolder, pszName, 0600) == 0 ? 0 : errno; }},
        {"a socket",
         [](int iFolder, const char* pszName) {
             // Bound through the folder's descriptor: a socket's path must
             // fit its address.
             const std::string path = "/proc/self/fd/" + std::to_string(iFolder) + "/" + pszName;
             const vek::UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             path.copy(address.sun_path, sizeof address.sun_path - 1);
             return bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszKind);
        TempDir dir;
        const vek::UniqueFd top = OpenFolder(dir.Path());
        ASSERT_EQ(mkdirat(top.get(), "lib", 0755), 0);
        const int iMade = c.make(vek::UniqueFd(openat(top.get(), "lib", k_iFolderFlags)).get(), "entry");
        if (iMade == EPERM && std::strstr(c.pszKind, "device") != nullptr) {
            std::printf("no device made here (%s): not walked\n", c.pszKind);
            continue;
        }
        ASSERT_EQ(iMade, 0) << std::strerror(iMade);
        EXPECT_EQ(UnpackedTree::Check(top.get()), std::string(c.pszKind) + ", lib/entry");
    }
}

// A tree deeper than any path can name (tar makes one of about 2,000
// folders): walked and removed with the descriptors a process may hold at
// the least, and the stack it has.
TEST(FolderTreeTest, TreesOfAnyDepth)
{
    constexpr int k_iDepth = 2500;
    TempDir dir;
    const vek::UniqueFd top = OpenFolder(dir.Path());
    ASSERT_EQ(mkdirat(top.get(), "tree", 0755), 0);
    const vek::UniqueFd tree(openat(top.get(), "tree", k_iFolderFlags));
    {
        const vek::UniqueFd deepest = MakeChain(tree.get(), k_iDepth);
        ASSERT_TRUE(deepest.valid());
        WriteAt(deepest.get(), "f");
        ASSERT_EQ(mkfifoat(deepest.get(), "pipe", 0600), 0);
    }
    const auto walked = [&] {
        const rlimit few{16, 16};
        setrlimit(RLIMIT_NOFILE, &few);
        return UnpackedTree::Check(tree.get());
    };
    EXPECT_EQ(InChild(walked), "a FIFO, " + ChainPath(k_iDepth, "pipe"));
    EXPECT_EQ(InChild([&] {
                  const rlimit few{16, 16};
                  setrlimit(RLIMIT_NOFILE, &few);
                  return TreeRemoval::Remove(top.get(), "tree");
              }),
              "");
    struct stat st {};
    EXPECT_NE(fstatat(top.get(), "tree", &st, AT_SYMLINK_NOFOLLOW), 0);
}

// Folders left at 0555 and 0000 after their contents, the folder removed
// itself at 0000, a link to a folder outside: removed without the
// capabilities that override modes, the outside left as it was.
TEST(TreeRemovalTest, RemovesFoldersOfAnyModeWithoutFollowingLinks)
{
    TempDir dir, outside;
    WriteAt(OpenFolder(outside.Path()).get(), "kept");
    ASSERT_EQ(chmod(outside.Path().c_str(), 0500), 0);
    const vek::UniqueFd top = OpenFolder(dir.Path());
    ASSERT_EQ(mkdirat(top.get(), "tmp", 0700), 0);
    const vek::UniqueFd tmp(openat(top.get(), "tmp", k_iFolderFlags));
    for (const char* pszFolder : {"ro", "ro/locked", "locked", "locked/ro"})
        ASSERT_EQ(mkdirat(tmp.get(), pszFolder, 0700), 0);
    for (const char* pszFile : {"ro/f", "ro/locked/f", "locked/f", "locked/ro/f"})
        WriteAt(tmp.get(), pszFile);
    ASSERT_EQ(symlinkat(outside.Path().c_str(), tmp.get(), "out"), 0);
    WriteAt(top.get(), "plain");
    for (const auto& [pszFolder, mode] :
         {std::pair{"ro/locked", 0}, {"ro", 0555}, {"locked/ro", 0555}, {"locked", 0}, {".", 0}})
        ASSERT_EQ(fchmodat(tmp.get(), pszFolder, static_cast<mode_t>(mode), 0), 0);

    const auto removed = [&](const char* pszName) {
        return InChild([&] {
            // As the daemon runs: no right to override a mode or owner.
            if (!vek::confine::KeepOnlyCapabilities({}))
                return std::string("capabilities kept");
            return TreeRemoval::Remove(top.get(), pszName);
        });
    };
    for (const char* pszName : {"tmp", "plain", "missing"}) {
        SCOPED_TRACE(pszName);
        EXPECT_EQ(removed(pszName), "");
        struct stat st {};
        EXPECT_NE(fstatat(top.get(), pszName, &st, AT_SYMLINK_NOFOLLOW), 0);
    }
    struct stat st {};
    ASSERT_EQ(stat(outside.File("kept").c_str(), &st), 0);
    ASSERT_EQ(stat(outside.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0500u);
    chmod(outside.Path().c_str(), 0700);
}

// The removal holds the folder it is in and the one above; it climbs further
// through "..", which leads out of the tree once a folder on its way was
// moved out. Two like branches, a/b and a/d, each with a file two folders
// down: at the first file it removes, in whichever branch it took first,
// that branch is moved out beside a folder named as the branch still to
// come, which holds a file. Climbing out of the moved branch, the removal
// stops and names it; it goes nowhere outside its tree.
TEST(TreeRemovalTest, StopsAtAFolderMovedWhileItIsWalked)
{
    TempDir dir;
    const vek::UniqueFd top = OpenFolder(dir.Path());
    for (const char* pszFolder : {"tmp", "tmp/a", "tmp/a/b", "tmp/a/b/c", "tmp/a/d", "tmp/a/d/c", "outside"})
        ASSERT_EQ(mkdirat(top.get(), pszFolder, 0755), 0);
    for (const char* pszFile : {"tmp/a/b/c/f", "tmp/a/d/c/f"})
        WriteAt(top.get(), pszFile);

    const std::string answer = InChild([&] {
        std::string taken;
        const std::string removal = WithFirstUnlinkPaused(
            [&] { return TreeRemoval::Remove(top.get(), "tmp"); },
            [&](int iFolder) {
                // The branch the removal is in: the folder above iFolder.
                struct stat above {};
                if (fstatat(iFolder, "..", &above, 0) != 0)
                    return;
                for (const char* pszBranch : {"b", "d"}) {
                    struct stat st {};
                    if (fstatat(top.get(), (std::string("tmp/a/") + pszBranch).c_str(), &st, 0) == 0 &&
                        st.st_dev == above.st_dev && st.st_ino == above.st_ino)
                        taken = pszBranch;
                }
                if (taken.empty())
                    return;
                const std::string other = taken == "b" ? "d" : "b";
                if (renameat(top.get(), ("tmp/a/" + taken).c_str(), top.get(), ("outside/" + taken).c_str()) != 0 ||
                    mkdirat(top.get(), ("outside/" + other).c_str(), 0755) != 0)
                    taken = "not moved";
                else
                    WriteAt(top.get(), "outside/" + other + "/kept");
            });
        return taken + ": " + removal;
    });
    ASSERT_TRUE(answer.rfind("b: ", 0) == 0 || answer.rfind("d: ", 0) == 0) << answer;
    const std::string taken = answer.substr(0, 1), other = taken == "b" ? "d" : "b";
    EXPECT_EQ(answer.substr(3), "a folder that moved while it was walked, tmp/a/" + taken);
    struct stat st {};
    EXPECT_EQ(fstatat(top.get(), ("outside/" + other + "/kept").c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
}

// A folder of another owner, whose rights cannot be given back: the removal
// stops there and names it.
TEST(TreeRemovalTest, NamesWhatCannotBeRemoved)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root gives a folder to another owner";
    TempDir dir;
    const vek::UniqueFd top = OpenFolder(dir.Path());
    ASSERT_EQ(mkdirat(top.get(), "tmp", 0700), 0);
    ASSERT_EQ(mkdirat(top.get(), "tmp/theirs", 0755), 0);
    WriteAt(top.get(), "tmp/theirs/f");
    ASSERT_EQ(fchownat(top.get(), "tmp/theirs", 65534, 65534, 0), 0);
    EXPECT_EQ(InChild([&] {
                  if (!vek::confine::KeepOnlyCapabilities({}))
                      return std::string("capabilities kept");
                  return TreeRemoval::Remove(top.get(), "tmp");
              }),
              "a folder whose rights cannot be given back, tmp/theirs (Operation not permitted)");
    struct stat st {};
    EXPECT_EQ(fstatat(top.get(), "tmp/theirs/f", &st, AT_SYMLINK_NOFOLLOW), 0);
}

}  // namespace
