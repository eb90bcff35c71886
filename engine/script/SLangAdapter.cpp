#include "engine/script/SLangAdapter.h"

#include "engine/base/EngineTrace.h"
#include "engine/script/DroppedCycles.h"
#include "engine/script/DroppedValues.h"
#include "engine/script/SLangConfinement.h"
#include "engine/script/ScriptStack.h"
#include "foundation/difaccess/DIFAccess.h"
#include "foundation/core/VekLocalTime.h"
#include "foundation/core/NameCheck.h"
#include "foundation/core/PathRecords.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekClock.h"

#include <fcntl.h>
#include <slang.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// A script read line by line from a file that is already open.
struct ScriptLines {
    FILE* pFile = nullptr;
    char* pszLine = nullptr;
    size_t uiSize = 0;
    ~ScriptLines() { std::free(pszLine); }
};

char* ReadScriptLine(SLang_Load_Type* pLoad)
{
    auto* pLines = static_cast<ScriptLines*>(pLoad->client_data);
    return getline(&pLines->pszLine, &pLines->uiSize, pLines->pFile) < 0 ? nullptr : pLines->pszLine;
}

// Loads a script from the open file, under the file's name as the
// interpreter's own loader does; 0, or -1 when it does not load.
int LoadScript(FILE* pFile, const std::string& name)
{
    SLang_Load_Type* pLoad = SLallocate_load_type(name.c_str());
    if (pLoad == nullptr)
        return -1;
    ScriptLines lines;
    lines.pFile = pFile;
    pLoad->client_data = &lines;
    pLoad->read = ReadScriptLine;
    const int iResult = SLang_load_object(pLoad);
    SLdeallocate_load_type(pLoad);
    return iResult == 0 ? 0 : -1;
}

DIF s_stEntryRec;
DIF s_stExpRec;
char s_szStrfTime[64];

SLangAdapter::FontWidthMeasure s_pfnFontWidth = nullptr;

int FontStringWidthIntrinsic(char* pszFontId, char* pszText)
{
    return s_pfnFontWidth(pszFontId, reinterpret_cast<const unsigned char*>(pszText));
}

SLang_Intrin_Fun_Type s_Intrinsics[] = {
    MAKE_INTRINSIC_1("getDbExp", SLangAdapter::getDbExp, SLANG_UINT_TYPE, SLANG_STRING_TYPE),
    MAKE_INTRINSIC_1("getDbEntry", SLangAdapter::getDbEntry, SLANG_STRING_TYPE, SLANG_STRING_TYPE),
    MAKE_INTRINSIC_2("putDbEntry", SLangAdapter::putDbEntry, SLANG_INT_TYPE, SLANG_STRING_TYPE, SLANG_STRING_TYPE),
    MAKE_INTRINSIC_3("putDbEntryExp", SLangAdapter::putDbEntryExp, SLANG_INT_TYPE, SLANG_STRING_TYPE, SLANG_STRING_TYPE,
                     SLANG_INT_TYPE),
    MAKE_INTRINSIC_2("findOffsetUST", SLangAdapter::findOffsetUST, SLANG_UINT_TYPE, SLANG_UINT_TYPE, SLANG_UINT_TYPE),
    MAKE_INTRINSIC_2("convertStringToUTC", SLangAdapter::convertStringToUTC, SLANG_UINT_TYPE, SLANG_STRING_TYPE,
                     SLANG_INT_TYPE),
    MAKE_INTRINSIC_2("StrfTime", SLangAdapter::StrfTime, SLANG_STRING_TYPE, SLANG_STRING_TYPE, SLANG_UINT_TYPE),
    SLANG_END_INTRIN_FUN_TABLE};

// Offered only with a font width measure.
SLang_Intrin_Fun_Type s_FontIntrinsics[] = {
    MAKE_INTRINSIC_2("getFontStringWidth", FontStringWidthIntrinsic, SLANG_INT_TYPE, SLANG_STRING_TYPE,
                     SLANG_STRING_TYPE),
    SLANG_END_INTRIN_FUN_TABLE};

