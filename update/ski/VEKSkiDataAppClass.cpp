/*
 * Loads a delivered ski report into the records of g_pDifTable for the one area named by m_szWDA.
 * Init drives a run: it clears the previous run's records, then makes a local, a regional and an
 * advertised-resort pass. The report is read strictly forward through _ReadLine, so the section
 * readers must run in the order the sections stand in it. They fill the member lists,
 * nGetFinalData joins resort codes to report rows, and Update_Append_DIF writes the result.
 * m_stDif is one shared record buffer that each table read or write overwrites, so callers copy
 * out what they need first.
 */
#include "update/ski/VEKSkiDataAppClass.h"

#include "foundation/core/NumberText.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/VekPaths.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/db/RecordKey.h"
#include "foundation/log/Console.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace {

constexpr char k_szErrorLog[] = "/zdn/log/SkiData_ERROR.log";
constexpr const char* k_szWdaKey = "loc_0000000_wda_id";
constexpr const char* k_szTimeLabelKey = "loc_0000000_ski_time_label";
constexpr const char* k_szLastRunLocal = "l_ski_lastrun_rescode_lo";
constexpr const char* k_szLastRunRegional = "l_ski_lastrun_rescode_re";
constexpr const char* k_szEndMark = "*****";
// A report row has at least this many characters.
constexpr size_t k_iRowLength = 70;
// The longest code a list or key takes (its field less the terminator).
constexpr size_t k_iMaxCode = 7;

// The tokens of a text between any of the delimiters; empty ones skipped.
std::vector<std::string> Tokens(const char* pszText, const char* pszDelims)
{
    // Since empty pieces are skipped, a returned token has at least one character, and callers may
    // look at token[0] unchecked. Example: "12  CO01" split on spaces gives "12" and "CO01".
    std::vector<std::string> tokens;
    const char* p = pszText;
    while (*p != '\0') {
        p += std::strspn(p, pszDelims);
        if (*p == '\0')
            break;
        const size_t n = std::strcspn(p, pszDelims);
        tokens.emplace_back(p, n);
        p += n;
    }
    return tokens;
}

// The characters of line[from..to] other than those in pszSkip.
std::string Without(const char* pszLine, int from, int to, const char* pszSkip)
{
    // Both ends are inclusive and count from zero. strchr also matches the terminator of pszSkip,
    // so a NUL inside the range is dropped as well.
    std::string out;
    for (int i = from; i <= to; ++i)
        if (std::strchr(pszSkip, pszLine[i]) == nullptr)
            out += pszLine[i];
    return out;
}

// Columns from..to where runs of spaces shrink to one: a character is taken
// unless it and the one before it are both spaces.
std::string SpaceRule(const char* pszLine, int from, int to)
{
    // The character before the range is looked at too, so from must be at least 1. If that one is
    // a space, leading spaces of the range vanish entirely, and an all-blank range then gives an
    // empty string.
    std::string out;
    for (int i = from; i <= to; ++i)
        if (!(pszLine[i] == ' ' && pszLine[i - 1] == ' '))
            out += pszLine[i];
    return out;
}

// Per-resort record keys, in the order they are written.
struct ResortKey {
    // The format takes the resort code as its single %s; the failure text is what the log gets
    // when writing that key fails.
    const char* pszFormat;
    const char* pszFailure;
};
// The position of an entry pairs it with the value at the same index of apszValues in
// Update_Append_DIF. Add, remove or move an entry in both places together.
constexpr ResortKey k_aResortKeys[] = {
    {"loc_000%s_ski_area_code", "Error in Update_Append_DIF(), loc_0000000_ski_area_code"},
    {"loc_000%s_ski_area_name", "Error in Update_Append_DIF(), loc_0000000_ski_area_name"},
    {"loc_000%s_ski_snow_surface_condition", "Error in Update_Append_DIF(), loc_0000000_snow_surface_condition "},
    {"loc_000%s_ski_snow_surf_cond", "Error in Update_Append_DIF(), loc_0000000_snow_surf_cond"},
    {"loc_000%s_ski_new_snow", "Error in Update_Append_DIF(), loc_0000000_new_snow"},
    {"loc_000%s_ski_snow_base_min", "Error in Update_Append_DIF(), loc_0000000_snow_base_min"},
    {"loc_000%s_ski_snow_base_max", "Error in Update_Append_DIF(), loc_0000000_snow_base_max"},
    {"loc_000%s_ski_trails_open", "Error in Update_Append_DIF(), trails_open_re"},
    {"loc_000%s_ski_comment", "Error in Update_Append_DIF(), ski comment"},
};
// The clean-up deletes these (the surface code lapses with its expiration).
constexpr const char* k_aDeletedKeys[] = {
    "loc_000%s_ski_area_code",   "loc_000%s_ski_area_name",     "loc_000%s_ski_snow_surface_condition",
    "loc_000%s_ski_new_snow",    "loc_000%s_ski_snow_base_min", "loc_000%s_ski_snow_base_max",
    "loc_000%s_ski_trails_open", "loc_000%s_ski_comment",
};

