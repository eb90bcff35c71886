/*
 * Turns posted messages into bounded, stamped lines and hands them to the sinks that are switched
 * on. Open attaches a text file or a database table, PostEventError assembles the line and its
 * key, and PostMsg writes the record to screen, file and table in that order. An open flag tells
 * that a sink exists and a print flag that output goes to it, and the two can differ. Failures are
 * kept in m_eLastError, which Open and PostMsg return. Text sent with operator<< bypasses mask,
 * stamps and sinks and goes to a socket or to standard output.
 */
#include "foundation/log/EventErrorLog.h"
#include "foundation/core/VekLocalTime.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekClock.h"
#include "foundation/log/Console.h"
#include "foundation/net/DataSocket.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <new>
#include <unistd.h>
#include <vector>

namespace {

// Copies pszSrc into a fixed field of iFieldSize bytes: at most iFieldSize - 1
// characters, zero-filled.
void _CopyField(char* pszField, size_t fieldSize, const char* pszSrc)
{
    // strncpy adds no terminator to a text that fills its limit; the zeroed last byte supplies it,
    // so a 200-byte field holds at most 199 characters.
    std::memset(pszField, 0, fieldSize);
    std::strncpy(pszField, pszSrc, fieldSize - 1);
}

// The console connections of logs already destroyed.
std::vector<ClientSocket*>& _KeptConsoles()
{
    // Allocated and never deleted, so the list still exists when a log with static lifetime is
    // destroyed during exit.
    static auto* pKept = new std::vector<ClientSocket*>;
    return *pKept;
}

void _SayOnConsole(const std::string& text)
{
    vek::ConsoleOut("%s", text.c_str());
    vek::ConsoleFlush();
}

}  // namespace

EventErrorLog::EventErrorLog() { Initialize(); }

EventErrorLog::EventErrorLog(const char* pszLogFile, unsigned int uiMask, const char* pszPrgName, int iDatabase)
{
    Initialize();
    Open(pszLogFile, uiMask, pszPrgName, iDatabase);
}

EventErrorLog::EventErrorLog(const char* pszHost, const char* pszPort)
{
    Initialize();
    m_pConSocket = new (std::nothrow) ClientSocket();
    if (m_pConSocket == nullptr)
        return;
    if (m_pConSocket->Open(pszHost, pszPort) >= 0) {
        m_bSocketPrint = 1;
        return;
    }
    _SayOnConsole("Could not open socket for Remote console\n");
    m_eLastError = g_eEELogSocketError;
}

// Puts the log in its state without a sink: all output off and the error code at log file error,
// which holds until Open succeeds or another failure replaces it. The socket pointer and the
// program name are not touched here.
int EventErrorLog::Initialize()
{
    m_uiMsgNum = 0;
    m_ProcessId = getpid();
    m_bDBOpen = m_bFileOpen = 0;
    m_bScreenPrint = m_bSocketPrint = m_bDBPrint = m_bFilePrint = 0;
    m_bPrintMsgId = m_bPrintPIDStamp = m_bPrintTimeStamp = 0;
    m_uiMask = 0;
    m_pDataBase = nullptr;
    m_pofsLogFile = nullptr;
    m_szMsgPrefix[0] = '\0';
    m_szPIDStamp[0] = '\0';
    _CopyField(m_szLogFile, sizeof(m_szLogFile), "ErEvLog");
    m_eLastError = g_eEELogErrLogFile;
    return g_eEELogErrLogFile;
}

