#!/usr/bin/env python3
"""The image command-line tools run on fixtures made by ImageMagick, netpbm
and the fixture writers, their results compared with the independent
decoders (ImageMagick, netpbm's sgitopnm and pgmhist, giflib's gif2rgb,
libtiff's tiff2rgba) and with the compressed-image reader.

    test_imagetools.py --bin DIR --decoder PATH [TestClass ...]
"""

import argparse
import os
import resource
import shutil
import struct
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures as fx  # noqa: E402

BIN = ""
DECODER = ""

# The tools' exit statuses: 1 after a conversion, 0 after a usage error or a failure.
CONVERTED = 1
FAILED = 0


def debian_tool(name):
    """A Debian package's program from /usr/bin, ahead of anything earlier on PATH."""
    path = os.path.join("/usr/bin", name)
    return path if os.path.exists(path) else (shutil.which(name) or name)


CONVERT = debian_tool("convert")


class ToolCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="imagetools-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        # Scratch files of the programs run here stay in the test's folder.
        self.env = dict(os.environ, MAGICK_TEMPORARY_PATH=self.dir, TMPDIR=self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_tool(self, name, *args, status=CONVERTED):
        """Runs one of our tools; checks its exit status; returns stdout + stderr."""
        proc = subprocess.run([os.path.join(BIN, name)] + [str(a) for a in args], cwd=self.dir,
                              env=self.env, capture_output=True, timeout=120)
        out = proc.stdout.decode("latin-1") + proc.stderr.decode("latin-1")
        self.assertEqual(proc.returncode, status, "%s %s:\n%s" % (name, " ".join(map(str, args)), out))
        return out

    def run_deb(self, *argv, stdout=None):
        proc = subprocess.run([debian_tool(argv[0])] + [str(a) for a in argv[1:]], cwd=self.dir,
                              env=self.env, capture_output=True, timeout=120)
        self.assertEqual(proc.returncode, 0, "%s: %s" % (argv, proc.stderr.decode("latin-1")))
        if stdout is not None:
            with open(self.path(stdout), "wb") as f:
                f.write(proc.stdout)
        return proc.stdout

    # Independent decoders -----------------------------------------------------------

    def im_decode(self, path, channels):
        """Pixels of any picture file as ImageMagick decodes them, top row first."""
        fmt = "rgba" if channels == 4 else "rgb"
        blob = self.run_deb("convert", path, "-depth", "8", fmt + ":-")
        head = self.run_deb("identify", "-format", "%w %h", path).split()
        return fx.Picture(int(head[0]), int(head[1]), channels, blob)

    def sgi_decode(self, path, channels):
        """An SGI file through netpbm's sgitopnm (alpha from its own channel)."""
        rgb = fx.parse_pnm(self.run_deb("sgitopnm", path))
        if channels == 3:
            return rgb
        alpha = fx.parse_pnm(self.run_deb("sgitopnm", "-channel=3", path))
        out = bytearray()
        for i in range(rgb.width * rgb.height):
            out += rgb.data[3 * i:3 * i + 3] + alpha.data[i:i + 1]
        return fx.Picture(rgb.width, rgb.height, 4, out)

    def alpha_histogram(self, pic):
        """{alpha value: count} of an RGBA picture, counted by pgmhist."""
        name = self.path("alpha.pgm")
        with open(name, "wb") as f:
            f.write(fx.pgm_of(pic.channel(3), pic.width))
        hist = {}
        for line in self.run_deb("pgmhist", "-machine", name).decode().splitlines():
            value, count = map(int, line.split())
            if count:
                hist[value] = count
        return hist

    def assertPictureEqual(self, got, want):
        self.assertEqual((got.width, got.height, got.channels), (want.width, want.height, want.channels))
        if got.data != want.data:
            c = got.channels
            first = next(i for i in range(len(got.data)) if got.data[i] != want.data[i]) // c
            self.fail("pixel (%d, %d from the top) differs: %s != %s" % (
                first % got.width, first // got.width, list(got.data[first * c:first * c + c]),
                list(want.data[first * c:first * c + c])))

    # Fixtures -----------------------------------------------------------------------

    def sgi_fixture(self, name, pic, maker="im", rle=True):
        """An SGI file of pic written by ImageMagick or by netpbm's pnmtosgi."""
        src = self.path(name + ".pnm")
        fx.write_pnm(src, pic)
        out = self.path(name)
        if maker == "im":
            self.run_deb(CONVERT, src, "-depth", "8", "-compress", "RLE" if rle else "None", "sgi:" + out)
        else:
            self.run_deb("pnmtosgi", "-rle" if rle else "-verbatim", src, stdout=name)
        return out

    def black_count(self, pic):
        rgb = pic.rgb().data
        return sum(1 for i in range(0, len(rgb), 3) if rgb[i:i + 3] == b"\0\0\0")


class ConvertersTest(ToolCase):
    """rgbin, rgbout, pixin, satin, satdump and palin."""

    def test_rgbin_and_rgbout_round_trip_sgi_files_of_both_makers(self):
        cases = [("im", 3, True), ("im", 4, True), ("im", 4, False), ("netpbm", 3, True), ("netpbm", 3, False)]
        for maker, channels, rle in cases:
            with self.subTest(maker=maker, channels=channels, rle=rle):
                pic = fx.test_picture(97, 61, channels, seed=channels * 10 + rle)
                src = self.sgi_fixture("in.sgi", pic, maker, rle)
                out = self.run_tool("rgbin", src, "pic.vek")
                self.assertIn("iOutputColorLen: %d" % channels, out)
                head, vek = fx.read_vek(self.path("pic.vek"))
                self.assertEqual(head, [97, 61, channels, 1, 0])
                self.assertPictureEqual(vek, self.sgi_decode(src, channels))

                out = self.run_tool("rgbout", "pic.vek", "back.sgi")
                self.assertIn("iWidth=97iHeight=61iDepth=%diByteFormat=1" % channels, out)
                ae = subprocess.run([debian_tool("compare"), "-metric", "AE", src, self.path("back.sgi"),
                                     "null:"], env=self.env, capture_output=True).stderr.strip()
                self.assertEqual(ae, b"0")
                self.assertPictureEqual(self.sgi_decode(self.path("back.sgi"), channels), pic)
                # The third argument changes nothing.
                self.run_tool("rgbout", "pic.vek", "again.sgi", "50")
                with open(self.path("back.sgi"), "rb") as a, open(self.path("again.sgi"), "rb") as b:
                    self.assertEqual(a.read(), b.read())

    def test_rgbin_alpha_percentages(self):
        pic = fx.test_picture(40, 30, 3, seed=3)
        src = self.sgi_fixture("in.sgi", pic)
        for percent, alpha in ((100, 255), (50, 127), (0, 0)):
            with self.subTest(percent=percent):
                self.run_tool("rgbin", src, "a.vek", percent)
                head, vek = fx.read_vek(self.path("a.vek"))
                self.assertEqual(head[2], 4)
                self.assertEqual(self.alpha_histogram(vek), {alpha: 40 * 30})
                self.assertEqual(vek.rgb(), pic)
        src4 = self.sgi_fixture("in4.sgi", fx.test_picture(40, 30, 4, seed=4))
        self.run_tool("rgbin", src4, "b.vek", -1)
        self.assertEqual(fx.read_vek(self.path("b.vek"))[0][2], 3)

    def test_damaged_inputs_end_with_the_failure_status(self):
        pic = fx.test_picture(60, 40, 3, seed=13)
        src = self.sgi_fixture("in.sgi", pic)
        with open(src, "r+b") as f:  # every coded row runs past the row's end
            f.seek(512 + 8 * 40 * 3)
            f.write(b"\x7f" * (os.path.getsize(src) - f.tell()))
        out = self.run_tool("rgbin", src, "a.vek", status=FAILED)
        self.assertIn("could not read row 0", out)
        # Files shorter than their headers claim are refused when opened.
        self.truncate(src, 0.6)
        out = self.run_tool("rgbin", src, "b.vek", status=FAILED)
        self.assertIn("could not open '%s' for read." % src, out)
        fx.write_vek(self.path("p.vek"), pic)
        self.truncate(self.path("p.vek"), 0.5)
        out = self.run_tool("rgbout", "p.vek", "p.sgi", status=FAILED)
        self.assertIn("VekIO::InitAMap() Bad header in: p.vek", out)
        self.assertFalse(os.path.exists(self.path("p.sgi")))

    def truncate(self, path, fraction):
        with open(path, "rb") as f:
            blob = f.read()
        with open(path, "wb") as f:
            f.write(blob[:int(len(blob) * fraction)])

    def test_rgbin_gives_grey_pictures_as_three_equal_channels(self):
        grey = fx.Picture(20, 10, 1, bytes(range(200)))
        pgm = self.path("g.pgm")
        fx.write_pnm(pgm, grey)
        self.run_deb("pnmtosgi", pgm, stdout="g.sgi")
        self.run_tool("rgbin", "g.sgi", "g.vek")
        head, vek = fx.read_vek(self.path("g.vek"))
        self.assertEqual(head[2], 3)
        self.assertEqual(vek.channel(0), grey.data)
        self.assertEqual(vek.channel(2), grey.data)

    def _orientation_pair(self, pic):
        src = self.path("pic.ppm")
        fx.write_pnm(src, pic)
        self.run_deb(CONVERT, src, self.path("tl.tif"))
        self.run_deb(CONVERT, src, "-flip", "-orient", "bottom-left", self.path("bl.tif"))
        self.assertIn(b"row 0 bottom", self.run_deb("tiffinfo", self.path("bl.tif")))
        return self.path("tl.tif"), self.path("bl.tif")

    def test_pixin_gives_the_same_file_for_both_orientations(self):
        pic = fx.test_picture(640, 480, 3, seed=5)
        tl, bl = self._orientation_pair(pic)
        for args, want in (((), pic), ((10, 20, 100, 50), pic.crop(10, 480 - 20 - 50, 100, 50))):
            with self.subTest(rect=args):
                out = self.run_tool("pixin", tl, "tl.vek", 50, *args)
                self.assertIn("Output image size will be: %dx%d" % (want.width, want.height), out)
                self.run_tool("pixin", bl, "bl.vek", 50, *args)
                with open(self.path("tl.vek"), "rb") as a, open(self.path("bl.vek"), "rb") as b:
                    self.assertEqual(a.read(), b.read())
                _, vek = fx.read_vek(self.path("tl.vek"))
                self.assertEqual(vek.rgb(), want)
                black = self.black_count(want)
                self.assertEqual(self.alpha_histogram(vek), {0: black, 127: want.width * want.height - black})
        # The same cut as ImageMagick's.
        self.run_deb(CONVERT, tl, "-crop", "100x50+10+410", "+repage", self.path("cut.ppm"))
        self.assertEqual(self.im_decode(self.path("cut.ppm"), 3), fx.read_vek(self.path("tl.vek"))[1].rgb())

    def test_pixin_clips_and_refuses_rectangles(self):
        pic = fx.test_picture(64, 48, 3, seed=6)
        tl, _ = self._orientation_pair(pic)
        out = self.run_tool("pixin", tl, "c.vek", -1, -10, 40, 30, 30)
        self.assertIn("Output image size will be: 20x8 at 0,40", out)
        self.assertEqual(fx.read_vek(self.path("c.vek"))[1], pic.crop(0, 0, 20, 8))
        for rect in ((64, 0, 5, 5), (0, 0, 0, 5), (-30, 0, 30, 5)):
            self.run_tool("pixin", tl, "d.vek", -1, *rect, status=FAILED)

    def test_pixin_refuses_twelve_bit_pictures_with_the_failure_status(self):
        fx.write_tiff(self.path("t12.tif"), 4, 4, [bytes(18)] * 4, 12, 3, 2)  # 4 RGB pixels of 12 bits a line
        out = self.run_tool("pixin", "t12.tif", "o.vek", 50, status=FAILED)
        self.assertEqual(out, "Output image size will be: 4x4 at 0,0\npixin: Can't handle 12-bit pictures\n")

    def _esd(self, width=70, height=33, seed=7):
        indices, _ = fx.palette_picture(width, height, 256, seed)
        indices = bytes(5) + indices[5:]  # some black pixels: satin's alpha covers them too
        palette = fx.esd_palette(seed)
        lines = [list(indices[y * width:(y + 1) * width]) for y in range(height)]
        return lines, palette, fx.apply_palette(width, height, indices, palette)

    def test_satin_and_satdump_agree_with_the_palette(self):
        lines, palette, want = self._esd()
        fx.write_esd(self.path("s.esd"), 70, 33, lines, palette, uncompressed_rows={0, 5, 32})
        out = self.run_tool("satin", "s.esd", "s.vek")
        self.assertIn("Status            : Valid input file.", out)
        head, vek = fx.read_vek(self.path("s.vek"))
        self.assertEqual(head[:3], [70, 33, 3])
        self.assertPictureEqual(vek, want)
        self.run_tool("satdump", "s.esd", "s.sgi")
        self.assertPictureEqual(self.sgi_decode(self.path("s.sgi"), 3), want)
        black = self.black_count(want)
        for percent, alpha in ((100, 254), (250, 127), (10, 25)):
            with self.subTest(percent=percent):
                self.run_tool("satin", "s.esd", "a.vek", percent)
                _, vek = fx.read_vek(self.path("a.vek"))
                self.assertEqual(self.alpha_histogram(vek), {alpha: 70 * 33})
                self.assertEqual(vek.rgb(), want)
        self.run_tool("satdump", "s.esd", "a.sgi", 50)
        dumped = self.sgi_decode(self.path("a.sgi"), 4)
        self.assertEqual(self.alpha_histogram(dumped), {127: 70 * 33})
        self.assertEqual(dumped.rgb(), want)
        self.assertTrue(black > 0)

    def test_esd_converters_fail_on_short_or_bad_files(self):
        lines, palette, _ = self._esd()
        fx.write_esd(self.path("short.esd"), 70, 33, lines[:20], palette)
        self.run_tool("satin", "short.esd", "s.vek", status=FAILED)
        self.run_tool("satdump", "short.esd", "s.sgi", status=FAILED)
        with open(self.path("bad.esd"), "wb") as f:
            f.write(b"\0" * 1152)
        out = self.run_tool("satin", "bad.esd", "b.vek", status=FAILED)
        self.assertIn(": Invalid input ESD file: bad.esd", out)
        self.run_tool("satdump", "bad.esd", "b.sgi", status=FAILED)

    def test_palin_against_gif2rgb(self):
        pic = fx.test_picture(83, 41, 3, seed=8)
        fx.write_pnm(self.path("p.ppm"), pic)
        self.run_deb(CONVERT, self.path("p.ppm"), "-colors", "200", self.path("p.gif"))
        self.run_tool("palin", "-i", "p.gif", "-o", "p.vek")
        head, vek = fx.read_vek(self.path("p.vek"))
        self.assertEqual(head, [83, 41, 3, 1])  # the reduced header has four numbers
        self.run_deb("gif2rgb", "-1", "-o", self.path("p.rgb"), self.path("p.gif"))
        with open(self.path("p.rgb"), "rb") as f:
            self.assertPictureEqual(vek, fx.Picture(83, 41, 3, f.read()))
        # A cut of the top-left corner, as ImageMagick cuts it.
        self.run_tool("palin", "-i", "p.gif", "-o", "c.vek", "-s", "0,0,64,32")
        self.run_deb(CONVERT, self.path("p.gif"), "-crop", "64x32+0+0", "+repage", self.path("c.ppm"))
        self.assertPictureEqual(fx.read_vek(self.path("c.vek"))[1], self.im_decode(self.path("c.ppm"), 3))
        # A cut past the right and bottom edges is shortened.
        self.run_tool("palin", "-i", "p.gif", "-o", "e.vek", "-s", "70,30,64,32")
        self.assertEqual(fx.read_vek(self.path("e.vek"))[1], vek.crop(70, 30, 13, 11))
        self.run_tool("palin", "-i", "p.gif", "-o", "f.vek", "-s", "90,0,10,10", status=FAILED)

    def test_palin_alpha_transparency_and_colour_table(self):
        indices, palette = fx.palette_picture(50, 20, 16, seed=9)
        indices = bytes([7]) * 5 + indices[5:]  # index 7 is transparent, index 0 black
        fx.write_gif(self.path("t.gif"), 50, 20, indices, palette, transparent=7)
        self.run_tool("palin", "-i", "t.gif", "-o", "t.vek", "-a", "100")
        _, vek = fx.read_vek(self.path("t.vek"))
        grey = dict(enumerate(palette))
        grey[7] = (128, 128, 128)
        want = fx.apply_palette(50, 20, indices, grey)
        self.assertEqual(vek.rgb(), want)
        zeros = indices.count(0)
        self.assertEqual(self.alpha_histogram(vek), {0: zeros, 255: 1000 - zeros})
        self.run_deb("gif2rgb", "-1", "-o", self.path("t.rgb"), self.path("t.gif"))  # the fixture is sound
        # Re-coloured with the palette of a second GIF.
        _, other = fx.palette_picture(4, 4, 16, seed=10)
        fx.write_gif(self.path("ct.gif"), 4, 4, bytes(16), other)
        fx.write_gif(self.path("want.gif"), 50, 20, indices, other)
        self.run_tool("palin", "-i", "t.gif", "-o", "r.vek", "-c", "ct.gif", "-a", "50")
        self.run_deb("gif2rgb", "-1", "-o", self.path("want.rgb"), self.path("want.gif"))
        with open(self.path("want.rgb"), "rb") as f:
            recoloured = bytearray(f.read())
        for i, v in enumerate(indices):
            if v == 7:
                recoloured[3 * i:3 * i + 3] = b"\x80\x80\x80"
        _, vek = fx.read_vek(self.path("r.vek"))
        self.assertEqual(vek.rgb().data, bytes(recoloured))
        self.assertEqual(set(self.alpha_histogram(vek)), {0, 128} if other[0] == (0, 0, 0) else {128})
        # An empty or missing colour table means the picture's own.
        self.run_tool("palin", "-i", "t.gif", "-o", "o.vek", "-c", "")
        self.assertEqual(fx.read_vek(self.path("o.vek"))[1], want)
        out = self.run_tool("palin", "-i", "t.gif", "-o", "o.vek", "-c", "none.gif")
        self.assertIn("palin: none.gif:Color table file not found.\nUsing input image's color table \n", out)

    def test_palin_read_errors_end_with_the_failure_status(self):
        indices, palette = fx.palette_picture(50, 20, 16, seed=11)
        fx.write_gif(self.path("t.gif"), 50, 20, indices, palette)
        with open(self.path("t.gif"), "rb") as f:
            blob = f.read()
        with open(self.path("cut.gif"), "wb") as f:
            f.write(blob[:len(blob) // 2])
        # The reader's message is the only one, for the picture and the colour table alike.
        out = self.run_tool("palin", "-i", "cut.gif", "-o", "x.vek", status=FAILED)
        self.assertEqual(out, "gifread: error reading GIF data\n")
        with open(self.path("ct.gif"), "wb") as f:
            f.write(blob[:900])
        out = self.run_tool("palin", "-i", "t.gif", "-o", "x.vek", "-c", "ct.gif", status=FAILED)
        self.assertEqual(out, "gifread: error reading GIF data\n")


class CropsTest(ToolCase):
    """rgbcrop and imgcrop against ImageMagick's -crop."""

    def setUp(self):
        super().setUp()
        self.pic = fx.test_picture(640, 486, 4, seed=12)
        self.src = self.sgi_fixture("big.sgi", self.pic)

    def im_crop(self, src, geometry, channels):
        self.run_deb(CONVERT, src, "-crop", geometry, "+repage", self.path("imcut.pam"))
        return self.im_decode(self.path("imcut.pam"), channels)

    def test_rgbcrop_cuts_as_imagemagick(self):
        self.run_tool("rgbcrop", "-i", self.src, "-o", "c.vek", "-X", 320, "-Y", 243, "-W", 100, "-H", 100)
        # Columns 270 to 369, rows 193 to 292 from the bottom.
        self.assertPictureEqual(fx.read_vek(self.path("c.vek"))[1], self.im_crop(self.src, "100x100+270+193", 4))
        out = self.run_tool("rgbcrop", "-i", self.src, "-o", "w.vek", "-X", 600, "-Y", 243, "-W", 100, "-H", 10)
        self.assertIn("InXStart 550 plus OutWidth 100 is greater than image xsize of 640\n"
                      "Defaulting to InXStart = 0 and OutWidth = 640", out)
        self.assertEqual(fx.read_vek(self.path("w.vek"))[1], self.pic.crop(0, 486 - 238 - 10, 640, 10))
        # Wider than the picture from a start left of it: the message names the cut as asked.
        out = self.run_tool("rgbcrop", "-i", self.src, "-o", "w.vek", "-X", 320, "-Y", 243, "-W", 1000, "-H", 10)
        self.assertIn("InXStart -180 plus OutWidth 1000 is greater than image xsize of 640\n"
                      "Defaulting to InXStart = 0 and OutWidth = 640", out)
        # A cut starting left of the picture keeps what lies inside it.
        self.run_tool("rgbcrop", "-i", self.src, "-o", "l.vek", "-X", 10, "-Y", 100, "-W", 100, "-H", 20, "-a", -1)
        head, left = fx.read_vek(self.path("l.vek"))
        self.assertEqual(head[:3], [60, 20, 3])
        self.assertEqual(left, self.pic.crop(0, 486 - 90 - 20, 60, 20).rgb())
        self.run_tool("rgbcrop", "-i", self.src, "-o", "a.vek", "-X", 50, "-Y", 50, "-W", 10, "-H", 10, "-a", 128)
        self.assertEqual(self.alpha_histogram(fx.read_vek(self.path("a.vek"))[1]), {128: 100})
        self.run_tool("rgbcrop", "-i", self.src, "-o", "e.vek", "-X", -100, "-Y", 50, "-W", 10, "-H", 10,
                      status=FAILED)
        self.run_tool("rgbcrop", "-i", self.src, "-o", "e.vek", "-X", 50, "-Y", 50, "-W", 0, "-H", 10, status=FAILED)

    def test_imgcrop_cuts_as_imagemagick(self):
        fx.write_vek(self.path("in.vek"), self.pic)
        self.run_tool("imgcrop", "-i", "in.vek", "-o", "c.vek", "-s", "600,100,100,50")
        head, cut = fx.read_vek(self.path("c.vek"))
        self.assertEqual(head[:3], [90, 50, 4])  # starts at column 550, shortened at the edge
        self.assertPictureEqual(cut, self.im_crop(self.src, "90x50+550+361", 4))
        self.run_tool("imgcrop", "-i", "in.vek", "-o", "s.vek", "-s", "100,100,51,51", "-a", -1)
        head, cut = fx.read_vek(self.path("s.vek"))
        self.assertEqual(head[:3], [51, 51, 3])
        self.assertEqual(cut, self.im_crop(self.src, "51x51+75+360", 4).rgb())
        # A start left of the picture moves to its edge.
        self.run_tool("imgcrop", "-i", "in.vek", "-o", "m.vek", "-s", "5,5,20,20")
        self.assertEqual(fx.read_vek(self.path("m.vek"))[1], self.pic.crop(0, 466, 20, 20))

    def test_imgcrop_alpha_and_whole_copies(self):
        rgb = self.pic.rgb()
        fx.write_vek(self.path("in3.vek"), rgb, byte_format=7)
        self.run_tool("imgcrop", "-a", 128, "-i", "in3.vek", "-o", "a.vek", "-s", "320,243,40,30")
        head, cut = fx.read_vek(self.path("a.vek"))
        self.assertEqual(head[:4], [40, 30, 4, 7])
        self.assertEqual(self.alpha_histogram(cut), {128: 1200})
        self.assertEqual(cut.rgb(), rgb.crop(300, 486 - 228 - 30, 40, 30))
        self.run_tool("imgcrop", "-i", "in3.vek", "-o", "w.vek", "-s", "-1,-1,-1,-1")
        with open(self.path("in3.vek"), "rb") as a, open(self.path("w.vek"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_imgcrop_keeps_its_input_when_reading_and_writing_one_file(self):
        fx.write_vek(self.path("same.vek"), self.pic)
        self.run_tool("imgcrop", "-i", "same.vek", "-o", "same.vek", "-s", "320,243,100,100")
        self.assertEqual(fx.read_vek(self.path("same.vek"))[1], self.pic.crop(270, 193, 100, 100))
        fx.write_vek(self.path("keep.vek"), self.pic)
        for cut in ("320,243,0,10", "700,243,10,10"):
            self.run_tool("imgcrop", "-i", "keep.vek", "-o", "keep.vek", "-s", cut, status=FAILED)
            self.assertEqual(fx.read_vek(self.path("keep.vek"))[1], self.pic)
        out = self.run_tool("imgcrop", "-a", 1, "-i", "none.vek", "-o", "x.vek", status=FAILED)
        self.assertIn("imgcrop: Bad input file: none.vek", out)
        self.assertFalse(os.path.exists(self.path("x.vek")))


class MovieToolsTest(ToolCase):
    """framepack and frameunpack."""

    def frames(self, channels, count=3, size=(40, 30)):
        pics = []
        for i in range(count):
            pic = fx.test_picture(size[0], size[1], channels, seed=20 + i)
            self.sgi_fixture("clip.%05d.sgi" % (i + 1), pic)
            pics.append(pic)
        return pics

    def test_round_trip_with_sizes_and_index_words(self):
        pics = self.frames(4)
        self.run_tool("framepack", "clip", 3)
        frame = 40 * 30 * 4
        self.assertEqual(os.path.getsize(self.path("clip.mv")), 32 + 3 * frame)
        words, frames = fx.read_movie(self.path("clip.mv"))
        self.assertEqual(words, (40, 30, 0, 32 + 3 * frame, 3, 0, 0, 0))
        self.assertEqual(frames, pics)
        with open(self.path("clip.mv.idx"), "rb") as f:
            self.assertEqual(struct.unpack(">3i", f.read()), (frame,) * 3)
        out = self.run_tool("frameunpack", "clip.mv", "out")
        self.assertIn("iWidth=40iHeight=30iDepth=4iByteFormat=1iNumFrames=3", out)
        for i, pic in enumerate(pics):
            name = self.path("out.%05d.sgi" % (i + 1))
            self.assertPictureEqual(self.im_decode(name, 4), pic)
            self.assertPictureEqual(self.sgi_decode(name, 4), pic)

    def test_three_channel_frames_become_opaque(self):
        pics = self.frames(3, count=2)
        out = self.run_tool("framepack", "clip", 2)
        self.assertIn("clip does not have an alpha chan\nForcing to opaque\n", out)
        _, frames = fx.read_movie(self.path("clip.mv"))
        for got, pic in zip(frames, pics):
            self.assertEqual(got.rgb(), pic)
            self.assertEqual(self.alpha_histogram(got), {255: 1200})

    def test_a_frame_of_another_size_stops_the_packer(self):
        self.frames(4, count=1)
        self.sgi_fixture("clip.00002.sgi", fx.test_picture(41, 30, 4, seed=1))
        out = self.run_tool("framepack", "clip", 2, status=FAILED)
        self.assertIn("image size 41 30 4 not equal to 40 30 4", out)
        self.assertEqual(os.path.getsize(self.path("clip.mv")), 32 + 40 * 30 * 4)
        self.assertEqual(os.path.getsize(self.path("clip.mv.idx")), 4)
        self.run_tool("framepack", "clip", 3, status=FAILED)  # frame 3 is missing too

    def test_a_movie_shorter_than_its_header_says_is_refused(self):
        self.frames(4, count=2)
        self.run_tool("framepack", "clip", 2)
        with open(self.path("clip.mv"), "rb") as f:
            blob = f.read()
        with open(self.path("clip.mv"), "wb") as f:
            f.write(blob[:32 + 40 * 30 * 4 + 100])
        out = self.run_tool("frameunpack", "clip.mv", "out", status=FAILED)
        self.assertIn("VekIO::InitAMap() Bad header in: clip.mv", out)
        self.assertFalse(os.path.exists(self.path("out.00001.sgi")))

    def test_empty_counts_and_missing_movies(self):
        self.run_tool("framepack", "clip", 0)
        self.assertFalse(os.path.exists(self.path("clip.mv")))
        self.run_tool("frameunpack", "none.mv", "out", status=FAILED)
        with open(self.path("tiny.mv"), "wb") as f:
            f.write(b"\0" * 10)
        self.run_tool("frameunpack", "tiny.mv", "out")  # no frames
        self.assertFalse(os.path.exists(self.path("out.00001.sgi")))


class PackersTest(ToolCase):
    """satpack and pixpack, decoded back through the compressed-image reader."""

    def decode(self, name):
        proc = subprocess.run([DECODER, self.path(name), self.path("dec.pam")], env=self.env, capture_output=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(self.path("dec.pam"), "rb") as f:
            return [int(v) for v in proc.stdout.split()], fx.parse_pnm(f.read())

    def esd(self, width=90, height=40, seed=30, lines_given=None):
        indices, _ = fx.palette_picture(width, height, 256, seed)
        palette = fx.esd_palette(seed)
        lines = [list(indices[y * width:(y + 1) * width]) for y in range(height)]
        fx.write_esd(self.path("pic.esd"), width, height, lines[:lines_given], palette, uncompressed_rows={3})
        return fx.apply_palette(width, height, indices, palette)

    def test_satpack_alpha_and_depth(self):
        want = self.esd()
        out = self.run_tool("satpack", "-i", "pic.esd", "-o", "pic.vekc3", "-a", 50)
        self.assertIn("pic.esd: OK", out)
        head, got = self.decode("pic.vekc3")
        self.assertEqual(head, [90, 40, 4, 1, 1])
        self.assertPictureEqual(got, want.with_alpha(lambda r, g, b: 0 if r + g + b == 0 else 127))
        self.run_tool("satpack", "-i", "pic.esd", "-o", "p150.vekc3", "-a", 150)
        with open(self.path("pic.vekc3"), "rb") as a, open(self.path("p150.vekc3"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.run_tool("satpack", "-i", "pic.esd", "-o", "p3.vekc3", "-v")
        head, got = self.decode("p3.vekc3")
        self.assertEqual(head[2], 3)
        self.assertPictureEqual(got, want)

    def test_satpack_short_and_empty_files(self):
        self.esd(lines_given=25)
        out = self.run_tool("satpack", "-i", "pic.esd", "-o", "s.vekc3", status=FAILED)
        self.assertIn("pic.esd: unknown error", out)
        self.esd(lines_given=0)
        out = self.run_tool("satpack", "-i", "pic.esd", "-o", "s.vekc3", status=FAILED)
        self.assertIn("pic.esd: Not OK", out)

    def test_packers_never_write_through_a_name_planted_at_their_output(self):
        # The update daemon runs the packers on names in shared folders: a
        # link or FIFO at the output name is replaced by the image, never
        # written through or waited on. The SGI writers treat theirs alike.
        self.esd()
        fx.write_pnm(self.path("g.pgm"), fx.Picture(20, 10, 1, bytes(range(200))))
        self.run_deb("pnmtosgi", self.path("g.pgm"), stdout="g.sgi")
        self.run_tool("rgbin", "g.sgi", "g.vek")
        victim = self.path("victim")
        for kind in ("symbolic link", "hard link", "fifo"):
            for tool, args, out in (("satpack", ("-i", "pic.esd", "-o", "o.vekc3"), "o.vekc3"),
                                    ("rgbin", ("g.sgi", "o.vek"), "o.vek"),
                                    ("rgbout", ("g.vek", "o.sgi"), "o.sgi"),
                                    ("satdump", ("pic.esd", "o.sgi"), "o.sgi")):
                with self.subTest(tool=tool, kind=kind):
                    with open(victim, "wb") as f:
                        f.write(b"not the unit's")
                    os.chmod(victim, 0o600)
                    if kind == "symbolic link":
                        os.symlink(victim, self.path(out))
                    elif kind == "hard link":
                        os.link(victim, self.path(out))
                    else:
                        os.mkfifo(self.path(out))
                    self.run_tool(tool, *args)
                    with open(victim, "rb") as f:
                        self.assertEqual(f.read(), b"not the unit's")
                    self.assertEqual(os.stat(victim).st_mode & 0o7777, 0o600)
                    st = os.lstat(self.path(out))
                    self.assertTrue(stat.S_ISREG(st.st_mode) and st.st_nlink == 1)
                    os.remove(self.path(out))

    def test_pixpack_of_an_imagemagick_palette_tiff(self):
        pic = fx.test_picture(120, 70, 3, seed=31)
        fx.write_pnm(self.path("p.ppm"), pic)
        self.run_deb(CONVERT, self.path("p.ppm"), "-colors", "180", "-type", "Palette", self.path("p.tif"))
        self.assertIn(b"palette", self.run_deb("tiffinfo", self.path("p.tif")))
        self.run_tool("pixpack", "p.tif", "p.vekc3", 100)
        head, got = self.decode("p.vekc3")
        self.assertEqual(head, [120, 70, 4, 1, 1])
        self.run_deb("tiff2rgba", self.path("p.tif"), self.path("ref.tif"))
        ref = self.im_decode(self.path("ref.tif"), 3)
        self.assertPictureEqual(got, ref.with_alpha(lambda r, g, b: 0 if r + g + b == 0 else 255))

    def test_pixpack_index_255_full_intensity_small_samples_and_orientation(self):
        width, height = 33, 9
        for bits, orientation in ((8, 1), (4, 1), (8, 4), (2, 4)):
            with self.subTest(bits=bits, orientation=orientation):
                colours = 1 << bits
                indices, palette = fx.palette_picture(width, height, colours, seed=bits + orientation)
                if bits == 8:
                    indices = bytes([255]) * 7 + indices[7:]
                palette16 = [(r * 257, g * 257, b * 257) for r, g, b in palette]
                palette16[-1] = (65535, 0, 65535)  # full intensity is 255
                fx.write_tiff(self.path("p.tif"), width, height, fx.pack_indices(indices, width, bits)[::1 if orientation == 1 else -1],
                              bits, 1, 3, fx.colormap_of(palette16, bits), orientation=orientation)
                self.run_tool("pixpack", "p.tif", "p.vekc3", 50)
                head, got = self.decode("p.vekc3")
                self.assertEqual(head, [width, height, 4, 1, 1 if orientation == 1 else 0])
                palette8 = [(r >> 8, g >> 8, b >> 8) for r, g, b in palette16]
                want = fx.apply_palette(width, height, indices, palette8)
                self.assertPictureEqual(got, want.with_alpha(lambda r, g, b: 0 if r + g + b == 0 else 127))

    def test_pixpack_refuses_pictures_without_a_colour_map(self):
        pic = fx.test_picture(20, 10, 3, seed=32)
        fx.write_pnm(self.path("p.ppm"), pic)
        self.run_deb(CONVERT, self.path("p.ppm"), self.path("rgb.tif"))
        out = self.run_tool("pixpack", "rgb.tif", "x.vekc3", 50, status=FAILED)
        self.assertIn("0. Error: Non-Color table model input image file.", out)
        # libtiff reads a palette picture without its colour map as grey.
        fx.write_tiff(self.path("nomap.tif"), 4, 2, [bytes(4)] * 2, 8, 1, 3)
        self.run_tool("pixpack", "nomap.tif", "x.vekc3", 50, status=FAILED)
        fx.write_tiff(self.path("t12.tif"), 4, 2, [bytes(6)] * 2, 12, 1, 3)
        self.run_tool("pixpack", "t12.tif", "x.vekc3", 50, status=FAILED)


class HostileHeadersTest(ToolCase):
    """Headers whose sizes are outside the readers' limits, overflow their
    arithmetic, or claim more than the file holds, in every format: each tool
    refuses them at once, with the reader's own message, in little memory."""

    MEMORY_LIMIT = 256 << 20

    def run_limited(self, argv):
        """The tool with at most MEMORY_LIMIT bytes: its address space is
        limited, or, when it is built with AddressSanitizer (which reserves far
        more address space than that), no single allocation may be larger."""
        env = dict(self.env)
        limit = None
        if os.environ.get("VEK_SANITIZED") == "1":
            env["ASAN_OPTIONS"] = "%s:max_allocation_size_mb=%d:allocator_may_return_null=1" % (
                env.get("ASAN_OPTIONS", ""), self.MEMORY_LIMIT >> 20)
        else:
            def limit():
                resource.setrlimit(resource.RLIMIT_AS, (self.MEMORY_LIMIT, self.MEMORY_LIMIT))
        proc = subprocess.run(argv, cwd=self.dir, env=env, capture_output=True, timeout=10,
                              preexec_fn=limit)
        return proc.returncode, proc.stdout.decode("latin-1") + proc.stderr.decode("latin-1")

    def write(self, name, blob):
        with open(self.path(name), "wb") as f:
            f.write(blob)

    def sgi(self, name, xsize, ysize, zsize, storage=0, body=b"", bpc=1):
        head = bytearray(512)
        struct.pack_into(">HBBHHHH", head, 0, 474, storage, bpc, 3, xsize, ysize, zsize)
        struct.pack_into(">ii", head, 12, 0, 255)
        self.write(name, bytes(head) + body)

    def vekc3(self, name, numbers, body=b""):
        head = ("VEKC3 " + " ".join(map(str, numbers)) + "\n").encode()
        self.write(name, head.ljust(256, b"\0") + bytes(1024) + body)

    def fixtures(self):
        fx.write_tiff(self.path("wide.tif"), 4000000000, 1, [bytes(256)], 8, 1, 3, colormap=[0] * 768)
        fx.write_tiff(self.path("square.tif"), 65536, 65536, [bytes(64)], 8, 3, 2)
        fx.write_tiff(self.path("short.tif"), 64, 64, [bytes(64)] * 64, 8, 1, 1)
        with open(self.path("short.tif"), "r+b") as f:
            f.truncate(os.path.getsize(self.path("short.tif")) - 1)
        self.sgi("big.sgi", 65535, 65535, 4, body=bytes(4096))
        self.sgi("deep.sgi", 64, 64, 65535, body=bytes(4096))
        self.sgi("short.sgi", 64, 64, 3, body=bytes(64 * 64 * 3 - 1))
        # Run-length coded: the row table points past the end of the file.
        self.sgi("rows.sgi", 4, 1, 1, storage=1, body=struct.pack(">II", 0x7FFFFF00, 16) + bytes(16))
        self.sgi("clip.00001.sgi", 65535, 65535, 3)
        self.write("wide.vek", b"1073741824 4 4 1 0\n".ljust(256, b"\0") + bytes(64))
        self.write("square.vek", b"46341 46341 4 1 0\n".ljust(256, b"\0") + bytes(64))
        self.write("short.vek", b"640 486 4 1 0\n".ljust(256, b"\0") + bytes(640 * 486 * 4 - 1))
        self.write("wide.mv", struct.pack(">8i", 0x7FFF0018, 2, 0, 32 + 64, 1, 0, 0, 0) + bytes(64))
        self.write("long.mv", struct.pack(">8i", 16, 16, 0, 0x7FFFFFF0, 1, 0, 0, 0) + bytes(1024))
        fx.write_esd(self.path("wide.esd"), 9000, 2, [], [(0, 0, 0)] * 256)
        fx.write_esd(self.path("short.esd"), 10, 10, [], [(0, 0, 0)] * 256)
        with open(self.path("short.esd"), "r+b") as f:
            f.truncate(300)
        gif = bytearray(b"GIF89a" + struct.pack("<HHBBB", 1, 1, 0x80, 0, 0) + bytes(6))
        gif += b"," + struct.pack("<HHHHB", 0, 0, 65535, 65535, 0) + bytes((2, 2, 0x4C, 1, 0)) + b";"
        self.write("big.gif", bytes(gif))
        self.vekc3("tall.vekc3", [16, 8192, 4, 1, 1, 1])
        self.vekc3("wide.vekc3", [10000, 4, 4, 1, 1, 1], bytes(16))

    def test_every_reader_refuses_at_once_in_little_memory(self):
        self.fixtures()
        cases = [
            ("pixpack", ["wide.tif", "o.vekc3", 50], "pixpack: Can't handle 4000000000 x 1 pictures"),
            ("pixin", ["wide.tif", "o.vek", 50], "pixin: Can't handle 4000000000 x 1 pictures"),
            ("pixin", ["square.tif", "o.vek", 50], "pixin: Can't handle 65536 x 65536 pictures"),
            ("pixin", ["short.tif", "o.vek", 50], "pixin: image data past the end of the file"),
            ("rgbin", ["big.sgi", "o.vek"], "could not open 'big.sgi' for read."),
            ("rgbin", ["deep.sgi", "o.vek"], "could not open 'deep.sgi' for read."),
            ("rgbin", ["short.sgi", "o.vek"], "could not open 'short.sgi' for read."),
            ("rgbcrop", ["-i", "rows.sgi", "-o", "o.vek", "-X", 1, "-Y", 1, "-W", 1, "-H", 1],
             "could not open 'rows.sgi' for read."),
            ("framepack", ["clip", 1], "could not open 'clip.00001.sgi' for read."),
            ("rgbout", ["wide.vek", "o.sgi"], "VekIO::InitAMap() Bad header in: wide.vek"),
            ("imgcrop", ["-i", "square.vek", "-o", "o.vek", "-a", 1], "imgcrop: Bad input file: square.vek"),
            ("rgbout", ["short.vek", "o.sgi"], "VekIO::InitAMap() Bad header in: short.vek"),
            ("frameunpack", ["wide.mv", "o"], "VekIO::InitAMap() Bad header in: wide.mv"),
            ("frameunpack", ["long.mv", "o"], "VekIO::InitAMap() Bad header in: long.mv"),
            ("satin", ["wide.esd", "o.vek"], ": Invalid input ESD file: wide.esd"),
            ("satpack", ["-v", "-i", "short.esd", "-o", "o.vekc3"], "EsdIn::ReadESDHeader(): File shorter than its header."),
            ("satdump", ["short.esd", "o.sgi"], ": Invalid input ESD file: short.esd"),
            ("palin", ["-i", "big.gif", "-o", "o.vek"], "gifread: picture of 65535 x 65535 pixels is too large"),
            (DECODER, ["tall.vekc3", "o.pam"], "CompressedVEKIO3::InitMap(): NOT A VEK-Compressed file."),
            (DECODER, ["wide.vekc3", "o.pam"], "CompressedVEKIO3::InitMap(): NOT A VEK-Compressed file."),
        ]
        outputs = [self.path(made) for made in ("o.vekc3", "o.vek", "o.sgi", "o.00001.sgi", "o.pam", "clip.mv")]
        for name, args, text in cases:
            with self.subTest(tool=os.path.basename(name), args=args):
                status, out = self.run_limited([os.path.join(BIN, name)] + [str(a) for a in args])
                made = [path for path in outputs if os.path.exists(path)]
                for path in made:
                    os.unlink(path)
                self.assertEqual(status, 1 if name == DECODER else 0, out)
                self.assertIn(text, out)
                for failed_allocation in (": not enough memory.", "gifread: not enough memory for image",
                                          "No memory left"):
                    self.assertNotIn(failed_allocation, out)
                self.assertEqual(made, [])


class UsageTest(ToolCase):
    """Usage texts and failure exits of every tool."""

    def test_usage_and_failures(self):
        cases = [
            ("rgbin", [], "inImage.rgb outImage.vek [PercentAlpha]"),
            ("rgbin", ["none.sgi", "o.vek"], "could not open 'none.sgi' for read."),
            ("pixin", ["a", "b"], "usage: pixin inimage.tif image.rgb PercentAlpha [x y w h]"),
            ("pixin", ["none.tif", "o.vek", "50"], "pixin: can't open none.tif"),
            ("satin", ["x"], "Alpha: 0 to 100 or -1 (-1 means No alpha channel.)"),
            ("satin", ["none.esd", "o.vek"], ": Invalid input ESD file: none.esd"),
            ("palin", ["-i", "a.gif"], "Usage: palin -i image.gif -o image.rgb [-a iPercentOpaque]\n"
                                       "                         [-c ColorTbl.gif] [-s X,Y,Wid,Hgt]\n\n"),
            ("palin", ["-i", "a.gif", "-o", "b", "-s", "1,2,3"], "-s X Y Wid Hgt : sub image"),
            ("palin", ["-i", "a.gif", "-o", "b", "-c"], "Usage: palin"),
            ("palin", ["-i", "", "-o", "b.vek"], "palin: Bad input file names."),
            ("palin", ["-i", "none.gif", "-o", "b.vek"], "palin: can't open input GIF file: none.gif"),
            ("rgbcrop", ["-i", "a", "-o", "b", "-X", "1"], "Usage: rgbcrop [-a alpha_value] -i inImage.vek"),
            ("rgbcrop", ["-i", "a", "-o", "b", "-X", "1", "-Y", "1", "-W", "1", "-H", "1"],
             "could not open 'a' for read."),
            ("imgcrop", ["-i", "a", "-o", "b"], "Usage: imgcrop [-a alpha_value] -i inImage.vek"),
            ("imgcrop", ["-i", "a", "-o", "b", "-s", "1,2"], "CX = CenterX, Cy = CenterY"),
            ("rgbout", ["a"], "inImage.vek outImage.rgba [PercentAlpha]"),
            ("rgbout", ["none.vek", "o.sgi"], "VekIO::InitAMap() File failed for: none.vek"),
            ("satdump", ["a"], ": infile.esd outfile.rgb [%Alpha]"),
            ("framepack", ["a"], "inImage_prefix fileCount"),
            ("framepack", ["none", "2"], "could not open 'none.00001.sgi' for read."),
            ("frameunpack", ["a"], "inImage.mv outImage_prefix"),
            ("satpack", ["-x"], "usage: cmd [-i<input esd file>][-o<output vekc3 file>]"),
            ("satpack", ["-i", "none.esd", "-o", "o.vekc3"], ": Invalid input ESD file: none.esd"),
            ("pixpack", ["a", "b"], "usage: pixpack inimage.tif image.rgb PercentAlpha"),
            ("pixpack", ["none.tif", "o", "50"], "pixpack: can't open none.tif"),
        ]
        for name, args, text in cases:
            with self.subTest(tool=name, args=args):
                out = self.run_tool(name, *args, status=FAILED)
                self.assertIn(text, out)
        self.assertFalse(os.path.exists(self.path("b")))
        self.assertFalse(os.path.exists(self.path("o.vekc3")))


class InputKindTest(ToolCase):
    """The converters read only plain files: a FIFO or device named as an
    input is refused at once with a message, and a descriptor handed over
    as /dev/fd/N that is open on a plain file is read."""

    def run_quick(self, argv, pass_fds=()):
        # A converter held in the open of a FIFO is ended by the timeout.
        proc = subprocess.run([os.path.join(BIN, argv[0])] + argv[1:], cwd=self.dir, env=self.env,
                              capture_output=True, timeout=20, pass_fds=pass_fds)
        return proc.returncode, proc.stdout.decode("latin-1") + proc.stderr.decode("latin-1")

    def test_fifos_and_devices_are_refused_and_handed_descriptors_read(self):
        fifo = self.path("in.fifo")
        os.mkfifo(fifo)
        gif = self.path("pic.gif")
        self.run_deb(CONVERT, "-size", "8x6", "gradient:red-blue", "+dither", "-colors", "8", gif)
        tif = self.path("pic.tif")
        self.run_deb(CONVERT, "-size", "8x6", "gradient:red-blue", "+dither", "-colors", "8", "-type", "Palette",
                     tif)
        sgi = self.path("pic.rgb")
        self.run_deb(CONVERT, "-size", "8x6", "gradient:red-blue", "-depth", "8", "sgi:" + sgi)
        for source in (fifo, "/dev/null"):
            cases = [(["palin", "-i", source, "-o", "o.vek"], FAILED),
                     (["rgbin", source, "o.vek"], FAILED),
                     (["pixpack", source, "o.vek", "50"], FAILED),
                     (["pixin", source, "o.vek", "50"], FAILED),
                     (["rgbcrop", "-i", source, "-o", "o.vek", "-X", "1", "-Y", "1", "-W", "2", "-H", "2"], FAILED),
                     # A colour table that is not a plain file leaves the picture's own.
                     (["palin", "-i", gif, "-o", "t.vek", "-c", source], CONVERTED)]
            for argv, status in cases:
                with self.subTest(argv=argv):
                    got, out = self.run_quick(argv)
                    self.assertEqual(got, status, out)
                    self.assertIn("%s: not a plain file." % source, out)
                    self.assertFalse(os.path.exists(self.path("o.vek")))
        for name, argv in (("palin", ["-i", "IN", "-o", "o.vek"]), ("rgbin", ["IN", "o.vek"]),
                           ("pixpack", ["IN", "o.vek", "50"]), ("pixin", ["IN", "o.vek", "50"])):
            with self.subTest(tool=name):
                picture = {"palin": gif, "rgbin": sgi, "pixpack": tif, "pixin": tif}[name]
                fd = os.open(picture, os.O_RDONLY)
                try:
                    got, out = self.run_quick([name] + [("/dev/fd/%d" % fd if a == "IN" else a) for a in argv],
                                              pass_fds=(fd,))
                finally:
                    os.close(fd)
                self.assertEqual(got, CONVERTED, out)
                os.unlink(self.path("o.vek"))


def main():
    global BIN, DECODER
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--decoder", required=True)
    args, rest = parser.parse_known_args()
    BIN, DECODER = args.bin, args.decoder
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