// The record key of a resort: false when its code makes no key that is safe
// to write (a blank, a quote, ';', '=', '/' and the like, or too long).
bool ResortKey(const char* pszFormat, const char* pszCode, std::string& key)
{
    // Code "CO01" with "loc_000%s_ski_new_snow" gives "loc_000CO01_ski_new_snow". From this
    // definition on, the bare name ResortKey means the function; the table's type must then be
    // written as struct ResortKey.
    char szKey[256];
    std::snprintf(szKey, sizeof szKey, pszFormat, pszCode);
    key = szKey;
    return record_key::IsSafeKey(key);
}

// The spaces in pszCode are part of what is searched for, and they keep short codes apart: " P "
// does not match inside " PP ". The leading spaces of pszText go into the record unchanged.
struct Surface {
    const char* pszCode;
    const char* pszText;
};
// The first entry found anywhere in the field wins, so order decides when a field holds several
// codes: "PP  MM  " yields the packed powder text. Entries without a leading space can also match
// at the very first column of the field.
constexpr Surface k_aSurfaces[] = {
    {"PP ", " PACKED POWDER"},   {" P ", "   POWDER SNOW"},  {"MM ", "  MACHINE MADE"},    {"HP ", "     HARD PACK"},
    {"PK ", "        PACKED"},   {"VG ", " VAR. GRANULAR"},  {" W ", "           WET"},    {" IC ", "           ICY"},
    {" CN ", "     CORN SNOW"},  {" SP ", "   SPRING COND"}, {" MG ", " MACHINE GROOM"},   {" VR ", "      VARIABLE"},
    {" WB ", "    WIND BLOWN"},  {" BS ", "    BARE SPOTS"}, {" TH ", "    THIN COVER"},   {" LTD ", "       LIMITED"},
    {" OBS ", "     OBSTACLES"}, {" SM ", "    SNOWMAKING"}, {" LG ", "LOOSE GRANULAR"},   {" GR ", "      GRANULAR"},
    {" FG ", "  FROZEN GRAIN"},  {" GM ", "       GROOMED"}, {" CALL ", "    CALL AHEAD"}, {" C ", "    CLOSED"},
    {" N ", "     NO REPORT"},
};

}  // namespace

VEKSkiDataAppClass::VEKSkiDataAppClass()
{
    std::memset(&m_stDif, 0, sizeof m_stDif);
    std::memset(m_szWDA, 0, sizeof m_szWDA);
    std::memset(m_szLine, 0, sizeof m_szLine);
}

// _CloseRun can be called repeatedly, so it does no harm here after Init has already closed the
// run.
VEKSkiDataAppClass::~VEKSkiDataAppClass() { _CloseRun(); }

// The text goes through "%s" because it may hold report data, where a percent sign must not be
// taken as a format directive.
void VEKSkiDataAppClass::_Console(const std::string& text) { vek::ConsoleOut("%s\n", text.c_str()); }

void VEKSkiDataAppClass::_Log(const std::string& text)
{
    // Init carries on when the log cannot be opened, so every log call has to tolerate a missing
    // file.
    if (!m_errorLog.valid())
        return;
    const std::string line = text + "\n";
    vek::WriteFull(m_errorLog.get(), line.data(), line.size());
}

void VEKSkiDataAppClass::_Both(const std::string& text)
{
    _Console(text);
    _Log(text);
}

void VEKSkiDataAppClass::_Put(char* pszField, size_t n, const std::string& text, const char* pszName)
{
    // A value of exactly n characters is already too long, since the terminator needs one place.
    // The cut is reported and the row is still used.
    if (text.size() >= n)
        _Both(std::string("Ski field ") + pszName + " cut to " + std::to_string(n - 1) + " characters: " + text);
    std::snprintf(pszField, n, "%s", text.c_str());
}

// Leaves the next line in m_szLine, always terminated, and returns false once the stream can give
// no more. A report ending in a newline yields one last empty line with a true result, so the
// callers must tolerate empty lines.
bool VEKSkiDataAppClass::_ReadLine()
{
    std::memset(m_szLine, 0, sizeof m_szLine);
    if (!m_ifSkiData.is_open() || !m_ifSkiData.good())
        return false;
    std::string line;
    std::getline(m_ifSkiData, line);
    if (line.size() >= sizeof m_szLine) {
        _Both("Ski data line longer than " + std::to_string(sizeof m_szLine - 1) +
              " characters cut: " + line.substr(0, 40) + "...");
        // One byte is held back so that the zeroed buffer still ends the string after the copy.
        // The rest of the overlong line is dropped, not delivered as a further line.
        line.resize(sizeof m_szLine - 1);
    }
    std::memcpy(m_szLine, line.data(), line.size());
    return true;
}

