/*
 * Loads the display flavour named by a command text and refreshes the records its pages draw on.
 * SendManualVROCommand checks the text, fetches the flavour's configuration record, runs the
 * writers for forecast commands and ends in the subclass's LoadCommand, which finds the record's
 * value in m_pszNewFlavor. A refused command returns before any writer has run. AfterRun and
 * PostRunWriters repeat the almanac, moon and pager updates once a flavour has played, the second
 * with timing and the tide writer added.
 */
#include "engine/manual/ManualFlavor.h"

#include "dispctl/Astro.h"
#include "dispctl/Preload.h"
#include "engine/base/EngineTrace.h"
#include "engine/derived/Moon.h"
#include "engine/manual/TideTime.h"
#include "foundation/difaccess/DIFAccess.h"
#include "platform/media/MediaClock.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace older {

namespace {

constexpr const char* k_szPrefix = "PE|VEKVroClass::SendManualVROCommand";

// Seconds of the media clock since start.
double _SecondsSince(stamp_t start) { return static_cast<double>(vek::media::UstNow() - start) / 1e9; }

}  // namespace

// The shell owns the five writers. A measurer passed in is handed on to the pager but stays the
// caller's, and has to live as long as the pager uses it.
ManualFlavorShell::ManualFlavorShell(TextMeasurer* pMeasurer)
    : m_astro(new controller::Astro), m_moon(new engine::Moon), m_preload(new controller::Preload),
      m_paginator(new VEK36HrFcst(pMeasurer)),
      // The tide writer reads everything it uses on each run.
      m_tideTime(new TideTime())
{
}

ManualFlavorShell::~ManualFlavorShell()
{
    // Reverse order of construction. The pager deletes its measurer only if it made it itself.
    delete m_tideTime;
    delete m_paginator;
    delete m_preload;
    delete m_moon;
    delete m_astro;
}

int ManualFlavorShell::SendManualVROCommand(const char* Flavor)
{
    // Taken before the checks, so the time traced at the end covers the writers as well as the
    // load.
    const stamp_t start = vek::media::UstNow();
    engine::Trace("PE|->Loading Flavor........... \n");
    const char* pszText = Flavor != nullptr ? Flavor : "";
    // 254 characters pass and 255 are refused, which leaves room for the terminator in the copy
    // below.
    if (std::strlen(pszText) >= sizeof m_pszParams) {
        engine::Trace("%s | Ignoring command longer than %zu characters.$\n", k_szPrefix, sizeof m_pszParams - 1);
        return 1;
    }
    // strtok_r writes terminators into the text it splits, so it works on this copy and the
    // caller's text stays whole.
    std::memcpy(m_pszParams, pszText, std::strlen(pszText) + 1);
    engine::Trace("%s| Executing for   |%s.$\n", k_szPrefix, m_pszParams);

    const char* const pszSeparators = " \n\t";
    char* pszSave = nullptr;
    const char* pszWord = strtok_r(m_pszParams, pszSeparators, &pszSave);
    if (pszWord == nullptr) {
        engine::Trace("%s | Ignoring LOAD with no args%s.$\n", k_szPrefix, pszText);
        return 1;
    }
    const std::string command = pszWord;
    if (command != "FCST" && command != "CSLF" && command != "CPSP") {
        engine::Trace("%s | Ignoring non FCST cmd =   |%s.$\n", k_szPrefix, command.c_str());
        return 1;
    }
    // Words after the flavour are not looked at.
    const char* pszFlavor = strtok_r(nullptr, pszSeparators, &pszSave);
    if (pszFlavor == nullptr) {
        engine::Trace("%s | Ignoring LOAD FCST with no args.$\n", k_szPrefix);
        return 1;
    }
    // "FCST abc" looks up the record "c_flavor_abc".
    const std::string key = std::string("c_flavor_") + pszFlavor;
    DIF record{};
    // A name longer than a record key names no record.
    if (key.size() > DIFAccess::k_iMaxNameLength || _DIFAccess == nullptr ||
        _DIFAccess->GetDifRec(key.c_str(), &record) != DIFAccess::k_iDone) {
        engine::Trace("%s | Error finding record =\n  |%s.$\n", k_szPrefix, key.c_str());
        return 1;
    }
    // The bounded length means the record's data need not be terminated.
    const size_t valueLength = strnlen(record.szData, sizeof record.szData - 1);
    if (valueLength == 0) {
        engine::Trace("%s | Record Blank.$\n", k_szPrefix);
        return 1;
    }
    if (valueLength >= sizeof m_pszNewFlavor) {
        engine::Trace("%s | Record %s longer than %zu characters.$\n", k_szPrefix, key.c_str(),
                      sizeof m_pszNewFlavor - 1);
        return 1;
    }
    engine::Trace("%s | Found record %s = %.*s.$\n", k_szPrefix, key.c_str(), static_cast<int>(valueLength),
                  record.szData);
    // Written only after every check has passed, so a refused command leaves the previous flavour
    // name in place.
    std::memcpy(m_pszNewFlavor, record.szData, valueLength);
    m_pszNewFlavor[valueLength] = '\0';

    // The writers run before LoadCommand so that the load finds current records. CPSP skips them
    // and goes straight to the load.
    if (command != "CPSP") {
        m_astro->UpdateRegionalAlmanac();
        m_moon->UpdateMoonPhaseRegionalAlmanac();
        m_paginator->Paginate();
        PreloadPageData();
    }
    // Both flags are set before the call, so an override of LoadCommand already sees them.
    m_iLoadPending = 1;
    m_iLogEnabled = 0;
    m_iFrameCnt = LoadCommand(1, 0);
    engine::Trace("\n\nPE|->Flavor Loaded...........%f Seconds\n\n", _SecondsSince(start));
    return m_iFrameCnt;
}

void ManualFlavorShell::AfterRun()
{
    engine::Trace(
        "VEKVroClass::AfterRun | calling UpdateRegionalAlmanac, UpdateMoonPhaseRegionalAlmanac, and Paginate\n");
    m_astro->UpdateRegionalAlmanac();
    m_moon->UpdateMoonPhaseRegionalAlmanac();
    m_paginator->Paginate();
}

void ManualFlavorShell::PostRunWriters()
{
    // Runs one writer and traces its name and duration after it returns, so a line in the trace
    // means that the writer finished.
    const auto timed = [](const char* pszWriter, auto&& write) {
        const stamp_t start = vek::media::UstNow();
        write();
        engine::Trace("%s ET=%f\n", pszWriter, _SecondsSince(start));
    };
    timed("UpdateRegionalAlmanac", [this] { m_astro->UpdateRegionalAlmanac(); });
    timed("UpdateMoonPhaseRegionalAlmanac", [this] { m_moon->UpdateMoonPhaseRegionalAlmanac(); });
    timed("Paginate", [this] { m_paginator->Paginate(); });
    timed("ReadAndWrite", [this] { m_tideTime->ReadAndWrite(); });
}

void ManualFlavorShell::PreloadPageData()
{
    m_preload->CalcConfigureData();
    m_preload->UpdateCrawl();
}

}  // namespace older
