// The older engine's 36-hour forecast pager: the local zone forecast text
// ("loc_0000000_36f_forecast_text": .PERIOD... paragraphs, advisories that
// begin "...", an optional table block ".<") is word-wrapped into the line
// records "loc_0000000_36f_text_line_NN" and laid out on three product pages
// t_36001a, t_36001b and t_36001c of seven line slots each, which draw the
// lines over a background and go blank when the forecast text expires.
//
// Widths are measured through a TextMeasurer: the engine measures with its
// outline fonts, tests with a fixed-width stand-in.
#pragma once

#include <cstddef>

namespace older {

// The width of a text in one font at one size.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // Makes the font of that file at that size the one measured with.
    virtual void SelectFont(const char* pszFontFile, float fSizeX, float fSizeY) = 0;
    // Width of the text in pixels of the selected font and size.
    virtual float Width(const char* pszText) = 0;
};

// Measures with the outline fonts of the font library.
class OutlineFontMeasurer : public TextMeasurer {
public:
    void SelectFont(const char* pszFontFile, float fSizeX, float fSizeY) override;
    float Width(const char* pszText) override;
};

class VEK36HrFcst {
public:
    static constexpr int k_iPages = 3;
    static constexpr int k_iLinesPerPage = 7;
    static constexpr int k_iMaxIntervals = 20;
    static constexpr int k_iMaxIntervalLines = 20;
    static constexpr int k_iLineSize = 256;  // at most 255 characters a line
    // A line stays below this width (pixels of the 36 x 33 font).
    static constexpr float k_fLineWidth = 570.0f;

    struct LineStruct {
        char line_text[k_iLineSize];
        char font_id[64];
        int last_period;  // position of the last '.', 0 when none; table rows: their length
        int pixel_width;
    };
    struct IntervalStruct {
        int canNotSplit;
        int num_title_lines;
        int num_page_lines;
        LineStruct title_lines[2];
        LineStruct page_lines[k_iMaxIntervalLines];
    };
    // Slot types.
    static constexpr int k_iCleared = 0;
    static constexpr int k_iTitle = 1;
    static constexpr int k_iText = 2;
    static constexpr int k_iContinuedTitle = 4;
    struct LayoutStruct {
        LineStruct* ptrLineStruct;  // null: free slot
        int IntervalNumber;         // -1: free
        int type;
    };

    // Null: the outline fonts.
    explicit VEK36HrFcst(TextMeasurer* pMeasurer = nullptr);
    ~VEK36HrFcst();
    VEK36HrFcst(const VEK36HrFcst&) = delete;
    VEK36HrFcst& operator=(const VEK36HrFcst&) = delete;

    // Lays the forecast text out and writes the records, unless the text is
    // the one of the last pagination (the first call always writes).
    void Paginate();

    // Splits a text into intervals (periods, advisories, the table).
    void page(const char* message);
    // Word-wraps one paragraph into the current interval.
    void split(const char* buf);
    // Places the intervals on the pages and writes the records.
    void LayoutPages();

    const IntervalStruct& IntervalAt(int i) const { return Interval[i]; }
    int TotalIntervals() const { return iTotalIntervals; }
    const LayoutStruct& Slot(int iPage, int iLine) const { return Layout[iPage][iLine]; }

private:
    void _ClearIntervals();
    // Opens the next interval; false when all are in use.
    bool _OpenInterval(int iCanNotSplit);
    void _StoreLine(const char* pszText, size_t length, const char* pszFont, int iLastPeriod);
    void _Place(int iPage, int iLine, LineStruct* pLine, int iInterval, int iType);
    // Places an interval's title and text lines from the cursor on, keeping
    // two lines for the next page where the interval is split; returns
    // whether lines were left over when the pages ran out.
    bool _PlaceChunks(int iInterval, int& iPage, int& iLine, bool bContinuedTitles);
    void _RemoveInterval(int iInterval);
    void _FillEmptyPages(bool& bTruncated);
    void _CutLastPage();
    void _SpaceIntervals();
    void _WriteRecords();

    TextMeasurer* m_pMeasurer;
    bool m_bOwnMeasurer;

    int first_run;
    char m_last_36f_forecast_text[2048];
    const char* m_current_font;
    int m_IntervalLineNum;
    int m_max_fcst_intervals;
    const char* font1;
    const char* font2;
    const char* font3;
    const char* font4;
    const char* font5;
    const char* continued;
    IntervalStruct Interval[k_iMaxIntervals];
    LayoutStruct Layout[k_iPages][k_iLinesPerPage];
    int iTotalIntervals;
    int currentInterval;
    int lastInterval;
};

}  // namespace older
