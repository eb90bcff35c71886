#!/usr/bin/env python3
"""A damaged record database never makes difrec die of a signal, loop, grow
without bound or lie: a file of 60 records is damaged 300 ways, each from a
fixed seed (cut, bytes flipped, meta and branch fields overwritten, pages
zeroed or copied over others, leaf entries overwritten, index entries short,
at position 0 or pointing past the data, a layout calling the index a data
part), and dump, get and put run over each copy. Each run has 20 s of
processor time (a loop ends with SIGXCPU, a signal) and 256 MB of data
(growth past it fails an allocation; not under the sanitizers, whose
shadow memory counts as data); the wire kit's LIMIT bounds a hang.
A run ends with a status, never a signal; one that fails says so on its
standard error; a dump that ends with 0 printed every record the file holds.
The damaged index entries are written with LMDB's own mdb_load.

    test_damaged.py DIFREC
"""

import os
import random
import re
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("VEK_WIREKIT", os.path.join(os.path.dirname(__file__), "../../../tests/wirekit")))
import vekwire as vw  # noqa: E402

DIFREC = ""
RECORDS = 60
CASES = 300
PAGE = 4096
PROCESSOR_SECONDS = 20
DATA_BYTES = 256 << 20


def confine():
    resource.setrlimit(resource.RLIMIT_CPU, (PROCESSOR_SECONDS, PROCESSOR_SECONDS))
    # The sanitizers' shadow memory is data of their own: their runs are
    # held to the processor bound only.
    if not os.environ.get("VEK_SANITIZED"):
        resource.setrlimit(resource.RLIMIT_DATA, (DATA_BYTES, DATA_BYTES))


def key(i):
    # Long keys: the index needs branch pages.
    return "station_%02d_" % i + "k" * 48


