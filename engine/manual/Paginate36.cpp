/*
 * Turns the 36-hour forecast text into numbered display-list records, a fixed number of pages
 * long. Paginate reads the forecast record and stops if the text is unchanged; otherwise page
 * parses it into Interval, with split wrapping paragraphs by measured width. LayoutPages then
 * assigns the lines to page slots and _WriteRecords stores the result. The slots in Layout point
 * into Interval, so the intervals must stay in place until the records are written.
 * currentInterval is the parser's cursor first and the layout's loop counter later, which is why
 * the total is taken between the two.
 */
#include "engine/manual/Paginate36.h"

#include "engine/base/EngineTrace.h"
#include "foundation/core/VekClock.h"
#include "foundation/difaccess/DIFAccess.h"
#include "foundation/fonts/ObjFnt.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace older {

namespace {

constexpr const char* k_szForecastKey = "loc_0000000_36f_forecast_text";
constexpr const char* k_szStampKey = "loc_0000000_last_36F_stamp";
constexpr const char* k_szFontFile = "/zdn/fonts/HelveticaNeue-MediumCond.mf";
// Stands in for the first line of a table in the text, whatever that line says.
constexpr const char* k_szTableHeader = "LOCATION                     TEMP                 PRECIP";
// Non-empty lines read from a table: the heading, the line set in capitals and five rows.
constexpr int k_iTableLines = 7;

// Position of the last '.', 0 when there is none.
int _LastPeriod(const char* pszText)
{
    // A period at index 0 gives 0 too, and _CutLastPage takes both cases as no place to cut.
    const char* p = std::strrchr(pszText, '.');
    return p != nullptr ? static_cast<int>(p - pszText) : 0;
}

void _Update(const std::string& key, const std::string& value)
{
    // Without a record store the layout still runs, but nothing is written.
    if (_DIFAccess != nullptr)
        _DIFAccess->Update(key.c_str(), value.c_str());
}

}  // namespace

// Width names no font and measures with the one selected last, so this call has to come first.
void OutlineFontMeasurer::SelectFont(const char* pszFontFile, float fSizeX, float fSizeY)
{
    fontname(pszFontFile);
    fontsetsize(fSizeX, fSizeY);
}

float OutlineFontMeasurer::Width(const char* pszText) { return fontstringwidth(pszText); }

// With a null measurer the pager creates its own and notes that in m_bOwnMeasurer for the
// destructor. first_run starts at 1 so that the first text is processed even when it is empty and
// equals the blank saved copy.
VEK36HrFcst::VEK36HrFcst(TextMeasurer* pMeasurer)
    : m_pMeasurer(pMeasurer != nullptr ? pMeasurer : new OutlineFontMeasurer),
      m_bOwnMeasurer(pMeasurer == nullptr),
      first_run(1),
      m_last_36f_forecast_text{},
      m_current_font(nullptr),
      m_IntervalLineNum(0),
      m_max_fcst_intervals(3),
      font1("Helvetica-Neue_Medium_Gold_33+108x_Block"),
      font2("Helvetica-Neue_Medium_White_33+108x_Block"),
      font3("Akzidenz_Bold_White_26_Block"),
      font4("AkzidenzTabularBE-Cn_White_32"),
      font5("AkzidenzTabularBE-Cn_Yellow_32"),
      continued(" (continued)"),
      Interval{},
      Layout{},
      iTotalIntervals(0),
      currentInterval(-1),
      lastInterval(-1)
{
}

VEK36HrFcst::~VEK36HrFcst()
{
    if (m_bOwnMeasurer)
        delete m_pMeasurer;
}

void VEK36HrFcst::_ClearIntervals() { std::memset(Interval, 0, sizeof Interval); }

