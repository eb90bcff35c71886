// The base class of every daemon. Constructing it prepares the process the
// same way everywhere: scheduling priority, SIGPIPE ignored, SIGUSR1 as a
// clean stop with status 16, the process-wide event log g_pEELog and the
// configuration table "vekcfg" in the working directory. A derived class
// puts its main loop in Run.
//
// Linking this class also makes, before main, the process-wide error log
// Cerr on "./CERR" and the remote-console log coutt on the service "vekc".
#pragma once

#include "foundation/db/DB_CTree.h"
#include "foundation/db/RecordTypes.h"
#include "foundation/db/Table.h"
#include "foundation/log/ErrMsgLog.h"
#include "foundation/log/EventErrorLog.h"

// The start-up a program links: every daemon's, the display-engine
// controller's, which must run from "/zdn/bin" and takes the highest
// round-robin priority, or a daemon's that leaves the scheduling priority
// as the process was started with.
enum VEKAppMode { g_eDaemonFrame = 0, g_eControllerFrame = 1, g_eKeepPriorityFrame = 2 };

class VEKAppClass {
public:
    explicit VEKAppClass(VEKAppMode eMode = g_eDaemonFrame);
    // Also reads the global event log's options from the command line:
    // -p (screen), -f file, -n (no file); a bad option ends the process.
    VEKAppClass(int argc, char** argv, VEKAppMode eMode = g_eDaemonFrame);
    virtual ~VEKAppClass();
    VEKAppClass(const VEKAppClass&) = delete;
    VEKAppClass& operator=(const VEKAppClass&) = delete;

    int Initialize();
    static void mySigUsr1Handler(int sig);
    virtual int Run();

    // Reads the item keyed ModuleClass into the GCFG at ConfigStruct. 0, or
    // the table's error. Key is not used.
    int GetConfigurationItem(const char* ModuleClass, const char* Key, void* ConfigStruct);
    // Writes the GCFG at ConfigStruct under ModuleClass. 0, or -1.
    int WriteConfigurationItem(const char* ModuleClass, const char* Key, void* ConfigStruct);

    // Events are posted through g_pEELog; these do nothing.
    void SetEventMask(long) {}
    long GetEventMask() { return 0; }
    int PostEvent(long) { return 0; }
    int PostError(long) { return 0; }

    char ApplicationName[16] = {};

    // Exit status of a stop by SIGUSR1 (the signal's number on the unit's
    // original system), whatever the signal's number here.
    static constexpr int k_iSigUsr1ExitStatus = 16;
    static constexpr int k_iNormalPriority = 127;

protected:
    Table<GCFG, DB_CTree>* m_pDB = nullptr;
    GCFG m_ConfigItem{};

private:
    void _RequireWorkingDirectory();
    void _SetNormalPriority();
    void _SetRoundRobinPriority();
    void _ReadOptions(int argc, char** argv);

    VEKAppMode m_eMode;
    EventErrorLog* m_pOwnLog = nullptr;  // the global log this object made
};

extern ErrMsgLog Cerr;
extern EventErrorLog coutt;
extern EventErrorLog* g_pEELog;
