// The table of readers in LMDB's lock file as the kit reads it (LockFile.h):
// where the installed LMDB keeps each part of it, and the kind of robust
// lock the C library makes there. LMDB keeps this layout private, so the
// build checks it against a table LMDB makes (LockLayoutCheck.h) and stops
// when the installed LMDB or C library keeps it otherwise.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>

namespace isam::lock_layout {

// LMDB's stamp at the head of its lock file; a head of two cache lines, then
// a cache line for each slot.
inline constexpr uint32_t k_LmdbMagic = 0xBEEFC0DE;
inline constexpr off_t k_LineBytes = 64;
inline constexpr off_t k_HeadBytes = 2 * k_LineBytes;
// The head's first line holds the stamp, the format, the reader lock, the
// last commit and the count of slots in use; its second the writer lock.
inline constexpr off_t k_FormatOffset = 4;
inline constexpr off_t k_ReaderLockOffset = 8;
inline constexpr off_t k_LastCommitOffset = k_ReaderLockOffset + sizeof(pthread_mutex_t);
inline constexpr off_t k_NumReadersOffset = k_LastCommitOffset + sizeof(uint64_t);
inline constexpr off_t k_WriterLockOffset = k_LineBytes;
static_assert(k_NumReadersOffset + sizeof(uint32_t) <= k_WriterLockOffset);
// A slot holds the commit its process reads at, then the process.
inline constexpr off_t k_SlotPidOffset = sizeof(uint64_t);

// The kind of lock LMDB makes in the table (robust, shared between
// processes), as this C library writes it.
inline int LmdbLockKind()
{
    static const int kind = [] {
        pthread_mutexattr_t attr;
        pthread_mutex_t lock{};
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&lock, &attr);
        pthread_mutexattr_destroy(&attr);
        const int iKind = lock.__data.__kind;
        pthread_mutex_destroy(&lock);
        return iKind;
    }();
    return kind;
}

}  // namespace isam::lock_layout