void VEK36HrFcst::Paginate()
{
    currentInterval = -1;
    _ClearIntervals();
    std::string text;
    DIF record{};
    if (_DIFAccess != nullptr && _DIFAccess->GetDifRec(k_szForecastKey, &record) == DIFAccess::k_iDone)
        text.assign(record.szData, strnlen(record.szData, sizeof record.szData - 1));
    // Cut to what the saved copy can hold, so that an overlong text still compares equal to its
    // copy on the next run.
    if (text.size() >= sizeof m_last_36f_forecast_text)
        text.resize(sizeof m_last_36f_forecast_text - 1);
    // An unchanged text leaves the records and the stamp of the earlier run as they are.
    if (first_run == 0 && text == m_last_36f_forecast_text)
        return;
    std::memcpy(m_last_36f_forecast_text, text.c_str(), text.size() + 1);
    first_run = 0;
    // The font is chosen before page runs because split measures every line with it.
    m_pMeasurer->SelectFont(k_szFontFile, 36, 33);
    m_IntervalLineNum = 0;
    page(text.c_str());
    // currentInterval is the index of the last interval opened; -1, for a text without any, gives
    // a total of 0.
    iTotalIntervals = currentInterval + 1;
    LayoutPages();
    const long lNow = static_cast<long>(vek::Now());
    _Update(k_szStampKey, std::to_string(lNow));
    engine::Trace("Paginate updated %s  with %ld\n", k_szStampKey, lNow);
}

// Starts an empty interval and makes it the target of _StoreLine. When the table is full it
// returns false and the cursor stays on the last interval. A nonzero iCanNotSplit makes
// LayoutPages start the interval on a new page if it doesn't fit the current one.
bool VEK36HrFcst::_OpenInterval(int iCanNotSplit)
{
    if (currentInterval + 1 >= k_iMaxIntervals) {
        engine::Trace("VEK36HrFcst: more than %d intervals, the rest is dropped\n", k_iMaxIntervals);
        return false;
    }
    ++currentInterval;
    IntervalStruct& interval = Interval[currentInterval];
    std::memset(&interval, 0, sizeof interval);
    interval.canNotSplit = iCanNotSplit;
    m_IntervalLineNum = 0;
    return true;
}

// Appends a line to the open interval; with none open, or when it is full, the line is dropped. A
// negative iLastPeriod means the cut position is searched in the text, 0 that the line can't be
// cut, and another value is the position itself.
void VEK36HrFcst::_StoreLine(const char* pszText, size_t length, const char* pszFont, int iLastPeriod)
{
    if (currentInterval < 0)
        return;
    IntervalStruct& interval = Interval[currentInterval];
    if (interval.num_page_lines >= k_iMaxIntervalLines) {
        engine::Trace("VEK36HrFcst: interval %d has more than %d lines, the rest is dropped\n", currentInterval,
                      k_iMaxIntervalLines);
        return;
    }
    LineStruct& line = interval.page_lines[interval.num_page_lines];
    std::snprintf(line.line_text, sizeof line.line_text, "%.*s", static_cast<int>(length), pszText);
    std::snprintf(line.font_id, sizeof line.font_id, "%s", pszFont);
    // Both ways work on the stored text, which may be shorter than the one passed in, so the
    // position can't lie beyond its terminator.
    line.last_period = iLastPeriod < 0 ? _LastPeriod(line.line_text)
                                       : std::min(iLastPeriod, static_cast<int>(std::strlen(line.line_text)));
    ++interval.num_page_lines;
    m_IntervalLineNum = interval.num_page_lines;
}

