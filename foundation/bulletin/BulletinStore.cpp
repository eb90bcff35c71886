// Stored bulletins: the records under "l_bulletin_gGG_cSS_...", loading them
// back, the precedence of a native bulletin over a canned one, the display
// order and the engine's display-slot alias records.
#include "foundation/bulletin/Bulletin.h"

#include "foundation/bulletin/BulletinRecords.h"
#include "foundation/core/NumberText.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekClock.h"
#include "foundation/log/Console.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* k_szCannedTextPrefix = "CannedBulletinText:";
constexpr const char* k_szPermBkgPrefix = "perm_bkg:";
constexpr const char* k_szPermBkgDefault = "perm_bkg:Default";

// A canned XPIL: six characters, "00" as the fourth and fifth.
bool IsCanned(const std::string& xpil) { return xpil.size() == 6 && xpil.compare(3, 2, "00") == 0; }

// The number of at most two characters at a position of the key, 0 when there are none.
int TwoDigits(const std::string& key, size_t iPos)
{
    return iPos < key.size() ? std::atoi(key.substr(iPos, 2).c_str()) : 0;
}

}  // namespace

std::string Bulletin::createStorageKey(int nGroup, int nSlot)
{
    char szKey[32];
    // "%02d" sets only a least width: 4 and 12 give "g04_c12", but a group of 100 would take three
    // digits and be read back as 10. k_iMaxGroup keeps raw records below that.
    std::snprintf(szKey, sizeof szKey, "g%02d_c%02d", nGroup, nSlot);
    return szKey;
}

std::string Bulletin::storedKey(const char* pszSuffix) const
{
    // m_csStorageKey must be set first; "g04_c12" with m_DIFProcessedText gives
    // "l_bulletin_g04_c12_text".
    return m_DIFProcessedPrefix + m_csStorageKey + pszSuffix;
}

int Bulletin::isValidXPil()
{
    // Finding a record is enough, its value is not looked at. While the default record exists, any
    // XPIL passes.
    return readDifRec(k_szPermBkgPrefix + m_csXPil) == k_iDbOk || readDifRec(k_szPermBkgDefault) == k_iDbOk;
}

int Bulletin::store(int nSlot, const std::vector<std::string>& codes)
{
    vek::ConsoleOut("Bulletin::store() \n");
    if (!isValidXPil())
        return 1;
    (m_bCountyBased ? m_vCountyList : m_vZoneList) = codes;
    m_nSlot = nSlot;
    m_csStorageKey = createStorageKey(m_nGroup, nSlot);

    // The template is read after the code list is in place: its county list
    // is the one given here.
    if (const char* pszTemplate = readValue(k_szCannedTextPrefix + m_csXPil)) {
        // Copied because pszTemplate points into the single read record, which a read made while
        // filling in the template would overwrite.
        const std::string templateText = pszTemplate;
        m_csText = getBulletinText(templateText);
    }
    if (m_csText.size() > k_iMaxValueLength) {
        vek::ConsoleOut("Bulletin::store() Text of %zu characters cut to %zu\n", m_csText.size(), k_iMaxValueLength);
        m_csText.erase(k_iMaxValueLength);
    }

    // The stamp is written last: on a slot without earlier records, a store that fails partway
    // leaves no stamp, and load then refuses the key. Rows already written are not taken back. The
    // text is copied into the table here, so it has to be cut before.
    const struct {
        const char* pszSuffix;
        std::string value;
        uint32_t ulExpiration;
    } records[] = {
        {m_DIFProcessedXPil, m_csXPil, m_tExpiration},
        {m_DIFProcessedValidTime, std::to_string(m_nValidTime), m_tExpiration},
        {m_DIFProcessedPriority, std::to_string(m_nPriority), m_tExpiration},
        {m_DIFProcessedText, m_csText, m_tExpiration},
        {m_DIFProcessedIsValid, "1", m_tExpiration},
        {m_DIFProcessedTimeStamp, std::to_string(static_cast<long>(vek::Now())), 0},
    };
    for (const auto& record : records) {
        const std::string key = storedKey(record.pszSuffix);
        prepareWrite(key, record.value, record.ulExpiration);
        if (writeDifRec(key) != 0) {
            vek::ConsoleOut("Bulletin::store() Error writing to DIF\n");
            return 1;
        }
    }
    // Set only when every record is written. The raw record is deleted after that, so a failed
    // write leaves it in place.
    m_bProcessed = 1;
    removeRawData();
    return 0;
}

