// The engine's command shell: the connection to the communication manager
// ("vek_client_ymr" on "localhost", retried every second), the registration
// under the -i identity and -n name (sent again on every new connection: a
// restarted manager routes nothing to a connection it does not know by
// name), and the loop that receives each command,
// acknowledges it at once with "RA", splits it into a command word and
// parameters and carries it out, one command at a time: the flavor commands
// LOAD and RUN (with the flavor's time line), the tag flavor, the looping
// flavor that the frame loop asks for, the GPI output and the short commands.
//
// The frame loop's requests have their own packet and payload, and every
// send on the connection takes the shell's send lock, so a request and an
// acknowledgement never mix on the wire, and no request goes out on a
// connection before its registration. A request made while the manager is
// away waits for the next connection.
#pragma once

#include "engine/bulletin/BulletinScheduler.h"
#include "engine/resolve/Resolve.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/packet/ManagerLink.h"
#include "foundation/packet/NexoData.h"
#include "foundation/packet/Packet.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct tagFontDefinition;

namespace engine {
class Astro;
class Moon;
class Preload;
class TideTime;
class VEKSkiDisplayRotation;
}  // namespace engine
namespace older {
class ManualFlavorShell;
}  // namespace older

// Command codes; -1 for a word that is no command.
inline constexpr int k_iLOAD = 1001;
inline constexpr int k_iRUN = 1002;
inline constexpr int k_iSTOP = 1003;
inline constexpr int k_iSTART = 1004;
inline constexpr int k_iKILL = 1005;
inline constexpr int k_iKILLALL = 1006;
inline constexpr int k_iQUIT = 1007;
inline constexpr int k_iREBOOT = 1008;
inline constexpr int k_iRENDER = 1009;
inline constexpr int k_iSNUP = 1010;
inline constexpr int k_iSNDN = 1011;
inline constexpr int k_iLCOM = 1012;
inline constexpr int k_iBUILD_PERM = 1013;

// GPI output 3 is set while the bulletin crawl is on the permanent layers.
inline constexpr int k_iPermBit = 3;

// The GPI device's set-outputs request; its argument is the request word of
// VEKVroClass::GPIOutputWord.
inline constexpr unsigned k_uiGPISetOutputs = 0x5A444E12;

class VEKVroClass {
public:
    static constexpr int k_iCommandSize = 20;  // at most 19 characters
    static constexpr int k_iParamsSize = 255;  // at most 254 characters
    static constexpr int k_iFlavorSize = 255;
    // Frames a second of the tag lengths.
    static constexpr float k_fTagFrameRate = 29.97f;

    VEKVroClass();
    ~VEKVroClass();
    VEKVroClass(const VEKVroClass&) = delete;
    VEKVroClass& operator=(const VEKVroClass&) = delete;

    // Returns only when connected; once Run has registered, a new
    // connection is registered before anything else is sent on it.
    void OpenYMRConnection();
    // Registers and serves commands; never returns.
    [[noreturn]] void Run(const char* pszIdentity, const char* pszName);
    // Splits a command text into its word and m_pszParams; the command's
    // code, or -1 (a word or parameters too long for their buffers are
    // refused with a message).
    int ParseVROCommand(const char* pszText);
    static int IsAKnownCommand(const char* pszWord);
    // Carries out m_iVROCommandCode with m_pszParams.
    int SendVROCommand();
    // Makes this the render instance's shell: it has no frame loop and puts
    // nothing on air, so LOAD, RUN, SNUP, SNDN and BUILD_PERM are refused
    // with a line and the shell goes on serving RENDER.
    void ServeAsRenderInstance() { m_bRenderInstance = true; }

    // Sets GPI output b (0 to 7) to s (0 or 1): the device close's result,
    // or -1 when the device could not be opened.
    int SetGPIBit(int b, int s);
    // The set-outputs request word: the output's mask in bits 8 to 15, the
    // active-low levels in bits 0 to 7.
    static unsigned GPIOutputWord(int b, int s);

