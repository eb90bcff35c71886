#!/usr/bin/env python3
"""difrec run as a program on a record database in a temporary unit root: its
exact output and exit statuses, the round trip through dump and load, and its
dumps read by the record-file comparer.

    test_difrec.py DIFREC RECCMP
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("VEK_WIREKIT", os.path.join(os.path.dirname(__file__), "../../../tests/wirekit")))
import vekwire as vw  # noqa: E402

DIFREC = ""
RECCMP = ""

USAGE = ("Usage: difrec get KEY\n"
         "       difrec put KEY VALUE [TYPE [EXPIRES]]\n"
         "       difrec dump [PATTERN]\n"
         "       difrec load FILE|-\n"
         "       difrec convert NAME...\n"
         "       difrec check NAME...\n"
         "  TYPE: the record's type (-32768..32767, default 0)\n"
         "  EXPIRES: expiry time in seconds since 1970 (0, the default: never)\n"
         "  PATTERN: a shell pattern of keys (default: every record)\n"
         "  NAME: a record file as its table names it (its file NAME.dat); for convert, of the previous\n"
         "        build's layout (its files NAME.dat, NAME.idx...)\n")

class DifRecCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="difrec-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.root = self.make_root("unit")

    def make_root(self, name):
        root = os.path.join(self.dir, name)
        os.makedirs(os.path.join(root, "zdn", "dif"))
        return root

    def difrec(self, *args, root=None, stdin=None):
        """Status, output and difrec's own messages (the record layer's
        messages on standard error are passed over)."""
        proc = subprocess.run([DIFREC, *args], env=dict(os.environ, VEK_ROOT=root or self.root), input=stdin,
                              capture_output=True, text=True, timeout=60)
        own = [line for line in proc.stderr.splitlines(True) if line.startswith(("difrec: ", "Usage: ", " "))]
        return proc.returncode, proc.stdout, "".join(own)

    def put(self, *args, root=None):
        self.assertEqual(self.difrec("put", *args, root=root), (0, "", ""))

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path


class GetAndPut(DifRecCase):
    def test_put_then_get_shows_type_expiry_and_value_as_written(self):
        cases = [
            (["c_site", "Aspen"], '"c_site",0,0,"Aspen"\n'),
            (["c_text", 'one, two,, "three"', "3"], '"c_text",3,0,"one, two,, "three""\n'),
            (["c_quote", '"', "-3", "1800000000"], '# expires 1800000000\n"c_quote",-3,0,"""\n'),
            (["c_empty", "", "-32768", "4294967295"], '# expires 4294967295\n"c_empty",-32768,0,""\n'),
            (["c_never", "x", "32767", "0"], '"c_never",32767,0,"x"\n'),
            (["c_long", "v" * 2047], '"c_long",0,0,"%s"\n' % ("v" * 2047)),
        ]
        for args, shown in cases:
            with self.subTest(args=args[:1]):
                self.put(*args)
                self.assertEqual(self.difrec("get", args[0]), (0, shown, ""))

    def test_put_replaces_the_whole_record(self):
        self.put("k", "old", "-2", "1800000000")
        self.put("k", "new")
        self.assertEqual(self.difrec("get", "k"), (0, '"k",0,0,"new"\n', ""))

    def test_get_follows_an_alias_to_the_record_it_names(self):
        self.put("a", "#b")
        self.put("b", "value", "4")
        self.assertEqual(self.difrec("get", "a"), (0, '"b",4,0,"value"\n', ""))

    def test_get_of_a_missing_key(self):
        self.put("present", "1")
        for key in ("missing", "presen", "present_"):
            with self.subTest(key=key):
                self.assertEqual(self.difrec("get", key), (1, "", "difrec: no record %s\n" % key))


