// The canned bulletin text: a template per XPIL whose variables are filled
// from the bulletin and this unit's settings, and the display form of a time.
#include "foundation/bulletin/Bulletin.h"

#include "foundation/bulletin/BulletinRecords.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekLocalTime.h"
#include "foundation/log/Console.h"

#include <cstdio>

namespace {

// Expands a canned template into the finished bulletin text and builds the display form of a time.
// getBulletinText cleans the template and passes it to fillTemplateVars, which cuts it at the %
// signs with one PieceCutter and asks lookupVar for the value of each name. Values come from the
// bulletin's own fields and from setting records read by key, so XPIL, valid time and county list
// must be filled in before a template is expanded. findCounty decides which counties of the
// bulletin belong to this unit.
constexpr const char* k_szAlertNamePrefix = "CannedBulletinAlertName:";
constexpr const char* k_szTheCountyOf = "c_bulletin_the_county_of";
constexpr const char* k_szTheCountiesOf = "c_bulletin_the_counties_of";
constexpr const char* k_szAnd = "c_bulletin_and";
constexpr const char* k_szSecCountyCount = "c_mcb_sec_county_count";
constexpr const char* k_szNwsZone = "c_nws_zone";
constexpr const char* k_szClockType = "c_clock_time_type";
constexpr const char* k_szDayNamePrefix = "c_bulletin_num_to_day_name";

// Cuts the text into pieces at a separator character: separators at the
// start of a piece are skipped, the one that ends a piece is consumed.
class PieceCutter {
public:
    explicit PieceCutter(const std::string& text) : m_text(text) {}
    bool Next(char cSeparator, std::string& piece)
    {
        // A run of separators counts as one, so Next never hands out an empty piece.
        while (m_iPos < m_text.size() && m_text[m_iPos] == cSeparator)
            ++m_iPos;
        if (m_iPos >= m_text.size())
            return false;
        size_t iEnd = m_text.find(cSeparator, m_iPos);
        if (iEnd == std::string::npos)
            iEnd = m_text.size();
        piece = m_text.substr(m_iPos, iEnd - m_iPos);
        m_iPos = iEnd < m_text.size() ? iEnd + 1 : iEnd;
        return true;
    }

private:
    // A reference, not a copy: the string must outlive the cutter, as the parameter of
    // fillTemplateVars does.
    const std::string& m_text;
    size_t m_iPos = 0;
};

}  // namespace

std::string Bulletin::getBulletinText(const std::string& templateText)
{
    std::string cleaned;
    char cPrevious = '\0';
    for (const char c : templateText) {
        // Drops control characters and a space directly after a space. The compare is unsigned so
        // that bytes from 128 up, as in UTF-8 letters, stay where char is signed.
        const bool bKeep = static_cast<unsigned char>(c) >= 32 && !(c == ' ' && cPrevious == ' ');
        if (bKeep)
            cleaned += c;
        // Dropped characters count too: in a space, newline, space sequence the second space
        // follows the newline, so both spaces stay.
        cPrevious = c;
    }
    return fillTemplateVars(cleaned);
}

std::string Bulletin::fillTemplateVars(const std::string& text)
{
    std::string result;
    PieceCutter cutter(text);
    std::string piece;
    // The first piece is plain text even when the template opens with %: "%COUNTY_LIST" comes out
    // as "COUNTY_LIST", while "x %COUNTY_LIST" is filled.
    bool bMore = cutter.Next('%', piece);
    while (bMore) {
        result += piece;
        std::string word;
        if (!cutter.Next(' ', word))
            break;
        std::string tail;
        if (const size_t iMark = word.find_first_of(",.()"); iMark != std::string::npos) {
            tail = word.substr(iMark);
            word.erase(iMark);
            if (tail.size() > k_iMaxTailLength) {
                vek::ConsoleOut("Bulletin::fillTemplateVars() Text after %%%s cut to %zu characters\n", word.c_str(),
                                k_iMaxTailLength);
                tail.erase(k_iMaxTailLength);
            }
        }
        // Next consumed the space that ended the name, so one is put back; a template ending in a
        // variable therefore ends in a space.
        result += lookupVar(word) + tail + " ";
        bMore = cutter.Next('%', piece);
    }
    return result;
}

