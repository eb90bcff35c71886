#include "engine/script/SLangConfinement.h"

#include "engine/base/EngineTrace.h"

#include <slang.h>

#include <array>
#include <cstddef>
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
    "add_doc_file", "set_doc_files", "get_doc_files", "get_doc_string_from_file"};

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

}  // namespace

namespace slangconfine {

int StartInterpreter()
{
    if (SLang_init_slang() == -1 || SLang_init_slmath() == -1 || SLang_init_array() == -1)
        return -1;
    return SLadd_intrin_fun_table(s_Refusals.data(), nullptr);
}

RunningScript::RunningScript(const char* pszPath) : m_pszOuter(s_pszRunning) { s_pszRunning = pszPath; }

RunningScript::~RunningScript() { s_pszRunning = m_pszOuter; }

}  // namespace slangconfine

extern "C" char* VekSLangGetenv(const char* pszName)
{
    if (s_pszRunning != nullptr)
        engine::TraceError("Refused the environment variable '%s' to the S-Lang script '%s'\n",
                           pszName != nullptr ? pszName : "", s_pszRunning);
    return nullptr;
}
