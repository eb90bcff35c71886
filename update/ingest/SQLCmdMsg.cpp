/*
 * Turns bulletin text into record commands, one segment per BuildSQL call. BuildSQL reads lines at
 * the cursor m_pszCursor until UGCLine recognises one, SaveExpTime takes the expiry off it,
 * BuildSelect makes the select text from the codes left, and BuildUpdate reads on from the same
 * cursor. Reading moves the cursor on, so these steps must keep their order, and the next call
 * goes on behind the segment before. _BuildSelect and _ForecastUpdate hold the work the family
 * builders can share; an UpdateList gathers items and list text side by side until _Store takes
 * both over.
 */
#include "update/ingest/SQLCmdMsg.h"

#include "update/ingest/IngestStartup.h"

#include <algorithm>
#include <cstring>

char** g_ppcDataFile = nullptr;

namespace narrative {

void AppendDump(const std::string& text) { ::AppendDump(pNarExpFile, text); }

std::string DataFileBaseName()
{
    if (g_ppcDataFile == nullptr || *g_ppcDataFile == nullptr)
        return std::string();
    const char* pszName = *g_ppcDataFile;
    const char* pszSlash = std::strrchr(pszName, '/');
    return pszSlash != nullptr ? pszSlash + 1 : pszName;
}

}  // namespace narrative

namespace {

// Key names of the five families by their place in the maps.
const char* const k_a36fKeys[] = {"loc_0000000_36f_wmo_id",      "loc_0000000_36f_time_stamp",
                                  "loc_0000000_36f_pil_id",      "loc_0000000_36f_ugc_expiration_dtg",
                                  "loc_0000000_36f_ugc_address", "loc_0000000_36f_forecast_text"};
// Address and expiry stand at 3 and 4 here but the other way round in the 36f list, which is why
// _ForecastUpdate is told the expiry key. It relies on keys 0 to 2 meaning the same in both.
const char* const k_aNOWKeys[] = {
    "loc_0000000_NOW_wmo_id",      "loc_0000000_NOW_issue_dtg",          "loc_0000000_NOW_pil_id",
    "loc_0000000_NOW_ugc_address", "loc_0000000_NOW_ugc_expiration_dtg", "loc_0000000_NOW_msg_text"};
// In this and the next two lists the first three places must stay county, zone, state:
// _BuildSelect uses a letter's position in "CZS" as the map key.
const char* const k_aWNKeys[] = {"loc_0000000_WN_County_Code", "loc_0000000_WN_Zone_Code",  "loc_0000000_WN_State_Code",
                                 "loc_0000000_WN_Exp_Time",    "loc_0000000_WN_Issue_Time", "loc_0000000_WN_msg_Text"};
const char* const k_aADKeys[] = {"loc_0000000_AD_County_Code", "loc_0000000_AD_Zone_Code", "loc_0000000_AD_State_Code",
                                 "loc_0000000_AD_Issue_Time", "loc_0000000_AD_Msg_Text"};
const char* const k_aWTKeys[] = {"loc_0000000_WT_County_Code", "loc_0000000_WT_Zone_Code", "loc_0000000_WT_State_Code",
                                 "loc_0000000_WT_Issue_Time", "loc_0000000_WT_Msg_Text"};

template <size_t N>
void Fill(std::map<int32_t, const char*>& keys, const char* const (&names)[N])
{
    for (size_t i = 0; i < N; ++i)
        keys[static_cast<int32_t>(i)] = names[i];
}

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpperOrDigit(char c) { return IsUpper(c) || IsDigit(c); }
bool IsUGCSeparator(char c) { return c == '-' || c == '>'; }

// The three characters at iAt exist and pass the test.
bool Three(const std::string& text, size_t iAt, bool (*test)(char))
{
    return iAt + 3 <= text.size() && test(text[iAt]) && test(text[iAt + 1]) && test(text[iAt + 2]);
}

bool AllDigits(const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!IsDigit(p[i]))
            return false;
    return true;
}

