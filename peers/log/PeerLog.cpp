/*
 * Stamps lines with the local time and appends them to the log by its name, holding no open file
 * between calls.
 */
#include "peers/log/PeerLog.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekClock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

PeerLog::PeerLog(std::string program, std::string file) : m_sProgram(std::move(program)), m_sFile(std::move(file))
{
}

bool PeerLog::Open()
{
    // Appending an empty text tries the file without adding a line.
    if (vek::AppendToOwnFile(vek::CommandLinePath(m_sFile), std::string()))
        return true;
    _Say("open");
    return false;
}

void PeerLog::Write(const std::string& line)
{
    const time_t tNow = vek::Now();
    char szStamp[32];
    std::strftime(szStamp, sizeof szStamp, "%Y-%m-%d %H:%M:%S", std::localtime(&tNow));
    const bool bWritten = vek::AppendToOwnFile(vek::CommandLinePath(m_sFile), std::string(szStamp) + ' ' + line + '\n');
    if (!bWritten && !m_bFailing)
        _Say("write");
    // A success clears the flag, so fail, fail, success, fail is reported twice.
    m_bFailing = !bWritten;
}

void PeerLog::_Say(const char* pszWhat) const
{
    // Reads errno, so nothing that changes it may come between the failed append and this call.
    std::fprintf(stderr, "%s: cannot %s log %s: %s\n", m_sProgram.c_str(), pszWhat, m_sFile.c_str(),
                 std::strerror(errno));
    std::fflush(stderr);
}
