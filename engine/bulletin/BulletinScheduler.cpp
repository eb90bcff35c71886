/*
 * Turns stored bulletins into an ordered list of display entries, in steps that must run in turn:
 * init() takes the table and settings, LoadBulletins() reads, sorts and counts,
 * ScheduleBulletins() picks the entries, and the list is then mapped to slots or read text by
 * text. m_vLoaded owns the bulletins; m_vDisplay holds plain pointers to them, the same one
 * possibly several times, and so lasts just until the next load. Scheduling rests on the sort: the
 * bulletins it may show are the first m_numProds of m_vLoaded.
 */
#include "engine/bulletin/BulletinScheduler.h"

#include "foundation/bulletin/BulletinManager.h"
#include "foundation/bulletin/BulletinRecords.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/log/Console.h"

#include <algorithm>
#include <cstring>
#include <new>

BulletinScheduler::~BulletinScheduler()
{
    m_pDifTable = nullptr;
    _clear();
}

int BulletinScheduler::_readDifRec(const char* pszName)
{
    return bulletin::ReadRecord(m_pDifTable, pszName, m_stDifRec);
}

int BulletinScheduler::_readSetting(const vek::RecordNumber& row, int iDefault)
{
    if (_readDifRec(row.pszName) != k_iDbOk || m_stDifRec.szData[0] == '\0')
        return iDefault;
    // RecordInt holds the number to the row's range: a repeat count of -2 comes back as 0, a group
    // count past int as 99.
    return vek::RecordInt(row, m_stDifRec.szData);
}

int BulletinScheduler::init(Bulletin::Table* pDifTable)
{
    m_pDifTable = pDifTable;
    std::memset(&m_stDifRec, 0, sizeof m_stDifRec);
    m_numProds = m_maxType = m_numPrimary = 0;
    m_lastStamp = 0;
    m_nMaxChars = _readSetting(vek::k_rnBulletinChars, k_iDefaultMaxChars);
    m_nRepeatCount = _readSetting(vek::k_rnBulletinRepeats, k_iDefaultRepeatCount);
    if (m_nRepeatCount <= 0) {
        // The cycles are counted in repeat slots: there must be at least one.
        vek::ConsoleOut("BulletinScheduler:: repeat slots %d taken as %d\n", m_nRepeatCount, k_iDefaultRepeatCount);
        m_nRepeatCount = k_iDefaultRepeatCount;
    }
    m_nCountyCount = _readSetting(vek::k_rnBulletinCounties, k_iDefaultCountyCount);
    // No bulletin is stored beyond the manager's last county slot.
    m_nCountyCount = std::min<int>(m_nCountyCount, BulletinManager::k_iMaxSecCountyCount);
    m_nGroupCount = _readSetting(vek::k_rnBulletinGroups, k_iDefaultGroupCount);
    m_nDisplaySlots = _readSetting(vek::k_rnBulletinSlots, k_iDefaultDisplaySlots);
    vek::ConsoleOut("BulletinScheduler:: max total chars %d max slots %d repeat slots %d max groups %d counties %d\n",
                    m_nMaxChars, m_nDisplaySlots, m_nRepeatCount, m_nGroupCount, m_nCountyCount);
    return 0;
}

void BulletinScheduler::_clear()
{
    // Both lists go together, as the display list points at bulletins that m_vLoaded destroys.
    m_vDisplay.clear();
    m_iCursor = 0;
    m_vLoaded.clear();
    m_numProds = m_maxType = m_numPrimary = 0;
    m_lastStamp = 0;
}

void BulletinScheduler::_add(const std::string& storageKey)
{
    std::unique_ptr<Bulletin> pBulletin(new (std::nothrow) Bulletin(m_pDifTable));
    if (!pBulletin || pBulletin->load(storageKey) != 0)
        return;
    vek::ConsoleOut("Bulletin Scheduler::_add loading %s\n", storageKey.c_str());
    m_vLoaded.push_back(std::move(pBulletin));
}

int BulletinScheduler::LoadBulletins()
{
    _clear();
    // County 0 is this unit's own and is read even at a county count of 0, hence the <=. The
    // defaults give 5 tries, one secondary county makes it 10.
    for (int nCounty = 0; nCounty <= m_nCountyCount; ++nCounty)
        for (int nGroup = 1; nGroup <= m_nGroupCount; ++nGroup)
            _add(Bulletin::createStorageKey(nGroup, nCounty));
    // A result of 1 puts a ahead of b: higher types first and, within the top type, primary
    // bulletins before secondary ones whatever their priority.
    std::sort(m_vLoaded.begin(), m_vLoaded.end(),
              [](const auto& a, const auto& b) { return Bulletin::compareByDisplayRules(*a, *b) == 1; });
    vek::ConsoleOut("BulletinScheduler::load Sorted Display List\n");
    for (const auto& pBulletin : m_vLoaded)
        vek::ConsoleOut("%s\n", pBulletin->m_csStorageKey.c_str());
    _updateStats();
    vek::ConsoleOut(
        "BuletinScheduler::load() statistics\n  ==> numProds %d\n  ==> maxType %d\n  ==> numPrimary %d\n"
        "  ==> lastStamp %u\n",
        m_numProds, m_maxType, m_numPrimary, m_lastStamp);
    return 0;
}

