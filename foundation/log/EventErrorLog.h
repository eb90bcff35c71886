// The event and error log of every daemon. Posted lines get a sequence
// number, optional time, process and program stamps and a prefix, are
// bounded in length and go to the sinks switched on: the screen, an appended
// text file and a table of ERR records keyed by time stamp and sequence
// number. A separate path sends free text to the remote console, a log agent
// reached over a local TCP connection.
#pragma once

#include "foundation/core/FdOutStream.h"
#include "foundation/db/DB_CTree.h"
#include "foundation/db/RecordTypes.h"
#include "foundation/db/Table.h"
#include "foundation/log/ErrMsgLog.h"

#include <string>
#include <sys/types.h>

class ClientSocket;

enum BOOLEAN { g_eFalse = 0, g_eTrue = 1 };

enum EELogError {
    g_eEELogNoError = 0,
    g_eEELogErrLogFile = -1,
    g_eEELogErrPostMsg = -2,
    g_eEELogErrPostEvent = -3,
    g_eEELogErrPostError = -4,
    g_eEELogErrLogFileRecord = -5,
    g_eEELogSocketError = -6,
};

class EventErrorLog {
public:
    // Longest posted text; a longer one is cut and ends with k_szTooLong.
    static constexpr int k_iMaxText = 249;
    static constexpr const char* k_szTooLong = "...[Message too long!]\n";

    EventErrorLog();
    EventErrorLog(const char* pszLogFile, unsigned int uiMask, const char* pszPrgName, int iDatabase);
    // The remote console: a TCP connection to pszHost and the service or port pszPort.
    EventErrorLog(const char* pszHost, const char* pszPort);
    ~EventErrorLog();
    EventErrorLog(const EventErrorLog&) = delete;
    EventErrorLog& operator=(const EventErrorLog&) = delete;

    int Initialize();
    // Opens one sink: the text file (iDatabase 0) or the table of that name.
    int Open(const char* pszLogFile, unsigned int uiMask, const char* pszPrgName, int iDatabase);
    int Close();

    unsigned int SetMask(unsigned int uiMask);
    unsigned int GetMask() const { return m_uiMask; }
    int SetPIDStamp(int iStamp);
    int SetTimeStamp(int iStamp);
    int SetMsgId(int iPrint);
    int SetFilePrint(int iPrint);
    int SetDBPrint(int iPrint);
    int SetScreenPrintOn();
    int SetScreenPrintOff();
    int SetMsgPrefix(const char* pcPrefix);

    EELogError Error() const { return m_eLastError; }
    static const char* ErrorMessage(EELogError eErrCode);

    // The current local time as "%m%d%H%M%S", or null when it is not 10 characters.
    char* GetTimeStamp();

    int PostEvent(unsigned int uiMask, const char* pszMsg) { return PostEventError(uiMask, pszMsg, 0); }
    int PostError(unsigned int uiMask, const char* pszMsg) { return PostEventError(uiMask, pszMsg, 1); }
    int PostEventError(unsigned int uiMask, const char* pszMsg, int iError);
    int PostMsg(ERR& ErrMsg);

    // Remote-console output, standard output while the console is off. A text
    // longer than one console message goes out as several messages.
    EventErrorLog& operator<<(const char* pszMsg);

    int PrintLog();
    int DeleteLog();

    // Whether texts currently go to the remote console.
    bool ConsoleOn() const { return m_bSocketPrint != 0; }

private:
    void _SetLastError(int iCode) { m_eLastError = static_cast<EELogError>(iCode); }
    int _ReportTableError(const char* pszWhat, int iCode);

    ErrMsgLog m_SysErr{k_szDiscardLog, 1, ErrMsgLog::Target::k_Device};
    EELogError m_eLastError = g_eEELogErrLogFile;
    int m_bDBOpen = 0;
    int m_bFileOpen = 0;
    int m_bScreenPrint = 0;
    int m_bSocketPrint = 0;
    int m_bDBPrint = 0;
    int m_bFilePrint = 0;
    int m_bPrintMsgId = 0;
    int m_bPrintPIDStamp = 0;
    int m_bPrintTimeStamp = 0;
    unsigned int m_uiMask = 0;
    char m_szLogFile[80] = {};
    unsigned int m_uiMsgNum = 0;
    pid_t m_ProcessId = 0;
    char m_szPrgName[80] = {};
    char m_szTimeStamp[50] = {};
    char m_szPIDStamp[50] = {};
    char m_szMsgPrefix[200] = {};
    Table<ERR, DB_CTree>* m_pDataBase = nullptr;
    vek::FdOutStream* m_pofsLogFile = nullptr;
    ClientSocket* m_pConSocket = nullptr;
};
