/*
 * Turns one raw bulletin record into stored records, deletions or a refusal. InitManager loads the
 * county list and the zone; process then creates a Bulletin, takes its codes into m_vIssueList,
 * lets handleSpecialCodes rewrite that list, and has determineCountyZonePriority derive
 * m_vPriorityList and m_nSlot from it. The steps pass their results on through these members, so
 * their order matters: clearing, the native check and storing all use what the earlier steps left.
 * A county's slot is its position in m_vCountyInterestList, which ties the stored keys to the
 * order in which the county records are read.
 */
#include "foundation/bulletin/BulletinManager.h"

#include "foundation/bulletin/BulletinRecords.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/log/Console.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

// The header's extern declarations give these two external linkage; without them a const pointer
// would be local to this file.
const char* const k_szSecCountyCountKey = "c_mcb_sec_county_count";
const char* const k_szNwsZoneKey = "c_nws_zone";

namespace {

constexpr const char* k_szProcess = "BulletinManager::process() ";
constexpr const char* k_szSpecial = "BulletinManager::handleSpecialCodes() ";
constexpr const char* k_szPriority = "BulletinManager::determineCountyZonePriority() ";
constexpr const char* k_szObsolete = "BulletinManager::clearObsoleteBulletin() ";
constexpr const char* k_szClearing = "BulletinManager::clear999999Bulletin() ";
constexpr const char* k_szIgnored = "****         This bulletin will be ignored.\n";

// A state-wide code: "ALL" or "all" as its characters four to six.
bool IsStateWide(const std::string& code)
{
    // The length is tested first because compare throws when its start lies past the end. "GACALL"
    // matches from index 3; mixed case such as "All" does not.
    return code.size() >= 6 && (code.compare(3, 3, "ALL") == 0 || code.compare(3, 3, "all") == 0);
}

bool SameState(const std::string& a, const std::string& b)
{
    return a.size() >= 2 && b.size() >= 2 && a.compare(0, 2, b, 0, 2) == 0;
}

}  // namespace

BulletinManager::BulletinManager(Bulletin::Table* pDifTable) { InitManager(pDifTable); }

BulletinManager::~BulletinManager() = default;

void BulletinManager::InitManager(Bulletin::Table* pDifTable)
{
    m_pDifTable = pDifTable;
    m_pBulletin.reset();
    // readCountyInterestList appends, so without this a second InitManager call would add the
    // counties again behind the old ones.
    m_vCountyInterestList.clear();
    m_vIssueList.clear();
    m_vPriorityList.clear();
    m_csZoneCode.clear();
    std::memset(&m_stDifRec, 0, sizeof m_stDifRec);
    m_nSecCountyCount = 0;
    // One past the last slot, 31, so it stands for no slot until determineCountyZonePriority sets
    // one.
    m_nSlot = 32;
    readCountyInterestList();
    readZoneInterestList();
}

int BulletinManager::readDifRec(const std::string& key) { return bulletin::ReadRecord(m_pDifTable, key, m_stDifRec); }

int BulletinManager::removeDifRec(const std::string& key) { return bulletin::RemoveRecord(m_pDifTable, key); }

// Slots are county positions, so the record table's limit and the manager's must agree; changing
// one alone stops the build.
static_assert(vek::k_rnBulletinCounties.range.dMax == BulletinManager::k_iMaxSecCountyCount);

void BulletinManager::readCountyInterestList()
{
    // pszCount points into m_stDifRec, which the loop below overwrites, so the count is turned
    // into a number before the first county is read.
    const char* pszCount = readDifRec(k_szSecCountyCountKey) == k_iDbOk ? m_stDifRec.szData : "0";
    // Held to the county slots, a negative count to none but the primary one.
    if (const std::string held = vek::HeldNote(vek::k_rnBulletinCounties, k_szSecCountyCountKey, pszCount);
        !held.empty())
        vek::ConsoleOut("%s\n", held.c_str());
    m_nSecCountyCount = static_cast<uint32_t>(vek::RecordInt(vek::k_rnBulletinCounties, pszCount));
    // The bound is inclusive because number 00 is the primary county: a count of 2 reads 00, 01
    // and 02.
    for (uint32_t i = 0; i <= m_nSecCountyCount; ++i) {
        char szKey[64];
        std::snprintf(szKey, sizeof szKey, "%s%02u%s", "loc_0000000_county_", i, "_code");
        if (readDifRec(szKey) != k_iDbOk) {
            vek::ConsoleOut(
                "readDifRec failed for [%s]. ERROR reading interest list!\n"
                "****WARNING: Some or all of the counties may not have been loaded!\n"
                "****WARNING: The c_mcb_sec_county_count did not match the number of \n"
                "secondary counties in the DIF\n",
                szKey);
            return;
        }
        if (m_stDifRec.szData[0] == '\0') {
            vek::ConsoleOut(
                "[%s] Missing County Code!\n"
                "****WARNING: Some or all of the counties may not have been loaded!\n",
                szKey);
            // No entry is added, so the counties after this one get a slot lower than the number
            // in their key.
            continue;
        }
        m_vCountyInterestList.emplace_back(m_stDifRec.szData);
    }
    std::string listing;
    for (const std::string& code : m_vCountyInterestList)
        listing += code + " ";
    vek::ConsoleOut("COUNTY INTEREST LIST (Primary is First)\n%s\n", listing.c_str());
}