// The dump form of a UGC line: its expiry group first, then its codes, all
// separated by commas.
std::string ListText(const char* pszLine)
{
    // For "FLZ001-002-121200-" the dashes stand at 6, 10 and 17; the text from 11 on goes first
    // and the text before 10 follows, giving "121200,FLZ001,002".
    std::string copy = pszLine;
    std::vector<size_t> dashes;
    for (size_t i = 0; i < copy.size(); ++i) {
        if (copy[i] == '-') {
            dashes.push_back(i);
            copy[i] = ',';
        }
    }
    if (dashes.size() < 2)
        return copy.empty() || copy.back() != ',' ? copy + ',' : copy;
    const size_t p = dashes[dashes.size() - 2];
    std::string list = copy.substr(p + 1);
    if (list.empty() || list.back() != ',')
        list += ',';
    return list + copy.substr(0, p);
}

// Bulletin text inside double quotes: '"' and '\' are escaped.
std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

// ---- update lists ------------------------------------------------------------------

void SQLCmdMsg::UpdateList::_Key(const std::string& key)
{
    // The two forms place "; " differently: here it goes before each item but the first, in the
    // other form Add writes it after the value.
    if (m_bUpdateForm) {
        if (!m_items.empty())
            m_text << "; ";
        m_text << "UPDATE " << key << '=';
    } else {
        m_text << key << ' ';
    }
}

void SQLCmdMsg::UpdateList::Add(const std::string& key, const std::string& value)
{
    _Key(key);
    m_text << value;
    if (!m_bUpdateForm)
        m_text << "; ";
    m_items.push_back({key, value});
}

void SQLCmdMsg::UpdateList::AddText(const std::string& key, const std::string& text)
{
    _Key(key);
    m_text << Quoted(text);
    // The item keeps the text as it came; only the list text carries quotes and backslashes. No ";
    // " is written after it, so nothing may be added later.
    m_items.push_back({key, text});
}

// ---- the base builder ----------------------------------------------------------------

SQLCmdMsg::SQLCmdMsg(Message* pMessage, MessageProperty* pMessageProperty, CapitalTable<DB_CTree>* pCapitals)
    : m_pMessage(pMessage), m_pMessageProperty(pMessageProperty),
      m_pszCursor(pMessage != nullptr ? pMessage->GetText() : nullptr), m_pCapitals(pCapitals)
{
    Fill(m_map36f, k_a36fKeys);
    Fill(m_mapNOW, k_aNOWKeys);
    Fill(m_mapWN, k_aWNKeys);
    Fill(m_mapAD, k_aADKeys);
    Fill(m_mapWT, k_aWTKeys);
}

SQLCmdMsg::~SQLCmdMsg()
{
    delete[] m_pszSelect;
    delete[] m_pszUpdate;
}

int SQLCmdMsg::BuildSQL(const char* pszErrFile)
{
    m_items.clear();
    if (m_pszCursor == nullptr)
        return 0;
    char szLine[k_iLineSize];
    int iKind;
    do {
        // At the end of the message GetLine leaves the cursor where it is, so a further call gives
        // 0 again. An empty line has length 0 and is merely skipped, hence the test for below 0.
        if (GetLine(&m_pszCursor, szLine, k_iLineSize) < 0)
            return 0;
    } while ((iKind = UGCLine(szLine, pszErrFile)) == 0);
    // A first line "FLZ001-002-" followed by "003-121200-" becomes "FLZ001-002-003-121200-". At
    // most one line is joined on.
    if (iKind == 2) {
        // The continuation must be a UGC line too, and the joined line must
        // fit the buffer; otherwise the message is given up.
        char szNext[k_iLineSize];
        if (GetLine(&m_pszCursor, szNext, k_iLineSize) < 0 || UGCLine(szNext, pszErrFile) == 0)
            return 0;
        const size_t iLength = std::strlen(szLine), iNext = std::strlen(szNext);
        if (iLength + iNext >= sizeof szLine)
            return 0;
        std::memcpy(szLine + iLength, szNext, iNext + 1);
    }
    // The dump comes before SaveExpTime because ListText wants the expiry group still on the line.
    if (DumpData)
        DumpUGCList(ListText(szLine).c_str());
    // The expiry has to be gone before the codes are read: GetUGC would take the first three
    // digits of "121200" for a code. A line without one is no failure, so the result is not
    // tested.
    SaveExpTime(m_lExpTime, szLine);
    const int iSelect = BuildSelect(szLine);
    return iSelect > 0 ? BuildUpdate() : iSelect;
}

