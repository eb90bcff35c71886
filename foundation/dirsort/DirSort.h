// A sorted, size-limited and expiring listing of the regular files of one
// folder whose names match a wildcard. Each scan keeps the files it listed
// before (and tells newcomers by their flag), deletes the files that have
// expired and, past the list's maximum size or its maximum bytes, the
// surplus at the low-key end of the sort order. The update daemon, the engine's satellite and radar
// loops and the display-engine controller keep their folders with it.
//
// A caller that lists one of the system's fixed folders passes it through
// vek::FixedPath, and the paths handed out are that folder + "/" + the entry
// name. A folder named from outside is handed over open, as
// vek::OpenCleanFolder checked it: the scans list and remove in that folder,
// whatever its name leads to later. Every act of a scan goes through the
// descriptor of the folder it listed: entries are looked at without
// following a link (a link is never listed), the lock check opens an entry
// with O_NOFOLLOW | O_NONBLOCK and takes it only when what it opened is the
// plain file it looked at (a FIFO swapped in never holds the scan), and
// removals are unlinkat there. Messages name paths as the system does
// (vek::SystemPath).
#pragma once

#include "foundation/core/PlainFiles.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// One node of the listing.
struct FileList {
    char szFileName[256];  // folder + "/" + entry name
    struct stat stStat;    // taken when the file entered the list; never refreshed
    int32_t iIsNew;        // 1: entered at the latest scan
    FileList* Next;
    FileList* Prev;
};

class DirSort {
public:
    // Sort keys.
    static constexpr int k_iByName = 1;
    static constexpr int k_iBySize = 2;
    static constexpr int k_iByAccessTime = 3;
    static constexpr int k_iByModifyTime = 4;
    static constexpr int k_iByChangeTime = 5;
    // Directions; any value other than ascending sorts descending, but only
    // these two trim the list.
    static constexpr int k_iAscending = 1;
    static constexpr int k_iDescending = 2;
    // The list size that a size of 0 or less stands for.
    static constexpr int k_iDefaultListSize = 24;

    // Sets the maximum size, the expiry (seconds; negative: none) and the lock
    // check, then scans the folder at once (Reset). The folder's path is the
    // unit's own, as a DiskPath is; a folder from outside is handed over open
    // and checked (OpenCleanFolder) to the constructor below.
    DirSort(const vek::DiskPath& folder, const char* pszWildCard, int iSortBy, int iOrder, int iListSize,
            long lExpiresInSecs, int iFileLockCheck);
    // The same for the open folder, which the listing takes over (none: there
    // is nothing to list). The files are handed out by their paths through
    // the folder (PathThroughFolder), so nothing is reached by a name;
    // folderName is the folder's system name, for messages.
    DirSort(vek::UniqueFd folder, std::string folderName, const char* pszWildCard, int iSortBy, int iOrder,
            int iListSize, long lExpiresInSecs, int iFileLockCheck);
    // Frees the list; the files stay.
    ~DirSort();
    DirSort(const DirSort&) = delete;
    DirSort& operator=(const DirSort&) = delete;

    // Copies the path under the cursor into pszOutFileName (256 characters)
    // and its new-flag into iIsNew, moves the cursor on and returns 1. At the
    // end: an empty name, iIsNew -1, the cursor back on the first file, 0.
    int GetNextFile(char* pszOutFileName, int& iIsNew);

    // Takes a new folder and wildcard (null keeps the current one) and the
    // sort key and direction, then scans again; the list is carried on for
    // the files still in the folder scanned.
    int Reset(const vek::DiskPath* pFolder, const char* pszWildCard, int iSortBy, int iOrder);
    // Scans the folder again with the current settings.
    int Rewind();

    // Take effect at the next scan.
    void SetMaxListSize(int iMaxListSize);
    // The most bytes the listed files hold together (negative: no limit, as
    // at the start); the sizes are those taken when each file was listed.
    void SetMaxListBytes(int64_t lMaxListBytes);
    void SetExpiresIn(long lExpiresInSecs);
    void FileLockCheck(int iFileLockCheck);

    // Files in the list (0 before the first scan that opened the folder).
    int GetListSize();
    // One line per file on standard output, then an empty line.
    void PrintDirectoryList();

private:
    DirSort(bool bFolderGiven, vek::UniqueFd&& folder, const vek::DiskPath& folderPath, std::string folderName,
            const char* pszWildCard, int iSortBy, int iOrder, int iListSize, long lExpiresInSecs, int iFileLockCheck);
    // Frees the nodes whose plain file is gone from the open folder (all of
    // them when there is none).
    void _DropVanished(int iFolder);
    void _Unlink(FileList* pNode);
    bool _IsListed(const char* pszPath) const;
    // True when the entry of the open folder is locked by another holder,
    // cannot be opened, or is not the plain file stFile describes.
    bool _IsLocked(int iFolder, const char* pszEntry, const struct stat& stFile) const;
    bool _OutOfOrder(const FileList* pA, const FileList* pB) const;
    void _Sort();
    void _Trim(int iFolder);
    // The entry name of a listed path in the current folder; null for one
    // listed in another.
    const char* _EntryName(const char* pszPath) const;

    char m_szParentDirName[256];
    std::optional<vek::DiskPath> m_folderPath;  // what m_szParentDirName holds, for opening by name
    std::string m_folderName;                   // a folder handed over: its system name, for messages
    char m_szWildCard[256];
    int32_t m_iSortBy = 0;
    int32_t m_iOrder = 0;
    int32_t m_iMaxListSize = k_iDefaultListSize;
    int32_t m_iFileLockCheck = 0;
    long m_lExpiresIn = -1;
    int64_t m_lMaxListBytes = -1;
    bool m_bFolderGiven = false;  // else the folder is opened by name at each scan
    vek::UniqueFd m_folder;
    FileList* HeadList = nullptr;  // the sentinel "Dummy"; no file
    FileList* FList = nullptr;     // the last node
    FileList* NextFile = nullptr;  // the cursor
};

// The inventory walk of a kept folder: lists every file of the folder whose
// name ends in the extension, in name order and without a size limit (a
// limit would delete files still wanted), and hands each name without the
// extension to onName. Prints "<label> szPattern = ", the wildcard,
// "<label> NumFilesFound = " and the count, and "ERROR with filename " for
// a file named only the extension. Returns the number of files listed.
int ForEachNameWithExtension(const vek::DiskPath& folder, const char* pszExtension, const char* pszLabel,
                             const std::function<void(const std::string&)>& onName);
