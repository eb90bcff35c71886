/*
 * Evaluates references made of a record name, "@" and a chain of filters with bracketed arguments,
 * and returns the resulting text. ResolveThis loads the named record into one process-wide working
 * record, then maps each filter name through the table and lets _runFilter change that record in
 * place, with further records read through _read. Because Resolve objects share the working
 * record, a returned pointer keeps its text only until the next resolution, and resolutions must
 * not overlap. Filters that need local time install a zone, take the time and then drop the zone.
 * BuildWString stands apart from the chain: it copies a text and may add a unit suffix chosen by
 * field and page name.
 */
#include "engine/resolve/Resolve.h"

#include "engine/base/EngineTrace.h"
#include "foundation/core/NumberText.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/ProcessEnd.h"
#include "foundation/difaccess/DIFAccess.h"
#include "engine/format/DisplayFormat.h"
#include "foundation/core/VekLocalTime.h"
#include "foundation/core/ZoneValue.h"
#include "engine/pages/ProductPageSLangAdapter.h"
#include "foundation/core/VekClock.h"
#include "platform/tables/CommandTable.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The working record of every resolution in the process.
DIF stDifResult;

using R = Resolve;
// The filter table: names match exactly and case-sensitively.
constexpr vek::Command<Resolve::Filter> Commands[] = {
    {R::k_iLookup, "Lookup"},
    {R::k_iUpdate, "Update"},
    {R::k_iInit, "Init"},
    {R::k_iNullIfAllExpired, "NullIfAllExpired"},
    {R::k_iNullIfAnyExpired, "NullIfAnyExpired"},
    {R::k_iNullIfAllValid, "NullIfAllValid"},
    {R::k_iNullIfAnyValid, "NullIfAnyValid"},
    {R::k_iNullIfAnyGreater, "NullIfAnyGreater"},
    {R::k_iSetToMinExpiration, "SetToMinExpiration"},
    {R::k_iTempConv, "TempConv"},
    {R::k_iSpeedConv, "SpeedConv"},
    {R::k_iPresConv, "PresConv"},
    {R::k_iDistConv, "DistConv"},
    {R::k_iNumFormat, "NumFormat"},
    {R::k_iDayNight, "DayNight"},
    {R::k_iAddSuffix, "AddSuffix"},
    {R::k_iAppend, "Append"},
    {R::k_iPrepend, "Prepend"},
    {R::k_iToUpper, "ToUpper"},
    {R::k_iPrepend1Space, "Prepend1Space"},
    {R::k_iUseAlternate, "UseAlternate"},
    {R::k_iIfValidAppend, "IfValidAppend"},
    {R::k_iIfCurrentAppend, "IfCurrentAppend"},
    {R::k_iSetToMaxExpiration, "SetToMaxExpiration"},
    {R::k_iStopIfAnyValid, "StopIfAnyValid"},
    {R::k_iStopIfAnyExpired, "StopIfAnyExpired"},
    {R::k_iTimeString, "TimeString"},
    {R::k_iNullIfOutsideAllSlots, "NullIfOutsideAllSlots"},
    {R::k_iNullIfAllDateRangesExpired, "NullIfAllDateRangesExpired"},
    {R::k_iNullIfOutsideRange, "NullIfOutsideRange"},
    {R::k_iStrfTime, "StrfTime"},
    {R::k_iCallSLangScript, "CallSLangScript"},
};

// Longer lookup keys are cut to this many characters before the record is read.
constexpr size_t k_iMaxLookupKey = 255;

// Unit conversions of the conversion filters.
constexpr double k_dFreezingFahrenheit = 32;
constexpr double k_dFahrenheitPerCelsius = 1.8;
constexpr double k_dKilometresPerMile = 1.609;
constexpr double k_dHectopascalsPerInchHg = 33.8622;
constexpr double k_dMetresPerFoot = 0.3048;
constexpr double k_dCentimetresPerInch = 2.54;

// Conversion types a conversion record holds; the distance filter knows four.
constexpr int k_iConvMetric = 1;       // every filter; distances: feet to metres, whole hundreds
constexpr int k_iConvHalfMetres = 2;   // distances: feet to metres, nearest half metre
constexpr int k_iConvKilometres = 3;   // distances: miles to kilometres
constexpr int k_iConvCentimetres = 4;  // distances: inches to centimetres
using vek::k_AnyValue;
using vek::k_ConvertedValue;

// strnlen keeps the read inside szData even when the array holds no terminator.
std::string Value(const DIF* pRec) { return std::string(pRec->szData, strnlen(pRec->szData, sizeof pRec->szData)); }

