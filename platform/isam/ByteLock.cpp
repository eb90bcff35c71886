/*
 * Fills the kernel's lock request in one place for both setting and querying locks of an open file
 * description.
 */
#include "ByteLock.h"

namespace isam {
namespace {

struct flock Bytes(off_t offset, short type, off_t length = 1)
{
    // The braces also zero l_pid, which the F_OFD_ commands require.
    struct flock bytes {};
    bytes.l_type = type;
    bytes.l_whence = SEEK_SET;
    bytes.l_start = offset;
    bytes.l_len = length;
    return bytes;
}

}  // namespace

bool SetByteLock(int fd, off_t offset, short type)
{
    struct flock byte = Bytes(offset, type);
    return fcntl(fd, F_OFD_SETLK, &byte) == 0;
}

struct flock ByteLockInTheWay(int fd, off_t offset, short type, off_t length)
{
    struct flock bytes = Bytes(offset, type, length);
    // A failed query reads as no lock.
    if (fcntl(fd, F_OFD_GETLK, &bytes) != 0)
        bytes.l_type = F_UNLCK;
    return bytes;
}

}  // namespace isam
