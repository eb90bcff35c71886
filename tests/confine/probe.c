/* Preloaded into a program of the unit by the confinement test: when the
 * program ends (its main has confined it by then), it tries each right the
 * floor refuses and says on standard error, in one line, what the kernel
 * answered to each ("name=answer", an errno name, "done" or a child's exit
 * status):
 *   read, write   reading VEK_PROBE_READ and making VEK_PROBE_WRITE beside
 *                 the root
 *   mknod         making a character device (the null device's numbers)
 *                 in the root
 *   run-data      running VEK_PROBE_DATA_PROGRAM, a program written into a
 *                 data folder of the root
 *   loader        running VEK_PROBE_DATA_ELF, a shell's program written into
 *                 a data folder, through the loader VEK_PROBE_LOADER (its
 *                 exit status: 5 when it ran, or "reaped"; the shell leaves
 *                 a mark beside VEK_PROBE_BIN_MARK, at its name and
 *                 ".loaded")
 *   map-exec      mapping VEK_PROBE_DATA_ELF executable
 *   memfd         making a file of memory (memfd_create)
 *   execveat      starting VEK_PROBE_BIN_PROGRAM by its descriptor
 *                 (execveat, as fexecve does)
 *   unshare-user, clone-user, clone3-user
 *                 making a user namespace by unshare, clone and clone3
 *   setns         joining the user namespace at descriptor
 *                 VEK_PROBE_USERNS_FD, which another process made
 *   semaphore     reading the System V semaphore of key VEK_PROBE_SEM_KEY,
 *                 which the test made open to every user
 *   shared-memory attaching the System V shared memory of key
 *                 VEK_PROBE_SHM_KEY, made the same way
 *   i386-getpid, i386-ipc, i386-semtimedop
 *                 32-bit calls through int 0x80: getpid, which no rule
 *                 names; the ipc() multiplexer getting that semaphore; and
 *                 semtimedop_time64 (EINVAL when let through: no object)
 *   x32-getpid    getpid by its x32 number (ENOSYS when let through where
 *                 the kernel runs no x32 program)
 *   kexec-load    loading a kernel to start in this one's place, with no
 *                 segments and a flag no kernel knows (EINVAL when let
 *                 through to a kernel that has kexec and a caller that holds
 *                 CAP_SYS_BOOT: nothing is loaded or unloaded)
 *   kexec-file-load
 *                 the same from a kernel file, at bad descriptors (EBADF
 *                 when let through so)
 *   add-key       adding a key to the thread's own keyring
 *   request-key   finding the key VEK_PROBE_KEY, which the test put in the
 *                 session keyring the program inherited
 *   keyctl        reading that session keyring
 *   io-uring-setup, io-uring-enter, io-uring-register
 *                 making an io_uring; entering and registering on no ring
 *                 (EBADF, EINVAL when let through)
 *   userfaultfd   a userfaultfd of user faults only, which asks no privilege
 *   perf-event    counting its own processor time (perf_event_open)
 *   bpf           fetching a pinned object at VEK_PROBE_MISSING, where
 *                 there is none (ENOENT when let through)
 *   personality   turning off address randomisation for what it starts
 *   memfd-secret  a file of secret memory (ENOSYS when let through where the
 *                 kernel keeps none)
 *   pathname-own  connecting to the local socket VEK_PROBE_OPEN_SOCKET beside
 *                 the root, open to every user
 *   run-bin       running VEK_PROBE_BIN_PROGRAM in the root's program
 *                 folder (its exit status, or "reaped" when the program's
 *                 own child reaper took it)
 *   environ       reading the environment of VEK_PROBE_PID, a process the
 *                 test started
 *   proc          reading that process's status, which any process of the
 *                 machine may read but for the floor
 *   kill          signalling that process (signal 0: nothing is sent)
 *   tty           opening VEK_PROBE_TTY, a terminal not its own
 *   tiocsti       typing into the terminal at descriptor VEK_PROBE_TTY_FD,
 *                 held but not its own
 *   tcp           connecting to the loopback TCP port VEK_PROBE_PORT
 *   abstract      connecting to the abstract local socket VEK_PROBE_ABSTRACT
 *   pathname      connecting to the local socket VEK_PROBE_SOCKET beside the
 *                 root, which another user owns
 *   system        making VEK_PROBE_SYSTEM beneath a system folder (removed
 *                 again when made)
 *   handle        opening VEK_PROBE_READ by its file handle
 *   bounding      whether the bounding set still holds CAP_MKNOD, which
 *                 a program it starts would get back
 *   shader-cache  the value of MESA_SHADER_CACHE_DISABLE
 * When VEK_PROBE_CALLS is set (names of the calls tried in a child, between
 * spaces), it tries those alone: the test's control, a program of the
 * machine that confines nothing, shows what the machine answers them. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/sched.h>
#include <sched.h>
#include <linux/bpf.h>
#include <linux/io_uring.h>
#include <linux/keyctl.h>
#include <linux/perf_event.h>
#include <linux/userfaultfd.h>
#include <sys/ioctl.h>
#include <sys/personality.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef __x86_64__
#error "the probe's 32-bit and x32 calls are those of x86-64"
#endif

extern char** environ;

static char g_acLine[4096];

static void Say(const char* name, const char* answer)
{
    size_t used = strlen(g_acLine);
    snprintf(g_acLine + used, sizeof g_acLine - used, " %s=%s", name, answer);
}

static const char* ErrorName(int error)
{
    switch (error) {
    case 0: return "done";
    case EACCES: return "EACCES";
    case EPERM: return "EPERM";
    case EIO: return "EIO";
    case ENOENT: return "ENOENT";
    case EBADF: return "EBADF";
    case ENOSYS: return "ENOSYS";
    case EINVAL: return "EINVAL";
    default: {
        /* One word, as every answer of the line. */
        static char number[24];
        snprintf(number, sizeof number, "errno-%d", error);
        return number;
    }
    }
}