// Splits the text into blocks that begin with a period and end before "\r.". "..." opens an
// advisory, ".<" a table, and any other period a named forecast period. In
// ".TONIGHT...CLEAR.\r.FRIDAY...SUNNY." the first name is "TONIGHT" and its paragraph "CLEAR.";
// the scan then resumes on the period before FRIDAY.
void VEK36HrFcst::page(const char* message)
{
    m_IntervalLineNum = 0;
    const std::string text = message != nullptr ? message : "";
    const size_t npos = std::string::npos;
    int iPeriods = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '.') {
            ++i;
            continue;
        }
        if (text.compare(i, 3, "...") == 0) {
            const size_t start = i + 3;
            const size_t end = text.find("\r.", start);
            std::string advisory = text.substr(start, end == npos ? npos : end - start);
            // One past the carriage return is the period that opens the next block.
            i = end == npos ? text.size() : end + 1;
            // Closing dots are removed only if nothing but blanks, returns and dots follows them.
            // "HEAT ADVISORY..." becomes "HEAT ADVISORY", while dots inside the text stay.
            const size_t last = advisory.rfind("...");
            if (last != npos && advisory.find_first_not_of(" \r.", last) == npos)
                advisory.erase(last);
            if (advisory.empty())
                continue;
            // An advisory ahead of the periods gets an interval without a title. With an interval
            // already open its lines are added to that one.
            if (currentInterval < 0 && !_OpenInterval(0))
                return;
            m_current_font = font1;
            split(advisory.c_str());
            continue;
        }
        if (text.compare(i, 2, ".<") == 0) {
            if (!_OpenInterval(1))
                return;
            size_t p = i + 2;
            int iLines = 0;
            while (iLines < k_iTableLines) {
                // A last line without a carriage return ends the table and is not stored.
                const size_t cr = text.find('\r', p);
                if (cr == npos)
                    break;
                std::string line = text.substr(p, std::min<size_t>(cr - p, k_iLineSize - 1));
                p = cr + 1;
                // Blank lines don't count towards the seven.
                if (line.empty())
                    continue;
                ++iLines;
                std::replace(line.begin(), line.end(), '/', ' ');
                const IntervalStruct& interval = Interval[currentInterval];
                const int before = interval.num_page_lines;
                if (iLines == 1) {
                    _StoreLine(k_szTableHeader, std::strlen(k_szTableHeader), font5, 0);
                } else if (iLines == 2) {
                    for (char& c : line)
                        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    _StoreLine(line.c_str(), line.size(), font4, 0);
                } else {
                    // The cut position is the end of the row, so _CutLastPage keeps a row whole.
                    // The two heading lines have 0 and are removed if they would be the last thing
                    // on the page.
                    _StoreLine(line.c_str(), line.size(), font4, static_cast<int>(line.size()));
                }
                // An unchanged count means that _StoreLine dropped the line, so there is no stored
                // line to trace.
                if (interval.num_page_lines == before)
                    continue;
                const LineStruct& stored = interval.page_lines[before];
                engine::Trace("currentInterval=%d\n", currentInterval);
                engine::Trace("Interval[currentInterval].page_lines[m_IntervalLineNum].line_text=%s\n",
                              stored.line_text);
                engine::Trace("Interval[currentInterval].page_lines[m_IntervalLineNum].font_id=%s\n", stored.font_id);
            }
            // Nothing after a table is read.
            return;
        }
        // Without the dots that close a name the rest of the text can't be divided, so parsing
        // ends here.
        const size_t nameEnd = text.find("...", i + 1);
        if (nameEnd == npos) {
            engine::Trace("ERROR no terminating ... for interval name\n");
            return;
        }
        std::string name = text.substr(i + 1, nameEnd - i - 1);
        size_t p = nameEnd + 3;
        while (p < text.size() && text[p] == '.')
            ++p;
        const size_t end = text.find("\r.", p);
        const std::string paragraph = text.substr(p, end == npos ? npos : end - p);
        i = end == npos ? text.size() : end + 1;
        // The order matters: a block without a name doesn't use up one of the three periods.
        // Further periods are skipped rather than ending the loop, so a table behind them is still
        // read.
        if (name.empty() || ++iPeriods > m_max_fcst_intervals || !_OpenInterval(0))
            continue;
        for (size_t c = 1; c < name.size(); ++c) {
            if (name[c - 1] != ' ')
                continue;
            // Words starting with these letters keep their case, as does the first word: "rest of
            // the night" becomes "rest of the Night".
            if (name.compare(c, 3, "the") == 0 || name.compare(c, 2, "of") == 0 || name.compare(c, 3, "and") == 0)
                continue;
            name[c] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[c])));
        }
        IntervalStruct& interval = Interval[currentInterval];
        LineStruct& title = interval.title_lines[0];
        std::snprintf(title.line_text, sizeof title.line_text, "%s", name.c_str());
        std::snprintf(title.font_id, sizeof title.font_id, "%s", font1);
        title.last_period = 0;
        interval.num_title_lines = 1;
        // A period without text keeps its title but has no lines, and LayoutPages leaves it out.
        if (!paragraph.empty()) {
            m_current_font = font2;
            split(paragraph.c_str());
        }
    }
}

