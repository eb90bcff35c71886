"""Every file format the unit reads, given files that claim more than they
hold, through the program that reads it: the real-time engine at LOAD for
raw RGBA, SGI, TIFF, the unit's plain and compressed images, outline fonts
and movies; the image tools for SGI, GIF, TIFF and ESD; the flat record
file's reader for records. Each format has three files: one whose header
claims huge sizes in a few hundred bytes, one whose small header is
followed by a hole of 256 MB (a few KB on disk), and one of items of no
size. Each must be refused or read in bounded time and memory: the engine
serves the LOAD (and the next command) within 10 s and its resident size
grows by less than 100 MB; a tool ends within 10 s having held less than
100 MB. Under the sanitizers only the engine's staying up and serving is
held.
"""

import os
import re
import struct
import subprocess
import time
import unittest
import zlib

from test_commands import CommandRig, LIMIT
from test_vroketra import TIMED, avi, make_movie, movie_pictures, read

# What a sanitizer or a fault leaves in the engine's output (a movie layer's
# LOAD followed by another LOAD says "_LoadAborted", which is no fault).
FAULTS = re.compile(r"runtime error:|ERROR: AddressSanitizer|Segmentation fault|\bAborted\b")

# The bounds a reader of a hostile file is held to: its processor time
# (which a busy machine does not stretch as it does the clock's), its
# memory, and the hole it may read through.
SECONDS = 10
GROWTH = 100 << 20
HOLE = 256 << 20

TOOLS = os.path.dirname(os.environ["VEK_RGBIN"])
FLATREC = os.environ["VEK_FLATREC_PROBE"]


def le16(v):
    return struct.pack("<H", v & 0xFFFF)


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def text_header(text, size=256):
    return text.encode().ljust(size, b"\0")


def sgi(width, height, depth, rle=0):
    return struct.pack(">HBBHHHHii", 474, rle, 1, 3, width, height, depth, 0, 255).ljust(512, b"\0")


def tiff(width, height, strip_bytes):
    """A grey TIFF of one uncompressed strip of strip_bytes at its end."""
    tags = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, 0),
            (277, 3, 1), (278, 4, height), (279, 4, strip_bytes)]
    ifd_size = 2 + 12 * len(tags) + 4
    data_at = 8 + ifd_size
    out = b"II*\0" + le32(8) + le16(len(tags))
    for tag, kind, value in tags:
        value = data_at if tag == 273 else value
        out += le16(tag) + le16(kind) + le32(1) + (le16(value) + b"\0\0" if kind == 3 else le32(value))
    return out + le32(0)


def gif(width, height, data=b"\x02\x02\x4c\x01\x00"):
    """A GIF of one picture of the given size, a two-colour table and the LZW data."""
    screen = b"GIF89a" + le16(width) + le16(height) + b"\x80\x00\x00" + b"\0\0\0\xff\xff\xff"
    return screen + b"," + le16(0) + le16(0) + le16(width) + le16(height) + b"\0" + data + b"\0;"


def esd(width, height):
    head = bytearray(1152)
    head[32:38] = le16(2) + le16(width) + le16(height)
    head[128:132] = le16(1) + le16(256)
    head[262:266] = le16(width) + le16(height)
    return bytes(head)


def font(nchars, datalen, charmax=None):
    """An outline font: its header and nchars descriptors whose programs claim datalen bytes."""
    charmax = nchars - 1 if charmax is None else charmax
    head = struct.pack(">IIhhhhhhi", 0x93339333, 0, 1, 0, max(charmax, 0), nchars, 1, 0, 0)
    return head + (struct.pack(">hhhhhhii", 10, 0, 0, 0, 10, 10, 0, datalen)) * min(nchars, 4)


def flatrec(count, length, key_length=4):
    return struct.pack(">IHHIIiii", 0x44420001, 1, 32, 0, 0, count, length, key_length)


def movie_files(red):
    """The movie's three files: lists that claim 4 GB, lists running into a
    hole of 256 MB, and 64 MB of "00dc" chunks of no bytes."""
    whole = avi(red)
    movi = whole.find(b"movi") - 8

    def claiming(extra):
        data = bytearray(whole)
        for at in (0, movi):
            data[at + 4:at + 8] = le32(struct.unpack("<I", data[at + 4:at + 8])[0] + extra)
        return bytes(data)

    # The chunks of no bytes go in front of the frames: the list's size
    # grows by what they take.
    empties = b"00dc" + le32(0)
    grown = bytearray(claiming(len(empties) * (8 << 20)))
    return (claiming(0xFFFFFFFF - len(whole)), (claiming(HOLE), HOLE),
            bytes(grown[:movi + 12]) + empties * (8 << 20) + bytes(grown[movi + 12:]))


