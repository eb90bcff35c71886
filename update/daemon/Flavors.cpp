// Flavour records and copy-split movies: CS_CLEAR, CS_APPEND, CS_CREATE_MV,
// CS_DELETE_MV and CS_EXPIRE_OLD, and the forecast fix-ups after FE and F5.
#include "update/daemon/VEKUpdate.h"

#include "foundation/core/NameCheck.h"
#include "foundation/core/NumberText.h"
#include "foundation/core/PathRecords.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/VekPaths.h"
#include "foundation/db/RecordKey.h"
#include "foundation/dirsort/DirSort.h"
#include "foundation/log/Console.h"
#include "update/daemon/ForecastFixUps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* k_aszKinds[] = {"product", "sensor", "misc"};
constexpr const char* k_szMovieExtension = ".mv";
constexpr int k_iMaxProductLine = 9999;
// The longest flavour the engine loads, in seconds: its lengths' row.
constexpr int k_iMaxFlavorLength = 86400;
static_assert(vek::k_rnFlavorLength.range.dMax == k_iMaxFlavorLength && vek::k_rnFlavorLength.range.dMin == 0);

std::string _Key(const char* pszFormat, const char* pszFirst, const char* pszSecond = nullptr, int iNumber = 0)
{
    char szKey[256];
    if (pszSecond != nullptr)
        std::snprintf(szKey, sizeof szKey, pszFormat, pszFirst, pszSecond, iNumber);
    else
        std::snprintf(szKey, sizeof szKey, pszFormat, pszFirst, iNumber);
    return szKey;
}

// The longest flavour name: the longest key of a two-digit slot,
// "c_<F>_product_duration_00", fits the key field (the bound the engine
// puts on the flavours it loads).
constexpr size_t k_iMaxFlavorName = record_key::k_iMaxLength - (sizeof "c__product_duration_00" - 1);

bool _IsFlavorName(const std::string& flavor)
{
    return flavor.size() <= k_iMaxFlavorName && record_key::IsSafeKey(flavor);
}

// A flavour name that also names files in the movies folder.
bool _IsMovieFlavor(const char* pszFlavor)
{
    return namecheck::IsPlainFileName(pszFlavor) && !namecheck::HasControlCharacter(pszFlavor);
}

}  // namespace

// One list of the source flavour as CS_APPEND copies it to the target: every
// value read and checked before the first record is written.
struct VEKUpdate::FlavorListCopy {
    const char* pszKind = "";
    bool bPresent = false;  // both flavours have the list's count record
    int iNext = 0;          // the target's first free slot
    bool bStart = false;
    std::string start;                                 // the source's start value
    std::vector<std::pair<std::string, int>> entries;  // entry and duration
    long long llSum = 0;                               // the start and the durations copied
};

void VEKUpdate::UpdateForecastData() { ForecastFixUps(m_pDifTable).Run(vek::Now()); }

bool VEKUpdate::_Read(const std::string& key, bool bQuiet)
{
    return (bQuiet ? ReadDifRec(key.c_str()) : GetDifRec(key.c_str())) == 0;
}

void VEKUpdate::_WriteFlavor(const std::string& key, const std::string& value, bool bPrintSuccess,
                             const char* pszPrefix)
{
    if (_WriteRecord(key.c_str(), value.c_str()) != k_iDbOk)
        _Say(std::string(pszPrefix) + "DIF update failed for: " + key);
    else if (bPrintSuccess)
        _Say(std::string(pszPrefix) + "DIF updated: " + key + "|" + value);
}

void VEKUpdate::_Remove(const std::string& key)
{
    if (m_pDifTable != nullptr && m_pDifTable->Delete(key.c_str()) == k_iDbOk)
        _Say("DIF delete: " + key);
    else
        _Say("DIF delete failed for: " + key);
}

