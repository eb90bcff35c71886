/*
 * Serves the daemon's commands in a loop: a received text is split into a command word and
 * parameters, a known command is acknowledged at once, and its work then runs on the daemon's own
 * objects or member functions. ParseCommand leaves its result in m_szCommand and m_pszParams, and
 * the handlers here read those members instead of taking arguments. Record writes gather in
 * m_commandWrites, which Run opens for each known command and _FinishWrites closes. SendRequest
 * closes it too, so the group has ended before a render request goes out.
 */
#include "update/daemon/VEKUpdate.h"

#include "foundation/bulletin/BulletinManager.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/VekFiles.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/log/Console.h"
#include "update/adtag/AdTagExpiry.h"
#include "update/adtag/CueBatch.h"
#include "update/ingest/USIngest.h"
#include "update/ski/VEKSkiDataAppClass.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* k_szRun = "VEKUpdate::Run(): ";
constexpr const char* k_szRenderGroup = "CALL REND RENDER GROUP ";
constexpr const char* k_szLocationPrefix = "loc_";

}  // namespace

VEKUpdate::VEKUpdate() : VEKHalAppClass(g_eHalNoEventLog, g_eHalWithParser)
{
    // Anything but 1 ends the process through std::exit, which runs no destructor for the
    // half-built object, so the helpers below can count on an open table.
    if (OpenDifFile() != 1) {
        _Say("VEKUpdate::VEKUpdate(): Error opening Dif File ... (exiting)");
        std::exit(0);
    }
    // The ingest's select interpreter works on the process-wide table.
    g_pDifTable = m_pDifTable;
    m_pIngester = std::make_unique<USIngest>();
    m_pParser = std::make_unique<Parser>();
    m_pSkiData = std::make_unique<VEKSkiDataAppClass>();
    m_pCueBatch = std::make_unique<CUEBATCH>();
}

VEKUpdate::~VEKUpdate()
{
    _Say("VEKUpdate::~VEKUpdate(): Done. !!!");
    // The helpers are released by hand so that they go before the global table pointer is touched;
    // as plain members they would be destroyed only after this body.
    m_pParser.reset();
    m_pIngester.reset();
    m_pSkiData.reset();
    m_pCueBatch.reset();
    // After QUIT, Run has already cleared the global. The comparison leaves a different table in
    // place if one has been installed since.
    if (g_pDifTable == m_pDifTable)
        g_pDifTable = nullptr;
}

const char* VEKUpdate::InitParserDelimeters(const char* pszDelimiters)
{
    return m_prsr->ParserSetDelimeters(pszDelimiters);
}

int VEKUpdate::IsAKnownCommand(const char* pszName)
{
    if (pszName == nullptr || pszName[0] == '\0')
        return k_iUnknownCommand;
    return vek::CommandId(k_aUpdateCommands, pszName, k_iUnknownCommand);
}

int VEKUpdate::ParseCommand(const char* pszCommandText)
{
    // Both buffers are emptied first, so a command without parameters does not inherit those of
    // the command before it.
    m_szCommand[0] = '\0';
    m_pszParams[0] = '\0';
    // The tokenizer reads the text in place: it stays here while it is read.
    m_sCommandText = pszCommandText != nullptr ? pszCommandText : "";
    m_prsr->ParserStr(m_sCommandText.data());
    const char* pszWord = m_prsr->ParserGetNextSymbol(" ,");
    if (pszWord == nullptr)
        return k_iUnknownCommand;
    // The word is cut to 19 characters. The longest name in the table, TAG_EXPIRE_OLD, has 14, so
    // a cut word cannot equal a known one.
    std::snprintf(m_szCommand, sizeof m_szCommand, "%s", pszWord);
    if (const char* pszRest = m_prsr->ParserGetNextSymbol(""); pszRest != nullptr)
        std::snprintf(m_pszParams, k_iParamsSize, "%s", pszRest);
    _Say(std::string("VEKUpdate::ParseCommand() Cmd Requestd: ") + m_szCommand);
    _Say(std::string("VEKUpdate::ParseCommand()  m_pszParams: ") + m_pszParams);
    return IsAKnownCommand(m_szCommand);
}

int VEKUpdate::_WriteRecord(const char* pszKey, const char* pszValue, uint32_t ulExpiration)
{
    // A length equal to the field size is refused as well, because the closing zero needs a byte:
    // both strcpy calls below rely on this. Nothing is shortened to fit.
    if (std::strlen(pszKey) >= sizeof(DIF::szProductID) || std::strlen(pszValue) >= sizeof(DIF::szData))
        return k_iDbRefused;
    DIF record;
    // Zeroes the whole record, so that the bytes behind each string and the fields not set here
    // have a defined value when they reach the table.
    std::memset(&record, 0, sizeof record);
    std::strcpy(record.szProductID, pszKey);
    std::strcpy(record.szData, pszValue);
    record.ulExpirationDate = ulExpiration;
    return m_pDifTable != nullptr ? m_pDifTable->Update(pszKey, record) : k_iDbNoKit;
}

