#include "foundation/dirsort/DirSort.h"

#include "foundation/core/VekClock.h"
#include "foundation/core/VekFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/log/Console.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr size_t k_uNameSize = sizeof(FileList::szFileName);

// True when the entry of the open folder is a plain file (a link is not followed).
bool IsPlainEntry(int iFolder, const char* pszEntry, struct stat& stFile)
{
    return fstatat(iFolder, pszEntry, &stFile, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(stFile.st_mode);
}

FileList* NewNode(const char* pszName)
{
    FileList* pNode = new FileList{};
    std::snprintf(pNode->szFileName, k_uNameSize, "%s", pszName);
    return pNode;
}

// The number that sort keys 2 to 5 compare.
long long NumericKey(const struct stat& stFile, int iSortBy)
{
    switch (iSortBy) {
    case DirSort::k_iBySize: return stFile.st_size;
    case DirSort::k_iByAccessTime: return stFile.st_atime;
    case DirSort::k_iByModifyTime: return stFile.st_mtime;
    default: return stFile.st_ctime;
    }
}

}  // namespace

DirSort::DirSort(const vek::DiskPath& folder, const char* pszWildCard, int iSortBy, int iOrder, int iListSize,
                 long lExpiresInSecs, int iFileLockCheck)
    : DirSort(false, vek::UniqueFd(), folder, std::string(), pszWildCard, iSortBy, iOrder, iListSize, lExpiresInSecs,
              iFileLockCheck)
{
}

DirSort::DirSort(vek::UniqueFd folder, std::string folderName, const char* pszWildCard, int iSortBy, int iOrder,
                 int iListSize, long lExpiresInSecs, int iFileLockCheck)
    : DirSort(true, std::move(folder), vek::PathThroughFolder(folder.get(), std::string()), std::move(folderName),
              pszWildCard, iSortBy, iOrder, iListSize, lExpiresInSecs, iFileLockCheck)
{
}

// The folder is taken by reference and moved only here, so its path through
// the descriptor can be made from it in the same call.
DirSort::DirSort(bool bFolderGiven, vek::UniqueFd&& folder, const vek::DiskPath& folderPath, std::string folderName,
                 const char* pszWildCard, int iSortBy, int iOrder, int iListSize, long lExpiresInSecs,
                 int iFileLockCheck)
    : m_folderName(std::move(folderName)), m_bFolderGiven(bFolderGiven), m_folder(std::move(folder))
{
    m_szParentDirName[0] = '\0';
    m_szWildCard[0] = '\0';
    SetMaxListSize(iListSize);
    SetExpiresIn(lExpiresInSecs);
    FileLockCheck(iFileLockCheck);
    Reset(&folderPath, pszWildCard, iSortBy, iOrder);
}

DirSort::~DirSort()
{
    FileList* pNode = HeadList;
    while (pNode != nullptr) {
        FileList* pNext = pNode->Next;
        delete pNode;
        pNode = pNext;
    }
}

int DirSort::GetNextFile(char* pszOutFileName, int& iIsNew)
{
    if (NextFile == nullptr) {
        pszOutFileName[0] = '\0';
        iIsNew = -1;
        NextFile = HeadList != nullptr ? HeadList->Next : nullptr;
        return 0;
    }
    std::memcpy(pszOutFileName, NextFile->szFileName, k_uNameSize);
    iIsNew = NextFile->iIsNew;
    NextFile = NextFile->Next;
    return 1;
}

int DirSort::Reset(const vek::DiskPath* pFolder, const char* pszWildCard, int iSortBy, int iOrder)
{
    // A folder name that does not fit is refused like a long wildcard: cut
    // short, it could name another folder, whose files the scan would delete.
    if (pFolder != nullptr) {
        const char* pszParentDir = pFolder->c_str();
        if (std::strlen(pszParentDir) >= sizeof(m_szParentDirName)) {
            vek::ConsoleOut("DirSort::Reset|pszParentDir %s is too long. and cannot be assigned.\n",
                            vek::SystemPath(pszParentDir).c_str());
        } else {
            std::strcpy(m_szParentDirName, pszParentDir);
            m_folderPath = *pFolder;
            const size_t uLength = std::strlen(m_szParentDirName);
            if (uLength > 0 && m_szParentDirName[uLength - 1] == '/')
                m_szParentDirName[uLength - 1] = '\0';
        }
    }
    if (pszWildCard != nullptr) {
        if (std::strlen(pszWildCard) >= sizeof(m_szWildCard))
            vek::ConsoleOut("DirSort::Reset|pszWildCard %s is too long. and cannot be assigned.\n", pszWildCard);
        else
            std::strcpy(m_szWildCard, pszWildCard);
    }
    m_iSortBy = iSortBy;
    m_iOrder = iOrder;
    return Rewind();
}