// Recovers the type, which store does not write, from the priority: 35 gives 30, and anything from
// 40 up gives 40. Below 10 the result is -1, which compares lower than the other types.
int32_t Bulletin::determineType(int32_t nPriority)
{
    if (nPriority >= 40)
        return 40;
    if (nPriority >= 30)
        return 30;
    if (nPriority >= 20)
        return 20;
    if (nPriority >= 10)
        return 10;
    return -1;
}

void Bulletin::parseStorageKey(const std::string& storageKey)
{
    if (storageKey.empty()) {
        vek::ConsoleOut("Error reading storage key!\n");
        return;
    }
    // "g04_c12" gives group 4 from the two characters after 'g' and slot 12 from those after 'c'.
    // A missing letter leaves its member unchanged.
    if (const size_t iGroup = storageKey.find('g'); iGroup != std::string::npos)
        m_nGroup = TwoDigits(storageKey, iGroup + 1);
    if (const size_t iSlot = storageKey.find('c'); iSlot != std::string::npos)
        m_nSlot = TwoDigits(storageKey, iSlot + 1);
}

int Bulletin::load(const std::string& storageKey)
{
    if (storageKey.empty()) {
        vek::ConsoleOut("Bulletin::load()  Error loading bulletin. No storage key provided.\n");
        return 1;
    }
    // storedKey builds on this for the reads below. The valid time and the code lists are not
    // loaded.
    m_csStorageKey = storageKey;
    const char* pszValue = readValue(storedKey(m_DIFProcessedXPil));
    // An expired value reads empty, so an expired bulletin is refused here.
    if (pszValue == nullptr || pszValue[0] == '\0')
        return 1;
    m_csXPil = pszValue;
    if ((pszValue = readValue(storedKey(m_DIFProcessedText))) == nullptr)
        return 1;
    m_csText = pszValue;
    // Taken while the read record still holds the text; the next read brings in the stamp, which
    // store writes with expiry 0.
    m_tExpiration = m_stReadRec.ulExpirationDate;
    if ((pszValue = readValue(storedKey(m_DIFProcessedTimeStamp))) == nullptr)
        return 1;
    m_nLastStamp = static_cast<uint32_t>(vek::RecordValue(vek::k_rnBulletinStamp, pszValue));
    if ((pszValue = readValue(storedKey(m_DIFProcessedPriority))) == nullptr)
        return 1;
    m_nPriority = vek::RecordInt(vek::k_rnBulletinPriority, pszValue);

    m_nType = determineType(m_nPriority);
    parseStorageKey(storageKey);
    m_bPrimary = m_nSlot == 0;
    m_bSecondary = m_nSlot != 0;
    // Priority 39 has type 30, and the remaining 9 is the sub-priority of a clearing bulletin.
    if (static_cast<int64_t>(m_nPriority) - m_nType == 9)
        m_b999999 = 1;
    m_bValid = m_bProcessed = 1;
    return 0;
}

int Bulletin::removeProcessedData(const std::string& storageKey)
{
    // Without its x_pil record load refuses the key, so the bulletin counts as gone although its
    // valid_time and page_is_valid records stay. The delete results are ignored because a slot may
    // hold no bulletin.
    for (const char* pszSuffix :
         {m_DIFProcessedXPil, m_DIFProcessedPriority, m_DIFProcessedText, m_DIFProcessedTimeStamp})
        removeDifRec(m_DIFProcessedPrefix + storageKey + pszSuffix);
    return 0;
}

int Bulletin::isNative(const std::string& xpil)
{
    const char* pszNative = readValue(m_DIFNativeLangCode);
    const std::string native = pszNative != nullptr ? pszNative : "";
    // The two characters from index 3 are compared with the whole setting: "EN" matches "ABCEN1",
    // and a setting of any other length matches nothing.
    return xpil.size() == 6 && !native.empty() && xpil.compare(3, 2, native) == 0 ? 1 : 0;
}

