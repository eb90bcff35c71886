// The test console's forecast pager: wraps the forecast text of
// "loc_00000_36f_forecast" into lines that fit a pixel width measured with
// an X server font, keeps unit and direction words with their number, puts
// each interval (".TONIGHT...") on pages of its own under a heading, and
// writes the pages as "loc_00000_36f_text_page_NN" with their count. Without
// a forecast record it writes the not-available label and three empty pages.
#pragma once

#include "dispctl/dovtest/SParser.h"

#include <memory>
#include <string>
#include <vector>

// The X connection, kept out of this header so that Xlib's macros stay in
// the pager's own source.
struct _XDisplay;

namespace controller {

// One wrapped line (or interval name) of the line list.
struct EuroLineItem {
    char szText[128] = {};
    std::unique_ptr<EuroLineItem> pNext;
};

// One page text of the page list.
struct EuroPageItem {
    char szText[896] = {};
    std::unique_ptr<EuroPageItem> pNext;
};

class EuroPaginator {
public:
    // A line holds at most 127 characters, a page 895.
    static constexpr size_t k_iMaxLine = 127;
    static constexpr size_t k_iMaxPage = 895;
    static constexpr int k_iMaxIntervals = 32;
    static constexpr const char* k_szDefaultFont = "-adobe-helvetica-bold-*-narrow--18-180-72-0-*-100-iso8859-1";
    // Measures with this font when the configured one cannot be loaded.
    static constexpr const char* k_szFallbackFont = "fixed";
    static constexpr const char* k_szTypefaces = "/usr/share/Dovrik/typefaces/";
    // Texts of the lists' head items, which are not part of the output.
    static constexpr const char* k_szLineHead = "TmpHead-Node";
    static constexpr const char* k_szPageHead = "PageHead-Node";

    // Opens the X display of DISPLAY; without one the process ends with 0.
    EuroPaginator();
    ~EuroPaginator();
    EuroPaginator(const EuroPaginator&) = delete;
    EuroPaginator& operator=(const EuroPaginator&) = delete;

    // One complete run.
    void Paginate();
    void InitVariables();
    // Reads the records and loads the font; false without a usable font.
    bool ReadDif();
    // Starts empty line and page lists, each with its head item; without
    // memory the process ends with status 0.
    void InitLists();
    void MakeList();
    void ProcessList();
    // Does nothing: the lists are not printed.
    void PrintList() {}
    void UpdateDif();
    // Frees the lists and the font.
    void BreakLists();
    // Puts the text on the page being filled (a full page is stored first).
    void AddLine(const std::string& text);
    // Appends a line (cut to k_iMaxLine characters) to the line list.
    void InsertLine(const std::string& text);
    // Appends a page (cut to k_iMaxPage characters) to the page list; an
    // empty text is ignored.
    void InsertPage(const std::string& text);
    int GetTextWidth(const std::string& text) const;
    // The width of one character in the loaded font; 0 without a font.
    int GetCharWidth(char c) const;
    static int IsIntervalName(const std::string& text);
    static int IsKeyword(const std::string& text);

    // The texts of the lists, without their head items.
    std::vector<std::string> Lines() const;
    std::vector<std::string> Pages() const;
    // The font path prepared at construction: the typefaces folder first,
    // then the X server's entries; empty when the server has the folder.
    const std::vector<std::string>& FontPath() const { return m_ppFontPath; }

private:
    void _ListFontPath();
    void _FinishLine();
    void _Write(const std::string& key, const std::string& value, const char* pszWhat);
    // Reads a record of this unit with the pager's failure lines; false when missing.
    bool _Read(const char* pszKey, std::string& value);

    EuroLineItem* m_pLineTail = nullptr;
    std::unique_ptr<EuroLineItem> m_pLineHead;
    EuroPageItem* m_pPageTail = nullptr;
    std::unique_ptr<EuroPageItem> m_pPageHead;
    std::string m_page;
    std::string m_noDataText;
    std::string m_line;
    int m_iLinesLeft = 0;
    int m_iLineWidth = 0;
    int m_iBlankWidth = 0;
    int m_bNoData = 0;
    std::string m_forecast;
    int m_iLinesPerPage = 7;
    int m_iMaxWidth = 600;
    _XDisplay* m_pDisplay = nullptr;
    void* m_pFont = nullptr;  // the loaded XFontStruct
    std::vector<std::string> m_ppFontPath;
    SParser* m_pParser = nullptr;
};

// Makes a pager and paginates every 6 seconds, printing "Iteration: N"
// before each run: for ever, or iIterations times when it is above 0 (with
// no pause after the last).
void PaginatorDemo1(int iIterations = 0);

}  // namespace controller
