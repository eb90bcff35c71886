// The rules for names that reach paths: file names, folders and package names
// taken from commands, feed descriptions and notices, and the texts from
// outside that become values of product lines. Each caller combines the rules
// it needs; the rules themselves live only here.
#pragma once

#include <string_view>

namespace namecheck {

// A character below blank or DEL.
bool HasControlCharacter(std::string_view name);
// Only the printable characters from '!' to '~' (no blank, no control
// character, nothing beyond ASCII); true for the empty name.
bool HasOnlyVisibleCharacters(std::string_view name);
// A "/"-separated component that is "..", which would leave the folder the
// name is taken in.
bool HasDotDotComponent(std::string_view path);
// "." or "..".
bool IsDotOrDotDot(std::string_view name);
// One name in a folder: not empty, no '/', not "." or "..".
bool IsPlainFileName(std::string_view name);
// An absolute path without control characters and without a ".." component.
bool IsCleanAbsolutePath(std::string_view path);
// A path relative to the working folder without control characters and
// without a ".." component, ending in a file's name.
bool IsCleanRelativeFileName(std::string_view path);
// Product and subsystem names: letters, digits and "._+-", beginning with a
// letter or digit.
bool IsPackageName(std::string_view name);

// A text that can stand as the value of an item of a product line
// ("FL=name", "DAT=\"text\""): no line break or other control character,
// which would end the line, and nothing that ends the value early and lets
// the rest of the text add items of its own: a ',' in a plain value, a '"'
// in a quoted one.
bool IsItemValue(std::string_view text, bool bQuoted);

}  // namespace namecheck
