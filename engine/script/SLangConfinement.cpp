#include "engine/script/SLangConfinement.h"

#include "engine/base/EngineTrace.h"

#include <fcntl.h>
#include <slang.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

// The interpreter's functions that reach the system. The core defines some
// of them; the rest belong to modules the engine never starts, and are
// refused by name all the same, so the log says what a script tried.
constexpr const char* k_aszRefused[] = {
    // the shell and processes
    "system", "system_intr", "popen", "pclose", "kill", "killpg", "signal", "alarm", "sigprocmask", "sigsuspend",
    "getitimer", "setitimer", "sleep", "times", "uname", "umask", "getpid", "getppid", "getpgid", "getpgrp", "setpgid",
    "getsid", "setsid", "getuid", "geteuid", "getgid", "getegid", "setuid", "setgid", "getpriority", "setpriority",
    "getrusage",
    // the environment
    "getenv", "putenv", "get_environ",
    // files, through streams and descriptors
    "fopen", "fdopen", "fclose", "fgets", "fgetslines", "fputs", "fputslines", "fprintf", "printf", "fread",
    "fread_bytes", "fwrite", "fseek", "ftell", "feof", "ferror", "clearerr", "fflush", "setvbuf", "fileno", "_fileno",
    "open", "close", "_close", "read", "write", "lseek", "dup_fd", "dup2_fd", "isatty", "ttyname", "flock",
    // folders and names
    "access", "chdir", "getcwd", "mkdir", "rmdir", "mkfifo", "listdir", "remove", "rename", "hardlink", "symlink",
    "readlink", "stat_file", "lstat_file", "statvfs", "chmod", "chown", "lchown", "utime",
    // loading code other than through the adapter's loader
    "evalfile", "autoload", "byte_compile_file", "import", "set_slang_load_path", "get_slang_load_path",
    "add_doc_file", "set_doc_files", "get_doc_files", "get_doc_string_from_file", "get_import_module_path",
    "set_import_module_path",
    // the rest of the file and error-number modules
    "stat_is", "errno_string",
#ifndef VEK_SLANG_CLASS_HOOKS_FOR_TESTS
    // the hooks of a script's own types: code the interpreter runs for their
    // values at moments no script chose, as a value is freed (a destroy
    // method), converted, indexed or operated on, wherever that happens (the
    // tests' build of the engine offers them, to run code as a value is freed)
    "__add_aget", "__add_aput", "__add_binary", "__add_destroy", "__add_string", "__add_typecast",
    "__add_unary",
#endif
};

constexpr std::size_t k_iRefused = sizeof k_aszRefused / sizeof k_aszRefused[0];

// The script whose code runs, for the refusal lines; none outside a run.
const char* s_pszRunning = nullptr;

const char* RunningName() { return s_pszRunning != nullptr ? s_pszRunning : ""; }

void RefuseCall(const char* pszFunction)
{
    SLdo_pop_n(static_cast<unsigned int>(SLang_Num_Function_Args));  // its arguments
    engine::TraceError("Refused %s() to the S-Lang script '%s'\n", pszFunction, RunningName());
    SLang_verror(SL_Forbidden_Error, "%s() is not offered to page scripts", pszFunction);
}

// One refusal per name: the interpreter tells an intrinsic nothing of the
// name it was called by.
template <std::size_t N>
void Refuse()
{
    RefuseCall(k_aszRefused[N]);
}

template <std::size_t... N>
constexpr std::array<SLang_Intrin_Fun_Type, k_iRefused + 1> RefusalTable(std::index_sequence<N...>)
{
    return {{MAKE_INTRINSIC_0(k_aszRefused[N], Refuse<N>, SLANG_VOID_TYPE)..., SLANG_END_INTRIN_FUN_TABLE}};
}

// The interpreter keeps pointers into the table it is given.
std::array<SLang_Intrin_Fun_Type, k_iRefused + 1> s_Refusals = RefusalTable(std::make_index_sequence<k_iRefused>());

