#include "foundation/core/PlainFiles.h"

#include "foundation/core/FloorPaths.h"
#include "foundation/core/NameCheck.h"
#include "foundation/core/VekPaths.h"
#include "platform/isam/OwnLockFiles.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <linux/openat2.h>
#include <streambuf>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vek {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release()
{
    const int iFd = m_iFd;
    m_iFd = -1;
    return iFd;
}

void UniqueFd::reset(int iFd)
{
    if (m_iFd >= 0)
        ::close(m_iFd);
    m_iFd = iFd;
}

namespace {

// The flags of every open of this layer (O_NOFOLLOW dropped only where a
// link at the last component is followed).
constexpr int k_iOutsideFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// What an open keeps.
enum class Kind { PlainFile, Folder, CharDevice };
// Whether a link at the last component is followed.
enum class LastLink { NotFollowed, Followed };

bool _Stat(int iFd, struct stat& st) { return iFd >= 0 && fstat(iFd, &st) == 0; }

bool _Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Keeps the descriptor when it is open on the kind asked for, set back to
// blocking mode; closes it otherwise (errno EISDIR for a folder where a file
// was asked, ENODEV where a device was asked, EINVAL otherwise). The
// descriptor or -1.
int _KeepKind(int iFd, Kind kind)
{
    if (iFd < 0)
        return -1;
    struct stat st {};
    const bool bStat = fstat(iFd, &st) == 0;
    const bool bKept = bStat && (kind == Kind::PlainFile    ? S_ISREG(st.st_mode)
                                 : kind == Kind::Folder     ? S_ISDIR(st.st_mode)
                                                            : S_ISCHR(st.st_mode));
    if (!bKept) {
        const int iError = !bStat                     ? errno
                           : kind == Kind::CharDevice ? ENODEV
                           : S_ISDIR(st.st_mode)      ? EISDIR
                                                      : EINVAL;
        ::close(iFd);
        errno = iError;
        return -1;
    }
    // The flag was there only to keep a FIFO or device from holding the open.
    fcntl(iFd, F_SETFL, fcntl(iFd, F_GETFL) & ~O_NONBLOCK);
    return iFd;
}

// The one open of this layer: every open of a file, folder or device below
// goes through it. Its contract:
// - a link at the last component is followed only where lastLink says so
//   (a folder's path, the kernel's own files, a device a rig's root links
//   to); otherwise the open fails with ELOOP;
// - it never waits on a FIFO or device: it opens without blocking, and the
//   descriptor it keeps is set back to blocking mode;
// - it never takes a controlling terminal, and the descriptor is closed on
//   exec, so no child inherits it unasked;
// - only the kind asked for is kept: anything else is closed again, as
//   _KeepKind says (a folder is asked for with O_DIRECTORY too);
// - an open interrupted by a signal is tried again.
// iAt is the folder a relative name is taken in (AT_FDCWD: the working
// folder). The descriptor, or -1 with errno set.
int _RobustOpen(int iAt, const char* pszName, int iFlags, mode_t mode, Kind kind, LastLink lastLink)
{
    const int iFollowed = lastLink == LastLink::Followed ? O_NOFOLLOW : 0;
    // The lock file of a record file the process has open is never opened
    // here: closing it again would let go of the record locks by which the
    // process holds the table (isam's OwnLockFiles.h).
    struct stat st {};
    if (kind == Kind::PlainFile &&
        fstatat(iAt, pszName, &st, lastLink == LastLink::Followed ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
        isam::IsOwnLockFile(st.st_dev, st.st_ino)) {
        errno = EACCES;
        return -1;
    }
    if (kind == Kind::Folder)
        iFlags |= O_DIRECTORY;
    int iFd;
    do
        iFd = ::openat(iAt, pszName, iFlags | (k_iOutsideFlags & ~iFollowed), mode);
    while (iFd < 0 && errno == EINTR);
    return _KeepKind(iFd, kind);
}

// The primitive open for a path: the one place of this layer that hands a
// path's text to the system (a relative path in the working folder).
int _OpenByPath(const char* pszPath, int iFlags, mode_t mode, Kind kind, LastLink lastLink)
{
    return _RobustOpen(AT_FDCWD, pszPath, iFlags, mode, kind, lastLink);
}

// A folder by its name in an open folder ("..", a link's target folder).
int _OpenFolderAt(int iAt, const char* pszName)
{
    return _RobustOpen(iAt, pszName, O_RDONLY, 0, Kind::Folder, LastLink::Followed);
}

// A folder by its path.
int _OpenFolderByPath(const char* pszPath)
{
    return _OpenByPath(pszPath, O_RDONLY, 0, Kind::Folder, LastLink::Followed);
}

}  // namespace

int KeepPlainFile(int iFd) { return _KeepKind(iFd, Kind::PlainFile); }

int OpenPlainFile(const DiskPath& diskPath, int iFlags, mode_t mode)
{
    return _OpenByPath(diskPath.c_str(), iFlags, mode, Kind::PlainFile, LastLink::NotFollowed);
}

int OpenPlainFileAt(int iFolder, const std::string& name, int iFlags, mode_t mode)
{
    return _RobustOpen(iFolder, name.c_str(), iFlags, mode, Kind::PlainFile, LastLink::NotFollowed);
}

std::FILE* OpenPlainStream(const DiskPath& diskPath) { return StreamOver(OpenPlainFile(diskPath, O_RDONLY), "rb"); }

std::FILE* StreamOver(int iFd, const char* pszMode)
{
    UniqueFd fd(iFd);
    std::FILE* pFile = fd.valid() ? fdopen(fd.get(), pszMode) : nullptr;
    if (pFile != nullptr) {
        fd.release();
        return pFile;
    }
    const int iError = errno;
    fd.reset();
    errno = iError;
    return nullptr;
}

namespace {

// The unit's own file: a plain file of this user with no other name.
bool _IsOwnPlainFile(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid();
}

}  // namespace

int OpenOwnFileAt(int iFolder, const std::string& name, int iFlags, mode_t mode)
{
    // Only a name inside the root can be the unit's own: outside it nothing
    // is removed or made.
    if (!IsFolderInRoot(iFolder)) {
        errno = EACCES;
        return -1;
    }
    // A name made anew can be planted again between the removal and the
    // open; each try checks what it opened, and a few tries are enough for
    // anything but a planter racing the unit on purpose. The open never
    // truncates: what it reached is emptied only once it proved to be the
    // unit's own file, so a link planted after the look keeps its target.
    const bool bTruncate = (iFlags & O_TRUNC) != 0;
    for (int iTry = 0; iTry < 4; ++iTry) {
        struct stat st {};
        if (fstatat(iFolder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !_IsOwnPlainFile(st)) {
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return -1;
            }
            // A device ("/dev/null", a serial line) belongs to the machine:
            // it is opened as what it is elsewhere, never removed here.
            if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
                errno = ENODEV;
                return -1;
            }
            if (unlinkat(iFolder, name.c_str(), 0) != 0 && errno != ENOENT)
                return -1;
        }
        // A link, a FIFO without a reader or anything else planted since
        // the look is removed on the next try.
        UniqueFd fd(OpenPlainFileAt(iFolder, name, (iFlags & ~O_TRUNC) | O_CREAT, mode));
        if (!fd.valid()) {
            if (errno == ELOOP || errno == ENXIO || errno == EINVAL)
                continue;
            return -1;
        }
        if (fstat(fd.get(), &st) == 0 && _IsOwnPlainFile(st)) {
            if (bTruncate && ftruncate(fd.get(), 0) != 0)
                return -1;
            return fd.release();
        }
    }
    errno = EINVAL;
    return -1;
}

