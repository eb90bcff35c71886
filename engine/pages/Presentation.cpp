/*
 * Remembers which record values a page's audio was built from and later compares them with the
 * records as they stand, so audio made from data that has since changed can be turned down.
 */
#include "engine/pages/Presentation.h"

#include "foundation/difaccess/DIFAccess.h"

Presentation::~Presentation() { resetSyncEntries(); }

int Presentation::addSyncEntry(const char* pszName, const char* pszValue)
{
    if (pszName == nullptr || pszValue == nullptr)
        return 1;
    // Bounded to what a record's name and data can hold.
    const std::string name(pszName, strnlen(pszName, DIFAccess::k_iMaxNameLength));
    m_SyncEntries[name] = std::string(pszValue, strnlen(pszValue, DIFAccess::k_iMaxDataLength));
    return 1;
}

void Presentation::resetSyncEntries() { m_SyncEntries.clear(); }

int Presentation::_verifySyncDidNotChange()
{
    int iUnchanged = 1;
    for (const auto& entry : m_SyncEntries) {
        DIF record;
        if (_DIFAccess == nullptr || _DIFAccess->GetDifRec(entry.first.c_str(), &record) != DIFAccess::k_iDone) {
            // A record that cannot be read counts as changed; with no entries the answer stays 1.
            iUnchanged = 0;
            continue;
        }
        record.szData[sizeof record.szData - 1] = '\0';
        if (entry.second != record.szData)
            iUnchanged = 0;
    }
    return iUnchanged;
}
