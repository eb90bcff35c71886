/*
 * Builds a linked list of sequence command lines from page files named in configuration records,
 * shifting each page's start times so that pages follow one another. BuildSequence runs the
 * sections through CreateEVTList, which finds each page's path and length and passes an open file
 * to BuildTheList. There each line is read into m_szCommand, its start and duration fields are
 * rewritten in place, and AddDovrikCommand appends a copy. m_uiTotal carries the time used so far
 * from page to page, and m_uiLatestEnd the furthest end within the current page. Lengths are
 * counted in video fields, using the rate chosen in the constructor.
 */
#include "dispctl/SEQBuilder.h"

#include "dispctl/CtlRecords.h"
#include "foundation/core/NumberText.h"
#include "foundation/core/PathRecords.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/RecordNumbers.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace controller {

namespace {

constexpr char k_cDelim = '\\';
constexpr char k_cEscape = 0x1B;
const char* const k_apszSections[] = {"product", "sensor", "misc"};

// Reads one field after the position as the engine reads it; the position
// reached, or null when the text has ended. bField tells whether a field
// was read (the field is left untouched when not).
const char* ReadField(const char* p, std::string& field, char cDelim, bool& bField)
{
    bField = false;
    if (p == nullptr)
        return nullptr;
    // The previous call stops on the delimiter after its field, so it is stepped over here. A
    // second delimiter with nothing behind it closes the text, and no further field is reported.
    if (*p == cDelim) {
        ++p;
        if (*p == cDelim && p[1] == '\0')
            return nullptr;
    }
    bField = true;
    field.clear();
    // A field that opens with "&" runs to the closing "&", so plain delimiters may stand inside
    // it.
    if (*p == '&') {
        ++p;
        cDelim = '&';
    }
    while (*p != '\0' && *p != cDelim) {
        // The character after an escape is taken as it is, even when it is the delimiter.
        if (*p == k_cEscape) {
            if (*++p == '\0')
                break;
            field += *p++;
        } else if (*p == '\\' && cDelim != '\\') {
            const char c = *++p;
            if (c == '\0')
                break;
            ++p;
            if (c == 'n' || c == 'r')
                field += '\r';
            else if (c == 't')
                field += '\t';
            else if (c == '&' || c == '\\')
                field += c;
            else if (c >= '0' && c <= '9') {
                field += '\xFF';
                field += c;
            }
        } else {
            field += *p++;
        }
    }
    // Stepping past the closing "&" leaves the position on the following backslash, where the next
    // call expects it.
    if (*p == '&' && cDelim == '&')
        ++p;
    // Null here means that nothing follows; the field just read is still valid, which is why
    // bField is reported separately.
    return *p == '\0' ? nullptr : p;
}

// The end of the raw field that starts at p (at the backslash after it, or
// after the closing "&" of an &-field), within [p, pEnd).
const char* RawFieldEnd(const char* p, const char* pEnd)
{
    // Unlike ReadField this decodes nothing and only finds where the field stops. An escape or
    // backslash hides the character after it, so "\&" does not close the field. The check against
    // pEnd keeps the extra step inside the range.
    if (p < pEnd && *p == '&') {
        for (++p; p < pEnd; ++p) {
            if ((*p == k_cEscape || *p == '\\') && p + 1 < pEnd)
                ++p;
            else if (*p == '&')
                return p + 1;
        }
        return pEnd;
    }
    // In a plain field only the escape character hides the next one; a bare backslash ends the
    // field.
    for (; p < pEnd && *p != k_cDelim; ++p)
        if (*p == k_cEscape && p + 1 < pEnd)
            ++p;
    return p;
}

// How the read of one page-file line ended.
enum class LineRead {
    k_Line,     // a line with its line feed
    k_End,      // the end of the file (a last line without a line feed is not used)
    k_Nul,      // a NUL byte
    k_TooLong,  // more characters than the line holds before a line feed
};

// Reads one line with its line feed into pszLine (iSize bytes, terminated).
LineRead ReadPageLine(FILE* pFile, char* pszLine, size_t iSize)
{
    size_t n = 0;
    for (;;) {
        const int c = std::getc(pFile);
        // Just the k_Line result leaves a terminated text; after the other results the buffer
        // holds an unterminated part of a line and must not be used.
        if (c == EOF)
            return LineRead::k_End;
        if (c == '\0')
            return LineRead::k_Nul;
        // One byte stays free for the NUL, so a buffer of iSize bytes takes iSize - 1 characters,
        // the line feed included.
        if (n + 1 >= iSize)
            return LineRead::k_TooLong;
        pszLine[n++] = static_cast<char>(c);
        if (c == '\n') {
            pszLine[n] = '\0';
            return LineRead::k_Line;
        }
    }
}

}  // namespace