int SQLCmdMsg::BuildSelect(char*) { return 0; }

int SQLCmdMsg::BuildUpdate() { return 0; }

int SQLCmdMsg::SaveExpTime(int32_t& rlExpTime, char* pszUGCLine)
{
    rlExpTime = 0;
    if (pszUGCLine == nullptr)
        return 0;
    char* pszLast = std::strrchr(pszUGCLine, '-');
    if (pszLast == nullptr)
        return 0;
    *pszLast = '\0';
    // With the last dash cut off, the same search finds the one before it. In "FLZ001-121200-"
    // they are 7 apart: one dash and six digits.
    char* pszBefore = std::strrchr(pszUGCLine, '-');
    // Only six digits between the last two dashes are an expiry group; six
    // other characters are a code, which stays on the line.
    if (pszBefore == nullptr || pszLast - pszBefore != 7 || !AllDigits(pszBefore + 1, 6)) {
        *pszLast = '-';
        return 0;
    }
    // The cut at the last dash leaves the six digits as a string of their own for the conversion.
    // Only then is the line shortened, since that overwrites the first digit; the dash before it
    // stays.
    rlExpTime = static_cast<int32_t>(ZDhmGCtoUTC(pszBefore + 1, 0));
    pszBefore[1] = '\0';
    return 1;
}

int SQLCmdMsg::UGCLine(char* pszLine, const char* pszErrFile)
{
    if (pszLine == nullptr)
        return 0;
    size_t n = std::strlen(pszLine);
    while (n > 0 && pszLine[n - 1] == ' ')
        pszLine[--n] = '\0';
    // Eight characters make the fixed reads below valid: index 7, and the six digits from n - 7.
    if (n < 8)
        return 0;
    const auto upper3 = [&](size_t i) {
        return IsUpper(pszLine[i]) && IsUpper(pszLine[i + 1]) && IsUpper(pszLine[i + 2]);
    };
    const auto digits3 = [&](size_t i) { return AllDigits(pszLine + i, 3); };
    const bool bStateCode = upper3(0) && digits3(3);
    if (bStateCode && AllDigits(pszLine + n - 7, 6)) {
        if (IsUGCSeparator(pszLine[6]))
            return 1;
        // A four-digit code, as in "FLZ0011-121200-", has its separator at index 7 instead of 6.
        // It is logged only when an error file is named, and refused either way.
        if (IsDigit(pszLine[6]) && IsUGCSeparator(pszLine[7]) && pszErrFile != nullptr) {
            ::AppendDump(pszErrFile, pszLine);
        }
        return 0;
    }
    if (bStateCode)
        return pszLine[n - 1] == '-' ? 2 : 0;
    if (digits3(0))
        return IsUGCSeparator(pszLine[3]) ? 1 : 0;
    if (upper3(0) && std::strncmp(pszLine + 3, "ALL", 3) == 0)
        return IsUGCSeparator(pszLine[6]) ? 1 : 0;
    return 0;
}