# The formats, each with its reader and its three files: the bytes, or the
# bytes and the size the file is grown to by a hole.
def formats(red):
    claims, tail, empties = movie_files(red)
    return [
        # name, reader, (claims huge, sparse tail, zero-sized)
        ("raw RGBA", ("engine", "IMAGE, IMGT=3"),
         (text_header("8192 8192\n", 257), (text_header("64 64\n"), HOLE), text_header("0 0\n"))),
        ("SGI", ("engine", "IMAGE, IMGT=1"),
         (sgi(8192, 8192, 4, rle=1), (sgi(64, 64, 4), HOLE), sgi(0, 0, 4))),
        ("TIFF", ("engine", "IMAGE, IMGT=2"),
         (tiff(8192, 8192, 8192 * 8192), (tiff(64, 64, 64 * 64), HOLE), tiff(0, 0, 0))),
        ("plain image", ("engine", "IMAGE, IMGT=4"),
         (text_header("8192 8192 4 1 0\n"), (text_header("64 64 4 1 0\n"), HOLE), text_header("0 0 4 1 0\n"))),
        ("compressed image", ("engine", "IMAGE, IMGT=4"),
         (text_header("VEKC3 8192 8192 4 1 0 16\n", 1280), (text_header("VEKC3 64 64 4 1 0 16\n", 1280), HOLE),
          text_header("VEKC3 0 0 4 1 0 0\n", 1280))),
        ("outline font", ("engine", "FONT"),
         (font(32767, 0x7FFFFFF0), (font(1, 1000), HOLE), font(0, 0, charmax=0))),
        ("movie", ("engine", "MOVIE"), (claims, tail, empties)),
        ("SGI to the unit's image", ("tool", ["rgbin", "{in}", "{out}"]),
         (sgi(8192, 8192, 4, rle=1), (sgi(64, 64, 4), HOLE), sgi(0, 0, 4))),
        ("GIF", ("tool", ["palin", "-i", "{in}", "-o", "{out}"]),
         (gif(8192, 8192), (gif(16, 16), HOLE), gif(0, 0))),
        ("TIFF to the unit's image", ("tool", ["pixpack", "{in}", "{out}", "100"]),
         (tiff(8192, 8192, 8192 * 8192), (tiff(64, 64, 64 * 64), HOLE), tiff(0, 0, 0))),
        ("ESD", ("tool", ["satin", "{in}", "{out}"]),
         (esd(32767, 32767), (esd(64, 64), HOLE), esd(0, 0))),
        ("flat record file", ("records", [FLATREC, "dump", "{in}"]),
         (flatrec(0x7FFFFFFF, 0x40000000), (flatrec(2, 64), HOLE), flatrec(0, 1, 0))),
    ]


def write(path, content):
    data, size = content if isinstance(content, tuple) else (content, None)
    with open(path, "wb") as f:
        f.write(data)
    if size is not None:
        os.truncate(path, size)


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":")) * 1024


def product(kind, name):
    """The style records of a product whose one layer reads the file."""
    layer = ("LAYERBEGIN, STRT=[l_product_frame_start], END=[l_product_frame_end], ALP=1, DALP=-1, LDX=0, LDY=0, "
             "WID=720, HGT=480")
    if kind == "MOVIE":
        return [layer + ", LTYP=7, MST=0, MEND=29, FL=" + name, "LAYEREND", "DRAWNOW, LNO=0", "LAYERADD",
                "PRODENDALL"]
    body = (["FONT, FID=Walk, WID=20, HGT=20, RD=1, FCE=" + name, "TEXT, STR=Walk, FID=Walk, XC=10, YC=10"]
            if kind == "FONT" else [kind + ", FL=%s, ZX=1, ZY=1, ALP=-1" % name])
    return [layer] + body + ["LAYEREND", "DRAWNOW, LNO=0", "LAYERADD", "PRODENDALL"]