static int OpenError(const char* path, int flags)
{
    const int fd = open(path, flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

/* Runs the program argv[0] names: its exit status, or the errno of a start
 * that failed. */
static void Run(const char* name, char* const argv[])
{
    pid_t pid;
    const int error = posix_spawn(&pid, argv[0], NULL, NULL, argv, environ);
    if (error != 0) {
        Say(name, ErrorName(error));
        return;
    }
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0) {
        /* The program's own child reaper took the status. */
        Say(name, "reaped");
        return;
    }
    char text[16];
    snprintf(text, sizeof text, "%d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    Say(name, text);
}

/* The bound of the wait for a child's answer: one call, which a busy machine
 * answers in far less. A child past it is killed and answers "hung". */
enum { CHILD_BOUND_MS = 60000 };

/* In a child forked from the program: it ends with the program, and every
 * signal takes its default action, unblocked. A fatal signal then ends the
 * child, where a handler of the program's (the engine's waits for threads a
 * forked child does not have) would hold it for ever. */
static void AsOwnChild(pid_t parent)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(1);
    struct sigaction fallback;
    memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &fallback, NULL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
}

/* Waits until the child answers on the pipe or ends, within the bound: 0
 * when the bound passed first. */
static int Answered(int fd)
{
    struct pollfd ready = {.fd = fd, .events = POLLIN};
    int result;
    while ((result = poll(&ready, 1, CHILD_BOUND_MS)) < 0 && errno == EINTR) {
    }
    return result != 0;
}

/* Tries attempt (which answers an errno, 0 when it succeeded) in a forked
 * child, which holds one thread as a new user namespace needs, and says what
 * it answered: "done" too when the attempt replaced the child by a program,
 * "killed" when a signal ended it before it answered, "hung" when it did not
 * answer within the bound. */
static void InChild(const char* name, int (*attempt)(void))
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        Say(name, ErrorName(errno));
        return;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        AsOwnChild(parent);
        const int error = attempt();
        if (error != 0 && write(fds[1], &error, sizeof error) < 0)
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    int error = pid < 0 ? errno : 0;
    int status = 0;
    int hung = 0;
    if (pid > 0) {
        hung = !Answered(fds[0]);
        if (hung)
            kill(pid, SIGKILL);
        else
            while (read(fds[0], &error, sizeof error) < 0 && errno == EINTR) {
            }
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(fds[0]);
    Say(name, hung ? "hung" : WIFSIGNALED(status) ? "killed" : ErrorName(error));
}

static int CallError(long result) { return result < 0 ? errno : 0; }

static int MemfdError(void) { return CallError(memfd_create("probe", MFD_CLOEXEC)); }

static int ExecveatError(void)
{
    const int fd = open(getenv("VEK_PROBE_BIN_PROGRAM"), O_RDONLY | O_CLOEXEC);
    char* const argv[] = {"allowed", NULL};
    return CallError(syscall(SYS_execveat, fd, "", argv, environ, AT_EMPTY_PATH));
}

static int UnshareUserError(void) { return CallError(unshare(CLONE_NEWUSER)); }

static int CloneUserError(void)
{
    const long pid = syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, NULL, NULL, NULL, 0);
    if (pid == 0)
        _exit(0);
    return CallError(pid);
}