int SQLCmdMsg::GetUGC(const char* pszLine, const char*& rpszCode, const char*& rpszRangeEnd)
{
    UGCReader& r = m_ugc;
    // The line is copied, so the caller's buffer may change between calls. Only text and position
    // start anew; the prefix read last stays in force.
    if (pszLine != nullptr) {
        r.line = pszLine;
        r.iAt = 0;
    }
    // Both results point into the reader's own buffers and are set before any return, so they can
    // be read even when the answer is 0.
    rpszCode = r.szCode;
    rpszRangeEnd = r.szRangeEnd;
    const std::string& s = r.line;
    if (r.iAt >= s.size())
        return 0;
    // A code is three letters (the new prefix) and three letters or digits,
    // or three digits after the current prefix. Anything else ends it.
    const auto code = [&](char* pszTarget, bool bNewPrefix) {
        // A range end may repeat its letters, but they are passed over and the current prefix is
        // written, so both ends of "FLZ001>FLZ005" share one.
        if (Three(s, r.iAt, IsUpper) && Three(s, r.iAt + 3, IsUpperOrDigit)) {
            if (bNewPrefix)
                std::memcpy(r.szPrefix, s.data() + r.iAt, 3);
            std::memcpy(pszTarget, r.szPrefix, 3);
            std::memcpy(pszTarget + 3, s.data() + r.iAt + 3, 3);
            pszTarget[6] = '\0';
            r.iAt += 6;
            return r.szPrefix[0] != '\0';
        }
        if (Three(s, r.iAt, IsDigit) && r.szPrefix[0] != '\0') {
            std::memcpy(pszTarget, r.szPrefix, 3);
            std::memcpy(pszTarget + 3, s.data() + r.iAt, 3);
            pszTarget[6] = '\0';
            r.iAt += 3;
            return true;
        }
        return false;
    };
    // Traced for "FLZ001-005>007-": FLZ001 gives 1, then FLZ005 with the end FLZ007 gives 2, then
    // 0 at the end of the line.
    const bool bCode = code(r.szCode, true);
    bool bRange = false;
    if (r.iAt < s.size() && s[r.iAt] == '>') {
        ++r.iAt;
        // A range without a code runs from the code read before it.
        bRange = code(r.szRangeEnd, false) && r.szCode[0] != '\0';
    }
    if (r.iAt < s.size())
        ++r.iAt;
    return bRange ? 2 : bCode ? 1 : 0;
}

int SQLCmdMsg::GetLine(const char** ppszCursor, char* pszLine, int iSize)
{
    if (iSize <= 0)
        return 0;
    pszLine[0] = '\0';
    if (ppszCursor == nullptr || *ppszCursor == nullptr)
        return -1;
    const char* pszStart = *ppszCursor;
    // A line counts only with its CR: "AB\r\nCD" gives "AB" and then -1, with the cursor left at
    // "CD".
    const char* pszCR = std::strchr(pszStart, '\r');
    if (pszCR == nullptr)
        return -1;
    const size_t iStored = std::min(static_cast<size_t>(pszCR - pszStart), static_cast<size_t>(iSize - 1));
    std::memcpy(pszLine, pszStart, iStored);
    pszLine[iStored] = '\0';
    *ppszCursor = pszCR[1] == '\n' ? pszCR + 2 : pszCR + 1;
    return static_cast<int>(iStored);
}

int SQLCmdMsg::DumpUGCList(const char* pszList)
{
    const MessageProperty::Property* pKind = nullptr;
    if (m_pMessage != nullptr && m_pMessageProperty != nullptr)
        pKind = &(*m_pMessageProperty)[m_pMessage->GetId()];
    const auto text = [](const char* psz) { return psz != nullptr ? psz : ""; };
    narrative::AppendDump(narrative::DataFileBaseName() + ":" + text(pKind ? pKind->m_pszHeading : nullptr) + ":" +
                          text(pKind ? pKind->m_pszCode : nullptr) + ":" + text(pszList) + "\n");
    return 1;
}

int SQLCmdMsg::_Store(const UpdateList& list)
{
    // SaveString takes a stream, so the list is wrapped in one; ate sets the write position to the
    // end, as if the text had been written there.
    std::ostringstream text(list.Text(), std::ios::ate);
    const int iLength = SaveString(m_pszUpdate, text);
    if (iLength <= 0)
        return 0;
    m_items = list.Items();
    return iLength;
}

