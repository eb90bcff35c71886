// The command shell's own writers in the older configuration and what it
// does with them: the controller's almanac and page-data writers, the moon
// writer, the 36-hour forecast pager and the older tide writer.
//
// The manual flavour load: a command text "FCST|CSLF|CPSP flavour ..." (from
// the flavour loop, not from the communication manager) names a flavour
// whose configuration record "c_flavor_<flavour>" is loaded into the active
// display list; for forecast flavours (FCST, CSLF) the almanac, moon-phase,
// 36-hour forecast, today/tomorrow and crawl records are brought up to date
// first. The caller unlocks the display list with the frame count returned.
//
// After a forecast flavour has played, the shell's RUN brings the almanac,
// moon-phase, 36-hour forecast and tide records up to date.
#pragma once

#include "engine/manual/Paginate36.h"

namespace controller {
class Astro;
class Preload;
}  // namespace controller
namespace older {
class TideTime;
}  // namespace older
namespace engine {
class Moon;
}  // namespace engine

namespace older {

class ManualFlavorShell {
public:
    // Command texts and flavour values hold at most 254 characters.
    static constexpr int k_iTextSize = 255;

    // Null: the pager measures with the outline fonts.
    explicit ManualFlavorShell(TextMeasurer* pMeasurer = nullptr);
    virtual ~ManualFlavorShell();
    ManualFlavorShell(const ManualFlavorShell&) = delete;
    ManualFlavorShell& operator=(const ManualFlavorShell&) = delete;

    // Loads the flavour of the command text: its frame count, or 1 when the
    // text or the flavour was refused (nothing loaded).
    int SendManualVROCommand(const char* Flavor);
    // The almanac, moon-phase and pager updates that follow a run.
    void AfterRun();
    // What the shell's RUN of a forecast flavour does once it has played:
    // the almanac, moon-phase, pager and tide writers, each followed by
    // "<writer> ET=<seconds>".
    void PostRunWriters();
    // The today/tomorrow and crawl records a forecast flavour's load needs.
    void PreloadPageData();

    const char* NewFlavor() const { return m_pszNewFlavor; }
    int LoadPending() const { return m_iLoadPending; }
    int LogEnabled() const { return m_iLogEnabled; }

protected:
    // Clears and loads the flavour named by m_pszNewFlavor into the display
    // list (active 1: the active list); its frame count.
    virtual int LoadCommand(int active, int shorten) = 0;

    char m_pszParams[k_iTextSize] = {};
    char m_pszNewFlavor[k_iTextSize] = {};
    int m_iLoadPending = 0;
    int m_iLogEnabled = 1;
    int m_iFrameCnt = 0;
    controller::Astro* m_astro;
    engine::Moon* m_moon;
    controller::Preload* m_preload;
    VEK36HrFcst* m_paginator;
    TideTime* m_tideTime;
};

}  // namespace older