void VEKUpdate::_FlavorCommand(int iCommand)
{
    if (iCommand == k_iCSExpireOldCommand) {
        _ExpireOldMovies();
        return;
    }
    // The parameters, each a word of at most 254 characters.
    std::string params = m_pszParams;
    m_pParser->ParserStr(params.data());
    std::vector<std::string> words;
    for (const char* pszWord; words.size() < 4 && (pszWord = m_pParser->ParserGetNextSymbol(" ")) != nullptr;)
        words.emplace_back(std::string(pszWord).substr(0, k_iParamsSize - 1));
    size_t iNeeded = 1;
    if (iCommand == k_iCSAppendCommand)
        iNeeded = 2;
    else if (iCommand == k_iCSCreateMvCommand)
        iNeeded = 3;
    // Each refusal is reported and acknowledged: the daemon goes on with the next command.
    const auto refuse = [this](const std::string& why) {
        _Say(std::string("VEKUpdate::Run(): ") + m_szCommand + ": " + why + ", nothing done.");
    };
    if (words.size() < iNeeded) {
        refuse("missing parameters");
        return;
    }
    // The flavour names become parts of record keys; CS_DELETE_MV only
    // removes, and checks its name as a file name of the movies folder.
    if (iCommand != k_iCSDeleteMvCommand)
        for (size_t i = 0; i < (iCommand == k_iCSAppendCommand ? 2u : 1u); ++i)
            if (!_IsFlavorName(words[i])) {
                refuse("flavour name [" + words[i] + "] refused: at most " + std::to_string(k_iMaxFlavorName) +
                       " visible characters, none of \"',;=/\\*?");
                return;
            }
    switch (iCommand) {
    case k_iCSClearCommand: ClearFlavorDifs(words[0].c_str()); break;
    case k_iCSAppendCommand: _AppendFlavorCommand(words[0].c_str(), words[1].c_str()); break;
    case k_iCSCreateMvCommand: {
        int iSeconds = 0;
        int iFourth = 0;
        if (vek::ReadInt(words[2], 0, k_iMaxFlavorSeconds, iSeconds) != vek::NumberRead::k_Ok) {
            refuse(vek::NumberRefusal("seconds", words[2], 0, k_iMaxFlavorSeconds));
            return;
        }
        if (words.size() > 3 && vek::ReadInt(words[3], INT_MIN, INT_MAX, iFourth) != vek::NumberRead::k_Ok) {
            refuse(vek::NumberRefusal("fourth number", words[3], INT_MIN, INT_MAX));
            return;
        }
        CreateMovieDifs(words[0].c_str(), words[1].c_str(), iSeconds, iFourth);
        break;
    }
    case k_iCSDeleteMvCommand: DeleteMovie(words[0].c_str()); break;
    default: break;
    }
}

void VEKUpdate::ClearFlavorDifs(const char* pszFlavor)
{
    constexpr const char* k_szPrefix = "VEKUpdate::ClearFlavorDifs(): ";
    for (const char* pszKind : k_aszKinds)
        _WriteFlavor(_Key("c_%s_%s_num", pszFlavor, pszKind), "0", true, k_szPrefix);
    _WriteFlavor(_Key("c_%s_duration", pszFlavor), "0", false, k_szPrefix);
    _WriteFlavor(_Key("c_flavor_%s", pszFlavor), pszFlavor, false, k_szPrefix);
}

bool VEKUpdate::_FlavorNumber(const vek::RecordNumber& row, const std::string& key, int& iValue)
{
    // Read under the record's row as the engine's LOAD reads it (an empty
    // value, also an expired one, counts as 0), in whole seconds.
    const std::string text = m_dif_rec.szData;
    if (vek::RecordWholeInt(row, text, iValue) == vek::NumberRead::k_Ok)
        return true;
    _Say("VEKUpdate::Run(): CS_APPEND: " + vek::RangeRefusal(key, text, row.range));
    return false;
}

