// The manager of one BUL command against a temporary record database: this
// unit's interest list, the slot a bulletin is kept in, the bulletins it
// clears and the raw record's fate.
#include "foundation/bulletin/BulletinManager.h"
#include "foundation/bulletin/tests/BulletinFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Runs the manager against a temporary record database and checks what it reads and what one
// command leaves behind. The fixture seeds a unit with four counties and one zone; the command
// tests add a raw record under id 42, build a manager and call process. The outcome is read from
// the return code, the captured console, the storage key and the records themselves. Cases of a
// table share one database, so each round has to clear or overwrite what the round before it left.
constexpr uint32_t k_ulLater = 1900000000;
using Strings = std::vector<std::string>;

class BulletinManagerTest : public BulletinFixture {
protected:
    // Primary county GAC001, secondary ones GAC002 to GAC004, zone GAZ021.
    void SetUp() override
    {
        // The base opens the table and starts the console capture, so it has to run before the
        // first Put.
        BulletinFixture::SetUp();
        Put("c_mcb_sec_county_count", "3");
        for (int i = 0; i < 4; ++i)
            Put(CountyKey(i), "GAC00" + std::to_string(i + 1));
        Put("c_nws_zone", "GAZ021");
        // Storing needs a background record, either this default or one for the XPIL; without it
        // the cases that expect a stored bulletin would fail.
        Put("perm_bkg:Default", "1");
    }
    static std::string CountyKey(int i)
    {
        char szKey[40];
        std::snprintf(szKey, sizeof szKey, "loc_0000000_county_%02d_code", i);
        return szKey;
    }
    void PutRaw(const std::string& group, const char* pszXPil = "FLWUS1")
    {
        // The fields are valid time, PIL, XPIL, group field, areas and text. The group field holds
        // type, sub-priority, issue codes, group and VTEC, so "30/2/GAC001/3/V" is type 30,
        // priority 32, group 3.
        Put(RawKey(), std::string("1799867100:FLWATL:") + pszXPil + ":" + group + ":Areas:Text", k_ulLater);
    }
    static std::string RawKey() { return "loc_0000000_bulletin_42_raw"; }
    // A stored bulletin of the group and slot, as an earlier store left it.
    void PutStored(int nGroup, int nSlot, const char* pszXPil = "FLWUS1", const char* pszPriority = "32")
    {
        // The default priority and valid time equal those of a raw record with "30/2", which the
        // native duplicate case depends on. The text "old" tells an earlier bulletin from one
        // stored by the test.
        const std::string prefix = "l_bulletin_" + Bulletin::createStorageKey(nGroup, nSlot);
        Put(prefix + "_x_pil", pszXPil, k_ulLater);
        Put(prefix + "_priority", pszPriority, k_ulLater);
        Put(prefix + "_valid_time", "1799867100", k_ulLater);
        Put(prefix + "_text", "old", k_ulLater);
        Put(prefix + "_last_stamp", "1");
    }
    bool Stored(int nGroup, int nSlot)
    {
        // The XPIL record stands for the whole bulletin because removal deletes it, while the
        // valid-time record outlives a removal.
        return Has("l_bulletin_" + Bulletin::createStorageKey(nGroup, nSlot) + "_x_pil");
    }
    std::string StoredText(int nGroup, int nSlot)
    {
        return Value("l_bulletin_" + Bulletin::createStorageKey(nGroup, nSlot) + "_text");
    }
};

