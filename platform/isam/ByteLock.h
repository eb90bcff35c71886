// Locks of an open file description on one byte of a file (F_OFD_*): held
// by the description, not the process, so that closing another descriptor
// of the file never lets them go, and met by every other description's
// locks, this process's own too.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

namespace isam {

// Sets (F_RDLCK, F_WRLCK) or lets go (F_UNLCK) the lock on the byte at
// offset, without waiting: false, with errno, when another holds it.
bool SetByteLock(int fd, off_t offset, short type);

// A lock another description holds on the bytes [offset, offset + length)
// that a lock of the given type would meet: its kind, its bytes and holder
// (l_pid, where the kernel knows it), or F_UNLCK in l_type when none.
struct flock ByteLockInTheWay(int fd, off_t offset, short type, off_t length = 1);

}  // namespace isam
