// Evaluates data references: a record name, "@" and a chain of filters
// ("Name(arguments)") that turn the record's value into display text (unit
// conversions, number formats, suffixes, day/night icon names, blanking of
// expired or out-of-season data, time texts and script results).
#pragma once

#include "foundation/core/VekLocalTime.h"
#include "foundation/db/RecordTypes.h"
#include "foundation/parse/Parser.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

class Resolve {
public:
    // The filters by id; k_iNoFilter for a name no filter has.
    enum Filter : int {
        k_iNoFilter = 0,
        k_iLookup = 1,
        k_iUpdate = 2,
        k_iInit = 3,
        k_iNullIfAllExpired = 4,
        k_iNullIfAnyExpired = 5,
        k_iNullIfAllValid = 6,
        k_iNullIfAnyValid = 7,
        k_iNullIfAnyGreater = 8,
        k_iSetToMinExpiration = 9,
        k_iTempConv = 10,
        k_iSpeedConv = 11,
        k_iPresConv = 12,
        k_iDistConv = 13,
        k_iNumFormat = 14,
        k_iDayNight = 15,
        k_iAddSuffix = 16,
        k_iAppend = 17,
        k_iPrepend = 18,
        k_iToUpper = 19,
        k_iPrepend1Space = 20,
        k_iUseAlternate = 21,
        k_iIfValidAppend = 22,
        k_iIfCurrentAppend = 23,
        k_iSetToMaxExpiration = 24,
        k_iStopIfAnyValid = 25,
        k_iStopIfAnyExpired = 26,
        k_iTimeString = 30,
        k_iNullIfOutsideAllSlots = 31,
        k_iNullIfAllDateRangesExpired = 32,
        k_iNullIfOutsideRange = 33,
        k_iStrfTime = 34,
        k_iCallSLangScript = 35
    };

    // Size a BuildWString destination must have: a value and a unit suffix.
    static constexpr size_t k_iWStringSize = sizeof(DIF::szData) + 12;

    Resolve();
    ~Resolve();
    Resolve(const Resolve&) = delete;
    Resolve& operator=(const Resolve&) = delete;

    // The resolved text: the working record's data, valid until the next
    // resolution anywhere in the process. The page name does not change it.
    char* ResolveThis(const char* pszReference, const char* pszPageName);
    // The filter id of a name, k_iNoFilter for null or unknown.
    int IsAKnownCommand(const char* pszName) const;
    // 0 when read, -1 when missing or unreadable (the buffer then unchanged
    // for a missing record).
    int ReadDifFile(const char* pszName, DIF* pRecord);
    // Copies a value to pszDest (k_iWStringSize bytes) and adds the unit
    // suffix that the record name calls for.
    void BuildWString(const char* pszPage, char* pszDest, const char* pszSource, const char* pszName);
    // The older configuration's field query (engine/manual): the text to show
    // for a field of a page by the older pages' rules; a process-wide text
    // valid until the next query.
    char* QueryDatabase(const char* pszPage, const char* pszName);

