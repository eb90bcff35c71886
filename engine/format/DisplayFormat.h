// Lays raw record values out for display by the small pattern languages that
// the unit's configuration records carry: digit patterns for numbers,
// day/month and hour:minute patterns, and clock-time styles.
#pragma once

#include <ctime>

namespace engine {

// A delimiter of a digit pattern and the output position it goes to.
struct DELIM {
    char szChar;
    int iPosition;
};

// The number text laid out by the digit pattern, in a static buffer valid
// until the next call; null when either argument is null.
char* number_Convert(const char* szInputString, const char* szFormatString);

// The day/month or hour:minute pair of szInpdata written by the pattern into
// szOutPutString (at most iOutLength characters, strncpy-style); returns the
// buffer, or null when the pattern or the input is null.
char* format_Date_Time(const char* szFormat, const char* szInpdata, char* szOutPutString, int iOutLength);

// The clock time of tEvent in the process's local zone in one of three
// styles (1 "%H:%M", 3 "%I:%M", others "%I:%M am"); at most 29 characters.
char* getTimeFormat(int iType, long lEvent, char* pszOut, int iLength);

// getTimeFormat in the style of the record "c_alm_time_type" (1 when it is
// missing), at most iLength - 1 characters; an event time of 0 leaves the
// buffer untouched.
void formatEventTime(long lEvent, char* pszOut, int iLength);

}  // namespace engine
