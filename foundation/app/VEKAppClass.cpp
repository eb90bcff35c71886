/*
 * Prepares a daemon process and gives it its event log and configuration table. The constructors
 * run Initialize, which sets the scheduling level, then the signal handling, then makes the log
 * behind g_pEELog and opens the table; the form with a command line reads its options afterwards,
 * because they open that log. Problems with priorities or the table are reported on the console
 * and start-up goes on, while a wrong working directory or a bad option ends the process. The
 * configuration calls then work on the one table the object holds.
 */
#include "foundation/app/VEKAppClass.h"

#include "foundation/log/Console.h"
#include "foundation/core/FloorPaths.h"
#include "foundation/core/VekPaths.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

// Made in this order before main and destroyed in the reverse order.
ErrMsgLog Cerr("./CERR", 1);
EventErrorLog coutt("localhost", "vekc");

EventErrorLog* g_pEELog = nullptr;

namespace {

constexpr const char* k_szConfigTable = "vekcfg";
constexpr const char* k_szDefaultEventLog = "EvEr.log";

void _Say(const std::string& text)
{
    // The text goes in as an argument, so a percent sign in it is not taken as a format. The flush
    // gets the line out before a following exit.
    vek::ConsoleOut("%s", text.c_str());
    vek::ConsoleFlush();
}

}  // namespace

VEKAppClass::VEKAppClass(VEKAppMode eMode) : m_eMode(eMode) { Initialize(); }

VEKAppClass::VEKAppClass(int argc, char** argv, VEKAppMode eMode) : m_eMode(eMode)
{
    Initialize();
    _ReadOptions(argc, argv);
}

VEKAppClass::~VEKAppClass()
{
    delete m_pDB;
    m_pDB = nullptr;
    // Only the log this object made is deleted, and the global pointer is
    // cleared only while it still names that log.
    if (g_pEELog == m_pOwnLog)
        g_pEELog = nullptr;
    delete m_pOwnLog;
    m_pOwnLog = nullptr;
}

void VEKAppClass::mySigUsr1Handler(int)
{
    // Only an async-signal-safe end: the interrupted code may be in the
    // middle of a record write, so no destructor or stdio may run now.
    // Committed records and flushed log lines are already on disk.
    _exit(k_iSigUsr1ExitStatus);
}

int VEKAppClass::Run() { return 0; }

void VEKAppClass::_RequireWorkingDirectory()
{
    std::string workingDirectory;
    // PWD keeps the path as the shell spelled it, links included; getcwd is asked only when it is
    // not set, and the buffer it allocates must be freed.
    if (const char* pszPwd = std::getenv("PWD"))
        workingDirectory = pszPwd;
    else if (char* pszCwd = getcwd(nullptr, 0)) {
        workingDirectory = pszCwd;
        std::free(pszCwd);
    }
    _Say("Working Directory=" + vek::SystemPath(workingDirectory) + "\n");
    if (workingDirectory != vek::FixedPath(vek::k_szProgramFolder).str()) {
        _Say("Nexo Tesq Host Software must be run from /zdn/bin\n");
        std::exit(1);
    }
}

// The normal non-degrading level: the ordinary time-sharing class at nice 0.
// Raising the priority back to it needs the privilege to do so.
void VEKAppClass::_SetNormalPriority()
{
    // SCHED_OTHER takes no priority but 0, which the empty braces give.
    const sched_param normal{};
    if (sched_setscheduler(0, SCHED_OTHER, &normal) != 0 || setpriority(PRIO_PROCESS, 0, 0) != 0)
        _Say("VEKAppClass::Initialize| ERROR calling schedctl(NDPRI, 0, NDPNORMMIN)\n");
    else
        _Say("VEKAppClass::Initialize| schedctl(NDPRI, 0, " + std::to_string(k_iNormalPriority) + ")\n");
}

