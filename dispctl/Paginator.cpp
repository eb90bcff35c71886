/*
 * Splits a forecast text at its "..." marks into interval names and texts, then writes them as
 * page records. Paginate gives the order the steps need: the pages are zeroed, the text is chosen,
 * cut up, and written out. m_pszText points into m_stDif, so that record must stay untouched from
 * GetTextInfo until OutputPages is done. A text without "..." yields no pages and goes whole into
 * the label record instead.
 */
#include "dispctl/Paginator.h"

#include "dispctl/CtlRecords.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace controller {

namespace {

constexpr const char* k_szUnavailable = "Data Temporarily Unavailable";

// Copies at most iLength characters of pszFrom into the fixed field.
template <size_t N>
void CopyField(char (&szField)[N], const char* pszFrom, size_t iLength)
{
    // One byte is kept for the NUL, so a longer text is cut to N - 1 characters.
    const size_t iCopy = iLength < N - 1 ? iLength : N - 1;
    std::memcpy(szField, pszFrom, iCopy);
    szField[iCopy] = '\0';
}

const char* SkipDotsAndBlanks(const char* p)
{
    while (*p == '.' || *p == ' ')
        ++p;
    return p;
}

// The text with its leading line feeds, blanks and dots skipped and every
// other line feed removed (bBlank false) or turned into a blank.
std::string Cleaned(const char* pszText, bool bBlank)
{
    while (*pszText == '\n' || *pszText == ' ' || *pszText == '.')
        ++pszText;
    // With bBlank true, "RAIN\nLATE" becomes "RAIN LATE"; with false it becomes "RAINLATE".
    std::string out;
    for (const char* p = pszText; *p != '\0'; ++p) {
        if (*p != '\n')
            out += *p;
        else if (bBlank)
            out += ' ';
    }
    return out;
}

void ReportWrite(int iResult, const std::string& key, const char* pszWhat)
{
    if (iResult != 0)
        Say("ErrCode: %d, %s, Error while updating euro-paginate %s data.", iResult, key.c_str(), pszWhat);
}

}  // namespace

Paginator::~Paginator() { Say("Paginator::~Paginator() | Done."); }

void Paginator::Paginate()
{
    InitPages();
    GetTextInfo();
    ProcessInfo();
    OutputPages();
}

// ProcessInfo relies on this zeroing: it measures the last page's szTextMsg before appending to
// it, and that field may not have been filled.
void Paginator::InitPages() { std::memset(m_aPages, 0, sizeof m_aPages); }

bool Paginator::_ReadText(const char* pszKey)
{
    ReadStep eStep = k_eRecordRead;
    const int iResult = ReadRecord(pszKey, m_stDif, &eStep);
    if (iResult != 0) {
        Say("Paginate: Error while %s data for '%s' in file %s. ECode: %d",
            eStep == k_eFindFailed ? "finding" : "reading", pszKey, k_szDifPath, iResult);
        return false;
    }
    return m_stDif.szData[0] != '\0';
}

int Paginator::GetTextInfo()
{
    m_ulExpiration = 0;
    // The second record is read only when the first fails or is empty. The expiration comes from
    // whichever was accepted, and stays 0 for the built-in text.
    if (_ReadText("loc_00000_36f_forecast") || _ReadText("loc_00000_no_data_text")) {
        m_ulExpiration = m_stDif.ulExpirationDate;
    } else {
        std::memset(&m_stDif, 0, sizeof m_stDif);
        std::snprintf(m_stDif.szData, sizeof m_stDif.szData, "%s", k_szUnavailable);
    }
    m_pszText = m_stDif.szData;
    return static_cast<int>(std::strlen(m_pszText));
}

void Paginator::ProcessInfo()
{
    Say("Paginator::ProcessInfo()| Input Text:%s", m_pszText);
    m_iPageCnt = 0;
    m_iDidPaginate = 0;
    const char* pDots = std::strstr(m_pszText, "...");
    if (pDots == nullptr) {
        // OutputPages puts the count back to 0 for an unpaginated text, so the record never shows
        // this value.
        m_iPageCnt = k_iPages;
        return;
    }
    m_iDidPaginate = 1;
    const char* p = m_pszText;
    // Take "TODAY...SUNNY. TONIGHT...CLEAR.": the first pass stores the name "TODAY", finds the
    // next dots after "SUNNY. TONIGHT", cuts at the full stop and stores "SUNNY". The second pass
    // stores "TONIGHT", finds no further dots and leaves p at "CLEAR." for the append after the
    // loop.
    for (;;) {
        p = SkipDotsAndBlanks(p);
        // A name that begins after the dots (text without a full stop
        // before the next period) is empty.
        CopyField(m_aPages[m_iPageCnt].szIntervalName, p, pDots > p ? static_cast<size_t>(pDots - p) : 0);
        if (p < pDots)
            p = pDots;
        p = SkipDotsAndBlanks(p);
        // In a longer run of dots pNext can lie before p; the length below is then 0.
        const char* pNext = std::strstr(pDots + 3, "...");
        if (pNext == nullptr) {
            ++m_iPageCnt;
            break;
        }
        // The period's text ends at its last full stop before the next name.
        size_t iLength = pNext > p ? static_cast<size_t>(pNext - p) : 0;
        const std::string span(p, iLength);
        const size_t iStop = span.rfind('.');
        if (iStop != std::string::npos)
            iLength = iStop;
        CopyField(m_aPages[m_iPageCnt].szTextMsg, p, iLength);
        p += iLength;
        ++m_iPageCnt;
        if (m_iPageCnt >= k_iPages)
            break;
        pDots = pNext;
    }
    // The last page takes everything from p on. After a stop at the page limit that includes the
    // full stop and any later periods, cut to the space left in the field.
    Page& last = m_aPages[m_iPageCnt - 1];
    const size_t iHave = std::strlen(last.szTextMsg);
    std::snprintf(last.szTextMsg + iHave, sizeof last.szTextMsg - iHave, "%s", p);
}

void Paginator::OutputPages()
{
    // All pages are written every time, so text from an earlier, longer forecast does not remain.
    // When paginated, an unused page still gets the empty name frame "<<01>>" and a line feed.
    for (int i = 0; i < k_iPages; ++i) {
        const std::string key = Format("loc_00000_36f_text_page_%02d", i + 1);
        std::string value;
        if (m_iDidPaginate) {
            const std::string name = Cleaned(m_aPages[i].szIntervalName, false);
            const std::string text = Cleaned(m_aPages[i].szTextMsg, true);
            Say("szIntervalName: %s", name.c_str());
            Say("     szTextMsg: %s", text.c_str());
            value = "<<01" + name + ">>\n" + text;
        }
        ReportWrite(WriteRecord(key, value.c_str(), m_ulExpiration), key, "text-page");
    }
    if (!m_iDidPaginate)
        m_iPageCnt = 0;
    const std::string count = Format("%d", m_iPageCnt);
    ReportWrite(WriteRecord("loc_00000_36f_num_pages", count.c_str()), "loc_00000_36f_num_pages", "page-count");
    // The label is emptied when there are pages, so that an old notice does not stay beside them.
    ReportWrite(WriteRecord("loc_00000_36f_not_available_label", m_iDidPaginate ? "" : m_pszText),
                "loc_00000_36f_not_available_label", "page-count");
    Say("m_iPageCnt: %d", m_iPageCnt);
    Say("m_iDidPaginate: %d", m_iDidPaginate);
}

}  // namespace controller