    // Lays the flavor m_pszNewFlavor on the time line and builds its layers
    // into the active list (iList nonzero) or the permanent list, trimmed by
    // iTrim frames: the run's length in frames, 0 when nothing was loaded.
    // A flavor whose layout or product records are malformed or missing is
    // reported and refused before the list is touched: -1.
    int LoadCommand(int iList, int iTrim);
    // Runs the product's page rules: 1 when it may be shown, else 0.
    int isProductValid(const char* pszProduct);
    // The tag name of a tag id ("c_tag_%s", maybe a data reference).
    std::string getDynamicTag(const char* pszTagId);
    // "S.F": S seconds and F frames at 29.97 frames a second.
    static float framesToSeconds(const char* pszLength);

    // Asks for the looping flavor ("CALL PE LOAD FCST L; CALL PE RUN FCST
    // L", one request, so the pair goes out whole or waits whole); called by
    // the frame loop.
    void LoadLoopingFlavor();
    void DisableLoopingFlavor();

    // The render pass (render instance): RENDER PROD name or RENDER GROUP
    // name from m_pszParams.
    void RenderCommand();
    // Renders every product "r_%s_prod_page_NN" of the group lists.
    void RenderGroup(const char* pszGroup);
    // Records the product's movie when it is out of date (SAT and RAD: the
    // loop movies; PERM: the bulletin crawl): 0 for PERM, else 1.
    int RenderProduct(const char* pszName);
    // Runs the product's render rules; 1 when its movie must be recorded.
    int IsPageExpired(const char* pszName, long lAllowed);
    // Reschedules the bulletins; 1 when the crawl must be built again.
    int BulletinsChanged();
    // Writes the records of the flavor PERM from the scheduled bulletins: 1,
    // or 0 without a display list.
    int CreatePERMFlavor();
    // Width in pixels of a text in the crawl font.
    int GetStringLength(const unsigned char* pszText);
    // Seconds one crawl text of iWidth pixels takes to cross the screen and
    // leave it at iRate pixels a frame and iFps frames a second.
    static int CrawlSeconds(int iWidth, int iRate, int iFps);
    // The permanent layers: the sensor flavor (SNUP, SNDN, RUN) or the
    // bulletin flavor PERM (BUILD_PERM), reloaded when the wanted level
    // changed or when forced.
    int BuildPermLayer(int iForce);

    const char* Params() const { return m_pszParams; }
    int NoCommandsMode() const { return m_iNoCommandsMode; }
    int LoopingFlavor() const { return m_iLoopingFlavor; }
    int FrameCount() const { return m_iFrameCnt; }
    int SensorLevel() const { return m_CurrentSensorLevel; }
    // The flavor's record prefix (LOAD and LoadCommand read it).
    void SetNewFlavor(const char* pszFlavor);
    // The older configuration's writers and manual flavor load (null in the
    // current engine).
    older::ManualFlavorShell* Older() const { return m_older.get(); }

private:
    // Sends a text with target -1 through a packet; false when it failed.
    bool _SendText(Packet& packet, NexoData& payload, const char* pszText, unsigned uiLength);
    // The lines a failed send of a request prints: the render and looping
    // flavor requests, and the crawl's build request.
    static constexpr const char* k_szRenderSendFailed = "PE|VEKVroClass::Run|Failed to send RENDER command to YMR.$";
    static constexpr const char* k_szPermSendFailed =
        "PE|VEKVroClass::RenderProduct|Failed to send BUILD_PERM command to YMR.";
    // A request not yet sent, and the line a failed send of it prints.
    struct WaitingRequest {
        std::string text;
        const char* pszFailed;
    };
    // A request to the manager through the shell's own packet. It goes out
    // now, or, when the connection is gone (the manager restarts), after the
    // registration on the next one, in the order the requests were made.
    // pszFailed is the line a send that fails prints (without its end of
    // line), before the line that says the request is kept.
    void _SendRequest(const char* pszRequest, const char* pszFailed);
    // Sends the waiting requests, oldest first, while the connection takes
    // them; the send lock is held. False when one is left waiting.
    bool _SendWaitingRequests();
    // Says that the request could not be sent and waits.
    static void _SayKept(const WaitingRequest& request);
    void _Acknowledge();
    // True when the LOAD loaded frames.
    bool _LoadFlavor();
    // True when the run was started.
    bool _RunFlavor();
    // The asked-for looping flavor's LOAD or RUN (pszCommand) did not get it
    // running: the shell and the frame loop leave looping mode.
    void _LoopingFlavorFailed(const char* pszCommand);
    // Builds the tag flavor's records of a TGUP or TGAD; false when the LOAD
    // stops. pszFlavorRecord receives "c_flavor_TAG".
    bool _BuildTagFlavor(bool bTagAdd, const char* pszTagId, const char* pszLength, int& iTrim);
    void _Lcom();
    void _Reboot();