// The constants of the modules the engine never starts, with the values
// those modules give them: a script that names one still loads.
#define VEK_CONSTANT(name) MAKE_ICONSTANT(#name, name)
SLang_IConstant_Type s_Constants[] = {
    // error numbers
    VEK_CONSTANT(E2BIG), VEK_CONSTANT(EACCES), VEK_CONSTANT(EADDRINUSE), VEK_CONSTANT(EADDRNOTAVAIL),
    VEK_CONSTANT(EADV), VEK_CONSTANT(EAFNOSUPPORT), VEK_CONSTANT(EAGAIN), VEK_CONSTANT(EALREADY), VEK_CONSTANT(EBADE),
    VEK_CONSTANT(EBADF), VEK_CONSTANT(EBADFD), VEK_CONSTANT(EBADMSG), VEK_CONSTANT(EBADR), VEK_CONSTANT(EBADRQC),
    VEK_CONSTANT(EBADSLT), VEK_CONSTANT(EBFONT), VEK_CONSTANT(EBUSY), VEK_CONSTANT(ECHILD), VEK_CONSTANT(ECHRNG),
    VEK_CONSTANT(ECOMM), VEK_CONSTANT(ECONNABORTED), VEK_CONSTANT(ECONNREFUSED), VEK_CONSTANT(ECONNRESET),
    VEK_CONSTANT(EDEADLK), VEK_CONSTANT(EDESTADDRREQ), VEK_CONSTANT(EDOM), VEK_CONSTANT(EDOTDOT), VEK_CONSTANT(EDQUOT),
    VEK_CONSTANT(EEXIST), VEK_CONSTANT(EFAULT), VEK_CONSTANT(EFBIG), VEK_CONSTANT(EHOSTDOWN),
    VEK_CONSTANT(EHOSTUNREACH), VEK_CONSTANT(EIDRM), VEK_CONSTANT(EILSEQ), VEK_CONSTANT(EINPROGRESS),
    VEK_CONSTANT(EINTR), VEK_CONSTANT(EINVAL), VEK_CONSTANT(EIO), VEK_CONSTANT(EISCONN), VEK_CONSTANT(EISDIR),
    VEK_CONSTANT(EISNAM), VEK_CONSTANT(EL2HLT), VEK_CONSTANT(EL2NSYNC), VEK_CONSTANT(EL3HLT), VEK_CONSTANT(EL3RST),
    VEK_CONSTANT(ELIBACC), VEK_CONSTANT(ELIBBAD), VEK_CONSTANT(ELIBEXEC), VEK_CONSTANT(ELIBMAX),
    VEK_CONSTANT(ELIBSCN), VEK_CONSTANT(ELNRNG), VEK_CONSTANT(ELOOP), VEK_CONSTANT(EMEDIUMTYPE), VEK_CONSTANT(EMFILE),
    VEK_CONSTANT(EMLINK), VEK_CONSTANT(EMSGSIZE), VEK_CONSTANT(EMULTIHOP), VEK_CONSTANT(ENAMETOOLONG),
    VEK_CONSTANT(ENAVAIL), VEK_CONSTANT(ENETDOWN), VEK_CONSTANT(ENETRESET), VEK_CONSTANT(ENETUNREACH),
    VEK_CONSTANT(ENFILE), VEK_CONSTANT(ENOANO), VEK_CONSTANT(ENOBUFS), VEK_CONSTANT(ENOCSI), VEK_CONSTANT(ENODATA),
    VEK_CONSTANT(ENODEV), VEK_CONSTANT(ENOENT), VEK_CONSTANT(ENOEXEC), VEK_CONSTANT(ENOLCK), VEK_CONSTANT(ENOLINK),
    VEK_CONSTANT(ENOMEDIUM), VEK_CONSTANT(ENOMEM), VEK_CONSTANT(ENOMSG), VEK_CONSTANT(ENONET), VEK_CONSTANT(ENOPKG),
    VEK_CONSTANT(ENOPROTOOPT), VEK_CONSTANT(ENOSPC), VEK_CONSTANT(ENOSR), VEK_CONSTANT(ENOSTR), VEK_CONSTANT(ENOSYS),
    VEK_CONSTANT(ENOTBLK), VEK_CONSTANT(ENOTCONN), VEK_CONSTANT(ENOTDIR), VEK_CONSTANT(ENOTEMPTY),
    VEK_CONSTANT(ENOTNAM), VEK_CONSTANT(ENOTSOCK), VEK_CONSTANT(ENOTTY), VEK_CONSTANT(ENOTUNIQ), VEK_CONSTANT(ENXIO),
    VEK_CONSTANT(EOPNOTSUPP), VEK_CONSTANT(EOVERFLOW), VEK_CONSTANT(EPERM), VEK_CONSTANT(EPFNOSUPPORT),
    VEK_CONSTANT(EPIPE), VEK_CONSTANT(EPROTO), VEK_CONSTANT(EPROTONOSUPPORT), VEK_CONSTANT(EPROTOTYPE),
    VEK_CONSTANT(ERANGE), VEK_CONSTANT(EREMCHG), VEK_CONSTANT(EREMOTE), VEK_CONSTANT(EREMOTEIO),
    VEK_CONSTANT(ERESTART), VEK_CONSTANT(EROFS), VEK_CONSTANT(ESHUTDOWN), VEK_CONSTANT(ESOCKTNOSUPPORT),
    VEK_CONSTANT(ESPIPE), VEK_CONSTANT(ESRCH), VEK_CONSTANT(ESRMNT), VEK_CONSTANT(ESTALE), VEK_CONSTANT(ESTRPIPE),
    VEK_CONSTANT(ETIME), VEK_CONSTANT(ETIMEDOUT), VEK_CONSTANT(ETOOMANYREFS), VEK_CONSTANT(ETXTBSY),
    VEK_CONSTANT(EUCLEAN), VEK_CONSTANT(EUNATCH), VEK_CONSTANT(EUSERS), VEK_CONSTANT(EWOULDBLOCK),
    VEK_CONSTANT(EXDEV), VEK_CONSTANT(EXFULL),
    // modes, access, opening, seeking, locks, buffering
    VEK_CONSTANT(S_IRGRP), VEK_CONSTANT(S_IROTH), VEK_CONSTANT(S_IRUSR), VEK_CONSTANT(S_IRWXG),
    VEK_CONSTANT(S_IRWXO), VEK_CONSTANT(S_IRWXU), VEK_CONSTANT(S_IWGRP), VEK_CONSTANT(S_IWOTH),
    VEK_CONSTANT(S_IWUSR), VEK_CONSTANT(S_IXGRP), VEK_CONSTANT(S_IXOTH), VEK_CONSTANT(S_IXUSR),
    VEK_CONSTANT(ST_NOSUID), VEK_CONSTANT(ST_RDONLY), VEK_CONSTANT(F_OK), VEK_CONSTANT(R_OK), VEK_CONSTANT(W_OK),
    VEK_CONSTANT(X_OK), VEK_CONSTANT(O_APPEND), VEK_CONSTANT(O_CREAT), VEK_CONSTANT(O_EXCL),
    VEK_CONSTANT(O_NOCTTY), VEK_CONSTANT(O_NONBLOCK), VEK_CONSTANT(O_RDONLY), VEK_CONSTANT(O_RDWR),
    VEK_CONSTANT(O_TRUNC), VEK_CONSTANT(O_WRONLY), MAKE_ICONSTANT("O_BINARY", 0), MAKE_ICONSTANT("O_TEXT", 0),
    VEK_CONSTANT(SEEK_CUR), VEK_CONSTANT(SEEK_END), VEK_CONSTANT(SEEK_SET), VEK_CONSTANT(LOCK_EX),
    VEK_CONSTANT(LOCK_NB), VEK_CONSTANT(LOCK_SH), VEK_CONSTANT(LOCK_UN), VEK_CONSTANT(_IOFBF), VEK_CONSTANT(_IOLBF),
    VEK_CONSTANT(_IONBF),
    // processes, timers and signals
    VEK_CONSTANT(PRIO_PGRP), VEK_CONSTANT(PRIO_PROCESS), VEK_CONSTANT(PRIO_USER), VEK_CONSTANT(RUSAGE_CHILDREN),
    VEK_CONSTANT(RUSAGE_SELF), VEK_CONSTANT(ITIMER_PROF), VEK_CONSTANT(ITIMER_REAL), VEK_CONSTANT(ITIMER_VIRTUAL),
    VEK_CONSTANT(SIGABRT), VEK_CONSTANT(SIGALRM), VEK_CONSTANT(SIGBUS), VEK_CONSTANT(SIGCHLD),
    VEK_CONSTANT(SIGCONT), VEK_CONSTANT(SIGFPE), VEK_CONSTANT(SIGHUP), VEK_CONSTANT(SIGILL), VEK_CONSTANT(SIGINT),
    VEK_CONSTANT(SIGIO), VEK_CONSTANT(SIGIOT), VEK_CONSTANT(SIGKILL), VEK_CONSTANT(SIGPIPE), VEK_CONSTANT(SIGPOLL),
    VEK_CONSTANT(SIGPROF), VEK_CONSTANT(SIGPWR), VEK_CONSTANT(SIGQUIT), VEK_CONSTANT(SIGSEGV),
    VEK_CONSTANT(SIGSTKFLT), VEK_CONSTANT(SIGSTOP), VEK_CONSTANT(SIGSYS), VEK_CONSTANT(SIGTERM),
    VEK_CONSTANT(SIGTRAP), VEK_CONSTANT(SIGTSTP), VEK_CONSTANT(SIGTTIN), VEK_CONSTANT(SIGTTOU), VEK_CONSTANT(SIGURG),
    VEK_CONSTANT(SIGUSR1), VEK_CONSTANT(SIGUSR2), VEK_CONSTANT(SIGVTALRM), VEK_CONSTANT(SIGWINCH),
    VEK_CONSTANT(SIGXCPU), VEK_CONSTANT(SIGXFSZ), VEK_CONSTANT(SIG_BLOCK), VEK_CONSTANT(SIG_SETMASK),
    VEK_CONSTANT(SIG_UNBLOCK), MAKE_ICONSTANT("SIG_DFL", 0), MAKE_ICONSTANT("SIG_IGN", 1),
    MAKE_ICONSTANT("SIG_APP", 2), SLANG_END_ICONST_TABLE};
