#include "engine/shell/VroShell.h"

#include "engine/base/EngineConfiguration.h"
#include "engine/base/EngineGlobals.h"
#include "engine/base/EngineRecordAccess.h"
#include "engine/base/EngineTrace.h"
#include "engine/base/MyMalloc.h"
#include "engine/core/FrameLoop.h"
#include "engine/core/ShareGroup.h"
#include "engine/derived/Astro.h"
#include "engine/derived/Moon.h"
#include "engine/derived/Preload.h"
#include "engine/derived/TideTime.h"
#include "engine/derived/VEKSkiDisplayRotation.h"
#include "engine/manual/ManualFlavor.h"
#include "engine/script/SLangAdapter.h"
#include "engine/script/SLangBounds.h"
#include "foundation/core/FloorPaths.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/VekFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/difaccess/DIFAccess.h"
#include "platform/gpi/GpiDevice.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
const char* const k_pszREBOOT_COMMAND = "REBOOT";
const char* const k_pszRENDER_COMMAND = "RENDER";
const char* const k_pszSNUP_COMMAND = "SNUP";
const char* const k_pszSNDN_COMMAND = "SNDN";
const char* const k_pszLCOM_COMMAND = "LCOM";
const char* const k_pszBUILD_PERM_COMMAND = "BUILD_PERM";

const command szVROCommands[] = {
    {k_iLOAD, k_pszLOAD_COMMAND},
    {k_iRUN, k_pszRUN_COMMAND},
    {k_iSTOP, k_pszSTOP_COMMAND},
    {k_iSTART, k_pszSTART_COMMAND},
    {k_iKILL, k_pszKILL_COMMAND},
    {k_iKILLALL, k_pszKILLALL_COMMAND},
    {k_iQUIT, k_pszQUIT_COMMAND},
    {k_iREBOOT, k_pszREBOOT_COMMAND},
    {k_iRENDER, k_pszRENDER_COMMAND},
    {k_iSNUP, k_pszSNUP_COMMAND},
    {k_iSNDN, k_pszSNDN_COMMAND},
    {k_iLCOM, k_pszLCOM_COMMAND},
    {k_iBUILD_PERM, k_pszBUILD_PERM_COMMAND},
    {-1, ""},
};

// The commands of the on-air engine: they play flavors over the frame loop
// or build the permanent layers it shows. The render instance has neither
// and refuses them.
bool NeedsFrameLoop(int iCode)
{
    return iCode == k_iLOAD || iCode == k_iRUN || iCode == k_iSNUP || iCode == k_iSNDN || iCode == k_iBUILD_PERM;
}

const char* CommandWord(int iCode)
{
    const command* row = szVROCommands;
    while (row->id >= 0 && row->id != iCode)
        ++row;
    return row->name;
}

constexpr const char* k_szAckFailed = "PE|VEKVroClass::Run|Failed to ack-NexoData to YMR.$\n";
// The looping flavor's LOAD and RUN in one request: the manager takes both or
// neither, and a request kept for the next connection keeps both.
constexpr const char* k_szLoopingPair = "CALL PE LOAD FCST L; CALL PE RUN FCST L";
// GPI output 1 is pulsed by LCOM.
constexpr int k_iLcomBit = 1;
constexpr int k_iLcomDefaultTicks = 6800;
constexpr int k_iRebootPauseSeconds = 2;
constexpr char k_szRebootProgram[] = "/sbin/reboot";

std::mutex g_AsRunMutex;

// The older shell's writers, whose manual flavor load loads through this
// shell's time line.
class OlderShell : public older::ManualFlavorShell {
public:
    explicit OlderShell(VEKVroClass& vro) : m_vro(vro) {}

protected:
    // A flavor the time line refuses (-1) or that loads no frames answers
    // 1, as a refused command does: the caller unlocks the list with it.
    int LoadCommand(int active, int shorten) override
    {
        m_vro.SetNewFlavor(m_pszNewFlavor);
        const int frames = m_vro.LoadCommand(active, shorten);
        return frames > 0 ? frames : 1;
    }

private:
    VEKVroClass& m_vro;
};

}  // namespace

bool ReadEngineRecord(const std::string& name, std::string& value)
{
    char szValue[sizeof DIF::szData];
    if (_DIFAccess->GetDifRec(name.c_str(), szValue) != DIFAccess::k_iDone)
        return false;
    value = szValue;
    return true;
}

void WriteAsRunLine(const char* pszLabel, const char* pszName)
{
    char szLine[128];
    std::snprintf(szLine, sizeof szLine, "%-11d%-16s%-32s\n", static_cast<int>(vek::Now()), pszLabel, pszName);
    std::lock_guard<std::mutex> lock(g_AsRunMutex);
    _AsRunLog << szLine;
}