def pages_of(data, kind):
    """Numbers of the pages (past the meta pages) whose kind is kind."""
    return [n for n in range(2, len(data) // PAGE)
            if struct.unpack_from("<H", data, n * PAGE + 10)[0] & 0x7f == kind]


def overwrite(data, offset, value, size):
    if offset + size <= len(data):
        struct.pack_into({2: "<H", 4: "<I", 8: "<Q"}[size], data, offset, value & ((1 << (8 * size)) - 1))


def some_value(rnd, pages):
    return rnd.choice([0, 1, 2, pages - 1, pages, pages + 1, 1 << 32, (1 << 64) - 1, rnd.getrandbits(64),
                       rnd.randrange(pages + 64)])


def cut(rnd, data, n):
    return data[:rnd.randrange(len(data))]


def cut_at_page(rnd, data, n):
    return data[:PAGE * rnd.randrange(len(data) // PAGE)]


def flip_bytes(rnd, data, n):
    for _ in range(rnd.randint(1, 16)):
        data[rnd.randrange(len(data))] ^= rnd.randint(1, 255)
    return data


# Offsets in a meta page: magic, version, page size, free list's and main
# database's flags, depth, counts and root, last page, commit.
META_FIELDS = [(16, 4), (20, 4), (40, 4), (44, 2), (46, 2), (48, 8), (56, 8), (64, 8), (72, 8), (80, 8), (92, 2),
               (94, 2), (96, 8), (104, 8), (112, 8), (120, 8), (128, 8), (136, 8), (144, 8)]


def meta_field(rnd, data, n):
    # Each field once with 0 (the first meta page's page size among them),
    # then random fields with random values.
    offset, size = META_FIELDS[n] if n < len(META_FIELDS) else rnd.choice(META_FIELDS)
    value = 0 if n < len(META_FIELDS) else some_value(rnd, len(data) // PAGE)
    overwrite(data, (n % 2) * PAGE + offset, value, size)
    return data


def node_offsets(data, page):
    lower = struct.unpack_from("<H", data, page * PAGE + 12)[0]
    count = max(0, (lower - 16) // 2)
    return [page * PAGE + struct.unpack_from("<H", data, page * PAGE + 16 + 2 * i)[0] for i in range(count)]


def branch_field(rnd, data, n):
    branches = pages_of(data, 1)
    page = rnd.choice(branches)
    nodes = node_offsets(data, page)
    choice = rnd.randrange(4)
    if choice == 0 and nodes:
        # A child's page number: its own, another tree's, past the end.
        node = rnd.choice(nodes)
        overwrite(data, node, rnd.choice([page, 0, 1, rnd.randrange(len(data) // PAGE), len(data) // PAGE + 7,
                                          rnd.getrandbits(16)]), 2)
        overwrite(data, node + 2, rnd.choice([0, 0, 1, 0xffff]), 2)
    elif choice == 1:
        overwrite(data, page * PAGE + rnd.choice([12, 14]), rnd.choice([0, 8, 16, 17, 4095, 4096, 0xffff]), 2)
    elif choice == 2 and nodes:
        overwrite(data, rnd.choice(nodes) + 6, rnd.choice([0, 511, 4000, 0xffff]), 2)
    else:
        overwrite(data, page * PAGE + 16 + 2 * rnd.randrange(4), rnd.randrange(0x10000), 2)
    return data


def leaf_field(rnd, data, n):
    page = rnd.choice(pages_of(data, 2))
    nodes = node_offsets(data, page)
    node = rnd.choice(nodes)
    offset, size = rnd.choice([(0, 2), (2, 2), (4, 2), (6, 2), (8, 8)])
    overwrite(data, node + offset, rnd.choice([0, 1, 2, 4, 0xff, 0xffff, rnd.getrandbits(16)]), size)
    return data


def zero_page(rnd, data, n):
    page = rnd.randrange(len(data) // PAGE)
    data[page * PAGE:(page + 1) * PAGE] = bytes(PAGE)
    return data


def copy_page(rnd, data, n):
    pages = len(data) // PAGE
    source, target = rnd.randrange(pages), rnd.randrange(pages)
    data[target * PAGE:(target + 1) * PAGE] = data[source * PAGE:(source + 1) * PAGE]
    return data


PAGE_DAMAGES = [cut, cut_at_page, flip_bytes, meta_field, branch_field, leaf_field, zero_page, copy_page]


def load_entries(path, database, entries):
    """Writes the entries (hex key, hex value) into the database with
    LMDB's own mdb_load (in LMDB's own order of keys)."""
    text = "VERSION=3\nformat=bytevalue\ntype=btree\nHEADER=END\n"
    text += "".join(" %s\n %s\n" % entry for entry in entries) + "DATA=END\n"
    made = not os.path.exists(path + "-lock")
    subprocess.run(["mdb_load", "-n", "-s", database, path], input=text, text=True, check=True, timeout=vw.LIMIT)
    # The table of readers it made goes; one in use stays.
    if made:
        os.remove(path + "-lock")


def entry(text, position):
    return text.encode().hex() + struct.pack(">Q", position).hex()


def entry_damage(rnd, path):
    """An index entry short, at position 0 or past the data; or the layout
    calling the index a data part."""
    choice = rnd.randrange(5)
    i = rnd.randrange(RECORDS)
    if choice == 0:
        load_entries(path, "idx", [("00" * rnd.randint(1, 7), "")])
    elif choice == 1:
        load_entries(path, "idx", [(entry(key(i) + "x", 0), "")])
    elif choice == 2:
        load_entries(path, "idx", [(entry(key(i) + "x", rnd.choice([RECORDS + 2, 9999, 1 << 40])), "")])
    elif choice == 3:
        load_entries(path, "idx2", [(entry("v", RECORDS + 5), "")])
    else:
        # The index's meta values with the kind of a data part.
        dump = subprocess.run(["mdb_dump", "-n", "-s", "layout", path], capture_output=True, text=True, check=True,
                              timeout=vw.LIMIT).stdout.splitlines()
        at = dump.index(" " + b"idx".hex())
        load_entries(path, "layout", [(b"idx".hex(), "44" + dump[at + 1].strip()[2:])])


class DamagedFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="damaged-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def root(self, name):
        root = os.path.join(self.dir, name)
        os.makedirs(os.path.join(root, "zdn", "dif"))
        return root

    def difrec(self, root, *args):
        proc = subprocess.run([DIFREC, *args], env=dict(os.environ, VEK_ROOT=root), capture_output=True, text=True,
                              errors="replace", timeout=vw.LIMIT, preexec_fn=confine)
        return proc.returncode, proc.stdout, proc.stderr

    def make_records(self):
        root = self.root("whole")
        lines = "".join('"%s",%d,0,"%s"\n' % (key(i), i, ("value %d " % i) * (1 + 40 * (i % 3)))
                        for i in range(RECORDS))
        path = os.path.join(self.dir, "records.txt")
        with open(path, "w") as f:
            f.write(lines)
        self.assertEqual(self.difrec(root, "load", path)[0], 0)
        # Removed and written again: the free list holds pages.
        self.assertEqual(self.difrec(root, "put", key(3), "again")[0], 0)
        rc, out, _ = self.difrec(root, "dump")
        self.assertEqual((rc, out.count("\n")), (0, RECORDS))
        with open(os.path.join(root, "zdn", "dif", "vek_dif.dat"), "rb") as f:
            return f.read()

    def test_every_damage_ends_each_run_with_a_status_and_no_dump_leaves_records_out(self):
        whole = self.make_records()
        self.assertTrue(pages_of(whole, 1), "the index has branch pages")
        outcomes = {}
        for seed in range(CASES):
            rnd = random.Random(seed)
            root = self.root("case%d" % seed)
            path = os.path.join(root, "zdn", "dif", "vek_dif.dat")
            if seed % 10 < 8:
                damage = PAGE_DAMAGES[seed % 10]
                data = damage(rnd, bytearray(whole), seed // 10)
                with open(path, "wb") as f:
                    f.write(data)
            else:
                damage = entry_damage
                with open(path, "wb") as f:
                    f.write(whole)
                entry_damage(rnd, path)
            for args in (["dump"], ["get", key(rnd.randrange(RECORDS))], ["put", key(rnd.randrange(RECORDS)), "new"]):
                with self.subTest(seed=seed, damage=damage.__name__, command=args[0]):
                    rc, out, err = self.difrec(root, *args)
                    self.assertGreaterEqual(rc, 0, "ended by signal %d: %s" % (-rc, err[-400:]))
                    if rc != 0:
                        self.assertRegex(err, r"(vek_dif\.dat|difrec): ", "a failure says so")
                    if args[0] == "dump" and rc == 0:
                        self.assertEqual(len(re.findall(r'^"', out, re.M)), RECORDS, "a dump with status 0")
                    outcomes.setdefault((damage.__name__, args[0], rc), 0)
                    outcomes[(damage.__name__, args[0], rc)] += 1
        # Most damages are found: a dump that went through is one whose
        # damage fell where nothing is read.
        refused = sum(n for (damage, command, rc), n in outcomes.items() if command == "dump" and rc != 0)
        self.assertGreater(refused, CASES // 2, outcomes)


class DamagedWhileOpen(unittest.TestCase):
    """A dump held on its full output pipe while the file is damaged under
    it (the dump reads each record in a call of its own): the rest of the
    walk ends with the store's error and a line, never with a signal, and
    never as the end of the records."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="damaged-open-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.makedirs(os.path.join(self.dir, "zdn", "dif"))
        self.env = dict(os.environ, VEK_ROOT=self.dir)
        self.path = os.path.join(self.dir, "zdn", "dif", "vek_dif.dat")
        # Long values: the dump's output fills the pipe halfway through.
        lines = "".join('"%s",0,0,"%s"\n' % (key(i), "v" * 2000) for i in range(RECORDS))
        subprocess.run([DIFREC, "load", "-"], input=lines, text=True, env=self.env, check=True, capture_output=True,
                       timeout=vw.LIMIT)

    def dump_damaged_midway(self, damage):
        dump = subprocess.Popen([DIFREC, "dump"], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=confine)
        self.addCleanup(dump.kill)
        # The first record read: the dump has the file open, and goes on
        # only as its output is read.
        first = dump.stdout.readline()
        self.assertTrue(first.startswith(b'"'), first)
        damage()
        out, err = dump.communicate(timeout=vw.LIMIT)
        return dump.returncode, first + out, err.decode(errors="replace")

    def test_a_file_cut_while_a_dump_reads_it(self):
        rc, out, err = self.dump_damaged_midway(lambda: os.truncate(self.path, 2 * PAGE))
        self.assertEqual(rc, 3, err)
        self.assertIn("vek_dif.dat: the file was cut short while in use; reads and writes are refused", err)
        self.assertIn("difrec: cannot read the record database", err)
        self.assertLess(out.count(b"\n"), RECORDS)

    def test_an_index_entry_at_position_0_met_by_a_dump(self):
        # LMDB's own tool writes it, past every key of the file.
        rc, out, err = self.dump_damaged_midway(
            lambda: load_entries(self.path, "idx", [(entry("zzzz", 0), "")]))
        self.assertEqual(rc, 3, err)
        self.assertIn("vek_dif.dat: the index idx holds an entry of 12 bytes that names no record; the file is "
                      "damaged", err)
        self.assertIn("difrec: cannot read the record database past the records printed (-5)", err)
        self.assertEqual(out.count(b"\n"), RECORDS)


if __name__ == "__main__":
    DIFREC = sys.argv.pop(1)
    unittest.main()
