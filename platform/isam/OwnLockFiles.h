// The lock files of the record files this process has open. LMDB shows the
// process's hold on a table, and its readers alive, by record locks on the
// lock file, which the system lets go as soon as the process closes any
// descriptor of that file: a program that opened one by a name from outside
// (a record naming it as a font or an image) and closed it again would let
// the next opener make the table anew under this process's readers. The
// unit's one open of named files asks here first (foundation's PlainFiles).
#pragma once

#include <sys/types.h>

namespace isam {

// Whether the file is the lock file of a record file this process has open.
bool IsOwnLockFile(dev_t device, ino_t inode);

// Kept by LockFile for each lock file it has open (counted: a file opened
// twice is kept until both are closed).
void KeepOwnLockFile(dev_t device, ino_t inode);
void ForgetOwnLockFile(dev_t device, ino_t inode);

}  // namespace isam
