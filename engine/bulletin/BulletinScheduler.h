// The engine's bulletin scheduler: reads the stored bulletins back from the
// record database ("l_bulletin_gGG_cCC_..." of every group of every county
// of this unit), orders them by the display rules and chooses which of them
// fill the display slots of the permanent bulletin pages, in which order,
// how often this unit's own bulletins repeat and where the text budget ends.
//
// Only the bulletins of the top type take part. In the top band (type 40)
// the display runs in cycles of "repeat count" entries: the unit's own
// (primary) bulletins first, then the next secondary bulletin, the primary
// ones again at the start of each cycle; it ends when every top-type
// bulletin was shown once or the slots or the text budget run out. Below the
// top band only the most important bulletin is shown.
//
// Settings: "c_mcb_max_total_bul_chars" (8500), "c_mcb_max_display_repeat_count"
// (3; a count of 0 or less takes the default), "c_mcb_sec_county_count" (0),
// "c_mcb_max_group_count" (5), "c_mcb_max_display_slots" (12).
#pragma once

#include "foundation/bulletin/Bulletin.h"
#include "foundation/core/RecordNumbers.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BulletinScheduler {
public:
    static constexpr int k_iDefaultMaxChars = 8500;
    static constexpr int k_iDefaultRepeatCount = 3;
    static constexpr int k_iDefaultCountyCount = 0;
    static constexpr int k_iDefaultGroupCount = 5;
    static constexpr int k_iDefaultDisplaySlots = 12;
    // The type of the top band, whose bulletins cycle.
    static constexpr int k_iTopType = 40;

    BulletinScheduler() = default;
    ~BulletinScheduler();
    BulletinScheduler(const BulletinScheduler&) = delete;
    BulletinScheduler& operator=(const BulletinScheduler&) = delete;

    // Keeps the table and reads the settings; 0.
    int init(Bulletin::Table* pDifTable);
    // Reloads, sorts and counts the stored bulletins; 0.
    int LoadBulletins();
    // Builds the display list from the loaded bulletins; 0.
    int ScheduleBulletins();
    // Points display slot 1, 2, ... at the display list's bulletins.
    void MapDisplayListToVRO();
    // The text of the next display entry; empty past the end.
    std::string getNextDisplayText();

    int numProds() const { return m_numProds; }
    int maxType() const { return m_maxType; }
    uint32_t maxStamp() const { return m_lastStamp; }
    int numDisplayProds() const { return static_cast<int>(m_vDisplay.size()); }
    // The storage keys of the display list, in display order.
    std::vector<std::string> DisplayKeys() const;

private:
    // Reads a configuration record into the record buffer: the table's
    // result (k_iDbOk when found and read).
    int _readDifRec(const char* pszName);
    // Reads a setting under its row of the record numbers' table; the
    // default when it is missing or empty.
    int _readSetting(const vek::RecordNumber& row, int iDefault);
    void _clear();
    void _add(const std::string& storageKey);
    void _updateStats();
    void _scheduleTopBand();
    static int _length(const Bulletin* pBulletin) { return static_cast<int>(pBulletin->m_csText.size()); }

    Bulletin::Table* m_pDifTable = nullptr;
    DIF m_stDifRec{};
    std::vector<std::unique_ptr<Bulletin>> m_vLoaded;
    std::vector<Bulletin*> m_vDisplay;
    size_t m_iCursor = 0;
    int m_nCountyCount = k_iDefaultCountyCount;
    int m_nGroupCount = k_iDefaultGroupCount;
    int m_nDisplaySlots = k_iDefaultDisplaySlots;
    int m_nRepeatCount = k_iDefaultRepeatCount;
    int m_nMaxChars = k_iDefaultMaxChars;
    int m_numProds = 0;
    int m_maxType = 0;
    int m_numPrimary = 0;
    uint32_t m_lastStamp = 0;
};
