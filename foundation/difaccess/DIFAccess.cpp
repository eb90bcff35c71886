/*
 * Reads, writes, finds and deletes records by name in the process-wide table g_pDifTable, which
 * InitDif must open first; until then finds, named reads and updates report failure instead of
 * touching a null table. A named read cuts the name to the key length, asks the cache if it is on
 * (two-argument forms only), then has the table find the record and read it. The last record read
 * or written stays in the working record m_stDif, and DifData points straight into it, so a later
 * call changes what that pointer shows. Destroying the object leaves the table open.
 */
#include "foundation/difaccess/DIFAccess.h"

#include "foundation/core/ProcessEnd.h"
#include "foundation/log/Console.h"
#include "foundation/core/VekPaths.h"

#include <cstdio>
#include <cstdlib>
#include <new>

DIFAccess* _DIFAccess = nullptr;

namespace {

// The table's code for an operation when no table is open yet.
int FindCode(const char* pszKey) { return g_pDifTable != nullptr ? g_pDifTable->Find(pszKey) : k_iDbNoKit; }

// Read takes no key: it fetches the record that the Find before it settled on, so FindCode must
// have succeeded first, with no other table call in between.
int ReadCode(DIF* pRecord) { return g_pDifTable != nullptr ? g_pDifTable->Read(pRecord) : k_iDbNoKit; }

}  // namespace

DIFAccess::DIFAccess(const char* /*pszName*/) : m_iSizeOfDif(sizeof(DIF)), m_iCacheOn(0)
{
    // Zeroed so that DifData yields an empty text, and messages an empty file name, before
    // anything is read or opened.
    std::memset(&m_stDif, 0, sizeof m_stDif);
    std::memset(m_szDifFileName, 0, sizeof m_szDifFileName);
}

DIFAccess::~DIFAccess() = default;

int DIFAccess::_InitDif(const char* pszName, const vek::DiskPath& path)
{
    // Deleting the old table object closes its files; the new one opens them again.
    delete g_pDifTable;
    g_pDifTable = nullptr;

    // Kept for the messages only, since the table is opened by path; a name over 255 characters is
    // cut there but still terminated.
    std::snprintf(m_szDifFileName, sizeof m_szDifFileName, "%s", pszName);
    g_pDifTable = new (std::nothrow) DifTable<DB_CTree>(path.c_str());
    if (g_pDifTable == nullptr) {
        vek::ConsoleOut("DIFAccess()::InitDif(): No memory for DIFAccess Object.\n");
        vek::ConsoleFlush();
        vek::EndProcess(-1);
    }
    if (g_pDifTable->Error() != k_iDbOk) {
        vek::ConsoleOut("DIFAccess()::InitDif(): Error in opening File: %s, %d\n", m_szDifFileName,
                        g_pDifTable->Error());
        vek::ConsoleOut("DIFAccess()::InitDif(): WARNING: Creating a new DIF: %s\n", m_szDifFileName);
    }
    return k_iDone;
}

DifTable<DB_CTree>* DIFAccess::GetDifTablePtr() { return g_pDifTable; }

int DIFAccess::Find(const char* pszName)
{
    if (pszName == nullptr)
        return k_iNotDone;
    return FindCode(_BoundName(pszName).c_str()) == k_iDbOk ? k_iDone : k_iNotDone;
}

// Looks the name up first, so the table is asked to delete only what it holds. The cache is not
// touched: a copy held there still answers the two-argument reads until EndCache.
void DIFAccess::Delete(const char* pszName)
{
    if (pszName == nullptr || g_pDifTable == nullptr)
        return;
    const std::string name = _BoundName(pszName);
    if (g_pDifTable->Find(name.c_str()) == k_iDbOk)
        g_pDifTable->Delete(name.c_str());
}

char* DIFAccess::DifData() { return m_stDif.szData; }

int DIFAccess::GetDifRec(DIF* pOut)
{
    if (pOut != nullptr)
        std::memcpy(pOut, &m_stDif, m_iSizeOfDif);
    return k_iDone;
}

