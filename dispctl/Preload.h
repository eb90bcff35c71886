// The controller's page data that does not come from the data feed, made on
// every flavour load: the twelve local crawl texts from their files and the
// crawl to run this time, the movie links that point the pages' movie files
// at a current data movie or a fallback, and the forecast-period,
// today/tomorrow and low-temperature expiry records.
#pragma once

#include "foundation/core/FloorPaths.h"
#include "foundation/db/RecordTypes.h"

#include <ctime>
#include <string>

namespace controller {

class Preload {
public:
    static constexpr int k_iCrawls = 12;
    // Bytes of a crawl file that are used.
    static constexpr size_t k_iCrawlBytes = 2047;
    // The folder movie links and their targets must lie in.
    static constexpr const char* k_szMovieFolder = vek::k_szMoviesFolder;

    Preload();
    // Prints "Preload::~Preload(): deleted.".
    ~Preload();
    Preload(const Preload&) = delete;
    Preload& operator=(const Preload&) = delete;

    // ReadCrawls, WriteCrawlDifRecs, RotateCrawl; the result of ReadCrawls (1).
    int UpdateCrawl();
    int ReadCrawls() { return 1; }
    void WriteCrawlDifRecs();
    // Chooses the next crawl with text; the table's result of its write.
    int RotateCrawl();
    // 0 when every configured movie was handled, 1 when a record is missing.
    int UpdateMovieLinks();
    // Forecast period, today/tomorrow and low-temperature expiry; 0.
    int CalcConfigureData();
    // 0 when the record was read into m_stDif, else the table's code.
    int GetDifRec(const char* pszKey);

    int CurrentCrawl() const { return m_cur_crawl; }

private:
    void OpenDif() {}
    // Points the link at the target when both lie in the movie folder and the
    // target is a plain file or not there yet.
    void _Link(const char* pszLink, const char* pszTarget);
    // True when the record key names a data movie (a plain file inside the
    // root, or a link that leads to one) changed at most lMaxAge seconds
    // before now; a refused one is said with the record and why. The
    // record's value stays in m_stDif.
    bool _FreshDataMovie(const std::string& key, time_t now, long lMaxAge);

    int m_cur_crawl = 1;
    DIF m_stDif{};
};

}  // namespace controller
