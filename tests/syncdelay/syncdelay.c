/* Preloaded into a program to make its disk syncs slower, as on a busy disk
 * or an SD card, and to count them. A sync is each call of fsync, fdatasync,
 * sync_file_range, msync with MS_SYNC, sync and syncfs, and each write
 * (write, pwrite, writev, pwritev) through a descriptor opened with O_DSYNC
 * or O_SYNC, which returns only once its bytes are on the disk (LMDB writes
 * its meta page so). After the real call returns, the library sleeps for
 * the delay and notes the sync:
 *   VEK_SYNC_DELAY_FILE  a file holding the delay in milliseconds as text,
 *                        read again at each sync, so that a test changes it
 *                        while the program runs (no file or no number: 0);
 *                        the word "fail" there makes fsync and fdatasync
 *                        answer EIO, as a dying disk does, after the real
 *                        call
 *   VEK_SYNC_LOG         a file that gets one line a sync, "PID CALL"
 * Both are opened when the library is loaded, before the program's main
 * confines it: the program's rules decide nothing about them afterwards.
 * The real calls are reached through dlsym(RTLD_NEXT). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static struct {
    ssize_t (*write)(int, const void*, size_t);
    ssize_t (*pwrite)(int, const void*, size_t, off_t);
    ssize_t (*pwrite64)(int, const void*, size_t, off64_t);
    ssize_t (*writev)(int, const struct iovec*, int);
    ssize_t (*pwritev)(int, const struct iovec*, int, off_t);
    ssize_t (*pwritev64)(int, const struct iovec*, int, off64_t);
    int (*fsync)(int);
    int (*fdatasync)(int);
    int (*sync_file_range)(int, off64_t, off64_t, unsigned int);
    int (*msync)(void*, size_t, int);
    void (*sync)(void);
    int (*syncfs)(int);
} g_real;

static pthread_once_t g_once = PTHREAD_ONCE_INIT;
static int g_delayFile = -1;
static int g_log = -1;

static void Resolve(void)
{
    g_real.write = dlsym(RTLD_NEXT, "write");
    g_real.pwrite = dlsym(RTLD_NEXT, "pwrite");
    g_real.pwrite64 = dlsym(RTLD_NEXT, "pwrite64");
    g_real.writev = dlsym(RTLD_NEXT, "writev");
    g_real.pwritev = dlsym(RTLD_NEXT, "pwritev");
    g_real.pwritev64 = dlsym(RTLD_NEXT, "pwritev64");
    g_real.fsync = dlsym(RTLD_NEXT, "fsync");
    g_real.fdatasync = dlsym(RTLD_NEXT, "fdatasync");
    g_real.sync_file_range = dlsym(RTLD_NEXT, "sync_file_range");
    g_real.msync = dlsym(RTLD_NEXT, "msync");
    g_real.sync = dlsym(RTLD_NEXT, "sync");
    g_real.syncfs = dlsym(RTLD_NEXT, "syncfs");
    const char* pszDelay = getenv("VEK_SYNC_DELAY_FILE");
    const char* pszLog = getenv("VEK_SYNC_LOG");
    if (pszDelay != NULL)
        g_delayFile = open(pszDelay, O_RDONLY | O_CLOEXEC);
    if (pszLog != NULL)
        g_log = open(pszLog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

/* Loaded before main runs: the files are open before the program confines
 * itself. */
__attribute__((constructor)) static void Load(void) { pthread_once(&g_once, Resolve); }

/* The delay file's text; empty without one. */
static void DelayText(char* pszText, size_t size)
{
    pszText[0] = '\0';
    const ssize_t n = g_delayFile < 0 ? -1 : pread(g_delayFile, pszText, size - 1, 0);
    if (n > 0)
        pszText[n] = '\0';
}

static long DelayMs(void)
{
    char acText[16];
    DelayText(acText, sizeof acText);
    const long ms = strtol(acText, NULL, 10);
    return ms > 0 && ms < 10000 ? ms : 0;
}

/* A whole-file sync's answer: rc, or EIO when the file says "fail". */
static int SyncAnswer(int rc)
{
    char acText[16];
    DelayText(acText, sizeof acText);
    if (strstr(acText, "fail") == NULL)
        return rc;
    errno = EIO;
    return -1;
}

/* After a sync: the delay, then the line; errno as the real call left it. */
static void Synced(const char* pszCall)
{
    const int error = errno;
    const long ms = DelayMs();
    if (ms > 0) {
        struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    if (g_log >= 0) {
        char acLine[64];
        const int n = snprintf(acLine, sizeof acLine, "%ld %s\n", (long)getpid(), pszCall);
        if (n > 0)
            g_real.write(g_log, acLine, (size_t)n);
    }
    errno = error;
}

/* A write through a descriptor whose writes reach the disk before they return. */
static void Written(int fd, ssize_t done)
{
    if (done <= 0 || fd == g_log)
        return;
    const int error = errno;
    const int flags = fcntl(fd, F_GETFL);
    errno = error;
    if (flags >= 0 && (flags & O_DSYNC) == O_DSYNC)
        Synced("dsync-write");
}

ssize_t write(int fd, const void* pv, size_t n)
{
    pthread_once(&g_once, Resolve);
    const ssize_t done = g_real.write(fd, pv, n);
    Written(fd, done);
    return done;
}

ssize_t pwrite(int fd, const void* pv, size_t n, off_t offset)
{
    pthread_once(&g_once, Resolve);
    const ssize_t done = g_real.pwrite(fd, pv, n, offset);
    Written(fd, done);
    return done;
}

ssize_t pwrite64(int fd, const void* pv, size_t n, off64_t offset)
{
    pthread_once(&g_once, Resolve);
    const ssize_t done = g_real.pwrite64(fd, pv, n, offset);
    Written(fd, done);
    return done;
}

ssize_t writev(int fd, const struct iovec* iov, int count)
{
    pthread_once(&g_once, Resolve);
    const ssize_t done = g_real.writev(fd, iov, count);
    Written(fd, done);
    return done;
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset)
{
    pthread_once(&g_once, Resolve);
    const ssize_t done = g_real.pwritev(fd, iov, count, offset);
    Written(fd, done);
    return done;
}

ssize_t pwritev64(int fd, const struct iovec* iov, int count, off64_t offset)
{
    pthread_once(&g_once, Resolve);
    const ssize_t done = g_real.pwritev64(fd, iov, count, offset);
    Written(fd, done);
    return done;
}

int fsync(int fd)
{
    pthread_once(&g_once, Resolve);
    const int rc = g_real.fsync(fd);
    Synced("fsync");
    return SyncAnswer(rc);
}

int fdatasync(int fd)
{
    pthread_once(&g_once, Resolve);
    const int rc = g_real.fdatasync(fd);
    Synced("fdatasync");
    return SyncAnswer(rc);
}

int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags)
{
    pthread_once(&g_once, Resolve);
    const int rc = g_real.sync_file_range(fd, offset, length, flags);
    if ((flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0)
        Synced("sync_file_range");
    return rc;
}

int msync(void* pv, size_t n, int flags)
{
    pthread_once(&g_once, Resolve);
    const int rc = g_real.msync(pv, n, flags);
    if ((flags & MS_SYNC) != 0)
        Synced("msync");
    return rc;
}

void sync(void)
{
    pthread_once(&g_once, Resolve);
    g_real.sync();
    Synced("sync");
}

int syncfs(int fd)
{
    pthread_once(&g_once, Resolve);
    const int rc = g_real.syncfs(fd);
    Synced("syncfs");
    return rc;
}