int OpenDevice(const char* pszSystemPath, int iFlags)
{
    return _OpenByPath(pszSystemPath, iFlags & ~(O_CREAT | O_TRUNC), 0, Kind::CharDevice, LastLink::NotFollowed);
}

int OpenSystemFile(FixedText systemPath)
{
    return _OpenByPath(systemPath.c_str(), O_RDONLY, 0, Kind::PlainFile, LastLink::Followed);
}

int OpenOwnFile(const DiskPath& diskPath, int iFlags, mode_t mode)
{
    std::string leaf;
    const UniqueFd folder(OpenParentFolder(diskPath, leaf));
    return folder.valid() ? OpenOwnFileAt(folder.get(), leaf, iFlags, mode) : -1;
}

bool AppendToOwnFile(const DiskPath& diskPath, const std::string& text)
{
    const UniqueFd fd(OpenOwnFile(diskPath, O_WRONLY | O_APPEND, 0644));
    return fd.valid() && WriteFull(fd.get(), text.data(), text.size());
}

bool WriteFull(int iFd, const void* pData, size_t n)
{
    const char* p = static_cast<const char*>(pData);
    for (size_t iDone = 0; iDone < n;) {
        const ssize_t w = ::write(iFd, p + iDone, n - iDone);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        iDone += static_cast<size_t>(w);
    }
    return true;
}

