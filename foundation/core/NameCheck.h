// The rules for names that reach paths: file names, folders and package names
// taken from commands, feed descriptions and notices. Each caller combines
// the rules it needs; the rules themselves live only here.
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
// Product and subsystem names: letters, digits and "._+-", beginning with a
// letter or digit.
bool IsPackageName(std::string_view name);

}  // namespace namecheck
