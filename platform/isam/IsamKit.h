// The keyed ISAM kit: data files of variable-length records and index files of
// fixed-length keys with duplicates, shared between processes.
//
// A record file is one LMDB environment file, named after its data file
// ("N.dat"), with LMDB's own lock file beside it ("N.dat-lock"), where its
// readers show what they read: a writer never waits for a reader, and never
// reuses a page one can still see. The data file and its indexes ("N.idx",
// "N.idx<k>") are named databases of that one environment, each under a file
// number of its own (FileLayout.h): an index is made in its data file's
// environment, after the data file. A data file maps a record position (8
// bytes, big-endian, starting at 2, never reused) to the record bytes. An
// index maps the key, stripped of its trailing zero bytes, followed by the
// record position (8 bytes, big-endian) to nothing, in the order of the
// zero-padded keys and then the positions: equal keys come in position order
// (Entries.h). Its writers take turns under an flock on the file
// (IsamStore.h).
//
// No read transaction or cursor is held between calls: every call outside an
// operation or a group is one short transaction, and each open file number
// remembers where it stands, so every process sees the others' commits on its
// next call. A write outside an operation or a group returns once its commit
// is on the disk. The calls of an operation (LKISAM) and the writes of a group
// are one transaction per record file (WriteTurns.h). The calls are safe to
// use from several threads of one process. A child of fork keeps its
// parent's open file numbers: its first call opens those files again for the
// child.
#pragma once

#include "FileCheck.h"

#include <cstddef>

using FILNO = short;
using RECPOS = long;

// The ending of the name of a record file's lock file (LMDB's table of
// readers), beside its data file; and of the table of readers that an earlier
// build kept there instead.
inline constexpr char k_szLockFileEnding[] = "-lock";
inline constexpr char k_szEarlierReaderTableEnding[] = "-readers";

// Error numbers of the kit (returned by calls that return a status, and kept
// in uerr_cod by every failing call).
enum IsamError : int {
    ISAM_NO_ERROR = 0,
    ISAM_NOT_STARTED = 1,     // the kit is not started
    ISAM_KEY_EXISTS = 2,      // ADDKEY: that key already points at that position
    ISAM_KEY_NOT_FOUND = 4,   // DELCHK: no entry of that key at that position
    ISAM_NO_FILE = 12,        // the file does not exist or cannot be opened
    ISAM_OTHER_PROTOCOL = 13, // a file of another build's layout or locking: never opened
    ISAM_FILE_EXISTS = 17,    // creating a file that already exists
    ISAM_BAD_FILENO = 22,     // file number out of range, unused or of the wrong kind
    ISAM_NO_RECORD = 29,      // no record at that position
    ISAM_NO_CURRENT = 100,    // no current ISAM record
    ISAM_STORE_FAILED = 200,  // the store refused the operation (full, I/O error)
    ISAM_NO_SPACE = 201,      // out of file numbers
};

// Error number of the last failing call of the calling thread.
extern thread_local int uerr_cod;

// Starts the kit with room for maxFiles open file numbers. 0 when ready.
int INTREE(int maxBuffers, int maxFiles, int maxSectors);
// Closes every open file and stops the kit. 0.
int STPUSR();

// First of count consecutive free file numbers, or -1.
FILNO AVLFILNUM(int count);

// The files are named by an open folder and their name in it (pszName, no
// '/'), which the caller opened through its checked opens; the kit keeps
// its own descriptor of the folder.
// Creates a data file and leaves it open under datno. 0 or an error number.
int CREDAT(FILNO datno, int iFolder, const char* pszName, int iDataLength, int iExtendSize, int iFileMode);
// Creates an index of iKeyLength-byte keys and leaves it open under keyno.
int CREIDX(FILNO keyno, int iFolder, const char* pszName, int iKeyLength, int iKeyType, int iDuplicates, int iMembers,
           int iExtendSize, int iFileMode);
