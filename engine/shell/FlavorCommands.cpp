// The flavor commands of the command shell: LOAD finds a flavor's record
// prefix (or builds the tag flavor from TGUP and TGAD), has its products laid
// on the time line and built into the active list, and asks the render
// instance for fresh product movies; RUN plays the loaded flavor on the frame
// loop and waits for its end, then refreshes the almanac, moon and tide
// records. The looping flavor's RUN does not wait: from then on the shell
// acknowledges and ignores every command until the frame loop ends the run.
#include "engine/shell/VroShell.h"

#include "engine/base/EngineConfiguration.h"
#include "engine/base/EngineGlobals.h"
#include "engine/base/EngineTrace.h"
#include "engine/base/TimeLine.h"
#include "engine/core/MediaPools.h"
#include "engine/movie/MovieTable.h"
#include "engine/core/ShareGroup.h"
#include "engine/derived/Astro.h"
#include "engine/derived/Moon.h"
#include "engine/derived/Preload.h"
#include "engine/derived/TideTime.h"
#include "engine/derived/VEKSkiDisplayRotation.h"
#include "engine/manual/ManualFlavor.h"
#include "engine/render/EventList.h"
#include "foundation/core/NumberText.h"
#include "foundation/core/PathRecords.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/db/WriteGroup.h"
#include "foundation/difaccess/DIFAccess.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr const char* k_szLoad = "PE|VEKVroClass::SendVROCommand | ";
constexpr const char* k_szRun = "PE|VEKVroClass::SendVROCommand k_RUN | ";
constexpr float k_fDefaultTagSeconds = 4.0f;
// The tag name goes into "%s_tag_trim_count" and "g_tag_%s_0001".
constexpr size_t k_uiMaxTagName = DIFAccess::k_iMaxNameLength - std::strlen("_tag_trim_count");
// The flavor name goes into "c_flavor_%sW".
constexpr size_t k_uiMaxFlavorName = DIFAccess::k_iMaxNameLength - std::strlen("c_flavor_W");

// The backup movie without the record "c_backup_movie_file".
constexpr const char* k_szDefaultBackupMovie = "/zdn/product/tesq_none.mv";

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void WriteRecord(const std::string& name, const std::string& value) { _DIFAccess->Update(name.c_str(), value.c_str()); }

std::string Printed(const char* pszFormat, double value)
{
    char szText[64];
    std::snprintf(szText, sizeof szText, pszFormat, value);
    return szText;
}

std::string Slot(const char* pszFormat, int i)
{
    char szName[128];
    std::snprintf(szName, sizeof szName, pszFormat, i);
    return szName;
}

bool IsFlavorType(const std::string& type, bool bRun)
{
    return type == "FCST" || type == "CSLF" || type == "CPSP" || type == "TGUP" || (!bRun && type == "TGAD");
}