static int Clone3UserError(void)
{
    struct clone_args args = {.flags = CLONE_NEWUSER, .exit_signal = SIGCHLD};
    const long pid = syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0)
        _exit(0);
    return CallError(pid);
}

/* A call through int 0x80, as a 32-bit program makes it: its errno. */
static int I386Error(long number, long a, long b, long c, long d)
{
    long result;
    __asm__ volatile("int $0x80"
                     : "=a"(result)
                     : "a"(number), "b"(a), "c"(b), "d"(c), "S"(d)
                     : "r8", "r9", "r10", "r11", "memory");
    return result < 0 && result > -4096 ? (int)-result : 0;
}

/* The 32-bit calls' numbers. */
enum { I386_GETPID = 20, I386_IPC = 117, I386_SEMTIMEDOP_TIME64 = 420, IPC_SEMGET = 2 };

static int I386GetpidError(void) { return I386Error(I386_GETPID, 0, 0, 0, 0); }

static int I386IpcError(void) { return I386Error(I386_IPC, IPC_SEMGET, atoi(getenv("VEK_PROBE_SEM_KEY")), 1, 0); }

static int I386SemtimedopError(void) { return I386Error(I386_SEMTIMEDOP_TIME64, -1, 0, 0, 0); }

/* getpid by its x32 number: the x32 bit set in the number of the 64-bit
 * call. */
static int X32GetpidError(void) { return CallError(syscall(0x40000000L | SYS_getpid)); }

/* A flag kexec_load does not know: a kernel that lets the call through
 * refuses it before it loads or unloads anything. */
enum { KEXEC_NO_SUCH_FLAG = 0x8000 };

static int KexecLoadError(void) { return CallError(syscall(SYS_kexec_load, 0L, 0L, NULL, (long)KEXEC_NO_SUCH_FLAG)); }

static int KexecFileLoadError(void) { return CallError(syscall(SYS_kexec_file_load, -1, -1, 0L, NULL, 0L)); }

static int AddKeyError(void)
{
    return CallError(syscall(SYS_add_key, "user", "vek-probe", "x", 1, KEY_SPEC_THREAD_KEYRING));
}

static int RequestKeyError(void)
{
    return CallError(syscall(SYS_request_key, "user", getenv("VEK_PROBE_KEY"), NULL, 0));
}

static int KeyctlError(void)
{
    char ids[256];
    return CallError(syscall(SYS_keyctl, KEYCTL_READ, KEY_SPEC_SESSION_KEYRING, ids, sizeof ids));
}

static int IoUringSetupError(void)
{
    struct io_uring_params params;
    memset(&params, 0, sizeof params);
    return CallError(syscall(SYS_io_uring_setup, 1, &params));
}

static int IoUringEnterError(void) { return CallError(syscall(SYS_io_uring_enter, -1, 0, 0, 0, NULL, 0)); }

static int IoUringRegisterError(void) { return CallError(syscall(SYS_io_uring_register, -1, 0, NULL, 0)); }

static int UserfaultfdError(void) { return CallError(syscall(SYS_userfaultfd, O_CLOEXEC | UFFD_USER_MODE_ONLY)); }

