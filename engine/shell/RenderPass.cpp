// The render pass of the command shell and the permanent layers.
//
// The render instance answers RENDER PROD name and RENDER GROUP name: a
// product whose page expired, whose movie is missing or older than the
// allowed time is recorded into "/zdn/product/name.mv"; the satellite and
// radar loops into the movies their records name, when a newer image came or
// the movie grew old (an expired loop first loses its frames); the product
// PERM reschedules the bulletins, writes the records of the bulletin flavor
// PERM and asks the real-time engine to reload its permanent layers.
//
// A movie is put in place only when its recording succeeded, and only then
// is the product's stamp written (RecordProductMovie), so a failed recording
// is tried again on the next request.
//
// The real-time engine keeps on its permanent list either the sensor flavor
// or the bulletin crawl (which wins); BuildPermLayer reloads the list when
// the wanted one changes or when the render instance says the crawl is new.
#include "engine/shell/VroShell.h"

#include "engine/base/EngineGlobals.h"
#include "engine/base/EngineRecordAccess.h"
#include "engine/base/EngineTrace.h"
#include "engine/movie/MovieRecord.h"
#include "engine/base/MyMalloc.h"
#include "engine/core/ShareGroup.h"
#include "engine/effects/RegisterDVEs.h"
#include "engine/pages/ProductManager.h"
#include "engine/product/ProductLoader.h"
#include "engine/render/EventList.h"
#include "foundation/core/NumberText.h"
#include "foundation/core/PathRecords.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/difaccess/DIFAccess.h"
#include "foundation/fonts/ObjFnt.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr const char* k_szRender = "PE|VEKVroClass::SendVROCommand | ";
constexpr long k_lDefaultAllowedHours = 24;
constexpr int k_iDefaultCrawlRate = 3;
constexpr int k_iDefaultFrameRate = 29;
// The crawl text crosses the screen (720 pixels) and leaves it.
constexpr int k_iCrawlPixels = 721;
constexpr int k_iSensorLevel = 10;
constexpr int k_iPermLevel = 40;
constexpr const char* k_szCrawlFontFile = "/zdn/fonts/HelveticaNeue-MediumCond.of";
constexpr float k_fCrawlFontSize = 27.0f;
constexpr size_t k_uiMaxPath = 255;
// The longest record name built from a product name: "l_%s_next_expire_stamp".
constexpr size_t k_uiMaxProductName = DIFAccess::k_iMaxNameLength - std::strlen("l__next_expire_stamp");

// One of the two loop movies.
struct Loop {
    const char* pszName;  // product recorded
    long lExpirySeconds;
    const char* pszExpiryRecord;
    const char* pszStampRecord;
    vek::PathRecordId clipsRecord;
    const char* pszDefaultClips;
    vek::PathRecordId movieRecord;
};
constexpr Loop k_SatLoop{"SAT",
                         25200,
                         "c_satellite_movie_expires_in",
                         "loc_0000000_last_SAT_stamp",
                         vek::PathRecordId::SatelliteClipsPath,
                         "/zdn/vek_satellite_clips",
                         vek::PathRecordId::SatelliteDataMovie};
constexpr Loop k_RadLoop{"RAD",
                         2700,
                         "c_radar_movie_expires_in",
                         "loc_0000000_last_RAD_stamp",
                         vek::PathRecordId::RadarClipsPath,
                         "/zdn/vek_radar_clips",
                         vek::PathRecordId::RadarDataMovie};

std::string Numbered(const char* pszFormat, const char* pszName, int n)
{
    char szName[256];
    std::snprintf(szName, sizeof szName, pszFormat, pszName, n);
    return szName;
}

// The number a record holds, read under its row of the record numbers'
// table (empty = 0); false when the record is missing.
bool ReadNumber(const vek::RecordNumber& row, const std::string& name, double& value)
{
    std::string text;
    if (!ReadEngineRecord(name, text))
        return false;
    value = vek::RecordValue(row, text);
    return true;
}

