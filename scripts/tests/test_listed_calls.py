"""The listed-call checks by place: a small tree whose one listed call is
moved within its function, swapped for one in another function, or joined
by a reader the old pattern did not know."""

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


if __name__ == "__main__":
    unittest.main()