TEST_F(BulletinManagerTest, InterestListIsReadWithinItsBounds)
{
    struct {
        const char* pszCount;  // nullptr: no record
        int iEmptyCode;        // index of an empty county code, -1 none
        // The count is the setting after it is held to its range, not the number of counties
        // loaded: with a setting of 5 and four stored codes it stays 5.
        uint32_t nCount;
        Strings counties;
        const char* pszLine;
    } const cases[] = {
        {"3",
         -1,
         3,
         {"GAC001", "GAC002", "GAC003", "GAC004"},
         "COUNTY INTEREST LIST (Primary is First)\n"
         "GAC001 GAC002 GAC003 GAC004 \n"},
        {nullptr, -1, 0, {"GAC001"}, "GAC001 \n"},
        {"", -1, 0, {"GAC001"}, "GAC001 \n"},
        // An empty code is left out: the next county moves up a slot.
        {"3",
         2,
         3,
         {"GAC001", "GAC002", "GAC004"},
         "[loc_0000000_county_02_code] Missing County Code!\n"
         "****WARNING: Some or all of the counties may not have been loaded!\n"},
        // More counties announced than stored: the list stops at the first missing one.
        {"5",
         -1,
         5,
         {"GAC001", "GAC002", "GAC003", "GAC004"},
         "readDifRec failed for [loc_0000000_county_04_code]. ERROR reading interest list!\n"},
        // A negative count is held to none but the primary county, as every
        // reader of the setting holds it.
        {"-1", -1, 0, {"GAC001"}, "c_mcb_sec_county_count [-1] is no number from 0 to 31: 0 taken\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCount ? c.pszCount : "none");
        // Deleted first so that the nullptr case really finds no record instead of the count of
        // the previous case.
        m_pDifs->Delete("c_mcb_sec_county_count");
        if (c.pszCount != nullptr)
            Put("c_mcb_sec_county_count", c.pszCount);
        // All four codes are written again in each round, which also restores the code that an
        // earlier case emptied.
        for (int i = 0; i < 4; ++i)
            Put(CountyKey(i), i == c.iEmptyCode ? "" : "GAC00" + std::to_string(i + 1));
        // Drains the capture, so the line looked for below can only come from this round's
        // manager.
        Printed();
        BulletinManager manager(m_pDifs.get());
        EXPECT_EQ(manager.SecCountyCount(), c.nCount);
        EXPECT_EQ(manager.CountyInterestList(), c.counties);
        EXPECT_NE(Printed().find(c.pszLine), std::string::npos);
    }
    // A setting of 40 reads the 32 counties 00 to 31.
    Put("c_mcb_sec_county_count", "40");
    // Stores more codes than can be read, GAC100 to GAC139. With the count held to 31 the list is
    // the primary plus 31, and its last entry is slot 31, GAC131.
    for (int i = 0; i < 40; ++i)
        Put(CountyKey(i), "GAC" + std::to_string(100 + i));
    Printed();
    BulletinManager manager(m_pDifs.get());
    EXPECT_NE(Printed().find("c_mcb_sec_county_count [40] is no number from 0 to 31: 31 taken\n"), std::string::npos);
    EXPECT_EQ(manager.SecCountyCount(), 31u);
    ASSERT_EQ(manager.CountyInterestList().size(), 32u);
    EXPECT_EQ(manager.CountyInterestList().back(), "GAC131");
}

// One BUL command: the outcome, where the bulletin went, what it cleared and
// whether its raw record stays.
TEST_F(BulletinManagerTest, BulletinsAreStoredClearedOrRefused)
{
    // In the first case GAC003 and GAC001 are counties 2 and 0: the text goes to slot 0, the old
    // bulletin in slot 2 is cleared, and slot 1 and group 4, which the bulletin does not name, are
    // left alone.
    struct Case {
        const char* pszName;
        std::string group;
        const char* pszXPil;
        std::vector<std::pair<int, int>> before;  // stored bulletins (group, slot)
        int iResult;
        int iSlot;                               // where the new text is stored, -1 nowhere
        std::vector<std::pair<int, int>> after;  // stored bulletins afterwards
        bool bRawStays;
        const char* pszLine;
    };
    // Type 30 is refused unless it names the primary county, while type 40 is also kept for a
    // secondary one, in that county's slot. A result of 0 does not mean stored: the clearing
    // bulletin and the native duplicate return 0 with no new text.
    const Case cases[] = {
        {"primary and secondary county 2",
         "30/2/GAC003-GAC001/3/V",
         "FLWUS1",
         {{3, 2}, {3, 1}, {4, 2}},
         0,
         0,
         {{3, 0}, {3, 1}, {4, 2}},
         false,
         "Bulletin::store() \n"},
        {"secondary county 3, type 30",
         "30/2/GAC004/3/V",
         "FLWUS1",
         {},
         1,
         -1,
         {},
         false,
         "This bulletin was not addressed to the primary county. It will be IGNORED.\n"},
        {"secondary county 3, type 40", "40/2/GAC004/3/V", "FLWUS1", {}, 0, 3, {{3, 3}}, false, ""},
        {"own state and primary county", "40/2/GACALL-GAC001/3/V", "FLWUS1", {{3, 0}}, 0, 0, {{3, 0}}, false, ""},
        {"other state only",
         "30/2/ALCALL/3/V",
         "FLWUS1",
         {},
         1,
         -1,
         {},
         false,
         "****WARNING: This bulletin does not apply to any of the states in the Interest List!\n"
         "****         This bulletin will be ignored.\n"},
        {"other state and primary county",
         "30/2/ALCALL-GAC001/3/V",
         "FLWUS1",
         {},
         1,
         -1,
         {},
         false,
         "does not apply to any of the states"},
        {"mixed-case all is a code like any", "30/2/GACAll-GAC001/3/V", "FLWUS1", {}, 0, 0, {{3, 0}}, false, ""},
        {"no county of this unit",
         "40/2/GAC009/3/V",
         "FLWUS1",
         {},
         1,
         -1,
         {},
         false,
         "****WARNING: This bulletin does not apply to any counties in the Interest List!\n"},
        {"county codes compare with their case",
         "40/2/gac001/3/V",
         "FLWUS1",
         {},
         1,
         -1,
         {},
         false,
         "does not apply to any counties"},
        {"zone bulletin of this zone, low type", "10/2/GAZ020-GAZ021/3/V", "FLWUS1", {}, 0, 0, {{3, 0}}, false, ""},
        {"zone bulletin of another zone",
         "40/2/GAZ020/3/V",
         "FLWUS1",
         {},
         1,
         -1,
         {},
         false,
         "This bulletin was not addressed to the primary zone. It will be IGNORED.\n"},
        {"state-wide zone code", "30/2/GAZALL/3/V", "FLWUS1", {}, 0, 0, {{3, 0}}, false, ""},
        {"clearing bulletin",
         "30/9/GAC001-GAC002/3/V",
         "FLWUS1",
         {{3, 0}, {3, 1}, {3, 2}, {2, 0}},
         0,
         -1,
         {{2, 0}, {3, 2}},
         false,
         ""},
        {"native bulletin takes precedence",
         "30/2/GAC001-GAC002/3/V",
         "FLW001",
         {{3, 1}},
         0,
         -1,
         {{3, 0}},
         true,
         "Canned bulletin has a non-canned duplicate bulletin that takes precedence and will not be "
         "overwritten."},
        {"bad raw record",
         "30/2/GAC001/0/V",
         "FLWUS1",
         {},
         1,
         -1,
         {},
         true,
         "BulletinManager::process() Error creating a bulletin for [42]\n"},
    };
    // Makes an XPIL such as FLWEN1 count as native, which the precedence case needs.
    Put("c_bulletin_native_language", "EN");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Empties every slot the cases use, so the records found afterwards come from this case
        // alone.
        for (int nGroup = 2; nGroup <= 4; ++nGroup)
            for (int nSlot = 0; nSlot <= 3; ++nSlot)
                Bulletin(m_pDifs.get()).removeProcessedData(Bulletin::createStorageKey(nGroup, nSlot));
        for (const auto& [nGroup, nSlot] : c.before)
            PutStored(nGroup, nSlot);
        // Selected by the case name, so renaming that case in the table also means changing this
        // string. FLWEN1 in slot 0 is the native bulletin that FLW001 must yield to.
        if (std::string(c.pszName) == "native bulletin takes precedence")
            PutStored(3, 0, "FLWEN1");
        // Written anew for each case, since most outcomes delete the raw record.
        PutRaw(c.group, c.pszXPil);
        Printed();
        BulletinManager manager(m_pDifs.get());
        EXPECT_EQ(manager.process("42"), c.iResult);
        const std::string printed = Printed();
        EXPECT_NE(printed.find(c.pszLine), std::string::npos) << printed;
        // Collected by group, then slot, and compared as a vector, so the expected pairs in the
        // table must be in that order.
        std::vector<std::pair<int, int>> after;
        for (int nGroup = 2; nGroup <= 4; ++nGroup)
            for (int nSlot = 0; nSlot <= 3; ++nSlot)
                if (Stored(nGroup, nSlot))
                    after.emplace_back(nGroup, nSlot);
        EXPECT_EQ(after, c.after);
        if (c.iSlot >= 0) {
            // Group 3 is fixed here; a case that stores its bulletin in another group would need
            // its own field.
            EXPECT_EQ(StoredText(3, c.iSlot), "Text");
            EXPECT_EQ(manager.getBulletinStorageKey(), Bulletin::createStorageKey(3, c.iSlot));
        } else {
            EXPECT_EQ(manager.getBulletinStorageKey(), "");
        }
        EXPECT_EQ(Has(RawKey()), c.bRawStays);
    }
}

