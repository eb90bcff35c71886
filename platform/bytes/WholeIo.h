// Reading and writing all of a block on a descriptor: short transfers go on
// where they stopped and interrupted calls are made again, so a caller sees
// only whether the whole block moved.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace wholeio {

namespace detail {

// call(fd, pointer, bytes, offset) is pread or pwrite; at < 0 moves the
// block at the descriptor's position instead.
template <typename Byte, typename Call, typename Plain>
bool Move(int fd, Byte* p, size_t n, int64_t at, Call call, Plain plain)
{
    while (n > 0) {
        const ssize_t done = at < 0 ? plain(fd, p, n) : call(fd, p, n, static_cast<off_t>(at));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        p += done;
        n -= static_cast<size_t>(done);
        if (at >= 0)
            at += done;
    }
    return true;
}

}  // namespace detail

// False when a read fails or the file ends before n bytes.
inline bool Read(int fd, void* data, size_t n, int64_t at = -1)
{
    return detail::Move(fd, static_cast<unsigned char*>(data), n, at, ::pread, ::read);
}

// False when a write fails or writes nothing (errno tells why).
inline bool Write(int fd, const void* data, size_t n, int64_t at = -1)
{
    return detail::Move(fd, static_cast<const unsigned char*>(data), n, at, ::pwrite, ::write);
}

}  // namespace wholeio