// Reads a record for the intrinsics; a record that cannot be read leaves the
// buffer zeroed.
bool ReadRecord(const char* pszName, DIF* pRecord)
{
    std::memset(pRecord, 0, sizeof *pRecord);
    if (_DIFAccess == nullptr || pszName == nullptr || _DIFAccess->GetDifRec(pszName, pRecord) != DIFAccess::k_iDone) {
        std::memset(pRecord, 0, sizeof *pRecord);
        return false;
    }
    pRecord->szData[sizeof pRecord->szData - 1] = '\0';
    return true;
}

// Atoi of a fixed-width slice of a text.
int Field(const char* pszText, size_t iAt, size_t iLen) { return std::atoi(std::string(pszText + iAt, iLen).c_str()); }

}  // namespace

SLangAdapter::SLangAdapter() { _initSLangInterpreter(); }

void SLangAdapter::SetFontWidthMeasure(FontWidthMeasure pfnMeasure) { s_pfnFontWidth = pfnMeasure; }

SLangAdapter::~SLangAdapter() { m_Scripts.clear(); }

bool SLangAdapter::IsSafeFileName(const char* pszName)
{
    return pszName != nullptr && namecheck::IsPlainFileName(pszName);
}

void SLangAdapter::_initSLangInterpreter()
{
    // Scripts get the language and the engine's intrinsics, never the
    // interpreter's file, folder, process or environment functions.
    if (slangconfine::StartInterpreter() == -1) {
        engine::TraceError("Failed initializing the SLang interpreter\n");
        _resetSLang();
        return;
    }
    if (SLadd_intrin_fun_table(s_Intrinsics, nullptr) == -1 ||
        (s_pfnFontWidth != nullptr && SLadd_intrin_fun_table(s_FontIntrinsics, nullptr) == -1)) {
        engine::TraceError("Failed adding SLangAdapter intrinsic funcitons\n");
        _resetSLang();
    }
}

void SLangAdapter::_resetSLang()
{
    SLang_restart(1);
    SLang_set_error(0);
}

void SLangAdapter::_dropStackTo(int iDepth)
{
    const int iNow = SLstack_depth();
    if (iNow > iDepth)
        SLdo_pop_n(static_cast<unsigned int>(iNow - iDepth));
    SLang_set_error(0);
}

void SLangAdapter::_settleRun(int iDepth, bool bFailed)
{
    if (bFailed)
        _resetSLang();  // frees the local variables of the functions it ended
    const int iNow = SLstack_depth();
    if (iNow > iDepth)
        SLdo_pop_n(static_cast<unsigned int>(iNow - iDepth));
    // A value freed may run code (a destroy method), which may fail or be
    // stopped in turn.
    if (SLang_get_error() != 0)
        _resetSLang();
}

void SLangAdapter::_freeDropped(const char* pszPath)
{
    if (slangdrops::Pending() == 0 && slangcycles::Candidates() == 0)
        return;
    std::size_t uiUnreached = 0;
    slangbounds::OnScriptStack([&] {
        // A run outside a command frees within a bound of its own.
        const slangbounds::SharedBound own(k_RunTime);
        const slangbounds::BoundedRun freeing(slangbounds::Account::Freeing);
        const auto stop = [&] { return freeing.Stopped() != slangbounds::Stop::None; };
        // What was dropped first: the values that only hold one another
        // may be among what it held.
        if (slangdrops::FreeDropped(stop)) {
            uiUnreached = slangcycles::FreeUnreached(stop);
            slangdrops::FreeDropped(stop);
        }
        // A value freed may run code (a destroy method), which may fail.
        if (SLang_get_error() != 0 && freeing.Stopped() == slangbounds::Stop::None)
            _resetSLang();
    });
    SLang_set_error(0);  // as the bound raised it last
    if (uiUnreached > 0)
        engine::TraceError("Freed %zu S-Lang values left by '%s' that held one another and no variable reached\n",
                           uiUnreached, pszPath);
}

