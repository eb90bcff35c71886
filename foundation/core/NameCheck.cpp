/*
 * Judges names by their text alone, without touching the file system or keeping state. The small
 * tests for control characters, ".." components and plain names are combined into the path rules.
 * Package names have a character rule of their own.
 */
#include "foundation/core/NameCheck.h"

#include <cctype>

namespace namecheck {

bool HasControlCharacter(std::string_view name)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control characters.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

bool HasOnlyVisibleCharacters(std::string_view name)
{
    for (const char c : name) {
        const unsigned char uc = static_cast<unsigned char>(c);
        if (uc <= 0x20 || uc >= 0x7F)
            return false;
    }
    return true;
}

bool HasDotDotComponent(std::string_view path)
{
    // "a/.." gives "a" at 0, then ".." at 2; "..a" does not match.
    for (size_t start = 0; start <= path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        if (path.substr(start, slash - start) == "..")
            return true;
        start = slash + 1;
    }
    return false;
}

bool IsDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

bool IsPlainFileName(std::string_view name)
{
    return !name.empty() && name.find('/') == std::string_view::npos && !IsDotOrDotDot(name);
}

bool IsCleanAbsolutePath(std::string_view path)
{
    return !path.empty() && path[0] == '/' && !HasControlCharacter(path) && !HasDotDotComponent(path);
}

bool IsCleanRelativeFileName(std::string_view path)
{
    // Without a slash, npos + 1 wraps to 0 and the whole path is tested; "a/" leaves an empty last
    // part and is refused.
    return !path.empty() && path[0] != '/' && !HasControlCharacter(path) && !HasDotDotComponent(path) &&
           IsPlainFileName(path.substr(path.rfind('/') + 1));
}

bool IsPackageName(std::string_view name)
{
    // Refusing punctuation in first place also rules out ".." and a leading '-'.
    if (name.empty() || std::isalnum(static_cast<unsigned char>(name[0])) == 0)
        return false;
    for (const char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 &&
            std::string_view("._+-").find(c) == std::string_view::npos)
            return false;
    return true;
}

bool IsItemValue(std::string_view text, bool bQuoted)
{
    return !HasControlCharacter(text) && text.find(bQuoted ? '"' : ',') == std::string_view::npos;
}

}  // namespace namecheck
