"""cuebatch over a folder of ad-tag record files made by the tag kit, with
a palette picture made by ImageMagick and a tag font made by fontmake, in a
temporary VEK_ROOT. The records are read back with difrec, the palette with
ImageMagick's identify."""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import tagkit

CUEBATCH = os.environ["VEK_CUEBATCH"]
CUEBATCH_OLDER = os.environ["VEK_CUEBATCH_OLDER"]
DIFREC = os.environ["VEK_DIFREC"]
FONTMAKE = os.environ["VEK_FONTMAKE"]
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
RECORD_LINE = re.compile(r'^"([^"]*)",(-?\d+),(-?\d+),"(.*)"$')


def ptxt(colour, font, x, y, text):
    return {"cmd": "PTXT", "colour": colour, "font": font, "x": x, "y": y, "text": text}


class CueBatch(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vek-cuebatch-")
        for d in ("zdn/dif", "zdn/fonts", "zdn/elements", "adtag"):
            os.makedirs(os.path.join(self.root, d))
        self.env = dict(os.environ, VEK_ROOT=self.root)
        subprocess.run([FONTMAKE, DEJAVU, self.path("/zdn/fonts/AkzidenzGroteskBE-BoldCn")], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for key, value in (("c_nexo_id", "S42"), ("g_TagFont_103", "HGT=36"), ("g_TagFont_205", "HGT=16")):
            self.difrec("put", key, value)

    def tearDown(self):
        shutil.rmtree(self.root)

    def path(self, system_path):
        return self.root + system_path

    def difrec(self, *args):
        return subprocess.run([DIFREC, *args], env=self.env, check=True, capture_output=True, text=True,
                              cwd=self.root).stdout

    def records(self, pattern):
        out = {}
        for line in self.difrec("dump", pattern).splitlines():
            m = RECORD_LINE.match(line)
            if m:
                out[m.group(1)] = m.group(4)
        return out

    def tag_file(self, name, runs):
        with open(self.path("/adtag/" + name), "wb") as f:
            f.write(tagkit.n4f({"header": "TAGS FOR " + name, "runs": runs}))

    def palette(self):
        """A palette picture of eight colours; its colour table as identify reads it."""
        colours = [(200, 30, 40), (10, 10, 10), (236, 236, 236), (0, 128, 255), (255, 200, 0), (20, 160, 60),
                   (90, 0, 120), (250, 250, 0)]
        ppm = b"P6 8 1 255\n" + bytes(c for rgb in colours for c in rgb)
        gif = self.path("/zdn/elements/logopalette.gif")
        subprocess.run(["convert", "ppm:-", gif], input=ppm, check=True)
        table = {}
        verbose = subprocess.run(["identify", "-verbose", gif], check=True, capture_output=True, text=True).stdout
        section = verbose.split("Colormap:", 1)[1]
        for m in re.finditer(r"^\s+(\d+): \(\s*(\d+),\s*(\d+),\s*(\d+)", section, re.M):
            table[int(m.group(1))] = tuple(int(m.group(i)) for i in (2, 3, 4))
        with open(gif, "rb") as f:
            background = f.read(12)[11]
        return table, background

    def test_folder(self):
        table, background = self.palette()
        # Colour values of the picture: every palette entry but the
        # background, the two fixed greys and a value past the table.
        used = [i for i in sorted(table) if i not in (background, 1, 2, 9)][:5] + [1, 2, 0x25]
        rows = [(used * 2)[i:i + 6] for i in range(3)]
        good_script = [ptxt(20, 3, 10, 100, "WEATHER BROUGHT TO YOU BY THE ADVERTISER OF THE DAY"),
                       ptxt(5, 5, 10, 200, "CALL NOW"), {"cmd": "DECO", "x": 100, "y": 300},
                       {"cmd": "EXEC", "band": [300, 340]}, {"cmd": "END"}]
        self.tag_file("GOOD.n4f", [{"kind": 3, "address": "ZZC001", "script": [ptxt(20, 3, 0, 0, "NOT US")]},
                                   {"kind": 2, "address": "S00042", "script": good_script},
                                   {"kind": 1, "address": "*", "image": rows}])
        self.tag_file("SECOND.n4f", [{"kind": 0, "script": [ptxt(20, 3, 10, 100, "SECOND TAG")]}])
        self.tag_file("OTHER.n4f", [{"kind": 2, "address": "S00043", "script": good_script}])
        alternating = [[1, 2] * 100] * 3
        self.tag_file("BROKEN.n4f", [{"kind": 0, "script": [ptxt(20, 3, 10, 100, "BROKEN")]},
                                     {"kind": 0, "image": alternating, "keep": 416}])
        for skipped in ("abc", ".n4f", "x.N4F", "y.n4f.log"):
            self.tag_file(skipped, [{"kind": 0, "script": [ptxt(20, 3, 10, 100, "SKIPPED")]}])

        before = int(time.time())
        run = subprocess.run([CUEBATCH], env=self.env, cwd=self.root, capture_output=True, text=True, timeout=60)
        after = int(time.time())
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("cuebatch: scanning GOOD", run.stdout)
        self.assertIn("cuebatch: tag BROKEN abandoned", run.stdout)

        lines = self.records("g_tag_GOOD_*")
        values = [lines[k] for k in sorted(lines)]
        self.assertEqual(sorted(lines), ["g_tag_GOOD_%04d" % n for n in range(1, len(lines) + 1)])
        self.assertEqual(values[0], "PRODBEGIN, PRD=Generic Tag")
        # The long line is wider than 540 at height 36: its font shrinks.
        font3 = re.match(r"FONT,FID=GOOD_font_103,WID=(\d+),HGT=(\d+),SHD=2,", values[1])
        self.assertTrue(font3, values[1])
        self.assertEqual(font3.group(1), font3.group(2))
        self.assertLess(int(font3.group(2)), 36)
        self.assertTrue(values[2].startswith("FONT,FID=GOOD_font_205,WID=28,HGT=28,RD=0.05"), values[2])
        self.assertEqual(values[4], 'TEXT, DAT="WEATHER BROUGHT TO YOU BY THE ADVERTISER OF THE DAY", '
                                    'XC=0, YC=356, FID=GOOD_font_103, BWID=720, ALGN=3')
        self.assertEqual(values[5], 'TEXT, DAT="CALL NOW", XC=0, YC=273, FID=GOOD_font_205, BWID=720, ALGN=3')
        self.assertEqual(values[6], "IMAGE,ANCX=0,ANCY=146,BWID=720,BHGT=41,FRED=0,FGRN=0,FBLU=0,FALP=0,"
                                    "ALP=-1,IMGT=1,BLDT=-1")
        self.assertEqual(values[7], "IMAGE,FL=/adtag/GOOD.vek,ANCX=94,ANCY=183,ZX=0.94,ZY=1.0,ALP=-1,IMGT=3,BLDT=-1")
        self.assertEqual(values[-4:], ["LAYEREND", "DRAWNOW,LNO=0", "LAYERADD", "PRODEND"])

        # The decoded picture: each value's palette colour, rows bottom first.
        with open(self.path("/adtag/GOOD.vek"), "rb") as f:
            data = f.read()
        self.assertEqual(data[:256].rstrip(b"\0"), b"6 3 4 1 0\n")

        def rgba(value):
            if value == 1:
                return (10, 10, 10, 255)
            if value == 2:
                return (236, 236, 236, 255)
            if value not in table:
                return (0, 0, 0, 0)
            alpha = 0 if value in (background, 9, 250) else 255
            return table[value] + (alpha,)
        expected = b"".join(bytes(rgba(v)) for row in reversed(rows) for v in row)
        self.assertEqual(data[256:], expected)

        with open(self.path("/adtag/GOOD.n4f.log"), "rb") as f:
            stamp = struct.unpack(">I", f.read())[0]
        self.assertTrue(before <= stamp <= after)
        for gone in ("GOOD.n4f", "GOOD.esd", "SECOND.n4f"):
            self.assertFalse(os.path.exists(self.path("/adtag/" + gone)), gone)

        # A second tag of the same batch measures its font afresh.
        second = self.records("g_tag_SECOND_*")
        self.assertTrue(second["g_tag_SECOND_0002"].startswith("FONT,FID=SECOND_font_103,WID=36,HGT=36"), second)

        # The truncated image: the tag is refused, nothing built and nothing
        # of it left behind; a tag for other units stays.
        for kept in ("OTHER.n4f", "abc", ".n4f", "x.N4F"):
            self.assertTrue(os.path.exists(self.path("/adtag/" + kept)), kept)
        for absent in ("BROKEN.n4f", "BROKEN.esd", "BROKEN.vek.tmp", "BROKEN.vek", "BROKEN.n4f.log", "OTHER.n4f.log"):
            self.assertFalse(os.path.exists(self.path("/adtag/" + absent)), absent)
        self.assertEqual(self.records("g_tag_BROKEN_*"), {})
        self.assertEqual(self.records("g_tag_OTHER_*"), {})
        self.assertEqual(self.records("g_tag_x_*"), {})

    def test_links_and_fifos_in_the_folder_are_passed_over(self):
        # Beside a tag of its own the folder holds a FIFO and a link to a tag
        # file elsewhere: neither is opened, and the run ends (the timeout
        # only keeps a hanging run from holding the suite).
        script = [ptxt(20, 3, 10, 100, "TAG")]
        self.tag_file("REAL.n4f", [{"kind": 0, "script": script}])
        os.mkfifo(self.path("/adtag/WAIT.n4f"))
        with open(self.path("/zdn/away.n4f"), "wb") as f:
            f.write(tagkit.n4f({"header": "AWAY", "runs": [{"kind": 0, "script": script}]}))
        os.symlink(self.path("/zdn/away.n4f"), self.path("/adtag/AWAY.n4f"))
        run = subprocess.run([CUEBATCH], env=self.env, cwd=self.root, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("cuebatch: scanning REAL", run.stdout)
        self.assertNotEqual(self.records("g_tag_REAL_*"), {})
        for passed in ("WAIT", "AWAY"):
            self.assertNotIn("cuebatch: scanning " + passed, run.stdout)
            self.assertEqual(self.records("g_tag_%s_*" % passed), {})
        self.assertTrue(os.path.exists(self.path("/zdn/away.n4f")))

    def test_missing_folder(self):
        os.rmdir(self.path("/adtag"))
        run = subprocess.run([CUEBATCH], env=self.env, cwd=self.root, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0)
        self.assertIn("cuebatch: cannot open directory /adtag", run.stdout)


    def test_older_configuration(self):
        # The older builder matches this unit's station address (or '*'),
        # writes the older product records, converts the tag image to a grey
        # SGI picture beside it and leaves every file where it was.
        script = [ptxt(20, 3, 10, 100, "OLDER TAG"), {"cmd": "DECO", "x": 5, "y": 7}, {"cmd": "END"}]
        self.tag_file("OLD.n4f", [{"kind": 0, "address": "WX1234", "script": script},
                                  {"kind": 0, "address": "*", "image": [[1, 2, 2, 1], [2, 2, 1, 1]]}])
        run = subprocess.run([CUEBATCH_OLDER], env=self.env, cwd=self.root, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0)
        self.assertIn("CueBatch: Error while finding data for c_adtag_station_id.", run.stdout)
        self.assertEqual(self.records("g_tag_OLD_*"), {})

        self.difrec("put", "c_adtag_station_id", "WX1234")
        run = subprocess.run([CUEBATCH_OLDER], env=self.env, cwd=self.root, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("ProcessTagDir: scanning OLD", run.stdout)
        self.assertIn("/adtag/OLD.rgb written successfully", run.stdout)
        self.assertEqual(self.records("g_tag_OLD_*"), {
            "g_tag_OLD_0001": "PRODBEGIN, PRD=Generic Tag",
            "g_tag_OLD_0002": "LAYERBEGIN, STRT=[l_product_frame_start], END=[l_product_frame_end], RD=0, GR=0, "
                              "BL=0, ALP=0, LNO=0, WID=720, HGT=480",
            "g_tag_OLD_0003": "#g_TagFont_003",
            "g_tag_OLD_0004": 'TEXT, DAT="OLDER TAG", XC=10, YC=386, FID=TagFont_003, BWID=720, ALGN=1',
            "g_tag_OLD_0005": "IMAGE,FL=[/adtag/OLD.esd],ANCX=5,ANCY=9,ZX=1.0,ZY=1.0,ALP=0,IMGT=1",
            "g_tag_OLD_0006": "PRODENDALL"})
        with open(self.path("/adtag/OLD.rgb"), "rb") as f:
            picture = f.read()
        # A verbatim SGI picture of dimension 2, 4 by 2, upright: the
        # tag image's last line is the first row stored.
        self.assertEqual(struct.unpack(">HBBHHHH", picture[:12]), (474, 0, 1, 2, 4, 2, 1))
        self.assertEqual(picture[512:], bytes([110, 110, 55, 55, 55, 110, 110, 55]))
        for kept in ("/adtag/OLD.n4f", "/adtag/OLD.esd"):
            self.assertTrue(os.path.exists(self.path(kept)), kept)
        self.assertFalse(os.path.exists(self.path("/adtag/OLD.n4f.log")))


if __name__ == "__main__":
    unittest.main()
