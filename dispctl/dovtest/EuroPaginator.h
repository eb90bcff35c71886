// The test console's forecast pager: wraps the forecast text of
// "loc_00000_36f_forecast" into lines that fit a pixel width measured with
// an X server font, keeps unit and direction words with their number, puts
// each interval (".TONIGHT...") on pages of its own under a heading, and
// writes the pages as "loc_00000_36f_text_page_NN" with their count. Without
// a forecast record it writes the not-available label and three empty pages.
#pragma once

#include "dispctl/dovtest/SParser.h"

#include <string>
#include <vector>

// The X connection, kept out of this header so that Xlib's macros stay in
// the pager's own source.
struct _XDisplay;

namespace controller {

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
    void MakeList();
    void ProcessList();
    void UpdateDif();
    void BreakLists();
    int GetTextWidth(const std::string& text) const;
    static int IsIntervalName(const std::string& text);
    static int IsKeyword(const std::string& text);

    const std::vector<std::string>& Lines() const { return m_lines; }
    const std::vector<std::string>& Pages() const { return m_pages; }

private:
    void _ListFontPath();
    void _AddLine(const std::string& text);
    void _FinishLine();
    void _Write(const std::string& key, const std::string& value, const char* pszWhat);
    // Reads a record of this unit with the pager's failure lines; false when missing.
    bool _Read(const char* pszKey, std::string& value);

    std::vector<std::string> m_lines;
    std::vector<std::string> m_pages;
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
    SParser* m_pParser = nullptr;
};

}  // namespace controller