// Text too long for szData is cut and still terminated. The value arrives as a string of its own,
// so callers may build it from the same record's szData without the source and target overlapping.
void SetValue(DIF* pRec, const std::string& value)
{
    std::snprintf(pRec->szData, sizeof pRec->szData, "%s", value.c_str());
}

std::string Data(const DIF& record) { return Value(&record); }

// True when a number within the range can be read from the start of the
// text: "nan", "inf" and words that begin like them ("Nantucket",
// "Infield") are no numbers, nor is one too large for a double.
bool BeginsWithNumber(const std::string& text, const vek::NumberRange& range = k_AnyValue, double* pdValue = nullptr)
{
    double d = 0.0;
    // k_Leading accepts text after the number, so a value such as "12 mph" can still count as
    // numeric.
    if (vek::ReadRanged(text, range, vek::NumberForm::k_Leading, d) != vek::NumberRead::k_Ok)
        return false;
    // The caller's variable is written only on success and keeps its earlier value otherwise.
    if (pdValue != nullptr)
        *pdValue = d;
    return true;
}

// The format must consume exactly one double; a result longer than 63 characters is cut.
std::string Printf(const char* pszFormat, double d)
{
    char sz[64];
    std::snprintf(sz, sizeof sz, pszFormat, d);
    return sz;
}

std::string Integer(long long l) { return std::to_string(l); }

// Two integers "start end", the end after the start's digits; false when
// the text does not hold both.
bool ReadRange(const std::string& text, int& iStart, int& iEnd)
{
    if (!vek::RecordIntGiven(vek::k_rnFilterRange, text, iStart))
        return false;
    // Finds where the first number stops by skipping blanks, then signs, then digits. For "600
    // 900" the rest is " 900", which gives the end; for "600" nothing is left and the read fails.
    size_t iAfter = text.find_first_not_of(" \t\n\v\f\r");
    iAfter = text.find_first_not_of("0123456789", text.find_first_not_of("+-", iAfter));
    return iAfter != std::string::npos && vek::RecordIntGiven(vek::k_rnFilterRange, text.substr(iAfter), iEnd);
}

// Both ends belong to the range. An end below the start means that the range wraps: 2200 to 500
// holds 2300 and 300 but not 1200. This serves hours past midnight and dates past the new year
// alike.
bool InRange(int iValue, int iStart, int iEnd)
{
    if (iEnd < iStart)
        return iValue >= iStart || iValue <= iEnd;
    return iStart <= iValue && iValue <= iEnd;
}

}  // namespace

// Two parsers are needed because a filter splits its own arguments while the command parser is
// still partway through the reference. Running out of memory ends the process, so the other
// methods use both pointers unchecked.
Resolve::Resolve()
{
    std::memset(&m_stDifRec, 0, sizeof m_stDifRec);
    m_pcCmdPrsr = new (std::nothrow) Parser();
    if (m_pcCmdPrsr == nullptr) {
        engine::Trace("Resolve::Resolve(): No memory for m_pcCmdPrsr.\n");
        std::fflush(stdout);
        vek::EndProcess(1);
    }
    m_pcFltPrsr = new (std::nothrow) Parser();
    if (m_pcFltPrsr == nullptr) {
        engine::Trace("Resolve::Resolve(): No memory for m_pcFltPrsr.\n");
        std::fflush(stdout);
        vek::EndProcess(1);
    }
}

Resolve::~Resolve()
{
    delete m_pcCmdPrsr;
    delete m_pcFltPrsr;
}

// Gives the filter's id, or k_iNoFilter for a name that the table does not hold.
int Resolve::IsAKnownCommand(const char* pszName) const { return vek::CommandId(Commands, pszName, k_iNoFilter); }

// Returns 0 when the record was read and -1 otherwise, including for null arguments or when no
// DIFAccess exists. A record with an empty value still counts as read.
int Resolve::ReadDifFile(const char* pszName, DIF* pRecord)
{
    if (_DIFAccess == nullptr || pszName == nullptr || pRecord == nullptr)
        return -1;
    if (_DIFAccess->GetDifRec(pszName, pRecord) != DIFAccess::k_iDone)
        return -1;
    // The fixed arrays are terminated here so that callers can treat them as C strings.
    pRecord->szData[sizeof pRecord->szData - 1] = '\0';
    pRecord->szProductID[sizeof pRecord->szProductID - 1] = '\0';
    return 0;
}

bool Resolve::_read(const std::string& name, DIF& record)
{
    // Zeroed first because ReadDifFile can return before it touches the record.
    std::memset(&record, 0, sizeof record);
    return ReadDifFile(name.c_str(), &record) == 0;
}

