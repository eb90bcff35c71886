#include "foundation/core/NumberText.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

namespace {

using vek::NumberForm;
using vek::NumberRead;

// One row a text: what ReadInt gives in each form over the whole int range,
// and the clamped leading number.
struct NumberCase {
    std::string text;
    NumberRead whole, leading;
    int value;  // the value of k_Ok readings
    int clamped;
};

// clang-format off
const NumberCase k_aCases[] = {
    {"42",                    NumberRead::k_Ok,           NumberRead::k_Ok,         42,      42},
    {" \t-42 \n",             NumberRead::k_Ok,           NumberRead::k_Ok,         -42,     -42},
    {"+7",                    NumberRead::k_Ok,           NumberRead::k_Ok,         7,       7},
    {"2147483647",            NumberRead::k_Ok,           NumberRead::k_Ok,         INT_MAX, INT_MAX},
    {"-2147483648",           NumberRead::k_Ok,           NumberRead::k_Ok,         INT_MIN, INT_MIN},
    {"2147483648",            NumberRead::k_OutOfRange,   NumberRead::k_OutOfRange, 0,       INT_MAX},
    {"-2147483649",           NumberRead::k_OutOfRange,   NumberRead::k_OutOfRange, 0,       INT_MIN},
    {"4294967296",            NumberRead::k_OutOfRange,   NumberRead::k_OutOfRange, 0,       INT_MAX},
    {"99999999999999999999999", NumberRead::k_OutOfRange, NumberRead::k_OutOfRange, 0,       INT_MAX},
    {"10s",                   NumberRead::k_TrailingText, NumberRead::k_Ok,         10,      10},
    {"3 Wed",                 NumberRead::k_TrailingText, NumberRead::k_Ok,         3,       3},
    {"",                      NumberRead::k_NoNumber,     NumberRead::k_NoNumber,   0,       0},
    {"  ",                    NumberRead::k_NoNumber,     NumberRead::k_NoNumber,   0,       0},
    {"-",                     NumberRead::k_NoNumber,     NumberRead::k_NoNumber,   0,       0},
    {"- 5",                   NumberRead::k_NoNumber,     NumberRead::k_NoNumber,   0,       0},
    {"x5",                    NumberRead::k_NoNumber,     NumberRead::k_NoNumber,   0,       0},
};
// clang-format on

TEST(NumberText, EachTextInBothFormsAndClamped)
{
    for (const NumberCase& c : k_aCases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        int iValue = -1;
        EXPECT_EQ(vek::ReadInt(c.text, INT_MIN, INT_MAX, iValue), c.whole);
        EXPECT_EQ(iValue, c.whole == NumberRead::k_Ok ? c.value : -1);
        iValue = -1;
        EXPECT_EQ(vek::ReadInt(c.text, INT_MIN, INT_MAX, iValue, NumberForm::k_Leading), c.leading);
        EXPECT_EQ(iValue, c.leading == NumberRead::k_Ok ? c.value : -1);
        EXPECT_EQ(vek::LeadingIntClamped(c.text), c.clamped);
    }
}

TEST(NumberText, RangesAreInclusiveAndNamedInTheRefusal)
{
    int iValue = 0;
    EXPECT_EQ(vek::ReadInt("0", 0, 1000, iValue), NumberRead::k_Ok);
    EXPECT_EQ(vek::ReadInt("1000", 0, 1000, iValue), NumberRead::k_Ok);
    EXPECT_EQ(vek::ReadInt("1001", 0, 1000, iValue), NumberRead::k_OutOfRange);
    EXPECT_EQ(vek::ReadInt("-7", 0, 1000, iValue), NumberRead::k_OutOfRange);
    EXPECT_EQ(iValue, 1000);
    EXPECT_EQ(vek::NumberRefusal("c_V_product_num", "-7", 0, 1000), "c_V_product_num [-7] is no number from 0 to 1000");
}

}  // namespace

