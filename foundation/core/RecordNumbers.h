// The numbers the unit reads from records, each with its range: the one
// table of them. A record's number is read only through its row here
// (RecordValue, RecordInt), never by a bare conversion of its text, so no
// value in a record (an infinity, NaN, a number past int, 250 digits) can
// wrap an int, make a cast undefined or keep a program busy for days. A
// record outside its range is held to the nearer end: records are settings
// that the feed delivers, and a setting held keeps the unit on air.
//
// A row names one record, or a family of them by a pattern as fnmatch reads
// it. The ranges take every value the unit's stored records use. The style
// records' fields have their ranges in the product styler's option table.
//
// Each record has one row: no two rows of k_RecordNumbers match one name
// (the table's unit test holds this), so a record is read the same way by
// every program. The rows of the records a page's filters or a controller's
// rule name, any record at all, are k_AnyRecordNumbers, apart from the named
// rows. The table tool (tools/tables) prints both, and the end-to-end test
// of extreme values walks every row it prints.
//
// Each row is written once, in the list RecordNumberRows.h: this header
// makes of it the rows, their k_rn names and both tables, so a row is in
// its table from the day it is listed, and no row can be made outside it.
#pragma once

#include "foundation/core/NumberText.h"

#include <cfloat>
#include <string>
#include <string_view>

namespace vek {

struct RecordRows;

// A row of the table. Only the table makes rows (the constructor is
// RecordRows's alone) and a row is never copied, so a RecordNumber made
// anywhere else, or a copy of a row with its range changed, does not
// compile: that refusal is held here, by the compiler, and needs no test.
class RecordNumber {
public:
    RecordNumber(const RecordNumber&) = delete;
    RecordNumber& operator=(const RecordNumber&) = delete;

    const char* const pszName;  // the record, or a pattern of its family
    const NumberRange range;
    const bool bInteger;  // read as atoi reads it (its integer part), else as atof

private:
    friend struct RecordRows;
    constexpr RecordNumber(const char* pszRowName, NumberRange rowRange, bool bRowInteger)
        : pszName(pszRowName), range(rowRange), bInteger(bRowInteger)
    {
    }
};

// The record's value read under its row: finite and within the row's range.
double RecordValue(const RecordNumber& row, std::string_view text);
// The same for a row whose range lies within int.
int RecordInt(const RecordNumber& row, std::string_view text);
// The record's value under a row that refuses what lies outside it (its
// range within int): false, iValue untouched, for a value refused.
bool RecordIntTaken(const RecordNumber& row, std::string_view text, int& iValue);
// A flavor's count, length or start as the engine's LOAD reads it: the whole
// text one number (an empty text 0) within the row's range, its integer
// part taken (the row's range within int). k_Ok sets iValue; a refusal leaves
// it untouched and tells why.
NumberRead RecordWholeInt(const RecordNumber& row, std::string_view text, int& iValue);
// The same as RecordInt, or false (iValue untouched) for a text with no
// number at its start, where a missing number means "no setting" rather
// than 0.
bool RecordIntGiven(const RecordNumber& row, std::string_view text, int& iValue);

// The longest time line in frames: a loop's fields a picture and frames are
// held to it, and the engine's waits to its length in ticks.
inline constexpr int k_iLoopLengthCap = 1 << 28;

// Every row of the table, made once from its list.
struct RecordRows {
#define VEK_RECORD_ROW(name, ...) static constexpr RecordNumber name{__VA_ARGS__};
#define VEK_ANY_ROW VEK_RECORD_ROW
#include "foundation/core/RecordNumberRows.h"
#undef VEK_ANY_ROW
#undef VEK_RECORD_ROW
};

// Each row by the name its readers use.
#define VEK_RECORD_ROW(name, ...) inline constexpr const RecordNumber& name = RecordRows::name;
#define VEK_ANY_ROW VEK_RECORD_ROW
#include "foundation/core/RecordNumberRows.h"
#undef VEK_ANY_ROW
#undef VEK_RECORD_ROW

// Every row of a named record or family, and the rows of any record.
#define VEK_RECORD_ROW(name, ...) &name,
#define VEK_ANY_ROW(name, ...)
inline constexpr const RecordNumber* k_RecordNumbers[] = {
#include "foundation/core/RecordNumberRows.h"
};
#undef VEK_ANY_ROW
#undef VEK_RECORD_ROW
#define VEK_RECORD_ROW(name, ...)
#define VEK_ANY_ROW(name, ...) &name,
inline constexpr const RecordNumber* k_AnyRecordNumbers[] = {
#include "foundation/core/RecordNumberRows.h"
};
#undef VEK_ANY_ROW
#undef VEK_RECORD_ROW

// A value a filter or a field query takes as a number: every finite double;
// and one it converts to other units: far beyond any reading, so that every
// converted value stays within an int.
inline constexpr NumberRange k_AnyValue{-1.7976931348623157e308, 1.7976931348623157e308, NumberOutside::k_Refused};
inline constexpr NumberRange k_ConvertedValue{-1e7, 1e7, NumberOutside::k_Refused};

// The line that tells a record's value was held to its row's range ("<name>
// [<text>] is no number from <min> to <max>: <held> taken"); empty when the
// value lay within it.
std::string HeldNote(const RecordNumber& row, std::string_view name, std::string_view text);

}  // namespace vek