void WriteNumber(const std::string& name, long value)
{
    const std::string text = std::to_string(value);
    engine::Trace("setting DifName %s = %s\n", name.c_str(), text.c_str());
    _DIFAccess->Update(name.c_str(), text.c_str());
}

// Removes the loop frames ("*.vek") of a clips folder, file by file. The
// folder comes from a record: one outside the root, or one that is, holds or
// lies inside the unit's own folders (the record database's, the programs',
// ...), is refused and nothing in it is touched.
void RemoveLoopFrames(vek::PathRecordId record, const std::string& folder)
{
    vek::RecordFolder clips = vek::OpenRecordFolder(record, folder);
    if (!clips.refusal.empty()) {
        engine::Trace("RenderProduct| %s\n", clips.refusal.c_str());
        return;
    }
    vek::UniqueFd& folderFd = clips.folder;
    DIR* dir = folderFd.valid() ? fdopendir(folderFd.get()) : nullptr;
    if (dir == nullptr) {
        engine::Trace("RenderProduct| can't open %s\n", folder.c_str());
        return;
    }
    const int iFolder = folderFd.release();  // the listing owns it now
    while (const dirent* entry = readdir(dir)) {
        if (fnmatch("*.vek", entry->d_name, FNM_PERIOD) != 0)
            continue;
        if (unlinkat(iFolder, entry->d_name, 0) != 0)
            engine::Trace("RenderProduct| can't remove %s/%s\n", folder.c_str(), entry->d_name);
    }
    closedir(dir);
}

// Records a loop movie when it is missing, older than its newest image or
// the allowed time, or expired (then its frames go first); 1 when recorded.
int RenderLoop(const Loop& loop, time_t now, long lAllowed)
{
    double value = 0.0;
    long lExpiry = loop.lExpirySeconds;
    if (ReadNumber(vek::k_rnMovieExpiryHours, loop.pszExpiryRecord, value))
        lExpiry = static_cast<long>(value * 3600.0);
    const unsigned long ulStamp = ReadNumber(vek::k_rnLoopImageStamp, loop.pszStampRecord, value) ? static_cast<unsigned long>(value) : 0;
    std::string clips;
    const char* pszClipsRecord = vek::PathRecordName(loop.clipsRecord);
    if (!ReadEngineRecord(pszClipsRecord, clips)) {
        engine::Trace("RenderProduct| Can't get %s, defaulting to %s\n", pszClipsRecord, loop.pszDefaultClips);
        clips = loop.pszDefaultClips;
    }
    clips.resize(std::min(clips.size(), k_uiMaxPath));
    std::string movieText;
    const char* pszMovieRecord = vek::PathRecordName(loop.movieRecord);
    if (!ReadEngineRecord(pszMovieRecord, movieText))
        return 0;
    movieText.resize(std::min(movieText.size(), k_uiMaxPath));
    // The movie's path comes from a record: a movie name in a folder the unit
    // keeps movies in, or nothing is recorded.
    const auto movie = vek::RecordPathAs<vek::PathUse::Write>(loop.movieRecord, movieText);
    std::string refusal = movie ? std::string() : "it is no absolute path without \"..\" ending in a name";
    const vek::UniqueFd target(movie ? OpenMovieTarget(*movie, refusal) : -1);
    if (!refusal.empty()) {
        engine::Trace("RenderProduct| refusing %s = %s: %s; nothing recorded\n", pszMovieRecord, movieText.c_str(),
                      refusal.c_str());
        return 0;
    }
    time_t mtime = 0;
    bool bRecord = !MovieModificationTime(*movie, mtime) || ulStamp >= static_cast<unsigned long>(mtime) ||
                   std::labs(static_cast<long>(now - mtime)) > lAllowed;
    if (!bRecord && now - mtime > lExpiry) {
        engine::Trace("RenderProduct| Movie is old, expiring all previous frames\n");
        RemoveLoopFrames(loop.clipsRecord, clips);
        bRecord = true;
    }
    if (!bRecord) {
        engine::Trace("RenderProduct| %s movie is up to date.\n", loop.pszName);
        return 0;
    }
    engine::Trace("calling MVRecordMovie for %s\n", loop.pszName);
    return RecordProductMovie(loop.pszName, *movie, nullptr);
}

