/* Preloaded into the crash-state writer: logs, in the order they were made,
 * the calls that change or sync a file lying in the folder VEK_WRITELOG_FOLDER
 * (pwrite, pwritev, write and writev at the descriptor's offset, ftruncate,
 * fallocate, fsync, fdatasync, sync_file_range, msync), the calls that
 * change the folder's names (an open that makes a file, rename, unlink) and
 * the syncs of the folder itself, each after the real call returned done,
 * into the file VEK_WRITELOG. A descriptor's file is looked up through
 * /proc/self/fd at each call; an entry names the file's inode besides its
 * name at the call, so a file made under a scratch name and renamed into
 * place keeps its entries.
 *
 * Each entry is one text line, "OP INODE OFFSET LENGTH NAME [TAIL]", and
 * after a write its LENGTH bytes:
 *   write             LENGTH bytes written at OFFSET
 *   write-dsync       the same through a descriptor opened with O_DSYNC or
 *                     O_SYNC: on the disk when the call returned
 *   truncate          the file's size set to OFFSET
 *   allocate          fallocate of [OFFSET, OFFSET + LENGTH) with mode TAIL
 *   fsync, fdatasync  the whole file; NAME "." is the folder itself, whose
 *                     sync puts its names on the disk
 *   range-sync        sync_file_range of [OFFSET, OFFSET + LENGTH)
 *   msync             msync with MS_SYNC of [OFFSET, OFFSET + LENGTH) of the
 *                     file mapped there
 *   create            NAME made (an open with O_CREAT where nothing stood)
 *   rename            the file renamed to NAME from TAIL ("-" when it came
 *                     from outside the folder)
 *   unlink            NAME removed
 * The real calls are reached through dlsym(RTLD_NEXT); the log is written
 * with the real write, under one mutex held over the call too, so the log's
 * order is the order the calls were made in. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

static struct {
    ssize_t (*pwrite)(int, const void*, size_t, off_t);
    ssize_t (*pwrite64)(int, const void*, size_t, off64_t);
    ssize_t (*pwritev)(int, const struct iovec*, int, off_t);
    ssize_t (*pwritev64)(int, const struct iovec*, int, off64_t);
    ssize_t (*write)(int, const void*, size_t);
    ssize_t (*writev)(int, const struct iovec*, int);
    int (*ftruncate)(int, off_t);
    int (*ftruncate64)(int, off64_t);
    int (*fallocate)(int, int, off_t, off_t);
    int (*fallocate64)(int, int, off64_t, off64_t);
    int (*fsync)(int);
    int (*fdatasync)(int);
    int (*sync_file_range)(int, off64_t, off64_t, unsigned int);
    int (*msync)(void*, size_t, int);
    int (*open)(const char*, int, ...);
    int (*openat)(int, const char*, int, ...);
    int (*rename)(const char*, const char*);
    int (*renameat)(int, const char*, int, const char*);
    int (*renameat2)(int, const char*, int, const char*, unsigned int);
    int (*unlink)(const char*);
    int (*unlinkat)(int, const char*, int);
} g_real;

static pthread_once_t g_once = PTHREAD_ONCE_INIT;
static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static char g_acFolder[PATH_MAX];
static size_t g_folderLength;
static int g_log = -1;

static void Resolve(void)
{
    g_real.pwrite = dlsym(RTLD_NEXT, "pwrite");
    g_real.pwrite64 = dlsym(RTLD_NEXT, "pwrite64");
    g_real.pwritev = dlsym(RTLD_NEXT, "pwritev");
    g_real.pwritev64 = dlsym(RTLD_NEXT, "pwritev64");
    g_real.write = dlsym(RTLD_NEXT, "write");
    g_real.writev = dlsym(RTLD_NEXT, "writev");
    g_real.ftruncate = dlsym(RTLD_NEXT, "ftruncate");
    g_real.ftruncate64 = dlsym(RTLD_NEXT, "ftruncate64");
    g_real.fallocate = dlsym(RTLD_NEXT, "fallocate");
    g_real.fallocate64 = dlsym(RTLD_NEXT, "fallocate64");
    g_real.fsync = dlsym(RTLD_NEXT, "fsync");
    g_real.fdatasync = dlsym(RTLD_NEXT, "fdatasync");
    g_real.sync_file_range = dlsym(RTLD_NEXT, "sync_file_range");
    g_real.msync = dlsym(RTLD_NEXT, "msync");
    g_real.open = dlsym(RTLD_NEXT, "open");
    g_real.openat = dlsym(RTLD_NEXT, "openat");
    g_real.rename = dlsym(RTLD_NEXT, "rename");
    g_real.renameat = dlsym(RTLD_NEXT, "renameat");
    g_real.renameat2 = dlsym(RTLD_NEXT, "renameat2");
    g_real.unlink = dlsym(RTLD_NEXT, "unlink");
    g_real.unlinkat = dlsym(RTLD_NEXT, "unlinkat");

    const char* pszFolder = getenv("VEK_WRITELOG_FOLDER");
    const char* pszLog = getenv("VEK_WRITELOG");
    if (pszFolder == NULL || pszLog == NULL || realpath(pszFolder, g_acFolder) == NULL)
        return;
    g_folderLength = strlen(g_acFolder);
    g_log = g_real.open(pszLog, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

static void Begin(void)
{
    pthread_once(&g_once, Resolve);
    pthread_mutex_lock(&g_mutex);
}

static void End(int error)
{
    pthread_mutex_unlock(&g_mutex);
    errno = error;
}

/* The name in the folder of the file open at fd ("." for the folder
 * itself), or NULL when it lies elsewhere (or nothing is logged). */
