// The crawl rotation and the movie links.
#include "dispctl/Preload.h"
#include "dispctl/tests/CtlTestSupport.h"

#include "foundation/core/VekPaths.h"

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using ctltest::Get;
using ctltest::Put;

namespace {

void SetCrawls(const std::map<int, std::string>& texts)
{
    for (int n = 1; n <= 12; ++n) {
        char szPath[64];
        std::snprintf(szPath, sizeof szPath, "/zdn/data/crawl/crawl_%02d", n);
        std::remove((ctltest::Root() + szPath).c_str());
        const auto found = texts.find(n);
        if (found != texts.end())
            ctltest::WriteFile(szPath, found->second);
    }
}

std::string Link(const char* pszFixed)
{
    std::error_code error;
    const auto target = std::filesystem::read_symlink(ctltest::Root() + pszFixed, error);
    return error ? "<none>" : target.string();
}

}  // namespace

TEST(Preload, CrawlRotationTable)
{
    struct Case {
        std::map<int, std::string> texts;
        std::vector<std::string> chosen;  // by successive loads
    };
    const Case cases[] = {
        {{}, {"", ""}},
        {{{5, "only five"}}, {"only five", "only five", "only five"}},
        {{{2, "two"}, {7, "seven"}}, {"two", "seven", "two"}},
        {{{1, "one"}}, {"one", "one"}},  // the rotation comes back to the crawl it stands on
    };
    for (const Case& c : cases) {
        SetCrawls(c.texts);
        controller::Preload preload;
        for (const std::string& wanted : c.chosen) {
            preload.UpdateCrawl();
            EXPECT_EQ(Get("local_current_ad_text_crawl"), wanted);
        }
    }
    // A long crawl file is cut at 2047 bytes; a missing one empties its record.
    SetCrawls({{3, std::string(3000, 'c')}});
    controller::Preload preload;
    preload.UpdateCrawl();
    EXPECT_EQ(Get("local_crawl_03"), std::string(2047, 'c'));
    EXPECT_EQ(Get("local_crawl_04"), "");
    // A FIFO or a link planted in the crawl folder reads as no crawl: the
    // load neither waits on it nor reads the file behind it.
    ctltest::WriteFile("/etc/crawl_secret", "not a crawl");
    ASSERT_EQ(::mkfifo(vek::FixedPath("/zdn/data/crawl/crawl_05").c_str(), 0644), 0);
    ASSERT_EQ(
        ::symlink(vek::FixedPath("/etc/crawl_secret").c_str(), vek::FixedPath("/zdn/data/crawl/crawl_06").c_str()), 0);
    preload.UpdateCrawl();
    EXPECT_EQ(Get("local_crawl_03"), std::string(2047, 'c'));
    EXPECT_EQ(Get("local_crawl_05"), "");
    EXPECT_EQ(Get("local_crawl_06"), "");
    SetCrawls({});
}