int EventErrorLog::Open(const char* pszLogFile, unsigned int uiMask, const char* pszPrgName, int iDatabase)
{
    // A log has one sink at a time: while a file or table is open the call changes nothing, not
    // even mask or program name, and returns the stored code, which may be no error.
    if (m_bFileOpen || m_bDBOpen)
        return m_eLastError;
    if (pszPrgName != nullptr)
        _CopyField(m_szPrgName, sizeof(m_szPrgName), pszPrgName);
    if (pszLogFile == nullptr || pszLogFile[0] == '\0') {
        m_eLastError = g_eEELogErrLogFile;
        return g_eEELogErrLogFile;
    }
    _CopyField(m_szLogFile, sizeof(m_szLogFile), pszLogFile);
    m_uiMask = uiMask;

    if (iDatabase == 0) {
        // The log's own file: a link or FIFO planted at its name is removed
        // and the file made anew.
        auto* pFile = new (std::nothrow) vek::FdOutStream();
        if (pFile != nullptr)
            pFile->Attach(vek::OpenOwnFile(vek::OwnFilePath(m_szLogFile), O_WRONLY | O_APPEND, 0666));
        if (pFile == nullptr || !pFile->is_open()) {
            delete pFile;
            m_bFilePrint = m_bFileOpen = 0;
            m_eLastError = g_eEELogErrLogFile;
            return g_eEELogErrLogFile;
        }
        m_pofsLogFile = pFile;
        _SayOnConsole(std::string("Log file ") + m_szLogFile + " opened.\n");
        m_bFileOpen = m_bFilePrint = 1;
        m_eLastError = g_eEELogNoError;
        return g_eEELogNoError;
    }

    auto* pTable = new (std::nothrow) Table<ERR, DB_CTree>(m_szLogFile);
    // A failed allocation is mapped to a database code so that both failures share the path below,
    // where deleting a null pointer is harmless.
    const int iCode = pTable != nullptr ? pTable->Error() : k_iDbNoMemory;
    if (iCode != k_iDbOk) {
        delete pTable;
        m_bDBPrint = m_bDBOpen = 0;
        _SayOnConsole(std::string("Error while opening Log Database ") + m_szLogFile +
             "\nDB Error Code: " + std::to_string(iCode) + "\n");
        m_eLastError = g_eEELogErrLogFile;
        return g_eEELogErrLogFile;
    }
    m_pDataBase = pTable;
    _SayOnConsole(std::string("Log database ") + m_szLogFile + " opened.\n");
    m_eLastError = g_eEELogNoError;
    m_bDBOpen = m_bDBPrint = 1;
    return g_eEELogNoError;
}

int EventErrorLog::Close()
{
    // Only the sinks whose output is on are closed: a sink switched off
    // stays open, and keeps Open from opening another.
    if (m_bDBPrint) {
        delete m_pDataBase;
        m_pDataBase = nullptr;
        m_bDBPrint = m_bDBOpen = 0;
    }
    if (m_bFilePrint) {
        delete m_pofsLogFile;
        m_pofsLogFile = nullptr;
        m_bFilePrint = m_bFileOpen = 0;
    }
    return m_eLastError;
}

unsigned int EventErrorLog::SetMask(unsigned int uiMask) { return m_uiMask = uiMask; }

// Builds the stamp once from the process id and the program name held now, so a name stored by a
// later Open does not appear in it. Id 42 and name prog give 00042:prog; the text is cut to 49
// characters.
int EventErrorLog::SetPIDStamp(int iStamp)
{
    if (iStamp != 0) {
        char szPid[24];
        std::snprintf(szPid, sizeof(szPid), "%05ld:", static_cast<long>(m_ProcessId));
        _CopyField(m_szPIDStamp, sizeof(m_szPIDStamp), (std::string(szPid) + m_szPrgName).c_str());
        m_bPrintPIDStamp = 1;
    } else {
        m_szPIDStamp[0] = '\0';
        m_bPrintPIDStamp = 0;
    }
    return m_bPrintPIDStamp;
}

int EventErrorLog::SetTimeStamp(int iStamp) { return m_bPrintTimeStamp = (iStamp == 1) ? 1 : 0; }

int EventErrorLog::SetMsgId(int iPrint) { return m_bPrintMsgId = (iPrint != 0) ? 1 : 0; }

int EventErrorLog::SetFilePrint(int iPrint) { return m_bFilePrint = (iPrint == 1) ? 1 : 0; }

int EventErrorLog::SetDBPrint(int iPrint) { return m_bDBPrint = (iPrint == 1) ? 1 : 0; }

int EventErrorLog::SetScreenPrintOn() { return m_bScreenPrint = 1; }

int EventErrorLog::SetScreenPrintOff() { return m_bScreenPrint = 0; }

