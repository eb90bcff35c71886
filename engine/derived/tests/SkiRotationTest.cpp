// The ski rotation over resort lists of one to five codes: the codes shown
// step by step, the stored positions, the slot records as aliases of the
// resorts' records, empty slots, a list that became shorter and empty lists.
#include "engine/derived/VEKSkiDisplayRotation.h"
#include "engine/derived/tests/DerivedTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using derivedtest::DerivedTest;

const char* const k_families[] = {"area_code",   "area_name",     "snow_surface_condition",
                                  "new_snow",    "snow_base_min", "snow_base_max",
                                  "trails_open", "comment"};

class SkiRotationTest : public DerivedTest {
protected:
    void SetUp() override
    {
        DerivedTest::SetUp();
        ForgetPositions();
    }

    static void ForgetPositions()
    {
        for (const char* pszName : {"l_ski_lastdisplay_rescode_num_lo", "l_ski_lastdisplay_rescode_num_re"})
            _DIFAccess->Delete(pszName);
    }

    // The codes the slots of a list point at, read through the aliases.
    static std::vector<std::string> Shown(const char* pszList)
    {
        std::vector<std::string> codes;
        for (int n = 1; n <= engine::VEKSkiDisplayRotation::k_iSlots; ++n) {
            const std::string code = Get("l_ski_area_code_" + std::to_string(n) + "_" + pszList);
            if (!code.empty())
                codes.push_back(code);
        }
        return codes;
    }

    // Resort records whose values are their codes (and "name of" the code).
    static void PutResorts(const std::string& list)
    {
        size_t iStart = 0;
        while (iStart < list.size()) {
            size_t iEnd = list.find(' ', iStart);
            if (iEnd == std::string::npos)
                iEnd = list.size();
            const std::string code = list.substr(iStart, iEnd - iStart);
            if (!code.empty()) {
                Put("loc_000" + code + "_ski_area_code", code);
                Put("loc_000" + code + "_ski_area_name", "name of " + code);
            }
            iStart = iEnd + 1;
        }
    }

    int Step()
    {
        int iResult = 0;
        Quiet([&] {
            engine::VEKSkiDisplayRotation rotation;
            iResult = rotation.Init();
        });
        return iResult;
    }
};

TEST_F(SkiRotationTest, ListsOfOneToFiveResorts)
{
    struct Case {
        const char* pszList;
        std::vector<std::vector<std::string>> shown;
        std::vector<std::string> positions;
    };
    const Case cases[] = {
        {"X", {{"X"}, {"X"}}, {"1", "1"}},
        {"X Y", {{"X", "Y"}, {"Y", "X"}, {"X", "Y"}}, {"1", "2", "1"}},
        {"A B C", {{"A", "B", "C"}, {"A", "B", "C"}}, {"3", "3"}},
        {"A B C D", {{"A", "B", "C"}, {"D", "A", "B"}, {"C", "D", "A"}}, {"3", "2", "1"}},
        {" A  B C D E ", {{"A", "B", "C"}, {"D", "E", "A"}, {"B", "C", "D"}}, {"3", "1", "4"}},
    };
    for (const Case& c : cases) {
        ForgetPositions();
        PutResorts(c.pszList);
        Put("l_ski_lastrun_rescode_lo", c.pszList);
        Put("l_ski_lastrun_rescode_re", "R1 R2");
        for (size_t i = 0; i < c.shown.size(); ++i) {
            ASSERT_EQ(Step(), 1) << c.pszList;
            EXPECT_EQ(Shown("lo"), c.shown[i]) << c.pszList << " step " << i;
            EXPECT_EQ(Get("l_ski_lastdisplay_rescode_num_lo"), c.positions[i]) << c.pszList << " step " << i;
        }
    }
    // Slot records are aliases of the resort's records; slots without a
    // resort are written empty, all eight records of them.
    PutResorts("X");
    Put("l_ski_lastrun_rescode_lo", "X");
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Get("l_ski_area_name_1_lo"), "name of X");
    for (const char* pszFamily : k_families) {
        DIF slot;
        ASSERT_EQ(g_pDifTable->GetRec((std::string("l_ski_") + pszFamily + "_1_lo").c_str(), &slot), 0);
        EXPECT_EQ(std::string(slot.szData), std::string("#loc_000X_ski_") + pszFamily);
        for (int n : {2, 3})
            EXPECT_EQ(Get("l_ski_" + std::string(pszFamily) + "_" + std::to_string(n) + "_lo"), "") << pszFamily << n;
    }
}

// The first use creates the positions at "0"; a list that became shorter
// starts again at its first code; empty lists reset their position.
TEST_F(SkiRotationTest, PositionsAndEmptyLists)
{
    PutResorts("A B C D E F");
    Put("l_ski_lastrun_rescode_lo", "A B C D E F");
    Put("l_ski_lastrun_rescode_re", "D E");
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Shown("lo"), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(Shown("re"), (std::vector<std::string>{"D", "E"}));
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Get("l_ski_lastdisplay_rescode_num_lo"), "6");
    Put("l_ski_lastrun_rescode_lo", "A B");
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Shown("lo"), (std::vector<std::string>{"A", "B"}));

    Put("l_ski_lastrun_rescode_re", "   ");
    EXPECT_EQ(Step(), 3);
    EXPECT_EQ(Get("l_ski_lastdisplay_rescode_num_re"), "0");
    EXPECT_EQ(Get("l_ski_lastdisplay_rescode_num_lo"), "1");  // the step's advance is not stored
    EXPECT_EQ(Shown("re"), (std::vector<std::string>{"D", "E"}));

    _DIFAccess->Delete("l_ski_lastrun_rescode_lo");
    std::string out;
    int iResult = 0;
    out = Quiet([&] {
        engine::VEKSkiDisplayRotation rotation;
        iResult = rotation.Init();
    });
    EXPECT_EQ(iResult, 2);
    EXPECT_NE(out.find("Find error : l_ski_lastrun_rescode_lo  not found \n"), std::string::npos);

    // A stored position past the list, past int included, starts the list again.
    Put("l_ski_lastrun_rescode_lo", "A B C D E F");
    Put("l_ski_lastrun_rescode_re", "D");
    for (const char* pszPosition : {"4294967297", "-4294967295", "nan"}) {
        Put("l_ski_lastdisplay_rescode_num_lo", pszPosition);
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(Shown("lo"), (std::vector<std::string>{"A", "B", "C"})) << pszPosition;
    }

    // A code too long to name its records is left out of the list.
    const std::string longCode(40, 'L');
    Put("l_ski_lastrun_rescode_lo", longCode + " A");
    Put("l_ski_lastrun_rescode_re", "D");
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Shown("lo"), (std::vector<std::string>{"A"}));
}

}  // namespace
