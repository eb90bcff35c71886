#!/usr/bin/env python3
"""reccmp run as a program on small record files: its exact output and exit
statuses.

    test_reccmp.py RECCMP
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

RECCMP = ""

# reccmp's exit statuses: 1 after a comparison, 0 after a usage error or an unreadable file.
COMPARED = 1
NOT_COMPARED = 0


def line(key, value, dtype=0, segment=0):
    return '"%s",%d,%d,"%s"' % (key, dtype, segment, value)


def usage(program):
    return ("Usage: %s AsciiDifFile1.txt AsciiDifFile2.txt [-d1 | -d2 | -i] [-p | -r]\n"
            "  Where:\n"
            "    -d1 = file1 - file2\n"
            "    -d2 = file2 - file1\n"
            "    -i  = intersection of file1 and file2\n"
            "\n"
            "  Where:\n"
            "    -p uses ProdIDs for comparision\n"
            "    -r uses dif-record for comparision\n"
            "\n"
            "  Defaults Run:\n"
            "    %s AsciiDifFile1.txt AsciiDifFile2.txt -i -p\n"
            "\n") % (program, program)


class RecCmpCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="reccmp-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, name, lines):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="latin-1") as f:
            f.write("".join(l + "\n" for l in lines))
        return path

    def run_reccmp(self, *args, program=None):
        proc = subprocess.run([program or RECCMP] + list(args), capture_output=True, timeout=60,
                              cwd=self.dir, executable=RECCMP)
        return proc.returncode, proc.stdout.decode("latin-1"), proc.stderr.decode("latin-1")

    def check(self, cases, f1, f2):
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_reccmp(f1, f2, *args),
                                 (COMPARED, "".join(l + "\n" for l in expected), ""))


class Comparisons(RecCmpCase):
    def test_modes_over_keys(self):
        f1 = self.write("one.txt", [line("a", "1"), line("b", "2", 5, 1), line("c", "3")])
        f2 = self.write("two.txt", [line("b", "2", 5, 1), line("c", "3"), line("d", "4")])
        self.check([
            (["-d1", "-p"], [line("a", "1")]),
            (["-d2", "-p"], [line("d", "4")]),
            (["-i", "-p"], [line("b", "2", 5, 1), line("c", "3")]),
            ([], [line("b", "2", 5, 1), line("c", "3")]),
            (["-i"], [line("b", "2", 5, 1), line("c", "3")]),
            (["-d1", "-r"], [line("a", "1")]),
        ], f1, f2)

    def test_changed_values(self):
        f1 = self.write("one.txt", [line("k", "old"), line("same", "s")])
        f2 = self.write("two.txt", [line("same", "s"), line("k", "new", 2, 3)])
        self.check([
            (["-i", "-p"], [line("k", "old"), line("same", "s")]),
            (["-i", "-r"], [line("same", "s")]),
            (["-d1", "-r"], [line("k", "old")]),
            (["-d2", "-r"], [line("k", "new", 2, 3)]),
            (["-i", "-R"], [line("k", "old")]),
            (["-d2", "-R"], [line("k", "new", 2, 3)]),
            # Unknown options: an unknown mode prints only through -R, an
            # unknown key compares as -r does.
            (["-x", "-p"], []),
            (["-x", "-R"], [line("k", "old")]),
            (["-i", "-z"], [line("same", "s")]),
        ], f1, f2)

    def test_duplicates_comments_and_lines_outside_the_format(self):
        f1 = self.write("one.txt", [line("a", "1"), "#" + line("b", "2"), "# anything, at, all", "",
                                    '"x",1', line("a", "1")])
        f2 = self.write("two.txt", [line("a", "1"), line("a", "other"), "#", line("b", "2")])
        self.check([
            (["-i", "-p"], [line("a", "1"), line("a", "1")]),
            (["-i", "-r"], [line("a", "1"), line("a", "1")]),
            (["-d2", "-p"], [line("b", "2")]),
            (["-d1", "-p"], []),
        ], f1, f2)

    def test_values_with_commas_and_quotes_survive_the_round_trip(self):
        records = [line("c_text", 'one, two,, "three"', 3, 1), line("c_empty", ""), line("n", ",")]
        f1 = self.write("one.txt", records)
        f2 = self.write("two.txt", [])
        status, out, err = self.run_reccmp(f1, f2, "-d1", "-r")
        self.assertEqual((status, out, err), (COMPARED, "".join(r + "\n" for r in records), ""))
        again = self.write("again.txt", out.splitlines())
        self.check([(["-d1", "-r"], [])], f1, again)

    def test_overlong_lines_are_cut_and_their_rest_is_no_record(self):
        long_line = '"long",0,0,"' + "v" * 2200 + '",9,9,"rest"'
        f1 = self.write("one.txt", [long_line, line("k" * 70, "x")])
        f2 = self.write("two.txt", [])
        self.check([(["-d1", "-p"], ['"long",0,0,"%s"' % ("v" * 2047), line("k" * 63, "x")])], f1, f2)


class Failures(RecCmpCase):
    def test_usage(self):
        f = self.write("f.txt", [line("a", "1")])
        for args in ([], [f], [f, f, "-i", "-p", "extra"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_reccmp(*args, program="reccmp"), (NOT_COMPARED, "", usage("reccmp")))

    def test_unreadable_files(self):
        f = self.write("f.txt", [line("a", "1")])
        missing = os.path.join(self.dir, "missing.txt")
        cases = [
            ([missing, f], "Error: ascii data source file: %s cannot be opened.\n" % missing),
            ([f, missing], "Error: acsii data source file: %s cannot be opened.\n" % missing),
            ([missing, missing], "Error: ascii data source file: %s cannot be opened.\n" % missing),
            ([f, self.dir], "Error: acsii data source file: %s cannot be opened.\n" % self.dir),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_reccmp(*args, "-d1"), (NOT_COMPARED, "", message))


if __name__ == "__main__":
    RECCMP = os.path.abspath(sys.argv.pop(1))
    unittest.main()