int SLangAdapter::_loadFile(const char* pszPath)
{
    SLangFD& entry = m_Scripts[pszPath];
    // Script names come from page records, checked for reading under the
    // page script's row: only a plain file inside the root is read, never a
    // link, a FIFO or a device at the name.
    const std::unique_ptr<FILE, int (*)(FILE*)> script(
        vek::StreamOver(vek::OpenRecordFile<vek::PathRecordId::PageScript>(pszPath, O_RDONLY), "rb"), &std::fclose);
    struct stat st;
    if (!script || fstat(fileno(script.get()), &st) != 0) {
        engine::TraceError("Failed stat() for '%s' SLang script file\n", pszPath);
        return 0;
    }
    if (st.st_mtime == entry.tModified && entry.iLoaded == 1)
        return 1;
    if (st.st_mtime == entry.tModified && entry.bStopped)
        return 0;
    const int iDepth = SLstack_depth();
    int iLoaded = 0;
    bool bStopped = false;
    slangbounds::OnScriptStack([&] {
        const slangconfine::RunningScript running(pszPath, nullptr, k_RunTime);
        iLoaded = LoadScript(script.get(), pszPath);
        // The values its top level left behind, freed within its bound.
        _settleRun(iDepth, iLoaded == -1 || running.Stopped());
        bStopped = running.Stopped();
    });
    _freeDropped(pszPath);
    if (iLoaded == -1 || bStopped) {
        engine::TraceError("Failed loading '%s' SLang script file\n", pszPath);
        entry.tModified = bStopped ? st.st_mtime : 0;
        entry.iLoaded = 0;
        entry.bStopped = bStopped;
        SLang_set_error(0);  // as the bound raised it last
        return 0;
    }
    engine::TraceError("Loaded '%s' SLang script file\n", pszPath);
    entry.tModified = st.st_mtime;
    entry.bStopped = false;
    // Load times are whole seconds; a reload within the second of an earlier
    // load still gets a later time, so the combined load time always shows it.
    const time_t tNow = vek::Now();
    entry.tLoaded = tNow > m_tLastLoad ? tNow : m_tLastLoad + 1;
    m_tLastLoad = entry.tLoaded;
    entry.iLoaded = 1;
    return 1;
}

SLangAdapter::FunctionRun SLangAdapter::_runFunction(const char* pszPath, const char* pszFunction, int iDepth,
                                                     const std::function<bool()>& take)
{
    FunctionRun run;
    bool bStopped = false;
    slangbounds::OnScriptStack([&] {
        const slangconfine::RunningScript running(pszPath, pszFunction, k_RunTime);
        run.iResult = SLang_execute_function(pszFunction);
        run.bTaken = run.iResult == 1 && !running.Stopped() && take();
        _settleRun(iDepth, !run.bTaken || running.Stopped());
        bStopped = running.Stopped();
    });
    _freeDropped(pszPath);
    if (!bStopped)
        return run;
    SLangFD& entry = m_Scripts[pszPath];
    entry.iLoaded = 0;
    entry.bStopped = true;
    SLang_set_error(0);  // as the bound raised it last
    return FunctionRun{-1, false};
}

int SLangAdapter::_loadSLangFile(const char* pszPath)
{
    // Once the scripts of a command spent their bound, the command runs no
    // script more (the stop was said once, with the run it stopped).
    if (slangbounds::Spent() != slangbounds::Stop::None)
        return 0;
    if (_loadFile(k_szCommonSystem) == 0)
        return 0;
    if (_loadFile(k_szCommonUser) == 0)
        return 0;
    return _loadFile(pszPath);
}

time_t SLangAdapter::_getLoadTime(const char* pszPath)
{
    const auto it = m_Scripts.find(pszPath);
    return it != m_Scripts.end() && it->second.iLoaded == 1 ? it->second.tLoaded : 0;
}