// Valid means that the record can be read and has a value. A record that cannot be read is neither
// valid nor expired, so this is not the opposite of _expired.
bool Resolve::_valid(const std::string& name)
{
    DIF record;
    return _read(name, record) && record.szData[0] != '\0';
}

// Expired is judged by an empty value alone; the record's ulExpirationDate is not consulted.
bool Resolve::_expired(const std::string& name)
{
    DIF record;
    return _read(name, record) && record.szData[0] == '\0';
}

// Splits the arguments at blanks. It restarts m_pcFltPrsr, so the names are collected as copies
// before any are used, and a filter can then call other methods that split lists too.
Resolve::Names Resolve::_names(const std::string& args)
{
    Names names;
    // The tokenizer takes a writable buffer, hence the terminated copy instead of args itself.
    std::vector<char> text(args.begin(), args.end());
    text.push_back('\0');
    char szBlank[] = " ";
    m_pcFltPrsr->ParserStr(text.data());
    for (char* pszName = m_pcFltPrsr->ParserGetNextSymbol(szBlank); pszName != nullptr;
         pszName = m_pcFltPrsr->ParserGetNextSymbol(szBlank))
        names.emplace_back(pszName);
    return names;
}

// For "temp@TempConv(units)" this reads record "temp", then runs TempConv with "units". A null
// reference gives an empty text. The result points into the shared working record, so copy it
// before resolving anything else.
char* Resolve::ResolveThis(const char* pszReference, const char* /*pszPageName*/)
{
    std::memset(&stDifResult, 0, sizeof stDifResult);
    if (pszReference == nullptr)
        return stDifResult.szData;

    std::vector<char> text(pszReference, pszReference + std::strlen(pszReference));
    text.push_back('\0');
    char szAt[] = "@";
    char szOpen[] = "(";
    char szClose[] = ")";
    // A leading "@" means that there is no record to load: the chain starts from an empty value,
    // which a filter such as Init can fill.
    if (text[0] == '@') {
        m_pcCmdPrsr->ParserStr(text.data() + 1);
    } else {
        m_pcCmdPrsr->ParserStr(text.data());
        const char* pszName = m_pcCmdPrsr->ParserGetNextSymbol(szAt);
        if (pszName == nullptr)
            return stDifResult.szData;
        // The key is stored before the read so that it is already in place if no record is found.
        std::snprintf(stDifResult.szProductID, sizeof stDifResult.szProductID, "%s", pszName);
        const std::string name = pszName;
        // A missing record keeps the key and an empty value; a read error
        // leaves the record zero.
        if (_DIFAccess != nullptr)
            _DIFAccess->GetDifRec(name.c_str(), &stDifResult);
        stDifResult.szData[sizeof stDifResult.szData - 1] = '\0';
        stDifResult.szProductID[sizeof stDifResult.szProductID - 1] = '\0';
    }

    // Every symbol the tokenizer hands out advances it, and a missing one
    // ends the chain, so a malformed reference cannot loop.
    for (;;) {
        const char* pszFilter = m_pcCmdPrsr->ParserGetNextSymbol(szOpen);
        if (pszFilter == nullptr)
            break;
        // Copied because the tokenizer is advanced again for the arguments before the name is
        // used.
        const std::string filter = pszFilter;
        const char* pszArgs = m_pcCmdPrsr->ParserGetNextSymbol(szClose);
        if (pszArgs == nullptr)
            break;
        // An unknown filter is traced and skipped; the ones after it still run on the value as it
        // stands.
        const int iId = IsAKnownCommand(filter.c_str());
        DebugString(filter.c_str(), pszArgs);
        if (iId == k_iNoFilter)
            DebugString("Unknown filter");
        else if (_runFilter(static_cast<Filter>(iId), pszArgs))
            break;
    }
    return stDifResult.szData;
}

