// The ski report product shows at most three local and three regional
// resorts at a time. Each rotation step advances three resorts through the
// lists of the last ski report (wrapping at the end) and points the product's
// slot records at the chosen resorts' records; the positions are kept in
// records, so every step starts where the last one ended.
#pragma once

#include "foundation/db/RecordTypes.h"

#include <string>
#include <vector>

namespace engine {

class VEKSkiDisplayRotation {
public:
    // Resorts shown per list.
    static constexpr int k_iSlots = 3;

    VEKSkiDisplayRotation();

    // One rotation step: 1 done, 2 failed, 3 a resort list is empty.
    int Init();
    // Reads the two position records, creating a missing one with "0": 1 or 2.
    int FindLastResDispNum();
    // Chooses the next codes of both lists: 1, 2 or 3.
    int GetValidResCodes();
    // Writes the two new positions: 1 or 2.
    int UpdateCurrentDispNum();
    // Writes the slot records of both lists: 1 or 2.
    int UpdateDisplayResorts();

private:
    // One of the two resort lists: "lo" (local) or "re" (regional).
    struct ResortList {
        const char* pszSuffix;  // in record names
        const char* pszLabel;   // in messages: "Lo" or "Re"
        const char* pszRegion;  // "Local" or "Regional"
        int nDispNum = 0;
        std::vector<std::string> validCodes;
    };

    int _FindPosition(ResortList& list);
    int _ChooseCodes(ResortList& list);
    int _StorePosition(const ResortList& list);
    int _WriteSlots(const ResortList& list);
    // Finds and reads a record of the table into m_stDif: 0, -1 not found, -2 read failed.
    int _Read(const char* pszName);
    int _Write(const char* pszName, const char* pszData);

    DIF m_stDif;
    ResortList m_local;
    ResortList m_regional;
};

}  // namespace engine