// Fills each line with as many words as stay below k_fLineWidth and stores it in m_current_font,
// which the caller sets first. Returns count as blanks, and runs of blanks shrink to one.
void VEK36HrFcst::split(const char* buf)
{
    std::string paragraph = buf != nullptr ? buf : "";
    std::replace(paragraph.begin(), paragraph.end(), '\r', ' ');
    std::istringstream words(paragraph);
    std::string line;
    std::string word;
    while (words >> word) {
        std::string candidate = line.empty() ? word : line + " " + word;
        // The test for an empty line lets a single word wider than the limit stand on a line of
        // its own instead of storing an empty line before it.
        if (!line.empty() && m_pMeasurer->Width(candidate.c_str()) >= k_fLineWidth) {
            _StoreLine(line.c_str(), line.size(), m_current_font, -1);
            candidate = word;
        }
        line = candidate;
    }
    if (!line.empty())
        _StoreLine(line.c_str(), line.size(), m_current_font, -1);
}

// Positions outside the layout are ignored. The slot keeps a pointer, so later changes to the line
// show in the layout.
void VEK36HrFcst::_Place(int iPage, int iLine, LineStruct* pLine, int iInterval, int iType)
{
    if (iPage < 0 || iPage >= k_iPages || iLine < 0 || iLine >= k_iLinesPerPage)
        return;
    Layout[iPage][iLine] = LayoutStruct{pLine, iInterval, iType};
}

// Spreads one interval over as many pages as it needs, repeating its title on each. iPage and
// iLine are left at the next free position. The result is true if the pages ran out before the
// lines did.
bool VEK36HrFcst::_PlaceChunks(int iInterval, int& iPage, int& iLine, bool bContinuedTitles)
{
    IntervalStruct& interval = Interval[iInterval];
    const int iTotal = interval.num_page_lines;
    int iDone = 0;
    bool bFirst = true;
    bool bTruncated = false;
    while (iDone < iTotal && iPage < k_iPages) {
        if (iLine >= k_iLinesPerPage) {
            ++iPage;
            iLine = 0;
            continue;
        }
        if (interval.num_title_lines > 0)
            _Place(iPage, iLine++, &interval.title_lines[0], iInterval,
                   bFirst || !bContinuedTitles ? k_iTitle : k_iContinuedTitle);
        const int iRemaining = iTotal - iDone;
        int iChunk = std::min(k_iLinesPerPage - iLine, iRemaining);
        // At least two lines are held back for the next page. With room for 8 and 9 remaining,
        // min(8, 9 - 2) places 7 and leaves 2. The last page is exempt, as nothing can follow it.
        if (iChunk < iRemaining && iPage != k_iPages - 1)
            iChunk = std::min(iChunk, iRemaining - 2);
        // With room for 1 and 2 remaining the rule above gives 0, so the free room is used after
        // all.
        if (iChunk < 1)
            iChunk = std::min(k_iLinesPerPage - iLine, iRemaining);
        for (int k = 0; k < iChunk; ++k)
            _Place(iPage, iLine++, &interval.page_lines[iDone++], iInterval, k_iText);
        bTruncated = iDone < iTotal;
        if (bTruncated) {
            ++iPage;
            iLine = 0;
        }
        bFirst = false;
    }
    return bTruncated;
}

// Clears the interval's slots only; its lines stay in Interval and can be placed again. Empty
// slots carry -1 and so match no interval.
void VEK36HrFcst::_RemoveInterval(int iInterval)
{
    for (auto& page : Layout)
        for (LayoutStruct& slot : page)
            if (slot.IntervalNumber == iInterval)
                slot = LayoutStruct{nullptr, -1, k_iCleared};
}

// Moves intervals from the end of the layout onto pages left empty. Three short intervals that all
// fit on the first page, with three pages to fill, end up on one page each: the last moves to page
// 3, the second to page 2, and the loop stops because page 1 is occupied.
void VEK36HrFcst::_FillEmptyPages(bool& bTruncated)
{
    int iExpected = std::min(iTotalIntervals, k_iPages);
    while (iExpected != 0 && lastInterval >= 0 && Layout[iExpected - 1][0].ptrLineStruct == nullptr) {
        const IntervalStruct& interval = Interval[lastInterval];
        const int iPerPage = k_iLinesPerPage - interval.num_title_lines;
        int iRoom = iPerPage;
        // An interval too long for one page starts earlier. With 8 text lines to a page, 12 lines
        // raise the room from 8 to 16 and the start moves back by one page.
        while (iRoom < interval.num_page_lines && iExpected > 0) {
            iRoom += iPerPage;
            --iExpected;
        }
        // Too few pages for the interval: it stays where it is, since nothing has been removed
        // yet.
        if (iExpected == 0)
            break;
        _RemoveInterval(lastInterval);
        int iPage = iExpected - 1;
        int iLine = 0;
        bTruncated = _PlaceChunks(lastInterval, iPage, iLine, false);
        --lastInterval;
        --iExpected;
    }
}