// The caller's record stays untouched when the name is not found, but is zeroed when the record is
// found and cannot be read.
int DIFAccess::GetDifRec(const char* pszName, DIF* pOut)
{
    if (pOut == nullptr || pszName == nullptr)
        return k_iNotDone;
    const std::string name = _BoundName(pszName);
    if (m_iCacheOn) {
        if (const DIF* pCached = _findInCache(name.c_str())) {
            // A cache hit refreshes the working record too, so DifData agrees with the caller's
            // copy just as after a read from the file.
            std::memcpy(&m_stDif, pCached, m_iSizeOfDif);
            std::memcpy(pOut, pCached, m_iSizeOfDif);
            return k_iDone;
        }
    }
    if (FindCode(name.c_str()) != k_iDbOk)
        return k_iNotDone;
    const int iCode = ReadCode(&m_stDif);
    if (iCode != k_iDbOk) {
        vek::ConsoleOut("DIFAccess::GetDifRec(): Error while reading DIF-Rec for: %s in %s. ECode: %d\n", name.c_str(),
                        m_szDifFileName, iCode);
        std::memset(pOut, 0, m_iSizeOfDif);
        return k_iNotDone;
    }
    _Terminate(m_stDif);
    std::memcpy(pOut, &m_stDif, m_iSizeOfDif);
    if (m_iCacheOn)
        _updateCache(name.c_str(), m_stDif);
    return k_iDone;
}

int DIFAccess::GetDifRec(const char* pszName, char* pszOut)
{
    if (pszOut == nullptr)
        return k_iNotDone;
    // Emptied before any other check, so each failure past this point leaves the caller an empty
    // text rather than old contents.
    pszOut[0] = '\0';
    if (pszName == nullptr)
        return k_iNotDone;
    const std::string name = _BoundName(pszName);
    if (m_iCacheOn) {
        if (const DIF* pCached = _findInCache(name.c_str())) {
            std::memcpy(&m_stDif, pCached, m_iSizeOfDif);
            // Copies the whole field and not just the text, so even a one-character value writes
            // the full field size into pszOut.
            std::memcpy(pszOut, m_stDif.szData, sizeof m_stDif.szData);
            return k_iDone;
        }
    }
    if (FindCode(name.c_str()) != k_iDbOk)
        return k_iNotDone;
    const int iCode = ReadCode(&m_stDif);
    if (iCode != k_iDbOk) {
        vek::ConsoleOut("DIFAccess::GetDifRec(): Error while reading rec for: %s in %s. ECode: %d\n", name.c_str(),
                        m_szDifFileName, iCode);
        return k_iNotDone;
    }
    _Terminate(m_stDif);
    std::memcpy(pszOut, m_stDif.szData, sizeof m_stDif.szData);
    if (m_iCacheOn)
        _updateCache(name.c_str(), m_stDif);
    return k_iDone;
}

// Goes straight to the table, neither asking nor filling the cache, and leaves the result in the
// working record for DifData. Unlike the two-argument forms it reports a missing name on the
// console.
int DIFAccess::GetDifRec(const char* pszName)
{
    if (pszName == nullptr)
        return k_iNotDone;
    const std::string name = _BoundName(pszName);
    int iCode = FindCode(name.c_str());
    if (iCode != k_iDbOk) {
        vek::ConsoleOut("DIFAccess::GetDifRec(): Error while finding data for '%s' in file %s. ECode: %d\n",
                        name.c_str(), m_szDifFileName, iCode);
        return k_iNotDone;
    }
    iCode = ReadCode(&m_stDif);
    if (iCode != k_iDbOk) {
        vek::ConsoleOut("DIFAccess::GetDifRec(): Error while reading data for '%s' in file %s. ECode: %d\n",
                        name.c_str(), m_szDifFileName, iCode);
        return k_iNotDone;
    }
    _Terminate(m_stDif);
    return k_iDone;
}

int DIFAccess::Update(DIF record)
{
    // Must come before the write, because the record's own key field serves as the key and is read
    // as a C string. The record came by value, so the caller's copy is not altered.
    _Terminate(record);
    const int iCode = _Write(record.szProductID, record);
    if (iCode != k_iDbOk) {
        vek::ConsoleOut("DIFAccess::Update(): %d 1. Update Failed for: %s,%s\n", iCode, record.szProductID,
                        record.szData);
        return k_iNotDone;
    }
    std::memcpy(&m_stDif, &record, m_iSizeOfDif);
    if (m_iCacheOn)
        _updateCache(record.szProductID, m_stDif);
    return k_iDone;
}

