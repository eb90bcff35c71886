/*
 * Keeps a text log in one file at a time and moves that file aside when it gets long. The
 * constructor, SetFilename and _SetDirectory settle the path in m_cFileName, and _Open then
 * attaches the stream to it. Text writes pass through check_length first, while characters,
 * manipulators and time stamps go straight to the stream. Writing and switching lock m_mutex,
 * which is not recursive, so check_length, _SetNames and _Open must not lock it again; the
 * constructor calls them before another thread can have the object.
 */
#include "foundation/infolog/InfoLog.h"
#include "foundation/core/VekLocalTime.h"

#include "foundation/core/VekClock.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/log/Console.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char k_szLogFolder[] = "/zdn/log/";
// Mode of a log file the log makes, less the umask.
constexpr mode_t k_LogMode = 0666;

// Gives the part after the last '/', so "/a/b.log" and "b.log" both give "b.log". Null gives an
// empty name, which _Open turns into a log with no file.
std::string BaseName(const char* pszName)
{
    if (pszName == nullptr)
        return std::string();
    const char* pszSlash = std::strrchr(pszName, '/');
    return pszSlash != nullptr ? pszSlash + 1 : pszName;
}

}  // namespace

InfoLog::InfoLog(std::ostream& os, const char* pszFileName) : std::ostream(os.rdbuf())
{
    m_sErrorLog << std::unitbuf;
    _SetNames(pszFileName);
    _Open(false);
    check_length();
}

InfoLog::~InfoLog() { m_sErrorLog.close(); }

void InfoLog::RecordTime()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    t = vek::Now();
    m_tmStamp = vek::LocalTime(t);
    systime = &m_tmStamp;
    m_sErrorLog << '\n'
                << systime->tm_mon + 1 << '/' << systime->tm_mday << '/' << systime->tm_year << ' ' << systime->tm_hour
                << ':' << systime->tm_min << ':' << systime->tm_sec << std::endl;
}

void InfoLog::SetFilename(const char* pszFileName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // After _SetDirectory the same base name keeps the prefixed path, while a different one goes
    // back to the plain log folder through _SetNames.
    if (BaseName(pszFileName) == m_cFileOnlyName)
        return;
    m_sErrorLog.close();
    _SetNames(pszFileName);
    _Open(false);
}

bool InfoLog::_SetDirectory(const std::string& prefix, const vek::DiskPath& diskPrefix)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tested before anything is closed, so a refused prefix leaves the current file open.
    if (prefix.size() > k_iMaxDirName) {
        vek::ConsoleOut("%s: log prefix longer than %zu characters refused\n", prefix.c_str(), k_iMaxDirName);
        return false;
    }
    vek::ConsoleOut("%s Closed\n", (m_cDirName + m_cFileOnlyName).c_str());
    m_sErrorLog.close();
    m_cDirName = prefix;
    // The folder the prefix names (the prefix itself, less a last '/') is
    // looked up and made in the folder it lies in, a link there not taken
    // for it.
    const std::string& text = diskPrefix.str();
    // "/zdn/log/shell_" gives the folder "shell_" inside "/zdn/log", yet the file becomes
    // "/zdn/log/shell_" plus the base name, beside that folder. With a last '/', the file lies
    // inside the folder.
    const bool bFolderOnly = !text.empty() && text.back() == '/';
    std::string leaf;
    const vek::UniqueFd parent(vek::OpenParentFolder(bFolderOnly ? diskPrefix.Folder() : diskPrefix, leaf));
    struct stat st {};
    if (!parent.valid() || fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
        vek::ConsoleOut("cd %s does not exist\n", prefix.c_str());
        if (parent.valid() && mkdirat(parent.get(), leaf.c_str(), 0777) == 0)
            vek::ConsoleOut("mkdir %s directory created\n", prefix.c_str());
        else
            vek::ConsoleOut("mkdir %s failed: %s\n", prefix.c_str(), std::strerror(errno));
    } else {
        vek::ConsoleOut("directory exists\n");
    }
    m_cFileName = diskPrefix.str() + m_cFileOnlyName;
    _Open(false);
    vek::ConsoleOut("%s Opened in SetDirectory\n", (prefix + m_cFileOnlyName).c_str());
    return true;
}

InfoLog& InfoLog::operator<<(const char* pszText)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    check_length();
    if (pszText != nullptr)
        m_sErrorLog << pszText;
    return *this;
}

InfoLog& InfoLog::operator<<(char c)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sErrorLog << c;
    return *this;
}

InfoLog& InfoLog::operator<<(std::ostream& (*manipulator)(std::ostream&))
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sErrorLog << manipulator;
    return *this;
}

InfoLog& InfoLog::flush()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sErrorLog.flush();
    return *this;
}

void InfoLog::CloseLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sErrorLog.close();
}

// Runs before the new text is written, so the text that finds 100001 bytes or more becomes the
// start of the new file. The size comes from the open descriptor, after a flush so that buffered
// bytes count. A closed or failed stream is left as it is.
void InfoLog::check_length()
{
    struct stat st {};
    if (!m_sErrorLog.is_open() || !m_sErrorLog.flush() || fstat(m_sErrorLog.fd(), &st) != 0 || st.st_size < k_lRotateSize)
        return;
    m_sErrorLog.close();
    if (m_cFileName.empty())
        return;
    const vek::DiskPath file = _Path();
    vek::MoveFile(file, file.WithEnding(".old"));  // a failure is not reported
    // Opening with truncation starts the file from zero even when the move did not happen.
    _Open(true);
}

void InfoLog::_SetNames(const char* pszFileName)
{
    m_cFileOnlyName = BaseName(pszFileName);
    m_cDirName = k_szLogFolder;
    m_cFileName = m_cFileOnlyName.empty() ? std::string() : vek::FixedPath(k_szLogFolder).str() + m_cFileOnlyName;
}

void InfoLog::_Open(bool bEmpty)
{
    m_sErrorLog.Attach(m_cFileName.empty() ? -1
                                           : vek::OpenOwnFile(_Path(), O_WRONLY | O_APPEND | (bEmpty ? O_TRUNC : 0),
                                                              k_LogMode));
}

vek::DiskPath InfoLog::_Path() const { return vek::OwnFilePath(m_cFileName); }
