// Starting programs and moving and removing files without a shell: programs
// get an argument vector and only the descriptors they are handed, files
// are renamed, copied and unlinked by name.
#pragma once

#include "foundation/core/VekPaths.h"
#include "platform/confine/Landlock.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace vek {

// The open descriptors a started program is handed. It gets these and its
// standard input, output and error (0 to 2), nothing else: whatever else
// the starting process holds, the record database too, stays behind. The
// program finds the descriptors handed as 3, 4, ... in the order handed.
class HandedFds {
public:
    // Hands the open descriptor (it stays the caller's, open until the
    // program is started) and returns the name the program opens it by
    // ("/dev/fd/3").
    std::string Hand(int iFd);
    const std::vector<int>& fds() const { return m_fds; }

private:
    std::vector<int> m_fds;
};

// Starts the program (a path; with bSearchPath a bare name is found on PATH)
// with the argument vector, argv[0] as the program names itself, and the
// descriptors handed. Its pid, or -1 with errno set.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& argv, const HandedFds& handed,
                   bool bSearchPath);

// Starts argv[0] (a path, or a name found on PATH) with the argument vector
// and the descriptors handed, and waits for it: its exit status, 128 + the
// signal that ended it, or -1 when it could not be started.
int RunProgram(const std::vector<std::string>& argv, const HandedFds& handed = HandedFds());

// Runs argv[0] as RunProgram runs it, under rules narrower than the calling
// program's own: the kernel's Landlock rules stack, so the program reaches
// only what both the caller's rules and allowances let it reach, and may
// further read and run its own file (argv[0] as found on PATH). The rules
// are set by a thread of the caller's that then starts the program and
// ends, so the caller keeps its own rules and nothing of the caller's runs
// between the program's fork and exec. On a kernel without Landlock the
// program runs under the caller's rules alone. Its exit status, 128 + the
// signal that ended it, or -1 (errno set) when it could not be found or
// started or the kernel refused the rules.
int RunNarrowedProgram(const std::vector<std::string>& argv, const HandedFds& handed,
                       std::vector<confine::Allowance> allowances);

// For a child of fork that is about to exec: every descriptor but 0 to 2 is
// closed by the exec, as a started program's are. Async-signal-safe.
void CloseOnExecAllButStandard();

// Flushes the unit's files to disk: with VEK_ROOT set only the file system
// that holds the root (a test or a local run flushes its own files, not the
// host's), unset every file system.
void SyncUnitFiles();

// Moves a file: rename(), or across file systems a copy of the plain file at
// the source's name (a link there is not followed) that replaces the
// destination, followed by unlinking the source. 0, or -1 with errno set.
int MoveFile(const DiskPath& source, const DiskPath& destination);

// Moves a plain file from one open folder to another, both of which stay
// open: renameat(), or across file systems a copy of the plain file (a link
// at the source is not followed) landing under a temporary name in the
// target folder, renamed over the target, then the source unlinked. 0, or -1
// with errno set.
int MoveFileAt(int iFromFolder, const std::string& from, int iToFolder, const std::string& to);

// Removes the file at a path on disk (never a folder; a link there goes, not
// what it leads to) through its folder's descriptor. A DiskPath is only ever
// the unit's own (VekPaths.h), so the path is not checked against the root
// here; a name from outside is removed through its checked folder
// (NamedFile). 0, or -1 with errno set.
int RemoveFile(const DiskPath& path);

// Unlinks every regular file of the folder whose name matches the shell
// wildcard (a leading period is matched only by a period); symbolic links
// and folders are left alone. The folder is the unit's own, as a DiskPath
// is; a folder from outside is opened by OpenCleanFolder and cleaned with
// RemoveMatchingAt. The number of files removed, -1 when the folder cannot
// be read.
int RemoveMatching(const DiskPath& folder, const char* pszWildCard);
// The same in an open folder, which stays open.
int RemoveMatchingAt(int iFolder, const char* pszWildCard);

}  // namespace vek
