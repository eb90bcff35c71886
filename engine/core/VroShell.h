// The engine's command shell, as far as the pass-through engine needs it:
// the connection to the communication manager ("vek_client_ymr" on
// "localhost", retried every second), the registration under the -i
// identity and -n name, the loop that receives each command, acknowledges it
// at once with "RA" and splits it into a command word and parameters, and
// the looping flavor's requests that the frame loop sends through it.
//
// The frame loop's requests have their own packet and payload, and every
// send on the connection takes the shell's send lock, so a request and an
// acknowledgement never mix on the wire.
#pragma once

#include "foundation/net/DataSocket.h"
#include "foundation/packet/NexoData.h"
#include "foundation/packet/Packet.h"

#include <atomic>
#include <mutex>

// Command codes; -1 for a word that is no command.
inline constexpr int k_iLOAD = 1001;
inline constexpr int k_iRUN = 1002;
inline constexpr int k_iSTOP = 1003;
inline constexpr int k_iSTART = 1004;
inline constexpr int k_iKILL = 1005;
inline constexpr int k_iKILLALL = 1006;
inline constexpr int k_iQUIT = 1007;

class VEKVroClass {
public:
    static constexpr int k_iCommandSize = 20;  // at most 19 characters
    static constexpr int k_iParamsSize = 255;  // at most 254 characters

    VEKVroClass();
    ~VEKVroClass();
    VEKVroClass(const VEKVroClass&) = delete;
    VEKVroClass& operator=(const VEKVroClass&) = delete;

    // Returns only when connected.
    void OpenYMRConnection();
    // Registers and serves commands; never returns.
    [[noreturn]] void Run(const char* pszIdentity, const char* pszName);
    // Splits a command text into its word and m_pszParams; the command's
    // code, or -1 (a word or parameters too long for their buffers are
    // refused with a message).
    int ParseVROCommand(const char* pszText);
    static int IsAKnownCommand(const char* pszWord);
    int SendVROCommand();

    // Asks for the looping flavor ("CALL PE LOAD FCST L", then "CALL PE RUN
    // FCST L"); called by the frame loop.
    void LoadLoopingFlavor();
    void DisableLoopingFlavor();

    const char* Params() const { return m_pszParams; }
    int NoCommandsMode() const { return m_iNoCommandsMode; }
    int LoopingFlavor() const { return m_iLoopingFlavor; }

private:
    // Sends a text with target -1 through a packet; false when it failed.
    bool _SendText(Packet& packet, NexoData& payload, const char* pszText, unsigned uiLength);
    void _Acknowledge();

    std::atomic<int> m_iNoCommandsMode{0};
    std::atomic<int> m_iLoopingFlavor{0};
    ClientSocket m_RecvVROSocket;
    Packet* m_pVROInPacket = nullptr;
    NexoData YmrNexo;
    // The frame loop's requests.
    Packet* m_pRequestPacket = nullptr;
    NexoData m_RequestNexo;
    std::mutex m_SendMutex;
    int m_iVROBytesRecv = 0;
    std::atomic<int> m_iSocketIsOpen{0};
    int m_iVROCommandCode = -1;
    char* m_pszParams = nullptr;
    char* m_pCurrentAck = nullptr;
};

extern std::atomic<VEKVroClass*> _VRO;

// The shell child's body: scheduling, the shell object, the shell's log
// files, then Run with the engine's identity and name.
void VroShellMain();

// Opens the engine's record access on "/zdn/dif/vek_dif" when nobody has;
// the frame loop and the shell may both ask at once.
void OpenEngineRecordAccess(const char* pszCaller);