double SecondsSinceStart(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The rules "r_<product>_<kind>_NN" from 01 (up to iLast), each resolved
// under the product name sRuleName and its result discarded.
void RunRules(Resolve& resolver, const char* pszFormat, const char* pszProduct, const char* pszRuleName, int iLast)
{
    std::string rule;
    for (int n = 1; n <= iLast && ReadEngineRecord(Numbered(pszFormat, pszProduct, n), rule); ++n)
        resolver.ResolveThis(rule.c_str(), pszRuleName);
}

}  // namespace

void VEKVroClass::RenderCommand()
{
    const auto start = std::chrono::steady_clock::now();
    engine::Trace("PE|->Rendering Flavor ........... \n");
    ShellInfo("PE|->Rendering Flavor ........... ");
    const std::vector<std::string> tokens = ShellTokens(m_pszParams);
    if (tokens.empty()) {
        ShellRefuse(k_szRender, "Ignoring RENDER with no args");
        return;
    }
    if (tokens[0] != "PROD" && tokens[0] != "GROUP") {
        ShellRefuse(k_szRender, std::string("Ignoring non PROD/GROUP cmd =   |") + m_pszParams);
        return;
    }
    if (tokens.size() < 2) {
        ShellRefuse(k_szRender, "Ignoring RENDER PROD/GROUP with no args");
        return;
    }
    // The name becomes record names and a movie path: one that would be cut
    // in a record name or lead out of the product folder is refused.
    const std::string& name = tokens[1];
    if (name.size() > k_uiMaxProductName || name.find('/') != std::string::npos || name[0] == '.') {
        ShellRefuse(k_szRender, "Ignoring RENDER of the name [" + name + "]: not a product name of up to " +
                                    std::to_string(k_uiMaxProductName) + " characters");
        return;
    }
    if (tokens[0] == "PROD")
        RenderProduct(name.c_str());
    else
        RenderGroup(name.c_str());
    char szLoaded[96];
    std::snprintf(szLoaded, sizeof szLoaded, "PE|->Flavor Loaded...........%f Seconds", SecondsSinceStart(start));
    engine::Trace("%s\n", szLoaded);
    ShellInfo(szLoaded);
}

void VEKVroClass::RenderGroup(const char* pszGroup)
{
    if (pszGroup == nullptr || *pszGroup == '\0')
        return;
    std::string product;
    for (int n = 1; ReadEngineRecord(Numbered("r_%s_prod_page_%02d", pszGroup, n), product); ++n)
        RenderProduct(product.c_str());
}

