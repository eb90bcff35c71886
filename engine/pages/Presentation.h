// The sync entries of a page's audio: record names with the values the page
// script expects them to keep while the audio is built.
#pragma once

#include <cstring>
#include <map>
#include <string>

class Presentation {
public:
    Presentation() = default;
    virtual ~Presentation();
    Presentation(const Presentation&) = delete;
    Presentation& operator=(const Presentation&) = delete;

    // Stores (or replaces) the expected value of a record; always 1.
    int addSyncEntry(const char* pszName, const char* pszValue);
    void resetSyncEntries();

protected:
    // 1 when every entry's record still reads its expected value.
    int _verifySyncDidNotChange();

private:
    struct CSTR {
        bool operator()(const std::string& a, const std::string& b) const
        {
            return std::strcmp(a.c_str(), b.c_str()) < 0;
        }
    };
    std::map<std::string, std::string, CSTR> m_SyncEntries;
};
