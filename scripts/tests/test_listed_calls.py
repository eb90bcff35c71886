"""The listed-call checks by place: a small tree whose one listed call is
moved within its function, swapped for one in another function, or joined
by a reader the old pattern did not know; the raw file calls' pattern on the
C++ file streams."""

import importlib.util
import os
import sys
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, SCRIPTS)

import listed_calls  # noqa: E402

_spec = importlib.util.spec_from_file_location("number_readers", os.path.join(SCRIPTS, "check-number-readers.py"))
number_readers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(number_readers)
_spec = importlib.util.spec_from_file_location("raw_file_calls", os.path.join(SCRIPTS, "check-raw-file-calls.py"))
raw_file_calls = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(raw_file_calls)

LISTED = {"src/Options.cpp": ("the command line", {"ReadOptions": 1})}


class ListedCalls(unittest.TestCase):

    def check(self, code):
        with tempfile.TemporaryDirectory() as top:
            os.makedirs(os.path.join(top, "src"))
            with open(os.path.join(top, "src", "Options.cpp"), "w") as f:
                f.write(code)
            return listed_calls.check(["check", top], __file__, number_readers.CALL, LISTED, "")

    def test_a_call_is_listed_by_the_function_it_stands_in(self):
        cases = [
            ("int ReadOptions(const char* p)\n{\n    // atoi(p) in a comment\n    return atoi(p);\n}\n", 0),
            ("int ReadOptions(const char* p)\n{\n\n\n    int i = 0;\n    i = atoi(p);\n    return i;\n}\n", 0),
            # The listed call swapped for one in another function.
            ("int ReadOptions(const char* p)\n{\n    return 0;\n}\n\n"
             "int ReadRecord(const char* p)\n{\n    return atoi(p);\n}\n", 1),
            # Readers besides the C conversions.
            ("int ReadOptions(const char* p)\n{\n    return atoi(p) + vek::LeadingIntClamped(p);\n}\n", 1),
            ("int ReadOptions(const char* p)\n{\n    intmax_t i = strtoimax(p, nullptr, 10);\n"
             "    return atoi(p);\n}\n", 1),
            ("int ReadOptions(FILE* f, const char* p)\n{\n    int i;\n    fscanf(f, \"%d\", &i);\n"
             "    return atoi(p);\n}\n", 1),
            ("int ReadOptions(const char* p)\n{\n    std::istringstream in(p);\n    int i;\n    in >> i;\n"
             "    return atoi(p);\n}\n", 1),
        ]
        for code, status in cases:
            with self.subTest(code=code):
                self.assertEqual(self.check(code), status)


class FileStreams(unittest.TestCase):
    """A file stream opens nothing but a name: each one made counts as a raw
    call where it is made, and so does a member .open(; a stream handed on
    by reference, a string stream or the checked descriptor streams do not."""

    def calls(self, code):
        with tempfile.TemporaryDirectory() as top:
            with open(os.path.join(top, "Read.cpp"), "w") as f:
                f.write("#include <fstream>\n#include <sstream>\n\n" + code)
            return sum(listed_calls.find_calls(top, raw_file_calls.CALL).get("Read.cpp", {}).values())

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
    by function; a file that reads none is not looked at."""

    def casts(self, code, reads=True):
        with tempfile.TemporaryDirectory() as top:
            with open(os.path.join(top, "Page.cpp"), "w") as f:
                f.write(("double Stamp(const char* p)\n{\n    return vek::RecordValue(k_rnStamp, p);\n}\n\n"
                         if reads else "") + code)
            return number_readers.casts(top).get("Page.cpp", {}).get("Draw", 0)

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


class RawShapes(unittest.TestCase):
    """The shapes that reach the file system, start a program or load a
    library by name without one of the listed call names: each counts where
    it stands; a variable that shares a call's name does not."""

    def calls(self, code):
        with tempfile.TemporaryDirectory() as top:
            with open(os.path.join(top, "Raw.cpp"), "w") as f:
                f.write(code)
            return sum(listed_calls.find_calls(top, raw_file_calls.CALL).get("Raw.cpp", {}).values())

    def test_each_shape_is_counted(self):
        cases = [
            ("void F(const char* p)\n{\n    std::filesystem::remove_all(p);\n    std::remove(p);\n}\n", 2),
            ("void F(const char* p)\n{\n    openat(AT_FDCWD, p, O_RDONLY);\n    fopen64(p, \"r\");\n"
             "    open64(p, 0);\n}\n", 3),
            ("void F(const char* p)\n{\n    syscall(SYS_openat, -100, p, 0);\n    popen(p, \"r\");\n"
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
        confined = "int main(int argc, char** argv)\n{\n    vek::ConfineProgram();\n    return 0;\n}\n"
        late = "int main()\n{\n    Start();\n    vek::ConfineProgram();\n    return 0;\n}\n"
        cases = [
            ({"tools/a.cpp": confined, "peers/b.cpp": confined}, []),
            ({"tools/a.cpp": confined, "peers/b.cpp": late}, ["peers/b.cpp"]),
            ({"tools/tests/t.cpp": late, "bench/b.cpp": late}, []),
        ]
        for files, named in cases:
            with self.subTest(files=files):
                with tempfile.TemporaryDirectory() as top:
                    for path, code in files.items():
                        os.makedirs(os.path.join(top, os.path.dirname(path)), exist_ok=True)
                        with open(os.path.join(top, path), "w") as f:
                            f.write(code)
                    self.assertEqual(raw_file_calls.unconfined_mains(top), named)


if __name__ == "__main__":
    unittest.main()
