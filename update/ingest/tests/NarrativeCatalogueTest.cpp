// The narrative kind catalogue, the compiled message, and the
// capitalisation table over a word database in a temporary folder.
#include "update/ingest/CapitalTable.h"
#include "update/ingest/USDefs.h"

#include "foundation/db/tests/DbTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

using USDefs::Narrative::Message;
using USDefs::Narrative::MessageProperty;

namespace {

// Several kinds may share a heading, and the search then answers with the lowest id: kinds 4 and
// 19 both carry FPCA42, and the search gives 4.
TEST(NarrativeCatalogue, HeadingsFindTheirLowestIdAndOnlyExactly)
{
    testing::internal::CaptureStdout();
    MessageProperty kinds;
    MessageProperty second;
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, " Inserting Message Properties... 106\n Inserting Message Properties... 106\n");

    EXPECT_EQ(kinds.FindPropertyId("FPUS51"), 7);
    EXPECT_EQ(kinds.FindPropertyId("WGCA42"), 40);
    EXPECT_EQ(kinds.FindPropertyId("FPCA42"), 4);
    EXPECT_EQ(kinds.FindPropertyId("WWCA42"), 58);
    EXPECT_EQ(kinds.FindPropertyId("WWAK35"), 92);
    // A heading must match character for character: lower case, a trailing blank and a null
    // pointer give -1.
    EXPECT_EQ(kinds.FindPropertyId("fpus51"), -1);
    EXPECT_EQ(kinds.FindPropertyId("FPUS51 "), -1);
    EXPECT_EQ(kinds.FindPropertyId(nullptr), -1);

    // Every kind sits under its own id; 99 headings reach them.
    std::set<std::string> headings;
    for (int i = 0; i < MessageProperty::k_iKinds; ++i) {
        EXPECT_EQ(kinds[i].m_iId, i);
        // strcmp compares the characters, since two catalogues need not share their string
        // pointers.
        EXPECT_EQ(std::strcmp(kinds[i].m_pszHeading, second[i].m_pszHeading), 0);
        headings.insert(kinds[i].m_pszHeading);
    }
    EXPECT_EQ(headings.size(), 99u);

    // Id 19 is reached by id only.
    EXPECT_STREQ(kinds[19].m_pszHeading, "FPCA42");
    EXPECT_STREQ(kinds[19].m_pszCode, "NOW");
    EXPECT_STREQ(kinds[26].m_pszDescription, "Tornado  Warning");
    // A kind without a code or region holds an empty string, whereas the blank kind below has a
    // null heading that must not reach strcmp.
    EXPECT_STREQ(kinds[89].m_pszCode, "");
    EXPECT_STREQ(kinds[22].m_pszRegion, "");

    // An unknown id gets a blank kind and leaves the headings alone.
    EXPECT_EQ(kinds[200].m_iId, -1);
    EXPECT_EQ(kinds[200].m_pszHeading, nullptr);
    EXPECT_EQ(kinds.FindPropertyId("FPUS51"), 7);
}

TEST(NarrativeMessage, StartsBlankAndKeepsOnlyWordsThatFit)
{
    Message message;
    EXPECT_EQ(message.GetId(), -1);
    EXPECT_EQ(message.GetIssueTime(), 0);
    EXPECT_EQ(message.GetText(), nullptr);
    const char* pszText = "TEXT";
    EXPECT_EQ(message.SetText(pszText), 1);
    // Null is answered with 1 as well, but leaves the earlier text in place.
    EXPECT_EQ(message.SetText(nullptr), 1);
    // This compares pointers, not characters: the message keeps the caller's pointer, so the
    // caller's text must outlive it.
    EXPECT_EQ(message.GetText(), pszText);

    message.SetIssueStation("KOKX");
    EXPECT_STREQ(message.GetIssueStation(), "KOKX");
    message.SetIssueStation("KOKXKOKXKO");  // ten characters do not fit
    EXPECT_STREQ(message.GetIssueStation(), "KOKX");
    // Nine characters still fit. A longer word is refused whole, not cut, which is why the
    // previous station stayed above.
    message.SetIssueStation("123456789");
    EXPECT_STREQ(message.GetIssueStation(), "123456789");
}

// m_dir is declared before m_table, so on destruction the table goes first and its folder after
// it.
class CapitalTableTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The table does not create missing folders, so this one must exist before the constructor
        // opens the path.
        std::filesystem::create_directories(m_dir.File("caps"));
        m_path = m_dir.File("caps/capitals");
        m_table = std::make_unique<CapitalTable<DB_CTree>>(m_path.c_str());
        ASSERT_EQ(m_table->Error(), k_iDbOk);
    }
    void Add(const char* pszPhrase, const char* pszWritten)
    {
        // Zero-filled, so copying at most size - 1 bytes leaves a terminator even behind a phrase
        // that fills the field.
        CAPITALS entry{};
        std::strncpy(entry.szPhrase, pszPhrase, sizeof entry.szPhrase - 1);
        std::strncpy(entry.szCapitalized, pszWritten, sizeof entry.szCapitalized - 1);
        ASSERT_EQ(m_table->Update(pszPhrase, entry), k_iDbOk);
    }
    // The converted text; the lookups' trace lines are kept out of the output.
    std::string Capitalize(const std::string& text)
    {
        dbtest::QuietStdout quiet;
        // For refused input the result is the caller's own pointer, so it is copied while text is
        // alive; null becomes a visible mark because std::string cannot be built from it.
        const char* pszResult = m_table->Capitalize(text.c_str());
        return pszResult != nullptr ? pszResult : "(none)";
    }

    dbtest::TempDir m_dir;
    std::string m_path;
    std::unique_ptr<CapitalTable<DB_CTree>> m_table;
};

