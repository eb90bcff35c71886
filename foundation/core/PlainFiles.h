// Opening files and folders. Every open of this layer goes through one
// primitive open (PlainFiles.cpp, its contract written above it): a link at
// the last component is not followed unless the kind of open says so, a
// FIFO or device never holds the open, the descriptor is closed on exec and
// kept only when it is the kind asked for. The opens come in kinds, each
// named for what it checks: the unit's own paths (DiskPath), names from
// outside (OutsidePath: the folder, links resolved, must lie inside the
// root), record paths (PathRecords.h: the record's row checked first),
// devices and the kernel's files, and names inside an open folder that one
// of those opened.
#pragma once

#include "foundation/core/VekPaths.h"

#include <cstdio>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vek {

enum class PathRecordId;

// ---- Descriptors -----------------------------------------------------------

// A descriptor that is closed when its owner goes; -1 holds none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int iFd) : m_iFd(iFd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_iFd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_iFd; }
    bool valid() const { return m_iFd >= 0; }
    // Hands the descriptor over; the object holds none afterwards.
    int release();
    void reset(int iFd = -1);

private:
    int m_iFd = -1;
};

// Keeps the descriptor only when it is open on a plain file, and in blocking
// mode; anything else is closed (errno EISDIR for a folder, EINVAL
// otherwise). For a name opened with O_NONBLOCK where a link may be followed
// (a descriptor handed over as "/dev/fd/N"). The descriptor or -1.
int KeepPlainFile(int iFd);
// A stream over a descriptor, which it takes over (fdopen's modes); nullptr
// with errno set, the descriptor then closed, when there is none.
std::FILE* StreamOver(int iFd, const char* pszMode);
// Writes all n bytes to the descriptor, going on after an interrupted or
// partial write; false when a write fails.
bool WriteFull(int iFd, const void* pData, size_t n);
// Reads up to n bytes from the descriptor, going on after an interrupted or
// short read until n or the end; the number read (what came before a failed
// read counts).
size_t ReadFull(int iFd, void* pData, size_t n);
// True when both descriptors are open on the same file or folder.
bool IsSameFile(int iFirst, int iSecond);

// ---- The unit's own paths: no root check by construction --------------------
// A DiskPath is only ever the unit's own (a constant, a tool's command line,
// the program's own file, a file through a checked open folder: VekPaths.h),
// never a name from outside, so these opens do not check it against the
// root. Only the open of a file the unit writes does, since what it removes
// must be the unit's own.

// Opens a plain file with the open flags of iFlags (O_RDONLY, O_RDWR |
// O_CREAT, ...; mode for a file it creates). A link at the last component is
// not followed (ELOOP), the open does not wait on a FIFO or device, and
// anything but a plain file is closed again (EISDIR for a folder, EINVAL
// otherwise). The descriptor, in blocking mode and closed on exec, or -1
// with errno set.
int OpenPlainFile(const DiskPath& diskPath, int iFlags, mode_t mode = 0);
// A plain file opened as OpenPlainFile opens it, for reading as a stream
// ("rb"); nullptr with errno set.
std::FILE* OpenPlainStream(const DiskPath& diskPath);
// Opens a file the unit writes, as OpenOwnFileAt opens it in the folder the
// path lies in.
int OpenOwnFile(const DiskPath& diskPath, int iFlags, mode_t mode);
// Appends text to a file the unit writes (a log), opened as OpenOwnFile
// opens it and made with mode 0644 when missing; false with errno set.
bool AppendToOwnFile(const DiskPath& diskPath, const std::string& text);
// Opens a folder for the calls below; a link on the way, the last component
// too, is followed. -1 with errno set.
int OpenFolder(const DiskPath& diskPath);
// Opens the folder the path lies in ("." for a bare name) and gives the
// path's last component in leaf; -1 with errno set.
int OpenParentFolder(const DiskPath& diskPath, std::string& leaf);

// ---- Names inside an open folder --------------------------------------------
// The folder is one an open above or below opened and checked; the name in
// it is one component.

