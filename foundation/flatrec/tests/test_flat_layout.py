#!/usr/bin/env python3
"""The flat record file byte for byte: a file written by the library is taken
apart by a reader written here, and files written here are listed by the
library.

    test_flat_layout.py PROBE
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

PROBE = ""
HEADER = struct.Struct(">IHHIIiii")


def header_bytes(count, key_length, data_length, created=5, updated=6):
    return HEADER.pack(0xDEADBEEF, 256, 28, created, updated, count, key_length + data_length + 1, key_length)


def record_bytes(flag, key, data, key_length, data_length):
    assert len(key) <= key_length and len(data) <= data_length
    return bytes([flag]) + key.ljust(key_length, b"\0") + data.ljust(data_length, b"\0")


class FlatFileCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="flatrec-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def probe(self, *args):
        proc = subprocess.run([PROBE] + list(args), capture_output=True, timeout=60)
        return proc.returncode, proc.stdout.decode("latin-1")


class WrittenByTheLibrary(FlatFileCase):
    def test_header_and_records(self):
        name = self.path("made")
        self.assertEqual(self.probe("make", name), (0, ""))
        with open(name, "rb") as f:
            raw = f.read()
        record_length = 64 + 2048 + 1
        self.assertEqual(record_length, 2113)
        self.assertEqual(len(raw), 28 + 3 * record_length)

        sig, version, header_length, created, updated, count, rec_len, key_len = HEADER.unpack(raw[:28])
        self.assertEqual((sig, version, header_length), (0xDEADBEEF, 256, 28))
        self.assertEqual(created, 1000000000)
        self.assertEqual(updated, 1000000100)
        self.assertEqual((count, rec_len, key_len), (3, 2113, 64))

        def record(n):
            start = 28 + (n - 1) * record_length
            return raw[start:start + record_length]

        # Record 1: "a" with its NUL, deleted afterwards.
        self.assertEqual(record(1), record_bytes(1, b"a", b"A", 64, 2048))
        # Record 2: a key filling the field has no NUL; the data its own bytes.
        self.assertEqual(record(2), record_bytes(0, b"K" * 64, b"data of b\0", 64, 2048))
        # Record 3 starts at byte 4254 and holds a number's 4 bytes, big-endian.
        self.assertEqual(28 + 2 * record_length, 4254)
        self.assertEqual(raw[4254:4254 + 5], b"\x00\x01\x02\x03\x04")
        self.assertEqual(record(3), record_bytes(0, b"\x01\x02\x03\x04", b"\x01\x02\x03", 64, 2048))

    def test_dump_of_the_made_file_skips_the_deleted_record(self):
        name = self.path("made")
        self.probe("make", name)
        status, out = self.probe("dump", name)
        self.assertEqual(status, 0)
        self.assertEqual(out, "count 3\n2 [%s] [data of b]\n3 [\x01\x02\x03\x04] [\x01\x02\x03]\n" % ("K" * 64))


class ReadByTheLibrary(FlatFileCase):
    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def test_records_written_here_are_listed(self):
        k, d = 6, 5
        name = self.write("hand", header_bytes(4, k, d)
                          + record_bytes(0, b"one", b"1", k, d)
                          + record_bytes(1, b"gone", b"x", k, d)
                          + record_bytes(0, b"sixsix", b"12345", k, d)
                          + record_bytes(0, b"four", b"", k, d))
        # The signature, version and header length are not checked on reading.
        other = self.write("other", b"\0" * 8 + header_bytes(1, k, d)[8:] + record_bytes(0, b"z", b"9", k, d))
        self.assertEqual(self.probe("dump", name),
                         (0, "count 4\n1 [one] [1]\n3 [sixsix] [12345]\n4 [four] []\n"))
        self.assertEqual(self.probe("dump", other), (0, "count 1\n1 [z] [9]\n"))

    def test_headers_that_cannot_describe_records_are_refused(self):
        cases = [
            ("short", b"\xde\xad\xbe\xef"),
            ("key_longer_than_record", HEADER.pack(0xDEADBEEF, 256, 28, 0, 0, 0, 5, 9)),
            ("zero_record_length", HEADER.pack(0xDEADBEEF, 256, 28, 0, 0, 0, 0, 0)),
            ("negative_count", HEADER.pack(0xDEADBEEF, 256, 28, 0, 0, -1, 10, 2)),
        ]
        for label, data in cases:
            with self.subTest(label):
                self.assertEqual(self.probe("dump", self.write(label, data)), (1, "error -5\n"))

    def test_records_missing_from_the_file_fail_the_read(self):
        k, d = 4, 4
        name = self.write("truncated", header_bytes(3, k, d) + record_bytes(0, b"a", b"1", k, d))
        self.assertEqual(self.probe("dump", name), (1, "count 3\n1 [a] [1]\nerror -5\n"))

    def test_a_missing_file_is_not_created(self):
        self.assertEqual(self.probe("dump", self.path("none")), (1, "error -1\n"))
        self.assertFalse(os.path.exists(self.path("none")))


if __name__ == "__main__":
    PROBE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