// Frees one item and its text but not its neighbours, so whoever walks a list must take pNext
// before the call.
void FreeSeqCommandItem(SeqCommandItem* pItem)
{
    if (pItem == nullptr)
        return;
    delete[] pItem->pszCommand;
    delete pItem;
}

SEQBuilder::SEQBuilder()
{
    Init();
    // These values stand when the record is missing or begins with neither name. Only the start of
    // the text is compared, so anything after "PAL" is ignored.
    m_ucVideoStandard = 2;
    m_ucFieldRate = 60;
    if (ReadDifFile("c_video_standard") == 0) {
        if (std::strncmp(m_DifRecord.szData, "PAL", 3) == 0) {
            m_ucVideoStandard = 1;
            m_ucFieldRate = 50;
        } else if (std::strncmp(m_DifRecord.szData, "SECAM", 5) == 0)
            m_ucVideoStandard = 3;
    }
}

SEQBuilder::~SEQBuilder() { _FreeList(); }

void SEQBuilder::_FreeList()
{
    while (m_pFirst != nullptr) {
        SeqCommandItem* pNext = m_pFirst->pNext;
        FreeSeqCommandItem(m_pFirst);
        m_pFirst = pNext;
    }
    // These two pointed into the items just freed and must not outlive them.
    m_pCurrent = nullptr;
    m_pLast = nullptr;
}

void SEQBuilder::Init()
{
    _FreeList();
    m_uiLatestEnd = 0;
    m_uiTotal = 0;
    m_iSensorIndex = 0;
    m_bClampDuration = 0;
    std::memset(m_szField, 0, sizeof m_szField);
    std::memset(m_szCommand, 0, sizeof m_szCommand);
    m_bFirstFile = 1;
}

int SEQBuilder::ReadDifFile(const std::string& key)
{
    ReadStep eStep = k_eRecordRead;
    const int iResult = ReadRecord(key, m_DifRecord, &eStep);
    if (iResult != 0) {
        Say("VD|SEQBuilder::ReadDifFile|Error %s record = %s", eStep == k_eReadFailed ? "reading" : "finding",
            key.c_str());
        // Emptying the text keeps a failed read from passing off the previous record's value as
        // this one, for instance in GetTheSequencePath, which copies it without looking at the
        // result.
        m_DifRecord.szData[0] = '\0';
    }
    return iResult;
}

int SEQBuilder::OpenDifFile()
{
    if (OpenProcessDifTable() == 0)
        return 0;
    Say("VD|SEQBuilder::OpenDifFile|Error in opening File:%s", k_szDifPath);
    return -1;
}

void SEQBuilder::DebugString(const char* pszText) { Say("%s", pszText != nullptr ? pszText : ""); }

void SEQBuilder::DebugString(const char* pszText, const char* pszValue)
{
    Say("%s%s", pszText != nullptr ? pszText : "", pszValue != nullptr ? pszValue : "");
}

void SEQBuilder::DebugString(const char* pszText, int iValue)
{
    Say("%s%d", pszText != nullptr ? pszText : "", iValue);
}

void SEQBuilder::DebugTrace(const char* pszText, int bTruncate)
{
    // The trace is a side copy of the sequence, so when it cannot be opened the build simply goes
    // on without it.
    const int fd = OpenOwnFixedFile(vek::FixedPath(k_szCopyFile), O_WRONLY | (bTruncate ? O_TRUNC : O_APPEND));
    if (fd < 0)
        return;
    const size_t iLength = std::strlen(pszText);
    if (::write(fd, pszText, iLength) != static_cast<ssize_t>(iLength))
        Say("VD|SEQBuilder::DebugTrace|short write to %s", k_szCopyFile);
    ::close(fd);
}

// A missing record gives an empty path; the output is cut to iSize and terminated.
void SEQBuilder::GetTheSequencePath(const char* pszFlavor, char* pszOut, size_t iSize)
{
    const std::string key = Format("c_%s_sequence_path", pszFlavor);
    Say("VD|SEQBuilder::GetTheSequencePath|tmpbuffer  for sequence =%s", key.c_str());
    ReadDifFile(key);
    Say("VD|SEQBuilder::GetTheSequencePath|Dif Data =%s", m_DifRecord.szData);
    std::snprintf(pszOut, iSize, "%s", m_DifRecord.szData);
}

