// Flavour records and copy-split movies: CS_CLEAR, CS_APPEND, CS_CREATE_MV,
// CS_DELETE_MV and CS_EXPIRE_OLD, and the forecast fix-ups after FE and F5.
#include "update/daemon/VEKUpdate.h"

#include "foundation/core/NameCheck.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/VekPaths.h"
#include "foundation/dirsort/DirSort.h"
#include "foundation/log/Console.h"
#include "update/daemon/ForecastFixUps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* k_aszKinds[] = {"product", "sensor", "misc"};
constexpr const char* k_szMovieExtension = ".mv";
constexpr int k_iMaxProductLine = 9999;
constexpr double k_dFramesPerSecond = 29.97;

std::string _Key(const char* pszFormat, const char* pszFirst, const char* pszSecond = nullptr, int iNumber = 0)
{
    char szKey[256];
    if (pszSecond != nullptr)
        std::snprintf(szKey, sizeof szKey, pszFormat, pszFirst, pszSecond, iNumber);
    else
        std::snprintf(szKey, sizeof szKey, pszFormat, pszFirst, iNumber);
    return szKey;
}

// A flavour name that also names files in the movies folder.
bool _IsMovieFlavor(const char* pszFlavor)
{
    return namecheck::IsPlainFileName(pszFlavor) && !namecheck::HasControlCharacter(pszFlavor);
}

}  // namespace

void VEKUpdate::UpdateForecastData() { ForecastFixUps(m_pDifTable).Run(vek::Now()); }

bool VEKUpdate::_Read(const std::string& key) { return GetDifRec(key.c_str()) == 0; }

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
    if (words.size() < iNeeded) {
        // Reported and acknowledged: the daemon goes on with the next command.
        _Say(std::string("VEKUpdate::Run(): ") + m_szCommand + ": missing parameters, nothing done.");
        return;
    }
    switch (iCommand) {
    case k_iCSClearCommand: ClearFlavorDifs(words[0].c_str()); break;
    case k_iCSAppendCommand: _AppendFlavorCommand(words[0].c_str(), words[1].c_str()); break;
    case k_iCSCreateMvCommand:
        CreateMovieDifs(words[0].c_str(), words[1].c_str(), std::atoi(words[2].c_str()),
                        words.size() > 3 ? std::atoi(words[3].c_str()) : 0);
        break;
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

void VEKUpdate::_AppendFlavorCommand(const char* pszTarget, const char* pszSource)
{
    const std::string durationKey = _Key("c_%s_duration", pszTarget);
    if (!_Read(durationKey)) {
        _Say("VEKUpdate::Run(): CS_APPEND: no record " + durationKey + ", nothing done.");
        return;
    }
    int iTotal = std::atoi(m_dif_rec.szData);
    iTotal += AppendFlavor(pszTarget, pszSource, "product");
    AppendFlavor(pszTarget, pszSource, "sensor");
    AppendFlavor(pszTarget, pszSource, "misc");
    _WriteFlavor(durationKey, std::to_string(iTotal));
}

int VEKUpdate::AppendFlavor(const char* pszTarget, const char* pszSource, const char* pszKind)
{
    if (!_Read(_Key("c_%s_%s_num", pszTarget, pszKind)))
        return 0;
    int iNext = std::atoi(m_dif_rec.szData);
    if (!_Read(_Key("c_%s_%s_num", pszSource, pszKind)))
        return 0;
    const int iCount = std::atoi(m_dif_rec.szData);
    int iSum = 0;
    if (_Read(_Key("c_%s_%s_start", pszSource, pszKind))) {
        const std::string start = m_dif_rec.szData;
        iSum += std::atoi(start.c_str());
        _WriteFlavor(_Key("c_%s_%s_start", pszTarget, pszKind), start);
    }
    for (int i = 0; i < iCount; ++i) {
        if (!_Read(_Key("c_%s_%s_duration_%02d", pszSource, pszKind, i)))
            break;
        const int iDuration = std::atoi(m_dif_rec.szData);
        if (!_Read(_Key("c_%s_%s_%02d", pszSource, pszKind, i)))
            break;
        const std::string entry = m_dif_rec.szData;
        _WriteFlavor(_Key("c_%s_%s_%02d", pszTarget, pszKind, iNext), entry);
        _WriteFlavor(_Key("c_%s_%s_duration_%02d", pszTarget, pszKind, iNext), std::to_string(iDuration));
        iSum += iDuration;
        ++iNext;
    }
    _WriteFlavor(_Key("c_%s_%s_num", pszTarget, pszKind), std::to_string(iNext));
    return iSum;
}

int VEKUpdate::CreateMovieDifs(const char* pszFlavor, const char* pszMovie, int iSeconds, int iFourth)
{
    _Say(std::string("CreateMovieDifs|") + pszFlavor + "|" + pszMovie + "|" + std::to_string(iSeconds) + "|" +
         std::to_string(iFourth));
    // The movie's name becomes an option of a product line: a ',' would add
    // options of its own.
    if (std::strchr(pszMovie, ',') != nullptr || namecheck::HasControlCharacter(pszMovie)) {
        _Say(std::string("VEKUpdate::CreateMovieDifs| refusing the movie name ") + pszMovie);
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

int VEKUpdate::DeleteMovie(const char* pszFlavor)
{
    _Say(std::string("DeleteMovie|") + pszFlavor);
    if (!_IsMovieFlavor(pszFlavor)) {
        _Say(std::string("VEKUpdate::DeleteMovie| refusing the flavour name ") + pszFlavor);
        return 1;
    }
    const std::string folder = k_szMoviesFolder;
    const std::string movie = folder + "/" + pszFlavor + k_szMovieExtension;
    for (const char* pszLeftover : {".xfer", ".logA"}) {
        const std::string path = movie + pszLeftover;
        _Say("VEKUpdate::DeleteMovie| Trying to unlink " + path + " if present.");
        unlink(vek::FixedPath(path).c_str());
    }
    if (_Read(_Key("c_%s_movie_00", pszFlavor))) {
        const std::string recorded = m_dif_rec.szData;
        _Say("Deleting file " + recorded);
        // Only a movie of the movies folder is deleted, whatever the record names.
        const size_t iSlash = recorded.rfind('/');
        if (iSlash != std::string::npos && recorded.compare(0, iSlash, folder) == 0 &&
            namecheck::IsPlainFileName(recorded.substr(iSlash + 1)))
            unlink(vek::FixedPath(recorded).c_str());
        else
            _Say("VEKUpdate::DeleteMovie| not a movie of " + folder + ", left in place: " + recorded);
    } else {
        _Say("VEKUpdate::DeleteMovie| Filename not found in DIF, Trying to unlink by default name of " + movie);
        unlink(vek::FixedPath(movie).c_str());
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
    ForEachNameWithExtension(vek::FixedPath(k_szMoviesFolder).c_str(), k_szMovieExtension, "CS_EXPIRE_OLD",
                             [this](const std::string& flavor) {
                                 if (SearchCPSPInventory(flavor.c_str()) > 0) {
                                     _Say("calling DeleteMovie(" + flavor + ")");
                                     DeleteMovie(flavor.c_str());
                                 } else {
                                     _Say("leaving flavor " + flavor);
                                 }
                             });
}