int EventErrorLog::SetMsgPrefix(const char* pcPrefix)
{
    if (pcPrefix == nullptr)
        return -1;
    _CopyField(m_szMsgPrefix, sizeof(m_szMsgPrefix), pcPrefix);
    return m_eLastError;
}

const char* EventErrorLog::ErrorMessage(EELogError eErrCode)
{
    switch (eErrCode) {
    case g_eEELogNoError: return "The operation completed without error.";
    case g_eEELogErrLogFile: return "Log file cannot be opened, doesn't exist or corrupted.";
    case g_eEELogErrPostMsg: return "Event could not be posted/written to the Log.";
    case g_eEELogErrPostError: return "Error could not be posted/written to the Log.";
    case g_eEELogErrLogFileRecord: return "Can't access Log file record.";
    case g_eEELogSocketError: return "Socket Error in connecting to Remote Console.";
    case g_eEELogErrPostEvent: break;
    }
    return "";
}

char* EventErrorLog::GetTimeStamp()
{
    // The five two-digit fields make 10 characters, so 5 March 14:07:09 gives 0305140709; any
    // other length counts as a failure and yields null.
    const size_t n = vek::FormatLocalTime(m_szTimeStamp, sizeof(m_szTimeStamp), "%m%d%H%M%S", vek::Now());
    return n == 10 ? m_szTimeStamp : nullptr;
}

// Builds the line in the order time, message number, process stamp, error mark, prefix, message,
// and passes it to PostMsg as a record. The key takes the time, when there is one, and the number
// whatever the switches say. No line end is added to an uncut text; the caller puts it in the
// message.
int EventErrorLog::PostEventError(unsigned int uiMask, const char* pszMsg, int iError)
{
    if (pszMsg == nullptr)
        return 0;
    // A post is dropped only when its own mask and the log's are both zero; the bits are not
    // matched against each other. With log mask 8 a post with mask 0 goes out.
    if ((uiMask | m_uiMask) == 0)
        return 0;

    const char* pszStamp = GetTimeStamp();
    char szSeq[16];
    // Numbers are taken after the checks above, so dropped calls leave no gap. The zero padding
    // makes keys with the same time sort as text in posting order: 000000009 comes before
    // 000000010.
    std::snprintf(szSeq, sizeof(szSeq), "%09u", m_uiMsgNum++);

    std::string key;
    if (pszStamp != nullptr)
        key = std::string(pszStamp) + ":";
    key += szSeq;

    std::string text;
    if (m_bPrintTimeStamp && pszStamp != nullptr)
        text += std::string(pszStamp) + ":";
    if (m_bPrintMsgId)
        text += std::string(szSeq) + ":";
    if (m_bPrintPIDStamp)
        text += std::string(m_szPIDStamp) + ":";
    if (iError)
        text += "ERROR:";
    text += m_szMsgPrefix;
    text += pszMsg;
    // Whatever the stamps and the prefix take, the text stays within bounds
    // and a cut one ends with the marker.
    if (text.size() > static_cast<size_t>(k_iMaxText)) {
        // The marker is 23 characters long, so 226 of the 249 are kept; the cut runs over stamps,
        // prefix and message alike.
        const size_t keep = k_iMaxText - std::strlen(k_szTooLong);
        text.resize(keep);
        text += k_szTooLong;
    }

    ERR entry{};
    _CopyField(entry.szErrorID, sizeof(entry.szErrorID), key.c_str());
    _CopyField(entry.szData, sizeof(entry.szData), text.c_str());
    return PostMsg(entry);
}

