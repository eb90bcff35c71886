// The bulletin scheduler over stored bulletins in a temporary record
// database: which bulletins fill the display slots, in which order, and the
// display-slot records they are mapped to.
#include "engine/bulletin/BulletinScheduler.h"
#include "foundation/bulletin/tests/BulletinFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// A stored bulletin: its group and county index, priority, stamp and text.
struct Stored {
    // By the cases below, priorities 22 and 25 are of type 20 and 41 to 49 of type 40, the top
    // type. County 0 makes a bulletin primary, county 1 secondary.
    int nGroup, nCounty, nPriority;
    uint32_t nStamp;
    std::string text;
};

class BulletinSchedulerTest : public BulletinFixture {
protected:
    void Store(const Stored& s)
    {
        // Group 2 of county 1 gives l_bulletin_g02_c01, and so the text record
        // l_bulletin_g02_c01_text.
        const std::string prefix = "l_bulletin_" + Bulletin::createStorageKey(s.nGroup, s.nCounty);
        Put(prefix + "_x_pil", "FLWUS1", 1900000000);
        Put(prefix + "_text", s.text, 1900000000);
        Put(prefix + "_priority", std::to_string(s.nPriority), 1900000000);
        Put(prefix + "_page_is_valid", "1", 1900000000);
        Put(prefix + "_last_stamp", std::to_string(s.nStamp));
    }
    // Primary bulletins of county 0 and secondary ones of county 1, top type.
    static Stored P(int nGroup, const std::string& text, int nPriority = 45, uint32_t nStamp = 1)
    {
        return {nGroup, 0, nPriority, nStamp, text};
    }
    static Stored S(int nGroup, const std::string& text, int nPriority = 45) { return {nGroup, 1, nPriority, 1, text}; }
    // A text of the length whose first characters name the bulletin.
    static std::string Sized(const std::string& name, size_t iLength)
    {
        // iLength must be no less than the name's length: the unsigned difference would wrap to a
        // huge count and the string constructor would throw. Sized("P1", 10) is P1 and eight dots.
        return name + std::string(iLength - name.size(), '.');
    }
};

