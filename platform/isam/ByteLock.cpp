#include "ByteLock.h"

namespace isam {
namespace {

struct flock OneByte(off_t offset, short type)
{
    struct flock byte {};
    byte.l_type = type;
    byte.l_whence = SEEK_SET;
    byte.l_start = offset;
    byte.l_len = 1;
    return byte;
}

}  // namespace

bool SetByteLock(int fd, off_t offset, short type)
{
    struct flock byte = OneByte(offset, type);
    return fcntl(fd, F_OFD_SETLK, &byte) == 0;
}

struct flock ByteLockInTheWay(int fd, off_t offset, short type)
{
    struct flock byte = OneByte(offset, type);
    if (fcntl(fd, F_OFD_GETLK, &byte) != 0)
        byte.l_type = F_UNLCK;
    return byte;
}

}  // namespace isam