VEKVroClass::VEKVroClass()
    : m_Link([](int iSeconds) {
          engine::Trace("PE|VEKVroClass::OpenYMRConnection|Waiting for YMR... since: %d seconds. $\n", iSeconds + 1);
      })
{
    engine::Trace("VEKVroClass::VEKVroClass|In\n");
    m_pszParams = new char[k_iParamsSize]();
    m_pszNewFlavor = new char[k_iFlavorSize]();
    m_pCurrentAck = new char[3]{'R', 'A', '\0'};
    OpenEngineRecordAccess("VEKVroClass::VEKVroClass|");
    CreateBufferPools();
    m_skirotate = std::make_unique<engine::VEKSkiDisplayRotation>();
    if constexpr (engine::k_bOlderEngine) {
        // The controller's almanac and page-data writers, the moon writer,
        // the 36-hour pager and the older tide writer.
        m_older = std::make_unique<OlderShell>(*this);
    } else {
        m_astro = std::make_unique<engine::Astro>();
        m_moon = std::make_unique<engine::Moon>();
        m_preload = std::make_unique<engine::Preload>();
        m_tideTimeAdj = std::make_unique<engine::TideTime>();
    }
    OpenYMRConnection();
    if (m_BulletinScheduler.init(_DIFAccess->GetDifTablePtr()) != 0) {
        engine::Trace("VEKVroClass::VEKVroClass Initialization of bulletin scheduler failed\n");
        ChildExit(1);
    }
}

VEKVroClass::~VEKVroClass()
{
    CloseEngineRecordAccess();
    m_astro.reset();
    m_moon.reset();
    m_preload.reset();
    m_skirotate.reset();
    m_tideTimeAdj.reset();
    m_older.reset();
    DestroyBufferPools();
    delete m_pRequestPacket;
    delete[] m_pszParams;
    delete[] m_pszNewFlavor;
    delete[] m_pCurrentAck;
    engine::Trace("VEKVroClass::~VEKVroClass(): End Run VRO.$\n");
}

void VEKVroClass::OpenYMRConnection()
{
    if (m_iSocketIsOpen != 0)
        return;
    // The wait for the manager holds no lock: nothing else touches the
    // connection while it is not marked open.
    m_Link.Connect();
    std::lock_guard<std::mutex> lock(m_SendMutex);
    m_pRequestPacket = new Packet(&m_Link.Socket());
    // A connection made again after Run registered (the manager was
    // restarted): registered before anything else can go out on it.
    if (m_Link.Registered()) {
        engine::Trace("PE|VEKVroClass::OpenYMRConnection|Registering again as %s.$\n", m_Link.Name().c_str());
        if (m_Link.RegisterAgain() < 0)
            engine::Trace(k_szAckFailed);
    }
    m_iSocketIsOpen = 1;
    if (!_SendWaitingRequests())
        _SayKept(m_WaitingRequests.front());
}

bool VEKVroClass::_SendText(Packet& packet, NexoData& payload, const char* pszText, unsigned uiLength)
{
    payload.m_iTarget = -1;
    payload.PutData(pszText, uiLength);
    packet.Reset();
    payload.Serialize(packet);
    return packet.Send() >= 0;
}

void VEKVroClass::_SendRequest(const char* pszRequest, const char* pszFailed)
{
    std::lock_guard<std::mutex> lock(m_SendMutex);
    m_WaitingRequests.push_back({pszRequest, pszFailed});
    // The request just made is the last to go: still here, it failed.
    if (!_SendWaitingRequests())
        _SayKept(m_WaitingRequests.back());
}

bool VEKVroClass::_SendWaitingRequests()
{
    // A connection the manager has closed takes bytes and loses them: what
    // waits is kept for the next connection, which the receive loop opens
    // and registers once it reads the end of this one.
    while (!m_WaitingRequests.empty()) {
        if (m_iSocketIsOpen == 0 || !m_Link.Registered() || m_Link.Socket().PeerClosed())
            return false;
        const std::string& request = m_WaitingRequests.front().text;
        if (!_SendText(*m_pRequestPacket, m_RequestNexo, request.c_str(), static_cast<unsigned>(request.size() + 1)))
            return false;
        m_WaitingRequests.pop_front();
    }
    return true;
}

void VEKVroClass::_SayKept(const WaitingRequest& request)
{
    engine::Trace("%s\n", request.pszFailed);
    engine::Trace("PE|VEKVroClass::SendRequest|%s kept for the next connection to YMR.$\n", request.text.c_str());
}

void VEKVroClass::_Acknowledge()
{
    std::lock_guard<std::mutex> lock(m_SendMutex);
    if (m_iSocketIsOpen == 0 || !_SendText(m_Link.Messages(), YmrNexo, m_pCurrentAck, 3))
        engine::Trace(k_szAckFailed);
}