void VEKUpdate::_AppendFlavorCommand(const char* pszTarget, const char* pszSource)
{
    const std::string durationKey = _Key("c_%s_duration", pszTarget);
    if (!_Read(durationKey)) {
        _Say("VEKUpdate::Run(): CS_APPEND: no record " + durationKey + ", nothing done.");
        return;
    }
    int iDuration = 0;
    if (!_FlavorNumber(vek::k_rnFlavorLength, durationKey, iDuration)) {
        _Say("VEKUpdate::Run(): CS_APPEND: nothing done.");
        return;
    }
    // Every list is read and checked first: a refusal leaves the target as
    // it was. The check reads quietly; the copies below read again and say
    // once what they miss.
    FlavorListCopy copies[3];
    for (size_t i = 0; i < 3; ++i) {
        copies[i].pszKind = k_aszKinds[i];
        if (!_ReadFlavorList(pszTarget, pszSource, copies[i], true)) {
            _Say("VEKUpdate::Run(): CS_APPEND: nothing done.");
            return;
        }
    }
    // Only the products' durations add to the flavour's, which stays a
    // length its row takes.
    const long long llTotal = iDuration + copies[0].llSum;
    if (llTotal < 0 || llTotal > k_iMaxFlavorLength) {
        _Say("VEKUpdate::Run(): CS_APPEND: " + durationKey + " would become " + std::to_string(llTotal) +
             " seconds, not from 0 to " + std::to_string(k_iMaxFlavorLength) + ", nothing done.");
        return;
    }
    // The checked lists are copied one by one; each copy reads its list
    // afresh, as the check above found it.
    const int iTotal = iDuration + AppendFlavor(pszTarget, pszSource, "product");
    AppendFlavor(pszTarget, pszSource, "sensor");
    AppendFlavor(pszTarget, pszSource, "misc");
    _WriteFlavor(durationKey, std::to_string(iTotal));
}

bool VEKUpdate::_ReadFlavorList(const char* pszTarget, const char* pszSource, FlavorListCopy& copy, bool bQuiet)
{
    const char* pszKind = copy.pszKind;
    std::string key = _Key("c_%s_%s_num", pszTarget, pszKind);
    if (!_Read(key, bQuiet))
        return true;
    if (!_FlavorNumber(vek::k_rnFlavorSlots, key, copy.iNext))
        return false;
    key = _Key("c_%s_%s_num", pszSource, pszKind);
    if (!_Read(key, bQuiet))
        return true;
    int iCount = 0;
    if (!_FlavorNumber(vek::k_rnFlavorSlots, key, iCount))
        return false;
    copy.bPresent = true;
    key = _Key("c_%s_%s_start", pszSource, pszKind);
    if (_Read(key, bQuiet)) {
        copy.start = m_dif_rec.szData;
        int iStart = 0;
        if (!_FlavorNumber(vek::k_rnFlavorStart, key, iStart))
            return false;
        copy.bStart = true;
        copy.llSum += iStart;
    }
    for (int i = 0; i < iCount; ++i) {
        key = _Key("c_%s_%s_duration_%02d", pszSource, pszKind, i);
        if (!_Read(key, bQuiet))
            break;
        int iDuration = 0;
        if (!_FlavorNumber(vek::k_rnFlavorLength, key, iDuration))
            return false;
        if (!_Read(_Key("c_%s_%s_%02d", pszSource, pszKind, i), bQuiet))
            break;
        copy.entries.emplace_back(m_dif_rec.szData, iDuration);
        copy.llSum += iDuration;
    }
    const std::string prefix = std::string("VEKUpdate::Run(): CS_APPEND: ") + pszTarget + "'s " + pszKind + " list ";
    const size_t iSlots = static_cast<size_t>(copy.iNext) + copy.entries.size();
    if (iSlots > static_cast<size_t>(k_iMaxFlavorSlots)) {
        _Say(prefix + "would hold " + std::to_string(iSlots) + " slots, more than " +
             std::to_string(k_iMaxFlavorSlots));
        return false;
    }
    if (copy.llSum > k_iMaxFlavorSeconds) {
        _Say(prefix + "would gain " + std::to_string(copy.llSum) + " seconds, more than " +
             std::to_string(k_iMaxFlavorSeconds));
        return false;
    }
    // The longest key written: the last slot's duration, in three digits from slot 100 on.
    if (!copy.entries.empty() &&
        !record_key::IsSafeKey(_Key("c_%s_%s_duration_%02d", pszTarget, pszKind, static_cast<int>(iSlots) - 1))) {
        _Say(prefix + "would need keys longer than " + std::to_string(record_key::k_iMaxLength) + " characters");
        return false;
    }
    return true;
}