int VEKUpdate::Run()
{
    for (;;) {
        const std::string text = ReceiveCommand();
        m_iCommandCode = ParseCommand(text.c_str());
        // An unknown or empty command gets no acknowledgement and opens no group of writes.
        if (m_iCommandCode == k_iUnknownCommand) {
            _Say(std::string(k_szRun) + "Unknown command received.");
            continue;
        }
        // A failed acknowledgement is only reported; the command still runs.
        if (SendText(m_pCurrentAck) < 0)
            _Say(std::string(k_szRun) + "Failed to ack-NexoData to YMR.");

        // The command's record writes are one group, on the disk before the
        // command says it is done.
        m_commandWrites.emplace();
        switch (m_iCommandCode) {
        case k_iQuitCommand:
            // The group is committed while its table is still open, and the global is cleared
            // after the close so that nobody reaches the table through it.
            _FinishWrites();
            CloseDifFile();
            g_pDifTable = nullptr;
            return k_iRunQuit;
        case k_iSatCommand:
        case k_iRadCommand: {
            const bool bSat = m_iCommandCode == k_iSatCommand;
            const char* pszStamp = bSat ? "loc_0000000_last_SAT_stamp" : "loc_0000000_last_RAD_stamp";
            // Stamped before the images are worked on and again after success, so after a failure
            // the record keeps the time at which the command began.
            _WriteImageStamp(pszStamp);
            // Zero means failure here, unlike RunIngester, which reports it with a negative value.
            if ((bSat ? UpdateSatellite() : UpdateRadar()) != 0)
                _WriteImageStamp(pszStamp);
            else
                _Say(std::string(k_szRun) + (bSat ? "UpdateSatellite()" : "UpdateRadar()") +
                     " Did not go through well");
            break;
        }
        case k_iHOCommand:
        case k_iFECommand:
        case k_iF5Command:
            // A failed ingest does not end the command: the fix-ups of FE and F5, the stamp and
            // the render request still follow.
            if (RunIngester() < 0)
                _Say(std::string(k_szRun) + "RunIngester() Did not go through well");
            if (m_iCommandCode != k_iHOCommand)
                UpdateForecastData();
            _StampAndRender();
            break;
        case k_iAQCommand:
        case k_iMACommand:
        case k_iF1HRCommand:
        case k_iF12HRCommand:
        case k_iFVARCommand:
        case k_iNWSCommand:
        case k_iGT1Command:
        case k_iGT2Command:
        case k_iCRCommand:
        case k_iINCommand:
            _StampAndRender();
            break;
        case k_iGACommand:
        case k_iALCommand:
        case k_iCSCommand: _Say(std::string(k_szRun) + "GA/CS: not implemented. "); break;
        case k_iCSClearCommand:
        case k_iCSAppendCommand:
        case k_iCSExpireOldCommand:
        case k_iCSCreateMvCommand:
        case k_iCSDeleteMvCommand: _FlavorCommand(m_iCommandCode); break;
        case k_iSKCommand:
            _Say("UPDATE got SK");
            m_pSkiData->Init(k_szSkiFile);
            break;
        case k_iTagExpireOldCommand: adtag::ExpireOldTags(); break;
        case k_iTagCreateCommand: _CreateTag(); break;
        case k_iBulCommand: _ProcessBulletin(); break;
        default: break;
        }
        // When a render request was sent, the group is already closed and this does nothing. For a
        // command without one, such as SK, this is the commit.
        _FinishWrites();
        vek::SyncUnitFiles();
    }
}

// May be called repeatedly: with no group open it returns true at once. The group is dropped
// whatever Finish returned, so a refused commit is reported by the first call alone, and a later
// true says only that nothing is open.
bool VEKUpdate::_FinishWrites()
{
    if (!m_commandWrites)
        return true;
    const int iResult = m_commandWrites->Finish();
    m_commandWrites.reset();
    if (iResult == k_iDbOk)
        return true;
    _Say(std::string(k_szRun) + m_szCommand +
         ": the record store refused a commit of the command's writes; some of them are lost");
    return false;
}

