/*
 * Moves a three-code window over the local and the regional resort list and rewrites the records
 * that name the resorts on display. Init runs four stages that hand data on through the two
 * ResortList members: the stored position is loaded, the window is chosen and the position moved
 * past it, the position is stored, and the slots are written from validCodes. The stages must run
 * in that order, since choosing needs the loaded position and both writers use what choosing left
 * behind. Reads go through the one shared m_stDif, so its text has to be used before the next
 * read.
 */
#include "engine/derived/VEKSkiDisplayRotation.h"

#include "engine/derived/DerivedRecords.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/db/DifDatabase.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace engine {

namespace {

// The records of a slot, in the order they are written; each points at the
// record of the same name of the resort shown in the slot.
constexpr const char* k_szSlotFamilies[] = {"area_code",   "area_name",     "snow_surface_condition",
                                            "new_snow",    "snow_base_min", "snow_base_max",
                                            "trails_open", "comment"};
// The longest resort record name; a code too long for it names no records.
constexpr const char* k_szLongestResortRecord = "loc_000%s_ski_snow_surface_condition";

std::string PositionName(const char* pszSuffix) { return std::string("l_ski_lastdisplay_rescode_num_") + pszSuffix; }

// The codes of a blank-separated list, without codes that name no records.
std::vector<std::string> CodesOf(const char* pszList)
{
    std::vector<std::string> codes;
    std::istringstream words(pszList);
    std::string code;
    char szName[derived::k_iNameSize];
    // Extraction skips runs of blanks, so an empty or blank list gives no codes. Codes are dropped
    // here, before the window is chosen, so a stored position counts usable codes rather than
    // words of the record.
    while (words >> code)
        if (derived::FormatName(szName, k_szLongestResortRecord, code.c_str()))
            codes.push_back(code);
    return codes;
}

}  // namespace

VEKSkiDisplayRotation::VEKSkiDisplayRotation()
{
    std::memset(&m_stDif, 0, sizeof m_stDif);
    m_local.pszSuffix = "lo";
    m_local.pszLabel = "Lo";
    m_local.pszRegion = "Local";
    m_regional.pszSuffix = "re";
    m_regional.pszLabel = "Re";
    m_regional.pszRegion = "Regional";
}

int VEKSkiDisplayRotation::Init()
{
    if (FindLastResDispNum() == 2) {
        std::printf("Error in FindLastResDispNum() \n");
        return 2;
    }
    const int iCodes = GetValidResCodes();
    if (iCodes == 2) {
        std::printf("Error in GetValidResCodes() \n");
        return 2;
    }
    // An empty list ends the step before any slot is written, so the slots keep what the last step
    // put there.
    if (iCodes == 3) {
        std::printf("No valid record found \n");
        return 3;
    }
    // Positions are stored before the slots, so when a slot write fails the next step still starts
    // past this window.
    if (UpdateCurrentDispNum() == 2) {
        std::printf("Error in UpdateCurrentDispNum() \n");
        return 2;
    }
    if (UpdateDisplayResorts() == 2) {
        std::printf("Error in UpdateDisplayResorts()  \n");
        return 2;
    }
    return 1;
}

int VEKSkiDisplayRotation::FindLastResDispNum()
{
    return _FindPosition(m_local) == 2 || _FindPosition(m_regional) == 2 ? 2 : 1;
}

int VEKSkiDisplayRotation::_FindPosition(ResortList& list)
{
    const std::string name = PositionName(list.pszSuffix);
    if (g_pDifTable->Find(name.c_str()) != k_iDbOk) {
        std::printf("%s  not found \n", name.c_str());
        if (_Write(name.c_str(), "0") != k_iDbOk) {
            std::printf("Error in creating %s \n", name.c_str());
            return 2;
        }
        std::printf("%s created\n", name.c_str());
    }
    // The record is read back even when it was just created, so both cases take the position from
    // the table.
    if (_Read(name.c_str()) != 0) {
        std::printf("Error in creating %s\n", name.c_str());
        return 2;
    }
    list.nDispNum = vek::RecordInt(vek::k_rnSkiPosition, m_stDif.szData);
    std::printf("nDispNum%s %d\n", list.pszLabel, list.nDispNum);
    return 1;
}

int VEKSkiDisplayRotation::GetValidResCodes()
{
    // _ChooseCodes appends, so without clearing, a second step on the same object would keep
    // showing the first step's codes.
    m_local.validCodes.clear();
    m_regional.validCodes.clear();
    const int iLocal = _ChooseCodes(m_local);
    // The regional list is chosen only after the local one gave 1; an empty or unreadable local
    // list therefore holds back both.
    return iLocal != 1 ? iLocal : _ChooseCodes(m_regional);
}