std::string Bulletin::lookupVar(const std::string& name)
{
    if (name == "ALERT_NAME") {
        const std::string key = k_szAlertNamePrefix + m_csXPil;
        if (const char* pszName = readValue(key))
            return pszName;
        vek::ConsoleOut("readDifRec failed for [%s]\n", key.c_str());
        return "";
    }
    if (name == "COUNTY_LIST") {
        if (!m_bCountyBased) {
            vek::ConsoleOut("COUNTY_LIST substitution not valid for non-county-based bulletin id !\n");
            return "";
        }
        std::vector<std::string> taken;
        // The number of counties left after this filter, not the length of the bulletin's list,
        // picks the singular or plural wording below.
        for (const std::string& code : m_vCountyList)
            if (findCounty(code) == 1)
                taken.push_back(code);
        if (taken.empty()) {
            vek::ConsoleOut("Invalid (NULL) county list\n");
            return "";
        }
        std::string value;
        if (const char* pszWords = readValue(taken.size() == 1 ? k_szTheCountyOf : k_szTheCountiesOf))
            value = pszWords;
        for (size_t i = 0; i < taken.size(); ++i) {
            // Commas separate all names but the last, which gets the joining word: "Fulton, DeKalb
            // and Clayton". Without that record only a space separates it.
            if (i > 0 && i + 1 < taken.size()) {
                value += ",";
            } else if (i > 0) {
                if (const char* pszAnd = readValue(k_szAnd))
                    value += std::string(" ") + pszAnd;
            }
            value += " " + getLocationName(taken[i]);
        }
        return value;
    }
    if (name == "ZONE_LIST") {
        const char* pszZone = readValue(k_szNwsZone);
        if (pszZone == nullptr) {
            vek::ConsoleOut("Error. No NWS zone (c_nws_zone) found.\n");
            return "";
        }
        return getLocationName(pszZone);
    }
    if (name == "EXPIRATION_TIME")
        return m_csValidTime;
    return "%" + name;
}

std::string Bulletin::formatTime_tValue(int32_t tTime)
{
    const char* pszClock = readValue(k_szClockType);
    const bool b24Hour = pszClock != nullptr && vek::RecordInt(vek::k_rnBulletinClock, pszClock) == 1;
    char szTime[64];
    vek::FormatLocalTime(szTime, sizeof szTime, b24Hour ? "%H:%M %Z" : "%I:%M %p %Z", tTime);
    // %w yields the weekday as 0 for Sunday to 6 for Saturday, so a Wednesday reads the record
    // NumToDayName:3 unless a setting replaces the prefix.
    std::string dayPattern = "NumToDayName:%w";
    if (const char* pszPrefix = readValue(k_szDayNamePrefix))
        dayPattern = std::string(pszPrefix) + ":%w";
    char szDayKey[64];
    vek::FormatLocalTime(szDayKey, sizeof szDayKey, dayPattern.c_str(), tTime);
    std::string text = szTime;
    if (const char* pszDay = readValue(szDayKey); pszDay != nullptr && pszDay[0] != '\0')
        text += std::string(" ") + pszDay;
    // Takes one leading zero only: 07:05 PM becomes 7:05 PM and 00:30 becomes 0:30.
    if (!text.empty() && text[0] == '0')
        text.erase(0, 1);
    return text;
}

int Bulletin::findCounty(const std::string& code)
{
    // Slot 0 is the primary county and is searched even without a count record; a count of 3
    // searches slots 0 to 3.
    int iCount = 1;
    if (const char* pszCount = readValue(k_szSecCountyCount)) {
        // Read as the manager reads it: no county beyond its slots is one of
        // this unit's.
        iCount = vek::RecordInt(vek::k_rnBulletinCounties, pszCount) + 1;
    }
    for (int i = 0; i < iCount; ++i) {
        char szKey[64];
        std::snprintf(szKey, sizeof szKey, "loc_0000000_county_%02d_code", i);
        if (const char* pszCode = readValue(szKey); pszCode != nullptr && code == pszCode)
            return 1;
    }
    return 0;
}

int Bulletin::findZone(const std::string& code)
{
    const char* pszZone = readValue(k_szNwsZone);
    return pszZone != nullptr && code == pszZone ? 1 : 0;
}

std::string Bulletin::getLocationName(const std::string& code)
{
    const char* pszName = readValue("loc_0" + code + "_location_name");
    return pszName != nullptr ? pszName : "";
}
