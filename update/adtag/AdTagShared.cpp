/*
 * Holds steps for working on ad tags: walking the .n4f files of a folder, reading three-digit
 * numbers, writing numbered product records and opening an image. The functions share no state;
 * open files pass to the caller, as a descriptor given to the callback or as a stream in the
 * caller's variable.
 */
#include "update/adtag/AdTagShared.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/log/Console.h"
#include "foundation/db/RecordTypes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace adtag {

// The callback takes over iFd and has to close it; only entries that never reach the callback are
// closed here.
int ForEachTagFile(const char* pszDir, const TagFolderTexts& texts,
                   const std::function<void(const std::string& tag, int iFd)>& process)
{
    const auto folder = vek::CleanFolder::Check(pszDir != nullptr ? pszDir : "");
    vek::UniqueFd folderFd(folder ? vek::OpenOutsideFolder(*folder) : -1);
    DIR* pDir = folderFd.valid() ? fdopendir(folderFd.get()) : nullptr;
    if (pDir == nullptr) {
        vek::ConsoleOut(texts.pszCannotOpen, pszDir);
        return 0;
    }
    // The listing owns the descriptor from here on.
    folderFd.release();
    int iResult = 1;
    while (struct dirent* pEntry = readdir(pDir)) {
        // Only plain files are opened: a link, a FIFO or a folder in the
        // folder is passed over like an entry that cannot be opened.
        const int iFd = vek::OpenPlainFileAt(dirfd(pDir), pEntry->d_name, O_RDONLY);
        if (iFd < 0)
            continue;
        struct stat st;
        if (fstat(iFd, &st) != 0) {
            vek::ConsoleOut(texts.pszScanError, pszDir);
            close(iFd);
            iResult = 0;
            break;
        }
        // The name is split at its first dot: "ad.n4f" gives the tag "ad", while "ad.old.n4f" and
        // a bare ".n4f" are passed over.
        const char* pszDot = std::strchr(pEntry->d_name, '.');
        if (S_ISDIR(st.st_mode) || pszDot == nullptr || pszDot == pEntry->d_name || std::strcmp(pszDot, ".n4f") != 0) {
            close(iFd);
            continue;
        }
        const std::string tag(pEntry->d_name, static_cast<size_t>(pszDot - pEntry->d_name));
        vek::ConsoleOut(texts.pszScanning, tag.c_str());
        process(tag, iFd);
    }
    closedir(pDir);
    return iResult;
}

// Needs three readable bytes but no terminator: "0075" is read as "007" and gives 7.
int DigitsValue(const char* pDigits)
{
    char sz[4] = {};
    std::memcpy(sz, pDigits, 3);
    return std::atoi(sz);
}

// Returns the next line number even when the write failed, so a caller can pass the result
// straight into the next call.
int WriteProductLine(DifTable<DB_CTree>* pTable, const char* pszTag, int iLine, const std::string& value,
                     const char* pszWho)
{
    DIF dif;
    std::memset(&dif, 0, sizeof dif);
    std::snprintf(dif.szProductID, sizeof dif.szProductID, "g_tag_%s_%04d", pszTag, iLine);
    std::snprintf(dif.szData, sizeof dif.szData, "%s", value.c_str());
    if (pTable == nullptr || pTable->Update(dif.szProductID, dif) != k_iDbOk)
        vek::ConsoleOut("%s: could not write %s\n", pszWho, dif.szProductID);
    return iLine + 1;
}

FILE* OpenTagImage(const char* pszPath, const char* pszBadInput, FILE*& rpFile)
{
    vek::ConsoleOut("File Name : %s\n", pszPath != nullptr ? pszPath : "(null)");
    if (pszPath == nullptr) {
        vek::ConsoleOut("%s\n", pszBadInput);
        return nullptr;
    }
    // The variable must hold null or an open stream, as an earlier image is closed here before the
    // next one opens. A null path returns sooner and leaves that stream open.
    if (rpFile != nullptr)
        std::fclose(rpFile);
    const int iFd = vek::OpenGivenFile(pszPath, O_RDONLY);
    rpFile = vek::StreamOver(iFd, "rb");
    return rpFile;
}

}  // namespace adtag