class ClaimedSizes(unittest.TestCase):

    def run_bounded(self, stem, argv, env):
        """Runs a program that must end having used no more processor time
        than the bound; its peak resident size in bytes."""
        started = time.monotonic()
        proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        while time.monotonic() < started + LIMIT:
            pid, _, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                proc.returncode = 0  # reaped here, with its resources
                if TIMED:
                    self.assertLess(usage.ru_utime + usage.ru_stime, SECONDS, stem)
                return usage.ru_maxrss * 1024
            time.sleep(0.02)
        proc.kill()
        proc.wait()
        self.fail("%s still ran after %d s" % (stem, LIMIT))

    def load_bounded(self, rig, stem, flavor):
        """The LOAD of a flavor that reads a file, and a command after it:
        both served, no thread of the engine having used more processor
        time than the bound meanwhile, the engine grown by less than the
        bound, no fault."""
        before = status_kb(rig.engine.pid, "VmHWM")
        used = rig.thread_seconds()
        rig.send("LOAD FCST " + flavor)
        self.assertTrue(rig.wait_done(), "%s: not served: %s" % (stem, rig.output()[-3000:]))
        busiest = rig.busiest_thread_seconds(used)
        grown = status_kb(rig.engine.pid, "VmHWM") - before
        if TIMED:
            self.assertLess(busiest, SECONDS, stem)
            self.assertLess(grown, GROWTH, "%s: the engine grew by %d MB" % (stem, grown >> 20))
        self.assertEqual(FAULTS.findall(rig.output() + read(rig.path("engine.err"))), [], stem)

    def test_every_format_with_huge_claims_a_hole_and_empty_items_is_read_in_bounded_time_and_memory(self):
        rig = CommandRig(self)
        os.makedirs(rig.path("zdn/walk"))
        source = rig.path("source.avi")
        make_movie(source, 3, colour="red")
        red = movie_pictures(source)
        table = formats(red)
        self.assertEqual(len({name for name, _, _ in table}), len(table))

        engine_cases, other_cases = [], []
        for name, (reader, how), files in table:
            for label, content in zip(("claims", "tail", "zero"), files):
                stem = "%s-%s" % (name.replace(" ", "_").replace("'", ""), label)
                write(rig.path("zdn/walk/" + stem), content)
                # A sparse tail costs a few KB on disk.
                if label == "tail":
                    self.assertLess(os.stat(rig.path("zdn/walk/" + stem)).st_blocks * 512, 1 << 20, stem)
                (engine_cases if reader == "engine" else other_cases).append((stem, reader, how))
        del table  # the files' bytes: only the files are needed now

        # The tools and the record reader: each ends in time, having held
        # little. A child's peak counts what it held before it started the
        # program (this test's own memory): a program that does nothing
        # gives the level to measure from.
        level = self.run_bounded("level", ["/bin/true"], rig.env)
        for stem, reader, how in other_cases:
            argv = [a.format(**{"in": rig.path("zdn/walk/" + stem), "out": rig.path("out-" + stem)}) for a in how]
            if reader == "tool":
                argv[0] = os.path.join(TOOLS, argv[0])
            with self.subTest(stem):
                held = self.run_bounded(stem, argv, rig.env) - level
                if TIMED:
                    self.assertLess(held, GROWTH, "%s held %d MB" % (stem, held >> 20))

        rig.start("-i", "1", "-n", "PE", "-b", "8", "-X")
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        for i, (stem, _, kind) in enumerate(engine_cases):
            flavor = "W%02d" % i
            flavor_product = flavor.lower()
            records = [("c_flavor_" + flavor, flavor), ("c_%s_duration" % flavor, "1"),
                       ("c_%s_product_num" % flavor, "1"), ("c_%s_product_00" % flavor, flavor_product),
                       ("c_%s_product_duration_00" % flavor, "1")]
            for n, marker in enumerate(product(kind.split(",")[0], "/zdn/walk/" + stem), 1):
                if kind.startswith("IMAGE"):
                    marker = marker.replace("IMAGE, FL", kind + ", FL")
                records.append(("g_%s_%04d" % (flavor_product, n), marker))
            rig.put_records(records)

        for i, (stem, _, _) in enumerate(engine_cases):
            with self.subTest(stem):
                self.load_bounded(rig, stem, "W%02d" % i)
        out = rig.output()
        self.assertIn("|RGBAObject::GetImage|Bad Header Read-/zdn/walk/raw_RGBA-claims.$", out)
        rig.send("STOP")
        self.assertEqual(rig.wait_count("PE| STOP command received.", 1), 1, rig.output()[-3000:])