// Each case stores its settings and bulletins, runs a new scheduler over them and compares the
// texts in display order. numProds counts the loaded bulletins of the highest type, not those
// shown: the fifth secondary makes it 7 though it is not displayed.
TEST_F(BulletinSchedulerTest, DisplayListsOfTheExamples)
{
    struct Case {
        const char* pszName;
        std::map<std::string, std::string> settings;
        std::vector<Stored> stored;
        Strings shown;  // the texts, in display order
        int numProds, maxType;
        const char* pszLine;
    };
    // Four cycles of the default 3 entries, each with both primaries and the next secondary, fill
    // the 12 default slots. Before the fourth, 9 slots used + 2 primaries = 11 is still below 12.
    const Strings twoAndFour = {"P1", "P2", "S1", "P1", "P2", "S2", "P1", "P2", "S3", "P1", "P2", "S4"};
    // Ten characters each keep the budget sums simple: a budget of 20 takes P1 and S1 exactly, as
    // only a larger total is refused; S2 would make 30.
    const std::string p10 = Sized("P1", 10), s10a = Sized("S1", 10), s10b = Sized("S2", 10), s10c = Sized("S3", 10);
    // P2 at 44 still goes ahead of S1 at 49, since primary comes before priority. With three
    // primaries the cycle of 3 is full at once, so S1 is not shown. A repeat count of -2 ends as
    // 3, which gives P1 S1 S2, then P1 S3. With 0 slots the first entry is added before the slots
    // are checked, so one is shown.
    const Case cases[] = {
        {"nothing stored", {}, {}, {}, 0, 0, "  ==> numProds 0\n  ==> maxType 0\n"},
        {"below the top band only the first", {}, {P(1, "A22", 22), P(2, "A25", 25)}, {"A25"}, 2, 20, ""},
        {"two primaries and four secondaries",
         {{"c_mcb_sec_county_count", "1"}},
         {P(1, "P1", 45), P(2, "P2", 44), S(1, "S1", 49), S(2, "S2", 48), S(3, "S3", 47), S(4, "S4", 46)},
         twoAndFour,
         6,
         40,
         ""},
        {"a fifth secondary finds no room",
         {{"c_mcb_sec_county_count", "1"}},
         {P(1, "P1", 45), P(2, "P2", 44), S(1, "S1", 49), S(2, "S2", 48), S(3, "S3", 47), S(4, "S4", 46),
          S(5, "S5", 45)},
         twoAndFour,
         7,
         40,
         "No room to loop!   MaxTotalBulChars = 8500  MaxDisplaySlots = 12  slotsUsed = 12  num_pri_bul = 2  "
         "total_len = 24  total_pri_len = 4  str_len = 2\n"},
        {"three primaries fill a cycle",
         {{"c_mcb_sec_county_count", "1"}},
         {P(1, "P1", 47), P(2, "P2", 46), P(3, "P3", 45), S(1, "S1")},
         {"P1", "P2", "P3"},
         4,
         40,
         ""},
        {"a lower type waits", {{"c_mcb_sec_county_count", "1"}}, {P(1, "P1", 41), S(1, "S1", 39)}, {"P1"}, 1, 40, ""},
        {"newest first", {}, {P(1, "old", 42, 100), P(2, "new", 42, 4000000000u)}, {"new", "old"}, 2, 40, ""},
        {"text exactly at the budget, then past it",
         {{"c_mcb_sec_county_count", "1"}, {"c_mcb_max_total_bul_chars", "20"}},
         {P(1, p10), S(1, s10a, 49), S(2, s10b, 48)},
         {p10, s10a},
         3,
         40,
         "Maximum bulletins length exceeded!   MaxTotalBulChars = 20  total_len = 20  str_len = 10\n"},
        {"a new cycle needs room for the primaries again",
         {{"c_mcb_sec_county_count", "1"}, {"c_mcb_max_total_bul_chars", "49"}},
         {P(1, p10), S(1, s10a, 49), S(2, s10b, 48), S(3, s10c, 47)},
         {p10, s10a, s10b},
         4,
         40,
         "No room to loop!"},
        {"room for the primaries again",
         {{"c_mcb_sec_county_count", "1"}, {"c_mcb_max_total_bul_chars", "50"}},
         {P(1, p10), S(1, s10a, 49), S(2, s10b, 48), S(3, s10c, 47)},
         {p10, s10a, s10b, p10, s10c},
         4,
         40,
         ""},
        {"a repeat count of 0 takes the default",
         {{"c_mcb_sec_county_count", "1"}, {"c_mcb_max_display_repeat_count", "0"}},
         {P(1, "P1", 47), P(2, "P2", 46), P(3, "P3", 45), S(1, "S1")},
         {"P1", "P2", "P3"},
         4,
         40,
         "BulletinScheduler:: repeat slots 0 taken as 3\n"},
        {"a negative repeat count takes the default",
         {{"c_mcb_sec_county_count", "1"}, {"c_mcb_max_display_repeat_count", "-2"}},
         {P(1, "P1", 45), S(1, "S1", 49), S(2, "S2", 48), S(3, "S3", 47)},
         {"P1", "S1", "S2", "P1", "S3"},
         4,
         40,
         "repeat slots 0 taken as 3\n"},  // held to 0 first
        {"no display slots: the first entry only",
         {{"c_mcb_sec_county_count", "1"}, {"c_mcb_max_display_slots", "0"}},
         {P(1, "P1"), S(1, "S1")},
         {"P1"},
         2,
         40,
         ""},
        {"groups beyond the group count are not read",
         {{"c_mcb_max_group_count", "2"}},
         {P(1, "P1", 45), P(3, "P3", 47)},
         {"P1"},
         1,
         40,
         ""},
        {"group and county counts past int are held to the store's 99 groups and 31 counties",
         {{"c_mcb_max_group_count", "2147483647"}, {"c_mcb_sec_county_count", "4294967296"}},
         {P(1, "P1", 45), P(3, "P3", 47)},
         {"P3", "P1"},
         2,
         40,
         "max groups 99 counties 31\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The cases share one database, so the records of the case before go first. Groups 1 to 5
        // and counties 0 and 1 cover what the cases store; a case using others must widen these
        // loops.
        for (int nGroup = 1; nGroup <= 5; ++nGroup)
            for (int nCounty = 0; nCounty <= 1; ++nCounty)
                Bulletin(m_pDifs.get()).removeProcessedData(Bulletin::createStorageKey(nGroup, nCounty));
        // A setting left from an earlier case would change this one. A setting that a new case
        // uses must be listed here too, so that the others get its default.
        for (const char* pszSetting :
             {"c_mcb_sec_county_count", "c_mcb_max_total_bul_chars", "c_mcb_max_display_repeat_count",
              "c_mcb_max_display_slots", "c_mcb_max_group_count"})
            m_pDifs->Delete(pszSetting);
        for (const auto& [key, value] : c.settings)
            Put(key, value);
        for (const Stored& s : c.stored)
            Store(s);
        // The result is dropped so that the search below sees just the lines printed from here on.
        Printed();
        // Made after the settings are written, as init() reads them once.
        BulletinScheduler scheduler;
        ASSERT_EQ(scheduler.init(m_pDifs.get()), 0);
        ASSERT_EQ(scheduler.LoadBulletins(), 0);
        ASSERT_EQ(scheduler.ScheduleBulletins(), 0);
        EXPECT_EQ(scheduler.numProds(), c.numProds);
        EXPECT_EQ(scheduler.maxType(), c.maxType);
        ASSERT_EQ(scheduler.numDisplayProds(), static_cast<int>(c.shown.size()));
        Strings shown;
        for (int i = 0; i < scheduler.numDisplayProds(); ++i)
            shown.push_back(scheduler.getNextDisplayText());
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(scheduler.getNextDisplayText(), "");
        const std::string printed = Printed();
        EXPECT_NE(printed.find(c.pszLine), std::string::npos) << printed;
    }
}

// The statistics of the top type, and display entries 1, 2, ... mapped to
// the display-slot records of their bulletins.
TEST_F(BulletinSchedulerTest, DisplayListIsMappedToTheSlots)
{
    Put("c_mcb_sec_county_count", "1");
    Store(P(1, "P1", 45, 300));
    Store(S(2, "S1", 49));
    // Has the newest stamp but a lower type, so it must stay out of the statistics: maxStamp() is
    // 300, not 900.
    Store({3, 1, 30, 900, "low"});
    BulletinScheduler scheduler;
    scheduler.init(m_pDifs.get());
    scheduler.LoadBulletins();
    EXPECT_EQ(scheduler.maxStamp(), 300u);
    scheduler.ScheduleBulletins();
    EXPECT_EQ(scheduler.DisplayKeys(), (Strings{"g01_c00", "g02_c01"}));
    scheduler.MapDisplayListToVRO();
    // A slot record holds # and the name of the bulletin's own record; Value gives that reference,
    // Read the text it leads to.
    EXPECT_EQ(Value("l_bulletin_01_text"), "#l_bulletin_g01_c00_text");
    EXPECT_EQ(Read("l_bulletin_01_text"), "P1");
    EXPECT_EQ(Value("l_bulletin_02_x_pil"), "#l_bulletin_g02_c01_x_pil");
    EXPECT_EQ(Read("l_bulletin_02_type"), "49");
    EXPECT_EQ(Value("l_perm002_page_is_valid"), "#l_bulletin_g02_c01_page_is_valid");
    EXPECT_EQ(Value("l_perm002_page_can_expire"), "1");
    // Two entries fill slots 1 and 2, so slot 3 has no record.
    EXPECT_FALSE(Has("l_bulletin_03_text"));

    // Loading again starts from the records as they are now.
    Bulletin(m_pDifs.get()).removeProcessedData("g02_c01");
    // The reload needs no second init(), as table and settings are kept. It also empties the
    // display list, so scheduling must follow before the keys are read.
    scheduler.LoadBulletins();
    scheduler.ScheduleBulletins();
    EXPECT_EQ(scheduler.DisplayKeys(), (Strings{"g01_c00"}));
    // Group 3 is still stored, but below the top type, so only the primary is counted.
    EXPECT_EQ(scheduler.numProds(), 1);
}

}  // namespace
