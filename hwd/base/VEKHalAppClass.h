// The base of the daemons that talk to the communication manager YMR and
// keep records in the record database: the TCP connection to YMR (retried
// once a second), the registration that names the process, the one message
// record and packet every message in and out passes through, the buffers of
// a command loop, an event log of its own and four record operations.
// The base runs no loop: each daemon's main builds its object, calls Init
// with the process arguments and runs its own loop.
#pragma once

#include "foundation/app/VEKAppClass.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/log/EventErrorLog.h"
#include "foundation/packet/ManagerLink.h"
#include "foundation/packet/NexoData.h"
#include "foundation/parse/Parser.h"

#include <string>

// Which of the base's two optional parts a daemon has: the event log
// "HAL.errlog" (as a text file, or as a table of ERR records) and the
// command tokenizer.
enum VEKHalEventLog { g_eHalNoEventLog = 0, g_eHalTextEventLog = 1, g_eHalTableEventLog = 2 };
enum VEKHalParser { g_eHalNoParser = 0, g_eHalWithParser = 1 };

class VEKHalAppClass : public VEKAppClass {
public:
    static constexpr const char* k_szEventLog = "HAL.errlog";
    static constexpr const char* k_szEventLogProgram = "hal_vek";
    static constexpr int k_iParamsSize = 255;
    static constexpr int k_iCommandSize = 20;
    static constexpr int k_iAckSize = 3;
    static constexpr int k_iNameSize = 1024;

    // eFrame: the frame's start-up (every daemon's unless a daemon keeps the
    // priority it was started with).
    explicit VEKHalAppClass(VEKHalEventLog eEventLog = g_eHalNoEventLog, VEKHalParser eParser = g_eHalWithParser,
                            VEKAppMode eFrame = g_eDaemonFrame);
    ~VEKHalAppClass() override;

    // Connects and registers: argv[1] is the numeric identity, argv[2] the
    // name. The caller makes sure both are present. Every later connection
    // registers again under them.
    void Init(char** argv);
    // Drops the connection, connects again and registers again: a
    // connection YMR does not know by name never gets a command.
    void Reconnect();
    // For a daemon that takes no commands, before it sends: when YMR has
    // closed the connection (it ended or was started again), connects and
    // registers again (Reconnect), so the record is not lost on a dead
    // connection. What YMR sent meanwhile is read and dropped.
    void KeepConnection();
    // Blocks until YMR sends a command record, reconnecting when the
    // connection is lost; the record is left in YmrNexo and its data block
    // returned as a text (whether or not it ends with a NUL).
    std::string ReceiveCommand();
    // Sends a text to YMR in the message record with target -1 (an
    // acknowledgement or a request); the rest of the record stays as the
    // last command set it. The packet layer's send result.
    int SendText(const char* pszText);
    // Blocks until YMR accepts the connection; nothing when already open.
    void OpenYMRConnection();

    // 1 when the record database is open, 0 otherwise.
    int OpenDifFile();
    // 1 when the record of that key now holds the value, 0 on failure.
    int UpdateDifFile(const char* szProductID, const char* pszData);
    // 0 when the record was found and read into m_dif_rec, else the code of
    // the table operation that failed, printed after "retval = ".
    int GetDifRec(const char* name);
    // The same without the line, for a read that only looks ahead.
    int ReadDifRec(const char* name);
    // Always 1.
    int CloseDifFile();

    // The daemons' console: one line on standard output (the text, then
    // the value if any) or on standard error, handed on at once.
    static void DebugString(const char* pszErrorString);
    static void DebugString(const char* pszErrorString, const char* pszValue);
    static void DebugString(const char* pszErrorString, int iValue);
    static void ErrorString(const char* pszErrorString);

protected:
    EventErrorLog m_errlog;
    // The connection to YMR; its packet carries every message in and out.
    ManagerLink m_Link;
    int m_iBytesRecv = 0;
    NexoData YmrNexo;
    char* m_pszParams = nullptr;
    char* m_pszCommand = nullptr;
    int m_iCommandCode = -1;
    DIF m_dif_rec{};
    char* m_pCurrentAck = nullptr;
    Parser* m_prsr = nullptr;
    DifTable<DB_CTree>* m_pDifTable = nullptr;

private:
    void _OpenEventLog(VEKHalEventLog eEventLog);
    static void _Line(const char* pszText);

    bool m_bEventLog = false;
    bool m_bPostWarnings = false;
};