#undef VEK_CONSTANT

// A script reaches no call that sets it.
int s_iErrno = 0;

// The stream types and streams of the modules not started: a script that
// names them loads; nothing it can call takes them.
int s_iNoStream = 0;

void DestroyNoStream(SLtype, VOID_STAR) {}

int DeclareTheRest()
{
    if (SLadd_iconstant_table(s_Constants, nullptr) == -1 ||
        SLadd_intrinsic_variable("errno", &s_iErrno, SLANG_INT_TYPE, 1) == -1)
        return -1;
    for (const char* pszType : {"File_Type", "FD_Type"}) {
        SLang_Class_Type* pClass = SLclass_allocate_class(pszType);
        if (pClass == nullptr || SLclass_set_destroy_function(pClass, DestroyNoStream) == -1 ||
            SLclass_register_class(pClass, SLANG_VOID_TYPE, sizeof(VOID_STAR), SLANG_CLASS_TYPE_MMT) == -1)
            return -1;
    }
    for (const char* pszStream : {"stdin", "stdout", "stderr"})
        if (SLadd_intrinsic_variable(pszStream, &s_iNoStream, SLANG_NULL_TYPE, 1) == -1)
            return -1;
    return 0;
}

// True when no field of the format (its width or precision, as digits)
// passes k_iFormatField.
bool FieldsWithin(const char* pszFormat)
{
    const auto number = [](const char*& p) {
        long lValue = 0;
        for (; std::isdigit(static_cast<unsigned char>(*p)) != 0; ++p)
            lValue = lValue > slangconfine::k_iFormatField ? lValue : lValue * 10 + (*p - '0');
        return lValue;
    };
    for (const char* p = pszFormat; (p = std::strchr(p, '%')) != nullptr;) {
        ++p;
        if (*p == '%') {
            ++p;
            continue;
        }
        for (int iPass = 0; iPass < 2; ++iPass) {  // a second time after "N$"
            while (*p != '\0' && std::strchr("-+ #0'I", *p) != nullptr)
                ++p;
            if (number(p) > slangconfine::k_iFormatField)
                return false;
            if (*p != '$')
                break;
            ++p;
        }
        if (*p == '.') {
            ++p;
            if (number(p) > slangconfine::k_iFormatField)
                return false;
        }
    }
    return true;
}