int VEKUpdate::AppendFlavor(const char* pszTarget, const char* pszSource, const char* pszKind)
{
    FlavorListCopy copy;
    copy.pszKind = pszKind;
    if (!_ReadFlavorList(pszTarget, pszSource, copy, false) || !copy.bPresent)
        return 0;
    _WriteFlavorList(pszTarget, copy);
    return static_cast<int>(copy.llSum);
}

void VEKUpdate::_WriteFlavorList(const char* pszTarget, const FlavorListCopy& copy)
{
    if (!copy.bPresent)
        return;
    const char* pszKind = copy.pszKind;
    if (copy.bStart)
        _WriteFlavor(_Key("c_%s_%s_start", pszTarget, pszKind), copy.start);
    int iNext = copy.iNext;
    for (const auto& [entry, iDuration] : copy.entries) {
        _WriteFlavor(_Key("c_%s_%s_%02d", pszTarget, pszKind, iNext), entry);
        _WriteFlavor(_Key("c_%s_%s_duration_%02d", pszTarget, pszKind, iNext), std::to_string(iDuration));
        ++iNext;
    }
    _WriteFlavor(_Key("c_%s_%s_num", pszTarget, pszKind), std::to_string(iNext));
}

int VEKUpdate::CreateMovieDifs(const char* pszFlavor, const char* pszMovie, int iSeconds, int iFourth)
{
    _Say(std::string("CreateMovieDifs|") + pszFlavor + "|" + pszMovie + "|" + std::to_string(iSeconds) + "|" +
         std::to_string(iFourth));
    // The movie's name becomes an option of a product line: a ',' would add
    // options of its own.
    if (!namecheck::IsItemValue(pszMovie, false)) {
        _Say(std::string("VEKUpdate::CreateMovieDifs| refusing the movie name ") + pszMovie);
        return 1;
    }
    if (iSeconds < 0 || iSeconds > k_iMaxFlavorSeconds) {
        _Say("VEKUpdate::CreateMovieDifs| refusing " + std::to_string(iSeconds) + " seconds");
        return 1;
    }
    const int iLastFrame = iSeconds != 0 ? static_cast<int>(iSeconds * k_dFramesPerSecond - 1) : 0;
    const std::string seconds = std::to_string(iSeconds);
    char szLayer[1024];
    std::snprintf(szLayer, sizeof szLayer,
                  "LAYERBEGIN,STRT=[l_product_frame_start],END=[l_product_frame_end],ALP=-1,LNO=0,LTYP=7,MST=0,"
                  "MEND=%d,LNM=DoriZeviz,WID=720,HGT=480,FL=%s",
                  iLastFrame, pszMovie);
    _WriteFlavor(_Key("c_flavor_%s", pszFlavor), pszFlavor);
    _WriteFlavor(_Key("c_%s_movie_00", pszFlavor), pszMovie);
    _WriteFlavor(_Key("c_%s_product_00", pszFlavor), pszFlavor);
    _WriteFlavor(_Key("c_%s_product_duration_00", pszFlavor), seconds);
    _WriteFlavor(_Key("c_%s_product_num", pszFlavor), "1");
    _WriteFlavor(_Key("c_%s_duration", pszFlavor), seconds);
    _WriteFlavor(_Key("g_%s_0001", pszFlavor), "PRODBEGIN,PRD=Copy Split.");
    _WriteFlavor(_Key("g_%s_0002", pszFlavor), szLayer);
    _WriteFlavor(_Key("g_%s_0003", pszFlavor), "PRODENDALL");
    return 1;
}