int VEKSkiDisplayRotation::_ChooseCodes(ResortList& list)
{
    const std::string listName = std::string("l_ski_lastrun_rescode_") + list.pszSuffix;
    const int iRead = _Read(listName.c_str());
    if (iRead == -1) {
        std::printf("Find error : %s  not found \n", listName.c_str());
        return 2;
    }
    if (iRead == -2) {
        std::printf("Read error : %s   \n", listName.c_str());
        return 2;
    }
    std::printf("Raw input res code %s %s\n", list.pszSuffix, m_stDif.szData);
    std::printf("Last count %s %d\n", list.pszLabel, list.nDispNum);
    const std::vector<std::string> codes = CodesOf(m_stDif.szData);

    if (codes.empty()) {
        std::printf("Nothing to display -  valid resorts list empty - %s\n", list.pszRegion);
        // The position is reset in the table here because the result 3 makes Init return before
        // UpdateCurrentDispNum.
        list.nDispNum = 0;
        const std::string position = PositionName(list.pszSuffix);
        if (g_pDifTable->Find(position.c_str()) != k_iDbOk) {
            std::printf("%s  not found \n", position.c_str());
            return 2;
        }
        if (_Write(position.c_str(), "0") != k_iDbOk) {
            std::printf("Error in creating %s \n", position.c_str());
            return 2;
        }
        return 3;
    }

    // The window: from the stored position (the list's start when the list
    // became shorter), three codes, wrapping to the first code.
    const int iCount = static_cast<int>(codes.size());
    if (list.nDispNum < 0 || list.nDispNum >= iCount)
        list.nDispNum = 0;
    std::vector<std::string> taken;
    for (int i = 0; i < k_iSlots; ++i) {
        // The wrap is tested before a code is taken, not after, so the position may end equal to
        // the count. With six codes and position 3 the window is 3, 4, 5 and 6 is stored; the next
        // step starts at 0, or at 6 if the list has grown by then.
        if (list.nDispNum >= iCount)
            list.nDispNum = 0;
        taken.push_back(codes[static_cast<size_t>(list.nDispNum)]);
        ++list.nDispNum;
    }
    std::printf("nDispNum%s %d\n", list.pszLabel, list.nDispNum);

    // A list shorter than the window gives repeats; each code is shown once.
    std::string field;
    // With two codes A and B and position 0 the window is A, B, A: validCodes becomes A, B and the
    // position ends at 1, so the next step shows B, A.
    for (size_t i = 0; i < taken.size(); ++i) {
        bool bRepeat = false;
        for (size_t j = 0; j < i; ++j)
            bRepeat = bRepeat || taken[j] == taken[i];
        if (bRepeat)
            continue;
        list.validCodes.push_back(taken[i]);
        field += taken[i] + " ";
    }
    std::printf("strFinalResCodes.c_str() %s\n", field.c_str());
    return 1;
}

int VEKSkiDisplayRotation::UpdateCurrentDispNum()
{
    return _StorePosition(m_local) == 2 || _StorePosition(m_regional) == 2 ? 2 : 1;
}

int VEKSkiDisplayRotation::_StorePosition(const ResortList& list)
{
    const std::string name = PositionName(list.pszSuffix);
    // The record must exist already; FindLastResDispNum creates it earlier in the step.
    if (g_pDifTable->Find(name.c_str()) != k_iDbOk) {
        std::printf("%s  not found \n", name.c_str());
        return 2;
    }
    char szPosition[16];
    std::snprintf(szPosition, sizeof szPosition, "%d", list.nDispNum);
    if (_Write(name.c_str(), szPosition) != k_iDbOk) {
        std::printf("Error in creating %s \n", name.c_str());
        return 2;
    }
    std::printf("%s updated\n", name.c_str());
    return 1;
}

int VEKSkiDisplayRotation::UpdateDisplayResorts()
{
    return _WriteSlots(m_local) == 2 || _WriteSlots(m_regional) == 2 ? 2 : 1;
}

int VEKSkiDisplayRotation::_WriteSlots(const ResortList& list)
{
    // All three slots are written even when fewer codes were chosen: the spare ones get empty
    // data, which clears resorts left from an earlier step.
    for (int n = 1; n <= k_iSlots; ++n) {
        const bool bShown = static_cast<size_t>(n) <= list.validCodes.size();
        if (bShown)
            std::printf("token=[%s]  i=%d\n", list.validCodes[static_cast<size_t>(n - 1)].c_str(), n);
        for (const char* pszFamily : k_szSlotFamilies) {
            char szName[derived::k_iNameSize];
            std::snprintf(szName, sizeof szName, "l_ski_%s_%d_%s", pszFamily, n, list.pszSuffix);
            // One byte more than a name, for the leading "#". For code ABC in local slot 2,
            // "l_ski_new_snow_2_lo" receives "#loc_000ABC_ski_new_snow".
            char szData[derived::k_iNameSize + 1] = "";
            if (bShown)
                std::snprintf(szData, sizeof szData, "#loc_000%s_ski_%s",
                              list.validCodes[static_cast<size_t>(n - 1)].c_str(), pszFamily);
            if (_Write(szName, szData) != k_iDbOk) {
                std::printf("Error in creating l_ski_%s_%%d_lo/re \n", pszFamily);
                return 2;
            }
            if (bShown)
                std::printf("Success - Update Display %d\n", n);
        }
    }
    return 1;
}

int VEKSkiDisplayRotation::_Read(const char* pszName)
{
    std::memset(&m_stDif, 0, sizeof m_stDif);
    if (g_pDifTable->Find(pszName) != k_iDbOk)
        return -1;
    // Read is given no name and depends on the Find just before it.
    if (g_pDifTable->Read(&m_stDif) != k_iDbOk)
        return -2;
    // Callers use szData as a C string, so the last byte is forced to zero in case the stored text
    // fills the field.
    m_stDif.szData[sizeof m_stDif.szData - 1] = '\0';
    return 0;
}

int VEKSkiDisplayRotation::_Write(const char* pszName, const char* pszData)
{
    return g_pDifTable->Update(pszName, derived::MakeRecord(pszName, pszData));
}

}  // namespace engine