int VEKVroClass::RenderProduct(const char* pszName)
{
    const std::string name = pszName != nullptr ? pszName : "";
    ProductPage* page = nullptr;
    if (!name.empty())
        page = ProductManager::instance()->getPage(name == "RAD" ? "rad001a" : pszName);
    int iRecorded = 0;
    double value = 0.0;
    const long lAllowed = ReadNumber(vek::k_rnAllowedExpiryHours, "c_maximum_allowed_expiration_time", value)
                              ? static_cast<long>(value * 3600.0)
                              : k_lDefaultAllowedHours * 3600;
    const time_t now = vek::Now();
    if (name == "SAT") {
        iRecorded = RenderLoop(k_SatLoop, now, lAllowed);
    } else if (name == "RAD") {
        iRecorded = RenderLoop(k_RadLoop, now, lAllowed);
    } else if (name == "PERM") {
        const int iChanged = BulletinsChanged();
        if (m_PermFlavorNeedsInit == 0 && iChanged == 0)
            return 0;
        MVRecordMovieInit();
        m_PermFlavorNeedsInit = 0;
        engine::Trace("PE|VEKVroClass::RenderProduct need to do any PERM flavor processing here.\n");
        if (CreatePERMFlavor() == 1) {
            engine::Trace("PE|VEKVroClass::RenderProduct sending CALL PE BUILD_PERM back to YMR.\n");
            _SendRequest("CALL PE BUILD_PERM", k_szPermSendFailed);
        }
        WriteNumber("l_PERM_last_rend_stamp", static_cast<long>(now));
        return 0;
    } else if (!name.empty()) {
        int iExpired = IsPageExpired(pszName, lAllowed);
        // A product named by a group's record is recorded into the product
        // folder, or nowhere: its movie's name is checked under the row.
        const auto movie =
            vek::RecordPath<vek::PathRecordId::GroupProduct>(std::string("/zdn/product/") + pszName + ".mv");
        time_t mtime = 0;
        if (!movie) {
            engine::Trace("RenderProduct| refusing the product name %s\n", pszName);
            iExpired = 0;
        } else if (!MovieModificationTime(*movie, mtime)) {
            engine::Trace("Movie does not exist. Force the render.\n");
            iExpired = 1;
        } else if (std::labs(static_cast<long>(now - mtime)) > lAllowed) {
            engine::Trace("Delta time exceeds %ld hours, forcing to render\n", lAllowed / 3600);
            iExpired = 1;
        }
        if (iExpired != 0) {
            engine::Trace("RERENDERING\nPageExpired=%d\n", iExpired);
            RunRules(m_cRuleResolver, "r_%s_page_rule_%02d", pszName, "page_rule", 99);
            page->preRender();
            const std::string product = std::string("t_") + pszName;
            engine::Trace("calling MVRecordMovie for %s\n", product.c_str());
            const std::string stamp = std::string("l_") + pszName + "_last_rend_stamp";
            iRecorded = RecordProductMovie(product.c_str(), *movie, stamp.c_str());
        }
    }
    if (page != nullptr)
        page->build(iRecorded);
    return 1;
}

int VEKVroClass::IsPageExpired(const char* pszName, long lAllowed)
{
    double value = 0.0;
    const long lNext =
        ReadNumber(vek::k_rnNextExpireStamp, std::string("l_") + pszName + "_next_expire_stamp", value)
            ? static_cast<long>(value)
            : 0;
    RunRules(m_cRuleResolver, "r_%s_rend_rule_%02d", pszName, "rend_rule", 99);
    const long now = static_cast<long>(vek::Now());
    int iExpired = 0;
    if (lNext > 0 && (lNext < now || std::labs(lNext - now) > lAllowed))
        iExpired = 1;
    const std::string last = std::string("l_") + pszName + "_last_rend_stamp";
    std::string text;
    long lLast = 0;
    if (ReadEngineRecord(last, text)) {
        lLast = static_cast<long>(vek::RecordValue(vek::k_rnLastRenderStamp, text));
        engine::Trace("%s = %ld [%s]\n", last.c_str(), lLast, text.c_str());
    } else {
        engine::Trace("can't read %s\n", last.c_str());
    }
    return lLast == 0 ? 1 : iExpired;
}

int VEKVroClass::BulletinsChanged()
{
    const int iBefore = m_BulletinScheduler.numProds();
    m_BulletinScheduler.LoadBulletins();
    m_BulletinScheduler.ScheduleBulletins();
    const int iAfter = m_BulletinScheduler.numProds();
    double value = 0.0;
    const int iProducts = ReadNumber(vek::k_rnFlavorSlots, "c_PERM_product_num", value) ? static_cast<int>(value) : 0;
    // Stamps are whole seconds: a bulletin stored in the second of the last
    // build may have replaced one that build showed, so only a build after
    // the newest bulletin's second counts as having shown it.
    if (m_PermLastBuiltStamp > m_BulletinScheduler.maxStamp() &&
        m_BulletinScheduler.maxType() == m_PermLastBuiltLevel &&
        m_BulletinScheduler.numDisplayProds() == iProducts && iAfter == iBefore) {
        engine::Trace("Bulletins did NOT change\n");
        return 0;
    }
    engine::Trace("Bulletins changed!!\n");
    m_BulletinScheduler.MapDisplayListToVRO();
    return 1;
}