int VEKSkiDataAppClass::_WriteDif(const char* pszKey, const char* pszValue, uint32_t ulExpires)
{
    // The buffer is cleared before the arguments are copied in, so neither pszKey nor pszValue may
    // point into m_stDif. Values longer than a field are cut by snprintf.
    std::memset(&m_stDif, 0, sizeof m_stDif);
    std::snprintf(m_stDif.szProductID, sizeof m_stDif.szProductID, "%s", pszKey);
    std::snprintf(m_stDif.szData, sizeof m_stDif.szData, "%s", pszValue);
    m_stDif.ulExpirationDate = ulExpires;
    if (g_pDifTable == nullptr)
        return k_iDbNoKit;
    return g_pDifTable->Update(m_stDif.szProductID, m_stDif);
}

int VEKSkiDataAppClass::_FindRead(const char* pszKey, bool* pbFound)
{
    *pbFound = false;
    // pbFound separates two failures that callers treat differently: false means there is no such
    // record or no table, while true with a result other than k_iDbOk means the record exists but
    // could not be read.
    if (g_pDifTable == nullptr)
        return k_iDbNoKit;
    int iResult = g_pDifTable->Find(pszKey);
    if (iResult != k_iDbOk)
        return iResult;
    *pbFound = true;
    std::memset(&m_stDif, 0, sizeof m_stDif);
    iResult = g_pDifTable->Read(&m_stDif);
    // The record comes from the table, so the end of its text is forced here; callers use strlen
    // and "%s" on szData.
    m_stDif.szData[sizeof m_stDif.szData - 1] = '\0';
    return iResult;
}

void VEKSkiDataAppClass::_CloseRun()
{
    m_lstRegCodeWDA.clear();
    m_lstRegCodeResCode.clear();
    m_lstSkiData.clear();
    m_lstFinalSkiData.clear();
    if (m_ifSkiData.is_open())
        m_ifSkiData.close();
    // Closing does not reset the stream's end-of-file or error bits. Without this, _ReadLine would
    // refuse to read in a later run with the same object.
    m_ifSkiData.clear();
    // Messages meant for the log must be sent before this point; afterwards _Both reaches only the
    // console.
    m_errorLog.reset();
}

// Returns k_iDone after all three passes, or k_iFailed at the first step that fails. A pass that
// merely finds no resorts returns k_iNothing, which does not stop the run, and the results of the
// advertised pass are not examined.
int VEKSkiDataAppClass::Init(const char* pszPath)
{
    _Console("Opening error log file SkiData_ERROR.log ");
    // Every run empties the log; whatever else stands at its name (a link, a
    // FIFO) is replaced by the unit's own file, never written through.
    m_errorLog.reset(vek::OpenOwnFile(vek::FixedPath(k_szErrorLog), O_WRONLY | O_TRUNC, 0666));
    if (!m_errorLog.valid()) {
        vek::ConsoleErr("Error in opening Error log file :: %s\n", std::strerror(errno));
        _Console("Continue Processing... ");
    }
    // The report is delivered from outside: a link or a FIFO planted at its
    // name is refused, never followed or waited on.
    const auto report = vek::ReadName::Check(pszPath);
    const int iFd = report ? vek::OpenOutsideFile(*report, O_RDONLY) : -1;
    // errno is saved at once, before Attach or the console output can change it. A name refused by
    // the check never reached an open call and has no errno of its own, so EACCES stands in for
    // it.
    const int iErr = report ? errno : EACCES;
    m_ifSkiData.Attach(iFd);
    if (!m_ifSkiData.is_open()) {
        _Console(std::string("Error in opening ski data file ") + pszPath + "   :");
        vek::ConsoleErr("Error in opening ski data file: : %s\n", std::strerror(iErr));
        _CloseRun();
        return k_iFailed;
    }
    // The message goes out before _CloseRun because that call also closes the error log.
    const auto fail = [this](const char* pszMessage) {
        _Both(pszMessage);
        _CloseRun();
        return k_iFailed;
    };
    // The area code must be known before any pass, since nParseSkiData looks it up to find the
    // region.
    if (ReadWDAFromDIF() != k_iDone) {
        _Console("Error in reading WDA from DIF ");
        _CloseRun();
        return k_iFailed;
    }
    // This has to come before the passes: Update_Append_DIF overwrites the two last-run lists that
    // tell the clean-up which resorts to delete.
    if (DeleteLastRunDIF_Entries() != k_iDone) {
        _Console("Error in Deleting old entries from DIF");
        _CloseRun();
        return k_iFailed;
    }
    _Both(std::string("WDA  = ") + m_szWDA);

    // The type selects which last-run list Update_Append_DIF writes, so it is set before each
    // pass.
    m_cUpdateType = 'L';
    _Both(std::string("Updating Local ski data. Type = ") + m_cUpdateType);
    if (Read_RegCode_WDA() == k_iFailed)
        return fail("Error in  Read_RegCode_WDA - Local ");
    if (Read_RegCode_ResCode() == k_iFailed)
        return fail("Error in  Read_RegCode_ResCode - Local ");
    if (Read_Ski_Data() == k_iFailed)
        return fail("Error in  Read_Ski_Data - Local ");
    if (nParseSkiData() == k_iFailed)
        return fail("Error in  nParseSkiData - Local ");

    // Only the resort codes and the joined rows are dropped. The area pairs and report rows from
    // the local pass are kept, because the regional pass reads just a second resort list and joins
    // it to the same rows.
    EraseLists();
    m_cUpdateType = 'R';
    _Both(std::string("Updating Regional ski data. Type = ") + m_cUpdateType);
    if (Read_RegCode_ResCode() == k_iFailed)
        return fail("Error in  Read_RegCode_ResCode - Regional ");
    if (nParseSkiData() == k_iFailed)
        return fail("Error in  nParseSkiData - Regional ");

    // 'A' makes Update_Append_DIF write no last-run list. The lists are emptied again so that
    // regional resorts are not written a second time along with the advertised ones.
    m_cUpdateType = 'A';
    EraseLists();
    Read_Ski_Ad_Resorts();
    Get_Resort_Data();

    _CloseRun();
    _Console(std::string("Deleting the data file ") + pszPath);
    // Reached only on success; after a failure the report stays where it is.
    vek::RemoveGivenFile(pszPath);
    return k_iDone;
}