size_t ReadFull(int iFd, void* pData, size_t n)
{
    char* p = static_cast<char*>(pData);
    size_t iDone = 0;
    while (iDone < n) {
        const ssize_t r = ::read(iFd, p + iDone, n - iDone);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        iDone += static_cast<size_t>(r);
    }
    return iDone;
}

int OpenFolder(const DiskPath& diskPath) { return _OpenFolderByPath(diskPath.c_str()); }

int OpenParentFolder(const DiskPath& diskPath, std::string& leaf)
{
    const std::string& path = diskPath.str();
    leaf = path.substr(path.rfind('/') + 1);
    return OpenFolder(diskPath.Folder());
}

bool IsFolderInside(int iFolder, int iOuter)
{
    struct stat outer {};
    struct stat here {};
    if (!_Stat(iOuter, outer) || !_Stat(iFolder, here))
        return false;
    UniqueFd current(fcntl(iFolder, F_DUPFD_CLOEXEC, 0));
    // Up through the parents until the outer folder, or the top of the file
    // system (its own parent) without meeting it. Each parent is only
    // looked at, never read: on the deployed unit the folders above the
    // unit's own ("/") may not be listed.
    while (!_Same(here, outer)) {
        UniqueFd parent(openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!_Stat(parent.get(), above) || _Same(above, here))
            return false;
        current = std::move(parent);
        here = above;
    }
    return true;
}

bool LeadsBeneath(int iFolder, const std::string& path)
{
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    // A rename elsewhere while ".." is resolved makes the kernel give up
    // (EAGAIN) rather than risk a wrong answer: asked again, a few times.
    constexpr int k_iTries = 8;
    for (int iTry = 0; iTry < k_iTries; ++iTry) {
        const UniqueFd reached(static_cast<int>(syscall(SYS_openat2, iFolder, path.c_str(), &how, sizeof how)));
        if (reached.valid())
            return true;
        if (errno != EAGAIN && errno != EINTR)
            return false;
    }
    return false;
}