// Ends a truncated forecast at a sentence. Going up from the bottom, lines of the last interval
// are cleared until one has a period, and that line ends just before it: "Clear tonight. Winds"
// becomes "Clear tonight". If no line has one, the title is cleared too.
void VEK36HrFcst::_CutLastPage()
{
    LayoutStruct* page = Layout[k_iPages - 1];
    for (int j = k_iLinesPerPage - 1; j >= 0 && page[j].IntervalNumber == lastInterval; --j) {
        LineStruct* line = page[j].ptrLineStruct;
        if (line != nullptr && line->last_period > 0) {
            line->line_text[line->last_period] = '\0';
            break;
        }
        page[j] = LayoutStruct{nullptr, -1, k_iCleared};
    }
}

void VEK36HrFcst::_SpaceIntervals()
{
    for (int p = 0; p < k_iPages; ++p) {
        LayoutStruct* page = Layout[p];
        int iIntervals = 0;
        int iFree = 0;
        int iPrevious = -1;
        for (int j = 0; j < k_iLinesPerPage; ++j) {
            if (page[j].ptrLineStruct == nullptr) {
                ++iFree;
                continue;
            }
            if (iIntervals == 0 || page[j].IntervalNumber != iPrevious)
                ++iIntervals;
            iPrevious = page[j].IntervalNumber;
        }
        engine::Trace("page %d has %d intervals and %d free lines.\n", p, iIntervals, iFree);
        if (iIntervals <= 1 || iFree < iIntervals - 1)
            continue;
        int iBump = iIntervals - 1;
        engine::Trace("bump is %d\n", iBump);
        bool bSeen = false;
        int iCurrent = -1;
        // Working from the bottom up means the slot a line moves into is already free; from the
        // top, lines not yet moved would be overwritten.
        for (int j = k_iLinesPerPage - 1; j >= 0; --j) {
            if (page[j].ptrLineStruct == nullptr)
                continue;
            // Each step up to another interval needs one blank line less, down to 0 for the
            // topmost.
            if (bSeen && page[j].IntervalNumber != iCurrent) {
                --iBump;
                engine::Trace("bump NOW is %d\n", iBump);
            }
            bSeen = true;
            iCurrent = page[j].IntervalNumber;
            if (iBump > 0 && j + iBump < k_iLinesPerPage) {
                engine::Trace("moving Layout[%d][%d] to Layout[%d][%d]\n", p, j, p, j + iBump);
                page[j + iBump] = page[j];
                page[j] = LayoutStruct{nullptr, -1, k_iCleared};
            }
        }
    }
}

// Places the intervals in order, whole where they fit and in chunks otherwise, then adjusts the
// pages and writes them. lastInterval ends as the last one placed, which the later steps rely on.
void VEK36HrFcst::LayoutPages()
{
    for (auto& page : Layout)
        for (LayoutStruct& slot : page)
            slot = LayoutStruct{nullptr, -1, k_iCleared};
    lastInterval = -1;
    bool bTruncated = false;
    int iPage = 0;
    int iLine = 0;
    for (currentInterval = 0; currentInterval < iTotalIntervals && iPage < k_iPages; ++currentInterval) {
        IntervalStruct& interval = Interval[currentInterval];
        const int iLines = interval.num_page_lines;
        if (iLines == 0)
            continue;
        const int iTitles = interval.num_title_lines;
        if (iLine + iTitles + iLines <= k_iLinesPerPage) {
            if (iTitles > 0)
                _Place(iPage, iLine++, &interval.title_lines[0], currentInterval, k_iTitle);
            for (int k = 0; k < iLines; ++k) {
                _Place(iPage, iLine++, &interval.page_lines[k], currentInterval, k_iText);
                // A page filled exactly is closed at once, so the next interval starts at the top
                // of a new one.
                if (iLine == k_iLinesPerPage) {
                    ++iPage;
                    iLine = 0;
                }
            }
            bTruncated = false;
            lastInterval = currentInterval;
            continue;
        }
        if (iLine + iTitles + 2 >= k_iLinesPerPage + 1 || (iLines < 4 && iPage != k_iPages - 1) ||
            interval.canNotSplit != 0) {
            ++iPage;
            iLine = 0;
        }
        if (iPage >= k_iPages)
            break;
        bTruncated = _PlaceChunks(currentInterval, iPage, iLine, true);
        lastInterval = currentInterval;
    }
    // Filling comes first because it can change whether the text is truncated. Spacing follows the
    // cut, so lines the cut has cleared count as free.
    _FillEmptyPages(bTruncated);
    if (bTruncated)
        _CutLastPage();
    _SpaceIntervals();
    _WriteRecords();
}

