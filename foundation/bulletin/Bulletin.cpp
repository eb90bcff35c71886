// The bulletin record: the raw record read, split into fields and checked,
// and the record operations every part of the class uses.
#include "foundation/bulletin/Bulletin.h"

#include "foundation/bulletin/BulletinRecords.h"
#include "foundation/core/NumberText.h"
#include "foundation/log/Console.h"

#include <cstring>
#include <new>

const char* const Bulletin::m_DIFRawPrefix = "loc_0000000_bulletin_";
const char* const Bulletin::m_DIFRawSuffix = "_raw";
const char* const Bulletin::m_DIFProcessedPrefix = "l_bulletin_";
const char* const Bulletin::m_DIFProcessedXPil = "_x_pil";
const char* const Bulletin::m_DIFProcessedPriority = "_priority";
const char* const Bulletin::m_DIFProcessedText = "_text";
const char* const Bulletin::m_DIFProcessedTimeStamp = "_last_stamp";
const char* const Bulletin::m_DIFVROType = "_type";
const char* const Bulletin::m_DIFProcessedValidTime = "_valid_time";
const char* const Bulletin::m_DIFProcessedPermPrefix = "l_perm0";
const char* const Bulletin::m_DIFProcessedIsValid = "_page_is_valid";
const char* const Bulletin::m_DIFProcessedCanExpire = "_page_can_expire";
const char* const Bulletin::m_DIFNativeLangCode = "c_bulletin_native_language";

// "loc_0000000_bulletin_" + id + "_raw" must fit the 63 characters of a key.
const size_t Bulletin::k_iMaxIdLength =
    sizeof(DIF::szProductID) - 1 - std::strlen("loc_0000000_bulletin_") - std::strlen("_raw");

Bulletin::Bulletin(Table* pDifTable) : m_pDifTable(pDifTable) { initBulletin(); }

Bulletin::~Bulletin() = default;

// Puts the fields back to their start values and keeps the table. Call it before reusing an object
// for another create, because parsing appends to the county and zone lists and leaves a member
// alone when its field is absent.
void Bulletin::initBulletin()
{
    m_bProcessed = m_bExpirationForced = m_bValid = 0;
    m_bCountyBased = m_bZoneBased = m_bPrimary = m_bSecondary = m_b999999 = 0;
    m_nLastStamp = 0;
    m_tExpiration = 0;
    m_nValidTime = 0;
    m_nPriority = 0;
    m_nSlot = 0;
    // Group 4 and type 20 stand when the record has no such field; a field without a number
    // overwrites them with 0.
    m_nGroup = 4;
    m_nType = 20;
    for (std::string* p : {&m_csId, &m_csRawData, &m_csValidTime, &m_csPil, &m_csAreas, &m_csIssueList, &m_csVtec,
                           &m_csXPil, &m_csText, &m_csStorageKey})
        p->clear();
    m_vCountyList.clear();
    m_vZoneList.clear();
    std::memset(&m_stReadRec, 0, sizeof m_stReadRec);
    std::memset(&m_stWriteRec, 0, sizeof m_stWriteRec);
    // On failure the pointer stays null; parseRawData and populateIssueLists test for that.
    m_pParser.reset(new (std::nothrow) Parser());
    if (!m_pParser)
        vek::ConsoleOut("Error allocating memory for the Parser. Cannot parse raw bulletin data.\n");
}

std::string Bulletin::rawKey() const { return std::string(m_DIFRawPrefix) + m_csId + m_DIFRawSuffix; }

// Loads the raw record of a bulletin, splits it and marks the object valid as the last step.
// Returns 0, or 1 with m_bValid unchanged; members filled before the failure keep their new
// values.
int Bulletin::create(const std::string& id)
{
    if (id.empty()) {
        vek::ConsoleOut("Bulletin::create() Bad call (null Bulletin Id).\n");
        return 1;
    }
    // The limit is 63 - 21 - 4 = 38 characters.
    if (id.size() > k_iMaxIdLength) {
        // Its raw record key would not fit; a cut id would name another bulletin.
        vek::ConsoleOut("Bulletin::create() Bulletin Id longer than %zu characters refused: [%s]\n", k_iMaxIdLength,
                        id.c_str());
        return 1;
    }
    m_csId = id;
    const std::string key = rawKey();
    if (readDifRec(key) != k_iDbOk) {
        vek::ConsoleOut("readDifRec failed for [%s]\n", key.c_str());
        return 1;
    }
    if (m_stReadRec.szData[0] == '\0') {
        vek::ConsoleOut("[%s] No Data Found. Bulletin content may be expired.\n", key.c_str());
        return 1;
    }
    m_csRawData = m_stReadRec.szData;
    m_tExpiration = m_stReadRec.ulExpirationDate;
    if (parseRawData() != 0) {
        vek::ConsoleOut("Bulletin::create() Error parsing Raw Data. Cannot process this bulletin\n");
        return 1;
    }
    m_bValid = 1;
    return 0;
}