int VEKSkiDataAppClass::ReadWDAFromDIF()
{
    bool bFound = false;
    const int iResult = _FindRead(k_szWdaKey, &bFound);
    if (!bFound) {
        _Both("Error in Find(WDA_LIST_MARKER) ");
        return k_iFailed;
    }
    if (iResult != k_iDbOk) {
        _Both("Error reading the WDA_LIST_MARKER, Read(&m_stDif)");
        return k_iFailed;
    }
    // A code that is too long is refused rather than cut, since a shortened one could match a
    // different area in the report.
    if (std::strlen(m_stDif.szData) > k_iMaxCode) {
        _Both(std::string("WDA longer than 7 characters refused: ") + m_stDif.szData);
        return k_iFailed;
    }
    std::snprintf(m_szWDA, sizeof m_szWDA, "%s", m_stDif.szData);
    return k_iDone;
}

int VEKSkiDataAppClass::DeleteLastRunDIF_Entries()
{
    // Both lists are read into strings before anything is deleted. An unreadable list thus ends
    // the step with no record removed, and the second read can reuse m_stDif.
    struct LastRun {
        const char* pszKey;
        const char* pszMissing;
        const char* pszUnreadable;
        std::string codes;
    } aRuns[] = {
        {k_szLastRunLocal, "Error in Find(LAST_RUN_RESCODE_LO) ",
         "Error reading the LAST_RUN_RESCODE_LO, Read(&m_stDif)", ""},
        {k_szLastRunRegional, "Error in Find(LAST_RUN_RESCODE_RE) ",
         "Error reading the LAST_RUN_RESCODE_RE, Read(&m_stDif)", ""},
    };
    for (LastRun& run : aRuns) {
        bool bFound = false;
        const int iResult = _FindRead(run.pszKey, &bFound);
        if (!bFound) {
            _Both(run.pszMissing);
            // A missing list is reported but is no failure; a first run, for instance, has none
            // yet, and its codes simply stay empty.
            continue;
        }
        if (iResult != k_iDbOk) {
            _Both(run.pszUnreadable);
            return k_iFailed;
        }
        run.codes = m_stDif.szData;
    }
    for (const LastRun& run : aRuns)
        for (const std::string& code : Tokens(run.codes.c_str(), " ")) {
            for (const char* pszFormat : k_aDeletedKeys) {
                std::string key;
                if (!ResortKey(pszFormat, code.c_str(), key)) {
                    _Both("Resort code makes no record key: [" + code + "]");
                    // The check depends on the code, so the remaining formats are passed over and
                    // work resumes with the next code.
                    break;
                }
                // The result is ignored on purpose of order: a code on both lists is processed
                // twice, and the second time its records are already gone.
                DeleteDIF_Entries(key.c_str());
            }
        }
    return k_iDone;
}

int VEKSkiDataAppClass::DeleteDIF_Entries(const char* pszKey)
{
    // Looking the key up first tells an absent record, which gives k_iFailed, from a delete that
    // went wrong, which is only reported.
    if (g_pDifTable == nullptr || g_pDifTable->Find(pszKey) != k_iDbOk) {
        _Both(std::string("Can not Find old DIF value to delete:  ") + pszKey);
        return k_iFailed;
    }
    if (g_pDifTable->Delete(pszKey) != k_iDbOk)
        _Both(std::string("Error in deleting DIF value written during last update ") + pszKey);
    return k_iDone;
}