void VEKUpdate::_RemoveMovie(const std::string& leaf)
{
    const auto name = vek::FileName::Check(leaf);
    if (name) {
        // Removed in the movies folder through its descriptor: a link at the
        // name goes, never what it leads to.
        const vek::UniqueFd movies(vek::OpenFolder(vek::FixedPath(k_szMoviesFolder)));
        if (movies.valid())
            unlinkat(movies.get(), name->str().c_str(), 0);
    } else
        _Say("VEKUpdate::DeleteMovie| not a file name of " + std::string(k_szMoviesFolder) + ", left in place: " + leaf);
}

int VEKUpdate::DeleteMovie(const char* pszFlavor)
{
    _Say(std::string("DeleteMovie|") + pszFlavor);
    if (!_IsMovieFlavor(pszFlavor)) {
        _Say(std::string("VEKUpdate::DeleteMovie| refusing the flavour name ") + pszFlavor);
        return 1;
    }
    const std::string folder = k_szMoviesFolder;
    const std::string movie = folder + "/" + pszFlavor + k_szMovieExtension;
    // The flavour name was checked: a plain file name in the movies folder.
    const std::string leaf = std::string(pszFlavor) + k_szMovieExtension;
    for (const char* pszLeftover : {".xfer", ".logA"}) {
        const std::string path = movie + pszLeftover;
        _Say("VEKUpdate::DeleteMovie| Trying to unlink " + path + " if present.");
        _RemoveMovie(leaf + pszLeftover);
    }
    if (_Read(_Key("c_%s_movie_00", pszFlavor))) {
        const std::string recorded = m_dif_rec.szData;
        _Say("Deleting file " + recorded);
        // Only a movie of the movies folder is deleted, whatever the record names.
        const auto name = vek::RecordPath<vek::PathRecordId::FlavorMovie>(recorded);
        if (name && name->Folder() == folder)
            _RemoveMovie(name->Leaf());
        else
            _Say("VEKUpdate::DeleteMovie| not a movie of " + folder + ", left in place: " + recorded);
    } else {
        _Say("VEKUpdate::DeleteMovie| Filename not found in DIF, Trying to unlink by default name of " + movie);
        _RemoveMovie(leaf);
    }
    for (const char* pszFormat : {"c_flavor_%s", "c_%s_movie_00", "c_%s_product_00", "c_%s_product_duration_00",
                                  "c_%s_product_num", "c_%s_duration"})
        _Remove(_Key(pszFormat, pszFlavor));
    for (int i = 1; i <= k_iMaxProductLine; ++i) {
        const std::string key = _Key("g_%s_%04d", pszFlavor, nullptr, i);
        if (m_pDifTable == nullptr || m_pDifTable->Delete(key.c_str()) != k_iDbOk) {
            _Say("DIF delete failed for: " + key);
            break;
        }
        _Say("DIF delete: " + key);
    }
    return 1;
}

int VEKUpdate::SearchCPSPInventory(const char* pszFlavor)
{
    if (pszFlavor == nullptr)
        return -1;
    if (pszFlavor[0] == '\0')
        return -2;
    for (int i = 0;; ++i) {
        char szKey[64];
        std::snprintf(szKey, sizeof szKey, "loc_0000000_cpsp_inventory_list_%02d", i);
        if (!_Read(szKey))
            return i > 0 ? 1 : -3;
        if (m_dif_rec.szData[0] == '\0')
            return 1;
        if (std::strstr(m_dif_rec.szData, pszFlavor) != nullptr)
            return 0;
    }
}

void VEKUpdate::_ExpireOldMovies()
{
    ForEachNameWithExtension(vek::FixedPath(k_szMoviesFolder), k_szMovieExtension, "CS_EXPIRE_OLD",
                             [this](const std::string& flavor) {
                                 if (SearchCPSPInventory(flavor.c_str()) > 0) {
                                     _Say("calling DeleteMovie(" + flavor + ")");
                                     DeleteMovie(flavor.c_str());
                                 } else {
                                     _Say("leaving flavor " + flavor);
                                 }
                             });
}