void BulletinManager::readZoneInterestList()
{
    if (readDifRec(k_szNwsZoneKey) != k_iDbOk) {
        // m_csZoneCode stays empty as InitManager left it, and determineCountyZonePriority then
        // refuses county bulletins as well as zone ones.
        vek::ConsoleOut("readDifRec failed for [%s]\n", k_szNwsZoneKey);
        return;
    }
    m_csZoneCode = m_stDifRec.szData;
    if (m_csZoneCode.empty())
        vek::ConsoleOut("[%s] No Zone Code Data Found.\n", k_szNwsZoneKey);
    else
        vek::ConsoleOut("[%s] = %s\n", k_szNwsZoneKey, m_csZoneCode.c_str());
}

int BulletinManager::process(const std::string& id)
{
    if (id.empty()) {
        vek::ConsoleOut("%sNo Bulletin Id provided!\n", k_szProcess);
        return 1;
    }
    m_pBulletin.reset(new (std::nothrow) Bulletin(m_pDifTable));
    if (!m_pBulletin) {
        vek::ConsoleOut("%sError allocating memory for new bulletin\n", k_szProcess);
        return 1;
    }
    if (m_pBulletin->create(id) != 0) {
        vek::ConsoleOut("%sError creating a bulletin for [%s]\n", k_szProcess, id.c_str());
        m_pBulletin.reset();
        return 1;
    }
    if (isCountyBulletin())
        m_pBulletin->getCountyList(m_vIssueList);
    else
        m_pBulletin->getZoneList(m_vIssueList);
    if (m_vIssueList.empty()) {
        vek::ConsoleOut("ERROR: No counties or zones were found in the bulletin issue list!\n");
        m_pBulletin->removeRawData();
        return 1;
    }
    // The priorities are worked out from the widened list, so the order is fixed. Both steps run
    // ahead of the clearing test, so a clearing bulletin that they refuse deletes nothing.
    if (handleSpecialCodes() != 0 || determineCountyZonePriority() != 0) {
        m_pBulletin->removeRawData();
        return 1;
    }
    if (m_pBulletin->m_b999999) {
        clear999999Bulletins();
        m_pBulletin->removeRawData();
        return 0;
    }
    // Has to come before store, which writes under the same key and would overwrite the native
    // bulletin.
    if (m_pBulletin->hasNativeDuplicate(m_nSlot) == 1) {
        vek::ConsoleOut(
            "Canned bulletin has a non-canned duplicate bulletin that takes precedence and will not "
            "be overwritten.");
        clearObsoleteBulletins();
        return 0;
    }
    if (m_pBulletin->store(m_nSlot, m_vIssueList) != 0) {
        vek::ConsoleOut("%sError storing or invalid bulletin!\n", k_szProcess);
        return 1;
    }
    // Reached only after store succeeded, so a failed store leaves the bulletins in the other
    // slots alone.
    clearObsoleteBulletins();
    return 0;
}

std::string BulletinManager::getBulletinStorageKey()
{
    // The flag is tested, not just the key, because hasNativeDuplicate fills m_csStorageKey even
    // for a bulletin that then yields and is not stored.
    if (!m_pBulletin || !m_pBulletin->m_bProcessed) {
        vek::ConsoleOut("Bulletin has not been processed yet; no storage key\n");
        return "";
    }
    return m_pBulletin->m_csStorageKey;
}

