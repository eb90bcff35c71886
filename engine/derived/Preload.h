// Records that forecast flavors need just before they are loaded: the twelve
// local crawl texts from their files and the crawl shown next, the extended
// forecast's today/tomorrow indicator, and the expiry of the first day's low
// temperature of the extended-forecast sites once the configured time of day
// has passed.
#pragma once

#include "foundation/db/RecordTypes.h"

#include <ctime>

namespace engine {

class Preload {
public:
    static constexpr int k_iCrawls = 12;
    // Bytes of a crawl file that are used.
    static constexpr size_t k_iCrawlBytes = 2046;

    // OpenDif, and the crawl shown last is the first.
    Preload();

    // ReadCrawls, the crawl files into records, then the next crawl with
    // text shown; 1.
    int UpdateCrawl();
    // The crawl files are read as their records are written
    // (WriteCrawlDifRecs): nothing to read ahead; 1.
    int ReadCrawls() { return 1; }
    // The records live in the process-wide table the engine opened: nothing
    // to open.
    void OpenDif() {}
    // The today/tomorrow indicator and the low-temperature expiry.
    void CalcConfigureData();
    // "/zdn/data/crawl/crawl_01" to "_12" into "local_crawl_01" to "_12".
    void WriteCrawlDifRecs();
    // Puts the next crawl with text into "local_current_ad_text_crawl";
    // returns the table's result of that write (0 success).
    int RotateCrawl();
    // Number (1 to 12) of the crawl shown last.
    int CurrentCrawl() const { return m_cur_crawl; }

private:
    void _TodayTomorrow(const struct tm& tmNow, time_t now);
    void _ExpireLowTemperatures(const struct tm& tmNow, time_t now);

    int m_cur_crawl = 1;
    DIF m_stDif;
};

}  // namespace engine