// Returns true when the chain must end here, which only the two StopIf filters can ask for. The
// value reached so far is then the result.
bool Resolve::_runFilter(Filter eId, const std::string& args)
{
    DIF* pRec = &stDifResult;
    switch (eId) {
    case k_iLookup: LookupFilter(pRec, args); break;
    case k_iUpdate: UpdateFilter(pRec, args); break;
    case k_iInit: InitFilter(pRec, args); break;
    case k_iNullIfAllExpired: NullIfAllExpiredFilter(pRec, args); break;
    case k_iNullIfAnyExpired: NullIfAnyExpiredFilter(pRec, args); break;
    case k_iNullIfAllValid: NullIfAllValidFilter(pRec, args); break;
    case k_iNullIfAnyValid: NullIfAnyValidFilter(pRec, args); break;
    case k_iNullIfAnyGreater: NullIfAnyGreaterFilter(pRec, args); break;
    case k_iSetToMinExpiration: SetToMinExpirationFilter(pRec, args); break;
    case k_iSetToMaxExpiration: SetToMaxExpirationFilter(pRec, args); break;
    case k_iTempConv: TempConvFilter(pRec, args); break;
    case k_iSpeedConv: SpeedConvFilter(pRec, args); break;
    case k_iPresConv: PresConvFilter(pRec, args); break;
    case k_iDistConv: DistConvFilter(pRec, args); break;
    case k_iNumFormat: NumFormatFilter(pRec, args); break;
    case k_iDayNight: DayNightFilter(pRec, args); break;
    case k_iAddSuffix: AddSuffixFilter(pRec, args); break;
    case k_iAppend: AppendFilter(pRec, args); break;
    case k_iPrepend: PrependFilter(pRec, args); break;
    case k_iPrepend1Space: Prepend1SpaceFilter(pRec, args); break;
    case k_iToUpper: ToUpperFilter(pRec); break;
    case k_iUseAlternate: UseAlternate(pRec, args); break;
    case k_iIfValidAppend: IfValidAppendFilter(pRec, args); break;
    case k_iIfCurrentAppend: IfCurrentAppendFilter(pRec, args); break;
    case k_iStopIfAnyValid: return StopIfAnyValid(args) == 1;
    case k_iStopIfAnyExpired: return StopIfAnyExpired(args) == 1;
    case k_iTimeString: TimeString(pRec, args); break;
    case k_iNullIfOutsideAllSlots: NullIfOutsideAllSlots(pRec, args); break;
    case k_iNullIfAllDateRangesExpired: NullIfAllDateRangesExpired(pRec, args); break;
    case k_iNullIfOutsideRange: NullIfOutsideRange(pRec, args); break;
    case k_iStrfTime: StrfTime(pRec, args); break;
    case k_iCallSLangScript: CallSLangScript(pRec, args); break;
    case k_iNoFilter: break;
    }
    return false;
}

// Translates the value through a table of records: with args "sky" and value "12" it reads
// "sky:12", then "sky:Default" if that fails. Only the value is replaced, and it stays as it was
// if neither can be read. A record found with an empty value empties it and does not lead to the
// default.
void Resolve::LookupFilter(DIF* pRec, const std::string& args)
{
    DIF record;
    std::string key = args + ":" + Value(pRec);
    if (key.size() > k_iMaxLookupKey)
        key.resize(k_iMaxLookupKey);
    if (_read(key, record) || _read(args + ":Default", record))
        SetValue(pRec, Data(record));
}

// Stores the current value under the key in args. The working record does not change, so the chain
// goes on with the same value.
void Resolve::UpdateFilter(DIF* pRec, const std::string& args)
{
    if (!args.empty() && _DIFAccess != nullptr)
        _DIFAccess->Update(args.c_str(), Value(pRec).c_str());
}

void Resolve::InitFilter(DIF* pRec, const std::string& args) { SetValue(pRec, args); }

// Summarises a list for the NullIf and StopIf filters. Names that cannot be read set neither flag,
// and an empty list leaves both unset, so the filters that test for an unset flag act in these
// cases too.
Resolve::ListState Resolve::_listState(const std::string& args)
{
    ListState state;
    for (const std::string& name : _names(args)) {
        state.bAnyValid = state.bAnyValid || _valid(name);
        state.bAnyExpired = state.bAnyExpired || _expired(name);
    }
    return state;
}

// Tests that no name is valid, so names without a readable record count towards clearing the value
// just as expired ones do.
void Resolve::NullIfAllExpiredFilter(DIF* pRec, const std::string& args)
{
    if (!_listState(args).bAnyValid)
        pRec->szData[0] = '\0';
}

void Resolve::NullIfAnyExpiredFilter(DIF* pRec, const std::string& args)
{
    if (_listState(args).bAnyExpired)
        pRec->szData[0] = '\0';
}

// Tests that no name is expired; a name whose record cannot be read does not keep the value from
// being cleared.
void Resolve::NullIfAllValidFilter(DIF* pRec, const std::string& args)
{
    if (!_listState(args).bAnyExpired)
        pRec->szData[0] = '\0';
}

void Resolve::NullIfAnyValidFilter(DIF* pRec, const std::string& args)
{
    if (_listState(args).bAnyValid)
        pRec->szData[0] = '\0';
}

// Compares as integers and strictly: with value 10, a record of 10 keeps it and one of 11 clears
// it. Records that cannot be read are passed over.
void Resolve::NullIfAnyGreaterFilter(DIF* pRec, const std::string& args)
{
    const int iValue = vek::RecordInt(vek::k_rnFilterCompared, pRec->szData);
    for (const std::string& name : _names(args)) {
        DIF record;
        if (_read(name, record) && vek::RecordInt(vek::k_rnFilterCompared, record.szData) > iValue) {
            pRec->szData[0] = '\0';
            return;
        }
    }
}

