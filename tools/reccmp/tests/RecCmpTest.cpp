// The record lists of the comparer.
#include "tools/reccmp/RecCmp.h"

#include "foundation/db/RecordText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Both records go to list 2, so Count(1) staying at 0 shows that AddNode kept the lists apart. The
// expected text fixes positions that start at 0 and fill four places.
TEST(RecCmpList, PrintListShowsPositionKeyAndValue)
{
    RecCmp compare;
    DIF record;
    ASSERT_TRUE(record_text::ParseLine("\"a\",0,0,\"1\"", record));
    ASSERT_EQ(compare.AddNode(2, record), 1);
    ASSERT_TRUE(record_text::ParseLine("\"b\",0,0,\"two\"", record));
    ASSERT_EQ(compare.AddNode(2, record), 1);
    EXPECT_EQ(compare.Count(1), 0u);
    testing::internal::CaptureStderr();
    compare.PrintList(2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "   0 [a]:[1]\n   1 [b]:[two]\n");
}

}  // namespace
