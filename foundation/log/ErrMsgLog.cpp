/*
 * Formats error reports into one static buffer and sends each to standard error or to a log file
 * that is opened for that report alone. The constructor settles which of the two by a trial
 * opening. The reporting methods go through ErrProcess and differ in whether they ask for the
 * system error text and in what follows: return, exit or abort. Since the buffer belongs to all
 * objects, a returned report lasts only until the next one.
 */
#include "foundation/log/ErrMsgLog.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/log/Console.h"
#include "foundation/net/NetLookup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace {

char g_szReport[ErrMsgLog::k_iReportSize];

// Appends printf-style text to the report, cut so that the buffer always
// keeps room for the closing line end and its terminator.
void _AppendV(size_t& used, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));
void _AppendV(size_t& used, const char* fmt, va_list ap)
{
    const size_t room = sizeof(g_szReport) - 1 - used;  // one byte kept for the line end
    if (room <= 1)
        return;
    const int n = std::vsnprintf(g_szReport + used, room, fmt, ap);
    // vsnprintf returns the length the full text needs, not the length written, so a cut text
    // counts as room - 1: 700 characters into an empty report give room 499 and used 498.
    if (n > 0)
        used += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
}

void _Append(size_t& used, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void _Append(size_t& used, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    _AppendV(used, fmt, ap);
    va_end(ap);
}

}  // namespace

// A log file of the program's own: a link or FIFO planted at its name is
// removed and the file made anew. A device is opened as it stands.
int ErrMsgLog::_OpenLog() const
{
    if (m_eTarget == Target::k_Device)
        return vek::OpenDevice(pszLogFile.c_str(), O_WRONLY | O_APPEND);
    return vek::OpenOwnFile(vek::OwnFilePath(pszLogFile), O_WRONLY | O_APPEND, 0666);
}

ErrMsgLog::ErrMsgLog(const char* logfile, int daemon, Target eTarget)
    : iDebug(daemon == 0 ? 1 : 0), m_eTarget(eTarget)
{
    if (iDebug)
        return;
    // A null name must be caught before the assignment to the std::string below.
    if (logfile == nullptr) {
        iDebug = 1;
        return;
    }
    pszLogFile = logfile;
    // This trial opening also creates a missing file, and its failure moves the object to standard
    // error for good.
    Fstream.Attach(_OpenLog());
    if (!Fstream.is_open()) {
        vek::ConsoleOut("Log file %s cannot be opened\n", logfile);
        vek::ConsoleFlush();
        iDebug = 1;
    }
    Fstream.close();
}

ErrMsgLog::~ErrMsgLog() = default;

char* ErrMsgLog::ErrProcess(int errnoflag, const char* fmt, va_list ap)
{
    // Saved first, since the formatting and lookup calls that follow may change errno.
    const int iSavedErrno = errno;
    std::memset(g_szReport, 0, sizeof(g_szReport));
    size_t used = 0;
    _AppendV(used, fmt, ap);
    if (errnoflag) {
        char szSysText[500] = "";
        StrError(iSavedErrno, szSysText, sizeof(szSysText));
        _Append(used, "\n-->SYSERRNO:%d  SYSERRMSG: %s", iSavedErrno, szSysText);
    }
    // At most 498 characters are used here, so the line end and the terminator fit in the 500
    // bytes.
    g_szReport[used++] = '\n';
    g_szReport[used] = '\0';

    if (iDebug) {
        // Standard output is flushed first so that earlier trace text comes out before the error.
        vek::ConsoleFlush();
        vek::ConsoleErr("%s", g_szReport);
        std::fflush(stderr);
    } else {
        Fstream.Attach(_OpenLog());
        if (Fstream.is_open()) {
            Fstream << g_szReport;
            Fstream.close();
        }
    }
    return g_szReport;
}

char* ErrMsgLog::ErrRet(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char* pszReport = ErrProcess(0, fmt, ap);
    va_end(ap);
    return pszReport;
}

char* ErrMsgLog::SysErrRet(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char* pszReport = ErrProcess(1, fmt, ap);
    va_end(ap);
    return pszReport;
}

void ErrMsgLog::ErrQuit(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    ErrProcess(0, fmt, ap);
    va_end(ap);
    std::exit(1);
}

void ErrMsgLog::SysErrQuit(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    ErrProcess(1, fmt, ap);
    va_end(ap);
    std::exit(1);
}

void ErrMsgLog::SysErrDump(const char* fmt, ...)
{
    if (!iDebug)
        return;
    va_list ap;
    va_start(ap, fmt);
    ErrProcess(1, fmt, ap);
    va_end(ap);
    std::abort();
}