void Resolve::SetToMinExpirationFilter(DIF* pRec, const std::string& args) { _setToExpiration(pRec, args, false); }

void Resolve::SetToMaxExpirationFilter(DIF* pRec, const std::string& args) { _setToExpiration(pRec, args, true); }

// Replaces the value with the earliest or latest expiration date among the listed records that has
// not passed, as a decimal number, or "0" if there is none. With the time at 1000 and dates 900,
// 1200 and 1500, the minimum is 1200 and the maximum 1500.
void Resolve::_setToExpiration(DIF* pRec, const std::string& args, bool bMax)
{
    const uint32_t uNow = static_cast<uint32_t>(vek::Now());
    bool bFound = false;
    uint32_t uBest = 0;
    for (const std::string& name : _names(args)) {
        DIF record;
        if (!_read(name, record))
            continue;
        const uint32_t uExp = record.ulExpirationDate;
        // A date equal to the present second still counts for the minimum but not for the maximum.
        if (bMax ? uExp > uNow : uExp >= uNow) {
            if (!bFound || (bMax ? uExp > uBest : uExp < uBest))
                uBest = uExp;
            bFound = true;
        }
    }
    SetValue(pRec, bFound ? Integer(uBest) : "0");
}

// Reads the value into x and returns the conversion type held by the record named in args. It
// returns 0, which matches no conversion type, if the value is no number in range or the record
// cannot be read; callers then leave the value alone.
int Resolve::_conversion(const DIF* pRec, const std::string& args, double& x)
{
    DIF record;
    if (!BeginsWithNumber(Value(pRec), k_ConvertedValue, &x) || !_read(args, record))
        return 0;
    return vek::RecordInt(vek::k_rnConversionType, record.szData);
}

void Resolve::TempConvFilter(DIF* pRec, const std::string& args)
{
    double x = 0;
    // Rounds to the nearest whole degree, halves away from zero: 50 gives 10, and 0 gives -17.8
    // and so -18.
    if (_conversion(pRec, args, x) == k_iConvMetric)
        SetValue(pRec, Integer(std::lround((x - k_dFreezingFahrenheit) / k_dFahrenheitPerCelsius)));
    else
        DebugString("No Conversion Performed");
}

void Resolve::SpeedConvFilter(DIF* pRec, const std::string& args)
{
    double x = 0;
    // Adding 0.5 before the cast rounds positive speeds to the nearest whole number: 10 gives
    // 16.59 and so 16.
    if (_conversion(pRec, args, x) == k_iConvMetric)
        SetValue(pRec, Integer(static_cast<long long>(x * k_dKilometresPerMile + 0.5)));
    else
        DebugString("No Conversion Performed");
}

void Resolve::PresConvFilter(DIF* pRec, const std::string& args)
{
    double x = 0;
    // The cast drops the fraction without rounding: 30 gives 1015.866 and so 1015.
    if (_conversion(pRec, args, x) == k_iConvMetric)
        SetValue(pRec, Integer(static_cast<long long>(x * k_dHectopascalsPerInchHg)));
    else
        DebugString("No Conversion Performed");
}

// Each type has its own rounding, so the output ranges from whole hundreds to two decimals. A type
// outside the four leaves the value unchanged.
void Resolve::DistConvFilter(DIF* pRec, const std::string& args)
{
    double x = 0;
    switch (_conversion(pRec, args, x)) {
    // Adding 50 and then dividing and multiplying as integers rounds to hundreds: 1000 feet give
    // 354.8, then 354, then 300.
    case k_iConvMetric: SetValue(pRec, Integer(static_cast<long long>(x * k_dMetresPerFoot + 50) / 100 * 100)); break;
    case k_iConvHalfMetres: {
        double y = x * k_dMetresPerFoot + 0.05;
        // Above 1 the result is snapped to half metres: 11 feet give 3.4028, and with 0.25 added
        // and doubled 7.3056, cut to 7 and halved to 3.5. Smaller distances skip this and keep
        // their tenths.
        if (y > 1)
            y = std::trunc((y + 0.25) * 10 / 5) / 2;
        SetValue(pRec, Printf("%.1f", y));
        break;
    }
    case k_iConvKilometres: {
        const double y = x * k_dKilometresPerMile + 0.05;
        // Short distances keep one decimal; from 1 upwards the fraction is dropped, so 5 miles
        // give 8.095 and then "8".
        SetValue(pRec, y < 1 ? Printf("%.1f", y) : Integer(static_cast<long long>(y)));
        break;
    }
    case k_iConvCentimetres: {
        const double y = x * k_dCentimetresPerInch + 0.005;
        // Below 1 two decimals are kept, otherwise one: 0.1 inches give "0.26" and 2 inches give
        // "5.1".
        SetValue(pRec, Printf(y < 1 ? "%.02f" : "%.01f", y));
        break;
    }
    default: DebugString("No Conversion Performed"); break;
    }
}

