"""The listing checks: a small tree whose files are held to a list of
patterns (a planted call in a file no pattern covers, a pattern left with no
call), every kind of number reader and raw call seen, the C++ file streams,
the casts of a record's real, the kept flags and the confined mains; and
the floor's paths, each written in its list file alone."""

import contextlib
import importlib.util
import io
import os
import sys
import tempfile
import unittest
from unittest import mock

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, SCRIPTS)

import listed_calls  # noqa: E402


def _load(name, script):
    """A check's script, loaded as a module."""
    spec = importlib.util.spec_from_file_location(name, os.path.join(SCRIPTS, script))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


number_readers = _load("number_readers", "check-number-readers.py")
raw_file_calls = _load("raw_file_calls", "check-raw-file-calls.py")
given_paths = _load("given_paths", "check-given-paths.py")
fixed_folders = _load("fixed_folders", "check-fixed-folders.py")


def write_tree(top, files):
    """Writes {path: text} under top."""
    for path, text in files.items():
        os.makedirs(os.path.join(top, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(top, path), "w") as f:
            f.write(text)


def count_calls(code, call, name="Raw.cpp"):
    """How many calls of the pattern call one file of code holds."""
    with tempfile.TemporaryDirectory() as top:
        write_tree(top, {name: code})
        return len(listed_calls.find_calls(top, call).get(name, []))


LISTED = {"the command line": ["src/Options.cpp", "tools/*"]}
OPTIONS = "int ReadOptions(const char* p)\n{\n    return atoi(p);\n}\n"
TOOL = "int main(int argc, char** argv)\n{\n    return atoi(argv[1]);\n}\n"


class ListedFiles(unittest.TestCase):
    """Each file with a call is covered by a pattern of the list, and each
    pattern covers a file with a call; calls move freely within and between
    listed files."""

    def check(self, files):
        with tempfile.TemporaryDirectory() as top:
            write_tree(top, files)
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                status = listed_calls.check(["check", top], __file__, number_readers.CALL, LISTED, "")
            return status, out.getvalue()

    def test_files_are_held_to_the_list(self):
        moved = "int Other(const char* p)\n{\n    return atoi(p) + atol(p);\n}\n"
        cases = [
            ({"src/Options.cpp": OPTIONS, "tools/a/b.cpp": TOOL}, 0, None),
            # Calls moved within a listed file, or added to one: no entry changes.
            ({"src/Options.cpp": moved, "tools/b.cpp": TOOL + moved}, 0, None),
            # A planted call in a file no pattern covers, by its line.
            ({"src/Options.cpp": OPTIONS, "tools/b.cpp": TOOL, "src/Record.cpp": "\n" + moved},
             1, "src/Record.cpp"),
            ({"src/Options.cpp": OPTIONS, "tools/b.cpp": TOOL, "toolsX.cpp": moved}, 1, "line 3"),
            # A listed file whose call went (one in a comment or a literal is
            # none), and a pattern that covers no file with a call.
            ({"src/Options.cpp": "int ReadOptions(const char* p)\n{\n    // atoi(p)\n    return f(\"atoi(p)\");\n}\n",
              "tools/b.cpp": TOOL}, 1, "src/Options.cpp"),
            ({"src/Options.cpp": OPTIONS, "tools.cpp": TOOL}, 1, "tools/*"),
        ]
        for files, status, named in cases:
            with self.subTest(files=files):
                got, out = self.check(files)
                self.assertEqual(got, status, out)
                if named:
                    self.assertIn(named, out)

    def test_the_lists_cover_no_new_file_of_a_program(self):
        planted = ["engine/render/Planted.cpp", "update/daemon/Planted.cpp", "foundation/db/Planted.cpp",
                   "dispctl/Planted.cpp", "feed/Planted.cpp", "hwd/sensors/Planted.cpp", "Planted.cpp"]
        # The checked calls' own folder names its few files with raw calls.
        core = ["foundation/core/Planted.cpp", "foundation/core/NumberText.cpp"]
        for listed, names in ((raw_file_calls.LAYER, planted + core), (given_paths.ALLOWED, planted),
                              (number_readers.ALLOWED, planted)):
            patterns = [pattern for group in listed.values() for pattern in group]
            for name in names:
                with self.subTest(name=name, patterns=patterns):
                    self.assertFalse(any(listed_calls.covers(pattern, name) for pattern in patterns))

    def test_each_kind_of_number_reader_is_seen(self):
        for code in ["return vek::LeadingIntClamped(p);", "intmax_t i = strtoimax(p, nullptr, 10);",
                     "int i;\n    fscanf(f, \"%d\", &i);", "std::istringstream in(p);\n    int i;\n    in >> i;",
                     "double d;\n    std::from_chars(p, p + 3, d);", "return std::stoul(p);"]:
            with self.subTest(code=code):
                self.assertEqual(count_calls("int Read(FILE* f, const char* p)\n{\n    %s\n}\n" % code,
                                             number_readers.CALL), 1)


class FileStreams(unittest.TestCase):
    """A file stream opens nothing but a name: each one made counts as a raw
    call where it is made, and so does a member .open(; a stream handed on
    by reference, a string stream or the checked descriptor streams do not."""

    def calls(self, code):
        return count_calls("#include <fstream>\n#include <sstream>\n\n" + code, raw_file_calls.CALL)

    def test_each_stream_made_or_opened_by_name_is_counted(self):
        cases = [
            ("void Read(const std::string& name)\n{\n    std::ifstream in(name, std::ios::binary);\n}\n", 1),
            ("void Log(const std::string& name)\n{\n    std::ofstream(name, std::ios::app) << \"x\";\n}\n", 1),
            ("using namespace std;\nvoid Read(const char* p)\n{\n    fstream f{p};\n    wifstream w(p);\n}\n", 2),
            # A member, opened by its constructor's initialiser or later.
            ("class In {\n    std::ifstream m_in;\n};\nIn::In(const char* p) : m_in(p) {}\n", 1),
            ("void Play(const char* p)\n{\n    m_play.close();\n    m_play.open(p, std::ios::in);\n"
             "    m_pBuf->open(p, std::ios::out);\n}\n", 2),
            ("void Read(const char* p)\n{\n    auto in = std::make_unique<std::ifstream>(p);\n"
             "    auto* buf = new std::basic_filebuf<char>();\n}\n", 2),
            # No stream is made here.
            ("bool Take(std::ofstream& log, std::ifstream* in, const std::fstream &f, std::ifstream const& g)\n{\n"
             "    std::istringstream s(\"std::ifstream in(p)\");\n    vek::FdInStream fd;\n"
             "    fd.Attach(OpenPlainFile(p, 0));\n    return log.good() && in->is_open();\n}\n", 0),
        ]
        for code, count in cases:
            with self.subTest(code=code):
                self.assertEqual(self.calls(code), count)


class Casts(unittest.TestCase):
    """The casts to an integer type in a file that reads a real from a record,
    each counted; a file that reads none is not looked at. A file whose count
    differs from the list's is named."""

    def casts(self, code, reads=True):
        with tempfile.TemporaryDirectory() as top:
            with open(os.path.join(top, "Page.cpp"), "w") as f:
                f.write(("double Stamp(const char* p)\n{\n    return vek::RecordValue(k_rnStamp, p);\n}\n\n"
                         if reads else "") + code)
            return len(number_readers.casts(top).get("Page.cpp", []))

    def test_each_cast_to_an_integer_type_is_counted_where_reals_are_read(self):
        cases = [
            ("int Draw(double d)\n{\n    return static_cast<int>(d);\n}\n", True, 1),
            ("long Draw(double d)\n{\n    return (long)d + (int)(d * 2) + std::lround(d) + llrint(d);\n}\n", True, 4),
            ("int Draw(double d)\n{\n    return int(d) + static_cast<unsigned long>(d) + static_cast<time_t>(d);\n}\n",
             True, 3),
            ("int Draw(double d)\n{\n    return static_cast<int>(d);\n}\n", False, 0),
            # Widening to a real, a declaration's parameters, a type in a
            # template argument, sizeof and a value-initialised int are no casts.
            ("template <size_t N>\nvoid Draw(char (&to)[N], std::function<int(int)> f, int (*g)(int))\n{\n"
             "    double d = static_cast<double>(sizeof(int)) + static_cast<float>(f(int()));\n}\n", True, 0),
        ]
        for code, reads, count in cases:
            with self.subTest(code=code, reads=reads):
                self.assertEqual(self.casts(code, reads), count)

    def test_a_count_off_the_list_is_named(self):
        cases = [
            ({"Page.cpp": [3, 9]}, {"Page.cpp": ("why", 2)}, 0),
            ({"Page.cpp": [3, 9, 12]}, {"Page.cpp": ("why", 2)}, 1),
            ({"Page.cpp": [3], "Text.cpp": [5]}, {"Page.cpp": ("why", 1)}, 1),
            ({}, {"Page.cpp": ("why", 1)}, 1),
        ]
        for found, listed, wrong in cases:
            with self.subTest(found=found, listed=listed):
                with mock.patch.dict(number_readers.CASTS, listed, clear=True), \
                        contextlib.redirect_stdout(io.StringIO()):
                    self.assertEqual(number_readers.wrong_casts(found), wrong)


class RawShapes(unittest.TestCase):
    """The shapes that reach the file system, start a program or load a
    library by name without one of the listed call names: each counts where
    it stands; a variable that shares a call's name does not."""

    def calls(self, code):
        return count_calls(code, raw_file_calls.CALL)

    def test_each_shape_is_counted(self):
        cases = [
            ("void F(const char* p)\n{\n    std::filesystem::remove_all(p);\n    std::remove(p);\n}\n", 2),
            ("void F(const char* p)\n{\n    openat(AT_FDCWD, p, O_RDONLY);\n    fopen64(p, \"r\");\n"
             "    open64(p, 0);\n}\n", 3),
            # The working folder's descriptor by its number, to a call by a
            # folder's descriptor or to a wrapper of one.
            ("void F(const char* p)\n{\n    openat(-100, p, O_RDONLY);\n    unlinkat( - 100 , p, 0);\n"
             "    _RobustOpen(-0x64, p, 0);\n    Gain(-100.5, -1000, x - 100);\n}\n", 3),
            ("void F(const char* p)\n{\n    syscall(SYS_openat, fd, p, 0);\n    popen(p, \"r\");\n"
             "    std::system(p);\n    execvp(p, argv);\n    dlopen(p, RTLD_NOW);\n}\n", 5),
            ("void F(const char* p)\n{\n    posix_spawnp(&pid, p, nullptr, nullptr, argv, environ);\n"
             "    posix_spawn_file_actions_addopen(&a, 1, p, O_WRONLY, 0);\n}\n", 2),
            ("#define CALL(x) x##open\nvoid F(const char* p)\n{\n    CALL(f)(p, \"r\");\n}\n", 1),
            ("void F(const char* p)\n{\n    auto pOpen = &::open;\n    int (*pUnlink)(const char*) = unlink;\n"
             "    Call(&fopen, p);\n}\n", 3),
            ("using Out = std::ofstream;\ntypedef std::basic_ifstream<char> In;\n", 2),
            # Variables named like calls, and the calls by a folder's descriptor.
            ("void F(int fd, const char* p)\n{\n    bool open = true;\n    if (open)\n        Find(&system);\n"
             "    openat(fd, p, O_RDONLY | O_NOFOLLOW);\n}\n", 0),
        ]
        for code, count in cases:
            with self.subTest(code=code):
                self.assertEqual(self.calls(code), count)


class ConfinedMains(unittest.TestCase):
    """Every program's main begins by confining it; tests and benchmarks are
    no programs of the unit."""

    def test_a_main_without_the_first_call_is_named(self):
        confined = "int main(int argc, char** argv)\n{\n    // first\n    vek::ConfineProgram();\n    return 0;\n}\n"
        late = "int main()\n{\n    Start();\n    vek::ConfineProgram();\n    return 0;\n}\n"
        # A function-try-block's body, with its call or without.
        tried = "int main(int argc, char* argv[])\ntry {\n    vek::ConfineProgram();\n    return Run();\n}\n" \
                "catch (...) {\n    return 1;\n}\n"
        untried = tried.replace("    vek::ConfineProgram();\n", "")
        # Other shapes of a main's head, and a declaration, which has no body.
        shapes = "static int Run();\nint main(int, char**);\n\nauto main() noexcept -> int\n{\n    return Run();\n}\n"
        cases = [
            ({"tools/a.cpp": confined, "peers/b.cpp": confined, "hwd/c.cpp": tried}, []),
            ({"tools/a.cpp": confined, "peers/b.cpp": late}, ["peers/b.cpp"]),
            ({"tools/a.cpp": untried, "peers/b.cpp": shapes}, ["peers/b.cpp", "tools/a.cpp"]),
            ({"tools/tests/t.cpp": late, "bench/b.cpp": untried}, []),
        ]
        for files, named in cases:
            with self.subTest(files=files):
                with tempfile.TemporaryDirectory() as top, contextlib.redirect_stdout(io.StringIO()):
                    write_tree(top, files)
                    self.assertEqual(raw_file_calls.unconfined_mains(top), named)


PLAIN_FILES = """constexpr int k_iOutsideFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

int _RobustOpen(int iAt, const char* pszName, int iFlags, mode_t mode, LastLink lastLink)
{
    const int iFollowed = lastLink == LastLink::Followed ? O_NOFOLLOW : 0;
    return Keep(::openat(iAt, pszName, iFlags | (k_iOutsideFlags & ~iFollowed), mode));
}

int _OpenByPath(const char* pszPath, int iFlags, mode_t mode, LastLink lastLink)
{
    return _RobustOpen(AT_FDCWD, pszPath, iFlags, mode, lastLink);
}
"""
TOOL_SUPPORT = "int OpenInput(const char* psz)\n{\n    return open(psz, O_RDONLY | O_NONBLOCK);\n}\n"
ZONE_VALUE = ("ZoneFile KindOfPlainFile(const std::string& real)\n{\n"
              "    return Read(::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));\n}\n")


class KeptFlags(unittest.TestCase):
    """The listed opens keep the flags that stop them following a link or
    waiting on a FIFO; an open that moved away from its listed place is
    named too, so that the flag follows it."""

    def test_a_dropped_flag_or_a_gone_place_is_named(self):
        cases = [
            (PLAIN_FILES, TOOL_SUPPORT, ZONE_VALUE, []),
            (PLAIN_FILES.replace("iFlags | (k_iOutsideFlags & ~iFollowed)", "iFlags"), TOOL_SUPPORT, ZONE_VALUE,
             [("_RobustOpen", "a raw call without k_iOutsideFlags")]),
            (PLAIN_FILES.replace("O_NOFOLLOW | O_NONBLOCK", "O_NOFOLLOW"), TOOL_SUPPORT, ZONE_VALUE,
             [("k_iOutsideFlags", "without O_NOFOLLOW | O_NONBLOCK")]),
            (PLAIN_FILES.replace("_RobustOpen(", "_OpenAt("), TOOL_SUPPORT, ZONE_VALUE,
             [("_RobustOpen", "no raw call left to keep k_iOutsideFlags")]),
            (PLAIN_FILES, TOOL_SUPPORT.replace(" | O_NONBLOCK", ""), ZONE_VALUE,
             [("OpenInput", "a raw call without O_NONBLOCK")]),
            (PLAIN_FILES, TOOL_SUPPORT, ZONE_VALUE.replace(" | O_NOFOLLOW", ""),
             [("KindOfPlainFile", "a raw call without O_NOFOLLOW")]),
            (PLAIN_FILES, TOOL_SUPPORT, ZONE_VALUE.replace(" | O_NONBLOCK", ""),
             [("KindOfPlainFile", "a raw call without O_NONBLOCK")]),
        ]
        for plain, tool, zone, named in cases:
            with self.subTest(plain=plain, tool=tool, zone=zone):
                with tempfile.TemporaryDirectory() as top, contextlib.redirect_stdout(io.StringIO()):
                    write_tree(top, {"foundation/core/PlainFiles.cpp": plain,
                                     "tools/imagetools/ToolSupport.cpp": tool,
                                     "foundation/core/ZoneValue.cpp": zone})
                    self.assertEqual([(place, what) for _, place, what in raw_file_calls.dropped_flags(top)], named)


FLOOR = """#include "platform/confine/Landlock.h"

// The packages.
inline constexpr char k_szPackagesFolder[] = "/dist";
inline constexpr const char* k_apszSystemProgramFolders[] = {"/usr/bin", "/lib"};
inline constexpr UnitFolder k_UnitFolders[] = {
    {k_szPackagesFolder, confine::Reach::ReadWrite},
    {"/usr/tmp", confine::Reach::ReadWrite},  // the trace
};
"""


class FloorPathsInOneHome(unittest.TestCase):
    """A path of the floor's list file written a second time in a program's
    sources or build files is found, however it is written: whole, in pieces
    or encoded. A path beneath one, a comment, a list of several, a test,
    a benchmark and the list file itself are no second writing."""

    def found(self, files):
        with tempfile.TemporaryDirectory() as top, contextlib.redirect_stdout(io.StringIO()):
            write_tree(top, dict(files, **{fixed_folders.FLOOR_FILE: FLOOR}))
            folders = fixed_folders.listed_folders(top)
            return [(name, line) for name, line, _ in fixed_folders.floor_paths_written_again(top, folders)]

    def test_each_way_of_writing_a_floor_path_is_found(self):
        cases = [
            'constexpr char k_szFolder[] = "/dist";',
            # Another spelling of the same path.
            'const std::string folder = "/dist/";',
            'const char* folder = "//usr/./tmp/";',
            'const char* folder = "/usr/lib/../tmp";',
            # Added to a root or another folder.
            'const std::string folder = root + "/dist";',
            'const std::string folder = vek::RootFolder().str() + "/usr/tmp" + "/trace";',
            # In pieces: adjacent literals (a comment between), literals
            # joined by "+" through their wrappers, a character first.
            'const char* folder = "/di" /* two */\n    "st";',
            'const std::string folder = std::string("/usr") + "/tmp";',
            'const auto folder = vek::FixedPath(std::string{"/usr"} + std::string("/tmp")) / leaf;',
            'const std::string folder = std::string(1, \'/\') + "dist";',
            # Encoded: escapes, a raw string, encoding prefixes, characters.
            'const char* folder = "\\x2f" "dist";',
            'const char* folder = "\\057usr\\057tmp";',
            'const char* folder = R"path(/dist)path";',
            'const auto* folder = u8"/usr/tmp";',
            'const wchar_t* folder = L"/dist";',
            "const char folder[] = {'/', 'd', 'i', 's', 't', '\\0'};",
            # A macro.
            '#define PACKAGES "/dist"',
        ]
        for code in cases:
            with self.subTest(code=code):
                self.assertEqual(self.found({"hwd/pkgfetch/Fetch.cpp": "// The folder.\n" + code + "\n"}),
                                 [("hwd/pkgfetch/Fetch.cpp", 2)])

    def test_every_kind_of_program_file_is_read(self):
        cases = [
            ("foundation/app/Folders.h", 'inline constexpr char k_szPackages[] = "/dist";\n'),
            ("tools/fetch/fetch.c", 'static const char* folder = "/dist";\n'),
            ("foundation/fonts/Folders.inc", '"/usr/tmp",\n'),
            ("hwd/pkgfetch/CMakeLists.txt", 'target_compile_definitions(pkgfetch PRIVATE PACKAGES="/dist")\n'),
            ("engine/Paths.cmake", 'add_compile_options("-DTRACE=\\"/usr/tmp/\\"")\n'),
        ]
        for name, text in cases:
            with self.subTest(name=name):
                self.assertEqual(self.found({name: text}), [(name, 1)])

    def test_what_is_no_second_writing_is_left(self):
        files = {
            # Paths beneath the floor's, other names, several paths, the
            # path taken from the list, comments.
            "hwd/pkgfetch/Fetch.cpp": (
                '// Unpacks into /dist.\n/* "/dist" */\n'
                'const char* apsz[] = {"/usr", "/tmp", "/dist/a.tar", "/usr/tmp/trace", "/distant", "dist"};\n'
                'const std::string folder = std::string("/usr") + name + "/tmp";\n'
                'const vek::DiskPath packages = vek::FixedPath(vek::k_szPackagesFolder);\n'),
            "hwd/pkgfetch/CMakeLists.txt": "# Unpacks into /dist.\nset(OUT ${PROJECT_BINARY_DIR}/dist)\n",
            # Tests, benchmarks and the test support name the host's folders.
            "hwd/pkgfetch/tests/FetchTest.cpp": 'const char* folder = "/dist";\n',
            "bench/FetchBench.cpp": 'const char* folder = "/usr/tmp";\n',
            "platform/testsupport/TestSupport.cpp": 'const char* folder = "/usr/tmp";\n',
        }
        self.assertEqual(self.found(files), [])

    def test_the_check_fails_on_a_second_writing(self):
        for files, status in (({"hwd/Fetch.cpp": 'auto p = vek::FixedPath(vek::k_szPackagesFolder);\n'}, 0),
                              ({"hwd/Fetch.cpp": 'auto p = vek::FixedPath("/dist");\n'}, 1)):
            with self.subTest(files=files):
                with tempfile.TemporaryDirectory() as top, contextlib.redirect_stdout(io.StringIO()) as out:
                    write_tree(top, dict(files, **{fixed_folders.FLOOR_FILE: FLOOR}))
                    with mock.patch.object(sys, "argv", ["check-fixed-folders.py", top]):
                        self.assertEqual(fixed_folders.main(), status, out.getvalue())


if __name__ == "__main__":
    unittest.main()