static const char* NameInFolder(int fd, char* pszPath, size_t size)
{
    if (g_log < 0 || fd == g_log)
        return NULL;
    char acLink[64];
    snprintf(acLink, sizeof acLink, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(acLink, pszPath, size - 1);
    if (n <= 0)
        return NULL;
    pszPath[n] = '\0';
    if ((size_t)n < g_folderLength || strncmp(pszPath, g_acFolder, g_folderLength) != 0)
        return NULL;
    if (pszPath[g_folderLength] == '\0')
        return ".";
    if ((size_t)n == g_folderLength + 1 || pszPath[g_folderLength] != '/')
        return NULL;
    return pszPath + g_folderLength + 1;
}

static void WriteAll(const void* pv, size_t n)
{
    const char* p = pv;
    while (n > 0) {
        const ssize_t done = g_real.write(g_log, p, n);
        if (done <= 0) {
            if (done < 0 && errno == EINTR)
                continue;
            abort(); /* a log with a hole would model states that never were */
        }
        p += done;
        n -= (size_t)done;
    }
}

static void Entry(const char* pszOp, int fd, const char* pszName, int64_t offset, int64_t length, const char* pszTail)
{
    struct stat st;
    const uint64_t inode = fstat(fd, &st) == 0 ? (uint64_t)st.st_ino : 0;
    char acLine[PATH_MAX + 128];
    const int n = snprintf(acLine, sizeof acLine, "%s %" PRIu64 " %" PRId64 " %" PRId64 " %s%s\n", pszOp, inode,
                           offset, length, pszName, pszTail);
    WriteAll(acLine, (size_t)n);
}

/* The first `done` bytes of the buffers, written at offset. */
static void LogWrite(int fd, const char* pszName, int64_t offset, const struct iovec* iov, int count, ssize_t done)
{
    const int flags = fcntl(fd, F_GETFL);
    Entry(flags >= 0 && (flags & O_DSYNC) == O_DSYNC ? "write-dsync" : "write", fd, pszName, offset, done, "");
    size_t left = (size_t)done;
    for (int i = 0; i < count && left > 0; ++i) {
        const size_t n = iov[i].iov_len < left ? iov[i].iov_len : left;
        WriteAll(iov[i].iov_base, n);
        left -= n;
    }
}

/* Ends a positioned write: logs what it wrote, when it wrote to the folder. */
static ssize_t EndWrite(int fd, int64_t offset, const struct iovec* iov, int count, ssize_t done)
{
    const int error = errno;
    char acPath[PATH_MAX];
    const char* pszName = done > 0 ? NameInFolder(fd, acPath, sizeof acPath) : NULL;
    if (pszName != NULL)
        LogWrite(fd, pszName, offset, iov, count, done);
    End(error);
    return done;
}

/* Ends a call that changes or syncs the file as a whole or a range of it. */
static int EndFileCall(int fd, int rc, const char* pszOp, int64_t offset, int64_t length, const char* pszTail)
{
    const int error = errno;
    char acPath[PATH_MAX];
    const char* pszName = rc == 0 ? NameInFolder(fd, acPath, sizeof acPath) : NULL;
    if (pszName != NULL)
        Entry(pszOp, fd, pszName, offset, length, pszTail);
    End(error);
    return rc;
}

ssize_t pwrite(int fd, const void* pv, size_t n, off_t offset)
{
    Begin();
    const struct iovec one = {(void*)pv, n};
    return EndWrite(fd, offset, &one, 1, g_real.pwrite(fd, pv, n, offset));
}

ssize_t pwrite64(int fd, const void* pv, size_t n, off64_t offset)
{
    Begin();
    const struct iovec one = {(void*)pv, n};
    return EndWrite(fd, offset, &one, 1, g_real.pwrite64(fd, pv, n, offset));
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset)
{
    Begin();
    return EndWrite(fd, offset, iov, count, g_real.pwritev(fd, iov, count, offset));
}

ssize_t pwritev64(int fd, const struct iovec* iov, int count, off64_t offset)
{
    Begin();
    return EndWrite(fd, offset, iov, count, g_real.pwritev64(fd, iov, count, offset));
}

/* Where a write or writev at fd's own offset lands: the end with O_APPEND. */
static int64_t CurrentOffset(int fd)
{
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_APPEND) != 0 && fstat(fd, &st) == 0)
        return st.st_size;
    return lseek(fd, 0, SEEK_CUR);
}