// Opens an existing data file or index under filno: the record file is a
// plain file, a link at its name not followed. 0 or an error number.
int OPNFIL(FILNO filno, int iFolder, const char* pszName, int iFileMode);
// mode 1: the key length of an open index (0 for a data file); -1 on error.
int GETFIL(FILNO filno, int iMode);
// Closes an open file. 0 or an error number.
int CLSFIL(FILNO filno, int iFileMode);

// Index moves. Each returns the position of the entry reached (0 when none)
// and copies its key (the index's key length, cut to iFoundSize) into pvFound.
// The entry reached becomes the index's current entry.
RECPOS GTEKEY(FILNO keyno, const void* pvTarget, void* pvFound, int iFoundSize);
RECPOS NXTKEY(FILNO keyno, void* pvFound, int iFoundSize);
RECPOS PRVKEY(FILNO keyno, void* pvFound, int iFoundSize);
RECPOS FRSKEY(FILNO keyno, void* pvFound, int iFoundSize);
RECPOS LSTKEY(FILNO keyno, void* pvFound, int iFoundSize);
// Copies the current key of an index (at most iKeySize bytes) into pvKey;
// returns pvKey, or null when the index has no current entry.
void* GETCURK(FILNO keyno, void* pvKey, int iKeySize);

// Records of a data file.
int RDVREC(FILNO datno, RECPOS pos, void* pvBuffer, int iLength);
int WRTVREC(FILNO datno, RECPOS pos, const void* pvBuffer, int iLength);
RECPOS NEWVREC(FILNO datno, int iLength);
// A new record holding iLength bytes, in one transaction (NEWVREC and WRTVREC
// at once): its position, which becomes the current record, or 0.
RECPOS ADDVREC(FILNO datno, const void* pvBuffer, int iLength);
int RETVREC(FILNO datno, RECPOS pos);
int RETREC(FILNO datno, RECPOS pos);
int LOKREC(FILNO datno, int iMode, RECPOS pos);

// Key entries of an index.
int ADDKEY(FILNO keyno, const void* pvKey, RECPOS pos, int iMode);
int DELCHK(FILNO keyno, const void* pvKey, RECPOS pos);

// ISAM layer. Locking: LKISAM(2) (enable) begins an operation of the calling
// thread, LKISAM(0) (free) ends it; LKISAM(1) (reset) ends one and begins the
// next. An operation's calls on a record file are one write transaction,
// taken with its first call, a find too: what it finds stays so until it
// writes, and all of it is committed, or none of it, at its end. Operations
// nest; the outermost end commits, and returns ISAM_STORE_FAILED when the
// commit failed or a failure lost the transaction. The current ISAM record of
// a data file (also set by NEWVREC), and the deletion of the current ISAM
// record with its entries in every open index of the data file, in one
// transaction.
int LKISAM(int iMode);
int SETCURI(FILNO datno, RECPOS pos);
int DELVREC(FILNO datno);

// A group of writes of the calling thread: from BeginWriteGroup to
// EndWriteGroup the thread's writes on each record file are kept in one
// transaction, committed when the group ends (on the disk when EndWriteGroup
// returns) or at the end of an operation once it has been open for a quarter
// of a second, so that other writers never wait long. Groups nest; the
// outermost end commits. EndWriteGroup returns 0, or ISAM_STORE_FAILED when a
// commit of the group failed or a failure lost a transaction of it.
int BeginWriteGroup();
int EndWriteGroup();
// Commits what the thread's group holds so far, before the thread waits for
// something else (another program), so that other writers go on meanwhile.
int LetOtherWritersIn();

namespace isam {

// Opens the record file named pszName in the open folder and walks every
// page and entry of its newest commit (FileCheck.h), for the record tool: 0
// with what it holds in checked, or an error number with what is wrong said
// on the standard error.
int CheckRecordFile(int iFolder, const char* pszName, CheckedFile& checked);

}  // namespace isam
