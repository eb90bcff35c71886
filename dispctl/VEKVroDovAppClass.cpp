/*
 * Runs the display engine as a child process and carries out the commands that YMR sends over one
 * connection. The constructor sets the signal handlers first, then opens the database, the log and
 * the connection, and starts the engine; Run then loops over receive, parse, acknowledge and
 * execute. LOAD and RUN are tied together by szLoadedFlavor and m_iLastCommandCode, which decide
 * whether a RUN is accepted. m_DovChildPid is shared with the signal handlers, which kill or
 * forget the engine through it. KillDovrik and LoadDovrik form a pair that Run uses to replace the
 * engine once m_RunCount passes KILLCOUNT.
 */
#include "dispctl/VEKVroDovAppClass.h"

#include "dispctl/CtlRecords.h"
#include "dispctl/RunCommand.h"
#include "foundation/core/FloorPaths.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekFiles.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekPaths.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/log/Console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace controller {

unsigned KILLCOUNT = VEKVroDovAppClass::k_uiDefaultKillCount;
// Flavour name of the last LOAD carried out that no RUN has used yet. _Load fills it, _Run
// compares against it and clears it, so it is empty when nothing waits to be played.
char szLoadedFlavor[256] = "";
const char* const VER_STRING = "VRODOV 1.40.00s";

// 0 means there is no engine to signal. The type is volatile sig_atomic_t because the SIGCHLD
// handler may clear it between any two steps of the normal code.
volatile sig_atomic_t VEKVroDovAppClass::m_DovChildPid = 0;
unsigned VEKVroDovAppClass::m_RunCount = 0;

namespace {

const char* const k_pszLOAD_COMMAND = "LOAD";
const char* const k_pszRUN_COMMAND = "RUN";
const char* const k_pszSTOP_COMMAND = "STOP";
const char* const k_pszSTART_PE_COMMAND = "START_PE";
const char* const k_pszKILL_COMMAND = "KILL";
const char* const k_pszKILLALL_COMMAND = "KILLALL";
const char* const k_pszQUIT_COMMAND = "QUIT";
const char* const k_pszREBOOT_COMMAND = "REBOOT";

constexpr const char* k_szAck = "RA";
constexpr const char* k_szTokenDelims = " \n\t";

// The signals whose default action ends the process and that can be caught.
constexpr int k_aiEndingSignals[] = {SIGSEGV, SIGTERM, SIGINT, SIGHUP,  SIGQUIT,
                                     SIGBUS,  SIGFPE,  SIGILL, SIGABRT, SIGALRM};

// Starts the engine as a child that the kernel kills when the controller
// ends in a way no handler sees (SIGKILL). Returns its pid, or 0 with errno
// set when it could not be started (the child reports a failed exec through
// a pipe that the exec closes).
pid_t SpawnEngine(const std::string& program, char* const argv[])
{
    int aiReport[2];
    if (::pipe2(aiReport, O_CLOEXEC) != 0)
        return 0;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(aiReport[0]);
        // The engine gets 0 to 2 and nothing else the controller holds.
        vek::CloseOnExecAllButStandard();
        // PR_SET_PDEATHSIG only covers a parent that ends after the call. If the controller ended
        // between fork and prctl, the child has another parent by now, getppid differs, and the
        // engine is not started.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent)
            ::execv(program.c_str(), argv);
        const int iError = errno;
        ssize_t iIgnored = ::write(aiReport[1], &iError, sizeof iError);
        (void)iIgnored;
        // _exit rather than exit, since the child still holds copies of the controller's exit
        // handlers and stdio buffers, which must not run or be written twice.
        _exit(127);
    }
    // Kept because close and read below may change errno. The parent's own write end has to be
    // closed before the read, or the read would wait forever for an end of file after a good exec.
    const int iForkError = errno;
    ::close(aiReport[1]);
    int iChildError = 0;
    ssize_t n;
    while ((n = ::read(aiReport[0], &iChildError, sizeof iChildError)) < 0 && errno == EINTR) {
    }
    ::close(aiReport[0]);
    if (pid < 0 || n > 0) {
        // A child that could not exec has ended; the SIGCHLD handler reaps it.
        errno = pid < 0 ? iForkError : iChildError;
        return 0;
    }
    return pid;
}

