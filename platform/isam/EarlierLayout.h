// Record files of the previous build's layout, copied into this build's.
//
// The previous build kept each part of a record file N in an environment file
// of its own (N.dat, N.idx, N.idx<k>), its records or index entries in the
// main database after one meta record at the key of eight zero bytes: the
// part's kind, key length, key type, record length and next position, then
// the protocol (3), each number eight bytes big-endian. Its keys, positions
// and record bytes are this build's, so a copy keeps every record at its
// position and every entry as it was.
#pragma once

#include <string>

namespace isam {

// Copies the record file named base (its parts base.dat, base.idx and
// base.idx<k> in the open folder, read as they are: no lock file is made or
// touched) into a new record file named newLeaf in the folder, on the disk
// when it returns. 0; ISAM_NO_FILE when base.dat is missing or no record file
// of the previous build's layout, or a part of it cannot be read whole;
// ISAM_FILE_EXISTS when something stands at newLeaf; ISAM_STORE_FAILED when
// the copy could not be written (it is removed again).
int CopyEarlierRecordFile(int iFolder, const std::string& base, const std::string& newLeaf);

}  // namespace isam