namespace {

// Numbers outside the range (or no number at all) are held to its nearer end
// and reported; inside it the integer part is taken as a cast takes it.
TEST(NumberText, TruncateInRangeHoldsWhatACastCannotTake)
{
    const struct {
        double number;
        int min, max;
        bool within;
        int value;
    } cases[] = {
        {2.9, 0, 10, true, 2},
        {-2.9, -10, 10, true, -2},
        {-0.5, 0, 10, true, 0},
        {10.99, 0, 10, true, 10},
        {11.0, 0, 10, false, 10},
        {-1.0, 0, 10, false, 0},
        {1e12, INT_MIN, INT_MAX, false, INT_MAX},
        {-1e300, INT_MIN, INT_MAX, false, INT_MIN},
        {2147483647.5, INT_MIN, INT_MAX, true, INT_MAX},
        {-2147483648.5, INT_MIN, INT_MAX, true, INT_MIN},
        {HUGE_VAL, INT_MIN, INT_MAX, false, INT_MAX},
        {-HUGE_VAL, 0, 5, false, 0},
        {std::nan(""), -3, 3, false, -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        int iValue = 12345;
        EXPECT_EQ(c.within, vek::TruncateInRange(c.number, c.min, c.max, iValue));
        EXPECT_EQ(c.value, iValue);
    }
}

}  // namespace

namespace {

// The extreme texts every record and style field is tried with, through the
// reader of ranged numbers: a value taken is finite and inside its range,
// held to the nearer end or refused, and the text never wraps.
TEST(NumberText, RangedNumbersAreHeldOrRefusedAndAlwaysFinite)
{
    const vek::NumberRange held{-5.0, 720.0, vek::NumberOutside::k_Held};
    const vek::NumberRange refused{0.0, 60.0, vek::NumberOutside::k_Refused};
    const std::string digits250(250, '9');
    const struct {
        std::string text;
        double real, integer;  // what the held range takes, read as a real and as an integer
        bool refusedTakes;      // whether the refusing range takes the real
        NumberRead whole;       // the refusing range's verdict on the whole text
    } cases[] = {
        {"0", 0, 0, true, NumberRead::k_Ok},
        {"-1", -1, -1, false, NumberRead::k_OutOfRange},
        {"29.97 ", 29.97, 29, true, NumberRead::k_Ok},
        {"2147483647", 720, 720, false, NumberRead::k_OutOfRange},
        {"-2147483648", -5, -5, false, NumberRead::k_OutOfRange},
        {"4294967296", 720, 720, false, NumberRead::k_OutOfRange},
        {"1e308", 720, 1, false, NumberRead::k_OutOfRange},  // atoi reads the 1 of it
        {"-1e308", -5, -1, false, NumberRead::k_OutOfRange},
        {"1e400", 720, 1, false, NumberRead::k_NoNumber},
        {"nan", 0, 0, true, NumberRead::k_NoNumber},
        {"inf", 720, 0, false, NumberRead::k_NoNumber},
        {"-inf", -5, 0, false, NumberRead::k_NoNumber},
        {"", 0, 0, true, NumberRead::k_NoNumber},
        {digits250, 720, 720, false, NumberRead::k_OutOfRange},
        {"-" + digits250, -5, -5, false, NumberRead::k_OutOfRange},
        {"12abc", 12, 12, true, NumberRead::k_TrailingText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text \"" + c.text.substr(0, 20) + "\"");
        double dValue = -99;
        EXPECT_TRUE(vek::ReadRanged(c.text, held, false, dValue));
        EXPECT_DOUBLE_EQ(dValue, c.real);
        EXPECT_TRUE(vek::ReadRanged(c.text, held, true, dValue));
        EXPECT_DOUBLE_EQ(dValue, c.integer);
        int iValue = -99;
        EXPECT_TRUE(vek::ReadRanged(c.text, held, iValue));
        EXPECT_EQ(iValue, static_cast<int>(c.integer));
        dValue = -99;
        EXPECT_EQ(vek::ReadRanged(c.text, refused, false, dValue), c.refusedTakes);
        if (!c.refusedTakes) {
            EXPECT_EQ(dValue, -99);
        }
        dValue = -99;
        EXPECT_EQ(vek::ReadRanged(c.text, refused, vek::NumberForm::k_Whole, dValue), c.whole);
        EXPECT_DOUBLE_EQ(dValue, c.whole == NumberRead::k_Ok ? c.real : -99);
    }
    // Read from its start, a number may be followed by anything.
    double dValue = 0;
    EXPECT_EQ(vek::ReadRanged("12abc", refused, vek::NumberForm::k_Leading, dValue), NumberRead::k_Ok);
    EXPECT_EQ(dValue, 12);
    EXPECT_EQ(vek::RangeRefusal("WID", "1e308", {0, 2147483647, vek::NumberOutside::k_Refused}),
              "WID [1e308] is no number from 0 to 2147483647");
    EXPECT_EQ(vek::RangeRefusal("ZX", "-1", refused), "ZX [-1] is no number from 0 to 60");
}

}  // namespace
