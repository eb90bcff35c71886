// Files opened by names from outside: plain files only, no link followed, no
// wait on a FIFO, and no name leaving the unit's root.
#include "foundation/core/PathRecords.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/tests/ScopedEnv.h"
#include "foundation/db/tests/DbTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <utility>

using coretest::ScopedEnv;
using dbtest::TempDir;

namespace {

TEST(PlainFiles, OnlyPlainFilesOpenAndNothingWaits)
{
    TempDir dir;
    std::ofstream(dir.File("plain")) << "data";
    ASSERT_EQ(symlink(dir.File("plain").c_str(), dir.File("link").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0755), 0);
    struct Case {
        const char* pszName;
        int iFlags;
        int iErrno;  // 0: opened
    } aCases[] = {
        {"plain", O_RDONLY, 0},         {"link", O_RDONLY, ELOOP},           {"fifo", O_RDONLY, EINVAL},
        {"fifo", O_RDWR | O_CREAT, EINVAL}, {"folder", O_RDONLY, EISDIR},    {"missing", O_RDONLY, ENOENT},
        {"new", O_RDWR | O_CREAT, 0},   {"link", O_RDWR | O_CREAT, ELOOP},
    };
    for (const Case& c : aCases) {
        errno = 0;
        const vek::UniqueFd fd(vek::OpenPlainFile(vek::CommandLinePath(dir.File(c.pszName)), c.iFlags, 0600));
        EXPECT_EQ(fd.valid() ? 0 : errno, c.iErrno) << c.pszName << " " << c.iFlags;
        // What opened reads and writes in blocking mode.
        if (fd.valid()) {
            EXPECT_EQ(fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << c.pszName;
        }
    }
    std::ifstream in(dir.File("plain"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "data");
}

TEST(PlainFiles, OutsideNamesStayInTheRoot)
{
    TempDir dir;
    const std::string root = dir.File("root");
    for (const std::string& folder : {root, root + "/data", dir.File("away")})
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::ofstream(root + "/data/obs.tab") << "in";
    std::ofstream(dir.File("away/obs.tab")) << "away";
    // A folder link back into the root, and one out of it.
    ASSERT_EQ(symlink((root + "/data").c_str(), (root + "/in").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("away").c_str(), (root + "/data/out").c_str()), 0);
    ScopedEnv env("VEK_ROOT", root.c_str());
    struct Case {
        const char* pszName;
        int iErrno;  // 0: opened
    } aCases[] = {
        {"/data/obs.tab", 0},          {"//data//obs.tab", 0},       {"/in/obs.tab", 0},
        {"/data/out/obs.tab", EACCES}, {"/../away/obs.tab", EACCES}, {"/data/../data/obs.tab", EACCES},
        {"data/obs.tab", EACCES},      {"/data/", EACCES},           {"/data/ob\ns.tab", EACCES},
        {"/none/obs.tab", ENOENT},
    };
    for (const Case& c : aCases) {
        errno = 0;
        // A name that fails the check is refused before anything is opened.
        const auto name = vek::ReadName::Check(c.pszName);
        const vek::UniqueFd fd(name ? vek::OpenOutsideFile(*name, O_RDONLY) : -1);
        EXPECT_EQ(fd.valid() ? 0 : name ? errno : EACCES, c.iErrno) << c.pszName;
    }
    const vek::UniqueFd away(vek::OpenFolder(vek::CommandLinePath(dir.File("away"))));
    const vek::UniqueFd data(vek::OpenFolder(vek::CommandLinePath(root + "/in")));
    EXPECT_FALSE(vek::IsFolderInRoot(away.get()));
    EXPECT_TRUE(vek::IsFolderInRoot(data.get()));
    EXPECT_TRUE(vek::IsSameFile(data.get(), vek::UniqueFd(vek::OpenFolder(vek::CommandLinePath(root + "/data"))).get()));
    // Without a root the whole file system is the unit's.
    ScopedEnv unset("VEK_ROOT", nullptr);
    EXPECT_TRUE(vek::IsFolderInRoot(away.get()));
}

// Every open of a name from outside opens it only in a folder inside the
// root: a folder reached through a link out of the root is refused, for a
// file read or written, a folder listed and a device alike, while the same
// kind of name inside the root opens.
TEST(PlainFiles, EveryOutsideOpenRefusesAFolderOutsideTheRoot)
{
    TempDir dir;
    const std::string root = dir.File("root");
    for (const std::string& folder : {root, root + "/dev", dir.File("away")})
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::ofstream(root + "/dev/plain") << "no device";
    std::ofstream(dir.File("away/plain")) << "away";
    // The machine's null device, linked in as a rig links its devices, and
    // the same link in the folder out of the root.
    ASSERT_EQ(symlink("/dev/null", (root + "/dev/null").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", dir.File("away/null").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("away").c_str(), (root + "/out").c_str()), 0);
    ScopedEnv env("VEK_ROOT", root.c_str());

    using Open = int (*)(const std::string&);
    struct Case {
        const char* pszWhat;
        Open open;
        const char* pszInside;
        int iInsideErrno;  // 0: opened
    } aCases[] = {
        {"a file's folder, to read", [](const std::string& name) { return vek::OpenOutsideFileFolder(*vek::ReadName::Check(name)); },
         "/dev/plain", 0},
        {"a file's folder, to write", [](const std::string& name) { return vek::OpenOutsideFileFolder(*vek::WriteName::Check(name)); },
         "/dev/plain", 0},
        {"a folder to list", [](const std::string& name) { return vek::OpenOutsideFolder(*vek::CleanFolder::Check(name.substr(0, name.rfind('/')))); },
         "/dev/plain", 0},
        {"a device", [](const std::string& name) { return vek::OpenOutsideDevice(*vek::WriteName::Check(name), O_RDWR); },
         "/dev/null", 0},
        {"a plain file as a device", [](const std::string& name) { return vek::OpenOutsideDevice(*vek::WriteName::Check(name), O_RDWR); },
         "/dev/plain", ENODEV},
    };
    for (const Case& c : aCases) {
        errno = 0;
        const vek::UniqueFd inside(c.open(c.pszInside));
        EXPECT_EQ(inside.valid() ? 0 : errno, c.iInsideErrno) << c.pszWhat;
        const std::string leaf = std::strrchr(c.pszInside, '/');
        errno = 0;
        const vek::UniqueFd outside(c.open("/out" + leaf));
        EXPECT_FALSE(outside.valid()) << c.pszWhat;
        EXPECT_EQ(errno, EACCES) << c.pszWhat;
    }
    // A device is opened as what it is and left non-blocking for the line's
    // settings; nothing at its name was replaced.
    const vek::UniqueFd device(vek::OpenOutsideDevice(*vek::WriteName::Check("/dev/null"), O_RDWR));
    ASSERT_TRUE(device.valid());
    EXPECT_NE(fcntl(device.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(device.get(), F_GETFD) & FD_CLOEXEC, 0);
    struct stat st {};
    ASSERT_EQ(lstat((root + "/dev/null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A link's target text is the name under the root.
    EXPECT_EQ(vek::OutsideDiskText(*vek::ReadName::Check("/dev/plain")), root + "/dev/plain");
}

// A link at a name from outside is followed only while it leads to a plain
// file inside the root; the rest is refused with why.
TEST(PlainFiles, ResolvedLinksStayInTheRootAndEndAtAPlainFile)
{
    TempDir dir;
    const std::string root = dir.File("root");
    for (const std::string& folder : {root, root + "/movies", root + "/movies/folder", dir.File("away")})
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::ofstream(root + "/movies/new.mv") << "in";
    std::ofstream(dir.File("away/new.mv")) << "away";
    ASSERT_EQ(mkfifo((root + "/movies/fifo").c_str(), 0600), 0);
    for (const auto& [pszLink, target] :
         {std::pair{"current.mv", root + "/movies/new.mv"}, std::pair{"relative.mv", std::string("current.mv")},
          std::pair{"climbing.mv", std::string("../movies/new.mv")}, std::pair{"away.mv", dir.File("away/new.mv")},
          std::pair{"up.mv", std::string("../../away/new.mv")}, std::pair{"through.mv", std::string("away.mv")},
          std::pair{"fifo.mv", std::string("fifo")}, std::pair{"folder.mv", std::string("folder")},
          std::pair{"dot.mv", std::string("folder/.")}, std::pair{"loop.mv", std::string("loop.mv")},
          std::pair{"gone.mv", std::string("missing.mv")}})
        ASSERT_EQ(symlink(target.c_str(), (root + "/movies/" + pszLink).c_str()), 0);
    ScopedEnv env("VEK_ROOT", root.c_str());
    struct Case {
        const char* pszName;
        int iErrno;             // 0: opened, and it reads "in"
        const char* pszRefusal;  // why, when refused
    } aCases[] = {
        {"/movies/new.mv", 0, ""},
        {"/movies/current.mv", 0, ""},
        {"/movies/relative.mv", 0, ""},
        {"/movies/climbing.mv", 0, ""},
        {"/movies/away.mv", EACCES, "it links out of the unit's root"},
        {"/movies/up.mv", EACCES, "it links out of the unit's root"},
        {"/movies/through.mv", EACCES, "it links out of the unit's root"},
        {"/movies/fifo.mv", EINVAL, "it is not a plain file"},
        {"/movies/folder.mv", EISDIR, "it is not a plain file"},
        {"/movies/dot.mv", EACCES, "it links to something that is not a plain file"},
        {"/movies/loop.mv", ELOOP, "it leads through too many links"},
        {"/movies/gone.mv", ENOENT, ""},
    };
    for (const Case& c : aCases) {
        std::string refusal = "unset";
        errno = 0;
        const vek::UniqueFd fd(vek::OpenOutsideFileResolved(*vek::ReadName::Check(c.pszName), O_RDONLY, refusal));
        EXPECT_EQ(fd.valid() ? 0 : errno, c.iErrno) << c.pszName;
        EXPECT_EQ(refusal, c.pszRefusal) << c.pszName;
        char szText[8] = {};
        if (fd.valid()) {
            EXPECT_EQ(std::string(szText, vek::ReadFull(fd.get(), szText, sizeof szText)), "in") << c.pszName;
        }
    }
}

// A path record's value opens only what its row's use allows, inside the
// root: a clips folder is refused with one line that names the record, and
// a file read through a folder linked out of the root is never read.
TEST(PlainFiles, PathRecordsOpenOnlyWhatTheirRowAllows)
{
    TempDir dir;
    const std::string root = dir.File("root");
    for (const std::string& folder : {root, root + "/zdn", root + "/zdn/dif", root + "/zdn/clips",
                                      root + "/zdn/clips/sat", dir.File("away")})
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::ofstream(root + "/zdn/clips/sat/page") << "in";
    std::ofstream(dir.File("away/page")) << "away";
    ASSERT_EQ(symlink(dir.File("away").c_str(), (root + "/zdn/clips/link").c_str()), 0);
    ScopedEnv env("VEK_ROOT", root.c_str());

    using vek::PathRecordId;
    const struct {
        PathRecordId id;
        const char* pszValue;
        const char* pszRefusal;  // empty: opened
    } aFolders[] = {
        {PathRecordId::SatelliteClipsPath, "/zdn/clips/sat/", ""},
        {PathRecordId::RadarClipsPath, "/zdn/clips/link",
         "refusing the clips folder c_radar_clips_path = /zdn/clips/link: it lies outside the unit's root"},
        {PathRecordId::SatelliteClipsPath, "/zdn/dif",
         "refusing the clips folder c_satellite_clips_path = /zdn/dif: it is, holds or lies inside the unit's folder "
         "/zdn/dif"},
        {PathRecordId::SatelliteClipsPath, "/zdn/clips/../dif",
         "refusing the clips folder c_satellite_clips_path = /zdn/clips/../dif: it is no absolute path without \"..\""},
        // A row of a file the unit reads names no folder to clean.
        {PathRecordId::LoopMap, "/zdn/clips/sat",
         "refusing the clips folder c_%s_map_%02d_map = /zdn/clips/sat: its record names no folder the unit cleans"},
    };
    for (const auto& c : aFolders) {
        const vek::RecordFolder opened = vek::OpenRecordFolder(c.id, c.pszValue);
        EXPECT_EQ(opened.refusal, c.pszRefusal) << c.pszValue;
        EXPECT_EQ(opened.folder.valid(), opened.refusal.empty()) << c.pszValue;
    }
    EXPECT_EQ(vek::OpenRecordFolder(PathRecordId::SatelliteClipsPath, "/zdn/clips/sat/").name->System(),
              "/zdn/clips/sat");

    char szText[8] = {};
    const vek::UniqueFd in(vek::OpenRecordFile<PathRecordId::SequencePage>("/zdn/clips/sat/page", O_RDONLY));
    EXPECT_EQ(std::string(szText, vek::ReadFull(in.get(), szText, sizeof szText)), "in");
    errno = 0;
    EXPECT_EQ(vek::OpenRecordFile<PathRecordId::SequencePage>("/zdn/clips/link/page", O_RDONLY), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(vek::OpenRecordFile<PathRecordId::SensorPage>("page", O_RDONLY), -1);
    // A movie link is made only at a file's name.
    EXPECT_FALSE(vek::RecordPath<PathRecordId::MovieLink>("/zdn/clips/sat/").has_value());

    // By a row chosen while running: read in its folder inside the root, by
    // a relative name only where the row takes one (in the working folder),
    // never under a row of a file the unit writes or a folder it cleans.
    const struct {
        PathRecordId id;
        const char* pszValue;
        bool bRead;
    } aFiles[] = {
        {PathRecordId::LoopMap, "/zdn/clips/sat/page", true},
        {PathRecordId::StyleFile, "/zdn/clips/link/page", false},
        {PathRecordId::StyleFile, "zdn/clips/sat/page", true},
        {PathRecordId::StyleFile, "zdn/clips/link/page", false},
        {PathRecordId::StyleFile, "zdn/../zdn/clips/sat/page", false},
        {PathRecordId::SatColorTable, "zdn/clips/sat/page", false},
        {PathRecordId::SatelliteDataMovie, "/zdn/clips/sat/page", false},
        {PathRecordId::SatelliteClipsPath, "/zdn/clips/sat/page", false},
    };
    char szWorking[PATH_MAX];
    ASSERT_NE(getcwd(szWorking, sizeof szWorking), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    for (const auto& c : aFiles) {
        errno = 0;
        const vek::NamedFile named = vek::RecordFileAs(c.id, c.pszValue);
        const vek::UniqueFd fd(named.Open(O_RDONLY));
        EXPECT_EQ(fd.valid(), c.bRead) << c.pszValue;
        EXPECT_EQ(errno, c.bRead ? 0 : EACCES) << c.pszValue;
        if (c.bRead) {
            EXPECT_EQ(std::string(szText, vek::ReadFull(fd.get(), szText, sizeof szText)), "in");
        }
    }
    ASSERT_EQ(chdir(szWorking), 0);
}

// A name that may be relative is taken in the working folder, and the folder
// it lies in must lie inside the root, links resolved, as an absolute name's
// must: a refused name reads, writes, removes and renames nothing.
TEST(PlainFiles, NamedFilesStayInTheRootWhateverTheWorkingFolder)
{
    TempDir dir;
    const std::string root = dir.File("root");
    for (const std::string& folder : {root, root + "/data", dir.File("away")})
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir.File("away").c_str(), (root + "/data/out").c_str()), 0);
    ScopedEnv env("VEK_ROOT", root.c_str());
    char szWorking[4096];
    ASSERT_NE(getcwd(szWorking, sizeof szWorking), nullptr);
    const auto text = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    struct Case {
        const char* pszWorking;
        const char* pszName;
        bool bInside;
    } aCases[] = {
        {"root/data", "obs.tab", true},      {"root", "data/obs.tab", true},   {"away", "/data/obs.tab", true},
        {"away", "obs.tab", false},          {"root", "data/out/obs.tab", false},
        {"root", "/data/out/obs.tab", false}, {"root/data", "../data/obs.tab", false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(std::string(c.pszWorking) + " " + c.pszName);
        std::ofstream(root + "/data/obs.tab") << "in";
        std::ofstream(dir.File("away/obs.tab")) << "away";
        ASSERT_EQ(chdir(dir.File(c.pszWorking).c_str()), 0);
        const vek::NamedFile named = vek::NamedFile::OfGivenName(c.pszName);
        const vek::NamedFile renamed = vek::NamedFile::OfGivenName(std::string(c.pszName) + ".old");
        EXPECT_EQ(named.valid(), c.bInside);
        errno = 0;
        const vek::UniqueFd read(named.Open(O_RDONLY));
        EXPECT_EQ(read.valid() ? 0 : errno, c.bInside ? 0 : EACCES);
        // The path through the held folder reaches the file in it alone.
        EXPECT_EQ(text(named.Path()), c.bInside ? "in" : "");
        const vek::UniqueFd written(named.OpenOwn(O_WRONLY | O_TRUNC, 0644));
        EXPECT_EQ(written.valid(), c.bInside);
        EXPECT_EQ(named.RenameTo(renamed), c.bInside);
        EXPECT_EQ(renamed.Remove(), c.bInside);
        EXPECT_EQ(vek::RemoveGivenFile(c.pszName), false);
        EXPECT_EQ(text(dir.File("away/obs.tab")), "away");
        EXPECT_EQ(access(dir.File("away/obs.tab.old").c_str(), F_OK), -1);
        if (!c.bInside) {
            EXPECT_EQ(text(root + "/data/obs.tab"), "in");
        }
    }
    ASSERT_EQ(chdir(szWorking), 0);
}

// A folder named by a record meets one of the unit's own folders when it is
// the root, is, holds or lies inside another, links resolved.
TEST(PlainFiles, OwnFoldersAreMetWhateverTheLinks)
{
    TempDir dir;
    const std::string root = dir.File("root");
    for (const char* pszFolder : {"", "/zdn", "/zdn/dif", "/zdn/dif/sub", "/zdn/bin", "/zdn/log", "/zdn/clips",
                                  "/zdn/clips/sat", "/zdn/data"})
        ASSERT_EQ(mkdir((root + pszFolder).c_str(), 0755), 0);
    ASSERT_EQ(symlink((root + "/zdn/dif").c_str(), (root + "/zdn/data/link").c_str()), 0);
    ScopedEnv env("VEK_ROOT", root.c_str());
    const struct {
        const char* pszFolder;
        const char* pszMet;
    } aCases[] = {
        {"", "/"},
        {"/zdn", "/zdn/dif"},
        {"/zdn/dif", "/zdn/dif"},
        {"/zdn/dif/sub", "/zdn/dif"},
        {"/zdn/data/link", "/zdn/dif"},
        {"/zdn/bin", "/zdn/bin"},
        {"/zdn/log", "/zdn/log"},
        {"/zdn/clips", ""},
        {"/zdn/clips/sat", ""},
        {"/zdn/data", ""},
    };
    for (const auto& c : aCases) {
        const vek::UniqueFd folder(vek::OpenFolder(vek::CommandLinePath(root + c.pszFolder)));
        ASSERT_TRUE(folder.valid()) << c.pszFolder;
        EXPECT_EQ(vek::OwnFolderMet(folder.get()), c.pszMet) << c.pszFolder;
    }
}

TEST(PlainFiles, StreamReadsTheDescriptorItHolds)
{
    TempDir dir;
    std::ofstream(dir.File("lines")) << "first\nsecond";
    vek::FdInStream in;
    EXPECT_FALSE(in.is_open());
    EXPECT_FALSE(in.good());
    in.Attach(vek::OpenPlainFile(vek::CommandLinePath(dir.File("lines")), O_RDONLY));
    ASSERT_TRUE(in.is_open());
    std::string line;
    EXPECT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "first");
    EXPECT_EQ(in.get(), 's');
    // A new descriptor starts from its own beginning; a refused one leaves
    // the stream closed and failed.
    in.Attach(vek::OpenPlainFile(vek::CommandLinePath(dir.File("lines")), O_RDONLY));
    EXPECT_EQ(in.get(), 'f');
    in.Attach(vek::OpenPlainFile(vek::CommandLinePath(dir.File("missing")), O_RDONLY));
    EXPECT_FALSE(in.is_open());
    EXPECT_FALSE(in.good());
}

TEST(PlainFiles, WritesGoToTheUnitsOwnFileWhateverWasPlanted)
{
    TempDir dir;
    auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string victim = dir.File("victim");
    std::ofstream(victim) << "keep";
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(symlink(victim.c_str(), dir.File("soft").c_str()), 0);
    ASSERT_EQ(link(victim.c_str(), dir.File("hard").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0755), 0);
    std::ofstream(dir.File("own")) << "old";
    struct Case {
        const char* pszName;
        int iErrno;  // 0: written
    } aCases[] = {{"soft", 0}, {"hard", 0}, {"fifo", 0}, {"own", 0}, {"new", 0}, {"folder", EISDIR}};
    for (const Case& c : aCases) {
        errno = 0;
        const vek::UniqueFd fd(vek::OpenOwnFile(vek::CommandLinePath(dir.File(c.pszName)), O_WRONLY | O_TRUNC, 0644));
        EXPECT_EQ(fd.valid() ? 0 : errno, c.iErrno) << c.pszName;
        if (!fd.valid())
            continue;
        EXPECT_EQ(fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << c.pszName;
        ASSERT_EQ(write(fd.get(), "new", 3), 3);
        struct stat st {};
        ASSERT_EQ(lstat(dir.File(c.pszName).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << c.pszName;
        EXPECT_EQ(slurp(dir.File(c.pszName)), "new") << c.pszName;
    }
    // Neither link reached the file behind it.
    struct stat st {};
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(slurp(victim), "keep");
}

// A device and anything outside the root are never the unit's own: the
// writer's open refuses them and leaves them as they are; the device is
// opened only as what it is.
TEST(PlainFiles, DevicesAndNamesOutsideTheRootAreNeverReplaced)
{
    TempDir dir;
    const std::string root = dir.File("root");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    const std::string outside = dir.File("outside");
    std::ofstream(outside) << "keep";
    const std::string null = dir.File("null");
    const bool bDevice = mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const int iMknodError = errno;
    ScopedEnv env("VEK_ROOT", bDevice ? nullptr : root.c_str());
    if (bDevice) {
        errno = 0;
        EXPECT_EQ(vek::OpenOwnFile(vek::CommandLinePath(null), O_WRONLY | O_APPEND, 0666), -1);
        EXPECT_EQ(errno, ENODEV);
        const vek::UniqueFd device(vek::OpenDevice(null.c_str(), O_WRONLY | O_APPEND));
        ASSERT_TRUE(device.valid());
        EXPECT_EQ(write(device.get(), "dropped", 7), 7);
        struct stat st {};
        ASSERT_EQ(lstat(null.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    // A plain file is no device.
    errno = 0;
    EXPECT_EQ(vek::OpenDevice(outside.c_str(), O_WRONLY), -1);
    EXPECT_EQ(errno, ENODEV);

    ScopedEnv rooted("VEK_ROOT", root.c_str());
    for (const char* pszName : {"outside", "made"}) {
        errno = 0;
        EXPECT_EQ(vek::OpenOwnFile(vek::CommandLinePath(dir.File(pszName)), O_WRONLY | O_TRUNC, 0644), -1) << pszName;
        EXPECT_EQ(errno, EACCES) << pszName;
    }
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "keep");
    EXPECT_NE(access(dir.File("made").c_str(), F_OK), 0);
    // The outside half ran; the device half could not, and the run says so.
    if (!bDevice)
        GTEST_SKIP() << "the device half needs a null device made with mknod: " << std::strerror(iMknodError);
}

// A hard link planted at the name after the look and before the open is
// never truncated through: a planter links a 0600 file to the name as fast as
// it can while the name is opened for writing, emptied, and freed again,
// thousands of times.
TEST(PlainFiles, AHardLinkPlantedDuringTheOpenKeepsItsTargetsBytes)
{
    TempDir dir;
    const std::string victim = dir.File("victim");
    const std::string name = dir.File("name");
    std::ofstream(victim) << "keep";
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    const vek::UniqueFd folder(vek::OpenFolder(vek::CommandLinePath(dir.Path())));
    ASSERT_TRUE(folder.valid());
    std::atomic<bool> bPlanting{true};
    std::thread planter([&] {
        while (bPlanting)
            link(victim.c_str(), name.c_str());
    });
    struct stat st {};
    int iOpened = 0;
    for (int i = 0; i < 20000 && stat(victim.c_str(), &st) == 0 && st.st_size == 4; ++i) {
        const vek::UniqueFd fd(vek::OpenOwnFileAt(folder.get(), "name", O_WRONLY | O_TRUNC, 0644));
        // What it gives is the unit's own file, never the planted one; then
        // the name is free for the planter again.
        if (fd.valid()) {
            ASSERT_EQ(fstat(fd.get(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1);
            ++iOpened;
        }
        unlinkat(folder.get(), "name", 0);
    }
    bPlanting = false;
    planter.join();
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4) << "emptied through a planted link";
    EXPECT_GT(iOpened, 0);
}

}  // namespace
