// What the ad-tag builders and the tag-image decoders of both forms share:
// the walk over a folder of ad-tag record files, the writing of a product
// line and the opening of a tag image.
#pragma once

#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifTable.h"

#include <cstdio>
#include <functional>
#include <string>

namespace adtag {

// The walk's console lines (printf formats taking the folder, or the tag).
struct TagFolderTexts {
    const char* pszCannotOpen;  // the folder cannot be opened
    const char* pszScanError;   // an entry cannot be examined
    const char* pszScanning;    // a tag is handed over
};

// Hands every plain file "<tag>.n4f" of the folder (the system's path) to
// process with the tag's name and a descriptor open on it for reading, which
// process closes; other entries, names without a '.' or starting with one,
// and files that cannot be opened are passed over. 1 when the whole folder
// was read, 0 when it cannot be opened or an entry cannot be examined.
int ForEachTagFile(const char* pszDir, const TagFolderTexts& texts,
                   const std::function<void(const std::string& tag, int iFd)>& process);

// The number of the three digits of a tag image header's field.
int DigitsValue(const char* pDigits);

// Writes value as line iLine ("g_tag_<tag>_NNNN") of the tag's product in
// the table; a failure is a console line under pszWho. The next line number.
int WriteProductLine(DifTable<DB_CTree>* pTable, const char* pszTag, int iLine, const std::string& value,
                     const char* pszWho);

// Opens the tag image at the system's path for reading, only as a plain
// file (never through a link, nor a FIFO planted there): the stream, or
// null, after the decoders' console line "File Name : <path>" (and
// pszBadInput for a null path). rpFile is closed first and replaced.
FILE* OpenTagImage(const char* pszPath, const char* pszBadInput, FILE*& rpFile);

}  // namespace adtag
