// The log file of a stand-in (the manager, the send server): each line
// stamped with the date and time and appended to the file named on the
// command line. The file is the unit's own, opened as every file the unit
// writes, so one outside the root (VEK_ROOT set) is never written. A log
// that cannot be written is said on standard error, never passed over: at
// start the stand-in ends, as the log agent does; later, the first line of
// each run of failures is said.
#pragma once

#include <string>

class PeerLog {
public:
    PeerLog(std::string program, std::string file);

    // Opens the log, made when missing; false after saying why.
    bool Open();
    void Write(const std::string& line);

private:
    // Says on standard error that the log could not be opened or written.
    void _Say(const char* pszWhat) const;

    std::string m_sProgram;
    std::string m_sFile;
    bool m_bFailing = false;
};