int DIFAccess::Update(const char* pszName, const char* pszData)
{
    if (pszName == nullptr)
        return k_iNotDone;
    // Clearing first gives the other fields zero and guarantees the terminators: strncpy fills at
    // most the field less one byte, so the last byte stays NUL. A null pszData thus stores an
    // empty text.
    std::memset(&m_stDif, 0, m_iSizeOfDif);
    std::strncpy(m_stDif.szProductID, pszName, k_iMaxNameLength);
    if (pszData != nullptr)
        std::strncpy(m_stDif.szData, pszData, k_iMaxDataLength);
    const int iCode = _Write(m_stDif.szProductID, m_stDif);
    if (iCode != k_iDbOk) {
        vek::ConsoleOut("DIFAccess::Update(): %d, 2. Update Failed for: %s,%s\n", iCode, m_stDif.szProductID,
                        m_stDif.szData);
        return k_iNotDone;
    }
    if (m_iCacheOn)
        _updateCache(m_stDif.szProductID, m_stDif);
    return k_iDone;
}

int DIFAccess::Update(const char* pszName, DIF record)
{
    if (pszName == nullptr)
        return k_iNotDone;
    _Terminate(record);
    // The working record takes the new contents before the write, so it holds them even when the
    // write fails; Update(DIF) sets it only after success.
    std::memcpy(&m_stDif, &record, m_iSizeOfDif);
    const std::string name = _BoundName(pszName);
    const int iCode = _Write(name.c_str(), m_stDif);
    if (iCode != k_iDbOk) {
        vek::ConsoleOut("DIFAccess::Update(): %d, 3. Update Failed for: %s,%s\n", iCode, name.c_str(), m_stDif.szData);
        return k_iNotDone;
    }
    // Cached under the name it was stored under, so that the cache never
    // answers for a key that the file does not hold.
    if (m_iCacheOn)
        _updateCache(name.c_str(), m_stDif);
    return k_iDone;
}

long DIFAccess::RecordCount() { return g_pDifTable != nullptr ? g_pDifTable->RecordCount() : k_iDbNoKit; }

void DIFAccess::StartCache() { m_iCacheOn = 1; }

void DIFAccess::EndCache()
{
    m_iCacheOn = 0;
    m_Cache.clear();
}

// The map keeps ownership; the pointer holds until EndCache clears the map. Expiry is not looked
// at here.
DIF* DIFAccess::_findInCache(const char* pszName)
{
    const auto it = m_Cache.find(pszName);
    return it != m_Cache.end() ? it->second.get() : nullptr;
}

void DIFAccess::_updateCache(const char* pszName, const DIF& record)
{
    auto it = m_Cache.find(pszName);
    if (it == m_Cache.end()) {
        std::unique_ptr<DIF> pCopy(new (std::nothrow) DIF);
        if (!pCopy)
            return;  // no memory: the record is simply not cached
        it = m_Cache.emplace(pszName, std::move(pCopy)).first;
    }
    // An entry already present is overwritten in place, so a name has one copy and it is the
    // latest.
    std::memcpy(it->second.get(), &record, m_iSizeOfDif);
}

// Applied to lookups and named writes alike, so a 200-character name is stored under its first 63
// characters and the same long name finds it again.
std::string DIFAccess::_BoundName(const char* pszName)
{
    return std::string(pszName, strnlen(pszName, k_iMaxNameLength));
}

// Puts a NUL in the last byte of both fields; a text that already ends earlier is unaffected.
void DIFAccess::_Terminate(DIF& record)
{
    record.szProductID[k_iMaxNameLength] = '\0';
    record.szData[k_iMaxDataLength] = '\0';
}

int DIFAccess::_Write(const char* pszKey, const DIF& record)
{
    return g_pDifTable != nullptr ? g_pDifTable->Update(pszKey, record) : k_iDbNoKit;
}
