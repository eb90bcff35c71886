/*
 * Holds six name checks to one table, so a name's answers from every rule sit side by side and a
 * change to one rule shows up against the others.
 */
#include "foundation/core/NameCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace namecheck;

// One row a name: what each rule says of it.
struct NameCase {
    std::string name;
    // Rows fill these by position and all are bool, so reordering them would swap expectations
    // without a compile error.
    bool control, visible, dotdot, plain, absolute, package;
};

// clang-format off
const NameCase k_aCases[] = {
    //  name                  control visible dotdot plain  absolute package
    {"",                      false,  true,   false, false, false,   false},
    {"radar.gif",             false,  true,   false, true,  false,   true},
    {"pkg-1.2_x+y",           false,  true,   false, true,  false,   true},
    {"pkg@1",                 false,  true,   false, true,  false,   false},
    {"_pkg",                  false,  true,   false, true,  false,   false},
    {".",                     false,  true,   false, false, false,   false},
    {"..",                    false,  true,   true,  false, false,   false},
    {"...",                   false,  true,   false, true,  false,   false},
    {"..name",                false,  true,   false, true,  false,   false},
    {"-rf",                   false,  true,   false, true,  false,   false},
    {"a b",                   false,  false,  false, true,  false,   false},
    {"a;b",                   false,  true,   false, true,  false,   false},
    {"tab\there",             true,   false,  false, true,  false,   false},
    {"del\x7f",               true,   false,  false, true,  false,   false},
    {"caf\xc3\xa9",           false,  false,  false, true,  false,   false},
    {"sub/file",              false,  true,   false, false, false,   false},
    {"../up",                 false,  true,   true,  false, false,   false},
    {"sub/../file",           false,  true,   true,  false, false,   false},
    {"sub/..",                false,  true,   true,  false, false,   false},
    {"/usr/tmp/dist",         false,  true,   false, false, true,    false},
    {"/usr/tmp/dist/",        false,  true,   false, false, true,    false},
    {"/usr/tmp/../etc",       false,  true,   true,  false, false,   false},
    {"/usr/tmp/a..b",         false,  true,   false, false, true,    false},
    {"/usr/tmp/x\ny",         true,   false,  false, false, false,   false},
    {"/",                     false,  true,   false, false, true,    false},
};
// clang-format on

TEST(NameCheck, EachRuleOnOneTableOfNames)
{
    for (const NameCase& c : k_aCases) {
        // The expectations don't stop the loop, so the trace tells which row a failure belongs to.
        SCOPED_TRACE("name \"" + c.name + "\"");
        // DEL (0x7f) counts as a control character, but the bytes of "caf\xc3\xa9" do not.
        EXPECT_EQ(HasControlCharacter(c.name), c.control);
        // A space or a non-ASCII byte fails, while the empty name passes because it holds no
        // offending character.
        EXPECT_EQ(HasOnlyVisibleCharacters(c.name), c.visible);
        // Only a whole component between slashes counts: "sub/.." is caught, "..name" and
        // "/usr/tmp/a..b" are not.
        EXPECT_EQ(HasDotDotComponent(c.name), c.dotdot);
        // Control characters don't matter here: "tab\there" is still plain, whereas "", ".", ".."
        // and names with a slash are not.
        EXPECT_EQ(IsPlainFileName(c.name), c.plain);
        // A trailing slash and "/" itself pass, but a ".." component or a newline fails.
        EXPECT_EQ(IsCleanAbsolutePath(c.name), c.absolute);
        EXPECT_EQ(IsPackageName(c.name), c.package);
    }
}

}  // namespace
