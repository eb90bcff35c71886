/*
 * Connects the engine to the communication manager, registers it, and then serves the commands
 * that arrive. VroShellMain builds the one shell object, whose constructor blocks until the
 * connection stands, and enters Run. Each message in Run is deserialized, copied to a string,
 * parsed, acknowledged and only then handed to SendVROCommand. The frame loop sends its looping
 * requests over the same socket, so the open flag, both packet pointers and every send are guarded
 * by m_SendMutex. A dropped connection is torn down under that mutex and reopened without it.
 */
#include "engine/core/VroShell.h"

#include "engine/core/EngineConfiguration.h"
#include "engine/core/EngineGlobals.h"
#include "engine/core/EngineTrace.h"
#include "engine/core/MyMalloc.h"
#include "engine/core/ShareGroup.h"
#include "foundation/difaccess/DIFAccess.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

// VroShellMain stores the pointer only after the constructor has returned, so a reader that finds
// it non-null gets a shell that has been connected at least once.
std::atomic<VEKVroClass*> _VRO{nullptr};

namespace {

struct command {
    int id;
    const char* name;
};

const char* const k_pszLOAD_COMMAND = "LOAD";
const char* const k_pszRUN_COMMAND = "RUN";
const char* const k_pszSTOP_COMMAND = "STOP";
const char* const k_pszSTART_COMMAND = "START_PE";
const char* const k_pszKILL_COMMAND = "KILL";
const char* const k_pszKILLALL_COMMAND = "KILLALL";
const char* const k_pszQUIT_COMMAND = "QUIT";

// The commands the shell carries out so far.
const command szVROCommands[] = {
    {k_iSTOP, k_pszSTOP_COMMAND},       {k_iSTART, k_pszSTART_COMMAND}, {k_iKILL, k_pszKILL_COMMAND},
    {k_iKILLALL, k_pszKILLALL_COMMAND}, {k_iQUIT, k_pszQUIT_COMMAND},   {-1, ""},
};

constexpr const char* k_szYmrHost = "localhost";
constexpr const char* k_szYmrService = "vek_client_ymr";
constexpr const char* k_szLoopingLoad = "CALL PE LOAD FCST L";
constexpr const char* k_szLoopingRun = "CALL PE RUN FCST L";

std::mutex g_RecordAccessMutex;

}  // namespace

// The lock is held over both the creation and InitDif, so a second caller waits and then finds the
// access already initialised. pszCaller is a trace prefix and brings its own separator, as in
// "VEKVroClass::VEKVroClass|".
void OpenEngineRecordAccess(const char* pszCaller)
{
    std::lock_guard<std::mutex> lock(g_RecordAccessMutex);
    if (_DIFAccess != nullptr) {
        engine::Trace("%s_DIFAccess already valid\n", pszCaller);
        return;
    }
    _DIFAccess = new DIFAccess("/zdn/dif/vek_dif");
    engine::Trace("%sCalling _DIFAccess->InitDif\n", pszCaller);
    _DIFAccess->InitDif("/zdn/dif/vek_dif");
}

VEKVroClass::VEKVroClass()
{
    engine::Trace("VEKVroClass::VEKVroClass|In\n");
    // The parentheses zero the buffer, so Params() is an empty string before the first command.
    m_pszParams = new char[k_iParamsSize]();
    OpenEngineRecordAccess("VEKVroClass::VEKVroClass|");
    CreateBufferPools();
    // Comes last because it does not return until the manager answers; the record access and the
    // buffer pools are ready by then.
    OpenYMRConnection();
}

VEKVroClass::~VEKVroClass()
{
    // The packets were built on the address of m_RecvVROSocket, so they go here in the body, while
    // that member still exists. Pointers that are still null, such as the acknowledgement when Run
    // was never entered, are harmless to delete.
    delete m_pVROInPacket;
    delete m_pRequestPacket;
    delete[] m_pszParams;
    delete[] m_pCurrentAck;
    engine::Trace("VEKVroClass::~VEKVroClass(): End Run VRO.$\n");
}

void VEKVroClass::OpenYMRConnection()
{
    if (m_iSocketIsOpen != 0)
        return;
    int seconds = 0;
    // The wait runs without m_SendMutex. A frame loop that asks for the looping flavor meanwhile
    // finds the flag at 0 and gets a failure trace instead of being stalled.
    while (m_RecvVROSocket.Open(k_szYmrHost, k_szYmrService) < 0) {
        sleep(1);
        ++seconds;
        engine::Trace("PE|VEKVroClass::OpenYMRConnection|Waiting for YMR... since: %d seconds. $\n", seconds);
    }
    std::lock_guard<std::mutex> lock(m_SendMutex);
    m_pVROInPacket = new Packet(&m_RecvVROSocket);
    m_pRequestPacket = new Packet(&m_RecvVROSocket);
    // Set last and under the lock, so a sender that holds the lock and reads 1 also finds both
    // packets in place.
    m_iSocketIsOpen = 1;
}

