/*
 * Turns one forecast text into numbered page records in two passes over linked lists, working from
 * state kept in the pager object. Paginate drives it: the records set the page size and font,
 * MakeList wraps words into the line list, ProcessList gathers those lines into the page list, and
 * UpdateDif stores the result. Widths depend on the font that ReadDif loads, so nothing can be
 * measured before it. BreakLists ends a run by releasing lists and font, while the X connection
 * and the parser live as long as the object.
 */
#include "dispctl/dovtest/EuroPaginator.h"

#include "dispctl/CtlRecords.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/log/Console.h"

#include <X11/Xlib.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <unistd.h>

namespace controller {

namespace {

// The parser splits at blanks only, so a full stop stays on its word and each keyword needs a
// second entry with one. The whole word must match: "C." is found, "C," is not.
const char* const k_apszKeywords[] = {
    "MPH", "KMH", "KPH", "MPH.", "KMH.", "KPH.", "C",       "F",  "C.",       "F.",  "AM",  "PM",  "AM.", "PM.",
    "MM",  "CMS", "KM",  "MM.",  "CMS.", "KM.",  "PERCENT", "%",  "PERCENT.", "%.",  "N",   "S",   "E",   "W",
    "NE",  "NW",  "SE",  "SW",   "N.",   "S.",   "E.",      "W.", "NE.",      "NW.", "SE.", "SW.",
};

constexpr const char* k_szDots = " ................................. \n";

// A new list item holding the text (cut to fit); without memory the process
// ends with status 0 after the message.
template <typename Item>
std::unique_ptr<Item> NewItem(const std::string& text, const char* pszNoMemory)
{
    // The nothrow form is what makes the null test below work; plain new would throw instead.
    std::unique_ptr<Item> pItem(new (std::nothrow) Item());
    if (pItem == nullptr) {
        vek::ConsoleOut("%s", pszNoMemory);
        vek::ConsoleFlush();
        std::exit(0);
    }
    CopyCut(pItem->szText, sizeof pItem->szText, text.c_str());
    return pItem;
}

}  // namespace

EuroPaginator::EuroPaginator()
{
    m_pDisplay = XOpenDisplay(nullptr);
    if (m_pDisplay == nullptr) {
        vek::ConsoleOut("Paginator::Paginator(): No connection to XServer.\n");
        vek::ConsoleFlush();
        std::exit(0);
    }
    m_pParser = new (std::nothrow) SParser();
    if (m_pParser == nullptr) {
        vek::ConsoleOut("Paginator::Paginator() : Fatal error, no memory for parser.\n");
        vek::ConsoleFlush();
        std::exit(0);
    }
    _ListFontPath();
}

EuroPaginator::~EuroPaginator()
{
    // The font belongs to the X connection, so it has to be freed before the display is closed.
    BreakLists();
    XCloseDisplay(m_pDisplay);
    delete m_pParser;
}

void EuroPaginator::_ListFontPath()
{
    int iCount = 0;
    char** ppPath = XGetFontPath(m_pDisplay, &iCount);
    bool bPresent = false;
    for (int i = 0; i < iCount; ++i) {
        if (std::strcmp(ppPath[i], k_szTypefaces) == 0) {
            vek::ConsoleOut("%s:Already exist in font path list.\n", k_szTypefaces);
            bPresent = true;
            break;
        }
        vek::ConsoleOut("Default Path: %d  %s\n", i + 1, ppPath[i]);
    }
    // The list the typefaces folder would need; it is never handed to the
    // server, whose font path stays as it is.
    m_ppFontPath.clear();
    if (!bPresent) {
        m_ppFontPath.emplace_back(k_szTypefaces);
        for (int i = 0; i < iCount; ++i)
            m_ppFontPath.emplace_back(ppPath[i]);
    }
    for (int i = 0; i < iCount; ++i)
        vek::ConsoleOut("NewPath: %d%s\n", i + 1, ppPath[i]);
    if (ppPath != nullptr)
        XFreeFontPath(ppPath);
    vek::ConsoleFlush();
}

// When neither font loads, the run stops before any record is written and the stored pages stay as
// they were. Every later exit goes through BreakLists, because the font is loaded by then.
void EuroPaginator::Paginate()
{
    InitVariables();
    if (!ReadDif())
        return;
    // This means the forecast record could not be read. A record that exists but is empty takes
    // the normal path and gives one page holding two line feeds.
    if (m_bNoData) {
        _Write("loc_00000_36f_not_available_label", m_noDataText, "euro-paginate");
        for (int n = 1; n <= 3; ++n)
            _Write(Format("loc_00000_36f_text_page_%02d", n), "", "euro-paginate text-page");
        _Write("loc_00000_36f_num_pages", "3", "euro-paginate page-count");
        BreakLists();
        return;
    }
    InitLists();
    MakeList();
    ProcessList();
    PrintList();
    // The page texts live in the list, so they must be written before BreakLists frees it.
    UpdateDif();
    BreakLists();
}

// Replacing a head frees the whole former list through its chain of owning pointers. The tails
// only point into the lists. With a head item always in front, an insertion needs no special case
// for an empty list.
void EuroPaginator::InitLists()
{
    m_pLineHead = NewItem<EuroLineItem>(k_szLineHead, "Fatal error: No Memory left the line list header.\n");
    m_pLineTail = m_pLineHead.get();
    m_pPageHead = NewItem<EuroPageItem>(k_szPageHead, "Fatal error: No Memory left the page list header.\n");
    m_pPageTail = m_pPageHead.get();
}

void EuroPaginator::InsertLine(const std::string& text)
{
    // Both tails are set and cleared together, so a null tail means that neither list exists and
    // creating both loses nothing.
    if (m_pLineTail == nullptr)
        InitLists();
    m_pLineTail->pNext = NewItem<EuroLineItem>(text, "No Memory left for next list item.\n");
    m_pLineTail = m_pLineTail->pNext.get();
}

void EuroPaginator::InsertPage(const std::string& text)
{
    if (text.empty())
        return;
    if (m_pPageTail == nullptr)
        InitLists();
    m_pPageTail->pNext = NewItem<EuroPageItem>(text, "No Memory left for next page item.\n");
    m_pPageTail = m_pPageTail->pNext.get();
}

std::vector<std::string> EuroPaginator::Lines() const
{
    std::vector<std::string> lines;
    for (const EuroLineItem* p = m_pLineHead ? m_pLineHead->pNext.get() : nullptr; p != nullptr; p = p->pNext.get())
        lines.emplace_back(p->szText);
    return lines;
}

std::vector<std::string> EuroPaginator::Pages() const
{
    std::vector<std::string> pages;
    for (const EuroPageItem* p = m_pPageHead ? m_pPageHead->pNext.get() : nullptr; p != nullptr; p = p->pNext.get())
        pages.emplace_back(p->szText);
    return pages;
}

void PaginatorDemo1(int iIterations)
{
    // One pager serves all iterations, so the X connection is opened just once.
    EuroPaginator pager;
    for (int i = 1; iIterations <= 0 || i <= iIterations; ++i) {
        vek::ConsoleOut("Iteration: %d\n", i);
        vek::ConsoleFlush();
        pager.Paginate();
        if (iIterations <= 0 || i < iIterations)
            sleep(6);
    }
}

// Sets the values that hold when a record is missing. The font and the lists are left alone;
// releasing those is BreakLists' work.
void EuroPaginator::InitVariables()
{
    m_forecast.clear();
    m_bNoData = 0;
    m_iLinesPerPage = 7;
    m_iMaxWidth = 600;
    m_page.clear();
    m_line.clear();
    m_iLineWidth = 0;
}

// On failure the value keeps its former content, so callers must test the result or set a default
// themselves.
bool EuroPaginator::_Read(const char* pszKey, std::string& value)
{
    DIF rec{};
    ReadStep eStep = k_eRecordRead;
    const int iResult = ReadRecord(pszKey, rec, &eStep);
    if (iResult != 0) {
        Say("Paginate: Error while %s data for '%s' in file %s. ECode: %d",
            eStep == k_eReadFailed ? "reading" : "finding", pszKey, k_szDifPath, iResult);
        return false;
    }
    value = rec.szData;
    return true;
}

// Only the lack of a usable font makes this false; missing records fall back to defaults. The
// previous run's font must already be released, since its pointer is overwritten here.
bool EuroPaginator::ReadDif()
{
    std::string value;
    m_bNoData = _Read("loc_00000_36f_forecast", m_forecast) ? 0 : 1;
    if (_Read("loc_00000_lines_per_page", value))
        m_iLinesPerPage = vek::RecordInt(vek::k_rnPageLines, value);
    const int iLeft = _Read("loc_00000_left_margin", value) ? vek::RecordInt(vek::k_rnPageMargin, value) : 0;
    const int iRight = _Read("loc_00000_right_margin", value) ? vek::RecordInt(vek::k_rnPageMargin, value) : 0;
    // Margins 0 and 60 give 60 pixels. Margins 500 and 100 are the wrong way round and give 600,
    // as do two missing ones, which both count as 0.
    m_iMaxWidth = iLeft < iRight ? iRight - iLeft : 600;
    std::string font;
    if (!_Read("loc_00000_font_name", font) || font.empty())
        font = k_szDefaultFont;
    if (!_Read("loc_00000_no_data_text", m_noDataText) || m_noDataText.empty())
        m_noDataText = "No data available";

    m_pFont = XLoadQueryFont(m_pDisplay, font.c_str());
    if (m_pFont == nullptr) {
        Say("Failed to load dif-font: %s", font.c_str());
        m_pFont = XLoadQueryFont(m_pDisplay, k_szFallbackFont);
        if (m_pFont == nullptr)
            return false;
    }
    // Has to follow the font loading, as the width would be 0 without a font.
    m_iBlankWidth = GetTextWidth(" ");

    // These are the pages stored by an earlier run. They are only printed here; UpdateDif writes
    // the new ones later.
    if (_Read("loc_00000_36f_num_pages", value)) {
        vek::ConsoleOut("%s The page count: %s\n%s", k_szDots, value.c_str(), k_szDots);
        // Page records have two digits: a larger count is held to them.
        const int iPages =
            HeldCount("EuroPaginator::ReadDif", vek::k_rnStoredPages, "loc_00000_36f_num_pages", value.c_str());
        for (int n = 1; n <= iPages; ++n) {
            const std::string key = Format("loc_00000_36f_text_page_%02d", n);
            vek::ConsoleOut("szProdId: %s\n", key.c_str());
            std::string page;
            if (_Read(key.c_str(), page))
                vek::ConsoleOut("%s%s --------------------------------- \n\n", k_szDots, page.c_str());
        }
        vek::ConsoleFlush();
    }
    return true;
}

// Counts one character per byte, as XTextWidth does.
int EuroPaginator::GetTextWidth(const std::string& text) const
{
    if (m_pFont == nullptr || text.empty())
        return 0;
    return XTextWidth(static_cast<XFontStruct*>(m_pFont), text.c_str(), static_cast<int>(text.size()));
}

int EuroPaginator::GetCharWidth(char c) const
{
    if (m_pFont == nullptr)
        return 0;
    return XTextWidth(static_cast<XFontStruct*>(m_pFont), &c, 1);
}

// The length test asks for at least one character between the leading dot and the closing three,
// so ".A..." is the shortest name. The second character may not be a dot, which keeps a plain
// ellipsis from starting an interval. Blanks inside are accepted, as the two-word test in MakeList
// needs.
int EuroPaginator::IsIntervalName(const std::string& text)
{
    return text.size() > 4 && text[0] == '.' && text[1] != '.' && text.compare(text.size() - 3, 3, "...") == 0 ? 1 : 0;
}

int EuroPaginator::IsKeyword(const std::string& text)
{
    for (const char* pszKeyword : k_apszKeywords)
        if (strcasecmp(text.c_str(), pszKeyword) == 0)
            return 1;
    return 0;
}

// An empty line adds no item, so this can be called before every interval name without leaving
// gaps in the list.
void EuroPaginator::_FinishLine()
{
    if (!m_line.empty())
        InsertLine(m_line);
    m_line.clear();
    m_iLineWidth = 0;
}

void EuroPaginator::MakeList()
{
    // The parser writes terminators into its text, so it gets a copy and the forecast stays whole.
    // Its symbols point into this buffer.
    std::vector<char> text(m_forecast.begin(), m_forecast.end());
    text.push_back('\0');
    m_pParser->ParserSetDelimeters(" ", 0);
    const int iWords = m_pParser->ParserStr(text.data());
    if (iWords <= 0)
        return;
    std::vector<std::string> words;
    for (int i = 1; i <= iWords; ++i)
        words.emplace_back(m_pParser->ParserGetIthSymbol(i));

    // Starts a new line with the word, or appends it after a blank.
    auto startWith = [&](const std::string& word) {
        _FinishLine();
        // The stored word is cut to the line's limit, but the width is that of the whole word, so
        // a very long word still counts as filling the line.
        m_line = word.substr(0, k_iMaxLine);
        m_iLineWidth = GetTextWidth(word);
    };
    auto append = [&](const std::string& word) {
        // A line never grows beyond its characters.
        if (m_line.size() + 1 + word.size() > k_iMaxLine) {
            // The line is full by characters although pixels were left. startWith has then set the
            // width itself, and the false result tells the caller not to add to it.
            startWith(word);
            return false;
        }
        if (!m_line.empty())
            m_line += ' ';
        m_line += word;
        return true;
    };

    // w is the word waiting to be placed and n the one after it. Looking one word ahead lets a
    // number move to the next line together with its unit.
    std::string w = words[0];
    for (size_t k = 1; k < words.size(); ++k) {
        const std::string& n = words[k];
        if (IsIntervalName(w)) {
            _FinishLine();
            InsertLine(w);
            w = n;
            continue;
        }
        // A name of two words, such as ".MONDAY NIGHT...", arrives as two symbols and is
        // recognised only when they are joined.
        if (IsIntervalName(w + " " + n)) {
            _FinishLine();
            InsertLine(w + " " + n);
            // The name used n up; the empty word in its place is placed
            // like any other, so the line after the name starts with the
            // width of a blank.
            w.clear();
            continue;
        }
        const int iWidth = GetTextWidth(w);
        if (IsKeyword(n)) {
            // Both words must fit, or w starts a new line. With 6 pixels a character and a width
            // of 60, "AAAA BBB" counts as 54; for "12" and "C" the sum is 12 + 6 + 54 + 12 = 84,
            // so "12" opens the next line and "C" joins it.
            if (iWidth + GetTextWidth(n) + m_iLineWidth + 2 * m_iBlankWidth > m_iMaxWidth) {
                startWith(w);
            } else {
                if (!m_line.empty())
                    m_iLineWidth += m_iBlankWidth;
                if (append(w))
                    m_iLineWidth += iWidth;
            }
        } else if (iWidth + m_iLineWidth + m_iBlankWidth > m_iMaxWidth) {
            startWith(w);
        } else if (append(w)) {
            m_iLineWidth += iWidth + m_iBlankWidth;
        }
        w = n;
    }
    // The last word has no follower, so only its own width is tested. An empty word left by a
    // closing two-word name adds nothing.
    if (GetTextWidth(w) + m_iLineWidth + m_iBlankWidth > m_iMaxWidth)
        startWith(w);
    else
        append(w);
    _FinishLine();
}

void EuroPaginator::AddLine(const std::string& text)
{
    // Equal counters mean that a page begins, either at the start or because the last one was
    // filled. The finished page is stored only now; on the first call it is still empty and
    // InsertPage ignores it.
    if (m_iLinesLeft == m_iLinesPerPage) {
        InsertPage(m_page);
        m_page.clear();
    }
    const std::string piece = text + " ";
    // The inner minimum keeps the unsigned subtraction from wrapping. Text beyond the limit is
    // dropped, yet the line still counts towards the page.
    m_page += piece.substr(0, k_iMaxPage - std::min(m_page.size(), k_iMaxPage));
    if (--m_iLinesLeft <= 0)
        m_iLinesLeft = m_iLinesPerPage;
}

void EuroPaginator::ProcessList()
{
    m_page.clear();
    m_iLinesLeft = m_iLinesPerPage;
    const std::vector<std::string> lines = Lines();
    int iIntervals = 0;
    for (const std::string& line : lines)
        iIntervals += IsIntervalName(line);
    // Without intervals everything goes on a single page, whatever the lines per page, and
    // InsertPage cuts it to the page limit.
    if (iIntervals == 0) {
        m_page = "\n\n";
        for (const std::string& line : lines)
            m_page += "\n" + line + "\n";
        InsertPage(m_page);
        return;
    }
    int iInterval = 0;
    for (const std::string& line : lines) {
        // The counter moves only for interval names, because the second test is skipped for other
        // lines.
        if (!IsIntervalName(line) || ++iInterval > k_iMaxIntervals) {
            // Lines before the first interval, and those of intervals beyond
            // the last counted, flow on the pages as they come.
            AddLine(line);
            continue;
        }
        // Empty lines fill the page so that the next heading opens a new one. With seven lines a
        // page, a heading and two lines are followed by four empty ones; a page that is exactly
        // full gets none.
        if (iInterval > 1)
            while (m_iLinesLeft != m_iLinesPerPage)
                AddLine("");
        std::string name;
        for (char c : line)
            if (c != '.')
                name += c;
        AddLine("<<01" + name + ">>\n");
    }
    // AddLine stores a page only when the next one begins, so the last page has to be stored here.
    InsertPage(m_page);
}

void EuroPaginator::_Write(const std::string& key, const std::string& value, const char* pszWhat)
{
    const int iResult = WriteRecord(key, value.c_str());
    if (iResult != 0)
        Say("ErrCode: %d, %s, Error while updating %s data.", iResult, key.c_str(), pszWhat);
}

// Records numbered above the new count are not touched: two pages after a run of three leave the
// third text in place, and the count record tells how many are current.
void EuroPaginator::UpdateDif()
{
    const std::vector<std::string> pages = Pages();
    for (size_t i = 0; i < pages.size(); ++i)
        _Write(Format("loc_00000_36f_text_page_%02zu", i + 1), pages[i], "euro-paginate text-page");
    _Write("loc_00000_36f_num_pages", Format("%zu", pages.size()), "euro-paginate page-count");
    // Clears the label that a run without a forecast may have left.
    _Write("loc_00000_36f_not_available_label", "", "euro-paginate");
}

// Can be called repeatedly, since every pointer is null afterwards; the destructor relies on this
// after a finished run. The font is freed inside the condition itself.
void EuroPaginator::BreakLists()
{
    m_pLineHead.reset();
    m_pLineTail = nullptr;
    m_pPageHead.reset();
    m_pPageTail = nullptr;
    if (m_pFont != nullptr && XFreeFont(m_pDisplay, static_cast<XFontStruct*>(m_pFont)) == 11)
        vek::ConsoleOut("could not unload the font\n");
    m_pFont = nullptr;
}

}  // namespace controller