TEST_F(BulletinManagerTest, WithoutAZoneEveryBulletinIsRefused)
{
    // An empty zone record refuses even a bulletin that names the primary county, and its raw
    // record is deleted all the same.
    Put("c_nws_zone", "");
    PutRaw("30/2/GAC001/3/V");
    BulletinManager manager(m_pDifs.get());
    EXPECT_EQ(manager.process("42"), 1);
    const std::string printed = Printed();
    EXPECT_NE(printed.find("[c_nws_zone] No Zone Code Data Found.\n"), std::string::npos);
    EXPECT_NE(printed.find("BulletinManager::determineCountyZonePriority() A Primary Zone could not be found\n"),
              std::string::npos);
    EXPECT_FALSE(Has(RawKey()));
    EXPECT_FALSE(Stored(3, 0));
    // The output was drained above, so the exact compare below shows that an empty id prints this
    // one line and nothing more.
    EXPECT_EQ(manager.process(""), 1);
    EXPECT_EQ(Printed(), "BulletinManager::process() No Bulletin Id provided!\n");
}

// A bulletin naming the primary county twice (once through its state) is
// kept at slot 0 and slot 0 is not cleared afterwards.
TEST_F(BulletinManagerTest, StateWideCodesWidenToThisUnitsCounties)
{
    PutRaw("40/2/GAC001-GACALL/3/V");
    BulletinManager manager(m_pDifs.get());
    ASSERT_EQ(manager.process("42"), 0);
    // GACALL is replaced by the four counties in interest-list order and GAC001 is not merged with
    // its second mention, so priority 0 appears twice.
    EXPECT_EQ(manager.IssueList(), (Strings{"GAC001", "GAC001", "GAC002", "GAC003", "GAC004"}));
    EXPECT_EQ(manager.PriorityList(), (std::vector<int32_t>{0, 0, 1, 2, 3}));
    EXPECT_EQ(manager.Slot(), 0);
    EXPECT_TRUE(Stored(3, 0));
}

}  // namespace
