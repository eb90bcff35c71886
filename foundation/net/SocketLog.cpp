/*
 * Formats each report into a bounded buffer and keeps it as the log's last one; nothing is written
 * out, and the returned pointer holds only until the next report on the same log.
 */
#include "foundation/net/SocketLog.h"

#include "foundation/net/NetLookup.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {

std::string Format(const char* pszFormat, va_list args)
{
    char buffer[500];
    std::vsnprintf(buffer, sizeof buffer, pszFormat, args);
    return buffer;
}

}  // namespace

const char* SocketLog::ErrRet(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    m_sLastReport = Format(pszFormat, args) + "\n";
    va_end(args);
    return m_sLastReport.c_str();
}

const char* SocketLog::SysErrRet(const char* pszFormat, ...)
{
    // Saved first, because the formatting below may change errno.
    const int iErr = errno;
    va_list args;
    va_start(args, pszFormat);
    m_sLastReport = Format(pszFormat, args);
    va_end(args);
    char text[500] = "";
    StrError(iErr, text, sizeof text);
    char tail[600];
    std::snprintf(tail, sizeof tail, "\n-->SYSERRNO:%d  SYSERRMSG: %s\n", iErr, text);
    m_sLastReport += tail;
    return m_sLastReport.c_str();
}