constexpr const char* k_szRegistrationFailed = "VD|VEKVroDovAppClass::Run|Failed to ack-NexoData to YMR";

// Sleeps the whole time even when signals (the engine's end) interrupt.
void Pause(unsigned uiSeconds)
{
    // nanosleep stores the unslept time back into left, so after a signal at 1.5 of 5 seconds the
    // next turn sleeps the remaining 3.5.
    timespec left{static_cast<time_t>(uiSeconds), 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Async-signal-safe output: the text and, when bNumber, the number.
void SafeLine(const char* pszText, long lNumber, bool bNumber)
{
    // Built by hand because printf and the like may not be called in a signal handler. The text is
    // cut at 136 characters, which leaves 24 for a sign, up to 20 digits and the newline.
    char buffer[160];
    size_t n = 0;
    for (const char* p = pszText; *p != '\0' && n < sizeof buffer - 24; ++p)
        buffer[n++] = *p;
    if (bNumber) {
        char digits[24];
        size_t d = 0;
        unsigned long u = lNumber < 0 ? static_cast<unsigned long>(-lNumber) : static_cast<unsigned long>(lNumber);
        do {
            digits[d++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (lNumber < 0)
            buffer[n++] = '-';
        while (d > 0)
            buffer[n++] = digits[--d];
    }
    buffer[n++] = '\n';
    ssize_t iIgnored = ::write(STDOUT_FILENO, buffer, n);
    (void)iIgnored;
}

}  // namespace

const VEKVroDovAppClass::Command VEKVroDovAppClass::k_aCommands[] = {
    {k_iLOAD, k_pszLOAD_COMMAND},         {k_iRUN, k_pszRUN_COMMAND},       {k_iSTOP, k_pszSTOP_COMMAND},
    {k_iSTART_PE, k_pszSTART_PE_COMMAND}, {k_iKILL, k_pszKILL_COMMAND},     {k_iKILLALL, k_pszKILLALL_COMMAND},
    {k_iQUIT, k_pszQUIT_COMMAND},         {k_iREBOOT, k_pszREBOOT_COMMAND}, {-1, nullptr},
};

void VEKVroDovAppClass::DebugString(const char* pszText) { Say("%s", pszText != nullptr ? pszText : ""); }

void VEKVroDovAppClass::DebugString(const char* pszText, const char* pszValue)
{
    Say("%s%s", pszText != nullptr ? pszText : "", pszValue != nullptr ? pszValue : "");
}

void VEKVroDovAppClass::DebugString(const char* pszText, int iValue)
{
    Say("%s%d", pszText != nullptr ? pszText : "", iValue);
}

void VEKVroDovAppClass::theExitFn()
{
    SafeLine("VD|theExitFn| Killing m_DovChildPid process ", m_DovChildPid, true);
    const pid_t pid = m_DovChildPid;
    // kill with pid 0 would signal the controller's whole process group, so an absent engine has
    // to be skipped.
    if (pid > 0)
        ::kill(pid, SIGKILL);
    SafeLine("VD|theExitFn|Done..", 0, false);
}

void VEKVroDovAppClass::theSigChldHandler(int iSignal)
{
    const int iSavedErrno = errno;
    SafeLine("PE|VEKYmrAppClass::mySigChldHandler|sig was", iSignal, true);
    pid_t pid;
    // SIGCHLD is not queued, so one delivery may stand for several ended children; the loop reaps
    // until none is left, and WNOHANG keeps it from waiting for a running one.
    while ((pid = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
        SafeLine("PE|VEKYmrAppClass::mySigChldHandler|signal from pid", pid, true);
        // The engine's pid is free for reuse from now on.
        if (pid == m_DovChildPid)
            m_DovChildPid = 0;
    }
    // The same handler serves the ending signals. They kill the engine, if the loop above has not
    // just reaped it, and leave with the signal's number as exit status, such as 15 for SIGTERM.
    if (iSignal != SIGCHLD) {
        SafeLine("PE|VEKYmrAppClass::mySigChldHandler|Exiting.$", 0, false);
        const pid_t engine = m_DovChildPid;
        if (engine > 0)
            ::kill(engine, SIGKILL);
        _exit(iSignal);
    }
    errno = iSavedErrno;
}

void VEKVroDovAppClass::theSigUsr1Handler(int)
{
    // The frame's clean stop, with the engine stopped first.
    const pid_t engine = m_DovChildPid;
    if (engine > 0)
        ::kill(engine, SIGKILL);
    _exit(k_iSigUsr1ExitStatus);
}

void VEKVroDovAppClass::InstallSignalHandlers()
{
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets calls such as read go on after a handler returns. nanosleep is not among
    // them, which is why Pause loops. The flag stays in action for the later sigaction calls.
    action.sa_flags = SA_RESTART;
    action.sa_handler = theSigChldHandler;
    sigaction(SIGCHLD, &action, nullptr);
    // Every signal that ends the controller ends its engine first, so a
    // restarted controller finds the engine's port free. No other signal
    // (the engine's own end among them) may cut into that.
    sigfillset(&action.sa_mask);
    for (const int iSignal : k_aiEndingSignals)
        sigaction(iSignal, &action, nullptr);
    action.sa_handler = theSigUsr1Handler;
    sigaction(SIGUSR1, &action, nullptr);
}

// The order matters: the handlers stand before the engine exists, the log is open before the wait
// for YMR so that the wait can be posted to it, and the database is open before LoadDovrik reads
// the reload count. A database or log that fails to open does not stop the construction.
VEKVroDovAppClass::VEKVroDovAppClass()
    : VEKAppClass(g_eControllerFrame), m_Link([this](int) {
          DebugString("VD|VEKVroDovAppClass::OpenYMRConnection | Waiting for YMR....$");
          if (m_bErrlogOpen)
              m_errlog.PostError(2, "Warning: VRO's connection to YMC not yet opened.");
      })
{
    // The frame's SIGUSR1 stop would leave the engine running.
    InstallSignalHandlers();
    m_DovChildPid = 0;
    OpenDifFile();
    OpenErrLogFile();
    m_RunCount = 0;
    OpenYMCConnection();
    LoadDovrik();
    DebugString("VD|VEKVroDovAppClass::VEKVroDovAppClass| Constructor Done.$");
}

// KillDovrik frees the command buffers and m_dovrikCmd itself; the helpers that outlive an engine
// restart are deleted here, along with the record table. KillDovrik pauses twice, so destruction
// takes at least 7 seconds.
VEKVroDovAppClass::~VEKVroDovAppClass()
{
    if (m_bErrlogOpen)
        m_errlog.Close();
    KillDovrik();
    delete m_pPaginator;
    delete m_pAstro;
    delete m_pMoon;
    delete m_pPreload;
    delete m_pRuleCompiler;
    delete g_pDifTable;
    g_pDifTable = nullptr;
    DebugString("VEKVroDovAppClass::VEKVroDovAppClass() Destructor Done.$");
}

// Returns 0 on success and -1 on failure, whereas OpenErrLogFile returns 1 on success and 0 on
// failure.
int VEKVroDovAppClass::OpenDifFile()
{
    const int iError = OpenProcessDifTable();
    if (iError == k_iDbOk)
        return 0;
    Say("VD|VEKVroDovAppClass::OpenDifFile |Error in opening File:%s %d", k_szDifDatabase, iError);
    return -1;
}

int VEKVroDovAppClass::OpenErrLogFile()
{
    if (m_errlog.Open("VRO.errlog", 0, "vrodov", 0) < 0) {
        const EELogError eCode = m_errlog.Error();
        Say("VD|VEKVroDovAppClass::OpenErrLogFile | Error while creating EventErrorLog object! %d %s",
            static_cast<int>(eCode), EventErrorLog::ErrorMessage(eCode));
        return 0;
    }
    m_bErrlogOpen = true;
    return 1;
}

int VEKVroDovAppClass::GetDifRec(const char* pszKey, DIF* pRecord)
{
    ReadStep eStep = k_eRecordRead;
    if (ReadRecord(pszKey, *pRecord, &eStep) == 0)
        return 1;
    Say("VEKVroDovAppClass::GetDifRec(): %s%s",
        eStep == k_eReadFailed ? "Failed to Read: " : "Failed to Find: ", pszKey);
    return 0;
}

// Does nothing while the link still counts as open, so Run has to close a dropped connection
// before it calls this.
void VEKVroDovAppClass::OpenYMCConnection()
{
    if (m_Link.IsOpen())
        return;
    m_Link.Connect();
    DebugString("VD|VEKVroDovAppClass::OpenYMCConnection| Got new connection to YMR");
}

int VEKVroDovAppClass::ExecDovrik()
{
    DebugString("VEKVroDovAppClass::ExecDovrik| started");
    // The log of an earlier engine has to go first, or the scan below could find its old "msgqid:"
    // line and stop waiting too early.
    vek::RemoveFile(vek::FixedPath(k_szEngineLog));
    const vek::DiskPath engineFolder = vek::FixedPath(vek::k_szDisplayEngineFolder);
    const vek::UniqueFd folder(vek::OpenFolder(engineFolder));
    if (!folder.valid() || fchdir(folder.get()) != 0)
        Say("VD|VEKVroDovAppClass::ExecDovrik| cannot change to %s: %s", vek::k_szDisplayEngineFolder,
            std::strerror(errno));

    // The engine as the system names it, and its path under the root.
    const std::string engine = std::string(vek::k_szDisplayEngineFolder) + "/" + k_szEngineName;
    Say("VD|VEKVroDovAppClass::ExecDovrik| pcreate( %s -playback ).$", engine.c_str());
    const vek::DiskPath program = engineFolder / k_szEngineName;
    char* const argv[] = {const_cast<char*>(engine.c_str()), const_cast<char*>("-playback"), nullptr};
    std::fflush(nullptr);
    const pid_t pid = SpawnEngine(program, argv);
    if (pid == 0)
        Say("VD|VEKVroDovAppClass::ExecDovrik| cannot start %s: %s", engine.c_str(), std::strerror(errno));
    // The handlers see the engine's pid from its start on.
    m_DovChildPid = pid;
    DebugString("VD|VEKVroDovAppClass::ExecDovrik|Dovrik DispEngPid = ", pid);

    int fd;
    while ((fd = OpenFixedFile(vek::FixedPath(k_szEngineLog), O_RDONLY)) < 0) {
        Pause(2);
        Say("VD|VEKVroDovAppClass::ExecDovrik|Trying to open dovrik logfile [%s]", k_szEngineLog);
    }
    FILE* pLog = ::fdopen(fd, "r");
    vek::ConsoleOut("VD|VEKVroDovAppClass::ExecDovrik|scanning logfile ");
    char szLine[1024];
    for (;;) {
        vek::ConsoleOut(".");
        vek::ConsoleFlush();
        // Each pass reads from the start again, so a line that was only half written at the last
        // pass is now seen whole.
        std::rewind(pLog);
        bool bFound = false;
        while (std::fgets(szLine, sizeof szLine, pLog) != nullptr)
            if (std::strstr(szLine, "msgqid:") != nullptr) {
                bFound = true;
                break;
            }
        if (bFound)
            break;
        std::clearerr(pLog);
        Pause(2);
    }
    vek::ConsoleOut(" FOUND A CONNECTION\n");
    vek::ConsoleFlush();
    std::fclose(pLog);
    return pid;
}

// Serves the first start and each restart. The null tests allocate only what is absent: after
// KillDovrik that is the buffers and m_dovrikCmd, while the Paginator, Astro, Moon, Preload and
// SSRuleCompiler objects are kept.
void VEKVroDovAppClass::LoadDovrik()
{
    m_RunCount = 0;
    m_DovChildPid = ExecDovrik();
    ReadReloadCount(m_dif_rec);
    if (m_dovrikCmd == nullptr)
        m_dovrikCmd = new DovrikCommand();
    if (m_pszNewFlavor == nullptr)
        m_pszNewFlavor = new char[k_iParamsSize]();
    if (m_pszParams == nullptr)
        m_pszParams = new char[k_iParamsSize];
    std::memset(m_pszParams, 0, k_iParamsSize);
    if (m_pszCommand == nullptr)
        m_pszCommand = new char[k_iCommandSize]();
    if (m_pCurrentAck == nullptr)
        m_pCurrentAck = new char[3]();
    std::memcpy(m_pCurrentAck, k_szAck, 3);
    if (m_pPaginator == nullptr)
        m_pPaginator = new Paginator();
    if (m_pAstro == nullptr)
        m_pAstro = new Astro();
    if (m_pMoon == nullptr)
        m_pMoon = new Moon();
    if (m_pPreload == nullptr)
        m_pPreload = new Preload();
    if (m_pRuleCompiler == nullptr)
        m_pRuleCompiler = new SSRuleCompiler();
    // Treats the fresh engine as if a RUN had just been done: a RUN without a LOAD is refused as a
    // duplicate, and the first LOAD does not call StopSequence.
    m_iLastCommandCode = k_iRUN;
}

void VEKVroDovAppClass::ReadReloadCount(DIF& record)
{
    ReadStep eStep = k_eRecordRead;
    if (ReadRecord("c_dovrik_reloads", record, &eStep) == 0) {
        KILLCOUNT = static_cast<unsigned>(vek::RecordInt(vek::k_rnDisplayReloads, record.szData));
        DebugString("VD|DovrikCommand::Load Dovrik| Resetting Kill count to :", static_cast<int>(KILLCOUNT));
    } else if (eStep == k_eReadFailed) {
        DebugString("VD|DovrikCommand::Load Dovrik| Cannot read reload count.$");
    } else {
        DebugString("VD|DovrikCommand::Load Dovrik| No reload count record c_dovrik_reloads.$");
    }
}

// Leaves the pointers null so that LoadDovrik allocates them anew and a second call deletes
// nothing. Until LoadDovrik has run, ParseVROCommand and the command methods must not be called,
// as they work through these pointers.
void VEKVroDovAppClass::KillDovrik()
{
    auto release = [](const char* pszName) { Say("VD|VEKVroDovAppClass::KillDovrik|  |%s.$", pszName); };
    release("m_pszNewFlavor");
    delete[] m_pszNewFlavor;
    m_pszNewFlavor = nullptr;
    release("m_pszParams");
    delete[] m_pszParams;
    m_pszParams = nullptr;
    release("m_pszCommand");
    delete[] m_pszCommand;
    m_pszCommand = nullptr;
    release("m_pCurrentAck");
    delete[] m_pCurrentAck;
    m_pCurrentAck = nullptr;
    release("m_dovrikCmd");
    delete m_dovrikCmd;
    m_dovrikCmd = nullptr;

    Pause(2);
    DebugString("VD|VEKVroDovAppClass|KillDovrik|  |Kill Dovrik's.$");
    // A reaped engine's pid is 0: its number may belong to another process now.
    const pid_t pid = m_DovChildPid;
    if (pid > 0)
        ::kill(pid, SIGKILL);
    else
        DebugString("VD|VEKVroDovAppClass::KillDovrik|  |Dovrik already ended.$");
    DebugString("VD|VEKVroDovAppClass::KillDovrik|  |Cleanup Zombies.$");
    // Gives the SIGCHLD handler time to reap the killed engine and set m_DovChildPid to 0; Pause
    // sleeps on through that signal.
    Pause(5);
}

int VEKVroDovAppClass::IsAKnownCommand(const char* pszWord)
{
    if (pszWord != nullptr)
        for (const Command* p = k_aCommands; p->iId != -1; ++p)
            if (std::strcmp(p->pszWord, pszWord) == 0) {
                Say("VD|VEKVroDovAppClass::IsAKnownCommand |%s\n  |is a known command.$", pszWord);
                return p->iId;
            }
    Say("VD| VEKVroDovAppClass::IsAKnownCommand|%s\n  |is an UNKNOWN command.", pszWord != nullptr ? pszWord : "");
    return -1;
}

// Splits at the first run of blanks and commas: "LOAD FCST abc" gives the word "LOAD" and leaves
// "FCST abc" in m_pszParams, cut at 254 characters. The parameters are replaced even when the word
// turns out to be unknown.
int VEKVroDovAppClass::ParseVROCommand(const char* pszCommand)
{
    const char* p = pszCommand != nullptr ? pszCommand : "";
    const size_t iWord = std::strcspn(p, " ,");
    const std::string word(p, iWord);
    p += iWord;
    p += std::strspn(p, " ,");
    std::memset(m_pszParams, 0, k_iParamsSize);
    std::snprintf(m_pszParams, k_iParamsSize, "%s", p);
    // A word longer than the command buffer holds is no command.
    if (word.size() >= static_cast<size_t>(k_iCommandSize))
        return IsAKnownCommand(nullptr);
    return IsAKnownCommand(word.c_str());
}

void VEKVroDovAppClass::_Register(int iIdentity, const char* pszName)
{
    if (m_Link.Register(iIdentity, pszName) < 0)
        DebugString(k_szRegistrationFailed, ".$");
}

// Sends the terminating zero as well, so "RA" goes out as 3 bytes. It reuses the m_ManagerData and
// the packet that Run receives into, so the received text must be copied before the first call.
bool VEKVroDovAppClass::_SendText(const char* pszText)
{
    m_ManagerData.m_iTarget = -1;
    m_ManagerData.PutData(pszText, static_cast<unsigned>(std::strlen(pszText) + 1));
    Packet& packet = m_Link.Messages();
    packet.Reset();
    m_ManagerData.Serialize(packet);
    return packet.Send() >= 0;
}

int VEKVroDovAppClass::Run(char** argv)
{
    for (const char* pszName : {"LANG", "NLSPATH", "EVT_INSTALL_DIR"}) {
        const char* pszValue = std::getenv(pszName);
        Say("VD|VEKVroDovAppClass::Run |< %s: %s.$", pszName, pszValue != nullptr ? pszValue : "");
    }
    const int iTag = std::atoi(argv[1]);
    _Register(iTag, argv[2]);
    Say("VEKVroDovAppClass::Run| sending [%s] iTag=%d", argv[2], iTag);
    DebugString("VD|VEKVroDovAppClass::Run | YMC ack sent.$ ");

    for (;;) {
        DebugString("VD|VEKVroDovAppClass::Run | Waiting for a YMR Packet.$ ");
        if (m_Link.Messages().Receive(1) <= 0) {
            DebugString("VD|VEKVroDovAppClass:Run |Receive connection dropped out.$");
            if (m_bErrlogOpen)
                m_errlog.PostError(2, "VEKVroDovAppClass:Run(): Receive connection dropped out");
            m_Link.Close();
            OpenYMCConnection();
            // The manager may have been started again: it knows the new
            // connection only by its registration.
            DebugString("VD|VEKVroDovAppClass::Run | Registering again as ", argv[2]);
            if (m_Link.RegisterAgain() < 0)
                DebugString(k_szRegistrationFailed, ".$");
            continue;
        }
        m_iBytesRecv = m_Link.Messages().GetDataSize();
        Say("VD got %d bytes", m_iBytesRecv);
        if (m_iBytesRecv < 1)
            continue;
        if (m_ManagerData.Deserialize(m_Link.Messages()) != 0)
            continue;
        const char* pData = static_cast<const char*>(m_ManagerData.Data());
        // strnlen stops at the data length, so a text that arrives without a terminating zero is
        // not read past its end. The copy also outlives the acknowledgement, which reuses
        // m_ManagerData.
        const std::string text = pData != nullptr ? std::string(pData, strnlen(pData, m_ManagerData.DataLength())) : "";
        DebugString("VD|VEKVroDovAppClass::Run | Received command = ", text.c_str());

        m_iCommandCode = ParseVROCommand(text.c_str());
        if (m_iCommandCode == -1) {
            DebugString("VD|VEKVroDovAppClass::Run| Unknown command.$");
            continue;
        }
        // Sent before the work starts, so the acknowledgement means that the command is known, not
        // that it succeeded; a LOAD that is then ignored has been acknowledged too.
        if (!_SendText(m_pCurrentAck))
            DebugString("VD|VEKVroDovAppClass::Run | Failed to ack-NexoData to YMR.$");
        DebugString("VD|VEKVroDovAppClass::Run | Sent a YMR ack Packet.$");

        const int iResult = SendVROCommand();
        if (iResult & k_iIgnored) {
            DebugString("VD|VEKVroDovAppClass::Run | SendVROCommand got RC_SENDVROCMD_IGNORED.$");
            continue;
        }
        m_iLastCommandCode = m_iCommandCode;
        if (iResult & k_iBroadcast) {
            DebugString("VD|VEKVroDovAppClass::Run | VRO sending BROADCAST.$");
            const std::string broadcast = Format("BROADCAST %s", m_pCurrentAck);
            if (!_SendText(broadcast.c_str()))
                DebugString("Failed to send BROADCAST pkt to YMR.");
        } else if (iResult & k_iEnd) {
            return 0;
        }
        // Strictly greater: with a count of 2 the first two runs pass and the third brings the
        // restart. LoadDovrik then sets m_RunCount to 0 and reads the count again, so a changed
        // record takes effect here.
        if (m_RunCount > KILLCOUNT) {
            DebugString("VD|VEKVroDovAppClass::Run|Kill count reached, 5 second delay.$");
            KillDovrik();
            Pause(5);
            LoadDovrik();
        }
    }
}

// Takes the second token of the parameters, provided the first is FCST: "FCST abc xyz" gives "abc"
// and the rest is dropped. flavor is left alone when the result is false.
bool VEKVroDovAppClass::_FlavorOf(const char* pszVerb, std::string& flavor)
{
    const std::string params = m_pszParams;
    const size_t iFirst = params.find_first_not_of(k_szTokenDelims);
    if (iFirst == std::string::npos) {
        Say("VD|DovrikCommand::ReadSequence | Ignoring %s with no args", pszVerb);
        return false;
    }
    const size_t iFirstEnd = params.find_first_of(k_szTokenDelims, iFirst);
    if (params.substr(iFirst, iFirstEnd - iFirst) != "FCST") {
        Say("VD|DovrikCommand::ReadSequence | Ignoring non FCST cmd = %s", m_pszParams);
        return false;
    }
    const size_t iSecond =
        iFirstEnd == std::string::npos ? iFirstEnd : params.find_first_not_of(k_szTokenDelims, iFirstEnd);
    if (iSecond == std::string::npos) {
        Say("VD|DovrikCommand::ReadSequence | Ignoring %s FCST with no args", pszVerb);
        return false;
    }
    flavor = params.substr(iSecond, params.find_first_of(k_szTokenDelims, iSecond) - iSecond);
    return true;
}

// Every refusal comes before the first change, so an ignored LOAD leaves the earlier flavour ready
// to run. Success returns 0, which brings no broadcast.
int VEKVroDovAppClass::_Load()
{
    std::string flavor;
    if (!_FlavorOf("LOAD", flavor))
        return k_iIgnored;
    const std::string key = "c_flavor_" + flavor;
    DIF record{};
    if (!GetDifRec(key.c_str(), &record)) {
        Say("VD|DovrikCommand::ReadSequence | Error finding record =\n%s", key.c_str());
        return k_iIgnored;
    }
    if (record.szData[0] == '\0') {
        DebugString("VD|DovrikCommand::ReadSequence | Record Blank.$");
        return k_iIgnored;
    }
    Say("VD|DovrikCommand::ReadSequence | Found record %s = %s.$", key.c_str(), record.szData);
    if (m_iLastCommandCode == k_iLOAD)
        m_dovrikCmd->StopSequence();
    // From here m_pszNewFlavor holds the record's data, which goes to the engine, while
    // szLoadedFlavor below keeps the name from the command, which RUN is compared with.
    CopyCut(m_pszNewFlavor, k_iParamsSize, record.szData);

    auto step = [](const char* pszName) { vek::ConsoleOut("############# Doing %s\n\n\n\n", pszName); };
    step("ASTRO ");
    m_pAstro->UpdateRegionalAlmanac();
    step("MOON");
    m_pMoon->UpdateMoonPhaseRegionalAlmanac();
    step("PAGINATE ");
    m_pPaginator->Paginate();
    step("PRELOAD ");
    m_pPreload->CalcConfigureData();
    step("UPDATE CRAWL ");
    m_pPreload->UpdateCrawl();
    step("UPDATE MOVIE LINK ");
    m_pPreload->UpdateMovieLinks();
    step("LOAD FLAVOR");
    vek::ConsoleFlush();
    m_dovrikCmd->LoadFlavor(m_pszNewFlavor);
    std::snprintf(szLoadedFlavor, sizeof szLoadedFlavor, "%s", flavor.c_str());
    return 0;
}

// Plays a flavour only once per LOAD. After LOAD FCST abc, RUN FCST abc is played, RUN FCST xyz is
// ignored, and a second RUN FCST abc is ignored as a duplicate.
int VEKVroDovAppClass::_Run()
{
    if (m_iLastCommandCode == k_iRUN) {
        DebugString("VD|DovrikCommand::ReadSequence k_RUN dupe cmd.");
        return k_iIgnored;
    }
    std::string flavor;
    if (!_FlavorOf("RUN", flavor))
        return k_iIgnored;
    std::snprintf(m_pszNewFlavor, k_iParamsSize, "%s", flavor.c_str());
    if (flavor != szLoadedFlavor) {
        Say("VD|DovrikCommand::ReadSequence k_RUN RUN doesn't match the last successfull LOAD"
            "szLoadedFlavor=%sm_pszNewFlavor=%s",
            szLoadedFlavor, m_pszNewFlavor);
        return k_iIgnored;
    }
    m_dovrikCmd->RunFlavor(m_pszNewFlavor);
    ++m_RunCount;
    // Clearing the name makes the rule hold across other commands too: after RUN and STOP, the
    // next RUN matches no name and needs a new LOAD.
    szLoadedFlavor[0] = '\0';
    return k_iBroadcast;
}

void VEKVroDovAppClass::_RunKillall(const std::vector<std::string>& targets)
{
    std::vector<std::string> argv{k_szKillall};
    argv.insert(argv.end(), targets.begin(), targets.end());
    RunCommand(vek::FixedPath(k_szKillall), argv);
}

int VEKVroDovAppClass::SendVROCommand()
{
    Say("VD|VEKVroDovAppClass::SendVROCommand| Executing for %d  |%s", m_iCommandCode, m_pszParams);
    const std::vector<std::string> ymr{"/zdn/bin/ymr", "/zdn/bin/YMR.start"};
    switch (m_iCommandCode) {
    case k_iLOAD: return _Load();
    case k_iRUN: return _Run();
    case k_iSTOP: m_dovrikCmd->StopFlavor(m_pszParams); return k_iBroadcast;
    // START_PE and QUIT are in the command table and so get acknowledged, but here they only print
    // a line and return 0.
    case k_iSTART_PE:
    case k_iQUIT: DebugString("##################### NOT A KNOWN COMMAND!#################"); return 0;
    case k_iREBOOT:
        // File data is synced before the reboot is asked for. The case then runs on into KILL, so
        // ymr is stopped and the same result bits are returned.
        DebugString("VD|REBOOT cmd doing sync");
        vek::SyncUnitFiles();
        Pause(2);
        DebugString("VD|REBOOT cmd doing sync");
        vek::SyncUnitFiles();
        DebugString("VD|REBOOT cmd doing reboot");
        Pause(2);
        RunCommand(vek::FixedPath(k_szReboot), {k_szReboot});
        [[fallthrough]];
    case k_iKILL:
        DebugString("KILL command recieved. Killing ymr-system ... ");
        _RunKillall(ymr);
        DebugString("KILL: signal already posted to ymr ...");
        return k_iBroadcast | k_iEnd;
    case k_iKILLALL:
        DebugString("KILLALL command recieved. Killing sub-system ... ");
        _RunKillall({"dovrik", "qlogd", "/zdn/bin/QLOGD.start"});
        DebugString("KILL: signal already posted to dovrik, qlogd ...");
        _RunKillall({"/zdn/bin/deframer", "/zdn/bin/DEFRAMER.start"});
        DebugString("KILL: signal already posted to deframer ...");
        _RunKillall(ymr);
        DebugString("KILL: signal already posted to ymr ...");
        DebugString("KILLALL command recieved. Killing sub-system ...: Done.");
        Pause(30);
        return k_iBroadcast | k_iEnd;
    default: return 0;
    }
}

}  // namespace controller