int VEKSkiDataAppClass::Read_Ski_Ad_Resorts()
{
    // Keys run from s_001skib_resort_code upwards and the first gap ends the list, so the records
    // must be numbered without holes. An unreadable or overlong entry is skipped and does not end
    // it.
    for (int n = 1; n <= 999; ++n) {
        char szKey[32];
        std::snprintf(szKey, sizeof szKey, "s_%03dskib_resort_code", n);
        bool bFound = false;
        const int iResult = _FindRead(szKey, &bFound);
        if (!bFound)
            return 0;
        if (iResult != k_iDbOk)
            continue;
        if (std::strlen(m_stDif.szData) > k_iMaxCode) {
            _Both(std::string("Advertised resort code longer than 7 characters refused: ") + m_stDif.szData);
            continue;
        }
        // The region stays 0 here; that does not matter because Get_Resort_Data takes every pair
        // without comparing regions.
        Struct_RegCode_ResCode pair{};
        std::snprintf(pair.szResCode, sizeof pair.szResCode, "%s", m_stDif.szData);
        m_lstRegCodeResCode.push_back(pair);
        _Console(std::string("RESORT CODE = ") + pair.szResCode);
    }
    return 0;
}

// Goes from area to region to resorts: the first pair carrying m_szWDA gives the region, and each
// resort of that region is joined to its report row. With pairs 12/ABC and resorts 12/CO01 and
// 15/UT01, area ABC selects only CO01.
int VEKSkiDataAppClass::nParseSkiData()
{
    const Struct_RegCode_WDA* pFound = nullptr;
    for (const Struct_RegCode_WDA& pair : m_lstRegCodeWDA)
        if (std::strcmp(pair.szWDA, m_szWDA) == 0) {
            pFound = &pair;
            break;
        }
    if (pFound == nullptr) {
        _Both(std::string("The Nexo WDA ") + m_szWDA + " not found in input data files. ");
        return k_iFailed;
    }
    m_nRegionCode = pFound->nRegCode;
    _Log("Region Code = " + std::to_string(m_nRegionCode));
    bool bSelected = false;
    for (const Struct_RegCode_ResCode& pair : m_lstRegCodeResCode)
        if (pair.nRegCode == m_nRegionCode) {
            nGetFinalData(pair.szResCode);
            // Set even when the resort has no report row, so k_iNothing means the region has no
            // resorts listed, not that their data is absent.
            bSelected = true;
        }
    if (!bSelected) {
        _Both(std::string(" No resort found for the Nexo WDA ") + m_szWDA);
        _Both(" and Region Code " + std::to_string(m_nRegionCode));
        // Returns before Update_Append_DIF, so the last-run list of this pass is left as it was.
        return k_iNothing;
    }
    if (Update_Append_DIF() == k_iFailed) {
        _Both("Error during DIF Update ");
        return k_iFailed;
    }
    return k_iDone;
}

int VEKSkiDataAppClass::Get_Resort_Data()
{
    // Unlike nParseSkiData there is no region filter: advertised resorts may lie anywhere in the
    // report.
    for (const Struct_RegCode_ResCode& pair : m_lstRegCodeResCode)
        nGetFinalData(pair.szResCode);
    if (m_lstRegCodeResCode.empty()) {
        _Both(std::string(" No resort found for Ski Ad data for Nexo WDA ") + m_szWDA);
        return k_iNothing;
    }
    if (Update_Append_DIF() == k_iFailed) {
        _Both("Error during DIF Update from Get_Resort_Data");
        return k_iFailed;
    }
    return k_iDone;
}

// Copies the first report row with exactly this code to the final list and returns 1, or logs the
// miss and returns 0. Rows carry the first four characters of their line as code, so a listed code
// must equal those.
int VEKSkiDataAppClass::nGetFinalData(const char* pszResCode)
{
    for (const Struct_SkiData& row : m_lstSkiData)
        if (std::strcmp(row.szResCode, pszResCode) == 0) {
            Struct_Final_Ski_Data final;
            // Assigns only the base part, which holds everything taken from the report row.
            static_cast<Struct_SkiData&>(final) = row;
            m_lstFinalSkiData.push_back(final);
            return 1;
        }
    _Log(std::string("No Weather data found for RES CODE: ") + pszResCode);
    return 0;
}