// The record is read as valid time, PIL, XPIL, group and areas with colons between, then the text.
// The group splits at slashes into type, sub-priority, issue list, group number and VTEC:
// 20/9/NYC001-003/4/V gives type 20, priority 29, group 4 and m_b999999 set.
int Bulletin::parseRawData()
{
    if (m_csRawData.empty()) {
        vek::ConsoleOut("Bulletin::parseRawData() No data found\n");
        return 1;
    }
    if (!m_pParser) {
        vek::ConsoleOut("Bulletin::parseRawData() Error using Parser. (m_pParser == NULL)\n");
        return 1;
    }
    // The tokenizer reads in place: the texts stay alive while they are read.
    const std::string raw = m_csRawData;
    m_pParser->ParserStr(raw.c_str());
    const char* pszField = m_pParser->ParserGetNextSymbol(":");
    m_nValidTime = pszField != nullptr ? vek::LeadingIntClamped(pszField) : 0;
    m_csValidTime = formatTime_tValue(m_nValidTime);
    std::string group;
    // The order of this list is the order of the fields in the record. A missing field leaves its
    // member empty after initBulletin, and validateRawData reports it.
    for (std::string* pMember : {&m_csPil, &m_csXPil, &group, &m_csAreas})
        if ((pszField = m_pParser->ParserGetNextSymbol(":")) != nullptr)
            *pMember = pszField;
    if ((pszField = m_pParser->ParserGetNextSymbol("")) != nullptr)
        m_csText = pszField;

    // The one parser is pointed at the group now, so the text must have been taken from the raw
    // record before this.
    m_pParser->ParserStr(group.c_str());
    if ((pszField = m_pParser->ParserGetNextSymbol("/")) != nullptr &&
        !readGroupNumber(pszField, "type", k_iMaxType, m_nType))
        return 1;
    if ((pszField = m_pParser->ParserGetNextSymbol("/")) != nullptr) {
        if (!readGroupNumber(pszField, "sub-priority", k_iMaxSubPriority, m_nPriority))
            return 1;
        // Tested before the type is added: 9 counts as the sub-priority, not as the sum.
        if (m_nPriority == 9)
            m_b999999 = 1;
    }
    m_nPriority += m_nType;
    if ((pszField = m_pParser->ParserGetNextSymbol("/")) != nullptr)
        m_csIssueList = pszField;
    if ((pszField = m_pParser->ParserGetNextSymbol("/")) != nullptr &&
        !readGroupNumber(pszField, "group", k_iMaxGroup, m_nGroup))
        return 1;
    if ((pszField = m_pParser->ParserGetNextSymbol("/")) != nullptr)
        m_csVtec = pszField;

    // Points the parser at the issue list, so it has to wait until VTEC is read.
    if (populateIssueLists() != 0) {
        vek::ConsoleOut("Bulletin::parseRawData() Error reading/populating the county/zone issue list\n");
        return 1;
    }
    return validateRawData();
}

// Stores a number from 0 to nMax. False only when the number is out of range, which stops the
// parsing; nValue then keeps its old value.
bool Bulletin::readGroupNumber(const char* pszField, const char* pszName, int32_t nMax, int32_t& nValue)
{
    int iValue = 0;
    switch (vek::ReadInt(pszField, 0, nMax, iValue, vek::NumberForm::k_Leading)) {
    case vek::NumberRead::k_Ok: nValue = iValue; return true;
    case vek::NumberRead::k_OutOfRange:
        vek::ConsoleOut("Bulletin::parseRawData() %s\n", vek::NumberRefusal(pszName, pszField, 0, nMax).c_str());
        return false;
    default:
        // No number at all reads 0, which the validation reports.
        nValue = 0;
        return true;
    }
}

