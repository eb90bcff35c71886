// The socket objects' own error log. Its reports are the system's words for
// link failures; they are discarded (the unit's sockets log to "/dev/null"),
// and the last one is kept so an owner or a test can look at it.
#pragma once

#include <string>

class SocketLog {
public:
    // Report printf-style; SysErrRet adds the saved system error number and text.
    const char* ErrRet(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
    const char* SysErrRet(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

    // The last report ("" when none was made).
    const std::string& LastReport() const { return m_sLastReport; }

private:
    std::string m_sLastReport;
};