// The caller holds m_SendMutex and has checked that the socket is open, since the packets are null
// after a drop. uiLength counts the terminating zero, which travels with the text.
bool VEKVroClass::_SendText(Packet& packet, NexoData& payload, const char* pszText, unsigned uiLength)
{
    payload.m_iTarget = -1;
    payload.PutData(pszText, uiLength);
    packet.Reset();
    payload.Serialize(packet);
    return packet.Send() >= 0;
}

// Reuses YmrNexo and m_pVROInPacket, the same objects the command arrived in, so Run must have
// copied the text out before calling this.
void VEKVroClass::_Acknowledge()
{
    std::lock_guard<std::mutex> lock(m_SendMutex);
    if (m_iSocketIsOpen == 0 || !_SendText(*m_pVROInPacket, YmrNexo, m_pCurrentAck, 3))
        engine::Trace("PE|VEKVroClass::Run|Failed to ack-NexoData to YMR.$\n");
}

void VEKVroClass::Run(const char* pszIdentity, const char* pszName)
{
    m_pCurrentAck = new char[3]();
    // Three bytes: the two letters and their terminating zero, the length _Acknowledge sends.
    std::memcpy(m_pCurrentAck, "RA", 3);
    {
        std::lock_guard<std::mutex> lock(m_SendMutex);
        // The registration carries the identity as its target, where later texts carry -1. atoi
        // gives 0 for an identity that does not start with a number.
        YmrNexo.m_iTarget = std::atoi(pszIdentity);
        YmrNexo.PutData(pszName, static_cast<unsigned>(std::strlen(pszName) + 1));
        m_pVROInPacket->Reset();
        YmrNexo.Serialize(*m_pVROInPacket);
        if (m_pVROInPacket->Send() < 0)
            engine::Trace("PE|VEKVroClass::Run|Failed to ack-NexoData to YMR.$\n");
    }
    for (;;) {
        int received = m_pVROInPacket->Receive(1);
        if (received <= 0) {
            engine::Trace("PE|VEKVroClass:Run |Receive connection dropped out.$\n");
            {
                // Waits for a request in progress to finish, so the frame loop never sends through
                // a deleted packet or a closed socket.
                std::lock_guard<std::mutex> lock(m_SendMutex);
                delete m_pVROInPacket;
                delete m_pRequestPacket;
                m_pVROInPacket = m_pRequestPacket = nullptr;
                m_RecvVROSocket.CloseSocket();
                // Must be 0 before OpenYMRConnection, which returns at once while the flag is set.
                m_iSocketIsOpen = 0;
            }
            OpenYMRConnection();
            continue;
        }
        m_iVROBytesRecv = m_pVROInPacket->GetDataSize();
        if (m_iVROBytesRecv <= 0)
            continue;
        YmrNexo.Deserialize(*m_pVROInPacket);
        // The text ends at its first zero byte, or at the end of the data.
        std::string text(static_cast<const char*>(YmrNexo.Data()), YmrNexo.DataLength());
        text.resize(std::strlen(text.c_str()));
        engine::Trace("PE|VEKVroClass::Run | Received command = %s.$\n", text.c_str());
        m_iVROCommandCode = ParseVROCommand(text.c_str());
        // Sent for unknown and refused commands too: it confirms receipt, not execution.
        _Acknowledge();
        if (m_iVROCommandCode == -1) {
            engine::Trace("PE|VEKVroClass::Run| Unknown command.$\n");
            continue;
        }
        if (m_iNoCommandsMode != 0) {
            engine::Trace("PE|VEKVroClass::Run| NO COMMANDS MODE ACTIVE, ignoring command.$\n");
            continue;
        }
        SendVROCommand();
    }
}