ssize_t writev(int fd, const struct iovec* iov, int count)
{
    Begin();
    const int64_t offset = CurrentOffset(fd);
    return EndWrite(fd, offset, iov, count, g_real.writev(fd, iov, count));
}

ssize_t write(int fd, const void* pv, size_t n)
{
    Begin();
    const int64_t offset = CurrentOffset(fd);
    const struct iovec one = {(void*)pv, n};
    return EndWrite(fd, offset, &one, 1, g_real.write(fd, pv, n));
}

int ftruncate(int fd, off_t length)
{
    Begin();
    return EndFileCall(fd, g_real.ftruncate(fd, length), "truncate", length, 0, "");
}

int ftruncate64(int fd, off64_t length)
{
    Begin();
    return EndFileCall(fd, g_real.ftruncate64(fd, length), "truncate", length, 0, "");
}

static const char* ModeTail(int mode, char* pszTail, size_t size)
{
    snprintf(pszTail, size, " %d", mode);
    return pszTail;
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    Begin();
    char acTail[32];
    return EndFileCall(fd, g_real.fallocate(fd, mode, offset, length), "allocate", offset, length,
                       ModeTail(mode, acTail, sizeof acTail));
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length)
{
    Begin();
    char acTail[32];
    return EndFileCall(fd, g_real.fallocate64(fd, mode, offset, length), "allocate", offset, length,
                       ModeTail(mode, acTail, sizeof acTail));
}

int fsync(int fd)
{
    Begin();
    return EndFileCall(fd, g_real.fsync(fd), "fsync", 0, 0, "");
}

int fdatasync(int fd)
{
    Begin();
    return EndFileCall(fd, g_real.fdatasync(fd), "fdatasync", 0, 0, "");
}

int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags)
{
    Begin();
    return EndFileCall(fd, g_real.sync_file_range(fd, offset, length, flags), "range-sync", offset, length, "");
}

/* A descriptor (to be closed) of the file mapped at pv, and pv's offset in
 * it, from /proc/self/maps; -1 when no file is mapped there. */
static int MappedFile(const void* pv, int64_t* pOffset)
{
    FILE* pMaps = fopen("/proc/self/maps", "re");
    if (pMaps == NULL)
        return -1;
    int fd = -1;
    char acLine[PATH_MAX + 128];
    const uintptr_t address = (uintptr_t)pv;
    while (fd < 0 && fgets(acLine, sizeof acLine, pMaps) != NULL) {
        uintptr_t start = 0, end = 0;
        unsigned long long fileOffset = 0;
        int pathStart = 0;
        if (sscanf(acLine, "%" SCNxPTR "-%" SCNxPTR " %*s %llx %*s %*s %n", &start, &end, &fileOffset, &pathStart) < 3 ||
            address < start || address >= end || acLine[pathStart] != '/')
            continue;
        acLine[strcspn(acLine, "\n")] = '\0';
        *pOffset = (int64_t)(fileOffset + (address - start));
        fd = g_real.open(acLine + pathStart, O_RDONLY | O_CLOEXEC);
    }
    fclose(pMaps);
    return fd;
}

int msync(void* pv, size_t length, int flags)
{
    Begin();
    const int rc = g_real.msync(pv, length, flags);
    int64_t offset = 0;
    const int fd = rc == 0 && (flags & MS_SYNC) != 0 ? MappedFile(pv, &offset) : -1;
    if (fd < 0) {
        End(errno);
        return rc;
    }
    EndFileCall(fd, rc, "msync", offset, (int64_t)length, "");
    close(fd);
    return rc;
}

/* Whether something stands at the name an open is given: a file an open
 * with O_CREAT opens where nothing stood is one it made. */