// Opens a plain file in the folder, as OpenPlainFile opens one.
int OpenPlainFileAt(int iFolder, const std::string& name, int iFlags, mode_t mode = 0);
// Opens a file the unit writes at a name that others can reach (a shared
// folder, a name from outside), creating it with mode when it is missing.
// Whatever stands at the name that is not the unit's own plain file with one
// link (a symbolic or hard link, a FIFO, a file of another owner) is removed
// and the file made anew, so a write never reaches a file behind the name.
// Only names inside the root are the unit's own: a folder outside it is
// refused (EACCES) and so are a device (ENODEV) and a folder (EISDIR) at the
// name, none of them removed. iFlags are the open flags (O_WRONLY, O_RDWR,
// O_TRUNC, O_APPEND, ...; O_CREAT is added). The descriptor in blocking
// mode, or -1 with errno set.
int OpenOwnFileAt(int iFolder, const std::string& name, int iFlags, mode_t mode);
// True when the open folder lies in the unit's root (VEK_ROOT; the whole
// file system when it is unset). The folder's ancestry is read from the
// folder itself, so neither a link on the way to it nor ".." can mislead.
bool IsFolderInRoot(int iFolder);
// True when the open folder is the open outer folder or lies inside it, read
// from the folders themselves as IsFolderInRoot reads them.
bool IsFolderInside(int iFolder, int iOuter);
// True when the relative path, taken in the open folder with every symbolic
// link on the way and at its end followed, reaches something beneath that
// folder. The kernel resolves it (openat2 with RESOLVE_BENEATH) and stops at
// any step out: a ".." above the folder, an absolute link, another file
// system. False when it leads out (errno EXDEV), to nothing (ENOENT), round
// in a loop (ELOOP), or the kernel cannot resolve so (ENOSYS).
bool LeadsBeneath(int iFolder, const std::string& path);
// The unit's own folder that the open folder is, holds or lies inside (the
// root, which it may lie inside, only when it is the root; the record
// database's "/zdn/dif", the programs' "/zdn/bin", the logs' "/zdn/log",
// the fonts' "/zdn/fonts"), by its system's path; empty when it meets none.
// A folder named by a record, whose files the unit removes, must meet none.
std::string OwnFolderMet(int iFolder);
// True when the open folder is one the unit keeps movies in: "/movies",
// "/zdn/movies" or "/zdn/product" (read from the folders themselves).
bool IsMovieFolder(int iFolder);

// ---- Names from outside: the root checked -------------------------------------
// A name from a command, a record (through its row), the feed or a
// configuration: the folder it names, opened with every link on the way
// resolved, must lie inside the unit's root (EACCES otherwise), and the name
// is then reached only through that open folder.

// Opens a plain file named from outside ("/zdn/data/x.tab"): OpenPlainFileAt
// on its last component in its checked folder. -1 with errno set.
int OpenOutsideFile(const ReadName& path, int iFlags, mode_t mode = 0);
// Opens a file named from outside as OpenOutsideFile opens it, but for a
// symbolic link at its name (an operator's "current" link to the newest
// file): the link is followed, and each link it leads to, while the folder
// its target lies in, links resolved, lies inside the unit's root; the file
// reached is opened with OpenPlainFileAt's checks. -1 with errno set and why
// in refusal when a link leads out of the root (EACCES), through too many
// links (ELOOP) or to something that is not a plain file; refusal is empty
// when the name or a target is simply missing (ENOENT) or its folder could
// not be opened.
int OpenOutsideFileResolved(const ReadName& path, int iFlags, std::string& refusal);
// Opens the checked folder of a file named from outside: the file is then
// read, made (OpenOwnFileAt), renamed or looked at in it. -1 with errno set.
int OpenOutsideFileFolder(const ReadName& path);
int OpenOutsideFileFolder(const WriteName& path);
// Opens a file named from outside that the unit writes: OpenOwnFileAt on its
// last component in its checked folder.
int OpenOwnOutsideFile(const WriteName& path, int iFlags, mode_t mode);
// Opens a device named from outside (a serial line or card port under
// "/dev"): in its checked folder, the name is opened as what it is, never
// made, emptied or replaced, and never a controlling terminal. A link at the
// name is followed, to the machine's device it names (a rig's root links
// its devices), and anything but a character device is closed again
// (ENODEV). The descriptor, left in non-blocking mode for the line's own
// settings, or -1 with errno set.
int OpenOutsideDevice(const WriteName& path, int iFlags);
// Opens a folder named from outside whose files the unit lists and reads:
// it must lie inside the unit's root. -1 with errno set.
int OpenOutsideFolder(const CleanFolder& path);
// Opens a folder named from outside whose files the unit lists and removes
// (a clips folder): it must lie inside the unit's root and meet none of the
// unit's own folders (OwnFolderMet). -1 when it is missing or refused, with
// why in refusal (empty when it could not be opened: errno tells).
int OpenCleanFolder(const CleanFolder& path, std::string& refusal);