// Only the first run of spaces and commas separates word from parameters; later ones stay. "KILL
// ,A,B C" has a word of 4 characters, skips 2 separators and leaves "A,B C" in m_pszParams.
int VEKVroClass::ParseVROCommand(const char* pszText)
{
    char szWord[k_iCommandSize] = {};
    // Cleared before the length check, so a refused command leaves empty parameters and not those
    // of the command before.
    std::memset(m_pszParams, 0, k_iParamsSize);
    const size_t wordLength = std::strcspn(pszText, " ,");
    const char* pszRest = pszText + wordLength;
    pszRest += std::strspn(pszRest, " ,");
    if (wordLength >= sizeof szWord || std::strlen(pszRest) >= static_cast<size_t>(k_iParamsSize)) {
        engine::Trace("PE| Command refused: word or parameters too long.\n");
        return -1;
    }
    // The copy brings no terminator; szWord was zeroed and the word is at most 19 characters, so a
    // zero always follows.
    std::memcpy(szWord, pszText, wordLength);
    std::strcpy(m_pszParams, pszRest);
    engine::Trace("PE| Command: ->%s<-\n", szWord);
    engine::Trace("PE| Params : ->%s<-\n\n", m_pszParams);
    const int code = IsAKnownCommand(szWord);
    if (code != 0)
        m_iVROCommandCode = code;
    return code;
}

// Matches the whole word and its case, so "stop" gives -1. LOAD and RUN have no row in the table
// and also give -1.
int VEKVroClass::IsAKnownCommand(const char* pszWord)
{
    if (pszWord == nullptr)
        return -1;
    // Stops at the row with id -1 before comparing its empty name, so an empty word, as from a
    // text that begins with a space, is unknown.
    for (const command* row = szVROCommands; row->id >= 0; ++row)
        if (std::strcmp(row->name, pszWord) == 0)
            return row->id;
    return -1;
}

int VEKVroClass::SendVROCommand()
{
    engine::Trace("PE|VEKVroClass::SendVROCommand| Executing for %d  |%s.$\n", m_iVROCommandCode, m_pszParams);
    _InfoLog.RecordTime();
    _InfoLog << "PE|VEKVroClass::SendVROCommand| Executing for " << m_iVROCommandCode << "  |" << m_pszParams;
    switch (m_iVROCommandCode) {
    case k_iSTOP: engine::Trace("PE| STOP command received. \n"); break;
    case k_iSTART: engine::Trace("PE| START command recieved. \nPE| warning: START command not implemented. \n"); break;
    case k_iKILL: engine::Trace("PE| KILL command recieved. \n"); break;
    case k_iKILLALL: engine::Trace("PE| KILLALL command recieved. \n"); break;
    case k_iQUIT: engine::Trace("PE| QUIT command recieved. \nPE| warning: QUIT command not implemented. \n"); break;
    default: break;
    }
    return 0;
}

void VEKVroClass::LoadLoopingFlavor()
{
    m_iNoCommandsMode = 0;
    m_iLoopingFlavor = 1;
    // Held over both requests, so no acknowledgement can come between the load and the run. If the
    // load fails, the run is still tried.
    std::lock_guard<std::mutex> lock(m_SendMutex);
    for (const char* pszRequest : {k_szLoopingLoad, k_szLoopingRun})
        if (m_iSocketIsOpen == 0 || !_SendText(*m_pRequestPacket, m_RequestNexo, pszRequest,
                                               static_cast<unsigned>(std::strlen(pszRequest) + 1)))
            engine::Trace("PE|VEKVroClass::Run|Failed to send RENDER command to YMR.$\n");
}

void VEKVroClass::DisableLoopingFlavor()
{
    m_iLoopingFlavor = 0;
    m_iNoCommandsMode = 0;
}

void VroShellMain()
{
    engine::Trace("LaunchVroShell:SetScheduling NDPNORMMAX\n");
    SetScheduling(45, 0);
    if (_VRO == nullptr) {
        _VRO = new VEKVroClass();
        engine::Trace("VS|LaunchVroShell(): VRO is started. %s %s\n", FileDescriptor, PEngineName);
    } else {
        engine::Trace("VS|LaunchVroShell(): VRO allready started. %s %s\n", FileDescriptor, PEngineName);
    }
    if constexpr (engine::k_bOlderEngine) {
        for (InfoLog* log : {&_InfoLog, &_ErrorLog, &_AsRunLog})
            log->SetDirectory("/zdn/log/shell_");
    } else {
        _InfoLog.SetFilename("/zdn/log/shell_VroKetra_Info.log");
        _ErrorLog.SetFilename("/zdn/log/shell_VroKetra_Error.log");
        _AsRunLog.SetFilename("/zdn/log/shell_DoriZevizAsRun.log");
    }
    // std::atomic has no arrow operator, so the pointer is loaded first. Run does not return, and
    // neither does this function.
    _VRO.load()->Run(FileDescriptor, PEngineName);
}
