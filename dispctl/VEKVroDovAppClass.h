// vrodov, the display-engine controller: registers with the communication
// manager YMR under a numeric identity and a name (again on every new
// connection), starts the external display engine as its child, and serves
// YMR's commands. A LOAD of a forecast flavour prepares the page data in the
// record database and sends the flavour's super sequence to the engine; RUN
// plays it, STOP stops it; KILL, KILLALL and REBOOT stop the unit's
// processes or reboot the machine. Every known command is acknowledged with
// "RA"; RUN, STOP, KILL, KILLALL and REBOOT are followed by the broadcast
// "BROADCAST RA". The engine is restarted after "c_dovrik_reloads" runs and
// killed when the daemon ends.
#pragma once

#include "dispctl/Astro.h"
#include "dispctl/DovrikCommand.h"
#include "dispctl/Moon.h"
#include "dispctl/Paginator.h"
#include "dispctl/Preload.h"
#include "dispctl/SSRuleCompiler.h"
#include "foundation/app/VEKAppClass.h"
#include "foundation/packet/ManagerLink.h"
#include "foundation/packet/NexoData.h"

#include <csignal>

namespace controller {

class VEKVroDovAppClass : public VEKAppClass {
public:
    // Command ids.
    enum {
        k_iLOAD = 1001,
        k_iRUN = 1002,
        k_iSTOP = 1003,
        k_iSTART_PE = 1004,
        k_iKILL = 1005,
        k_iKILLALL = 1006,
        k_iQUIT = 1007,
        k_iREBOOT = 1008,
    };
    // Result bits of SendVROCommand.
    enum { k_iBroadcast = 1, k_iEnd = 2, k_iIgnored = 4 };

    struct Command {
        int iId;
        const char* pszWord;
    };
    static const Command k_aCommands[];

    // The display engine's program, in its folder of the floor (k_szDisplayEngineFolder).
    static constexpr char k_szEngineName[] = "dovrik";
    static constexpr char k_szEngineLog[] = "/usr/tmp/dovrik_log";
    static constexpr char k_szKillall[] = "/usr/bin/killall";
    static constexpr char k_szReboot[] = "/sbin/reboot";
    static constexpr int k_iParamsSize = 255;
    static constexpr int k_iCommandSize = 20;
    static constexpr unsigned k_uiDefaultKillCount = 30000;

    // Opens the record database and the event log, connects to YMR and
    // starts the engine.
    VEKVroDovAppClass();
    ~VEKVroDovAppClass() override;

    // Registers (argv[1] the identity, argv[2] the name) and serves commands;
    // a lost connection is opened again and registered again.
    int Run(char** argv);
    using VEKAppClass::Run;

    void OpenYMCConnection();
    int ParseVROCommand(const char* pszCommand);
    static int IsAKnownCommand(const char* pszWord);
    int SendVROCommand();
    int ExecDovrik();
    void LoadDovrik();
    // Sets KILLCOUNT from the record "c_dovrik_reloads" read into record;
    // a missing or unreadable record leaves it, each with its line.
    static void ReadReloadCount(DIF& record);
    void KillDovrik();
    int OpenDifFile();
    int OpenErrLogFile();
    int GetDifRec(const char* pszKey, DIF* pRecord);
    static void DebugString(const char* pszText);
    static void DebugString(const char* pszText, const char* pszValue);
    static void DebugString(const char* pszText, int iValue);

    // The exit handler and the signal handlers; they touch only the
    // engine's pid and async-signal-safe calls.
    static void theExitFn();
    static void theSigChldHandler(int iSignal);
    static void theSigUsr1Handler(int iSignal);
    // Installs the handlers for SIGCHLD, SIGSEGV and SIGUSR1.
    static void InstallSignalHandlers();

    static volatile sig_atomic_t m_DovChildPid;
    static unsigned m_RunCount;

private:
    int _Load();
    int _Run();
    // Sends the registration on the connection and keeps it for every
    // later connection.
    void _Register(int iIdentity, const char* pszName);
    // Sends m_ManagerData with target -1 and the text; false on failure.
    bool _SendText(const char* pszText);
    // The flavour tokens of LOAD and RUN; false after the refusal line.
    bool _FlavorOf(const char* pszVerb, std::string& flavor);
    void _RunKillall(const std::vector<std::string>& targets);

    // The connection to YMR; its packet carries every message in and out.
    ManagerLink m_Link;
    NexoData m_ManagerData;
    int m_iBytesRecv = 0;
    int m_iCommandCode = -1;
    int m_iLastCommandCode = k_iRUN;
    DovrikCommand* m_dovrikCmd = nullptr;
    Paginator* m_pPaginator = nullptr;
    Astro* m_pAstro = nullptr;
    Moon* m_pMoon = nullptr;
    Preload* m_pPreload = nullptr;
    SSRuleCompiler* m_pRuleCompiler = nullptr;
    DIF m_dif_rec{};
    char* m_pszParams = nullptr;
    char* m_pszCommand = nullptr;
    char* m_pszNewFlavor = nullptr;
    char* m_pCurrentAck = nullptr;
    EventErrorLog m_errlog;
    bool m_bErrlogOpen = false;
};

extern unsigned KILLCOUNT;
extern char szLoadedFlavor[256];
extern const char* const VER_STRING;

}  // namespace controller
