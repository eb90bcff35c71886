// The client side of the display engine's local text protocol: one TCP
// connection to "localhost", service "dovrik-server", raw command texts
// without framing, and short replies ended by CR LF: "*" acknowledges a
// command, "C" reports READY (after the cue and the stop) or DONE (after a
// started sequence has played). The client builds each command's bytes,
// sends the super sequence the builder makes from the record database,
// classifies every reply, and reboots the machine when the engine fails to
// answer twice in a row. A trace of the exchange goes to
// "/usr/tmp/dov_cmd.log".
//
// Replies are read up to their CR LF, however the bytes arrive, and what
// is left over from an earlier command (a DONE that came after its wait
// ran out) is dropped before each command, so it never answers the next.
#pragma once

#include "dispctl/SEQBuilder.h"
#include "foundation/core/FloorPaths.h"
#include "foundation/db/RecordTypes.h"
#include "foundation/net/DataSocket.h"

#include <string>

namespace controller {

class DovrikCommand {
public:
    static constexpr const char* k_szHost = "localhost";
    static constexpr const char* k_szService = "dovrik-server";
    static constexpr char k_szTraceFile[] = "/usr/tmp/dov_cmd.log";
    static constexpr const auto& k_szReboot = vek::k_szRebootProgram;
    static constexpr int k_iReplySize = 200;
    static constexpr int k_iDefaultWait = 180;
    // Seconds to wait for one reply; a value that is no positive number
    // takes k_iDefaultWait.
    static constexpr const char* k_szWaitKey = "LOCAL_max_dovrik_wait";

    // The command texts; every backslash is one byte.
    static constexpr const char* k_szClear = "ASSQ\\-clear\\\\";
    static constexpr const char* k_szLoad = "ALSQ\\\\";
    static constexpr const char* k_szCue = "ARUN\\\\";
    static constexpr const char* k_szStart = "Y\\&\\0xff8d&\\\\";
    static constexpr const char* k_szStop = "Y\\&\\0xFF6B&\\\\";
    static constexpr const char* k_szPassthru = "Y\\&\\0xFFE2\\0xFFC8&\\\\";

    // Results of ReadEVTBuffer.
    enum { k_iAck = 0, k_iReady = 1, k_iFailed = 2 };

    // Connects (retrying once a second) and reads the reply wait
    // "LOCAL_max_dovrik_wait" (180 seconds when missing or no positive
    // number).
    DovrikCommand();
    // Closes the connection and the trace file.
    ~DovrikCommand();
    DovrikCommand(const DovrikCommand&) = delete;
    DovrikCommand& operator=(const DovrikCommand&) = delete;

    // ReadSequence, then the cue; 0.
    int LoadFlavor(const char* pszFlavor);
    int RunFlavor(const char* pszFlavor);
    int StartFlavor(const char* pszFlavor);
    int StopFlavor(const char* pszFlavor);
    // Clear, the sequence folder and the flavour value's super sequence; 0.
    int ReadSequence(const char* pszFlavor);
    int LoadSequence();
    int RunSequence();
    int StartSequence();
    int StopSequence();
    int ClearSequence();
    // The pass-through toggle when it changes the state; -1 when it would not.
    int StartPassthru();
    int StopPassthru();
    // Reads and classifies one reply: k_iAck, k_iReady or k_iFailed.
    int ReadEVTBuffer();
    // Waits without limit for a reply and, after a "C", for the next one;
    // the length of the last reply.
    int TestBlockComplete();
    // 0 when the record was read into m_DifRecord, else the table's code.
    int ReadDifFile(const char* pszKey);
    int OpenDifFile() { return 0; }
    void OpenEVTConnection();
    void DebugOpen(int bTruncate);
    void DebugClose();
    void DebugTrace(int iLevel, const std::string& text);
    // Prints both texts on one line; the other forms print nothing.
    void DebugString(const char* pszText, const char* pszValue);
    void DebugString(const char*) {}
    void DebugString(const char*, const unsigned char*) {}
    void DebugString(const char*, int) {}

    int MaxWait() const { return m_iMaxWait; }
    // Set by TestBlockComplete when it read a "C" reply.
    unsigned char BlockComplete() const { return m_bBlockComplete; }
    const char* Reply() const { return m_szReply; }

private:
    // Drops stale bytes, then writes the command.
    void _Send(const std::string& command);
    // Reads one reply: the console line pszOk when it is the wanted one,
    // else pszBad and the level-1 trace pszTrace with the reply.
    int _Expect(int iWanted, const char* pszOk, const char* pszBad, const char* pszTrace);
    void _DropStale();

    char m_szReply[k_iReplySize + 1] = {};
    unsigned char m_bConnected = 0;
    int m_iSocketFd = -1;
    int m_ucPassthru = 255;
    char m_szProductCode[2048] = {};
    unsigned char m_bBlockComplete = 0;
    SeqCommandItem* m_pCommandItem = nullptr;
    ClientSocket m_DovrikSocket;
    SEQBuilder* m_pSeqBuilder = nullptr;
    DIF m_DifRecord{};
    unsigned char m_bReplyFailed = 0;
    int m_iTraceFd = -1;
    int m_iTraceLevel = 1;
    int m_iMaxWait = k_iDefaultWait;
    std::string m_pending;  // bytes read beyond the last reply's CR LF
};

}  // namespace controller
