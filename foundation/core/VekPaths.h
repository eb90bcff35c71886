// Fixed paths of the unit, redirectable under one root for tests and local
// runs, and the paths that name files and folders from outside.
//
// The kind of a path shows in its type. A path on disk (DiskPath) is made
// only from the unit's own fixed paths (literals and constant arrays, which
// FixedPath takes), from a path from outside that passed the check for its
// use (OutsidePath), from a folder's path and a checked file name, or from a
// path named on a tool's command line. A record value, a command word or a
// feed text handed to FixedPath as a string does not compile: it goes
// through OutsidePath::Check first, and the opening calls of PlainFiles.h
// then apply the rest of the rule for that use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vek {

// Name of the environment variable that moves every fixed path under a root.
inline constexpr const char* k_szRootVariable = "VEK_ROOT";

// What a path from outside names: a file the unit reads, a file it writes or
// replaces, or a folder it lists or cleans.
enum class PathUse { Read, Write, Clean };

// A system path from outside (a record, a command, the feed) that passed the
// check for its use: absolute, without control characters or "..", and for
// a file ending in a file name. Only Check makes one, so a call that wants
// it cannot be handed the text unchecked.
template <PathUse Use>
class OutsidePath {
public:
    // The path text names for this use, or nothing when it may not name one.
    static std::optional<OutsidePath> Check(std::string_view text);

    // The system's path, for messages, records and peers.
    const std::string& System() const { return m_system; }
    // The system's path of the folder a file lies in, and the file's name.
    std::string Folder() const;
    std::string Leaf() const;

private:
    explicit OutsidePath(std::string system) : m_system(std::move(system)) {}
    std::string m_system;
};
using ReadName = OutsidePath<PathUse::Read>;
using WriteName = OutsidePath<PathUse::Write>;
using CleanFolder = OutsidePath<PathUse::Clean>;

// One name in a folder: not empty, no '/', not "." or "..". Only Check makes
// one.
class FileName {
public:
    static std::optional<FileName> Check(std::string_view text);
    const std::string& str() const { return m_name; }

private:
    explicit FileName(std::string name) : m_name(std::move(name)) {}
    std::string m_name;
};

class DiskPath;
template <size_t N>
DiskPath FixedPath(const char (&szFixedPath)[N]);
template <PathUse Use>
DiskPath FixedPath(const OutsidePath<Use>& path);

// A path the program opens, makes or removes (under the root when VEK_ROOT
// is set). Records, messages to peers and printed texts keep the system's
// path.
class DiskPath {
public:
    // A path the caller holds on disk already, taken as given: one named on
    // a tool's command line or by a test, a program's own path handed down
    // as text (its log's), or the path a reader is handed by its caller.
    // Never a value from outside: scripts/check-given-paths.py lists each
    // place that calls it, with why.
    static DiskPath Given(std::string path) { return DiskPath(std::move(path)); }

    const std::string& str() const { return m_path; }
    const char* c_str() const { return m_path.c_str(); }
    operator const std::string&() const { return m_path; }
    // The file name in this folder.
    DiskPath operator/(const FileName& name) const;

private:
    explicit DiskPath(std::string path) : m_path(std::move(path)) {}
    static DiskPath _UnderRoot(const char* pszSystemPath);
    template <size_t N>
    friend DiskPath FixedPath(const char (&szFixedPath)[N]);
    template <PathUse Use>
    friend DiskPath FixedPath(const OutsidePath<Use>& path);

    std::string m_path;
};

// Returns the path the program must use for the system's fixed path
// szFixedPath ("/zdn/dif/vek_dif", "/dev/psc/wan01", ...). With VEK_ROOT set,
// an absolute path is placed under that root; unset, the path is returned as
// given. Relative paths are never changed. Only the unit's own constant
// paths are taken: a writable array (a record's value) is refused when the
// program is built, as are pointers and strings.
template <size_t N>
DiskPath FixedPath(const char (&szFixedPath)[N])
{
    return DiskPath::_UnderRoot(szFixedPath);
}
template <size_t N>
DiskPath FixedPath(char (&szText)[N]) = delete;
// The path on disk of a checked path from outside.
template <PathUse Use>
DiskPath FixedPath(const OutsidePath<Use>& path)
{
    return DiskPath::_UnderRoot(path.System().c_str());
}

// The system's name of a path the program uses, for messages and records:
// with VEK_ROOT set, a path inside the root is named without it
// ("/tmp/unit/zdn/bin" under the root "/tmp/unit" is "/zdn/bin", the root
// itself "/"); every other path is returned as given. Code that has the
// system's path at hand prints that; this is for paths that only the
// opened name is known of (a folder listing, a reader given a file).
std::string SystemPath(const std::string& path);

}  // namespace vek
