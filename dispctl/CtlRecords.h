// Record access of the display-engine controller's page-data writers: every
// read and write goes through the process's table g_pDifTable, which the
// controller (or the test console) opens at start-up.
#pragma once

#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekPaths.h"
#include "foundation/db/RecordTypes.h"

#include <cstdint>
#include <string>

namespace controller {

// Where a record read stopped.
enum ReadStep { k_eRecordRead = 0, k_eFindFailed = 1, k_eReadFailed = 2 };

// The record database's path as the messages name it.
inline constexpr const char* k_szDifPath = "/zdn/dif/vek_dif";

// Finds the key (following alias records) and reads the record into rec,
// which is zero-filled first; an expired record reads with an empty value.
// Returns 0, or the table's result code with the failed step in *pStep. A
// key that does not fit a record key (a key made from a long record value)
// counts as missing: it is never cut, since a cut key names another record.
int ReadRecord(const std::string& key, DIF& rec, ReadStep* pStep = nullptr);

// Writes a plain text record (data type 0, segment 0) under the key,
// replacing one that exists; a value longer than a record holds is cut to
// it. Returns the table's result code; a key that does not fit is refused.
int WriteRecord(const std::string& key, const char* pszValue, uint32_t ulExpiration = 0);
// Writes the record as it stands under its own key.
int WriteRecord(const DIF& rec);

// Opens the record database at k_szDifPath (created when missing) as the
// process's table g_pDifTable, in place of the one open before. 0, or the
// table's error code.
int OpenProcessDifTable();

// printf into a string.
std::string Format(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// The console of the controller: one line on standard output.
void Say(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

}  // namespace controller

namespace controller {

// Opens one of the controller's fixed files for reading (the engine's log)
// under VEK_ROOT, never through a symbolic link and only when it is a
// regular file; the descriptor, or -1.
int OpenFixedFile(const vek::DiskPath& path, int iFlags);
// Opens one of the fixed files the controller writes (its trace and copy
// files, in folders others can write into) under VEK_ROOT: whatever stands
// at the name that is not the controller's own plain file with one link is
// removed and the file made anew (mode 0644), so a write never reaches a
// file behind the name. iFlags as for open(2) (O_CREAT is added); the
// descriptor, or -1.
int OpenOwnFixedFile(const vek::DiskPath& path, int iFlags);

}  // namespace controller

#include <functional>

namespace controller {

// ReadRecord with the page-data writers' failure line on the console:
// "<pszWho>::GetDifRec(): Error while finding data for '<key>' in file
// /zdn/dif/vek_dif. ECode: <code>" ("reading" when the read failed).
int ReadReported(const char* pszWho, const std::string& key, DIF& rec);

// Site records are numbered with three digits from 001 ("s_%03d..."), so a
// list holds at most this many sites.
inline constexpr int k_iMaxSites = 999;

// A flavor's slot count under its row, read as the engine's LOAD reads it
// (the whole value a number, an empty one 0): true with iCount set;
// otherwise false after the line "<pszWho>: <key> [<value>] is no number
// from <min> to <max>".
bool ReadCount(const char* pszWho, const vek::RecordNumber& row, const std::string& key, const char* pszValue,
               int& iCount);

// A count record under a row that holds it (the rows of the site lists hold
// a count to 0 .. k_iMaxSites, as the engine and the update daemon read it),
// with the line "<pszWho>: <held note>" when it was held.
int HeldCount(const char* pszWho, const vek::RecordNumber& row, const std::string& key, const char* pszValue);

// Calls visit with the location code of every site of a site list: the
// count record pszCountKey under its row, then "s_%03d<pszSuffix>" for
// 1 .. count (missing site records skipped), read with pszWho's failure
// lines.
void ForEachSite(const char* pszWho, const vek::RecordNumber& row, const char* pszCountKey, const char* pszSuffix,
                 const std::function<void(const char*)>& visit);

}  // namespace controller

namespace controller {

// Copies the text into the buffer of iSize bytes, cut to fit.
void CopyCut(char* pszTo, size_t iSize, const char* pszFrom);

}  // namespace controller