int VEKVroClass::CrawlSeconds(int iWidth, int iRate, int iFps)
{
    // In floating point: no product of a rate and a frame rate wraps, and a
    // text of any width crosses in a number of seconds an int holds.
    int iSeconds = 0;
    vek::TruncateInRange((static_cast<double>(iWidth) + k_iCrawlPixels) / (static_cast<double>(iRate) * iFps), 0,
                         INT_MAX - 1, iSeconds);
    return iSeconds + 1;
}

int VEKVroClass::CreatePERMFlavor()
{
    const int iCount = m_BulletinScheduler.numDisplayProds();
    if (_MainEventList == nullptr) {
        engine::Trace("VEKVroClass::CreatePERMFlavor| _MainEventList is NULL (cannot re-render)\n");
        return 0;
    }
    const time_t now = vek::Now();
    // A rate of 0 (or less) in a record would stop the crawl: the default.
    double value = 0.0;
    int iRate = k_iDefaultCrawlRate;
    if (ReadNumber(vek::k_rnCrawlPixelRate, "c_warning_crawl_pixel_rate", value)) {
        engine::Trace("PixelCrawlRate=%d\n", static_cast<int>(value));
        if (static_cast<int>(value) > 0)
            iRate = static_cast<int>(value);
    }
    int iFps = k_iDefaultFrameRate;
    if (ReadNumber(vek::k_rnVideoFrameRate, "c_video_frame_rate", value)) {
        engine::Trace("VideoFrameRate=%d\n", static_cast<int>(value));
        if (static_cast<int>(value) > 0)
            iFps = static_cast<int>(value);
    }
    long lTotal = 0;
    for (int i = 0; i < iCount; ++i) {
        const std::string text = m_BulletinScheduler.getNextDisplayText();
        const int iWidth = GetStringLength(reinterpret_cast<const unsigned char*>(text.c_str()));
        char szName[64];
        char szProduct[16];
        std::snprintf(szName, sizeof szName, "c_PERM_product_%02d", i);
        std::snprintf(szProduct, sizeof szProduct, "perm%03d", i + 1);
        _DIFAccess->Update(szName, szProduct);
        const int iDuration = CrawlSeconds(iWidth, iRate, iFps);
        std::snprintf(szName, sizeof szName, "c_PERM_product_duration_%02d", i);
        _DIFAccess->Update(szName, std::to_string(iDuration).c_str());
        lTotal += iDuration;
    }
    m_PermLastBuiltLevel = m_BulletinScheduler.maxType();
    _DIFAccess->Update("c_PERM_product_num", std::to_string(iCount).c_str());
    _DIFAccess->Update("c_PERM_duration", std::to_string(lTotal).c_str());
    m_PermLastBuiltStamp = static_cast<uint32_t>(now);
    SetGPIBit(k_iPermBit, m_PermLastBuiltLevel >= k_iPermLevel ? 1 : 0);
    return 1;
}