    int m_iTagUpLoaded = 0;
    int m_CurrentSensorLevel = 0;
    int m_CurrentPermRunLevel = 0;
    // The last bulletin crawl built: its time and its bulletin type.
    uint32_t m_PermLastBuiltStamp = 0;
    int m_PermLastBuiltLevel = 0;
    // The first PERM render after start builds the crawl in any case.
    int m_PermFlavorNeedsInit = 1;
    int m_iPFrameCnt = 0;
    tagFontDefinition* m_fontDefinition = nullptr;
    std::atomic<int> m_iNoCommandsMode{0};
    std::atomic<int> m_iLoopingFlavor{0};
    BulletinScheduler m_BulletinScheduler;
    int m_iLogEnabled = 0;
    int m_iFrameCnt = 0;
    // The connection to the manager; its packet carries the commands in and
    // the acknowledgements out.
    ManagerLink m_Link;
    NexoData YmrNexo;
    // The frame loop's requests.
    Packet* m_pRequestPacket = nullptr;
    NexoData m_RequestNexo;
    // Requests not yet sent, oldest first.
    std::deque<WaitingRequest> m_WaitingRequests;
    std::mutex m_SendMutex;
    int m_iVROBytesRecv = 0;
    // 1 while the connection is open and, once Run has registered, registered.
    std::atomic<int> m_iSocketIsOpen{0};
    int m_iVROCommandCode = -1;
    int m_iVROSavedCmd = 0;
    bool m_bRenderInstance = false;
    std::unique_ptr<engine::VEKSkiDisplayRotation> m_skirotate;
    std::unique_ptr<engine::Astro> m_astro;
    std::unique_ptr<engine::Moon> m_moon;
    std::unique_ptr<engine::TideTime> m_tideTimeAdj;
    std::unique_ptr<engine::Preload> m_preload;
    // In the older configuration in place of the four writers above.
    std::unique_ptr<older::ManualFlavorShell> m_older;
    Resolve m_cRuleResolver;
    char* m_pszParams = nullptr;
    char* m_pszNewFlavor = nullptr;
    char* m_pCurrentAck = nullptr;
    // The name of the last LOAD that loaded frames (not changed by TGAD).
    std::string m_sLoadedFlavor;
};

extern std::atomic<VEKVroClass*> _VRO;

// The shell child's body: scheduling, the shell object, the shell's log
// files, then Run with the engine's identity and name.
void LaunchVroShell(void* unused);

// The render instance's body (-R): lowest priority, the "render_" logs, the
// record access, the shell, the display list with its master fonts and the
// grown buffer pools, then Run with the engine's identity and name.
[[noreturn]] void RenderInstanceMain(const char* pszProgram);

// A record of the engine's record access: false when it is missing.
bool ReadEngineRecord(const std::string& name, std::string& value);

// The words of a command's parameters (blanks, newlines and tabs separate them).
std::vector<std::string> ShellTokens(const char* pszText);
// A console line and the same text with ".$" after a time stamp in the error log.
void ShellRefuse(const char* pszPrefix, const std::string& text);
// A line after a time stamp in the information log.
void ShellInfo(const std::string& text);

// The most product slots a flavor's section may have.
inline constexpr int k_iMaxFlavorSlots = 1000;
// A flavor's number record (its lengths, starts and slot counts) under its
// row: an empty value is 0; a value that is no number (an infinity or NaN
// neither) is Bad, one outside the row's range Beyond; value is then 0.
// Within the range a float holds it, so no conversion of it is undefined.
enum class FlavorNumber { Missing, Good, Bad, Beyond };
FlavorNumber ReadFlavorNumber(const vek::RecordNumber& row, const std::string& name, double& value);
// A wait in ticks of 10 ms from the record name's value, as atoi reads it;
// one longer than a flavor can last is held to that, with a message.
int ShellWaitTicks(const char* pszPrefix, const std::string& name, const std::string& value);

// Writes one as-run line: the time in seconds since 1970, the label and the
// name in columns of 11, 16 and 32 characters.
void WriteAsRunLine(const char* pszLabel, const char* pszName);