// Splits the issue list at dashes into one of the two lists. With NYC001-003 the third letter of
// the first code is C, so both codes go to the county list; NYZ001 starts a zone list. With
// another letter both flags are 0 and the codes go to the zone list.
int Bulletin::populateIssueLists()
{
    if (!m_pParser) {
        vek::ConsoleOut("Bulletin::populateIssueLists() Error using Parser. (m_pParser == NULL)\n");
        return 1;
    }
    const std::string list = m_csIssueList;
    m_pParser->ParserStr(list.c_str());
    bool bFirst = true;
    for (const char* pszCode = m_pParser->ParserGetNextSymbol("-"); pszCode != nullptr;
         pszCode = m_pParser->ParserGetNextSymbol("-")) {
        if (bFirst) {
            // The kind letter of the first code decides for the whole list.
            const char cKind = std::strlen(pszCode) > 2 ? pszCode[2] : '\0';
            m_bCountyBased = cKind == 'C' || cKind == 'c';
            m_bZoneBased = cKind == 'Z' || cKind == 'z';
            bFirst = false;
        }
        (m_bCountyBased ? m_vCountyList : m_vZoneList).emplace_back(pszCode);
    }
    return 0;
}

// Runs through the checks and prints a line for each failure rather than stopping at the first.
// Returns 1 if one or more failed.
int Bulletin::validateRawData()
{
    int iFailed = 0;
    const auto check = [&iFailed](bool bBad, const char* pszLine) {
        if (bBad) {
            vek::ConsoleOut("Data Validation: %s\n", pszLine);
            iFailed = 1;
        }
    };
    check(m_csPil.empty(), "Missing PIL");
    check(m_csXPil.empty(), "Missing XPIL");
    check(m_csValidTime.empty(), "Missing Valid Time");
    check(m_csAreas.empty(), "Missing Areas");
    check(m_csIssueList.empty(), "Missing Raw County/Zone Issue List");
    check(m_csVtec.empty(), "Missing Valid Time Event Code Line (VTEC)");
    // 0 means the field was there but held no number or a 0; an absent field keeps the default of
    // 4 and passes.
    check(m_nGroup == 0, "Missing or Bad Group");
    check(m_nType == 0, "Missing or Bad Group");
    if (m_vCountyList.empty() && m_vZoneList.empty()) {
        check(true, "The County/Zone Issue List is empty.");
        vek::ConsoleOut("Error: Can't determine which counties/zones this bulletin is addressed to.\n");
    }
    return iFailed;
}

int Bulletin::getCountyList(std::vector<std::string>& list) const
{
    list = m_vCountyList;
    return static_cast<int>(list.size());
}

int Bulletin::getZoneList(std::vector<std::string>& list) const
{
    list = m_vZoneList;
    return static_cast<int>(list.size());
}

// Drops the raw text held here and the stored record; the result is 0 whatever removeDifRec
// returns.
int Bulletin::removeRawData()
{
    m_csRawData.clear();
    removeDifRec(rawKey());
    return 0;
}

void Bulletin::forceExpiration()
{
    // One second after the epoch, so long past, yet different from the 0 that initBulletin sets.
    m_tExpiration = 1;
    m_bExpirationForced = 1;
}

int Bulletin::readDifRec(const std::string& key) { return bulletin::ReadRecord(m_pDifTable, key, m_stReadRec); }

// The pointer leads into m_stReadRec, so the next record read overwrites the text: copy it before
// then. Null when the record cannot be read.
const char* Bulletin::readValue(const std::string& key)
{
    return readDifRec(key) == k_iDbOk ? m_stReadRec.szData : nullptr;
}

// Fills the record for the writeDifRec that follows. The zeroing and the copies of one byte less
// than each field keep both texts terminated; a longer value is cut to fit.
void Bulletin::prepareWrite(const std::string& key, const std::string& value, uint32_t ulExpiration)
{
    std::memset(&m_stWriteRec, 0, sizeof m_stWriteRec);
    std::strncpy(m_stWriteRec.szProductID, key.c_str(), sizeof m_stWriteRec.szProductID - 1);
    std::strncpy(m_stWriteRec.szData, value.c_str(), sizeof m_stWriteRec.szData - 1);
    m_stWriteRec.ulExpirationDate = ulExpiration;
}

// Writes what prepareWrite left in m_stWriteRec, so both must be given the same key. A key too
// long for the record is refused here, where prepareWrite would have cut it.
int Bulletin::writeDifRec(const std::string& key)
{
    if (m_pDifTable == nullptr || key.size() >= sizeof m_stWriteRec.szProductID ||
        m_pDifTable->Update(key.c_str(), m_stWriteRec) != k_iDbOk) {
        vek::ConsoleOut("Error writing entry to DIF: %s\n", key.c_str());
        return 1;
    }
    return 0;
}

int Bulletin::removeDifRec(const std::string& key) { return bulletin::RemoveRecord(m_pDifTable, key); }