SeqCommandItem* SEQBuilder::BuildSequence(const char* pszFlavor)
{
    if (ReadDifFile(Format("c_%s_sequence_path", pszFlavor)) != 0)
        return nullptr;
    // Copied because every later record read goes into m_DifRecord.
    const std::string folder = m_DifRecord.szData;
    // Truncating here starts the trace afresh; the later calls append to it.
    DebugTrace("#This is the super sequence built by vrodov\n", 1);
    for (const char* pszSection : k_apszSections) {
        // Each section has its own time line starting at 0, while its lines join the one list
        // behind those of the section before. A section that fails adds nothing more and does not
        // stop the others.
        m_uiTotal = 0;
        CreateEVTList(folder.c_str(), pszFlavor, pszSection);
    }
    // The list is the caller's from here on.
    SeqCommandItem* pFirst = m_pFirst;
    // Clearing the pointers keeps the destructor and Init from freeing items the caller now holds.
    // The caller releases them one by one with FreeSeqCommandItem.
    m_pFirst = m_pCurrent = m_pLast = nullptr;
    return pFirst;
}

std::string SEQBuilder::_PagePath(const char* pszFolder) const
{
    // Works on the record read last, so callers must build the path before they read the page's
    // duration, which replaces the name in m_DifRecord.
    std::string name = m_DifRecord.szData;
    if (name.find('\n') != std::string::npos && !name.empty())
        name.pop_back();
    return std::string(pszFolder) + "/" + name;
}

unsigned SEQBuilder::_DurationFields(const std::string& key) const
{
    // A page's length is the engine's flavor length: within a day's seconds
    // the fields fit an int at any field rate; one outside is given none.
    const vek::RecordNumber& row = vek::k_rnFlavorLength;
    double dSeconds = 0.0;
    if (!vek::ReadRanged(m_DifRecord.szData, row.range, row.bInteger, dSeconds))
        Say("VD|SEQBuilder::CreateEVTList| %s: 0 fields",
            vek::RangeRefusal(key, m_DifRecord.szData, row.range).c_str());
    // Ten seconds make 600 fields at a rate of 60 and 500 at 50; a fraction of a field is dropped.
    return static_cast<unsigned>(static_cast<int>(dSeconds * m_ucFieldRate));
}

int SEQBuilder::CreateEVTList(const char* pszPath, const char* pszFlavor, const char* pszSection)
{
    std::string key = Format("c_%s_%s_num", pszFlavor, pszSection);
    Say("VD|SEQBuilder::CreateEVTList| pszFieldName = %s", key.c_str());
    int iResult = ReadDifFile(key);
    if (iResult != 0)
        return iResult;
    int n = 0;
    if (!ReadCount("VD|SEQBuilder::CreateEVTList", vek::k_rnFlavorSlots, key, m_DifRecord.szData, n))
        return -1;
    Say("VD|SEQBuilder::CreateEVTList|usNumProducts = %d", n);
    for (int i = 0; i < n; ++i) {
        key = Format("c_%s_%s_%02d", pszFlavor, pszSection, i);
        Say("VD|SEQBuilder::CreateEVTList| pszFieldName = %s", key.c_str());
        // Slots count from 00, and one without a record is skipped, so gaps in the numbering are
        // allowed.
        if (ReadDifFile(key) != 0)
            continue;
        const std::string file = _PagePath(pszPath);
        Say("VD|SEQBuilder::CreateEVTList| pszFileName = %s", file.c_str());
        key = Format("c_%s_%s_duration_%02d", pszFlavor, pszSection, i);
        Say("VD|SEQBuilder::CreateEVTList| pszFieldName = %s", key.c_str());
        unsigned uiDuration = 0;
        // The flag is a member that BuildTheList reads, so it is cleared for each page. A page
        // with no length record, or with a length of 0, is not cut and lasts as long as its own
        // lines do.
        m_bClampDuration = 0;
        if (ReadDifFile(key) == 0) {
            uiDuration = _DurationFields(key);
            m_bClampDuration = uiDuration != 0 ? 1 : 0;
            Say("VD|SEQBuilder::CreateEVTList| setting uiDurationTime to %u", uiDuration);
        }
        // A page that fails does not stop the ones after it; the value returned in the end is that
        // of the last page tried.
        iResult = BuildTheList(file.c_str(), vek::OpenRecordFile<vek::PathRecordId::SequencePage>(file, O_RDONLY),
                               uiDuration);
    }
    return iResult;
}

