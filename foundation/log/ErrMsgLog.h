// printf-style error reports: written to standard error, or, for a daemon,
// appended to a log file that is opened and closed around every report (so
// the file may be moved or removed while the program runs). Variants hand
// the report back, end the process, or end it with a core dump.
#pragma once

#include "foundation/core/FdOutStream.h"
#include "foundation/core/FloorPaths.h"

#include <cstdarg>
#include <string>

// The system's discard device: the socket objects and every event log keep
// an error log on it, so their texts are dropped. It is the device itself,
// never a path under the unit's root, and never replaced.
inline constexpr const char* k_szDiscardLog = vek::k_szNullDevice;

class ErrMsgLog {
public:
    // What a daemon's log file is: a file of the program's own (whatever else
    // stands at its name is replaced), or a device of the machine, opened as
    // what it is and never made or replaced.
    enum class Target { k_OwnFile, k_Device };

    // daemon 0: reports go to standard error and logfile is never touched.
    // Otherwise reports are appended to logfile; when it cannot be opened now
    // (or is null) they go to standard error instead.
    ErrMsgLog(const char* logfile, int daemon, Target eTarget = Target::k_OwnFile);
    ~ErrMsgLog();
    ErrMsgLog(const ErrMsgLog&) = delete;
    ErrMsgLog& operator=(const ErrMsgLog&) = delete;

    // Each returns the report buffer, shared by every object of the process:
    // a report stays valid only until the next report of any object.
    char* ErrRet(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    char* SysErrRet(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    [[noreturn]] void ErrQuit(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    [[noreturn]] void SysErrQuit(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Standard-error mode only: the report, then a core dump. A daemon-mode
    // object does nothing.
    void SysErrDump(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    char* ErrProcess(int errnoflag, const char* fmt, va_list ap) __attribute__((format(printf, 3, 0)));

    // Size of the shared report buffer; a report holds at most one less.
    static constexpr int k_iReportSize = 500;

private:
    // The log file opened for appending as its target is opened.
    int _OpenLog() const;

    int iDebug;
    Target m_eTarget;
    int iErrNum = 0;
    std::string pszLogFile;
    vek::FdOutStream Fstream;
};