// Tries each enabled sink in turn, so a failing file does not stop the table. The returned code is
// the stored one: a successful write does not clear an earlier failure, and when file and table
// both fail the table's code remains.
int EventErrorLog::PostMsg(ERR& ErrMsg)
{
    if (m_bScreenPrint) {
        vek::ConsoleOut("%s", ErrMsg.szData);
        vek::ConsoleFlush();
    }
    if (m_bFilePrint) {
        if (m_pofsLogFile != nullptr && m_pofsLogFile->good()) {
            *m_pofsLogFile << ErrMsg.szData;
            m_pofsLogFile->flush();
        } else {
            _SayOnConsole(std::string("ERROR: Can't write to Log file ") + m_szLogFile + "\n");
            m_eLastError = g_eEELogErrPostMsg;
        }
    }
    if (!m_bDBPrint)
        return m_eLastError;
    if (m_bDBOpen && m_pDataBase != nullptr) {
        const int iCode = m_pDataBase->Append(ErrMsg.szErrorID, ErrMsg);
        if (iCode != k_iDbOk) {
            _SayOnConsole("Error while writing to Log Database!\nDB Error Code: " + std::to_string(iCode) + "\n");
            m_eLastError = g_eEELogErrPostMsg;
        }
    } else {
        m_eLastError = g_eEELogErrLogFile;
    }
    return m_eLastError;
}

int EventErrorLog::_ReportTableError(const char* pszWhat, int iCode)
{
    m_eLastError = g_eEELogErrLogFileRecord;
    _SayOnConsole(std::string(pszWhat) + "\nDB Error Code: " + std::to_string(iCode) +
         "\nEELog Error: " + ErrorMessage(g_eEELogErrLogFileRecord) + "\n");
    return g_eEELogErrLogFileRecord;
}

int EventErrorLog::PrintLog()
{
    if (!m_bDBOpen || m_pDataBase == nullptr)
        return g_eEELogErrLogFile;
    _SayOnConsole("Printing Log Report...\n");
    // The table keeps its own position and status: First sets them, Next moves on, and running
    // past the last record ends the loop. An empty table already fails at First and is reported as
    // an error.
    if (m_pDataBase->First() != k_iDbOk)
        return _ReportTableError("Error while accessing the first record of Log Database!", m_pDataBase->Error());
    while (m_pDataBase->Error() == k_iDbOk) {
        ERR entry{};
        if (m_pDataBase->Read(&entry) != k_iDbOk)
            return _ReportTableError("Error while reading the Log Database!", m_pDataBase->Error());
        // The field is read as a string next, so a zero byte is forced at its end whatever the
        // table holds.
        entry.szData[sizeof(entry.szData) - 1] = '\0';
        _SayOnConsole(std::string(entry.szData) + "\n");
        m_pDataBase->Next();
    }
    _SayOnConsole("End of Report.\n");
    return m_eLastError;
}

int EventErrorLog::DeleteLog()
{
    if (!m_bDBOpen || m_pDataBase == nullptr)
        return g_eEELogErrLogFile;
    _SayOnConsole("Deleting the records in the Log database\n");
    m_pDataBase->First();
    while (m_pDataBase->Error() == k_iDbOk) {
        m_pDataBase->Delete();
        m_pDataBase->Next();
    }
    _SayOnConsole("Deletion done.\n");
    return m_eLastError;
}

EventErrorLog& EventErrorLog::operator<<(const char* pszMsg)
{
    if (pszMsg == nullptr)
        return *this;
    if (!m_bSocketPrint) {
        _SayOnConsole(pszMsg);
        return *this;
    }
    const auto* pucText = reinterpret_cast<const UCHAR*>(pszMsg);
    size_t left = std::strlen(pszMsg);
    // Runs at least once, so an empty text still makes one send of length zero. A text one byte
    // over the limit goes out as a full message and one of a single byte.
    do {
        const int iChunk = static_cast<int>(std::min<size_t>(left, k_iSocketMaxBuff));
        if (m_pConSocket->SendMsg(pucText, iChunk) != iChunk) {
            // The console is gone; texts go to standard output from now on.
            m_bSocketPrint = 0;
            break;
        }
        pucText += iChunk;
        left -= static_cast<size_t>(iChunk);
    } while (left > 0);
    return *this;
}

EventErrorLog::~EventErrorLog()
{
    // Close nulls what it deletes, so the deletes below act only on a sink it left open.
    Close();
    // A sink Close left open (its output switched off) is still released, so
    // the file's last lines are written out.
    delete m_pDataBase;
    delete m_pofsLogFile;
    // The console connection is not closed with the log: it stays for the
    // life of the process, whose end closes it.
    if (m_pConSocket != nullptr)
        _KeptConsoles().push_back(m_pConSocket);
}
