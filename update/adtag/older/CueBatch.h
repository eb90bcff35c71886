// The older form of the ad-tag builder, as the older ad-tag batch program
// carries it. It reads the same ad-tag record files as the update daemon's
// builder with these differences: this unit's addresses are a table read
// from "c_adtag_station_id" (an address that starts with '*' matches every
// unit), the builder keeps its own record table on the record database, an
// image run ends at any flag in its last record, tag images stay in "/adtag"
// and are decoded into grey SGI pictures (EsdIn), and the product records
// are simpler: fonts by alias records "#g_TagFont_NNN", texts unscaled and
// unmeasured, the image as a plain image line, "PRODENDALL" at the end. It
// writes no done marker, removes nothing and its ProcessTagFile always
// returns 0.
#pragma once

#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifTable.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace older {

class CUEBATCH {
public:
    static constexpr int k_iRecordSize = 130;
    static constexpr int k_iScriptSize = 5120;
    // Tag names hold at most 9 characters.
    static constexpr int k_iMaxTagName = 9;
    static constexpr int k_iAddresses = 32;

    CUEBATCH();
    ~CUEBATCH();
    CUEBATCH(const CUEBATCH&) = delete;
    CUEBATCH& operator=(const CUEBATCH&) = delete;

    // Opens the record database and reads this unit's address
    // "c_adtag_station_id"; 1, or 0 when it cannot be found or read.
    int Initialize();
    // Processes "/adtag/<name>.n4f" (opened here when iFd is below 0, else
    // read from iFd, which is closed here); always 0.
    int ProcessTagFile(const char* pszTagName, int iFd);
    // Processes every "<name>.n4f" of the folder; 1 when the whole folder
    // was read, 0 when it cannot be opened or an entry cannot be examined.
    int ProcessTagDir(const char* pszDir);
    // 1 when the record's address starts with '*' or is in the table.
    int ForThisNexo(const uint8_t* pRecord);
    // Writes the product records of the tag in m_szTagName; returns 1.
    int BuildDif(const uint8_t* pScript, const char* pszImagePath, int iWidth, int iHeight);

    int Addresses() const { return m_iAddressCount; }

private:
    int _WriteLine(int iLine, const std::string& value);

    int m_SrcFd = -1;
    char m_szTagName[k_iMaxTagName + 1] = {};
    char m_aszAddress[k_iAddresses][32] = {};
    int m_iAddressCount = 0;
    std::unique_ptr<DifTable<DB_CTree>> m_pDifTable;
    // Font numbers whose alias line was written in this run.
    std::set<int> m_fontsAliased;
};

}  // namespace older