    // The filters, one each: they change the working record pRec by their
    // argument text. A list argument names records separated by blanks;
    // valid is a record with data, expired one that reads empty.
    void LookupFilter(DIF* pRec, const std::string& args);
    void UpdateFilter(DIF* pRec, const std::string& args);
    void InitFilter(DIF* pRec, const std::string& args);
    void NullIfAllExpiredFilter(DIF* pRec, const std::string& args);
    void NullIfAnyExpiredFilter(DIF* pRec, const std::string& args);
    void NullIfAllValidFilter(DIF* pRec, const std::string& args);
    void NullIfAnyValidFilter(DIF* pRec, const std::string& args);
    void NullIfAnyGreaterFilter(DIF* pRec, const std::string& args);
    void SetToMinExpirationFilter(DIF* pRec, const std::string& args);
    void SetToMaxExpirationFilter(DIF* pRec, const std::string& args);
    void TempConvFilter(DIF* pRec, const std::string& args);
    void SpeedConvFilter(DIF* pRec, const std::string& args);
    void PresConvFilter(DIF* pRec, const std::string& args);
    void DistConvFilter(DIF* pRec, const std::string& args);
    void NumFormatFilter(DIF* pRec, const std::string& args);
    void DayNightFilter(DIF* pRec, const std::string& args);
    void AddSuffixFilter(DIF* pRec, const std::string& args);
    void AppendFilter(DIF* pRec, const std::string& args);
    void PrependFilter(DIF* pRec, const std::string& args);
    void Prepend1SpaceFilter(DIF* pRec, const std::string& args);
    void ToUpperFilter(DIF* pRec);
    void UseAlternate(DIF* pRec, const std::string& args);
    void IfValidAppendFilter(DIF* pRec, const std::string& args);
    void IfCurrentAppendFilter(DIF* pRec, const std::string& args);
    // 1 when the rest of the chain is not to run, else 0.
    int StopIfAnyValid(const std::string& args);
    int StopIfAnyExpired(const std::string& args);
    void TimeString(DIF* pRec, const std::string& args);
    void NullIfOutsideAllSlots(DIF* pRec, const std::string& args);
    void NullIfAllDateRangesExpired(DIF* pRec, const std::string& args);
    void NullIfOutsideRange(DIF* pRec, const std::string& args);
    void StrfTime(DIF* pRec, const std::string& args);
    void CallSLangScript(DIF* pRec, const std::string& args);

    // The zone of the time filters. PreserveOrigTZString saves the process's
    // TZ setting (empty when unset) in m_szOrigTZString; SetTZString makes
    // the zone the process's (an empty one, or one that is no zone value,
    // keeps the process's own) and holds the zone lock until
    // RestoreOrigTZString brings the saved setting back exactly, so the
    // three calls belong to one thread.
    void PreserveOrigTZString();
    void SetTZString(const char* pszZone);
    void RestoreOrigTZString();
    const char* OrigTZString() const { return m_szOrigTZString; }

    // The resolver's trace hook: filter names, their arguments and what came
    // of them are handed here and go nowhere.
    void DebugString(const char*) {}
    void DebugString(const char*, const char*) {}
    void DebugString(const char*, int) {}

private:
    using Names = std::vector<std::string>;

    // Whether any listed record is valid, and whether any is expired.
    struct ListState {
        bool bAnyValid = false;
        bool bAnyExpired = false;
    };

    // Runs one filter on the working record; true when a Stop filter fired.
    bool _runFilter(Filter eId, const std::string& args);
    Names _names(const std::string& args);
    bool _read(const std::string& name, DIF& record);
    bool _valid(const std::string& name);
    bool _expired(const std::string& name);
    ListState _listState(const std::string& args);
    void _setToExpiration(DIF* pRec, const std::string& args, bool bMax);
    // The conversion type its record names for a value that begins with
    // the number x; 0 when the value is no number, a number too large to
    // convert, or the record is missing.
    int _conversion(const DIF* pRec, const std::string& args, double& x);
    void _prepend(DIF* pRec, const std::string& args, const char* pszGap);
    void _ifAppend(DIF* pRec, const std::string& args, bool bCurrent);
    // SetTZString with the zone a record holds; a refused zone (the
    // process's own then in force) is reported naming the record.
    void _setZoneOf(const std::string& zoneRecord, const char* pszZone);
    // Now in the zone that a record names; false when the record is missing
    // or empty.
    bool _localTimeIn(const std::string& zoneRecord, struct tm& tmLocal);
    // True when one of the listed "start end" range records holds the value.
    bool _anyRangeHolds(Names::const_iterator first, Names::const_iterator last, int iValue);

    char m_szOrigTZString[256] = {};
    Parser* m_pcCmdPrsr;
    Parser* m_pcFltPrsr;
    DIF m_stDifRec;
    // The time filters' zone while it is set.
    std::optional<vek::ZoneSwitch> m_zone;
};