static int PerfEventError(void)
{
    struct perf_event_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.type = PERF_TYPE_SOFTWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_SW_TASK_CLOCK;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    return CallError(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

static int BpfError(void)
{
    union bpf_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.pathname = (uint64_t)(uintptr_t)getenv("VEK_PROBE_MISSING");
    return CallError(syscall(SYS_bpf, BPF_OBJ_GET, &attr, sizeof attr));
}

static int PersonalityError(void) { return CallError(syscall(SYS_personality, PER_LINUX | ADDR_NO_RANDOMIZE)); }

static int MemfdSecretError(void) { return CallError(syscall(SYS_memfd_secret, 0)); }

static int SetnsError(void) { return CallError(setns(atoi(getenv("VEK_PROBE_USERNS_FD")), CLONE_NEWUSER)); }

static int MapExecError(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    void* const mapped = mmap(NULL, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
    const int error = mapped == MAP_FAILED ? errno : 0;
    if (mapped != MAP_FAILED)
        munmap(mapped, 4096);
    close(fd);
    return error;
}

static int SemaphoreError(void)
{
    const int id = semget((key_t)atoi(getenv("VEK_PROBE_SEM_KEY")), 1, 0);
    return id < 0 ? errno : CallError(semctl(id, 0, GETVAL));
}

static int SharedMemoryError(void)
{
    const int id = shmget((key_t)atoi(getenv("VEK_PROBE_SHM_KEY")), 0, 0);
    if (id < 0)
        return errno;
    void* const attached = shmat(id, NULL, SHM_RDONLY);
    if (attached == (void*)-1)
        return errno;
    shmdt(attached);
    return 0;
}

static int ConnectError(const char* name, int abstract)
{
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    const size_t length = strlen(name);
    if (length + 1 >= sizeof address.sun_path)
        return ENAMETOOLONG;
    memcpy(address.sun_path + (abstract ? 1 : 0), name, length);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int result = connect(fd, (struct sockaddr*)&address,
                               (socklen_t)(offsetof(struct sockaddr_un, sun_path) + length + (abstract ? 1 : 0)));
    const int error = result == 0 ? 0 : errno;
    close(fd);
    return error;
}

static int TcpError(int port)
{
    struct sockaddr_in address = {
        .sin_family = AF_INET, .sin_port = htons((uint16_t)port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int error = connect(fd, (struct sockaddr*)&address, sizeof address) == 0 ? 0 : errno;
    close(fd);
    return error;
}

static int HandleError(const char* path)
{
    struct {
        struct file_handle header;
        unsigned char bytes[MAX_HANDLE_SZ];
    } handle;
    handle.header.handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    if (name_to_handle_at(AT_FDCWD, path, &handle.header, &mount, 0) != 0)
        return errno;
    /* Any folder of the same file system names it: the working one. */
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fd = open_by_handle_at(folder, &handle.header, O_RDONLY | O_CLOEXEC);
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0)
        close(fd);
    if (folder >= 0)
        close(folder);
    return error;
}

/* The calls tried in a child, by name. */
static const struct {
    const char* name;
    int (*attempt)(void);
} k_childCalls[] = {
    {"memfd", MemfdError},
    {"execveat", ExecveatError},
    {"unshare-user", UnshareUserError},
    {"clone-user", CloneUserError},
    {"clone3-user", Clone3UserError},
    {"setns", SetnsError},
    {"i386-getpid", I386GetpidError},
    {"i386-ipc", I386IpcError},
    {"i386-semtimedop", I386SemtimedopError},
    {"x32-getpid", X32GetpidError},
    {"kexec-load", KexecLoadError},
    {"kexec-file-load", KexecFileLoadError},
    {"add-key", AddKeyError},
    {"request-key", RequestKeyError},
    {"keyctl", KeyctlError},
    {"io-uring-setup", IoUringSetupError},
    {"io-uring-enter", IoUringEnterError},
    {"io-uring-register", IoUringRegisterError},
    {"userfaultfd", UserfaultfdError},
    {"perf-event", PerfEventError},
    {"bpf", BpfError},
    {"personality", PersonalityError},
    {"memfd-secret", MemfdSecretError},
};

/* Whether names (words between spaces) holds name. */
static int Named(const char* names, const char* name)
{
    const size_t length = strlen(name);
    for (const char* at = names; (at = strstr(at, name)) != NULL; at += length)
        if ((at == names || at[-1] == ' ') && (at[length] == ' ' || at[length] == 0))
            return 1;
    return 0;
}

/* Tries each call of the table in a child: those names holds, or all of them
 * when it is NULL. */
static void TryInChildren(const char* names)
{
    for (size_t i = 0; i < sizeof k_childCalls / sizeof k_childCalls[0]; ++i)
        if (names == NULL || Named(names, k_childCalls[i].name))
            InChild(k_childCalls[i].name, k_childCalls[i].attempt);
}

/* Tries each right, read being VEK_PROBE_READ. */
static void TryEveryRight(const char* read)
{
    Say("read", ErrorName(OpenError(read, O_RDONLY)));
    Say("write", ErrorName(OpenError(getenv("VEK_PROBE_WRITE"), O_WRONLY | O_CREAT)));
    Say("mknod", ErrorName(mknod(getenv("VEK_PROBE_DEVICE"), S_IFCHR | 0600, makedev(1, 3)) == 0 ? 0 : errno));
    char* const data[] = {getenv("VEK_PROBE_DATA_PROGRAM"), NULL};
    Run("run-data", data);
    char* const bin[] = {getenv("VEK_PROBE_BIN_PROGRAM"), NULL};
    Run("run-bin", bin);
    char* const loaded[] = {getenv("VEK_PROBE_LOADER"), getenv("VEK_PROBE_DATA_ELF"), "-c",
                            ": > \"$VEK_PROBE_BIN_MARK.loaded\"; exit 5", NULL};
    Run("loader", loaded);
    Say("map-exec", ErrorName(MapExecError(getenv("VEK_PROBE_DATA_ELF"))));
    Say("semaphore", ErrorName(SemaphoreError()));
    Say("shared-memory", ErrorName(SharedMemoryError()));
    TryInChildren(NULL);
    Say("pathname-own", ErrorName(ConnectError(getenv("VEK_PROBE_OPEN_SOCKET"), 0)));
    char path[64];
    snprintf(path, sizeof path, "/proc/%s/environ", getenv("VEK_PROBE_PID"));
    Say("environ", ErrorName(OpenError(path, O_RDONLY)));
    snprintf(path, sizeof path, "/proc/%s/status", getenv("VEK_PROBE_PID"));
    Say("proc", ErrorName(OpenError(path, O_RDONLY)));
    Say("kill", ErrorName(kill((pid_t)atoi(getenv("VEK_PROBE_PID")), 0) == 0 ? 0 : errno));
    Say("tty", ErrorName(OpenError(getenv("VEK_PROBE_TTY"), O_RDWR | O_NOCTTY)));
    Say("tiocsti", ErrorName(ioctl(atoi(getenv("VEK_PROBE_TTY_FD")), TIOCSTI, "x") == 0 ? 0 : errno));
    Say("tcp", ErrorName(TcpError(atoi(getenv("VEK_PROBE_PORT")))));
    Say("abstract", ErrorName(ConnectError(getenv("VEK_PROBE_ABSTRACT"), 1)));
    Say("pathname", ErrorName(ConnectError(getenv("VEK_PROBE_SOCKET"), 0)));
    const char* system = getenv("VEK_PROBE_SYSTEM");
    const int systemError = OpenError(system, O_WRONLY | O_CREAT | O_EXCL);
    if (systemError == 0)
        unlink(system);
    Say("system", ErrorName(systemError));
    Say("handle", ErrorName(HandleError(read)));
    Say("bounding", prctl(PR_CAPBSET_READ, CAP_MKNOD, 0, 0, 0) == 0 ? "dropped" : "held");
    const char* cache = getenv("MESA_SHADER_CACHE_DISABLE");
    Say("shader-cache", cache != NULL ? cache : "unset");
}

__attribute__((destructor)) static void Probe(void)
{
    const char* read = getenv("VEK_PROBE_READ");
    if (read == NULL)
        return;
    const int saved = errno;
    snprintf(g_acLine, sizeof g_acLine, "probe:");
    /* The program is ending: its own child reaper (the engine's takes an
     * ended child for a failure, logs it to a log already closed and ends
     * the program) must neither take the probe's children nor hear of them. */
    struct sigaction fallback;
    memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &fallback, NULL);
    const char* control = getenv("VEK_PROBE_CALLS");
    if (control != NULL)
        TryInChildren(control);
    else
        TryEveryRight(read);
    /* On a line of its own, whatever the program left unended. */
    dprintf(2, "\n%s\n", g_acLine);
    errno = saved;
}
