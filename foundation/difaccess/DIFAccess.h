// The engine's doorway to the record database: every read of a setting or a
// data value and every write of a derived value goes through one DIFAccess
// object over the process-wide table g_pDifTable, optionally through an
// in-memory cache of records by name.
#pragma once

#include "foundation/db/DifDatabase.h"
#include "foundation/core/VekPaths.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>

class DIFAccess {
public:
    // Longest name and data text a record holds (its fields less the NUL).
    static constexpr size_t k_iMaxNameLength = sizeof(DIF::szProductID) - 1;
    static constexpr size_t k_iMaxDataLength = sizeof(DIF::szData) - 1;
    // Results of the finds, reads and updates: done, or not (a record
    // missing, unreadable or not written).
    static constexpr int k_iDone = 1;
    static constexpr int k_iNotDone = 0;

    // Nothing is opened here: the record file is named to InitDif.
    explicit DIFAccess(const char* pszName);
    ~DIFAccess();
    DIFAccess(const DIFAccess&) = delete;
    DIFAccess& operator=(const DIFAccess&) = delete;

    // Replaces the process-wide table by a new one on the named record file
    // (null: the shared database), opened or, when none of its files exists,
    // created. Always k_iDone; a table that failed keeps its error code.
    int InitDif(vek::FixedText name) { return _InitDif(name.c_str(), vek::FixedPath(name)); }
    int InitDif(std::nullptr_t) { return _InitDif(k_szDifDatabase, vek::FixedPath(k_szDifDatabase)); }
    DifTable<DB_CTree>* GetDifTablePtr();

    // k_iDone when a record of that name exists (aliases followed); reads nothing.
    int Find(const char* pszName);
    void Delete(const char* pszName);

    char* DifData();
    int GetDifRec(DIF* pOut);
    int GetDifRec(const char* pszName, DIF* pOut);
    // pszOut must hold a data text (2048 bytes).
    int GetDifRec(const char* pszName, char* pszOut);
    int GetDifRec(const char* pszName);

    int Update(DIF record);
    int Update(const char* pszName, const char* pszData);
    int Update(const char* pszName, DIF record);

    long RecordCount();

    void StartCache();
    void EndCache();

private:
    // The record file of that system name at its path on disk.
    int _InitDif(const char* pszName, const vek::DiskPath& path);
    // Orders cache names byte-wise, as strcmp does; looks up plain texts too.
    struct CSTR {
        using is_transparent = void;
        bool operator()(const std::string& a, const std::string& b) const { return a < b; }
        bool operator()(const char* a, const std::string& b) const { return std::strcmp(a, b.c_str()) < 0; }
        bool operator()(const std::string& a, const char* b) const { return std::strcmp(a.c_str(), b) < 0; }
    };

    DIF* _findInCache(const char* pszName);
    void _updateCache(const char* pszName, const DIF& record);
    // The name as the record's key field holds it: at most k_iMaxNameLength.
    static std::string _BoundName(const char* pszName);
    static void _Terminate(DIF& record);
    int _Write(const char* pszKey, const DIF& record);

    DIF m_stDif;
    char m_szDifFileName[256];
    int m_iSizeOfDif;
    std::map<std::string, std::unique_ptr<DIF>, CSTR> m_Cache;
    int m_iCacheOn;
};

// The engine's record access object; created by the first engine part that
// needs it and deleted by the command shell.
extern DIFAccess* _DIFAccess;