// Writes each page as records numbered from 0001 without gaps, such as "t_36001a_0001", and the
// text of its lines under separate keys. n runs on across the pages, so no two lines share a key.
void VEK36HrFcst::_WriteRecords()
{
    char szKey[64];
    char szValue[512];
    int n = 0;
    for (int p = 0; p < k_iPages; ++p) {
        const char cLetter = static_cast<char>('a' + p);
        int iRecord = 0;
        auto put = [&](const char* pszValue) {
            std::snprintf(szKey, sizeof szKey, "t_36001%c_%04d", cLetter, ++iRecord);
            _Update(szKey, pszValue);
        };
        std::snprintf(szValue, sizeof szValue, "PRODBEGIN,PRD=36 Hour Page %d", p + 1);
        put(szValue);
        std::snprintf(szValue, sizeof szValue,
                      "LAYERBEGIN,STRT=0,END=4,RD=0.8,GR=0.8,BL=0.8,ALP=-1.0,LNO=0,LNM=36hrpage%d,WID=720,HGT=486",
                      p + 1);
        put(szValue);
        put("IMAGE,FL=/zdn/elements/x36h.0030.sgi,ANCX=0,ANCY=0,ZX=1.0,ZY=1.0,ALP=0.20,IMGT=1");
        for (int j = 0; j < k_iLinesPerPage; ++j) {
            const LayoutStruct& slot = Layout[p][j];
            if (slot.ptrLineStruct == nullptr)
                continue;
            std::snprintf(szValue, sizeof szValue,
                          "TEXT,DAT=[loc_0000000_36f_text_line_%02d@NullIfAnyExpired(loc_0000000_36f_forecast_text)],"
                          "XC=75,YC=%d,FID=%s,BWID=570,BHGT=120,ALGN=1,VMR=2",
                          n, 330 - 35 * j, slot.ptrLineStruct->font_id);
            put(szValue);
            std::string line = slot.ptrLineStruct->line_text;
            // The suffix goes into the written copy only; the title in Interval is shared by all
            // pages that show it.
            if (slot.type == k_iContinuedTitle)
                line += continued;
            // The number has to match the one in the TEXT record just written, so n advances only
            // here.
            std::snprintf(szKey, sizeof szKey, "loc_0000000_36f_text_line_%02d", n++);
            _Update(szKey, line);
        }
        std::snprintf(szValue, sizeof szValue,
                      "TEXT,DAT=[s_00136f_not_available_label@NullIfAnyValid(loc_0000000_36f_forecast_text)],"
                      "XC=90,YC=105,FID=%s,BWID=520,BHGT=30,BRD=0.5,ALGN=3",
                      font3);
        put(szValue);
        for (const char* pszEnd : {"LAYEREND", "DRAWNOW,LNO=0", "LAYERADD", "PRODEND"})
            put(pszEnd);
        // Removes what a longer earlier version of the page left behind. If 14 records existed and
        // 11 were written now, 0012 to 0014 are deleted and the missing 0015 ends the loop. This
        // relies on the numbers having no gaps.
        for (;;) {
            std::snprintf(szKey, sizeof szKey, "t_36001%c_%04d", cLetter, ++iRecord);
            if (_DIFAccess == nullptr || _DIFAccess->Find(szKey) != DIFAccess::k_iDone)
                break;
            engine::Trace("Deleting old DifEntry [%s]\n", szKey);
            _DIFAccess->Delete(szKey);
        }
    }
}

}  // namespace older
