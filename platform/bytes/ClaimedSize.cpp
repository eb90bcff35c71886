/*
 * Checks claimed sizes without letting a product wrap, and measures open files. Both BytesLeft
 * calls find the current offset and pass it to BytesLeftFrom, which alone looks up the file's
 * size; RoomToGrow gets the whole size from it by asking from offset 0.
 */
#include "platform/bytes/ClaimedSize.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vek {

bool ClaimFits(uint64_t count, uint64_t itemSize, uint64_t bytesHeld)
{
    if (count == 0 || itemSize == 0)
        return true;
    // Division rounds down, so only counts whose product would wrap are refused: for itemSize 2,
    // UINT64_MAX / 2 passes and one more does not.
    if (count > UINT64_MAX / itemSize)
        return false;
    return count * itemSize <= bytesHeld;
}

uint64_t BytesLeftFrom(int iFd, uint64_t offset)
{
    struct stat info;
    if (iFd < 0 || fstat(iFd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
        return 0;
    uint64_t size = static_cast<uint64_t>(info.st_size);
    return offset < size ? size - offset : 0;
}

uint64_t RoomToGrow(int iFd)
{
    struct statvfs space;
    if (fstatvfs(iFd, &space) != 0)
        return 0;
    const uint64_t size = BytesLeftFrom(iFd, 0);
    const uint64_t blockSize = space.f_frsize != 0 ? space.f_frsize : space.f_bsize;
    const uint64_t blocks = static_cast<uint64_t>(space.f_bfree);
    if (blockSize != 0 && blocks > (UINT64_MAX - size) / blockSize)
        return UINT64_MAX;
    return size + blocks * blockSize;
}

uint64_t BytesLeft(int iFd)
{
    off_t offset = lseek(iFd, 0, SEEK_CUR);
    if (offset < 0)
        return 0;
    return BytesLeftFrom(iFd, static_cast<uint64_t>(offset));
}

uint64_t BytesLeft(std::FILE* pFile)
{
    if (pFile == nullptr)
        return 0;
    long offset = std::ftell(pFile);
    if (offset < 0)
        return 0;
    // The stream may have read ahead, so its own position is used, not the descriptor's.
    return BytesLeftFrom(fileno(pFile), static_cast<uint64_t>(offset));
}

}  // namespace vek