TEST_F(CapitalTableTest, SentenceCaseWithTheLongestKnownPhrase)
{
    // A capital starts the text and follows a period, and the result gains one trailing blank.
    EXPECT_EQ(Capitalize("HEAVY RAIN. FLOODING POSSIBLE"), "Heavy rain. Flooding possible ");
    EXPECT_EQ(Capitalize("RAIN,  SNOW"), "Rain,  snow ");
    Add("NEW YORK", "New York");
    EXPECT_EQ(Capitalize("SNOW IN NEW YORK CITY."), "Snow in New York city. ");
    Add("NEW YORK CITY", "New York City");
    // Both phrases now match at NEW, and the longer one wins although the shorter was added first.
    EXPECT_EQ(Capitalize("SNOW IN NEW YORK CITY."), "Snow in New York City. ");
    // Found at the end through the added blank.
    EXPECT_EQ(Capitalize("SNOW FOR NEW YORK"), "Snow for New York ");
    // An abbreviation is looked up at its last period, then at the blank.
    Add("U.S", "Us");
    // The phrase stops before the last period, so that period is copied after "Us" and starts a
    // new sentence: Route gets a capital.
    EXPECT_EQ(Capitalize("U.S. ROUTE 1"), "Us. Route 1 ");
    Add("U.S.", "USA");
    // Here the last period is part of the phrase and vanishes with it, so no sentence starts and
    // route stays small.
    EXPECT_EQ(Capitalize("U.S. ROUTE 1"), "USA route 1 ");
}

TEST_F(CapitalTableTest, TheCursorPassesThePhraseWhateverTheLengthOfItsWrittenForm)
{
    // The cursor must move by the phrase, not by what was written. SAINT LOUIS has 11 characters
    // and its written form 9; moving 9 would output "is" a second time. NWS has 3 against 24, and
    // moving 24 would run past the text.
    Add("SAINT LOUIS", "St. Louis");
    Add("NWS", "National Weather Service");
    EXPECT_EQ(Capitalize("RAIN IN SAINT LOUIS TODAY"), "Rain in St. Louis today ");
    EXPECT_EQ(Capitalize("THE NWS SAYS SO"), "The National Weather Service says so ");
    // A phrase that ends the text: the cursor stops at its end.
    EXPECT_EQ(Capitalize("ASK THE NWS"), "Ask the National Weather Service ");
}

TEST_F(CapitalTableTest, EmptyAndOverlongTextsComeBackUnchanged)
{
    testing::internal::CaptureStdout();
    const std::string overlong(2049, 'A');
    const char* pszOverlong = m_table->Capitalize(overlong.c_str());
    // Pointer equality: a refused text is handed back itself, not as a copy.
    EXPECT_EQ(pszOverlong, overlong.c_str());
    EXPECT_STREQ(m_table->Capitalize(""), "");
    EXPECT_EQ(m_table->Capitalize(nullptr), nullptr);
    const std::string longest(2048, 'A');
    // 2048 characters is the longest text converted; the added blank makes the result one longer
    // than its input.
    EXPECT_EQ(std::strlen(m_table->Capitalize(longest.c_str())), 2049u);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed,
              "CapitalTable::Capitalize()-->Invalid length of given string\n"
              "CapitalTable::Capitalize()-->Invalid length of given string\n");
}

TEST_F(CapitalTableTest, DeleteTakesOnlyAnEntryOfThatPhrase)
{
    Add("NEW YORK", "New York");
    testing::internal::CaptureStdout();
    // The missing phrase shares its first word with the stored one, so a lookup that settled for a
    // neighbouring key would delete the wrong entry.
    EXPECT_EQ(m_table->Delete("NEW JERSEY"), k_iDbNotFound);
    EXPECT_EQ(m_table->Delete("NEW YORK"), k_iDbOk);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "0Delete: NEW YORK deleting ... \n\n");
    EXPECT_EQ(m_table->Find("NEW YORK"), k_iDbNotFound);
    EXPECT_EQ(Capitalize("NEW YORK"), "New york ");
}

TEST(CapitalTableMissing, AWordDatabaseThatCannotBeMadeLeavesSentenceCase)
{
    dbtest::TempDir dir;
    const std::string path = dir.File("no/such/folder/capitals");
    CapitalTable<DB_CTree> table(path.c_str());
    // The constructor does not throw; the failure shows in Error(), and the table can still be
    // called.
    EXPECT_NE(table.Error(), k_iDbOk);
    std::string result;
    {
        dbtest::QuietStdout quiet;
        const char* pszResult = table.Capitalize("FLOOD WATCH. NEW YORK");
        result = pszResult != nullptr ? pszResult : "(none)";
    }
    // New has its capital from the period before it, not from a phrase, so york stays small.
    EXPECT_EQ(result, "Flood watch. New york ");
}

}  // namespace