int DirSort::Rewind()
{
    for (FileList* pNode = HeadList != nullptr ? HeadList->Next : nullptr; pNode != nullptr; pNode = pNode->Next)
        pNode->iIsNew = 0;
    if (m_szParentDirName[0] == '\0')
        return 0;

    // The scan's own descriptor of the folder: the listing reads one copy,
    // every other act goes through the other.
    const vek::UniqueFd folder(m_bFolderGiven ? (m_folder.valid() ? fcntl(m_folder.get(), F_DUPFD_CLOEXEC, 0) : -1)
                                              : m_folderPath ? vek::OpenFolder(*m_folderPath) : -1);
    _DropVanished(folder.get());
    DIR* pDir = folder.valid() ? fdopendir(fcntl(folder.get(), F_DUPFD_CLOEXEC, 0)) : nullptr;
    if (pDir == nullptr) {
        vek::ConsoleOut("DirSort::Rewind() Opendir failed for: %s\n",
                        m_bFolderGiven ? m_folderName.c_str() : vek::SystemPath(m_szParentDirName).c_str());
        return -1;
    }
    // The copies share the folder's read position with the one handed over,
    // which an earlier scan left at the end.
    rewinddir(pDir);
    const time_t tNow = vek::Now();
    if (HeadList == nullptr) {
        HeadList = NewNode("Dummy");
        FList = HeadList;
    }

    while (const dirent* pEntry = readdir(pDir)) {
        if (fnmatch(m_szWildCard, pEntry->d_name, 0) != 0)
            continue;
        // A path that does not fit a node's name is left alone: cut short, it
        // would name another file.
        char szPath[k_uNameSize];
        const int iLength = std::snprintf(szPath, sizeof(szPath), "%s/%s", m_szParentDirName, pEntry->d_name);
        if (iLength < 0 || static_cast<size_t>(iLength) >= sizeof(szPath))
            continue;
        struct stat stFile;
        if (!IsPlainEntry(folder.get(), pEntry->d_name, stFile))
            continue;
        if (m_lExpiresIn >= 0 && tNow - stFile.st_mtime >= m_lExpiresIn) {
            unlinkat(folder.get(), pEntry->d_name, 0);
            continue;
        }
        if (_IsListed(szPath) || (m_iFileLockCheck != 0 && _IsLocked(folder.get(), pEntry->d_name, stFile)))
            continue;
        FileList* pNode = NewNode(szPath);
        pNode->stStat = stFile;
        pNode->iIsNew = 1;
        pNode->Prev = FList;
        FList->Next = pNode;
        FList = pNode;
    }
    closedir(pDir);
    _DropVanished(folder.get());

    if (HeadList->Next == nullptr) {
        NextFile = nullptr;
        return 0;
    }
    _Sort();
    _Trim(folder.get());
    NextFile = HeadList->Next;
    return 0;
}

void DirSort::SetMaxListSize(int iMaxListSize)
{
    m_iMaxListSize = iMaxListSize > 0 ? iMaxListSize : k_iDefaultListSize;
}

void DirSort::SetMaxListBytes(int64_t lMaxListBytes) { m_lMaxListBytes = lMaxListBytes; }

void DirSort::SetExpiresIn(long lExpiresInSecs) { m_lExpiresIn = lExpiresInSecs; }

void DirSort::FileLockCheck(int iFileLockCheck) { m_iFileLockCheck = iFileLockCheck; }

int DirSort::GetListSize()
{
    int iCount = 0;
    for (FileList* pNode = HeadList != nullptr ? HeadList->Next : nullptr; pNode != nullptr; pNode = pNode->Next)
        ++iCount;
    return iCount;
}

void DirSort::PrintDirectoryList()
{
    for (FileList* pNode = HeadList != nullptr ? HeadList->Next : nullptr; pNode != nullptr; pNode = pNode->Next)
        vek::ConsoleOut("FileName: %s Size : %lld Time Modified: %lld\n", vek::SystemPath(pNode->szFileName).c_str(),
                        static_cast<long long>(pNode->stStat.st_size), static_cast<long long>(pNode->stStat.st_mtime));
    vek::ConsoleOut("\n");
}

// FList ends on the last node kept. A node listed in another folder before
// a Reset is dropped too: only the folder scanned is looked at.
void DirSort::_DropVanished(int iFolder)
{
    if (HeadList == nullptr)
        return;
    FileList* pNode = HeadList->Next;
    while (pNode != nullptr) {
        FileList* pNext = pNode->Next;
        const char* pszEntry = _EntryName(pNode->szFileName);
        struct stat stFile;
        if (iFolder < 0 || pszEntry == nullptr || !IsPlainEntry(iFolder, pszEntry, stFile))
            _Unlink(pNode);
        pNode = pNext;
    }
}

// Takes a node out of the list and frees it. A cursor on it moves to the
// next node, so that a scan which stops early never leaves it on freed memory.
void DirSort::_Unlink(FileList* pNode)
{
    pNode->Prev->Next = pNode->Next;
    if (pNode->Next != nullptr)
        pNode->Next->Prev = pNode->Prev;
    if (FList == pNode)
        FList = pNode->Prev;
    if (NextFile == pNode)
        NextFile = pNode->Next;
    delete pNode;
}