int RefuseFormat(char* pszOut, std::size_t uiSize, const char* pszFormat)
{
    if (pszOut != nullptr && uiSize > 0)
        *pszOut = '\0';
    engine::TraceError("Refused the format '%.40s' to the S-Lang script '%s': a field past %d characters\n", pszFormat,
                       RunningName(), slangconfine::k_iFormatField);
    SLang_verror(SL_LimitExceeded_Error, "a format field past %d characters", slangconfine::k_iFormatField);
    return 0;
}

}  // namespace

namespace slangconfine {

int StartInterpreter()
{
    if (SLang_init_slang() == -1 || SLang_init_slmath() == -1 || SLang_init_array() == -1 ||
        SLang_init_ospath() == -1 || DeclareTheRest() == -1)
        return -1;
    return SLadd_intrin_fun_table(s_Refusals.data(), nullptr);
}

RunningScript::RunningScript(const char* pszPath, const char* pszFunction, std::chrono::milliseconds time)
    : m_pszOuter(s_pszRunning),
      m_pszFunction(pszFunction),
      m_Own(time),
      m_bSpent(slangbounds::Spent() != slangbounds::Stop::None)
{
    s_pszRunning = pszPath;
}

RunningScript::~RunningScript()
{
    const slangbounds::Stop eStop = m_bSpent ? slangbounds::Stop::None : m_Run.Stopped();
    const std::string where = m_pszFunction != nullptr ? std::string("in ") + m_pszFunction + "()" : "at its load";
    // A run bounded alone is said to pass its own bound; one of a command's
    // runs, the bound the command's scripts share.
    const bool bAlone = m_Own.Counts();
    switch (eStop) {
    case slangbounds::Stop::Time:
        engine::TraceError("Stopped the S-Lang script '%s' %s: %s %lld ms\n", RunningName(), where.c_str(),
                           bAlone ? "it ran past its" : "the scripts of its command ran past their",
                           static_cast<long long>(slangbounds::BoundTime().count()));
        break;
    case slangbounds::Stop::Memory:
        engine::TraceError("Stopped the S-Lang script '%s' %s: %s memory (%zu MB a %s, %zu MB in all)\n",
                           RunningName(), where.c_str(), bAlone ? "it passed its" : "the scripts of its command passed their",
                           slangbounds::k_uiRunMemory >> 20, bAlone ? "run" : "command", slangbounds::k_uiMemory >> 20);
        break;
    case slangbounds::Stop::None: break;
    }
    s_pszRunning = m_pszOuter;
}

}  // namespace slangconfine

extern "C" int VekSLangSprintf(char* pszOut, const char* pszFormat, ...)
{
    if (!FieldsWithin(pszFormat))
        return RefuseFormat(pszOut, 1, pszFormat);
    va_list args;
    va_start(args, pszFormat);
    const int iWritten = std::vsprintf(pszOut, pszFormat, args);
    va_end(args);
    return iWritten;
}

extern "C" int VekSLangVsnprintf(char* pszOut, std::size_t uiSize, const char* pszFormat, va_list args)
{
    if (!FieldsWithin(pszFormat))
        return RefuseFormat(pszOut, uiSize, pszFormat);
    return std::vsnprintf(pszOut, uiSize, pszFormat, args);
}

extern "C" char* VekSLangGetenv(const char* pszName)
{
    if (s_pszRunning != nullptr)
        engine::TraceError("Refused the environment variable '%s' to the S-Lang script '%s'\n",
                           pszName != nullptr ? pszName : "", s_pszRunning);
    return nullptr;
}