void VEKAppClass::_SetRoundRobinPriority()
{
    const int iPriority = sched_get_priority_max(SCHED_RR);
    if (iPriority < 0)
        return;
    sched_param param{};
    param.sched_priority = iPriority;
    // If this is refused, the process stays at the level _SetNormalPriority left it with.
    if (sched_setscheduler(0, SCHED_RR, &param) != 0)
        _Say("VEKAppClass::Initialize| ERROR calling sched_setscheduler(SCHED_RR, " + std::to_string(iPriority) +
             ")\n");
}

int VEKAppClass::Initialize()
{
    if (m_eMode == g_eControllerFrame)
        _RequireWorkingDirectory();

    if (m_eMode != g_eKeepPriorityFrame)
        _SetNormalPriority();
    if (m_eMode == g_eControllerFrame)
        _SetRoundRobinPriority();

    // Writing to a closed pipe or socket now fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction usr1 {};
    usr1.sa_handler = mySigUsr1Handler;
    sigemptyset(&usr1.sa_mask);
    sigaction(SIGUSR1, &usr1, nullptr);

    // A failed allocation leaves g_pEELog null, which _ReadOptions checks. A second object's log
    // takes over the global pointer.
    m_pOwnLog = new (std::nothrow) EventErrorLog();
    g_pEELog = m_pOwnLog;

    m_pDB = new (std::nothrow) Table<GCFG, DB_CTree>(k_szConfigTable);
    if (m_pDB == nullptr || m_pDB->Error() != k_iDbOk)
        _Say(std::string("Error attempting to open table ") + ApplicationName + "\n");
    return 1;
}

void VEKAppClass::_ReadOptions(int argc, char** argv)
{
    bool bScreen = false;
    const char* pszFile = k_szDefaultEventLog;
    // Restarts getopt at the first argument, should the program have scanned its options before.
    optind = 1;
    int iOption;
    // The leading colon keeps getopt silent and makes it return ':' for a missing argument, with
    // the letter in optopt.
    while ((iOption = getopt(argc, argv, ":pf:n")) != -1) {
        switch (iOption) {
        case 'p': bScreen = true; break;
        // -f and -n overwrite each other, so the last one counts: -n -f x.log opens x.log.
        case 'f': pszFile = optarg; break;
        case 'n': pszFile = nullptr; break;
        default:
            if (iOption == ':')
                _Say(std::string("Option -") + static_cast<char>(optopt) + " requires an argument\n");
            else
                _Say(std::string("Unrecognized option: -") + static_cast<char>(optopt) + "\n");
            _Say(std::string("Usage: ") + argv[0] +
                 " [-p] [-f<logfile>] [-n]\n"
                 "  -p -> Print to screen\n"
                 "  -f -> Print to specified file\n"
                 "  -n -> Do not print to any file\n"
                 " No arguments ->  Print to EvEr.log file\n");
            std::exit(1);
        }
    }
    if (g_pEELog == nullptr)
        return;
    if (pszFile != nullptr)
        g_pEELog->Open(pszFile, 0, argv[0], 0);
    if (bScreen)
        g_pEELog->SetScreenPrintOn();
}

int VEKAppClass::GetConfigurationItem(const char* ModuleClass, const char*, void* ConfigStruct)
{
    if (m_pDB == nullptr) {
        _Say("Can't find entry in configuration database. Error:" + std::to_string(k_iDbNoKit) + "\n");
        return k_iDbNoKit;
    }
    // Find selects the record and Read fills the caller's struct, so ConfigStruct must point to a
    // whole GCFG.
    int r = m_pDB->Find(ModuleClass);
    if (r != k_iDbOk) {
        _Say("Can't find entry in configuration database. Error:" + std::to_string(r) + "\n");
        return r;
    }
    r = m_pDB->Read(static_cast<GCFG*>(ConfigStruct));
    if (r != k_iDbOk) {
        _Say("Can't read entry in configuration database. Error:" + std::to_string(r) + "\n");
        return r;
    }
    return 0;
}

int VEKAppClass::WriteConfigurationItem(const char* ModuleClass, const char*, void* ConfigStruct)
{
    if (m_pDB == nullptr || ConfigStruct == nullptr)
        return -1;
    return m_pDB->Update(ModuleClass, *static_cast<const GCFG*>(ConfigStruct)) == k_iDbOk ? 0 : -1;
}
