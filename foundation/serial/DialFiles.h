// Readers of the three dialing files: "./Systems" (systems that can be
// called), "./Devices" (lines and how they are dialled) and "./Dialers" (the
// dialers' chat scripts). The files are outside input: their texts are only
// ever compared, opened as a device under /dev or sent down the line.
#pragma once

#include "foundation/core/VekPaths.h"
#include "foundation/net/SocketLog.h"

#include <cstdio>

// Lines longer than this are read as several lines.
inline constexpr int k_iDialLineMax = 149;

// Results of the readers' Next (but for the Systems reader, which gives the
// file position of an entry read) and Find: an entry read or found, or none
// (end of file, no file, a field missing, no entry that fits).
inline constexpr int k_iDialEntry = 0;
inline constexpr int k_iDialNoEntry = -1;

// Entries: pointers into the reading manager's line buffer, valid until its
// next read.
struct System {
    const char* m_pcName = nullptr;
    const char* m_pcTime = nullptr;
    const char* m_pcType = nullptr;
    const char* m_pcSpeed = nullptr;
    const char* m_pcPhone = nullptr;
    const char* m_pcLogin = nullptr;
};

struct Device {
    const char* m_pcType = nullptr;
    const char* m_pcName = nullptr;
    const char* m_pcLine2 = nullptr;
    const char* m_pcSpeed = nullptr;
    const char* m_pcDialer = nullptr;
};

struct Dialer {
    const char* m_pcName = nullptr;
    const char* m_pcSubStr = nullptr;
    const char* m_pcExpectSend = nullptr;
};

// What the three readers share: the file at its fixed name in the working
// folder, opened read-only on first use as a plain file (a link, FIFO or
// device at the name is not read), and the reading of the next entry line
// (comments and empty lines skipped).
class DialFileReader {
public:
    explicit DialFileReader(vek::FixedName file);
    ~DialFileReader();
    DialFileReader(const DialFileReader&) = delete;
    DialFileReader& operator=(const DialFileReader&) = delete;

    void Rewind();
    int LineNum() const { return m_iLineNum; }
    const SocketLog& Log() const { return m_Cerr; }

protected:
    // Results of _NextLine.
    enum LineResult : int { k_iEntryLine = 1, k_iEndOfFile = 0, k_iCannotOpen = -1, k_iNoFirstField = -2 };
    // Reads up to the next entry line and splits off its first field into
    // *ppszFirst, leaving the rest to NextField; a line without a first
    // field is one of blanks and tabs only. With bTrace the standard-error
    // traces of the reading are written.
    int _NextLine(const char** ppszFirst, bool bTrace);
    // The next field of the line (null when there is none); with bRest, the
    // rest of the line after the previous field.
    const char* _NextField(bool bRest = false);

    vek::DiskPath m_path;
    FILE* m_pFile = nullptr;
    int m_iLineNum = 0;
    char m_acLine[k_iDialLineMax + 1];
    char* m_pszScan = nullptr;
    SocketLog m_Cerr;
};

class SystemFMgr : public DialFileReader {
public:
    explicit SystemFMgr(vek::FixedName file) : DialFileReader(file) {}
    // The file position after the entry read, or k_iDialNoEntry at end of
    // file, when the file cannot be opened or when a field is missing.
    long Next(System* pSystem);
    // 0 rewinds, other values seek there; nothing before the first Next.
    void Position(long lPos);

private:
    long m_lFTell = 0;
};

class DeviceFMgr : public DialFileReader {
public:
    explicit DeviceFMgr(vek::FixedName file) : DialFileReader(file) {}
    int Next(Device* pDevice);
    // The first entry of the system's type and speed.
    int Find(Device* pDevice, const System* pSystem);
};

class DialerFMgr : public DialFileReader {
public:
    explicit DialerFMgr(vek::FixedName file) : DialFileReader(file) {}
    int Next(Dialer* pDialer);
    // The first entry named by the device's dialer.
    int Find(Dialer* pDialer, const Device* pDevice);
};