// Writes one record per entry of k_aResortKeys for each final row, then, except for advertised
// resorts, the list of codes that DeleteLastRunDIF_Entries uses in the next run. The first failed
// write ends the method.
int VEKSkiDataAppClass::Update_Append_DIF()
{
    const uint32_t ulExpires = static_cast<uint32_t>(vek::Now() + k_lExpiresIn);
    _Log("Expiration Time is " + std::to_string(30) + " Hours ");
    std::string codes;
    for (const Struct_Final_Ski_Data& row : m_lstFinalSkiData) {
        // The code comes from the report file or an ad record: a row whose
        // keys it would spoil is left out, and so is its code from the list.
        std::string keys[std::size(k_aResortKeys)];
        // All keys of a row are built and checked before its first write, so a bad code cannot
        // leave a row half written.
        bool bKeys = true;
        for (size_t i = 0; i < std::size(k_aResortKeys) && bKeys; ++i)
            bKeys = ResortKey(k_aResortKeys[i].pszFormat, row.szResCode, keys[i]);
        if (!bKeys) {
            _Both(std::string("Resort code makes no record key, row refused: [") + row.szResCode + "]");
            continue;
        }
        // The codes are separated by one blank, which is how the clean-up splits them again.
        const std::string added = (codes.empty() ? "" : " ") + std::string(row.szResCode);
        // The strict comparison leaves room for the terminator. A whole code is left out rather
        // than cut by _WriteDif, because the clean-up would build keys from the stump. Adding "
        // CO02" to "CO01" makes 9 characters, so the field needs at least 10.
        if (codes.size() + added.size() < sizeof(DIF::szData))
            codes += added;
        else
            _Both(std::string("Resort code list full; not listed: ") + row.szResCode);
        const std::string newSnow = std::string(row.szNewSnow) + " \"";
        // szBaseMax already starts with " - ", so a minimum of 10 and a maximum of 20 give the
        // range 10 - 20 followed by an inch mark.
        const std::string baseMax = std::string(row.szBaseMin) + row.szBaseMax + " \"";
        // Same order as k_aResortKeys. The pointers into newSnow and baseMax hold only while those
        // strings live, that is, for this row.
        const char* apszValues[] = {row.szResCode,     row.szResortName, row.szSurfaceCondition,
                                    row.szSurfaceCode, newSnow.c_str(),  row.szBaseMin,
                                    baseMax.c_str(),   row.szTrailsOpen, row.szComment};
        for (size_t i = 0; i < std::size(k_aResortKeys); ++i) {
            if (_WriteDif(keys[i].c_str(), apszValues[i], ulExpires) != k_iDbOk) {
                _Log(k_aResortKeys[i].pszFailure);
                return k_iFailed;
            }
        }
    }
    // Advertised resorts leave no list behind, so the next clean-up does not reach a resort known
    // only from an ad; its records carry just their expiration time.
    if (m_cUpdateType == 'A')
        return k_iDone;
    const char* pszKey = m_cUpdateType == 'L' ? k_szLastRunLocal : k_szLastRunRegional;
    _Console("Res code in List " + codes);
    if (_WriteDif(pszKey, codes.c_str(), 0) != k_iDbOk) {
        _Both("Error in Update_Append_DIF(), LAST_RUN_RESCODE_LO(l_ski_lastrun_rescode_lo) ");
        return k_iFailed;
    }
    _Console("Update Success in writing LAST_RUN_RESCODE");
    return k_iDone;
}

void VEKSkiDataAppClass::EraseLists()
{
    // m_lstRegCodeWDA and m_lstSkiData are left alone because later passes still use them.
    m_lstRegCodeResCode.clear();
    m_lstFinalSkiData.clear();
}

int VEKSkiDataAppClass::Read_RegCode_WDA()
{
    bool bTaken = false;
    // The first line of the section is passed over unread.
    _ReadLine();
    while (_ReadLine()) {
        if (std::strstr(m_szLine, k_szEndMark) != nullptr) {
            _Console("End of Region Code WDA data ");
            break;
        }
        const std::vector<std::string> tokens = Tokens(m_szLine, " \t");
        int nRegion = 0;
        // A first token that is no number comes back from _ReadRegionCode as region 0, so this
        // test also drops heading lines. Region 0 therefore never enters the area list.
        if (tokens.size() < 2 || !_ReadRegionCode(tokens[0], INT_MIN, nRegion) || nRegion == 0)
            continue;
        if (tokens[1].size() > k_iMaxCode) {
            _Both("WDA longer than 7 characters refused: " + tokens[1]);
            continue;
        }
        Struct_RegCode_WDA pair{};
        pair.nRegCode = nRegion;
        std::snprintf(pair.szWDA, sizeof pair.szWDA, "%s", tokens[1].c_str());
        m_lstRegCodeWDA.push_back(pair);
        bTaken = true;
    }
    if (bTaken)
        return k_iDone;
    _Both("No data read from Read_RegCode_WDA ");
    return k_iFailed;
}