static int Stands(int dirfd, const char* pszPath)
{
    struct stat st;
    return fstatat(dirfd, pszPath, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

/* An open, all four forms as openat (the same call on a 64-bit system):
 * logs the file it made, when it made one in the folder. */
static int Open(int dirfd, const char* pszPath, int flags, int mode)
{
    Begin();
    const int bStood = (flags & O_CREAT) != 0 && Stands(dirfd, pszPath);
    const int fd = g_real.openat(dirfd, pszPath, flags, mode);
    const int error = errno;
    char acPath[PATH_MAX];
    const char* pszName = fd >= 0 && (flags & O_CREAT) != 0 && !bStood ? NameInFolder(fd, acPath, sizeof acPath) : NULL;
    if (pszName != NULL)
        Entry("create", fd, pszName, 0, 0, "");
    End(error);
    return fd;
}

/* The mode an open is handed, when its flags say it has one. */
#define OPEN_MODE(flags)                                                              \
    int mode = 0;                                                                     \
    if (((flags) & O_CREAT) != 0 || ((flags) & O_TMPFILE) == O_TMPFILE) {             \
        va_list args;                                                                 \
        va_start(args, flags);                                                        \
        mode = va_arg(args, int);                                                     \
        va_end(args);                                                                 \
    }

int open(const char* pszPath, int flags, ...)
{
    OPEN_MODE(flags);
    return Open(AT_FDCWD, pszPath, flags, mode);
}

int open64(const char* pszPath, int flags, ...)
{
    OPEN_MODE(flags);
    return Open(AT_FDCWD, pszPath, flags, mode);
}

int openat(int dirfd, const char* pszPath, int flags, ...)
{
    OPEN_MODE(flags);
    return Open(dirfd, pszPath, flags, mode);
}

int openat64(int dirfd, const char* pszPath, int flags, ...)
{
    OPEN_MODE(flags);
    return Open(dirfd, pszPath, flags, mode);
}

/* A descriptor (O_PATH, to be closed) of what stands at the name, the name
 * itself when it is a link, and its name in the folder in pszName ("-" when
 * it lies elsewhere); -1 when nothing stands there. */
static int Named(int dirfd, const char* pszPath, char* pszName, size_t size)
{
    const int fd = g_real.openat(dirfd, pszPath, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    char acPath[PATH_MAX];
    const char* pszInFolder = fd >= 0 ? NameInFolder(fd, acPath, sizeof acPath) : NULL;
    snprintf(pszName, size, "%s", pszInFolder != NULL ? pszInFolder : "-");
    return fd;
}

/* Ends a rename of the file at fd (named pszFrom before): logs it when its
 * new name lies in the folder. */
static int EndRename(int fd, const char* pszFrom, int rc)
{
    const int error = errno;
    char acPath[PATH_MAX];
    char acTail[PATH_MAX + 2];
    const char* pszName = rc == 0 && fd >= 0 ? NameInFolder(fd, acPath, sizeof acPath) : NULL;
    if (pszName != NULL) {
        snprintf(acTail, sizeof acTail, " %s", pszFrom);
        Entry("rename", fd, pszName, 0, 0, acTail);
    }
    if (fd >= 0)
        close(fd);
    End(error);
    return rc;
}

int rename(const char* pszFrom, const char* pszTo)
{
    Begin();
    char acFrom[PATH_MAX];
    const int fd = Named(AT_FDCWD, pszFrom, acFrom, sizeof acFrom);
    return EndRename(fd, acFrom, g_real.rename(pszFrom, pszTo));
}

int renameat(int fromFolder, const char* pszFrom, int toFolder, const char* pszTo)
{
    Begin();
    char acFrom[PATH_MAX];
    const int fd = Named(fromFolder, pszFrom, acFrom, sizeof acFrom);
    return EndRename(fd, acFrom, g_real.renameat(fromFolder, pszFrom, toFolder, pszTo));
}

int renameat2(int fromFolder, const char* pszFrom, int toFolder, const char* pszTo, unsigned int flags)
{
    Begin();
    char acFrom[PATH_MAX];
    const int fd = Named(fromFolder, pszFrom, acFrom, sizeof acFrom);
    return EndRename(fd, acFrom, g_real.renameat2(fromFolder, pszFrom, toFolder, pszTo, flags));
}

/* Ends an unlink of what stood at fd, named pszName in the folder. */
static int EndUnlink(int fd, const char* pszName, int rc)
{
    const int error = errno;
    if (rc == 0 && fd >= 0 && strcmp(pszName, "-") != 0)
        Entry("unlink", fd, pszName, 0, 0, "");
    if (fd >= 0)
        close(fd);
    End(error);
    return rc;
}

int unlink(const char* pszPath)
{
    Begin();
    char acName[PATH_MAX];
    const int fd = Named(AT_FDCWD, pszPath, acName, sizeof acName);
    return EndUnlink(fd, acName, g_real.unlink(pszPath));
}

int unlinkat(int dirfd, const char* pszPath, int flags)
{
    Begin();
    char acName[PATH_MAX] = "-";
    const int fd = (flags & AT_REMOVEDIR) == 0 ? Named(dirfd, pszPath, acName, sizeof acName) : -1;
    return EndUnlink(fd, acName, g_real.unlinkat(dirfd, pszPath, flags));
}
