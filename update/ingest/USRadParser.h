// The radar-notice parser: turns the notice that a radar image has arrived
// (a folder and a file name) into the image's ftp URL on this unit's host, a
// select command and an update list that stores the image's path under the
// radar record and asks the radar-image program KESTRAN to take it.
#pragma once

#include "update/ingest/PrsUtils.h"

#include <cstdint>
#include <map>
#include <string>

class USRadParser : public PrsUtils {
public:
    USRadParser();
    ~USRadParser();
    USRadParser(const USRadParser&) = delete;
    USRadParser& operator=(const USRadParser&) = delete;

    // 1, or -1 when the host or domain name cannot be read or the file name
    // is no plain name of the image folder; the texts then stay as they were.
    int BuildSql(const char* pszFolder, const char* pszFile);

    const char* URLText() const { return m_pszURL; }
    const char* SelectText() const { return m_pszSelect; }
    const char* UpdateText() const { return m_pszUpdate; }
    uint32_t Expiration() const { return m_ulExpiration; }

private:
    std::map<int, std::string> m_RDKeys;
    char* m_pszURL = nullptr;
    char* m_pszSelect = nullptr;
    char* m_pszUpdate = nullptr;
    uint32_t m_ulExpiration = 0;
};
