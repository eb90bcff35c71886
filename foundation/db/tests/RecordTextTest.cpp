// Lines of a record text file taken apart into DIF records and printed back,
// and the comment that carries an expiry time.
#include "foundation/db/RecordText.h"

#include "foundation/db/tests/DbTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using dbtest::MakeDif;
using dbtest::TempDir;

namespace {

struct LineCase {
    const char* pszLabel;
    std::string line;
    // When false, only the return value of ParseLine is checked; the fields after it are
    // placeholders.
    bool bRecord;
    // Every quote is dropped from the key, not just the outer pair: "a"b"" gives ab.
    std::string key;
    int iType;
    // The number as the record holds it after narrowing to 16 bits: 70000 in the line becomes
    // 70000 - 65536 = 4464. Text that is no number, or an empty field, gives 0.
    int iSegment;
    // Everything after the third comma, less its first character whatever that is (xvalue gives
    // value) and less one closing quote if there is one. Commas and inner quotes stay.
    std::string value;
};

TEST(RecordTextLine, FieldsAreTakenByPosition)
{
    const LineCase cases[] = {
        {"plain", "\"c_site\",3,7,\"Aspen\"", true, "c_site", 3, 7, "Aspen"},
        {"commas in value", "\"k\",0,0,\"a,b,,c\"", true, "k", 0, 0, "a,b,,c"},
        {"quotes inside", "\"k\",0,0,\"say \"hi\"\"", true, "k", 0, 0, "say \"hi\""},
        {"one closing quote only", "\"k\",0,0,\"x\"\"", true, "k", 0, 0, "x\""},
        {"no quotes", "k,1,2,xvalue", true, "k", 1, 2, "value"},
        {"empty value", "\"k\",0,0,\"\"", true, "k", 0, 0, ""},
        {"nothing after third comma", "\"k\",0,0,", true, "k", 0, 0, ""},
        {"quotes out of key", "\"a\"b\"\",0,0,\"v\"", true, "ab", 0, 0, "v"},
        {"negative and wide numbers", "\"k\",-2,70000,\"v\"", true, "k", -2, 4464, "v"},
        {"not a number", "\"k\",x,,\"v\"", true, "k", 0, 0, "v"},
        {"comment", "#\"k\",0,0,\"v\"", false, "", 0, 0, ""},
        {"empty line", "", false, "", 0, 0, ""},
        {"too few fields", "\"k\",0,\"v\"", false, "", 0, 0, ""},
    };
    for (const LineCase& c : cases) {
        DIF record;
        ASSERT_EQ(record_text::ParseLine(c.line, record), c.bRecord) << c.pszLabel;
        if (!c.bRecord)
            continue;
        EXPECT_EQ(record.szProductID, c.key) << c.pszLabel;
        EXPECT_EQ(record.iDataType, c.iType) << c.pszLabel;
        EXPECT_EQ(record.iSegment, c.iSegment) << c.pszLabel;
        EXPECT_EQ(record.szData, c.value) << c.pszLabel;
        // A record line has no field for the expiry, so a parsed record must come out with 0.
        EXPECT_EQ(record.ulExpirationDate, 0u) << c.pszLabel;
    }
}

TEST(RecordTextLine, OverlongFieldsAreCutToTheRecord)
{
    DIF record;
    const std::string key(80, 'k');
    const std::string value(3000, 'v');
    ASSERT_TRUE(record_text::ParseLine("\"" + key + "\",1,2,\"" + value + "\"", record));
    // The std::string is built up to the terminating null, so equality also shows that the cut
    // field is terminated.
    EXPECT_EQ(std::string(record.szProductID), std::string(63, 'k'));
    EXPECT_EQ(std::string(record.szData), std::string(2047, 'v'));
}

TEST(RecordTextLine, PrintedRecordsReadBackUnchanged)
{
    for (const char* pszLine : {"\"c_site\",3,7,\"Aspen, CO\"", "\"k\",-1,0,\"\"", "\"q\",0,0,\"a \"b\" c\""}) {
        DIF record;
        ASSERT_TRUE(record_text::ParseLine(pszLine, record));
        // This holds only for lines already in printed form: k,1,2,xvalue parses too, but would
        // come back with quotes.
        EXPECT_EQ(record_text::FormatLine(record), pszLine);
    }
}

TEST(RecordTextLine, TheLongestRecordLineFitsItsLimit)
{
    // Both texts are at full length and both numbers take six characters, so the line has 65 + 1 +
    // 6 + 1 + 6 + 1 + 2049 = 2129 characters, quotes and commas included.
    DIF record = MakeDif(std::string(63, 'k').c_str(), std::string(2047, 'v').c_str(), -32768);
    record.iSegment = -32768;
    const std::string line = record_text::FormatLine(record);
    EXPECT_EQ(line.size(), record_text::k_MaxLine);
    DIF back;
    ASSERT_TRUE(record_text::ParseLine(line, back));
    EXPECT_EQ(record_text::FormatLine(back), line);
}

TEST(RecordTextLine, LinesThatCannotHoldTheirRecordAreFound)
{
    const struct {
        const char* pszKey;
        const char* pszValue;
        // A comma would end the key early, a quote would be dropped from it, and a newline in
        // either text would split the line. In the value, commas, quotes and a carriage return do
        // no harm.
        bool bHolds;
    } cases[] = {
        {"k", "a, \"b\", c\r", true}, {"", "v", false},     {"a\"b", "v", false},
        {"a,b", "v", false},          {"a\nb", "v", false}, {"k", "two\nlines", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(record_text::LineHolds(MakeDif(c.pszKey, c.pszValue)), c.bHolds) << c.pszKey << "=" << c.pszValue;
}

TEST(RecordTextLine, ReadLineKeepsTheGivenLengthAndSkipsTheRest)
{
    TempDir dir;
    const std::string path = dir.File("lines.txt");
    std::FILE* pFile = std::fopen(path.c_str(), "w+");
    ASSERT_NE(pFile, nullptr);
    std::fputs("abcdef\n\nxyz", pFile);
    // A stream open for update must be repositioned between writing and reading.
    std::rewind(pFile);
    std::string line;
    std::vector<std::string> lines;
    // With a limit of 4, "abcdef" gives "abcd" and "ef" is discarded, not returned as a line of
    // its own. An empty line counts as a line, and the last one needs no newline.
    while (record_text::ReadLine(pFile, line, 4))
        lines.push_back(line);
    std::fclose(pFile);
    EXPECT_EQ(lines, (std::vector<std::string>{"abcd", "", "xyz"}));
}

TEST(RecordTextExpiry, OnlyTheExactCommentCarriesATime)
{
    EXPECT_EQ(record_text::FormatExpiry(1800007200), "# expires 1800007200");
    const struct {
        const char* pszLine;
        bool bExpiry;
        // The largest value that fits 32 bits is accepted; one more is refused, not wrapped to 0.
        uint32_t ulExpires;
    } cases[] = {
        {"# expires 1800007200", true, 1800007200},
        {"# expires 0", true, 0},
        {"# expires 4294967295", true, 4294967295u},
        {"# expires 4294967296", false, 0},
        {"# expires 99999999999999999999999", false, 0},
        {"# expires ", false, 0},
        {"# expires -1", false, 0},
        {"# expires 12x", false, 0},
        {"# expires  12", false, 0},
        {"#expires 12", false, 0},
        {"\"k\",0,0,\"v\"", false, 0},
    };
    for (const auto& c : cases) {
        // No case expects 7, so finding it afterwards shows that a refused line leaves the
        // caller's value untouched.
        uint32_t ulExpires = 7;
        EXPECT_EQ(record_text::ParseExpiry(c.pszLine, ulExpires), c.bExpiry) << c.pszLine;
        EXPECT_EQ(ulExpires, c.bExpiry ? c.ulExpires : 7u) << c.pszLine;
    }
}

}  // namespace
