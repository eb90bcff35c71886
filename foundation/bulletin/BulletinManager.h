// The update daemon's handling of one BUL command: reads this unit's county
// interest list ("c_mcb_sec_county_count", "loc_0000000_county_NN_code") and
// zone ("c_nws_zone"), creates the bulletin from its raw record, widens
// state-wide codes ("xxCALL", "xxZALL") to this unit's counties or zone, finds
// the slot the bulletin is kept in (the index of the first of this unit's
// counties it names, 0 for the primary county and for zone bulletins), and
// then stores it, deletes the bulletins a clearing bulletin clears, or
// ignores it.
#pragma once

#include "foundation/bulletin/Bulletin.h"

#include <memory>
#include <string>
#include <vector>

// Setting keys of the manager.
extern const char* const k_szSecCountyCountKey;  // "c_mcb_sec_county_count"
extern const char* const k_szNwsZoneKey;         // "c_nws_zone"

class BulletinManager {
public:
    // The most secondary counties a unit keeps: slots run from 0 to 31.
    static constexpr uint32_t k_iMaxSecCountyCount = 31;

    explicit BulletinManager(Bulletin::Table* pDifTable);
    ~BulletinManager();
    BulletinManager(const BulletinManager&) = delete;
    BulletinManager& operator=(const BulletinManager&) = delete;

    void InitManager(Bulletin::Table* pDifTable);
    // Handles the bulletin of the id: 0 when it was stored, cleared other
    // bulletins or yielded to a stored native bulletin; 1 when it was
    // refused or failed.
    int process(const std::string& id);
    // The current bulletin's storage key; empty before one was stored.
    std::string getBulletinStorageKey();

    void readCountyInterestList();
    void readZoneInterestList();
    // 0 to go on, 1 to refuse the bulletin.
    int handleSpecialCodes();
    int determineCountyZonePriority();
    // Delete stored bulletins of the current bulletin's group at the slots
    // it reaches: the obsolete ones besides the slot it is kept in, or every
    // one for a clearing bulletin.
    void clearObsoleteBulletins();
    void clear999999Bulletins();

    int readDifRec(const std::string& key);
    int removeDifRec(const std::string& key);

    // What the manager read and decided, for its callers' checks.
    const std::vector<std::string>& CountyInterestList() const { return m_vCountyInterestList; }
    const std::vector<std::string>& IssueList() const { return m_vIssueList; }
    const std::vector<int32_t>& PriorityList() const { return m_vPriorityList; }
    uint32_t SecCountyCount() const { return m_nSecCountyCount; }
    int32_t Slot() const { return m_nSlot; }

private:
    bool isCountyBulletin() const { return m_pBulletin && m_pBulletin->m_bCountyBased; }
    // Deletes the group's stored bulletins at the priority list's slots from
    // the given entry on, skipping those equal to the first entry when asked.
    void _clearSlots(const char* pszPrefix, bool bKeepFirst);

    std::unique_ptr<Bulletin> m_pBulletin;
    Bulletin::Table* m_pDifTable = nullptr;
    DIF m_stDifRec;
    uint32_t m_nSecCountyCount = 0;
    std::vector<std::string> m_vCountyInterestList;
    std::string m_csZoneCode;
    std::vector<std::string> m_vIssueList;
    std::vector<int32_t> m_vPriorityList;
    int32_t m_nSlot = 32;
};