void BulletinScheduler::_updateStats()
{
    m_numProds = m_maxType = m_numPrimary = 0;
    m_lastStamp = 0;
    if (m_vLoaded.empty())
        return;
    // After the sort the front has the highest type, so the run to count ends at the first
    // bulletin of another type.
    m_maxType = m_vLoaded.front()->m_nType;
    for (const auto& pBulletin : m_vLoaded) {
        if (pBulletin->m_nType != m_maxType)
            break;
        ++m_numProds;
        if (pBulletin->m_bPrimary)
            ++m_numPrimary;
        m_lastStamp = std::max(m_lastStamp, pBulletin->m_nLastStamp);
    }
}

int BulletinScheduler::ScheduleBulletins()
{
    m_vDisplay.clear();
    if (m_maxType == k_iTopType)
        _scheduleTopBand();
    else if (m_numProds > 0)
        m_vDisplay.push_back(m_vLoaded.front().get());
    m_iCursor = 0;
    for (size_t i = 0; i < m_vDisplay.size(); ++i)
        vek::ConsoleOut("Bulletin Scheduler::schedule %zu %s\n", i + 1, m_vDisplay[i]->m_csStorageKey.c_str());
    return 0;
}

// The top band, in cycles of R entries: the primary bulletins (the first
// ones of the sorted list) at the start of every cycle, then the next
// secondary bulletin at q; p walks the entries of a cycle.
void BulletinScheduler::_scheduleTopBand()
{
    const int N = m_numProds;
    const int R = m_nRepeatCount;
    const int S = m_nDisplaySlots;
    const int C = m_nMaxChars;
    // taken counts different bulletins, slots counts entries with their repeats. With R = 3, two
    // primaries and three secondaries, P1 P2 S1, P1 P2 S2, P1 P2 S3 ends at taken = 5 and slots =
    // 9.
    int taken = 0;
    int slots = 0;
    int total = 0;
    int primaryCount = 0;
    int primaryChars = 0;
    bool bSecondaryStarted = false;
    int p = 0;
    int q = 0;
    // The bulletin the next entry shows: a primary one at p, else the next
    // secondary one.
    const auto candidate = [&]() -> Bulletin* {
        Bulletin* pAtP = m_vLoaded[p].get();
        return pAtP->m_bPrimary || !bSecondaryStarted ? pAtP : m_vLoaded[q].get();
    };
    while (taken < N) {
        int length;
        if (m_vLoaded[p]->m_bPrimary) {
            length = _length(m_vLoaded[p].get());
            m_vDisplay.push_back(m_vLoaded[p].get());
            // Counted before the first secondary only; after it a primary entry is a repeat, and
            // primaryCount and primaryChars stay fixed.
            if (!bSecondaryStarted) {
                ++taken;
                ++primaryCount;
                primaryChars += length;
            }
            ++p;
        } else {
            if (!bSecondaryStarted) {
                bSecondaryStarted = true;
                q = p;
            }
            length = _length(m_vLoaded[q].get());
            m_vDisplay.push_back(m_vLoaded[q].get());
            ++q;
            ++taken;
            // Leaves p on a secondary, so the rest of the cycle goes on with secondaries until p
            // returns to 0.
            p = q;
        }
        total += length;
        ++slots;
        // With R or more primaries a cycle has no place for a secondary, so the list ends at R
        // entries at the latest.
        if (taken >= N || slots > S || primaryCount >= R)
            break;
        length = _length(candidate());
        // R is at least 1 after init(); a 0 would divide by zero here.
        if (slots % R == 0) {
            // A new cycle starts only if all primaries and the next secondary fit. With one
            // primary, texts of 10 characters and 30 already shown, 30 + 10 + 10 = 50: a budget of
            // 50 goes on, 49 stops.
            if (C < total + primaryChars + length || slots + primaryCount >= S) {
                vek::ConsoleOut(
                    "No room to loop!   MaxTotalBulChars = %d  MaxDisplaySlots = %d  slotsUsed = %d  "
                    "num_pri_bul = %d  total_len = %d  total_pri_len = %d  str_len = %d\n",
                    C, S, slots, primaryCount, total, primaryChars, length);
                break;
            }
            if (primaryCount != 0)
                p = 0;
        } else if (C < total + length) {
            vek::ConsoleOut(
                "Maximum bulletins length exceeded!   MaxTotalBulChars = %d  total_len = %d  str_len = %d\n", C, total,
                length);
            break;
        }
    }
}

void BulletinScheduler::MapDisplayListToVRO()
{
    // Slots count from 1, and a repeated bulletin is mapped to each slot it fills. Slots past the
    // list's end are not touched here.
    for (size_t i = 0; i < m_vDisplay.size(); ++i)
        m_vDisplay[i]->mapToVro(static_cast<int>(i + 1));
}

std::string BulletinScheduler::getNextDisplayText()
{
    if (m_iCursor >= m_vDisplay.size())
        return "";
    return m_vDisplay[m_iCursor++]->m_csText;
}

std::vector<std::string> BulletinScheduler::DisplayKeys() const
{
    std::vector<std::string> keys;
    for (const Bulletin* pBulletin : m_vDisplay)
        keys.push_back(pBulletin->m_csStorageKey);
    return keys;
}