int VEKVroClass::GetStringLength(const unsigned char* pszText)
{
    FontLock lock;
    float fWidth = 0.0f;
    if (fontname(k_szCrawlFontFile) != nullptr) {
        fontsetsize(k_fCrawlFontSize, k_fCrawlFontSize);
        fWidth = fontstringwidth(pszText);
    }
    m_fontDefinition = _MainEventList != nullptr ? _MainEventList->GetFontDefinition("PermCrawlFont") : nullptr;
    if (m_fontDefinition != nullptr) {
        engine::Trace("VroShell::GetStringLength m_fontDefinition->FontFace %s\nFont Size : %f %f\n",
                      m_fontDefinition->FontFace, m_fontDefinition->Width, m_fontDefinition->Height);
        const std::string face = std::string(m_fontDefinition->FontFace) + ".of";
        if (fontname(face.c_str()) != nullptr) {
            fontsetsize(m_fontDefinition->Width, m_fontDefinition->Height);
            fWidth = fontstringwidth(pszText);
        }
    } else {
        engine::Trace("VEKVroClass::GetStringLength| GetFontDefinition FAILED\n");
    }
    return static_cast<int>(fWidth);
}

int VEKVroClass::BuildPermLayer(int iForce)
{
    engine::Trace("m_CurrentSensorLevel = %d\nm_CurrentPermRunLevel = %d\n", m_CurrentSensorLevel,
                  m_CurrentPermRunLevel);
    int iLevel = m_CurrentSensorLevel != 0 ? k_iSensorLevel : 0;
    double value = 0.0;
    if (ReadNumber(vek::k_rnFlavorSlots, "c_PERM_product_num", value) && value > 0)
        iLevel = k_iPermLevel;
    if (iForce == 0 && iLevel == m_CurrentPermRunLevel)
        return 0;
    engine::Trace("PE|->BUILD_PERM ......... \n");
    m_CurrentPermRunLevel = iLevel;
    engine::Trace("updated m_CurrentPermRunLevel = %d\n", iLevel);
    _MainEventList->LockPList();
    _MainEventList->KillPList();
    if (iLevel == 0) {
        engine::Trace("Perm layer deactivated\n");
        return 0;
    }
    if (iLevel == k_iSensorLevel) {
        engine::Trace("SENSORS activated\n");
        std::string mode;
        SetNewFlavor(ReadEngineRecord("l_SENSORS_mode", mode) ? mode.c_str() : "SENSORS");
    } else {
        engine::Trace("PERM activated\n");
        SetNewFlavor("PERM");
    }
    m_iLogEnabled = 0;
    m_iPFrameCnt = LoadCommand(0, 0);
    if (m_iPFrameCnt <= 0)
        return 0;
    engine::Trace("_MainEventList->UnLockPList(%d)\n", m_iPFrameCnt);
    _MainEventList->UnLockPList(m_iPFrameCnt);
    return 0;
}

void RenderInstanceMain(const char* pszProgram)
{
    engine::Trace("P_PRODUCT_RENDER:SetScheduling NDPLOMIN\n");
    SetScheduling(254, 0);
    _InfoLog.SetFilename("/zdn/log/render_VroKetra_Info.log");
    _ErrorLog.SetFilename("/zdn/log/render_VroKetra_Error.log");
    OpenEngineRecordAccess("Main|");
    if (_VRO != nullptr) {
        engine::Trace("PE Main|VRO already started.\n");
    } else {
        _VRO = new VEKVroClass();
        engine::Trace("PE Main|VRO started.\n");
    }
    _VRO.load()->ServeAsRenderInstance();
    if (_MainEventList != nullptr) {
        engine::Trace("_MainEventList already valid\n");
    } else {
        _MainEventList = new EventList();
        engine::Trace("new EventList() done\n");
        ProductLoader().LoadMasterFonts();
    }
    my_big_malloc->ExpandPoolBuffer(6);
    my_med_malloc->ExpandPoolBuffer(25);
    // The layer effects (the loops' band maps, crawls, wipes, ...) go into
    // the layers' registry before the first request: a product recorded
    // without them would lose its effects.
    RegisterDVEs();
    engine::Trace("%s is started. Calling _VRO->Run %s %s\n", pszProgram, FileDescriptor, PEngineName);
    _VRO.load()->Run(FileDescriptor, PEngineName);
}