// Reads "region code" lines and lone codes that belong to the region last named: "12 CO01"
// followed by "CO02" puts both under region 12. Lines with three or more tokens are ignored. It
// serves both the local and the regional list, reading whichever comes next in the report.
int VEKSkiDataAppClass::Read_RegCode_ResCode()
{
    bool bTaken = false;
    // A resort-list line of one token before any region line gets region 0,
    // which no WDA pair carries, so it is never selected.
    int nRegion = 0;
    _ReadLine();
    while (_ReadLine()) {
        if (std::strstr(m_szLine, k_szEndMark) != nullptr) {
            _Console("End of Region Code Resort Code data ");
            break;
        }
        const std::vector<std::string> tokens = Tokens(m_szLine, " \t");
        const std::string* pCode = nullptr;
        if (tokens.size() == 2) {
            // The digit test comes first because _ReadRegionCode would turn a word into region 0
            // and thereby change the region for the lines that follow.
            if (!std::isdigit(static_cast<unsigned char>(tokens[0][0])) || !_ReadRegionCode(tokens[0], 0, nRegion))
                continue;
            pCode = &tokens[1];
        } else if (tokens.size() == 1) {
            pCode = &tokens[0];
        }
        if (pCode == nullptr || !std::isalnum(static_cast<unsigned char>((*pCode)[0])))
            continue;
        if (pCode->size() > k_iMaxCode) {
            _Both("Resort code longer than 7 characters refused: " + *pCode);
            continue;
        }
        Struct_RegCode_ResCode pair{};
        pair.nRegCode = nRegion;
        std::snprintf(pair.szResCode, sizeof pair.szResCode, "%s", pCode->c_str());
        m_lstRegCodeResCode.push_back(pair);
        // Only a line that names its region counts as data; a section of lone codes alone is
        // reported as empty.
        if (tokens.size() == 2)
            bTaken = true;
    }
    if (bTaken)
        return k_iDone;
    _Both("No data read from Read_RegCode_ResCode ");
    return k_iFailed;
}

// False means the number is out of range, and nRegion keeps its old value. Text that gives no
// number is not refused: it returns true with region 0, and the callers deal with that.
bool VEKSkiDataAppClass::_ReadRegionCode(const std::string& token, int nMin, int& nRegion)
{
    int nValue = 0;
    switch (vek::ReadInt(token, nMin, INT_MAX, nValue, vek::NumberForm::k_Leading)) {
    case vek::NumberRead::k_Ok: nRegion = nValue; return true;
    case vek::NumberRead::k_OutOfRange:
        _Both("Line refused: " + vek::NumberRefusal("region code", token, nMin, INT_MAX));
        return false;
    default: nRegion = 0; return true;
    }
}

int VEKSkiDataAppClass::Read_Ski_Data()
{
    // The label joins the first line up to its first comma with the second word of the next line:
    // "MONDAY, JAN" and "AT 0600 MST" give "MONDAY 0600". Both lines are consumed here, so the
    // reads must stay in this order.
    _ReadLine();
    std::vector<std::string> tokens = Tokens(m_szLine, ",");
    std::string label = tokens.empty() ? "" : tokens[0];
    _ReadLine();
    tokens = Tokens(m_szLine, " ");
    label += " " + (tokens.size() > 1 ? tokens[1] : std::string());
    if (_WriteDif(k_szTimeLabelKey, label.c_str(), 0) != k_iDbOk) {
        _Both("Error in Update - SKI_PAGE_TIME_LABEL ");
        return k_iFailed;
    }
    _Console("Update Success in writing SKI_PAGE_TIME_LABEL");

    bool bKeyword = false;
    // Two lines went into the label, so the keyword is looked for in the third to fifth line of
    // the section.
    for (int i = 0; i < 3 && !bKeyword; ++i) {
        _ReadLine();
        bKeyword = std::strstr(m_szLine, "SKI") != nullptr;
    }
    if (!bKeyword) {
        _Both("Invalid Ski data input file; a valid file will have keyword SKI");
        _Both("in 1 - 5 line. ");
        _Both("");
        return k_iFailed;
    }
    _Log("Valid Ski file. 1 - 5 line contains keyword SKI\t");

    bool bTaken = false;
    while (_ReadLine()) {
        if (std::strstr(m_szLine, k_szEndMark) != nullptr) {
            _Console("End of ski data. ");
            _Console("");
            break;
        }
        const std::string kept = nTrimUnwantedChars(m_szLine);
        // Pollen data ends the ski section and counts as success even if no row was taken.
        if (kept == "POLLEN")
            return k_iDone;
        // _FillRow reads fixed columns up to index 69 without checking the length, so shorter
        // lines must not get through. Rejected headings arrive here as empty strings and are
        // dropped by the same test.
        if (kept.size() < k_iRowLength)
            continue;
        Struct_SkiData row{};
        if (!_FillRow(kept.c_str(), row)) {
            _Log("Error: no resort name for line... \t" + kept);
            continue;
        }
        m_lstSkiData.push_back(row);
        bTaken = true;
    }
    if (bTaken)
        return k_iDone;
    _Both("No data read from Read_Ski_Data ");
    return k_iFailed;
}