void VEKUpdate::_ProcessBulletin()
{
    BulletinManager manager(m_pDifTable);
    // A non-zero result ends the command without a stamp or a render request.
    if (manager.process(m_pszParams) != 0)
        return;
    _Say("Setting Stamp to force re-render");
    char szKey[64];
    std::snprintf(szKey, sizeof szKey, "%s%02d%s", Bulletin::m_DIFProcessedPrefix, 0,
                  Bulletin::m_DIFProcessedTimeStamp);
    const std::string value = std::to_string(static_cast<long>(vek::Now()));
    _Say(std::string("Setting ") + szKey + "to [" + value + "]");
    if (_WriteRecord(szKey, value.c_str()) != k_iDbOk)
        std::fprintf(stderr, "Update of %s failed\n", szKey);
    _Say("Telling YMR to update bulletins *******************");
    // The stamp above is still in the command's group; SendRequest commits it before the text goes
    // out.
    if (SendRequest("CALL REND RENDER PROD PERM") < 0)
        _Say("VEKUpdate::Run(): BUL Failed to send RENDER cmd to YMR.");
}

void VEKUpdate::_CreateTag()
{
    // The tokenizer works in place, so it gets a copy and m_pszParams stays whole. Only the first
    // word is used as the tag.
    std::string params = m_pszParams;
    m_pParser->ParserStr(params.data());
    const char* pszTag = m_pParser->ParserGetNextSymbol(" ");
    if (pszTag == nullptr) {
        // Reported and acknowledged: the daemon goes on with the next command.
        _Say(std::string(k_szRun) + "TAG_CREATE: missing parameters, nothing done.");
        return;
    }
    const std::string tag = pszTag;
    _Say("UPDATE got TAG_CREATE " + tag);
    // Initialize reports success with a non-zero value, the reverse of BulletinManager's process.
    if (m_pCueBatch->Initialize() != 0)
        m_pCueBatch->ProcessTagFile(tag.c_str(), -1);
    // Ends the group here instead of leaving it to Run, so the commit comes before the last line
    // is printed.
    _FinishWrites();
    _Say("DONE");
}

void VEKUpdate::_WriteImageStamp(const char* pszKey) { _WriteRecord(pszKey, std::to_string(vek::Now()).c_str()); }

void VEKUpdate::_StampAndRender()
{
    bool bFailed = true;
    std::string key;
    std::string value;
    const size_t iPrefix = std::strlen(k_szLocationPrefix);
    if (std::strncmp(m_pszParams, k_szLocationPrefix, iPrefix) == 0) {
        // The search starts behind the prefix, or it would find the underscore of "loc_" itself.
        // For HO with "loc_0000001_x" the text is cut to "loc_0000001" and the key becomes
        // "loc_0000001_last_HO_stamp". The cut changes m_pszParams for the rest of the command.
        // Without a second underscore no stamp is written.
        if (char* pszCut = std::strchr(m_pszParams + iPrefix, '_'); pszCut != nullptr) {
            *pszCut = '\0';
            key = std::string(m_pszParams) + "_last_" + m_szCommand + "_stamp";
            const time_t tNow = vek::Now();
            value = std::to_string(static_cast<long>(tNow));
            bFailed = tNow < 1;
        }
    }
    if (!bFailed) {
        // The stamp and the records the command wrote before it are on the
        // disk before the line says so.
        const bool bWritten = _WriteRecord(key.c_str(), value.c_str()) == k_iDbOk;
        // _FinishWrites stands first in the condition so that the group is closed even when the
        // stamp itself was refused.
        if (!_FinishWrites() || !bWritten) {
            _Say(std::string(k_szRun) + "DIF update failed for: " + key);
            bFailed = true;
        } else {
            _Say(std::string(k_szRun) + "DIF updated for: " + key + "=" + value);
        }
    }
    if (bFailed)
        _Say(std::string(k_szRun) + "Time stamp not updated. ");
    // Sent whether or not the stamp was written, since the command's other records may have
    // changed.
    if (SendRequest((std::string(k_szRenderGroup) + m_szCommand).c_str()) < 0)
        _Say("VEKUpdate::Run(): Failed to send RENDER cmd to YMR.");
}

int VEKUpdate::SendRequest(const char* pszText)
{
    // A request tells the engine what the command wrote: it is on the disk
    // first. What the command writes after it is written outside a group.
    _FinishWrites();
    if (SendText(pszText) >= 0)
        return 0;
    // The manager's connection dropped (a manager restart): register again
    // and send the request once more, so the daemon serves on.
    _Say(std::string(k_szRun) + "connection to YMR lost, registering again for: " + pszText);
    Reconnect();
    return SendText(pszText) >= 0 ? 0 : -1;
}

int VEKUpdate::RunIngester()
{
    _Say(std::string("VEKUpdate::RunIngester() m_pszParams: ") + m_pszParams);
    return m_pIngester->DoIngester(m_pszParams);
}
