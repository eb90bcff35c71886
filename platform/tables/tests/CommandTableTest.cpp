/*
 * Checks the lookup of command words, both in a constant expression and at run time, with present
 * and missing texts.
 */
#include "platform/tables/CommandTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CommandTable, WordsAreLookedUpExactly)
{
    enum Word : int { k_iNone = -1, k_iGo = 1, k_iStop = 7 };
    // Two words may share one id: HALT gives 7 just as STOP does.
    static constexpr vek::Command<Word> k_aWords[] = {{k_iGo, "GO"}, {k_iStop, "STOP"}, {k_iStop, "HALT"}};
    static_assert(vek::CommandId(k_aWords, "STOP", k_iNone) == k_iStop, "a lookup in a constant expression");
    const struct {
        const char* pszWord;
        Word eExpected;
    } cases[] = {{"GO", k_iGo},  {"HALT", k_iStop}, {"go", k_iNone},   {"GO ", k_iNone},
                 {"G", k_iNone}, {"", k_iNone},     {nullptr, k_iNone}};
    for (const auto& c : cases) {
        EXPECT_EQ(vek::CommandId(k_aWords, c.pszWord, k_iNone), c.eExpected) << (c.pszWord ? c.pszWord : "(null)");
        // A std::string cannot be made from a null pointer, so that case goes through the pointer
        // form alone.
        if (c.pszWord != nullptr) {
            EXPECT_EQ(vek::CommandId(k_aWords, std::string(c.pszWord), k_iNone), c.eExpected);
        }
    }
}

}  // namespace