// Fills a time span by going round the sensor pages. m_iSensorIndex is kept between calls, so the
// next span continues with the sensor after the last one used; Init sets it back to 0.
int SEQBuilder::CreateEVTList(const char* pszPath, const char* pszFlavor, unsigned uiSpan)
{
    const std::string countKey = Format("c_%s_num_sensors", pszFlavor);
    int iResult = ReadDifFile(countKey);
    if (iResult != 0)
        return iResult;
    const int iSensors =
        HeldCount("VD|SEQBuilder::CreateEVTList", vek::k_rnSequenceSensors, countKey, m_DifRecord.szData);
    m_uiTotal = 0;
    // Pages that add no time stop the rotation once each has been tried.
    int iStalled = 0;
    // The total is tested before a page is added and the last page is not shortened to fit. With
    // pages adding 300 fields and a span of 600, the totals go 300, 600, 900, so three pages are
    // added.
    while (m_uiTotal <= uiSpan && iSensors > 0 && iStalled < iSensors) {
        iResult = ReadDifFile(Format("c_%s_sensor_%02d", pszFlavor, m_iSensorIndex));
        // Leaving here does not advance the index, so the next call begins with this same sensor.
        if (iResult != 0)
            return iResult;
        const std::string file = _PagePath(pszPath);
        unsigned uiDuration = 5u * m_ucFieldRate;
        const std::string durationKey = Format("c_%s_sensor_duration_%02d", pszFlavor, m_iSensorIndex);
        if (ReadDifFile(durationKey) == 0)
            uiDuration = _DurationFields(durationKey);
        const unsigned uiBefore = m_uiTotal;
        iResult = BuildTheList(file.c_str(), vek::OpenRecordFile<vek::PathRecordId::SensorPage>(file, O_RDONLY),
                               uiDuration);
        // A page that adds time resets the counter, so the loop gives up only after a full round
        // of sensors without progress.
        iStalled = m_uiTotal == uiBefore ? iStalled + 1 : 0;
        if (++m_iSensorIndex >= iSensors)
            m_iSensorIndex = 0;
    }
    return iResult;
}

int SEQBuilder::BuildTheList(const char* pszFile, int iFd, unsigned uiDuration)
{
    DebugTrace(Format("#filename = %s\n", pszFile).c_str());
    std::unique_ptr<FILE, int (*)(FILE*)> pFile(vek::StreamOver(iFd, "r"), &std::fclose);
    if (pFile == nullptr) {
        // Saved at once, because the output below may change errno before it is turned into text.
        const int iError = errno;
        Say("VD|SEQBuilder::BuildTheList|Error opening file =%s", pszFile);
        Say("VD|SEQBuilder::BuildTheList|%s", std::strerror(iError));
        return -1;
    }
    static_assert(sizeof m_szCommand > k_iMaxLine, "a line and its NUL fit the command buffer");
    for (;;) {
        const LineRead eRead = ReadPageLine(pFile.get(), m_szCommand, k_iMaxLine + 1);
        if (eRead == LineRead::k_Nul)
            Say("VD|SEQBuilder::BuildTheList|NUL byte in %s: the rest of the file is passed over", pszFile);
        else if (eRead == LineRead::k_TooLong)
            Say("VD|SEQBuilder::BuildTheList|Line longer than %d characters in %s: the rest of the file is passed "
                "over",
                k_iMaxLine, pszFile);
        if (eRead != LineRead::k_Line)
            break;
        Say("VD|SEQBuilder::BuildTheList|Command =\n%s", m_szCommand);
        // Read before the line is rewritten, so uiStart stays relative to this page. The clamp and
        // the latest end below depend on that.
        const unsigned uiStart = GetPageStartTime();
        // The first file starts at total 0, so its start times need no shift and its lines keep
        // their original form unless the clamp cuts them.
        if (!m_bFirstFile)
            UpdatePageStartTime(uiStart + m_uiTotal);
        unsigned uiLength = GetPageDuration();
        // With a page length of 600, a line starting at 500 for 200 fields would end at 700 and is
        // cut to 100. One starting at 650 gets 0, as the unsigned subtraction would otherwise wrap
        // round to a huge value.
        if (m_bClampDuration && uiStart + uiLength > uiDuration) {
            // A line that starts after the page's end is cut to nothing.
            uiLength = uiDuration > uiStart ? uiDuration - uiStart : 0;
            UpdatePageDurationTime(uiLength);
        }
        if (uiStart + uiLength > m_uiLatestEnd)
            m_uiLatestEnd = uiStart + uiLength;
        Say("VD|SEQBuilder::BuildTheList|After changes to Command =\n%s", m_szCommand);
        DebugTrace(m_szCommand);
        AddDovrikCommand(m_szCommand);
    }
    // Ownership is released first, so the file is closed just once and the result of closing can
    // be returned.
    const int iResult = std::fclose(pFile.release());
    m_bFirstFile = 0;
    // A clamped page takes up its full configured length even when its lines end sooner; otherwise
    // the next page starts where the latest line of this one ends.
    m_uiTotal += m_bClampDuration ? uiDuration : m_uiLatestEnd;
    m_uiLatestEnd = 0;
    return iResult;
}

