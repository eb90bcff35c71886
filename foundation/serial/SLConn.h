// A serial line opened by the name of the system to call: the system is found
// in "./Systems", its line in "./Devices" and, unless the line is wired
// directly, the line's dialer in "./Dialers", whose chat script is then run
// with the system's phone number. The steps are traced to "./_DBG".
#pragma once

#include "foundation/net/SocketLog.h"
#include "foundation/serial/DialFiles.h"
#include "foundation/serial/SLSocket.h"

#include <memory>
#include <string>

// The dialing trace: each report is appended to its file, which is opened and
// closed around every report, as one line.
class DialTrace {
public:
    explicit DialTrace(const char* pszFile) : m_sFile(pszFile) {}
    void ErrRet(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

private:
    std::string m_sFile;
};

inline constexpr int k_iMaxDialArgs = 24;

class SLConn : public SLSocket {
public:
    SLConn();
    SLConn(int argc, char** argv);
    ~SLConn() override;

    // Debug flag and Systems position to 0, fresh entries. 0.
    int Initialize();
    int Open() { return 0; }
    // The dial command without its leading word: options and the system name.
    // 0; -1 for a command with no name or a longer one than 80 bytes
    // (with "Call " and the end byte), or as ProcessArgs.
    int Open(const char* pszText);
    // Splits text in place at blanks, tabs and line ends; at most 24 words.
    // The number of words, -1 when there is none or more than 24.
    static int StrToArgV(char* pszText, int* piArgc, char** ppszArgv);
    // Options -d, -e (even parity), -o (odd parity), -s speed, then the
    // system name. 0, or -1.
    int ProcessArgs(int argc, char** argv);
    // Finds, opens and, if needed, dials the line: the descriptor, or
    // k_iNoConnection.
    static constexpr int k_iNoConnection = -1;
    int GetConnection();

    const char* SysName() const { return m_acSysName; }
    const SocketLog& Log() const { return m_Cerr; }

private:
    int _Fail(const char* pszSystem);

    DeviceFMgr m_DeviceFMgr;
    DialerFMgr m_DialerFMgr;
    SystemFMgr m_SystemFMgr;
    std::unique_ptr<::Device> m_pDevice;
    std::unique_ptr<System> m_pSystem;
    std::unique_ptr<Dialer> m_pDialer;
    int m_iDebug = 0;
    long m_lSysFTell = 0;
    char m_acSysName[100];
    SocketLog m_Cerr;
    std::unique_ptr<DialTrace> m_pDBG;
};