int BulletinManager::handleSpecialCodes()
{
    if (m_vIssueList.empty()) {
        vek::ConsoleOut("%sNo items were found in the issue list\n", k_szSpecial);
        return 1;
    }
    if (m_vCountyInterestList.empty()) {
        vek::ConsoleOut("%sNo items were found in the county interest list\n", k_szSpecial);
        return 1;
    }
    std::vector<std::string> widened;
    bool bStateWideSeen = false;
    bool bStateWideApplied = false;
    for (const std::string& code : m_vIssueList) {
        if (!IsStateWide(code)) {
            widened.push_back(code);
            continue;
        }
        bStateWideSeen = true;
        if (isCountyBulletin()) {
            // With GAC121 and GAC089 in the interest list, "GACALL" becomes those two codes. A
            // county that is also named on its own ends up in the list twice.
            for (const std::string& county : m_vCountyInterestList)
                if (SameState(county, code)) {
                    widened.push_back(county);
                    bStateWideApplied = true;
                }
        } else if (SameState(m_csZoneCode, code)) {
            widened.push_back(m_csZoneCode);
            bStateWideApplied = true;
        }
    }
    if (bStateWideSeen && !bStateWideApplied) {
        vek::ConsoleOut("****WARNING: This bulletin does not apply to any of the states in the Interest List!\n%s",
                        k_szIgnored);
        return 1;
    }
    if (bStateWideSeen)
        m_vIssueList = widened;
    return 0;
}

int BulletinManager::determineCountyZonePriority()
{
    if (m_csZoneCode.empty()) {
        vek::ConsoleOut("%sA Primary Zone could not be found\n", k_szPriority);
        return 1;
    }
    if (m_vIssueList.empty()) {
        vek::ConsoleOut("%sNo items were found in the issue list\n", k_szPriority);
        return 1;
    }
    if (m_vCountyInterestList.empty()) {
        vek::ConsoleOut("%sNo items were found in the county interest list\n", k_szPriority);
        return 1;
    }
    if (isCountyBulletin()) {
        for (const std::string& code : m_vIssueList) {
            // With the interest list GAC121, GAC089, GAC067, a bulletin for GAC067 and GAC089
            // yields 2 and 1; codes outside the list are passed over.
            const auto it = std::find(m_vCountyInterestList.begin(), m_vCountyInterestList.end(), code);
            if (it != m_vCountyInterestList.end())
                m_vPriorityList.push_back(static_cast<int32_t>(it - m_vCountyInterestList.begin()));
        }
        if (m_vPriorityList.empty()) {
            vek::ConsoleOut("****WARNING: This bulletin does not apply to any counties in the Interest List!\n%s",
                            k_szIgnored);
            return 1;
        }
        // The smallest position must be in front, as the slot to keep and as the entry _clearSlots
        // compares with: 2, 1 becomes 1, 2 and the slot is 1.
        std::sort(m_vPriorityList.begin(), m_vPriorityList.end());
        m_nSlot = m_vPriorityList.front();
        // From type 40 up a bulletin is kept for secondary counties too; lower types need slot 0.
        if (m_pBulletin->m_nType >= 40 || m_nSlot == 0)
            return 0;
        vek::ConsoleOut("This bulletin was not addressed to the primary county. It will be IGNORED.\n");
        return 1;
    }
    // Slot 1 only means that the zone has not been found yet; a zone bulletin that goes on has
    // slot 0.
    m_nSlot = 1;
    for (const std::string& code : m_vIssueList)
        if (code == m_csZoneCode) {
            m_vPriorityList.push_back(0);
            m_nSlot = 0;
        }
    if (m_nSlot == 0)
        return 0;
    vek::ConsoleOut("This bulletin was not addressed to the primary zone. It will be IGNORED.\n");
    return 1;
}

void BulletinManager::_clearSlots(const char* pszPrefix, bool bKeepFirst)
{
    if (m_vPriorityList.empty()) {
        vek::ConsoleOut("%sThere are no entires in the Priority List\nThere are no bulletins to remove\n", pszPrefix);
        return;
    }
    Bulletin eraser(m_pDifTable);
    const int32_t nFirst = m_vPriorityList.front();
    for (size_t i = bKeepFirst ? 1 : 0; i < m_vPriorityList.size(); ++i) {
        // Comparing values protects the kept slot when it is listed twice: 0, 0, 3 deletes slot 3
        // alone.
        if (bKeepFirst && m_vPriorityList[i] == nFirst)
            continue;
        // The key carries the current bulletin's group, so other groups' bulletins in the same
        // slot stay.
        eraser.removeProcessedData(Bulletin::createStorageKey(m_pBulletin->m_nGroup, m_vPriorityList[i]));
    }
}

void BulletinManager::clearObsoleteBulletins() { _clearSlots(k_szObsolete, true); }

void BulletinManager::clear999999Bulletins() { _clearSlots(k_szClearing, false); }