// The type and name tokens of a LOAD or RUN (and a LOAD's length text);
// false, with the message, when they are missing or the type is none.
bool FlavorParams(const char* pszParams, bool bRun, std::vector<std::string>& tokens)
{
    const char* const pszPrefix = bRun ? k_szRun : k_szLoad;
    const std::string word = bRun ? "RUN" : "LOAD";
    tokens = ShellTokens(pszParams);
    if (tokens.empty()) {
        ShellRefuse(pszPrefix, "Ignoring " + word + " with no args");
        return false;
    }
    if (!IsFlavorType(tokens[0], bRun)) {
        engine::Trace("%sIgnoring non FCST cmd =   |%s.$\n", pszPrefix, pszParams);
        return false;
    }
    if (tokens.size() < 2) {
        ShellRefuse(pszPrefix, "Ignoring " + word + " FCST with no args");
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> ShellTokens(const char* pszText)
{
    std::vector<std::string> tokens;
    const char* const pszBlanks = " \n\t";
    const char* p = pszText;
    for (;;) {
        p += std::strspn(p, pszBlanks);
        if (*p == '\0')
            return tokens;
        const size_t n = std::strcspn(p, pszBlanks);
        tokens.emplace_back(p, n);
        p += n;
    }
}

void ShellRefuse(const char* pszPrefix, const std::string& text)
{
    engine::Trace("%s%s.$\n", pszPrefix, text.c_str());
    _ErrorLog.RecordTime();
    _ErrorLog << pszPrefix << text << ".$";
}

void ShellInfo(const std::string& text)
{
    _InfoLog.RecordTime();
    _InfoLog << text;
}

// A wait is held to the longest time line.
static_assert(vek::k_rnWaitTicks.range.dMax == engine::k_iMaxTimeLineTicks);

int ShellWaitTicks(const char* pszPrefix, const std::string& name, const std::string& value)
{
    const std::string held = vek::HeldNote(vek::k_rnWaitTicks, name, value);
    if (!held.empty())
        ShellRefuse(pszPrefix, held);
    return vek::RecordInt(vek::k_rnWaitTicks, value);
}

float VEKVroClass::framesToSeconds(const char* pszLength)
{
    std::vector<std::string> runs;
    for (const char* p = pszLength; *p != '\0';) {
        const size_t n = std::strcspn(p, ".");
        if (n > 0)
            runs.emplace_back(p, n);
        p += n;
        p += std::strspn(p, ".");
    }
    if (runs.empty())
        return 0.0f;
    const float fSeconds = static_cast<float>(vek::LeadingIntClamped(runs[0]));
    const float fFrames = runs.size() > 1 ? static_cast<float>(vek::LeadingIntClamped(runs[1])) : 0.0f;
    return fSeconds + fFrames / k_fTagFrameRate;
}

std::string VEKVroClass::getDynamicTag(const char* pszTagId)
{
    std::string tag;
    if (std::strlen(pszTagId) > DIFAccess::k_iMaxNameLength - std::strlen("c_tag_") ||
        !ReadEngineRecord(std::string("c_tag_") + pszTagId, tag))
        tag = pszTagId;
    if (tag.find('@') != std::string::npos) {
        engine::Trace("%sResolveThis flavor string [%s]\n", k_szLoad, tag.c_str());
        const char* pszResolved = m_cRuleResolver.ResolveThis(tag.c_str(), "tag_rule");
        if (pszResolved != nullptr && *pszResolved != '\0')
            tag = pszResolved;
    }
    return tag;
}

bool VEKVroClass::_BuildTagFlavor(bool bTagAdd, const char* pszTagId, const char* pszLength, int& iTrim)
{
    float fTagFlavorLength = 0.0f;
    int iProductNum = 0;
    std::string value;
    iTrim = ReadEngineRecord("c_tag_trim_count", value) ? vek::RecordInt(vek::k_rnTagTrim, value) : 0;
    const std::string tag = getDynamicTag(pszTagId);
    if (tag.empty())
        return false;
    if (tag.size() > k_uiMaxTagName) {
        ShellRefuse(k_szLoad, "TGUP tag name longer than " + std::to_string(k_uiMaxTagName) + " characters refused [" +
                                  tag + "]");
        return false;
    }
    if (ReadEngineRecord(tag + "_tag_trim_count", value))
        iTrim = vek::RecordInt(vek::k_rnTagTrim, value);
    const std::string first = "g_tag_" + tag + "_0001";
    if (!ReadEngineRecord(first, value)) {
        engine::Trace("%sTGUP can't get difentry [%s].\n", k_szLoad, first.c_str());
        return false;
    }
    if (value.empty()) {
        engine::Trace("%sTGUP difentry [%s] empty.\n", k_szLoad, first.c_str());
        return false;
    }
    if (bTagAdd) {
        if (m_iTagUpLoaded != 1) {
            engine::Trace("%sTGAD missing TGUP.\n", k_szLoad);
            return false;
        }
        if (ReadEngineRecord("c_TAG_duration", value) && !value.empty())
            fTagFlavorLength = static_cast<float>(vek::RecordValue(vek::k_rnFlavorLength, value));
        // The tag flavor's next slot, read as the LOAD of its time line reads
        // it (under the slot counts' row), which the time line must hold.
        double dSlots = 0.0;
        switch (ReadFlavorNumber(vek::k_rnFlavorSlots, "c_TAG_product_num", dSlots)) {
        case FlavorNumber::Missing:
        case FlavorNumber::Good: break;
        case FlavorNumber::Bad: ShellRefuse(k_szLoad, "TGAD refused: c_TAG_product_num is no number"); return false;
        case FlavorNumber::Beyond:
            ReadEngineRecord("c_TAG_product_num", value);
            ShellRefuse(k_szLoad,
                        "TGAD refused: " + vek::RangeRefusal("c_TAG_product_num", value, vek::k_rnFlavorSlots.range));
            return false;
        }
        vek::TruncateInRange(dSlots, 0, k_iMaxFlavorSlots, iProductNum);  // within the row's range
        if (iProductNum >= k_iMaxFlavorSlots) {
            ShellRefuse(k_szLoad,
                        "TGAD refused: the tag flavor's " + std::to_string(k_iMaxFlavorSlots) + " slots are taken");
            return false;
        }
    } else {
        m_iTagUpLoaded = 1;
    }
    if ((ReadEngineRecord("c_rotate_ski_tag_num", value) && !value.empty() && value == tag) || tag == "T90009")
        m_skirotate->Init();
    WriteRecord(Slot("c_TAG_product_%02d", iProductNum), "tag_" + tag);
    float fTagLength = k_fDefaultTagSeconds;
    if (pszLength != nullptr)
        fTagLength = framesToSeconds(pszLength);
    else
        engine::Trace("%sTGUP with no duration. Defaulting to 4.0.$\n", k_szLoad);
    WriteRecord(Slot("c_TAG_product_duration_%02d", iProductNum), Printed("%3.2f", fTagLength));
    fTagFlavorLength += fTagLength;
    WriteRecord("c_TAG_duration", Printed("%3.2f", fTagFlavorLength));
    WriteRecord("c_TAG_product_num", std::to_string(iProductNum + 1));
    return true;
}

namespace {

// Ends a flavor command's group of record writes; one that could not all be
// committed is said.
void FinishWrites(WriteGroup& writes, const char* pszPrefix, const char* pszCommand)
{
    if (writes.Finish() != k_iDbOk)
        ShellRefuse(pszPrefix, std::string("the record store refused a commit of the ") + pszCommand +
                                   "'s writes; some of them are lost");
}

}  // namespace

// The LOAD's record writes (a tag flavor's records, the crawl and daily
// records, what its products and scripts write) are one group, on the disk
// before the LOAD says it is loaded or asks for a render.

bool VEKVroClass::_LoadFlavor()
{
    const Clock::time_point start = Clock::now();
    WriteGroup writes;
    engine::Trace("PE|->Loading Flavor........... \n");
    ShellInfo("PE|->Loading Flavor........... ");
    std::vector<std::string> tokens;
    if (!FlavorParams(m_pszParams, false, tokens))
        return false;
    const std::string& type = tokens[0];
    const std::string& name = tokens[1];
    if (name.size() > k_uiMaxFlavorName) {
        ShellRefuse(k_szLoad,
                    "Ignoring LOAD with a name longer than " + std::to_string(k_uiMaxFlavorName) + " characters");
        return false;
    }
    // A movie layer whose movie does not open plays the backup movie, named
    // by its record and checked for reading under its row; a refused one
    // leaves no backup movie.
    constexpr vek::PathRecordId k_backupRecord = vek::PathRecordId::BackupMovie;
    std::string backup;
    if (!ReadEngineRecord(vek::PathRecordName(k_backupRecord), backup))
        backup = k_szDefaultBackupMovie;
    const bool bBackupTaken = vek::RecordFileNameTaken(k_backupRecord, backup);
    if (!bBackupTaken)
        engine::Trace("%srefusing %s [%s]: it is no file name without \"..\".$\n", k_szLoad,
                      vek::PathRecordName(k_backupRecord), backup.c_str());
    MVSetBackupMovie(bBackupTaken ? backup.c_str() : "");
    const bool bTag = type == "TGUP" || type == "TGAD";
    int iTrim = 0;
    std::string flavorRecord;
    if (!bTag) {
        m_iTagUpLoaded = 0;
        if (m_CurrentPermRunLevel >= 40 && type == "FCST") {
            engine::Trace("VEKVroClass::SendVROCommand| Loading WARNING version of flavor.\n");
            flavorRecord = "c_flavor_" + name + "W";
        } else {
            flavorRecord = "c_flavor_" + name;
        }
    } else {
        if (!_BuildTagFlavor(type == "TGAD", name.c_str(), tokens.size() > 2 ? tokens[2].c_str() : nullptr, iTrim))
            return false;
        flavorRecord = "c_flavor_TAG";
    }
    std::string value;
    if (!ReadEngineRecord(flavorRecord, value)) {
        engine::Trace("%sError finding record =\n  |%s.$\n", k_szLoad, flavorRecord.c_str());
        _ErrorLog.RecordTime();
        return false;
    }
    if (value.empty()) {
        engine::Trace("%sRecord Blank.$\n", k_szLoad);
        _ErrorLog.RecordTime();
        _ErrorLog << k_szLoad << "Record Blank.";
        return false;
    }
    if (value.find('@') != std::string::npos) {
        engine::Trace("%sResolveThis flavor string [%s]\n", k_szLoad, value.c_str());
        const char* pszResolved = m_cRuleResolver.ResolveThis(value.c_str(), "flavor_rule");
        if (pszResolved != nullptr && *pszResolved != '\0')
            value = pszResolved;
    }
    engine::Trace("%sFound record %s = %s.$\n", k_szLoad, flavorRecord.c_str(), value.c_str());
    ShellInfo(k_szLoad + ("Found record " + flavorRecord + " = " + value));
    if (m_iVROSavedCmd == k_iLOAD && type != "TGAD") {
        engine::Trace("%sClearing unused previous LOAD.$\nPE|->2 LOAD COMMANDS RECEIVED IN A ROW...\n", k_szLoad);
        _ErrorLog.RecordTime();
        _ErrorLog << "PE|->2 LOAD COMMANDS RECEIVED IN A ROW...";
        engine::Trace(" Pre LoadCommand dmICGetDstQueueFilled = %d\n", dmICGetDstQueueFilled(_vice));
    }
    SetNewFlavor(value.c_str());
    if (type == "FCST" || type == "CSLF") {
        if constexpr (engine::k_bOlderEngine) {
            m_older->PreloadPageData();
        } else {
            m_preload->CalcConfigureData();
            m_preload->UpdateCrawl();
        }
    }
    m_iLogEnabled = type == "CPSP" ? 1 : 0;
    const int frames = LoadCommand(1, iTrim);
    m_iLogEnabled = 0;
    FinishWrites(writes, k_szLoad, "LOAD");
    if (frames < 0)
        return false;  // refused: the list and the state stand as they were
    if (frames != 0) {
        // The decompressor stops feeding the last run and the decoder gives
        // back what it was sent, before the new run is released.
        MVAbortFeed();
        engine::Trace("PE|VEKVroClass::SendVROCommand| calling UnlockNextMovie()\nsetting dmicrecv_count=0\n");
        UnlockNextMovie();
        if (type == "CPSP")
            WriteAsRunLine("LOAD CPSP", m_pszNewFlavor);
        if (type != "TGAD")
            m_sLoadedFlavor = name;
        const std::string loaded = "PE|->Flavor Loaded..........." + Printed("%f", SecondsSince(start)) + " Seconds";
        engine::Trace("%s\n", loaded.c_str());
        ShellInfo(loaded);
        if (type == "FCST")
            _SendRequest("CALL REND RENDER GROUP ALL", k_szRenderSendFailed);
    }
    m_iVROSavedCmd = k_iLOAD;
    return frames != 0;
}

bool VEKVroClass::_RunFlavor()
{
    Clock::time_point start = Clock::now();
    if (m_iVROSavedCmd == k_iRUN) {
        engine::Trace(
            "PE|VEKVroClass::SendVROCommand k_RUN dupe cmd.\nVERIFY: What do we need to do here for the new "
            "PE?\n");
        return false;
    }
    std::vector<std::string> tokens;
    if (!FlavorParams(m_pszParams, true, tokens))
        return false;
    const std::string& type = tokens[0];
    const std::string& name = tokens[1];
    if (name != m_sLoadedFlavor) {
        engine::Trace("%sRUN doesn't match the last successful LOAD\nszLoadedFlavor=%s\npszToken=%s\n", k_szRun,
                      m_sLoadedFlavor.c_str(), name.c_str());
        return false;
    }
    SetNewFlavor(name.c_str());
    m_iTagUpLoaded = 0;
    engine::Trace("%sFrame count = %d\n", k_szRun, m_iFrameCnt);
    ShellInfo(k_szRun + ("Frame count = " + std::to_string(m_iFrameCnt)));
    if (m_iFrameCnt == 0) {
        engine::Trace("%sNo Flavor Loaded\n", k_szRun);
        return false;
    }
    std::memcpy(m_pCurrentAck, "RC", 3);
    std::string value;
    if (ReadEngineRecord("c_run_delay_ticks", value)) {
        engine::Trace("Get DifRec c_run_delay_ticks = [%s]\n", value.c_str());
        ShellInfo("Get DifRec c_run_delay_ticks = [" + value + "]");
        const int ticks = ShellWaitTicks(k_szRun, "c_run_delay_ticks", value);
        if (ticks > 0) {
            engine::Trace("PE|->RUN delay %d ticks = %lld milliseconds\n", ticks, ticks * 10LL);
            NapTicks(ticks);
        }
    }
    m_CurrentSensorLevel = 0;
    engine::Trace("PE|->RUN calling BuildPermLayer to possibly deactivate the SENSORS\n");
    BuildPermLayer(0);
    _MainEventList->UnLockList(m_iFrameCnt);
    if (type == "CPSP")
        WriteAsRunLine("RUN CPSP", m_pszNewFlavor);
    engine::Trace("%scalling _MainEventList->BlockOnRun()\nPE|->Run started in %f Seconds\n", k_szRun,
                  SecondsSince(start));
    if (m_iLoopingFlavor != 0) {
        m_iNoCommandsMode = 1;
        engine::Trace("PE|->Run| Looping flavor running, will ignore further PE commands\n");
    } else {
        _MainEventList->BlockOnRun();
        engine::Trace("PE|->Run completed in %f Seconds\n", SecondsSince(start));
    }
    std::memcpy(m_pCurrentAck, "RA", 3);
    m_sLoadedFlavor.clear();
    start = Clock::now();
    if (type == "FCST" || type == "CSLF") {
        // The post-run writers' records are one group, as a LOAD's are.
        WriteGroup writes;
        if constexpr (engine::k_bOlderEngine) {
            m_older->PostRunWriters();
        } else {
            m_astro->UpdateRegionalAlmanac();
            m_moon->UpdateMoonPhaseRegionalAlmanac();
            m_tideTimeAdj->ReadAndWrite();
        }
        FinishWrites(writes, k_szRun, "RUN");
    }
    engine::Trace("PE|->Run PostRunWork completed in %f Seconds\n", SecondsSince(start));
    m_iVROSavedCmd = k_iRUN;
    return true;
}
