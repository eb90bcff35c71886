// Fixed paths of the unit, redirectable under one root for tests and local
// runs, and the paths that name files and folders from outside.
//
// The kind of a path shows in its type. A path on disk (DiskPath) is only
// ever the unit's own: made from its fixed paths (compile-time constant
// absolute paths, which FixedText takes), the root or the working folder,
// from such a folder's path and a checked file name, or by one of the few
// named makers below (a tool's command line, the program's own files, a
// file through its checked, open folder). A path from
// outside (a record value, a command word, a feed text) never becomes one:
// it passes OutsidePath::Check for its use and is then opened only by the
// opens of PlainFiles.h that take an OutsidePath, which check its folder
// against the root. Handed to FixedPath, it does not compile.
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

namespace fixedtext {
// Not constexpr: reached while building, it makes the text a compile error.
void NotAFixedText();

// Reading each character is what holds the text to a constant: one NUL, at
// its end.
template <size_t N>
consteval void RequireConstant(const char (&szText)[N])
{
    for (size_t i = 0; i + 1 < N; ++i)
        if (szText[i] == '\0')
            NotAFixedText();
    if (szText[N - 1] != '\0')
        NotAFixedText();
}
}  // namespace fixedtext

// A fixed path of the unit: an absolute system path, made only while the
// program is built, from a string literal or a constexpr array. Its
// constructor reads every character at compile time, so a record's array
// (even through a const reference or std::as_const), a const array filled at
// run time, a pointer or a std::string is refused by the compiler, and so is
// a relative text ("vekcfg", "."): the root and the working folder have
// makers of their own. Copies pass it on.
class FixedText {
public:
    template <size_t N>
    consteval FixedText(const char (&szText)[N]) : m_pszText(szText)
    {
        fixedtext::RequireConstant(szText);
        if (szText[0] != '/')
            fixedtext::NotAFixedText();
    }
    const char* c_str() const { return m_pszText; }

private:
    const char* m_pszText;
};

// A fixed name of a file in a folder ("Systems") or a fixed ending of one
// (".old"): a constant, not empty, not "." or "..", without '/'.
class FixedName {
public:
    template <size_t N>
    consteval FixedName(const char (&szText)[N]) : m_pszText(szText)
    {
        fixedtext::RequireConstant(szText);
        if (N == 1 || (szText[0] == '.' && (N == 2 || (N == 3 && szText[1] == '.'))))
            fixedtext::NotAFixedText();
        for (size_t i = 0; i + 1 < N; ++i)
            if (szText[i] == '/')
                fixedtext::NotAFixedText();
    }
    const char* c_str() const { return m_pszText; }

private:
    const char* m_pszText;
};

class DiskPath;
class NamedFile;
DiskPath FixedPath(FixedText fixed);
DiskPath RootFolder();
DiskPath WorkingFolder();
DiskPath CommandLinePath(std::string path);
DiskPath OwnFilePath(std::string path);
DiskPath PathThroughFolder(int iFolder, const std::string& leaf);

// A path the program opens, makes or removes (under the root when VEK_ROOT
// is set). Records, messages to peers and printed texts keep the system's
// path.
class DiskPath {
public:
    const std::string& str() const { return m_path; }
    const char* c_str() const { return m_path.c_str(); }
    operator const std::string&() const { return m_path; }
    // The file name in this folder.
    DiskPath operator/(const FileName& name) const { return _In(name.str()); }
    DiskPath operator/(FixedName name) const { return _In(name.c_str()); }
    // The folder this path lies in ("." for a bare name).
    DiskPath Folder() const;
    // This path with a fixed ending added (".vek"): the same file's sibling.
    DiskPath WithEnding(FixedName ending) const { return DiskPath(m_path + ending.c_str()); }

private:
    explicit DiskPath(std::string path) : m_path(std::move(path)) {}
    // A path taken as it is. Only the makers below reach it, and
    // scripts/check-given-paths.py lists every place that names one of them.
    static DiskPath Given(std::string path) { return DiskPath(std::move(path)); }
    static DiskPath _UnderRoot(const char* pszSystemPath);
    DiskPath _In(const std::string& name) const;
    friend DiskPath FixedPath(FixedText fixed);
    friend DiskPath RootFolder();
    friend DiskPath WorkingFolder();
    friend DiskPath CommandLinePath(std::string path);
    friend DiskPath OwnFilePath(std::string path);
    friend DiskPath PathThroughFolder(int iFolder, const std::string& leaf);
    // The checked opens of a name from outside reach its folder by the name
    // before they check where that folder lies.
    friend class NamedFile;

    std::string m_path;
};

// Returns the path the program must use for the system's fixed path
// ("/zdn/dif/vek_dif", "/dev/psc/wan01", ...). With VEK_ROOT set, the path is
// placed under that root; unset, it is returned as given. Only the unit's
// own constant absolute paths are taken (FixedText): anything read at run
// time, and any relative text, is refused when the program is built.
inline DiskPath FixedPath(FixedText fixed)
{
    return DiskPath::_UnderRoot(fixed.c_str());
}
// The folder every fixed path lies under: VEK_ROOT's folder when it is set,
// the system's "/" otherwise.
DiskPath RootFolder();
// The folder the program was started in ("."), wherever the root lies; its
// files are reached by their fixed names (WorkingFolder() / "Systems").
DiskPath WorkingFolder();

// A path named on a tool's command line or by a test: the person at the
// shell who names it may reach what the tool's user may reach.
inline DiskPath CommandLinePath(std::string path)
{
    return DiskPath::Given(std::move(path));
}
// A path of the program's own file handed down as text: its logs, dumps and
// traces, whose names the program made from its fixed paths.
inline DiskPath OwnFilePath(std::string path)
{
    return DiskPath::Given(std::move(path));
}
// A file in an open folder by its name there ("/proc/self/fd/N/leaf"), for
// the readers and writers that take a path: the folder is the one that was
// checked, whatever is renamed or linked on the way meanwhile.
DiskPath PathThroughFolder(int iFolder, const std::string& leaf);

// The system's name of a path the program uses, for messages and records:
// with VEK_ROOT set, a path inside the root is named without it
// ("/tmp/unit/zdn/bin" under the root "/tmp/unit" is "/zdn/bin", the root
// itself "/"); every other path is returned as given. Code that has the
// system's path at hand prints that; this is for paths that only the
// opened name is known of (a folder listing, a reader given a file).
std::string SystemPath(const std::string& path);

// The text of a checked name's path under the root: what a symbolic link
// the unit makes to it holds, and what the opens of PlainFiles.cpp open
// before they check the folder it names. Text, never a DiskPath, so no open
// of a unit's own path can take it.
template <PathUse Use>
std::string OutsideDiskText(const OutsidePath<Use>& path);

}  // namespace vek