time_t SLangAdapter::_getSLangFileLoadTime(const char* pszPath)
{
    const time_t times[3] = {_getLoadTime(k_szCommonSystem), _getLoadTime(k_szCommonUser), _getLoadTime(pszPath)};
    time_t tLatest = 0;
    for (const time_t t : times) {
        if (t == 0)
            return 0;
        if (t > tLatest)
            tLatest = t;
    }
    return tLatest;
}

char* SLangAdapter::getDbEntry(char* pszName)
{
    ReadRecord(pszName, &s_stEntryRec);
    return s_stEntryRec.szData;
}

unsigned int SLangAdapter::getDbExp(char* pszName)
{
    if (!ReadRecord(pszName, &s_stExpRec)) {
        engine::TraceError("SLangAdapter::getDbExp| unable to get %s\n", pszName != nullptr ? pszName : "");
        return 0;
    }
    return s_stExpRec.ulExpirationDate;
}

int SLangAdapter::putDbEntry(char* pszName, char* pszValue)
{
    if (_DIFAccess == nullptr)
        return 0;
    return _DIFAccess->Update(pszName, pszValue) == DIFAccess::k_iDone ? 1 : 0;
}

int SLangAdapter::putDbEntryExp(char* pszName, char* pszValue, int* piExpiration)
{
    if (_DIFAccess == nullptr || pszName == nullptr || pszValue == nullptr)
        return 0;
    DIF record;
    std::memset(&record, 0, sizeof record);
    std::snprintf(record.szProductID, sizeof record.szProductID, "%s", pszName);
    std::snprintf(record.szData, sizeof record.szData, "%s", pszValue);
    record.ulExpirationDate = static_cast<uint32_t>(*piExpiration);
    return _DIFAccess->Update(pszName, record) == DIFAccess::k_iDone ? 1 : 0;
}

unsigned int SLangAdapter::findOffsetUST(unsigned int* puBase, unsigned int* puOffset)
{
    const time_t tBase = *puBase != 0 ? static_cast<time_t>(*puBase) : vek::Now();
    const unsigned int uOffset = *puOffset;
    std::lock_guard<std::recursive_mutex> lock(vek::LocalZoneLock());
    struct tm tmLocal = vek::LocalTime(tBase);
    tmLocal.tm_mday += static_cast<int>(uOffset / 10000);
    tmLocal.tm_hour = static_cast<int>((uOffset / 100) % 100);
    tmLocal.tm_min = static_cast<int>(uOffset % 100);
    tmLocal.tm_sec = 0;
    tmLocal.tm_isdst = -1;
    return static_cast<unsigned int>(vek::MakeLocalTime(&tmLocal));
}

unsigned int SLangAdapter::convertStringToUTC(char* pszText, int* piDaylight)
{
    const size_t iLen = pszText != nullptr ? std::strlen(pszText) : 0;
    if (iLen < 12)
        return 0;
    struct tm tmLocal;
    std::memset(&tmLocal, 0, sizeof tmLocal);
    tmLocal.tm_year = Field(pszText, 0, 4) - 1900;
    tmLocal.tm_mon = Field(pszText, 4, 2) - 1;
    tmLocal.tm_mday = Field(pszText, 6, 2);
    tmLocal.tm_hour = Field(pszText, 8, 2);
    tmLocal.tm_min = Field(pszText, 10, 2);
    tmLocal.tm_sec = iLen == 14 ? Field(pszText, 12, 2) : 0;
    tmLocal.tm_isdst = *piDaylight;
    return static_cast<unsigned int>(vek::MakeLocalTime(&tmLocal));
}

char* SLangAdapter::StrfTime(char* pszFormat, unsigned int* puTime)
{
    std::memset(s_szStrfTime, 0, sizeof s_szStrfTime);
    if (pszFormat != nullptr)
        vek::FormatLocalTime(s_szStrfTime, sizeof s_szStrfTime, pszFormat, static_cast<time_t>(*puTime));
    return s_szStrfTime;
}