// The record named in args supplies the format for number_Convert. A value that is not numeric, an
// unreadable record or a null result leaves the value as it was.
void Resolve::NumFormatFilter(DIF* pRec, const std::string& args)
{
    DIF record;
    if (!BeginsWithNumber(Value(pRec)) || !_read(args, record))
        return;
    const char* pszText = engine::number_Convert(pRec->szData, record.szData);
    if (pszText != nullptr)
        SetValue(pRec, pszText);
}

// Puts "n" before the value unless the named record holds 1, so "12" becomes "n12". An empty value
// or a record that cannot be read changes nothing.
void Resolve::DayNightFilter(DIF* pRec, const std::string& args)
{
    DIF record;
    if (pRec->szData[0] == '\0' || !_read(args, record))
        return;
    if (vek::RecordInt(vek::k_rnAnyFlag, record.szData) != 1)
        SetValue(pRec, "n" + Value(pRec));
}

// Adds the suffix without a gap, and only to values that begin with a number, so that words and
// empty values get no unit.
void Resolve::AddSuffixFilter(DIF* pRec, const std::string& args)
{
    DIF record;
    if (BeginsWithNumber(Value(pRec)) && _read(args, record))
        SetValue(pRec, Value(pRec) + Data(record));
}

void Resolve::AppendFilter(DIF* pRec, const std::string& args)
{
    DIF record;
    if (!_read(args, record))
        return;
    // The joining blank is left out when there is no value yet, so the result does not start with
    // one.
    SetValue(pRec, pRec->szData[0] == '\0' ? Data(record) : Value(pRec) + " " + Data(record));
}

void Resolve::PrependFilter(DIF* pRec, const std::string& args) { _prepend(pRec, args, "  "); }

void Resolve::Prepend1SpaceFilter(DIF* pRec, const std::string& args) { _prepend(pRec, args, " "); }

// An empty record leaves the value untouched, and an empty value takes the record's text without
// the gap, so the gap appears only between two texts.
void Resolve::_prepend(DIF* pRec, const std::string& args, const char* pszGap)
{
    DIF record;
    if (!_read(args, record) || record.szData[0] == '\0')
        return;
    SetValue(pRec, pRec->szData[0] == '\0' ? Data(record) : Data(record) + pszGap + Value(pRec));
}