def deflate_tiff(width, height):
    """A grey TIFF of one deflate strip of zeros: a few KB that decode to
    width x height pixels."""
    packer, data = zlib.compressobj(9), b""
    row = bytes(width)
    for _ in range(height):
        data += packer.compress(row)
    data += packer.flush()
    tags = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, 8), (262, 3, 1), (273, 4, 0),
            (277, 3, 1), (278, 4, height), (279, 4, len(data))]
    data_at = 8 + 2 + 12 * len(tags) + 4
    out = b"II*\0" + le32(8) + le16(len(tags))
    for tag, kind, value in tags:
        value = data_at if tag == 273 else value
        out += le16(tag) + le16(kind) + le32(1) + (le16(value) + b"\0\0" if kind == 3 else le32(value))
    return out + le32(0) + data


class PictureBounds(unittest.TestCase):

    def test_pictures_are_held_to_the_largest_size_and_a_loads_to_the_budget_and_shared(self):
        rig = CommandRig(self)
        os.makedirs(rig.path("zdn/walk"))
        # A deflate TIFF of 8192 x 8192 (256 MB as RGBA pixels), and one of
        # the largest picture, 2048 x 2048 (16 MB), with 17 copies of it.
        write(rig.path("zdn/walk/huge.tif"), deflate_tiff(8192, 8192))
        largest = deflate_tiff(2048, 2048)
        write(rig.path("zdn/walk/largest.tif"), largest)
        for i in range(17):
            write(rig.path("zdn/walk/copy%02d.tif" % i), largest)
        layer = ("LAYERBEGIN, STRT=[l_product_frame_start], END=[l_product_frame_end], ALP=1, DALP=-1, LDX=0, LDY=0, "
                 "WID=720, HGT=480")
        flavors = {
            # The huge TIFF named by 8 elements: each refused at its header.
            "HUGE": ["/zdn/walk/huge.tif"] * 8,
            # The largest named 8 times, decoded once; then the copies, each
            # its own file: the budget of 256 MB holds 15 such pictures.
            "MANY": ["/zdn/walk/largest.tif"] * 8 + ["/zdn/walk/copy%02d.tif" % i for i in range(17)],
        }
        for flavor, files in flavors.items():
            product = flavor.lower()
            markers = ([layer] + ["IMAGE, IMGT=2, FL=%s, ZX=1, ZY=1, ALP=-1" % name for name in files] +
                       ["LAYEREND", "DRAWNOW, LNO=0", "LAYERADD", "PRODENDALL"])
            rig.put_records([("c_flavor_" + flavor, flavor), ("c_%s_duration" % flavor, "1"),
                             ("c_%s_product_num" % flavor, "1"), ("c_%s_product_00" % flavor, product),
                             ("c_%s_product_duration_00" % flavor, "1")] +
                            [("g_%s_%04d" % (product, n), marker) for n, marker in enumerate(markers, 1)])

        rig.start("-i", "1", "-n", "PE", "-b", "8", "-X")
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        before = status_kb(rig.engine.pid, "VmHWM")
        rig.send("LOAD FCST HUGE", "LOAD FCST MANY")
        self.assertTrue(rig.wait_done(), rig.output()[-3000:])
        grown = status_kb(rig.engine.pid, "VmHWM") - before
        out, err = rig.output(), read(rig.path("engine.err"))
        self.assertEqual(err.count("fromtiff: Can't handle 8192 x 8192 pictures"), 8, err[-3000:])
        # Decoded: the largest once, then 14 copies; the last three left out.
        self.assertEqual(out.count("|Image X=2048 Image Y=2048"), 15, out[-3000:])
        self.assertEqual(out.count("/zdn/walk/largest.tif: the picture held already is shared.$"), 7)
        for i in range(14, 17):
            self.assertIn("|RGBAObject::GetImage|/zdn/walk/copy%02d.tif: the pictures held would pass 256 MB: "
                          "left out.$" % i, out)
        if TIMED:
            self.assertLess(grown, (256 + 64) << 20, "the engine grew by %d MB" % (grown >> 20))
        self.assertEqual(FAULTS.findall(out + err), [])
        rig.send("STOP")
        self.assertEqual(rig.wait_count("PE| STOP command received.", 1), 1, rig.output()[-3000:])


if __name__ == "__main__":
    unittest.main()