TEST(Preload, MovieLinksTable)
{
    const time_t now = ::time(nullptr);
    ctltest::PinnedClock clock(now);
    ctltest::WriteFile("/movies/fresh.mv", "data");
    ctltest::WriteFile("/movies/old.mv", "data");
    ctltest::WriteFile("/movies/none.mv", "fallback");
    ctltest::WriteFile("/etc/passwd", "not ours");
    struct timespec times[2] = {{now - 3600, 0}, {now - 3600, 0}};
    ::utimensat(AT_FDCWD, vek::FixedPath("/movies/fresh.mv").c_str(), times, 0);
    times[0].tv_sec = times[1].tv_sec = now - 3601;
    ::utimensat(AT_FDCWD, vek::FixedPath("/movies/old.mv").c_str(), times, 0);
    // An operator's "current" links: to the fresh movie by its path on disk,
    // a relative one through that link, and one to a folder.
    std::filesystem::create_directories(vek::FixedPath("/movies/folder").str());
    for (const auto& [pszLink, target] : {std::pair{"/movies/current.mv", vek::FixedPath("/movies/fresh.mv").str()},
                                          std::pair{"/movies/relative.mv", std::string("current.mv")},
                                          std::pair{"/movies/folder.mv", std::string("folder")}})
        std::filesystem::create_symlink(target, ctltest::Root() + pszLink);

    struct Case {
        const char* pszLink;
        const char* pszData;
        const char* pszNoData;
        const char* pszExpires;  // hours
        const char* pszTarget;   // "<none>": no link made
    };
    const Case cases[] = {
        {"/movies/a.mv", "/movies/fresh.mv", "/movies/none.mv", "1", "/movies/fresh.mv"},  // exactly the age
        {"/movies/b.mv", "/movies/old.mv", "/movies/none.mv", "1", "/movies/none.mv"},     // a second older
        {"/movies/c.mv", "/movies/gone.mv", "/movies/none.mv", nullptr, "/movies/none.mv"},
        {"/movies/d.mv", "/movies/old.mv", nullptr, nullptr, "/movies/old.mv"},  // 7.25 hours
        {"/movies/e.mv", "/movies/../etc/passwd", "/movies/../etc/passwd", "1", "<none>"},
        {"/etc/f.mv", "/movies/fresh.mv", nullptr, "1", "<none>"},
        {"/movies/../g.mv", "/movies/fresh.mv", nullptr, "1", "<none>"},
        // Ages past 0 to 87600 hours are held: an infinite one keeps the
        // old movie, -1e308 and NaN (0 hours) take the other.
        {"/movies/h.mv", "/movies/old.mv", "/movies/none.mv", "inf", "/movies/old.mv"},
        {"/movies/i.mv", "/movies/fresh.mv", "/movies/none.mv", "-1e308", "/movies/none.mv"},
        {"/movies/j.mv", "/movies/fresh.mv", "/movies/none.mv", "nan", "/movies/none.mv"},
        // A data movie that is a link is followed to a plain file inside the
        // root, and linked by its own name.
        {"/movies/k.mv", "/movies/current.mv", "/movies/none.mv", "1", "/movies/current.mv"},
        {"/movies/l.mv", "/movies/relative.mv", "/movies/none.mv", "1", "/movies/relative.mv"},
        {"/movies/m.mv", "/movies/folder.mv", "/movies/none.mv", "1", "/movies/none.mv"},
    };
    Put("c_mov_interested", std::to_string(std::size(cases)));
    int i = 1;
    for (const Case& c : cases) {
        char szPrefix[16];
        std::snprintf(szPrefix, sizeof szPrefix, "mv%d", i);
        char szKey[32];
        std::snprintf(szKey, sizeof szKey, "s_%03dmov_prefix", i++);
        Put(szKey, szPrefix);
        const std::string prefix = szPrefix;
        Put(prefix + "_movie", c.pszLink);
        Put(prefix + "_data_movie", c.pszData);
        ctltest::PutOrRemove(prefix + "_no_data_movie", c.pszNoData);
        ctltest::PutOrRemove(prefix + "_movie_expires_in", c.pszExpires);
    }
    controller::Preload preload;
    EXPECT_EQ(preload.UpdateMovieLinks(), 0);
    for (const Case& c : cases) {
        const std::string wanted = std::string(c.pszTarget) == "<none>" ? "<none>" : ctltest::Root() + c.pszTarget;
        EXPECT_EQ(Link(c.pszLink), wanted) << c.pszLink;
    }
    EXPECT_FALSE(std::filesystem::exists(vek::FixedPath("/g.mv").str()));

    // A missing prefix record stops the work with 1.
    Put("c_mov_interested", std::to_string(std::size(cases) + 1));
    EXPECT_EQ(preload.UpdateMovieLinks(), 1);
    // Counts past 0 to 999 are held: no link, or links up to that missing
    // prefix.
    Put("c_mov_interested", "-2147483648");
    EXPECT_EQ(preload.UpdateMovieLinks(), 0);
    Put("c_mov_interested", "4294967296");
    EXPECT_EQ(preload.UpdateMovieLinks(), 1);
}