class LockNames(DifRecCase):
    def test_nothing_but_a_plain_file_at_the_name_of_a_lock_file_is_reached(self):
        # Beside each record file its lock file, LMDB's table of readers: a
        # link there to another file of the root, a FIFO, or a second link of
        # a file beside the root is neither written nor held open. The put that opens the record
        # file refuses it (the record file is left whole); the put that makes
        # the record file clears the name.
        outside = self.write("outside", "not the unit's\n")
        plants = [("a link", lambda table, inside: os.symlink(inside, table)),
                  ("a FIFO", lambda table, inside: os.mkfifo(table)),
                  ("a second link", lambda table, inside: os.link(outside, table))]
        for ending in (".dat",):
            for what, plant in plants:
                with self.subTest(table="vek_dif%s-lock" % ending, planted=what):
                    root = self.make_root("unit%s-%s" % (ending, what[2:].replace(" ", "-")))
                    inside = os.path.join(root, "zdn", "inside")
                    with open(inside, "w") as f:
                        f.write("not the unit's\n")
                    self.put("made", "1", root=root)
                    table = os.path.join(root, "zdn", "dif", "vek_dif%s-lock" % ending)
                    os.unlink(table)
                    plant(table, inside)
                    before = os.lstat(table)
                    status, _, err = self.difrec("put", "opened", "1", root=root)
                    self.assertEqual(status, 3, err)
                    for planted in (outside, inside):
                        with open(planted, "rb") as f:
                            self.assertEqual(f.read(), b"not the unit's\n")
                    after = os.lstat(table)
                    self.assertEqual((after.st_ino, after.st_mode, after.st_size),
                                     (before.st_ino, before.st_mode, before.st_size))
                    shutil.rmtree(os.path.join(root, "zdn", "dif"))
                    os.makedirs(os.path.join(root, "zdn", "dif"))
                    plant(table, inside)
                    self.put("made again", "2", root=root)
                    self.assertTrue(os.path.isfile(table) and not os.path.islink(table))
                    self.assertEqual(self.difrec("dump", root=root)[1], '"made again",0,0,"2"\n')
                    for planted in (outside, inside):
                        with open(planted, "rb") as f:
                            self.assertEqual(f.read(), b"not the unit's\n")

    def test_two_writers_at_once_lose_nothing(self):
        # Two loads of a thousand records each, run together, each record
        # rewritten once: every record of both is there, as LMDB's own
        # tools count them too.
        count = 1000
        texts = []
        for writer in ("a", "b"):
            records = [("%s_%04d" % (writer, i), "first", 0, 0) for i in range(count)]
            records += [("%s_%04d" % (writer, i), "v%d" % i, 0, 0) for i in range(count)]
            texts.append(os.path.join(self.dir, "load-%s.txt" % writer))
            with open(texts[-1], "wb") as f:
                f.write(vw.record_text(records))
        self.put("start", "0")
        loads = [subprocess.Popen([DIFREC, "load", text], env=dict(os.environ, VEK_ROOT=self.root),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for text in texts]
        self.assertEqual([load.wait(timeout=120) for load in loads], [0, 0])
        status, dumped, _ = self.difrec("dump")
        self.assertEqual(status, 0)
        expected = {"%s_%04d" % (w, i): (0, 0, 0, "v%d" % i) for w in ("a", "b") for i in range(count)}
        expected["start"] = (0, 0, 0, "0")
        self.assertEqual(vw.record_lines(dumped), expected)
        folder = os.path.join(self.root, "zdn", "dif")
        # The record file keeps its records and each index in a database of
        # its own, which LMDB's own tools read.
        for part in ("dat", "idx"):
            stat = subprocess.run(["mdb_stat", "-n", "-s", part, os.path.join(folder, "vek_dif.dat")],
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(stat.returncode, 0, stat.stderr)
            self.assertIn("Entries: %d\n" % (2 * count + 1), stat.stdout, part)


    def test_two_puts_of_one_new_key_at_once_make_one_record(self):
        # Round after round, two puts of one new key start at once (each
        # waits at a gate once it is ready, and the gate opens for both):
        # the find and the append of each are one step, so the key has one
        # record, holding one of the two values, and the file holds no
        # record or entry besides.
        rounds = 60
        self.put("start", "0")
        env = dict(os.environ, VEK_ROOT=self.root)
        for i in range(rounds):
            ready_r, ready_w = os.pipe()
            gate_r, gate_w = os.pipe()
            script = 'echo >&%d; read _ <&%d; exec "$0" "$@"' % (ready_w, gate_r)
            puts = [subprocess.Popen(["sh", "-c", script, DIFREC, "put", "k%02d" % i, value], env=env,
                                     pass_fds=(ready_w, gate_r), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL) for value in ("one", "two")]
            os.close(ready_w)
            os.close(gate_r)
            with os.fdopen(ready_r, "rb") as ready:
                self.assertEqual(ready.read(2), b"\n\n")
            os.close(gate_w)
            self.assertEqual([put.wait(timeout=60) for put in puts], [0, 0], "round %d" % i)
        status, dumped, _ = self.difrec("dump")
        self.assertEqual(status, 0)
        keys = [line.split(",")[0] for line in dumped.splitlines()]
        self.assertEqual(keys, ['"k%02d"' % i for i in range(rounds)] + ['"start"'])
        for key, record in vw.record_lines(dumped).items():
            self.assertIn(record.value, ("0",) if key == "start" else ("one", "two"), key)
        folder = os.path.join(self.root, "zdn", "dif")
        for part in ("dat", "idx"):
            stat = subprocess.run(["mdb_stat", "-n", "-s", part, os.path.join(folder, "vek_dif.dat")],
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(stat.returncode, 0, stat.stderr)
            self.assertIn("Entries: %d\n" % (rounds + 1), stat.stdout, part)


def lmdb_dump(path, database):
    """The key and value pairs of a database of an LMDB file, as bytes, by
    LMDB's own mdb_dump."""
    out = subprocess.run(["mdb_dump", "-n", "-s", database, path], capture_output=True, text=True,
                         timeout=60, check=True).stdout
    lines = out.split("HEADER=END\n", 1)[1].split("DATA=END", 1)[0].splitlines()
    return [(bytes.fromhex(k.strip()), bytes.fromhex(v.strip())) for k, v in zip(lines[::2], lines[1::2])]


def lmdb_load(path, pairs):
    """A new LMDB file holding the pairs in its main database, by LMDB's own
    mdb_load."""
    text = "VERSION=3\nformat=bytevalue\ntype=btree\nHEADER=END\n"
    text += "".join(" %s\n %s\n" % (k.hex(), v.hex()) for k, v in pairs) + "DATA=END\n"
    subprocess.run(["mdb_load", "-n", path], input=text, text=True, timeout=60, check=True)


def as_previous_build(name):
    """Rewrites the record file name (this build's NAME.dat) as the previous
    build kept it: each part an LMDB file of its own, NAME.dat, NAME.idx and
    NAME.idx2, its records or entries in the main database after a meta
    record at the key of eight zero bytes that ends with the protocol 3."""
    layout = dict(lmdb_dump(name + ".dat", "layout"))
    parts = {part: lmdb_dump(name + ".dat", part) for part in ("dat", "idx", "idx2")}
    os.rename(name + ".dat", name + ".current")
    for part, pairs in parts.items():
        meta = layout[part.encode()] + (3).to_bytes(8, "big")
        lmdb_load("%s.%s" % (name, part), [(bytes(8), meta)] + pairs)
    os.unlink(name + ".current")
    for leftover in (".dat-lock", ".current-lock"):
        if os.path.exists(name + leftover):
            os.unlink(name + leftover)


class Convert(DifRecCase):
    def test_a_record_file_of_the_previous_build_is_converted_whole_in_place(self):
        self.put("loc_ABCDEFG_id", "1234567", "-1")
        for i in range(40):
            self.put("key_%02d" % i, "value %d" % i, str(i % 3 - 1))
        _, before, _ = self.difrec("dump")
        name = os.path.join(self.root, "zdn", "dif", "vek_dif")
        as_previous_build(name)
        status, _, err = self.difrec("dump")
        self.assertEqual(status, 3)
        self.assertIn("a record file of another build's layout", subprocess.run(
            [DIFREC, "dump"], env=dict(os.environ, VEK_ROOT=self.root), capture_output=True, text=True,
            timeout=60).stderr)
        earlier = {f: open(os.path.join(self.root, "zdn", "dif", f), "rb").read()
                   for f in ("vek_dif.dat", "vek_dif.idx", "vek_dif.idx2")}

        status, out, err = self.difrec("convert", name)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, "%s: converted; the earlier files are kept as %s.earlier.dat and its indexes\n"
                         % (name, name))
        self.assertEqual(self.difrec("dump"), (0, before, ""))
        # Every part came over: the keys in order, the interest-list value
        # in the value index, positions kept, and new positions go past them.
        self.assertEqual([k for k, _ in lmdb_dump(name + ".dat", "idx2")][0][:7], b"1234567")
        self.put("new_key", "new")
        self.assertEqual(self.difrec("get", "new_key")[1], vw_line("new_key", "new"))
        kept = {f: open(os.path.join(self.root, "zdn", "dif", f.replace("vek_dif", "vek_dif.earlier")), "rb").read()
                for f in earlier}
        self.assertEqual(kept, earlier, "the earlier files are kept as they were")
        self.assertFalse(os.path.exists(name + ".idx"))

        # A second conversion finds no file of the previous layout, and
        # changes nothing.
        status, _, err = self.difrec("convert", name)
        self.assertEqual(status, 3)
        self.assertIn("no record file of the previous build's layout (12); nothing changed", err)
        self.assertEqual(self.difrec("dump")[0], 0)


def vw_line(key, value):
    return '"%s",0,0,"%s"\n' % (key, value)


class Dump(DifRecCase):
    def test_patterns_select_keys_in_key_order(self):
        for key in ("loc_sensors_wind", "loc_sensors_humidity", "c_site", "c_suite", "loc_zone"):
            self.put(key, key.upper())
        cases = [
            ([], ["c_site", "c_suite", "loc_sensors_humidity", "loc_sensors_wind", "loc_zone"]),
            (["*"], ["c_site", "c_suite", "loc_sensors_humidity", "loc_sensors_wind", "loc_zone"]),
            (["loc_sensors_*"], ["loc_sensors_humidity", "loc_sensors_wind"]),
            (["c_s?ite"], ["c_suite"]),
            (["[cz]*e"], ["c_site", "c_suite"]),
            (["*_zone"], ["loc_zone"]),
            (["c_site"], ["c_site"]),
            (["nothing*"], []),
        ]
        for args, keys in cases:
            with self.subTest(args=args):
                self.assertEqual(self.difrec("dump", *args),
                                 (0, "".join('"%s",0,0,"%s"\n' % (k, k.upper()) for k in keys), ""))

    def test_an_empty_database_dumps_nothing(self):
        self.assertEqual(self.difrec("dump"), (0, "", ""))


class Load(DifRecCase):
    RECORDS = [
        ("c_site", "Aspen, CO", 3, 1800000000),
        ("c_quotes", '"quoted" and "more"', 0, 0),
        ("c_trailing", 'ends in a quote"', -1, 5),
        ("c_leading", '"starts with one', 0, 0),
        ("c_commas", ",,,", 12, 0),
        ("c_empty", "", 0, 4294967295),
        ("c_interest", "GAZ033", -2, 0),
        ("c_widest", "w" * 2047, -32768, 1),
    ]

    def test_dump_then_load_gives_the_same_records(self):
        for key, value, dtype, expires in self.RECORDS:
            self.put(key, value, str(dtype), str(expires))
        status, dumped, err = self.difrec("dump")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(vw.record_lines(dumped), {k: (t, 0, e, v) for k, v, t, e in self.RECORDS})

        other = self.make_root("other")
        self.assertEqual(self.difrec("load", self.write("dump.txt", dumped), root=other), (0, "", ""))
        self.assertEqual(self.difrec("dump", root=other), (0, dumped, ""))

        # The comparer reads the same lines: every record in both, none in one only.
        again = self.write("again.txt", self.difrec("dump", root=other)[1])
        first = self.write("first.txt", dumped)
        lines = [l for l in dumped.splitlines() if not l.startswith("#")]
        compare = subprocess.run([RECCMP, first, again, "-i", "-r"], capture_output=True, text=True, timeout=60)
        self.assertEqual((compare.returncode, compare.stdout.splitlines()), (1, lines))
        compare = subprocess.run([RECCMP, first, again, "-d1", "-r"], capture_output=True, text=True, timeout=60)
        self.assertEqual((compare.returncode, compare.stdout), (1, ""))

    def test_the_test_kit_record_text_loads_the_records_the_puts_write(self):
        """The tests' rigs write many records with one "difrec load -" of
        vekwire's record text: the records the puts write, byte for byte,
        and a record put refuses is refused before it is written."""
        records = self.RECORDS + [("c_digits", "9" * 250, 0, 0), ("c_accents", "Z\u00fcrich \u00bd", 0, 0)]
        for key, value, dtype, expires in records:
            self.put(key, value, str(dtype), str(expires))
        other = self.make_root("other")
        loaded = subprocess.run([DIFREC, "load", "-"], env=dict(os.environ, VEK_ROOT=other),
                                input=vw.record_text(records), capture_output=True, timeout=60)
        self.assertEqual(loaded.returncode, 0, loaded.stderr)
        self.assertEqual(self.difrec("dump", root=other), self.difrec("dump"))
        for record in (("", "v"), ("a,b", "v"), ('a"b', "v"), ("a\nb", "v"), ("k" * 64, "v"), ("k", "v" * 2048),
                       ("k", "a\nb"), ("k", "v", 32768), ("k", "v", 0, 1 << 32)):
            with self.subTest(record=record):
                self.assertRaises(ValueError, vw.record_text, [record])
                self.assertEqual(self.difrec("put", *map(str, record))[0], 2)
        # No command line holds a NUL, so no put writes one.
        for record in (("a\0b", "v"), ("k", "a\0b")):
            self.assertRaises(ValueError, vw.record_text, [record])

    def test_comments_blank_lines_and_expiry_comments(self):
        text = ("# a record file\n"
                "\n"
                "# expires 1800000000\n"
                '"a",1,7,"first"\n'
                '"b",0,0,"no expiry: the comment held for one record only"\n'
                "# expires 12\n"
                "# anything else\n"
                '"c",0,0,"12 still holds over other comments"\n'
                "# expires 99\n"
                "# expires 0\n"
                '"d",0,0,"the last expiry comment counts"\n'
                "# expires 5\n")
        self.assertEqual(self.difrec("load", "-", stdin=text), (0, "", ""))
        self.assertEqual(vw.record_lines(self.difrec("dump")[1]), {
            "a": (1, 7, 1800000000, "first"),
            "b": (0, 0, 0, "no expiry: the comment held for one record only"),
            "c": (0, 0, 12, "12 still holds over other comments"),
            "d": (0, 0, 0, "the last expiry comment counts"),
        })

    def test_lines_that_are_no_records_are_reported_and_the_rest_loaded(self):
        path = self.write("bad.txt", '"a",0,0,"1"\n"short",0\n"",0,0,"no key"\n# expires 7\nnot a record\n'
                                     '"b",0,0,"2"\n')
        self.assertEqual(self.difrec("load", path),
                         (1, "", "difrec: %s line 2 is no record line\n"
                                 "difrec: %s line 3 is no record line\n"
                                 "difrec: %s line 5 is no record line\n" % (path, path, path)))
        # The expiry before a bad line is not carried on to the next record.
        self.assertEqual(self.difrec("dump"), (0, '"a",0,0,"1"\n"b",0,0,"2"\n', ""))

    def test_lines_with_a_field_out_of_range_are_refused_whole(self):
        """Each field load takes is checked as put checks it: a line with any
        field a record cannot hold loads nothing of itself, and says which."""
        cases = [
            ('"t1",70000,0,"v"', "has a type that is no number from -32768 to 32767"),
            ('"t2",-32769,0,"v"', "has a type that is no number from -32768 to 32767"),
            ('"t3",1x,0,"v"', "has a type that is no number from -32768 to 32767"),
            ('"t4",,0,"v"', "has a type that is no number from -32768 to 32767"),
            ('"s1",0,99999,"v"', "has a segment that is no number from -32768 to 32767"),
            ('"s2",0,-40000,"v"', "has a segment that is no number from -32768 to 32767"),
            ('"%s",0,0,"v"' % ("k" * 64), "has a key longer than a record's"),
            ('"%s",0,0,"v"' % ("k" * 600), "has a key longer than a record's"),
            ('"v1",0,0,"%s"' % ("v" * 2048), "has a value longer than a record's"),
            ('"v2",0,0,"%s"' % ("v" * 5000), "is longer than a record line"),
        ]
        # Each refused line between two that load, after an expiry comment
        # that holds for it alone.
        lines, expected, number = [], [], 0
        for line, fault in cases:
            lines += ["# expires 7", line, '"ok%d",0,0,"after"' % number]
            expected.append("difrec: %%s line %d %s\n" % (len(lines) - 1, fault))
            number += 1
        lines.append('"edge",32767,-32768,"%s"' % ("v" * 2047))
        lines.append('"%s",-32768,32767,"v"' % ("k" * 63))
        path = self.write("ranges.txt", "\n".join(lines) + "\n")
        self.assertEqual(self.difrec("load", path), (1, "", "".join(e % path for e in expected)))
        loaded = vw.record_lines(self.difrec("dump")[1])
        wanted = {"ok%d" % i: (0, 0, 0, "after") for i in range(len(cases))}
        wanted["edge"] = (32767, -32768, 0, "v" * 2047)
        wanted["k" * 63] = (-32768, 32767, 0, "v")
        self.assertEqual(loaded, wanted)

    def test_unreadable_files(self):
        missing = os.path.join(self.dir, "missing.txt")
        self.assertEqual(self.difrec("load", missing), (3, "", "difrec: cannot open %s\n" % missing))
        # Only a plain file is read: a folder is refused at the open.
        self.assertEqual(self.difrec("load", self.dir), (3, "", "difrec: cannot open %s\n" % self.dir))


class Failures(DifRecCase):
    def test_usage(self):
        for args in ([], ["get"], ["get", "a", "b"], ["put", "k"], ["put", "k", "v", "1", "2", "3"],
                     ["dump", "a", "b"], ["load"], ["load", "a", "b"], ["list"], ["-h", "x"]):
            with self.subTest(args=args):
                self.assertEqual(self.difrec(*args), (2, "", USAGE))
        for flag in ("-h", "--help"):
            self.assertEqual(self.difrec(flag), (0, USAGE, ""))

    def test_bad_records_are_refused_and_nothing_is_written(self):
        type_message = "difrec: TYPE is a number from -32768 to 32767\n"
        expires_message = "difrec: EXPIRES is a number of seconds from 0 to 4294967295\n"
        line_message = ("difrec: a key is not empty and holds no quotes, commas or line breaks; "
                        "a value holds no line breaks\n")
        cases = [
            (["k", "v", "32768"], type_message),
            (["k", "v", "-32769"], type_message),
            (["k", "v", "x"], type_message),
            (["k", "v", ""], type_message),
            (["k", "v", "1x"], type_message),
            (["k", "v", "1", "-1"], expires_message),
            (["k", "v", "1", "4294967296"], expires_message),
            (["k", "v", "1", "soon"], expires_message),
            (["k" * 64, "v"], "difrec: a key is at most 63 characters\n"),
            (["k", "v" * 2048], "difrec: a value is at most 2047 characters\n"),
            (["", "v"], line_message),
            (["a,b", "v"], line_message),
            (['a"b', "v"], line_message),
            (["a\nb", "v"], line_message),
            (["k", "two\nlines"], line_message),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(self.difrec("put", *args), (2, "", message))
        self.assertEqual(self.difrec("get", "k" * 64), (2, "", "difrec: a key is at most 63 characters\n"))
        self.assertEqual(self.difrec("dump"), (0, "", ""))

    def test_no_record_database_folder(self):
        root = os.path.join(self.dir, "bare")
        os.makedirs(root)
        status, out, err = self.difrec("get", "k", root=root)
        self.assertEqual((status, out), (3, ""))
        self.assertRegex(err, r"^difrec: cannot open the record database /zdn/dif/vek_dif \(-?\d+\)\n$")


if __name__ == "__main__":
    RECCMP = os.path.abspath(sys.argv.pop(2))
    DIFREC = os.path.abspath(sys.argv.pop(1))
    unittest.main()