void VEKVroClass::Run(const char* pszIdentity, const char* pszName)
{
    std::memcpy(m_pCurrentAck, "RA", 3);
    SetGPIBit(k_iLcomBit, 0);
    SetGPIBit(k_iPermBit, 0);
    {
        std::lock_guard<std::mutex> lock(m_SendMutex);
        if (m_Link.Register(std::atoi(pszIdentity), pszName) < 0)
            engine::Trace(k_szAckFailed);
    }
    for (;;) {
        int received = m_Link.Messages().Receive(1);
        if (received <= 0) {
            engine::Trace("PE|VEKVroClass:Run |Receive connection dropped out.$\n");
            {
                std::lock_guard<std::mutex> lock(m_SendMutex);
                delete m_pRequestPacket;
                m_pRequestPacket = nullptr;
                m_Link.Close();
                m_iSocketIsOpen = 0;
            }
            OpenYMRConnection();
            continue;
        }
        m_iVROBytesRecv = m_Link.Messages().GetDataSize();
        if (m_iVROBytesRecv <= 0)
            continue;
        YmrNexo.Deserialize(m_Link.Messages());
        // The text ends at its first zero byte, or at the end of the data.
        std::string text(static_cast<const char*>(YmrNexo.Data()), YmrNexo.DataLength());
        text.resize(std::strlen(text.c_str()));
        engine::Trace("PE|VEKVroClass::Run | Received command = %s.$\n", text.c_str());
        m_iVROCommandCode = ParseVROCommand(text.c_str());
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

int VEKVroClass::ParseVROCommand(const char* pszText)
{
    char szWord[k_iCommandSize] = {};
    std::memset(m_pszParams, 0, k_iParamsSize);
    const size_t wordLength = std::strcspn(pszText, " ,");
    const char* pszRest = pszText + wordLength;
    pszRest += std::strspn(pszRest, " ,");
    if (wordLength >= sizeof szWord || std::strlen(pszRest) >= static_cast<size_t>(k_iParamsSize)) {
        engine::Trace("PE| Command refused: word or parameters too long.\n");
        return -1;
    }
    std::memcpy(szWord, pszText, wordLength);
    std::strcpy(m_pszParams, pszRest);
    engine::Trace("PE| Command: ->%s<-\n", szWord);
    engine::Trace("PE| Params : ->%s<-\n\n", m_pszParams);
    const int code = IsAKnownCommand(szWord);
    if (code != 0)
        m_iVROCommandCode = code;
    return code;
}

int VEKVroClass::IsAKnownCommand(const char* pszWord)
{
    if (pszWord == nullptr)
        return -1;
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
    if (m_bRenderInstance && NeedsFrameLoop(m_iVROCommandCode)) {
        const std::string refusal =
            std::string(CommandWord(m_iVROCommandCode)) + " refused: the render instance only records products";
        ShellRefuse("PE|VEKVroClass::SendVROCommand| ", refusal);
        return 0;
    }
    // The page scripts a command runs (its pages' hooks and the script
    // fields of its products) share one bound, so the next command is served
    // within it however many scripts this one runs.
    const slangbounds::SharedBound scripts(SLangAdapter::k_RunTime);
    switch (m_iVROCommandCode) {
    case k_iLOAD:
        if (!_LoadFlavor())
            _LoopingFlavorFailed("LOAD");
        break;
    case k_iRUN:
        if (!_RunFlavor())
            _LoopingFlavorFailed("RUN");
        break;
    case k_iSTOP: engine::Trace("PE| STOP command received. \n"); break;
    case k_iSTART: engine::Trace("PE| START command recieved. \nPE| warning: START command not implemented. \n"); break;
    case k_iKILL: engine::Trace("PE| KILL command recieved. \n"); break;
    case k_iKILLALL: engine::Trace("PE| KILLALL command recieved. \n"); break;
    case k_iQUIT: engine::Trace("PE| QUIT command recieved. \nPE| warning: QUIT command not implemented. \n"); break;
    case k_iREBOOT: _Reboot(); break;
    case k_iRENDER:
        if constexpr (engine::k_bOlderEngine) {
            for (InfoLog* log : {&_InfoLog, &_ErrorLog, &_AsRunLog})
                log->SetDirectory("/zdn/log/render_");
        }
        RenderCommand();
        break;
    case k_iSNUP:
    case k_iSNDN: {
        const char* pszText = m_iVROCommandCode == k_iSNUP ? "PE|->SNUP ......... " : "PE|->SNDN ......... ";
        engine::Trace("%s\n", pszText);
        _InfoLog.RecordTime();
        _InfoLog << pszText;
        m_CurrentSensorLevel = m_iVROCommandCode == k_iSNUP ? 1 : 0;
        BuildPermLayer(0);
        break;
    }
    case k_iLCOM: _Lcom(); break;
    case k_iBUILD_PERM: BuildPermLayer(1); break;
    default: break;
    }
    return 0;
}

unsigned VEKVroClass::GPIOutputWord(int b, int s)
{
    const unsigned mask = (1u << b) & 0xFFu;
    const unsigned levels = ~(static_cast<unsigned>(s) << b) & 0xFFu;
    return (mask << 8) | levels;
}

int VEKVroClass::SetGPIBit(int b, int s)
{
    const int fd = GpiOpen(vek::FixedPath(vek::k_szGpiDevice).c_str());
    if (fd < 0)
        return -1;
    const int result = GpiIoctl(fd, k_uiGPISetOutputs, static_cast<int>(GPIOutputWord(b, s)));
    if (result != 0) {
        engine::Trace("PE|->SetGPIBit Error. retval=%d\n", result);
        _ErrorLog.RecordTime();
        _ErrorLog << "PE|->SetGPIBit Error. retval=" << result;
    } else {
        engine::Trace("PE|->SetGPIBit bit_number = %d  state = %d\n", b, s);
    }
    return GpiClose(fd);
}

void VEKVroClass::_Lcom()
{
    engine::Trace("PE|->LCOM ......... \n");
    int ticks = k_iLcomDefaultTicks;
    std::string value;
    if (ReadEngineRecord("c_lcom_delay_ticks", value)) {
        engine::Trace("Get DifRec c_lcom_delay_ticks = [%s]\n", value.c_str());
        _InfoLog.RecordTime();
        _InfoLog << "Get DifRec c_lcom_delay_ticks = [" << value << "]";
        ticks = ShellWaitTicks("PE|->LCOM ", "c_lcom_delay_ticks", value);
    }
    engine::Trace("PE|->LCOM DelayTicks=%d\n", ticks);
    _InfoLog.RecordTime();
    _InfoLog << "PE|->LCOM DelayTicks=" << ticks;
    SetGPIBit(k_iLcomBit, 1);
    if (ticks > 0)
        NapTicks(ticks);
    SetGPIBit(k_iLcomBit, 0);
}

void VEKVroClass::_Reboot()
{
    engine::Trace("PE| REBOOT command received. \n");
    vek::SyncUnitFiles();
    sleep(k_iRebootPauseSeconds);
    engine::Trace("PE|REBOOT cmd doing sync\n");
    vek::SyncUnitFiles();
    engine::Trace("PE|REBOOT cmd doing reboot\n");
    sleep(k_iRebootPauseSeconds);
    // The reboot program is a fixed path of the unit: under VEK_ROOT a test
    // or a local run starts the root's, never the host's. Whether it can be
    // started is asked first: the engine's child reaper may take its status,
    // so the run's own answer cannot tell.
    const vek::DiskPath program = vek::FixedPath(k_szRebootProgram);
    std::string leaf;
    const vek::UniqueFd folder(vek::OpenParentFolder(program, leaf));
    if (!folder.valid() || faccessat(folder.get(), leaf.c_str(), X_OK, 0) != 0)
        engine::Trace("PE|%s could not be started\n", k_szRebootProgram);
    else
        vek::RunProgram({program.str()});
}

void VEKVroClass::SetNewFlavor(const char* pszFlavor)
{
    std::memset(m_pszNewFlavor, 0, k_iFlavorSize);
    std::strncpy(m_pszNewFlavor, pszFlavor, k_iFlavorSize - 1);
}

void VEKVroClass::LoadLoopingFlavor()
{
    m_iNoCommandsMode = 0;
    m_iLoopingFlavor = 1;
    _SendRequest(k_szLoopingPair, k_szRenderSendFailed);
}

void VEKVroClass::_LoopingFlavorFailed(const char* pszCommand)
{
    // Only while the looping flavor is asked for and not yet running, and
    // only its own commands: another flavor's refusal leaves it asked for.
    const std::vector<std::string> tokens = ShellTokens(m_pszParams);
    if (m_iLoopingFlavor == 0 || m_iNoCommandsMode != 0 || tokens.size() < 2 || tokens[0] != "FCST" || tokens[1] != "L")
        return;
    ShellRefuse("PE|VEKVroClass::SendVROCommand| ",
                std::string("the looping flavor's ") + pszCommand + " failed: no looping mode");
    m_iLoopingFlavor = 0;
    GiveUpLoopingFlavor();
}

void VEKVroClass::DisableLoopingFlavor()
{
    m_iLoopingFlavor = 0;
    m_iNoCommandsMode = 0;
}

void LaunchVroShell(void*)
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
    _VRO.load()->Run(FileDescriptor, PEngineName);
}
