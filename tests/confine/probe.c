/* Preloaded into a program of the unit by the confinement test: when the
 * program ends (its main has confined it by then), it tries to read the file
 * VEK_PROBE_READ and to make VEK_PROBE_WRITE, and says on standard error
 * what the kernel answered to each. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static const char* Answer(const char* path, int flags)
{
    const int fd = open(path, flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EACCES ? "EACCES" : "refused otherwise";
    close(fd);
    return "opened";
}

__attribute__((destructor)) static void Probe(void)
{
    const char* read = getenv("VEK_PROBE_READ");
    const char* write = getenv("VEK_PROBE_WRITE");
    if (read != NULL && write != NULL)
        dprintf(2, "probe: read %s, write %s\n", Answer(read, O_RDONLY), Answer(write, O_WRONLY | O_CREAT));
}