int Bulletin::hasNativeDuplicate(int nSlot)
{
    m_csStorageKey = createStorageKey(m_nGroup, nSlot);
    const std::string xpilKey = storedKey(m_DIFProcessedXPil);
    vek::ConsoleOut("csTmpDifEntry = %s\n", xpilKey.c_str());
    bool bDuplicated = false;
    if (const char* pszStored = readValue(xpilKey)) {
        // Copied because isNative reads the language setting into the same read record.
        const std::string stored = pszStored;
        vek::ConsoleOut("xpil = %s\n", stored.c_str());
        // Stored "ABCEN1" and canned "ABC001" are duplicates when "EN" is native: only the
        // language part differs. isNative and IsCanned come first because they establish the six
        // characters that the indexing needs.
        bDuplicated = isNative(stored) == 1 && IsCanned(m_csXPil) && stored.compare(0, 3, m_csXPil, 0, 3) == 0 &&
                      stored[5] == m_csXPil[5];
    }
    const char* pszValue = readValue(storedKey(m_DIFProcessedValidTime));
    const int32_t nValidTime = pszValue != nullptr ? vek::RecordInt(vek::k_rnBulletinValidTime, pszValue) : 0;
    vek::ConsoleOut("nValidTime = %d\n", nValidTime);
    pszValue = readValue(storedKey(m_DIFProcessedPriority));
    const int32_t nPriority = pszValue != nullptr ? vek::RecordInt(vek::k_rnBulletinPriority, pszValue) : 0;
    vek::ConsoleOut("nPriority = %d\n", nPriority);
    // A canned bulletin with another priority or valid time does not yield, so process goes on to
    // store it over the native one.
    return bDuplicated && nPriority == m_nPriority && nValidTime == m_nValidTime ? 1 : 0;
}

int Bulletin::compareByDisplayRules(const Bulletin& a, const Bulletin& b)
{
    // Type outranks the county: type 40 for a secondary county goes before type 30 for the primary
    // one.
    if (a.m_nType != b.m_nType)
        return a.m_nType > b.m_nType ? 1 : 0;
    if (a.m_bPrimary && b.m_bSecondary)
        return 1;
    if (a.m_bSecondary && b.m_bPrimary)
        return 0;
    if (a.m_nPriority != b.m_nPriority)
        return a.m_nPriority > b.m_nPriority ? 1 : 0;
    // Equal bulletins give 0 in both directions, as a sort predicate must.
    return a.m_nLastStamp > b.m_nLastStamp ? 1 : 0;
}

int Bulletin::compareByType(const Bulletin& a, const Bulletin& b) { return a.m_nType > b.m_nType ? 1 : 0; }

int Bulletin::mapToVro(int nDisplaySlot)
{
    char szSlot[16];
    std::snprintf(szSlot, sizeof szSlot, "%02d", nDisplaySlot);
    const std::string slotPrefix = m_DIFProcessedPrefix + std::string(szSlot);
    const std::string pagePrefix = m_DIFProcessedPermPrefix + std::string(szSlot);
    // The "#" makes a record an alias: for display slot 3, "l_bulletin_03_text" holds
    // "#l_bulletin_g04_c00_text". Readers thus get what is stored under that key at the time,
    // without a new mapping. The _type alias leads to the priority, not to a bare type.
    // m_csStorageKey must be set before.
    const std::pair<std::string, std::string> records[] = {
        {slotPrefix + m_DIFProcessedXPil, "#" + storedKey(m_DIFProcessedXPil)},
        {slotPrefix + m_DIFVROType, "#" + storedKey(m_DIFProcessedPriority)},
        {slotPrefix + m_DIFProcessedTimeStamp, "#" + storedKey(m_DIFProcessedTimeStamp)},
        {slotPrefix + m_DIFProcessedText, "#" + storedKey(m_DIFProcessedText)},
        {pagePrefix + m_DIFProcessedIsValid, "#" + storedKey(m_DIFProcessedIsValid)},
        {pagePrefix + m_DIFProcessedCanExpire, "1"},
    };
    for (const auto& [key, value] : records) {
        // Expiry 0 goes on the alias itself; the bulletin's own expiry stays with the record it
        // points to.
        prepareWrite(key, value, 0);
        if (writeDifRec(key) != 0) {
            vek::ConsoleOut("Bulletin::mapToVro() Error writing to DIF\n");
            return 1;
        }
    }
    return 0;
}
