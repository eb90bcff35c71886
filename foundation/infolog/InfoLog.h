// A log file in the unit's log folder that is moved aside under its name plus
// ".old" once it has grown past its size limit, so a log never grows without
// bound and the previous generation is kept.
#pragma once

#include "foundation/core/FdOutStream.h"
#include "foundation/core/VekPaths.h"

#include <ctime>
#include <mutex>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

class InfoLog : public std::ostream {
public:
    // A file is moved aside by the first text write that finds it this long.
    static constexpr std::streamoff k_lRotateSize = 100001;

    // The stream base is bound to os's buffer; everything this class writes
    // goes to the file "/zdn/log/" + the base name of pszFileName, opened for
    // appending as the log's own file: a link, FIFO or second name planted
    // there is removed and the file made anew.
    InfoLog(std::ostream& os, const char* pszFileName);
    ~InfoLog() override;
    InfoLog(const InfoLog&) = delete;
    InfoLog& operator=(const InfoLog&) = delete;

    // Writes a line break, the local time as "M/D/Y H:M:S" (Y = years since
    // 1900, no leading zeros) and a line break, and flushes.
    void RecordTime();

    // Moves the log to the file of that base name in the log folder; the same
    // base name does nothing.
    void SetFilename(const char* pszFileName);

    // Moves the log to the file named by a path prefix and its base name
    // ("/zdn/log/shell_" gives "/zdn/log/shell_VroKetra_Info.log"), making
    // the prefix's folder with mkdir when it does not exist. A prefix of more
    // than k_iMaxDirName characters is refused with a message: false.
    static constexpr size_t k_iMaxDirName = 35;
    bool SetDirectory(vek::FixedText prefix) { return _SetDirectory(prefix.c_str(), vek::FixedPath(prefix)); }

    // Every write reaches the file at once (the file stream is unit
    // buffered), so a process that ends without unwinding (_exit, a fatal
    // signal) loses no entry. Text rotates the file when it is due; nothing
    // else does.
    InfoLog& operator<<(const char* pszText);
    InfoLog& operator<<(const std::string& text) { return *this << text.c_str(); }
    InfoLog& operator<<(char c);
    InfoLog& operator<<(std::ostream& (*manipulator)(std::ostream&));

    // Numbers, format manipulators (std::hex, std::setw, ...) and anything
    // else a stream prints go to the file too, never to the stream base.
    template <typename N, typename = std::enable_if_t<!std::is_convertible<const N&, const char*>::value>,
              typename = decltype(std::declval<std::ostream&>() << std::declval<const N&>())>
    InfoLog& operator<<(const N& value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sErrorLog << value;
        return *this;
    }

    // Flushes the log's file (std::ostream::flush would flush the stream
    // base, the console).
    InfoLog& flush();

    void CloseLog();

    // Path of the file the log writes to now.
    const std::string& FileName() const { return m_cFileName; }

private:
    // SetDirectory for the prefix of that system name at its path on disk.
    bool _SetDirectory(const std::string& prefix, const vek::DiskPath& diskPrefix);
    void check_length();
    void _SetNames(const char* pszFileName);
    // Opens the log's file for appending, emptied first when bEmpty.
    void _Open(bool bEmpty);
    // The log's file on disk, whose name the log made from its folder.
    vek::DiskPath _Path() const;

    vek::FdOutStream m_sErrorLog;
    struct tm* systime = nullptr;
    time_t t = 0;
    std::string m_cFileOnlyName;
    std::string m_cFileName;
    // The log's folder, or the path prefix of SetDirectory, as the system names it.
    std::string m_cDirName = "/zdn/log/";
    struct tm m_tmStamp {};
    // The engine's threads share its logs; each operation is whole.
    std::mutex m_mutex;
};