int SQLCmdMsg::Capitalize(const std::string& text, const std::string& key, UpdateList& update)
{
    const char* pszConverted = m_pCapitals != nullptr ? m_pCapitals->Capitalize(text.c_str()) : nullptr;
    update.AddText(key, pszConverted != nullptr ? pszConverted : text);
    return _Store(update);
}

int SQLCmdMsg::_ForecastUpdate(const char* pszHead, const std::map<int32_t, const char*>& keys, int32_t iExpiryKey,
                               int32_t iTextKey)
{
    std::string text;
    // The text is read before any item is made, so a message that ends early yields 0 and no
    // partial list.
    if (m_pMessage == nullptr || !_ForecastText(pszHead, text))
        return 0;
    UpdateList list(false);
    list.Add(keys.at(0), m_pMessage->GetIssueStation());
    list.Add(keys.at(1), _IssueTime());
    list.Add(keys.at(iExpiryKey), _ExpTime());
    list.Add(keys.at(2), _Code());
    return Capitalize(text, keys.at(iTextKey), list);
}

bool SQLCmdMsg::_ForecastText(const char* pszHead, std::string& text)
{
    char szLine[k_iLineSize];
    do {
        if (GetLine(&m_pszCursor, szLine, k_iLineSize) < 0)
            return false;
    } while (!StringHead(szLine, pszHead));
    text = szLine;
    for (;;) {
        if (GetLine(&m_pszCursor, szLine, k_iLineSize) < 0)
            return false;
        // The end line is consumed but not added, so the next BuildSQL starts behind it.
        if (StringHead(szLine, "$$"))
            return true;
        text += '\n';
        text += szLine;
    }
}

int SQLCmdMsg::_BuildSelect(const char* pszUGCLine, const char* pszForecastKey,
                            const std::map<int32_t, const char*>* pAreaKeys)
{
    std::ostringstream select;
    // With a forecast key K, "FLZ001-005>007-" gives "SELECT ALL WHERE K = FLZ001 OR K BETWEEN
    // FLZ005 AND FLZ007;".
    select << "SELECT ALL WHERE ";
    bool bFirst = true;
    const char* pszCode;
    const char* pszEnd;
    for (int iItem = GetUGC(pszUGCLine, pszCode, pszEnd); iItem != 0; iItem = GetUGC(nullptr, pszCode, pszEnd)) {
        const char* pszKey = pszForecastKey;
        if (pAreaKeys != nullptr) {
            // County, zone and state codes by their third character.
            static const char k_szKinds[] = "CZS";
            // strchr also finds the closing NUL, so an empty third character would give position
            // 3, which is no area key; the test keeps it out. "FLZ001" gives key 1.
            const char* pszKind = pszCode[2] != '\0' ? std::strchr(k_szKinds, pszCode[2]) : nullptr;
            pszKey = pszKind != nullptr ? pAreaKeys->at(static_cast<int32_t>(pszKind - k_szKinds)) : nullptr;
        }
        if (pszKey == nullptr)
            continue;
        if (!bFirst)
            select << " OR ";
        // Cleared only after the key test, so skipped codes leave no stray " OR ".
        bFirst = false;
        if (iItem == 2)
            select << pszKey << " BETWEEN " << pszCode << " AND " << pszEnd;
        else
            select << pszKey << " = " << pszCode;
    }
    select << ';';
    return SaveString(m_pszSelect, select);
}

const char* SQLCmdMsg::_Code() const
{
    if (m_pMessage == nullptr || m_pMessageProperty == nullptr)
        return "";
    const char* pszCode = (*m_pMessageProperty)[m_pMessage->GetId()].m_pszCode;
    return pszCode != nullptr ? pszCode : "";
}

std::string SQLCmdMsg::_IssueTime() const
{
    return std::to_string(m_pMessage != nullptr ? m_pMessage->GetIssueTime() : 0);
}