// Cuts one report line into fields by column; the line must have at least k_iRowLength characters.
// Returns false only when the name columns are empty. The row must arrive zeroed, since a line may
// leave fields unset.
bool VEKSkiDataAppClass::_FillRow(const char* pszLine, Struct_SkiData& row)
{
    std::string name = SpaceRule(pszLine, 7, 22);
    if (name.empty())
        return false;
    const std::string suffix(pszLine, 2);
    // The name columns are padded with spaces, which SpaceRule shrinks to a single one; that one
    // is removed here. With code "CO01", "PINE HILL" and its padding become "PINE HILL, CO", the
    // suffix being the first two characters of the code.
    name.pop_back();
    _Put(row.szResCode, sizeof row.szResCode, std::string(pszLine, 4), "resort code");
    _Put(row.szResortName, sizeof row.szResortName, name + ", " + suffix, "resort name");

    // Column 5 says how to read the rest: 'C' means only a comment follows, while 'T', 'Q' and 'Z'
    // choose the unit of the trails value.
    const char cUnit = pszLine[5];
    if (cUnit == 'C') {
        _Put(row.szComment, sizeof row.szComment, SpaceRule(pszLine, 53, 69), "comment");
        return true;
    }
    std::string newSnow = Without(pszLine, 23, 24, " ");
    // A 'T' in the new snow columns replaces the whole value by "< 1".
    if (newSnow.find('T') != std::string::npos)
        newSnow = "< 1";
    _Put(row.szNewSnow, sizeof row.szNewSnow, newSnow, "new snow");
    _Put(row.szBaseMin, sizeof row.szBaseMin, Without(pszLine, 25, 30, " -"), "base minimum");
    _Put(row.szBaseMax, sizeof row.szBaseMax, " - " + Without(pszLine, 31, 36, " -"), "base maximum");

    char szSurface[9];
    std::memcpy(szSurface, pszLine + 37, 8);
    szSurface[8] = '\0';
    // The lookup needs the blanks around the codes, so it must run before trim, which cuts
    // szSurface in place.
    const std::string condition = strSurfaceCondition(szSurface);
    _Put(row.szSurfaceCode, sizeof row.szSurfaceCode, trim(szSurface, ' '), "surface code");
    _Put(row.szSurfaceCondition, sizeof row.szSurfaceCondition, condition, "surface condition");

    const std::string trails = Without(pszLine, 45, 52, " ");
    // Singular only for exactly "1": with 'T' it becomes "1 Trail" and "12" becomes "12 Trails",
    // while "80" with 'Z' becomes "80% Open".
    const bool bOne = trails == "1";
    const char* pszUnits = "      ";
    if (cUnit == 'T')
        pszUnits = bOne ? " Trail" : " Trails";
    else if (cUnit == 'Q')
        pszUnits = bOne ? " Acre" : " Acres";
    else if (cUnit == 'Z')
        pszUnits = "% Open";
    _Put(row.szTrailsOpen, sizeof row.szTrailsOpen, trails + pszUnits, "trails open");
    return true;
}

// Sorts a line three ways: "POLLEN" when the pollen data begins, an empty string for headings and
// rulings, otherwise the line itself.
std::string VEKSkiDataAppClass::nTrimUnwantedChars(char* pszLine)
{
    bool bMarked = false;
    for (const char* pszMark : {"Page", "RES", "CODE", "REG", "WEATHER", "===", "\f"})
        if (std::strstr(pszLine, pszMark) != nullptr)
            bMarked = true;
    if (char* pLf = std::strchr(pszLine, '\n'))
        *pLf = '\0';
    // Tested before bMarked is used, so a pollen heading that also contains one of the marks still
    // ends the ski data.
    if ((std::strlen(pszLine) > 5 && pszLine[5] == '*') || std::strstr(pszLine, "POLLEN") != nullptr) {
        _Both("Ski data file also contains Pollen Data.");
        return "POLLEN";
    }
    // Counts the pieces between runs of dashes. "10-20" has two and is kept; a ruling such as "---
    // --- ---" or a line like "a-b-c" loses out by its three or more pieces, depending on what
    // stands between the dashes.
    int iParts = 0;
    for (const char* p = pszLine; *p != '\0';) {
        p += std::strspn(p, "-");
        if (*p == '\0')
            break;
        ++iParts;
        p += std::strcspn(p, "-");
    }
    const std::string result = (!bMarked && iParts < 3) ? std::string(pszLine) : std::string();
    vek::ConsoleOut("\nWithin nTrimUnwantedCharacters() strTrim length = %d\n\n", static_cast<int>(result.size()));
    return result;
}

std::string VEKSkiDataAppClass::strSurfaceCondition(std::string strField)
{
    // The table holds capitals, so the copy is raised first. The cast to unsigned char is
    // required, as toupper is undefined for negative values.
    for (char& c : strField)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Surface& surface : k_aSurfaces)
        if (strField.find(surface.pszCode) != std::string::npos)
            return surface.pszText;
    // An unknown or blank code gives a text of spaces, not an empty one.
    return std::string(11, ' ');
}

// Cuts trailing characters in the caller's buffer and returns a pointer into that same buffer past
// the leading ones, so the result lives only as long as the buffer. c must not be NUL, or the
// second loop would run past the end.
char* VEKSkiDataAppClass::trim(char* pszText, char c)
{
    size_t n = std::strlen(pszText);
    while (n > 0 && pszText[n - 1] == c)
        pszText[--n] = '\0';
    char* p = pszText;
    while (*p == c)
        ++p;
    return p;
}