const char* DirSort::_EntryName(const char* pszPath) const
{
    // A node listed in a folder before a Reset names no entry of this one.
    const size_t uLength = std::strlen(m_szParentDirName);
    return std::strncmp(pszPath, m_szParentDirName, uLength) == 0 && pszPath[uLength] == '/' ? pszPath + uLength + 1
                                                                                           : nullptr;
}

bool DirSort::_IsListed(const char* pszPath) const
{
    for (const FileList* pNode = HeadList->Next; pNode != nullptr; pNode = pNode->Next)
        if (std::strcmp(pNode->szFileName, pszPath) == 0)
            return true;
    return false;
}

// Locked: another holder keeps an exclusive lock from being taken. The test
// lock goes with the descriptor at once. A file that cannot be opened, or
// whose opened self is not the plain file looked at (a FIFO or another file
// swapped in since), counts as locked: it is not listed.
bool DirSort::_IsLocked(int iFolder, const char* pszEntry, const struct stat& stFile) const
{
    const vek::UniqueFd file(openat(iFolder, pszEntry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat stOpened;
    if (!file.valid() || fstat(file.get(), &stOpened) != 0 || !S_ISREG(stOpened.st_mode) ||
        stOpened.st_dev != stFile.st_dev || stOpened.st_ino != stFile.st_ino)
        return true;
    return flock(file.get(), LOCK_EX | LOCK_NB) != 0;
}

// True when A, which stands before B, must change places with it.
bool DirSort::_OutOfOrder(const FileList* pA, const FileList* pB) const
{
    if (m_iSortBy == k_iByName) {
        const int iCompare = std::strcmp(pA->szFileName, pB->szFileName);
        return m_iOrder == k_iAscending ? iCompare > 0 : iCompare < 0;
    }
    if (m_iSortBy < k_iBySize || m_iSortBy > k_iByChangeTime)
        return false;
    const long long llA = NumericKey(pA->stStat, m_iSortBy);
    const long long llB = NumericKey(pB->stStat, m_iSortBy);
    return m_iOrder == k_iAscending ? llA > llB : llA < llB;
}

// The nodes stay in place; their contents change places.
void DirSort::_Sort()
{
    for (FileList* pA = HeadList->Next; pA != nullptr && pA->Next != nullptr; pA = pA->Next) {
        for (FileList* pB = FList; pB != pA; pB = pB->Prev) {
            if (!_OutOfOrder(pA, pB))
                continue;
            std::swap(pA->szFileName, pB->szFileName);
            std::swap(pA->stStat, pB->stStat);
            std::swap(pA->iIsNew, pB->iIsNew);
        }
    }
}

// Deletes the files beyond the maximum count, then while the files hold
// more than the maximum bytes, at the low-key end: the head of an ascending
// list, the tail of a descending one.
void DirSort::_Trim(int iFolder)
{
    if (m_iOrder != k_iAscending && m_iOrder != k_iDescending)
        return;
    int64_t lBytes = 0;
    for (const FileList* pNode = HeadList->Next; pNode != nullptr; pNode = pNode->Next)
        lBytes += pNode->stStat.st_size;
    int iSurplus = GetListSize() - m_iMaxListSize;
    while (HeadList->Next != nullptr && (iSurplus > 0 || (m_lMaxListBytes >= 0 && lBytes > m_lMaxListBytes))) {
        FileList* pNode = m_iOrder == k_iAscending ? HeadList->Next : FList;
        if (const char* pszEntry = _EntryName(pNode->szFileName))
            unlinkat(iFolder, pszEntry, 0);
        lBytes -= pNode->stStat.st_size;
        --iSurplus;
        _Unlink(pNode);
    }
}

int ForEachNameWithExtension(const vek::DiskPath& folder, const char* pszExtension, const char* pszLabel,
                             const std::function<void(const std::string&)>& onName)
{
    const std::string pattern = std::string("*") + pszExtension;
    vek::ConsoleOut("%s szPattern = %s\n", pszLabel, pattern.c_str());
    DirSort listing(folder, pattern.c_str(), DirSort::k_iByName, DirSort::k_iAscending, INT_MAX, -1, 1);
    const int iFound = listing.GetListSize();
    vek::ConsoleOut("%s NumFilesFound = %d\n", pszLabel, iFound);
    vek::ConsoleFlush();
    char szPath[sizeof(FileList::szFileName)];
    int iIsNew = 0;
    const size_t iExtension = std::strlen(pszExtension);
    while (listing.GetNextFile(szPath, iIsNew) == 1) {
        const char* pszSlash = std::strrchr(szPath, '/');
        const std::string name = pszSlash != nullptr ? pszSlash + 1 : szPath;
        if (name.size() <= iExtension) {
            vek::ConsoleOut("ERROR with filename %s\n", vek::SystemPath(szPath).c_str());
            vek::ConsoleFlush();
            continue;
        }
        onName(name.substr(0, name.size() - iExtension));
    }
    return iFound;
}