void SEQBuilder::AddDovrikCommand(const char* pszLine)
{
    auto* pItem = new SeqCommandItem;
    const size_t iLength = std::strlen(pszLine);
    // The line needs its own copy because m_szCommand is overwritten by the next one.
    pItem->pszCommand = new char[iLength + 1];
    std::memcpy(pItem->pszCommand, pszLine, iLength + 1);
    if (m_pFirst == nullptr) {
        m_pFirst = pItem;
    } else {
        pItem->pPrev = m_pLast;
        // m_pLast is set whenever m_pFirst is, since the two are only set and cleared together.
        // Adding at the end keeps the commands in file order.
        m_pLast->pNext = pItem;
    }
    m_pCurrent = m_pLast = pItem;
}

const char* SEQBuilder::GetNextField(const char* pszPos, char* pszField, size_t iFieldSize, char cDelim)
{
    std::string field;
    bool bField = false;
    const char* pszNext = ReadField(pszPos, field, cDelim, bField);
    // The caller's buffer stays untouched when no field was read, and a longer field is cut to
    // fit.
    if (bField && iFieldSize > 0)
        std::snprintf(pszField, iFieldSize, "%s", field.c_str());
    return pszNext;
}

std::string SEQBuilder::_Field(int iField)
{
    const char* p = m_szCommand;
    std::string field;
    bool bField = false;
    // Each call walks from the start of the line, counting fields from 0, so it also works on a
    // line that has just been rewritten. ReadField returning null stops the walk.
    for (int i = 0; i <= iField && p != nullptr; ++i)
        p = ReadField(p, field, k_cDelim, bField);
    std::snprintf(m_szField, sizeof m_szField, "%s", field.c_str());
    return field;
}

unsigned SEQBuilder::GetPageStartTime()
{
    const std::string field = _Field(k_iStartField);
    Say("VD|SEQBuilder::GetPageStartTime|Start Time = %s", field.c_str());
    // atol gives 0 for a field that does not begin with a number.
    return static_cast<unsigned>(std::atol(field.c_str()));
}

unsigned SEQBuilder::GetPageDuration()
{
    const std::string field = _Field(k_iDurationField);
    Say("VD|SEQBuilder::GetPageDuration|ausqField = %s", field.c_str());
    return static_cast<unsigned>(std::atol(field.c_str()));
}

void SEQBuilder::_Splice(int iField, unsigned uiValue)
{
    const std::string line = m_szCommand;
    const char* pBegin = line.c_str();
    // The fields end before the final extra backslash and line feed.
    const char* pEnd = pBegin + line.size();
    if (pEnd > pBegin && pEnd[-1] == '\n')
        --pEnd;
    // One backslash of the closing pair is left out of the range; otherwise it would be read as
    // one more empty field and the rebuilt line could gain a backslash.
    if (pEnd - pBegin >= 2 && pEnd[-1] == k_cDelim && pEnd[-2] == k_cDelim)
        --pEnd;
    // A rewritten line holds the first eleven fields, each followed by one
    // backslash, then the extra backslash and the line feed; the fields keep
    // their text as read (an &-field its escapes).
    std::string rebuilt;
    bool bReplaced = false;
    const char* p = pBegin;
    for (int i = 0; i < k_iRewrittenFields && p < pEnd; ++i) {
        const char* pFieldEnd = RawFieldEnd(p, pEnd);
        if (i == iField) {
            rebuilt += std::to_string(uiValue);
            bReplaced = true;
        } else {
            rebuilt.append(p, pFieldEnd);
        }
        rebuilt += k_cDelim;
        // Steps over the backslash after the field, or stops at the end when the last field has
        // none.
        p = pFieldEnd < pEnd ? pFieldEnd + 1 : pEnd;
    }
    if (!bReplaced)
        return;  // a line without that field is left as it is
    rebuilt += k_cDelim;
    rebuilt += '\n';
    std::snprintf(m_szCommand, sizeof m_szCommand, "%s", rebuilt.c_str());
}

void SEQBuilder::UpdatePageStartTime(unsigned uiValue) { _Splice(k_iStartField, uiValue); }

void SEQBuilder::UpdatePageDurationTime(unsigned uiValue) { _Splice(k_iDurationField, uiValue); }

}  // namespace controller
