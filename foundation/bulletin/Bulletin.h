// One weather bulletin addressed to counties or zones, and everything the
// unit keeps of it in the record database. The update daemon creates a
// bulletin from its raw record "loc_0000000_bulletin_<id>_raw", checks it and
// stores it under its storage key "gGG_cSS" (group and slot); the engine's
// bulletin scheduler loads stored bulletins back, orders them and points its
// display slots at the chosen ones through alias records.
//
// The raw record's value is "valid:PIL:XPIL:type/subprio/codes/group/VTEC:
// areas:text"; the text keeps its own ':' characters. A sub-priority of 9
// marks a clearing bulletin, which deletes stored bulletins instead of being
// stored. A bulletin whose XPIL has a canned template
// ("CannedBulletinText:<XPIL>") is stored with the template filled in.
//
// Results are 0 for success and 1 for failure unless said otherwise. Every
// read lands in one read record, so a value is copied out before the next
// read. Texts and keys are bounded by the record layout: an id whose raw key
// would not fit is refused, a template's punctuation tail is cut at 255
// characters and a stored text at 2047, each with a message. A type,
// sub-priority or group beyond its range refuses the raw record.
#pragma once

#include "foundation/db/DifDatabase.h"
#include "foundation/parse/Parser.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Bulletin {
public:
    using Table = DifTable<DB_CTree>;

    // Record-key parts shared by the daemon, the manager and the engine.
    static const char* const m_DIFRawPrefix;            // "loc_0000000_bulletin_"
    static const char* const m_DIFRawSuffix;            // "_raw"
    static const char* const m_DIFProcessedPrefix;      // "l_bulletin_"
    static const char* const m_DIFProcessedXPil;        // "_x_pil"
    static const char* const m_DIFProcessedPriority;    // "_priority"
    static const char* const m_DIFProcessedText;        // "_text"
    static const char* const m_DIFProcessedTimeStamp;   // "_last_stamp"
    static const char* const m_DIFVROType;              // "_type"
    static const char* const m_DIFProcessedValidTime;   // "_valid_time"
    static const char* const m_DIFProcessedPermPrefix;  // "l_perm0"
    static const char* const m_DIFProcessedIsValid;     // "_page_is_valid"
    static const char* const m_DIFProcessedCanExpire;   // "_page_can_expire"
    static const char* const m_DIFNativeLangCode;       // "c_bulletin_native_language"

    // The longest bulletin id whose raw record key fits the record's key field.
    static const size_t k_iMaxIdLength;
    // The longest text after a template variable's punctuation.
    static constexpr size_t k_iMaxTailLength = 255;
    // The longest value a record holds.
    static constexpr size_t k_iMaxValueLength = sizeof(DIF::szData) - 1;
    // The numbers of the raw record's group field, refused beyond these (a
    // text without a number reads 0). The type has two digits; the
    // sub-priority one, so that the priority stays within its type's ten,
    // from which a loaded bulletin's type is found again; the group two, as
    // the storage key "gGG_cSS" holds it and load reads it back.
    static constexpr int32_t k_iMaxType = 99;
    static constexpr int32_t k_iMaxSubPriority = 9;
    static constexpr int32_t k_iMaxGroup = 99;

    explicit Bulletin(Table* pDifTable);
    ~Bulletin();
    Bulletin(const Bulletin&) = delete;
    Bulletin& operator=(const Bulletin&) = delete;

    // Reads and checks the raw record of the id and fills the bulletin.
    int create(const std::string& id);
    // Copy the code lists into the given list; the number of codes.
    int getCountyList(std::vector<std::string>& list) const;
    int getZoneList(std::vector<std::string>& list) const;
    // Empties the raw data and deletes the raw record; always 0.
    int removeRawData();
    // Records stored afterwards read as expired at once.
    void forceExpiration();

    // Stores the bulletin in the slot with the codes as its code list.
    int store(int nSlot, const std::vector<std::string>& codes);
    // Reads the stored bulletin of a storage key back.
    int load(const std::string& storageKey);
    // Deletes the stored x_pil, priority, text and last_stamp records; always 0.
    int removeProcessedData(const std::string& storageKey);
    // 1 when the XPIL is in this unit's native language.
    int isNative(const std::string& xpil);
    // 1 when a stored native bulletin of this group and slot takes precedence
    // over this canned one; sets the storage key to that slot's.
    int hasNativeDuplicate(int nSlot);
    // 1 when a is shown before b: type, primary before secondary, priority,
    // newer stamp.
    static int compareByDisplayRules(const Bulletin& a, const Bulletin& b);
    // 1 when a's type is greater than b's.
    static int compareByType(const Bulletin& a, const Bulletin& b);
    // "g%02d_c%02d" of the group and slot.
    static std::string createStorageKey(int nGroup, int nSlot);
    // Points the display slot's records at this loaded bulletin.
    int mapToVro(int nDisplaySlot);

    // The canned text: the template cleaned of control characters and
    // doubled blanks, its variables filled in.
    std::string getBulletinText(const std::string& templateText);
    std::string fillTemplateVars(const std::string& text);
    // ALERT_NAME, COUNTY_LIST, ZONE_LIST, EXPIRATION_TIME; any other name
    // stays "%" and the name.
    std::string lookupVar(const std::string& name);
    // The display text of a time: "7:05 PM EST Wednesday" and the like.
    std::string formatTime_tValue(int32_t tTime);
    int findCounty(const std::string& code);
    int findZone(const std::string& code);
    // The display name of a county or zone, empty when there is none.
    std::string getLocationName(const std::string& code);

    // The bulletin, read by the manager and the engine's scheduler.
    int m_bProcessed = 0;
    int m_bExpirationForced = 0;
    int m_bValid = 0;
    int m_bCountyBased = 0;
    int m_bZoneBased = 0;
    int m_bPrimary = 0;
    int m_bSecondary = 0;
    int m_b999999 = 0;
    uint32_t m_nLastStamp = 0;
    std::string m_csId;
    std::string m_csRawData;
    uint32_t m_tExpiration = 0;
    int32_t m_nValidTime = 0;
    std::string m_csValidTime;
    std::string m_csPil;
    std::string m_csAreas;
    std::string m_csIssueList;
    std::string m_csVtec;
    int32_t m_nGroup = 4;
    int32_t m_nType = 20;
    std::string m_csXPil;
    int32_t m_nPriority = 0;
    std::string m_csText;
    int32_t m_nSlot = 0;
    std::string m_csStorageKey;
    std::vector<std::string> m_vCountyList;
    std::vector<std::string> m_vZoneList;

private:
    void initBulletin();
    int parseRawData();
    // A number of the group field into nValue: 0 when the field holds none;
    // false, with a line, when it lies outside 0..nMax.
    static bool readGroupNumber(const char* pszField, const char* pszName, int32_t nMax, int32_t& nValue);
    int populateIssueLists();
    int validateRawData();
    void parseStorageKey(const std::string& storageKey);
    static int32_t determineType(int32_t nPriority);
    int isValidXPil();

    // Finds the key, following aliases, into the read record; the record
    // layer's code. A key that does not fit the key field is not found.
    int readDifRec(const std::string& key);
    // Reads the key; its value, or nullptr when the read failed.
    const char* readValue(const std::string& key);
    // Writes the write record under the key; 1 after a failure, with a line.
    int writeDifRec(const std::string& key);
    // Clears the write record and sets its key, value and expiry.
    void prepareWrite(const std::string& key, const std::string& value, uint32_t ulExpiration);
    int removeDifRec(const std::string& key);
    std::string rawKey() const;
    std::string storedKey(const char* pszSuffix) const;

    Table* m_pDifTable;
    DIF m_stReadRec;
    DIF m_stWriteRec;
    std::unique_ptr<Parser> m_pParser;
};