// Changes only the letters a to z, whatever the locale; accented characters in other bytes pass
// through.
void Resolve::ToUpperFilter(DIF* pRec)
{
    for (char* p = pRec->szData; *p != '\0'; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
}

// Replaces the whole working record, product ID and expiration date included, whereas Lookup takes
// over only the value. A readable alternate with an empty value also replaces it.
void Resolve::UseAlternate(DIF* pRec, const std::string& args)
{
    DIF record;
    if (_read(args, record))
        *pRec = record;
}

void Resolve::IfValidAppendFilter(DIF* pRec, const std::string& args) { _ifAppend(pRec, args, false); }

void Resolve::IfCurrentAppendFilter(DIF* pRec, const std::string& args) { _ifAppend(pRec, args, true); }

// The first name is the record to check and the second the one to append, joined without a blank.
// Fewer than two names, or a check record that is missing or empty, leaves the value alone.
void Resolve::_ifAppend(DIF* pRec, const std::string& args, bool bCurrent)
{
    const Names names = _names(args);
    if (names.size() < 2)
        return;
    DIF check;
    if (!_read(names[0], check) || check.szData[0] == '\0')
        return;
    // For IfCurrentAppend the check record's value is a time stamp that must lie after the present
    // moment; a stamp equal to it no longer counts.
    if (bCurrent && !(vek::Now() < static_cast<time_t>(vek::RecordValue(vek::k_rnFilterStamp, check.szData))))
        return;
    DIF append;
    if (!_read(names[1], append))
        return;
    // An empty record to append clears the value instead of leaving it as it was.
    if (append.szData[0] == '\0')
        pRec->szData[0] = '\0';
    else
        SetValue(pRec, Value(pRec) + Data(append));
}

// A result of 1 makes _runFilter end the chain; the value itself is not touched.
int Resolve::StopIfAnyValid(const std::string& args) { return _listState(args).bAnyValid ? 1 : 0; }

int Resolve::StopIfAnyExpired(const std::string& args) { return _listState(args).bAnyExpired ? 1 : 0; }

void Resolve::PreserveOrigTZString()
{
    std::snprintf(m_szOrigTZString, sizeof m_szOrigTZString, "%s", vek::ZoneSetting().c_str());
}

// The zone belongs to the object held in m_zone and lasts until RestoreOrigTZString destroys it.
// Pair the two on every path, and take local times between them. A null name is passed on as an
// empty one.
void Resolve::SetTZString(const char* pszZone)
{
    m_zone.reset();
    m_zone.emplace(pszZone != nullptr ? pszZone : "");
}

void Resolve::RestoreOrigTZString() { m_zone.reset(); }

// A refused zone is only traced, under the name of the record that held it; the caller carries on
// and must still restore.
void Resolve::_setZoneOf(const std::string& zoneRecord, const char* pszZone)
{
    SetTZString(pszZone);
    if (m_zone->Refused())
        engine::Trace("%s\n", vek::ZoneRefusedNote(zoneRecord).c_str());
}

// Gives the present time in the zone that the record names. If it returns false, tmLocal has not
// been set and must not be read.
bool Resolve::_localTimeIn(const std::string& zoneRecord, struct tm& tmLocal)
{
    DIF zone;
    if (!_read(zoneRecord, zone) || zone.szData[0] == '\0')
        return false;
    PreserveOrigTZString();
    _setZoneOf(zoneRecord, zone.szData);
    // Must run before the restore, while the zone is still in force.
    tmLocal = vek::LocalTime(vek::Now());
    RestoreOrigTZString();
    return true;
}

// True as soon as one of the named records holds a range around iValue. Records that are missing,
// empty or not two integers are skipped, so an empty list gives false.
bool Resolve::_anyRangeHolds(Names::const_iterator first, Names::const_iterator last, int iValue)
{
    for (; first != last; ++first) {
        DIF range;
        int iStart = 0;
        int iEnd = 0;
        if (_read(*first, range) && range.szData[0] != '\0' && ReadRange(range.szData, iStart, iEnd) &&
            InRange(iValue, iStart, iEnd))
            return true;
    }
    return false;
}

// Writes day, hour and minute as two digits each: weekday 3 at 14:05 gives "031405". The first
// name is the zone record; without a usable one the value stays.
void Resolve::TimeString(DIF* pRec, const std::string& args)
{
    const Names names = _names(args);
    struct tm tmLocal;
    if (names.empty() || !_localTimeIn(names[0], tmLocal))
        return;
    int iDay = tmLocal.tm_wday;
    DIF day;
    if (names.size() > 1 && _read(names[1], day) && day.szData[0] != '\0') {
        // With a weekday record the first two digits become the days until that weekday: day 1
        // seen from day 5 gives -4, and adding 7 makes it 3. The same weekday gives 0.
        iDay = vek::RecordInt(vek::k_rnFilterWeekday, day.szData) - tmLocal.tm_wday;
        if (iDay < 0)
            iDay += 7;
    }
    char sz[64];
    std::snprintf(sz, sizeof sz, "%02d%02d%02d", iDay, tmLocal.tm_hour, tmLocal.tm_min);
    SetValue(pRec, sz);
}

// Each argument names a record holding a range, and the value must fall within at least one of
// them. With no readable range the value is cleared.
void Resolve::NullIfOutsideAllSlots(DIF* pRec, const std::string& args)
{
    const Names names = _names(args);
    if (!_anyRangeHolds(names.begin(), names.end(), vek::RecordInt(vek::k_rnFilterRange, pRec->szData)))
        pRec->szData[0] = '\0';
}

void Resolve::NullIfAllDateRangesExpired(DIF* pRec, const std::string& args)
{
    const Names names = _names(args);
    struct tm tmLocal;
    if (names.empty() || !_localTimeIn(names[0], tmLocal))
        return;
    // Month and day make one number that sorts by date: tm_mon counts from 0, so 5 March is 2 + 1
    // times 100 plus 5, or 305. A range "1215 110" then wraps over the new year.
    const int iToday = (tmLocal.tm_mon + 1) * 100 + tmLocal.tm_mday;
    // The first name is the zone record, so the ranges start at the second.
    if (!_anyRangeHolds(names.begin() + 1, names.end(), iToday))
        pRec->szData[0] = '\0';
}

// The first argument names a record, while the other two are the limits themselves. Both limits
// are inside the range, and it does not wrap as the slot ranges do. The record's number is tested,
// not the working value, and an unreadable record counts as 0.
void Resolve::NullIfOutsideRange(DIF* pRec, const std::string& args)
{
    const Names names = _names(args);
    if (names.size() < 3)
        return;
    DIF record;
    const int iValue = _read(names[0], record) ? vek::RecordInt(vek::k_rnFilterRange, record.szData) : 0;
    if (iValue < vek::RecordInt(vek::k_rnFilterRange, names[1]) ||
        iValue > vek::RecordInt(vek::k_rnFilterRange, names[2]))
        pRec->szData[0] = '\0';
}

// Turns the value, a time stamp, into text by the format in the first named record, in the zone of
// the second. An empty value stays empty, and without a usable format the stamp itself remains.
void Resolve::StrfTime(DIF* pRec, const std::string& args)
{
    if (pRec->szData[0] == '\0')
        return;
    const Names names = _names(args);
    // Read before formatting, which overwrites szData. A stamp of 0 stands for the present time.
    time_t t = static_cast<time_t>(vek::RecordValue(vek::k_rnFilterStamp, pRec->szData));
    if (t == 0)
        t = vek::Now();
    DIF format;
    if (!names.empty() && _read(names[0], format) && format.szData[0] != '\0') {
        DIF zone;
        // Both outcomes install a zone, so the single restore after the formatting fits either.
        const bool bZone = names.size() > 1 && _read(names[1], zone) && zone.szData[0] != '\0';
        PreserveOrigTZString();
        if (bZone)
            _setZoneOf(names[1], zone.szData);
        else
            SetTZString("");
        vek::FormatLocalTime(pRec->szData, sizeof pRec->szData, format.szData, t);
        RestoreOrigTZString();
    }
    engine::Trace("Resolve::StrfTime|returning %s\n", pRec->szData);
}

// The first word names both the script file and the function run in it; the second, if given, is
// its argument, and further words are ignored. The value becomes what the call returns.
void Resolve::CallSLangScript(DIF* pRec, const std::string& args)
{
    const Names names = _names(args);
    // The name comes from the reference and goes into a path, so it must pass the file name test
    // before the path is built.
    if (names.empty() || !SLangAdapter::IsSafeFileName(names[0].c_str()))
        return;
    ProductPageSLangAdapter* pAdapter = ProductPageSLangAdapter::instance();
    if (pAdapter == nullptr)
        return;
    const std::string path = std::string(SLangAdapter::k_szScriptDir) + names[0] + ".sl";
    const std::string argument = names.size() > 1 ? names[1] : std::string();
    SetValue(pRec, pAdapter->executeSLangFunction(path.c_str(), names[0].c_str(), argument.c_str()));
}

// pszDest must have room for k_iWStringSize bytes. It receives the source text, plus a suffix when
// the field name calls for one; an empty source gets none, so a missing value does not show a bare
// unit.
void Resolve::BuildWString(const char* pszPage, char* pszDest, const char* pszSource, const char* pszName)
{
    if (pszDest == nullptr)
        return;
    // The text is copied before pszDest is written, so source and destination may be the same
    // buffer.
    const std::string source =
        pszSource != nullptr ? std::string(pszSource, strnlen(pszSource, sizeof(DIF::szData) - 1)) : "";
    std::snprintf(pszDest, k_iWStringSize, "%s", source.c_str());
    if (source.empty() || pszName == nullptr)
        return;
    const std::string name = pszName;
    const std::string page = pszPage != nullptr ? pszPage : "";
    // Checked before the suffix rules, so a name such as "temperature_label" gets no unit although
    // it contains "temperature".
    for (const char* pszSkip : {"label", "city_name", "offset", "_frame_"})
        if (name.find(pszSkip) != std::string::npos)
            return;
    if (name.find("temperature") != std::string::npos) {
        // The page is tested for "current_conditions" first, so a page name that also contains
        // "map" takes the current conditions suffix.
        const char* pszSuffix = page.find("current_conditions") != std::string::npos ? "c_cc_temperature_suffix"
                                : page.find("map") != std::string::npos              ? "c_map_temperature_suffix"
                                                                                     : "c_temperature_suffix";
        // Uses the object's own record and not the shared working one, so a result from
        // ResolveThis is not overwritten here.
        std::memset(&m_stDifRec, 0, sizeof m_stDifRec);
        // At most eleven characters of the suffix are added; if its record cannot be read, the
        // plain text written above stands.
        if (ReadDifFile(pszSuffix, &m_stDifRec) == 0)
            std::snprintf(pszDest, k_iWStringSize, "%s%.11s", source.c_str(), m_stDifRec.szData);
    } else if (name.find("mtd_precip") != std::string::npos) {
        // The byte 0xB2 is the superscript two of Latin-1, not UTF-8, so the text must be drawn in
        // that encoding.
        std::snprintf(pszDest, k_iWStringSize, "%s\xB2", source.c_str());
    }
}