bool IsFolderInRoot(int iFolder)
{
    // The root only looked at: on the deployed unit it is "/", which may not be listed.
    const UniqueFd root(open(RootFolder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return IsFolderInside(iFolder, root.get());
}

std::string OwnFolderMet(int iFolder)
{
    if (IsSameFile(iFolder, UniqueFd(OpenFolder(RootFolder())).get()))
        return "/";
    // The record database's, the programs', the logs' and the fonts'.
    static constexpr FixedText k_own[] = {"/zdn/dif", k_szProgramFolder, "/zdn/log", "/zdn/fonts"};
    for (const FixedText& ownName : k_own) {
        const UniqueFd own(OpenFolder(FixedPath(ownName)));
        if (own.valid() && (IsFolderInside(iFolder, own.get()) || IsFolderInside(own.get(), iFolder)))
            return ownName.c_str();
    }
    return std::string();
}

bool IsSameFile(int iFirst, int iSecond)
{
    struct stat first {};
    struct stat second {};
    return _Stat(iFirst, first) && _Stat(iSecond, second) && _Same(first, second);
}

namespace {

// A folder named from outside, when it lies inside the root: opened by its
// path under the root, then checked from the folder itself.
int _OpenFolderInRoot(const std::string& systemFolder)
{
    const auto folderName = CleanFolder::Check(systemFolder);
    UniqueFd folder(folderName ? _OpenFolderByPath(OutsideDiskText(*folderName).c_str()) : -1);
    if (!folder.valid())
        return -1;
    if (!IsFolderInRoot(folder.get())) {
        errno = EACCES;
        return -1;
    }
    return folder.release();
}

}  // namespace

int OpenOutsideFile(const ReadName& path, int iFlags, mode_t mode)
{
    const UniqueFd folder(_OpenFolderInRoot(path.Folder()));
    return folder.valid() ? OpenPlainFileAt(folder.get(), path.Leaf(), iFlags, mode) : -1;
}

int OpenOutsideFileResolved(const ReadName& path, int iFlags, std::string& refusal)
{
    refusal.clear();
    UniqueFd folder(_OpenFolderInRoot(path.Folder()));
    std::string leaf = path.Leaf();
    // As many links as the system itself follows on one name.
    for (int iLinks = 0; folder.valid(); ++iLinks) {
        const int iFd = OpenPlainFileAt(folder.get(), leaf, iFlags);
        if (iFd >= 0 || errno != ELOOP) {
            if (iFd < 0 && errno != ENOENT)
                refusal = "it is not a plain file";
            return iFd;
        }
        char szTarget[PATH_MAX];
        const ssize_t iLength = readlinkat(folder.get(), leaf.c_str(), szTarget, sizeof szTarget - 1);
        if (iLength <= 0 || iLinks == 40) {
            refusal = "it leads through too many links";
            errno = ELOOP;
            return -1;
        }
        const std::string target(szTarget, static_cast<size_t>(iLength));
        // The target's folder is opened from the link's folder (an absolute
        // target from the top), and checked from the folder itself.
        const size_t iSlash = target.rfind('/');
        const std::string targetFolder = iSlash == std::string::npos ? "." : iSlash == 0 ? "/" : target.substr(0, iSlash);
        leaf = target.substr(iSlash == std::string::npos ? 0 : iSlash + 1);
        folder.reset(_OpenFolderAt(folder.get(), targetFolder.c_str()));
        // The program's Landlock rules refuse a folder outside what it may
        // reach before it can be checked.
        if (!folder.valid() && errno == EACCES)
            refusal = "it links where the program may not reach";
        if (folder.valid() && (!IsFolderInRoot(folder.get()) || !namecheck::IsPlainFileName(leaf))) {
            refusal = IsFolderInRoot(folder.get()) ? "it links to something that is not a plain file"
                                                   : "it links out of the unit's root";
            errno = EACCES;
            return -1;
        }
    }
    return -1;
}

int OpenOutsideFileFolder(const ReadName& path) { return _OpenFolderInRoot(path.Folder()); }

int OpenOutsideFileFolder(const WriteName& path) { return _OpenFolderInRoot(path.Folder()); }

int OpenOwnOutsideFile(const WriteName& path, int iFlags, mode_t mode)
{
    const UniqueFd folder(_OpenFolderInRoot(path.Folder()));
    return folder.valid() ? OpenOwnFileAt(folder.get(), path.Leaf(), iFlags, mode) : -1;
}

int OpenOutsideDevice(const WriteName& path, int iFlags)
{
    const UniqueFd folder(_OpenFolderInRoot(path.Folder()));
    if (!folder.valid())
        return -1;
    const int iFd = _RobustOpen(folder.get(), path.Leaf().c_str(), iFlags & ~(O_CREAT | O_TRUNC), 0,
                                Kind::CharDevice, LastLink::Followed);
    // A line's settings are made without waiting on its modem lines.
    if (iFd >= 0)
        fcntl(iFd, F_SETFL, fcntl(iFd, F_GETFL) | O_NONBLOCK);
    return iFd;
}

int OpenOutsideFolder(const CleanFolder& path) { return _OpenFolderInRoot(path.System()); }

int OpenCleanFolder(const CleanFolder& path, std::string& refusal)
{
    refusal.clear();
    // Opened first and checked after, so a refusal can say why.
    UniqueFd folder(_OpenFolderByPath(OutsideDiskText(path).c_str()));
    if (!folder.valid())
        return -1;
    std::string own;
    if (!IsFolderInRoot(folder.get()))
        refusal = "it lies outside the unit's root";
    else if (!(own = OwnFolderMet(folder.get())).empty())
        refusal = "it is, holds or lies inside the unit's folder " + own;
    return refusal.empty() ? folder.release() : -1;
}

int NamedFile::_OpenFolder(const std::string& name, std::string& leaf)
{
    if (!name.empty() && name[0] == '/') {
        const auto checked = ReadName::Check(name);
        if (!checked) {
            errno = EACCES;
            return -1;
        }
        leaf = checked->Leaf();
        return _OpenFolderInRoot(checked->Folder());
    }
    if (!namecheck::IsCleanRelativeFileName(name)) {
        errno = EACCES;
        return -1;
    }
    UniqueFd folder(OpenParentFolder(DiskPath::Given(name), leaf));
    if (folder.valid() && !IsFolderInRoot(folder.get())) {
        errno = EACCES;
        return -1;
    }
    return folder.release();
}

NamedFile::NamedFile(const std::string& name) : m_folder(_OpenFolder(name, m_leaf))
{
    m_iError = valid() ? 0 : errno;
}

NamedFile::NamedFile(const ReadName& path) : m_leaf(path.Leaf()), m_folder(_OpenFolderInRoot(path.Folder()))
{
    m_iError = valid() ? 0 : errno;
}

bool NamedFile::_Refused() const
{
    errno = m_iError;
    return false;
}

DiskPath NamedFile::Path() const
{
    return valid() ? PathThroughFolder(m_folder.get(), m_leaf) : DiskPath::Given(std::string());
}

int NamedFile::Open(int iFlags) const
{
    return valid() ? OpenPlainFileAt(m_folder.get(), m_leaf, iFlags) : (_Refused(), -1);
}

int NamedFile::OpenOwn(int iFlags, mode_t mode) const
{
    return valid() ? OpenOwnFileAt(m_folder.get(), m_leaf, iFlags, mode) : (_Refused(), -1);
}

bool NamedFile::Remove() const { return valid() ? unlinkat(m_folder.get(), m_leaf.c_str(), 0) == 0 : _Refused(); }

bool NamedFile::RenameTo(const NamedFile& to) const
{
    if (!valid())
        return _Refused();
    if (!to.valid())
        return to._Refused();
    return renameat(m_folder.get(), m_leaf.c_str(), to.m_folder.get(), to.m_leaf.c_str()) == 0;
}

NamedFile NamedFile::OfGivenName(const std::string& name) { return NamedFile(name); }

int OpenGivenFile(const std::string& name, int iFlags) { return NamedFile::OfGivenName(name).Open(iFlags); }

int OpenOwnGivenFile(const std::string& name, int iFlags, mode_t mode)
{
    return NamedFile::OfGivenName(name).OpenOwn(iFlags, mode);
}

bool RemoveGivenFile(const std::string& name) { return NamedFile::OfGivenName(name).Remove(); }

bool IsMovieFolder(int iFolder)
{
    static constexpr FixedText k_movies[] = {k_szMoviesFolder, "/zdn/movies", "/zdn/product"};
    for (const FixedText& movies : k_movies)
        if (IsSameFile(iFolder, UniqueFd(OpenFolder(FixedPath(movies))).get()))
            return true;
    return false;
}

// Reads the descriptor in blocks; no seeking, no putting back beyond the block.
class FdInStream::Buffer : public std::streambuf {
public:
    // Drops what was read of the descriptor held before.
    void Restart() { setg(m_block, m_block, m_block); }

    UniqueFd m_fd;

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        if (!m_fd.valid())
            return traits_type::eof();
        ssize_t iGot;
        do
            iGot = ::read(m_fd.get(), m_block, sizeof m_block);
        while (iGot < 0 && errno == EINTR);
        if (iGot <= 0)
            return traits_type::eof();
        setg(m_block, m_block, m_block + iGot);
        return traits_type::to_int_type(*gptr());
    }

private:
    char m_block[8192];
};

FdInStream::FdInStream() : std::istream(nullptr), m_pBuffer(std::make_unique<Buffer>())
{
    rdbuf(m_pBuffer.get());
    setstate(std::ios::failbit);
}

FdInStream::~FdInStream() = default;

void FdInStream::Attach(int iFd)
{
    m_pBuffer->m_fd.reset(iFd);
    m_pBuffer->Restart();
    clear();
    if (iFd < 0)
        setstate(std::ios::failbit);
}

bool FdInStream::is_open() const { return m_pBuffer->m_fd.valid(); }

void FdInStream::close()
{
    m_pBuffer->m_fd.reset();
    m_pBuffer->Restart();
}

}  // namespace vek