// A file named from outside, held by the folder it lies in: the folder,
// opened with every link on the way resolved, must lie inside the root; it
// stays open while the object lives, and every use below reaches the file
// in that folder, whatever is renamed or linked on the way meanwhile. Made
// from a checked name (ReadName), from a record's value through its row
// (RecordFileAs), or from a given name (OfGivenName).
class NamedFile {
public:
    // A name from outside already checked for reading (a path record's).
    explicit NamedFile(const ReadName& path);
    // A name handed to the program that may be relative to the working
    // folder: a command line's, a configuration or batch file's, a feed
    // transfer's target, a command's movie, or one made from such a name or
    // the program's own fixed paths (a batch's work files). Never a record's
    // value: that goes through its row (PathRecords.h). An absolute name is
    // checked as OutsidePath::Check checks a file's name; a relative one must
    // hold no ".." or control character; either way its folder must lie
    // inside the root.
    static NamedFile OfGivenName(const std::string& name);

    // False when the name was refused (errno EACCES) or its folder could not
    // be opened (errno tells).
    bool valid() const { return m_folder.valid(); }
    // The open folder and the file's name in it.
    int Folder() const { return m_folder.get(); }
    const std::string& Leaf() const { return m_leaf; }
    // For the readers and writers that take a path: the file's name through
    // the open folder ("/proc/self/fd/N/leaf"); the link at the last
    // component is not followed by the opening calls above. An empty path,
    // which opens nothing, when not valid.
    DiskPath Path() const;
    // Opens the file as OpenPlainFileAt (reading) or OpenOwnFileAt (writing)
    // open it; -1 with errno set (when not valid, as the folder's opening
    // set it).
    int Open(int iFlags) const;
    int OpenOwn(int iFlags, mode_t mode) const;
    // Removes the file (never a folder); false with errno set.
    bool Remove() const;
    // Renames the file to the other name; false with errno set.
    bool RenameTo(const NamedFile& to) const;

private:
    explicit NamedFile(const std::string& name);
    // A record's value reaches the name's form only through its row.
    friend NamedFile RecordFileAs(PathRecordId id, std::string_view value);
    // The folder the name lies in, inside the root; leaf its last component.
    static int _OpenFolder(const std::string& name, std::string& leaf);
    // Sets errno as the folder's opening set it; false.
    bool _Refused() const;

    // The leaf first: the folder's opening fills it in.
    std::string m_leaf;
    UniqueFd m_folder;
    int m_iError = 0;
};
// A file a given name names (NamedFile::OfGivenName), opened for reading or
// writing, or removed, in one step; -1 or false with errno set (EACCES for a
// refused name).
int OpenGivenFile(const std::string& name, int iFlags);
int OpenOwnGivenFile(const std::string& name, int iFlags, mode_t mode);
bool RemoveGivenFile(const std::string& name);

// ---- Record paths: the row checked ------------------------------------------------
// A record's value (or a style field's) that names a file or folder reaches
// the disk only through its row in PathRecords.h (RecordFileAs,
// OpenRecordFile, OpenRecordFolder, ...), which checks the value for the
// row's use and then opens it with the opens of names from outside above.

// ---- Devices and the kernel's files ---------------------------------------------
// Fixed system paths that the root never moves.

// Opens a device of the machine ("/dev/null") by its system's path: opened
// as what it is, never made, emptied or replaced, and never a controlling
// terminal. A link at the name is not followed and anything but a character
// device is refused (ENODEV). The descriptor in blocking mode, or -1 with
// errno set.
int OpenDevice(const char* pszSystemPath, int iFlags);
// Opens a file the kernel keeps at a fixed system path ("/proc/meminfo",
// "/proc/self/maps"), for reading: only a constant names one. A link there
// is the kernel's own ("/proc/self/exe", the running program) and is
// followed; the open does not wait, and anything but a plain file is closed
// again. The descriptor in blocking mode, or -1 with errno set.
int OpenSystemFile(FixedText systemPath);

// An input stream over a descriptor it owns: the readers of delivered text
// and record files read through it what OpenPlainFile opened.
class FdInStream : public std::istream {
public:
    FdInStream();
    ~FdInStream() override;
    // Takes the descriptor over, closing the one held before and clearing
    // the stream's state; a negative one leaves the stream closed and failed.
    void Attach(int iFd);
    bool is_open() const;
    void close();

private:
    class Buffer;
    std::unique_ptr<Buffer> m_pBuffer;
};

}  // namespace vek
