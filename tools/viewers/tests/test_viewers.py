#!/usr/bin/env python3
"""The image viewers run on a private Xvfb started and stopped by each test.
Their windows are read back with xwd (through netpbm) and compared with the
source pictures; keys and mouse clicks are sent with xdotool.

    test_viewers.py --bin DIR [TestClass ...]
"""

import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "imagetools", "tests"))
import fixtures  # noqa: E402  (the image tools' netpbm reader)

BIN = ""
STRIP = 50          # information strip below bitview's picture area
AREA_W, AREA_H = 640, 486
WIN_H = AREA_H + STRIP
YELLOW = (255, 255, 76)     # bitview's selection outline
STRIP_BLUE = (26, 26, 76)


def tool(name):
    path = os.path.join("/usr/bin", name)
    return path if os.path.exists(path) else (shutil.which(name) or name)


def picture(width, height, channels, seed):
    """Rows top first of colour runs; alpha varies when channels is 4."""
    rnd = random.Random(seed)
    out = bytearray()
    for _ in range(height):
        x = 0
        while x < width:
            run = rnd.choice((1, 2, 3, 7))
            px = [rnd.randrange(256) for _ in range(channels)]
            for _ in range(min(run, width - x)):
                out += bytes(px)
            x += run
    return bytes(out)


def write_vek(path, width, height, channels, rows_top_first, five_numbers=True):
    head = ("%d %d %d 1 0\n" if five_numbers else "%d %d %d 1\n") % (width, height, channels)
    n = width * channels
    rows = [rows_top_first[y * n:(y + 1) * n] for y in range(height)]
    with open(path, "wb") as f:
        f.write(head.encode().ljust(256, b"\0"))
        f.write(b"".join(reversed(rows)))


def read_vek(path):
    """(width, height, depth, header numbers, rows top first) of an image file."""
    with open(path, "rb") as f:
        data = f.read()
    numbers = [int(t) for t in data[:256].split(b"\0")[0].split()]
    w, h, d = numbers[:3]
    n = w * d
    rows = [data[256 + y * n:256 + (y + 1) * n] for y in range(h)]
    return w, h, d, numbers, b"".join(reversed(rows))


def crop(rows_top_first, width, height, channels, x, y_bottom, w, h):
    """The w x h rectangle whose lower-left pixel is (x, y_bottom) counted from the bottom."""
    n = width * channels
    out = bytearray()
    for yt in range(height - y_bottom - h, height - y_bottom):
        out += rows_top_first[yt * n + x * channels:yt * n + (x + w) * channels]
    return bytes(out)


def write_vekc3(path, width, height, channels, palette, indices_top_first, top_first_file):
    """A compressed image with the colours of `palette` (n entries of RGBA)
    all in use: colour k owns s = 256 / n table slots, runs coded as the
    reader expects."""
    n = len(palette)
    s = 256 // n
    table = bytearray()
    for colour in palette:
        table += bytes(colour) * s
    table += b"\xff" * (1024 - len(table))
    rows = [indices_top_first[y * width:(y + 1) * width] for y in range(height)]
    if not top_first_file:
        rows.reverse()
    coded_rows = []
    for row in rows:
        coded = bytearray()
        x = 0
        while x < width:
            k, run = row[x], 1
            while x + run < width and row[x + run] == k:
                run += 1
            if run < s:
                coded.append(k * s + run)
            elif run < 256:
                coded += bytes((k * s, run))
            else:
                coded += bytes((k * s, 0, run % 256, run // 256))
            x += run
        coded_rows.append(bytes(coded))
    head = ("VEKC3 %d %d %d 1 %d %d\n" % (width, height, channels, 1 if top_first_file else 0, n)).encode()
    offset = 256 + 1024 + 4 * height
    index = bytearray()
    for coded in coded_rows:
        index += struct.pack(">i", offset)
        offset += len(coded)
    with open(path, "wb") as f:
        f.write(head.ljust(256, b"\0") + bytes(table) + bytes(index) + b"".join(coded_rows))


class Screen:
    """Pixels of an X window grabbed with xwd, top row first, RGB."""

    def __init__(self, ppm):
        grabbed = fixtures.parse_pnm(ppm)
        assert grabbed.channels == 3
        self.width, self.height, self.data = grabbed.width, grabbed.height, grabbed.data

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])


class ViewerCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="viewers-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.env = dict(os.environ, TMPDIR=self.dir)
        self.env.pop("XAUTHORITY", None)
        self.procs = []
        self._start_xvfb()

    def _start_xvfb(self):
        """Xvfb on a display number of its own, reported when it is ready.
        The number is named, not left to -displayfd's scan: a scanning server
        binds and unlinks the socket paths of displays it then finds taken,
        which can cut a running server of another test off its clients. A
        server started on a named display that is taken ends without
        touching the running one, and another number is tried. The server
        does not reset when its last client leaves: a reset drops the
        connections still being set up, such as a viewer's while xdotool
        looks for it."""
        rnd = random.Random()
        for _ in range(50):
            display = rnd.randrange(100, 30000)
            read_end, write_end = os.pipe()
            proc = subprocess.Popen(
                [tool("Xvfb"), ":%d" % display, "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=self.dir)
            os.close(write_end)
            with os.fdopen(read_end, "rb") as r:
                number = r.readline().strip()
            if number:
                self.xvfb = proc
                self.addCleanup(self._stop, proc)
                self.env["DISPLAY"] = ":" + number.decode()
                return
            proc.wait()
        self.fail("Xvfb did not start")

    def _stop(self, proc):
        """SIGTERM and wait: an X server stopped this way removes its lock file
        and socket, which a killed one leaves for the next server to race over."""
        if proc.poll() is None:
            proc.terminate()
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        if proc.stdout:
            proc.stdout.close()

    def path(self, name):
        return os.path.join(self.dir, name)

    def start(self, name, *args):
        proc = subprocess.Popen([os.path.join(BIN, name)] + [str(a) for a in args], cwd=self.dir, env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.addCleanup(self._stop, proc)
        return proc

    def x(self, *argv):
        out = subprocess.run([tool(argv[0])] + [str(a) for a in argv[1:]], env=self.env, cwd=self.dir,
                             capture_output=True, timeout=60)
        self.assertEqual(out.returncode, 0, "%s: %s" % (argv, out.stderr.decode("latin-1")))
        return out.stdout

    def wait_for(self, what, check, limit=30.0):
        """Polls check() until it gives a true value; fails after `limit` seconds."""
        end = time.monotonic() + limit
        while True:
            result = check()
            if result:
                return result
            if time.monotonic() > end:
                self.fail("gave up waiting for " + what)
            time.sleep(0.1)

    def window(self, proc, title):
        def find():
            if proc.poll() is not None:
                self.fail("viewer ended early (status %s): %s" % (proc.returncode, proc.stdout.read().decode("latin-1")))
            out = subprocess.run([tool("xdotool"), "search", "--onlyvisible", "--name", "^%s$" % title],
                                 env=self.env, capture_output=True)
            ids = out.stdout.split()
            return int(ids[0]) if ids else None
        return self.wait_for("window " + title, find)

    def geometry(self, win):
        out = self.x("xdotool", "getwindowgeometry", "--shell", win).decode()
        values = dict(line.split("=") for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def grab(self, win):
        xwd = self.x("xwd", "-id", win, "-silent")
        pnm = subprocess.run([tool("xwdtopnm")], input=xwd, capture_output=True, check=True).stdout
        ppm = subprocess.run([tool("pamdepth"), "255"], input=pnm, capture_output=True, check=True).stdout
        return Screen(ppm)

    def grab_until(self, win, what, good):
        """The first screenshot for which good(screen) is true."""
        def attempt():
            screen = self.grab(win)
            return screen if good(screen) else None
        return self.wait_for(what, attempt)

    def keys(self, win, *names):
        """Real key events through the pointer's window (no window manager runs)."""
        x, y, w, h = self.geometry(win)
        self.x("xdotool", "mousemove", x + w - 5, y + 5)
        self.x("xdotool", "key", "--delay", "5", *names)

    def ended(self, proc, status=0):
        out = proc.communicate(timeout=30)[0].decode("latin-1")
        self.assertEqual(proc.returncode, status, out)
        return out


def picture_mismatches(screen, rows, width, height, channels, zoom_x, zoom_y, top, skip=None):
    """Window pixels of the picture area (starting at row `top`) that differ
    from the picture scaled by the zooms; checked at each image pixel's
    centre. `skip(x, y)` leaves out window pixels covered by drawings."""
    bad = []
    for yt in range(height):
        wy = top + int((yt + 0.5) * zoom_y)
        for xi in range(width):
            wx = int((xi + 0.5) * zoom_x)
            if skip and skip(wx, wy):
                continue
            i = (yt * width + xi) * channels
            want = tuple(rows[i:i + 3])
            if screen.at(wx, wy) != want:
                bad.append((xi, yt, screen.at(wx, wy), want))
    return bad


class BitViewTest(ViewerCase):
    def shown(self, proc, title):
        """The window once its first frame is on the screen. bitview shows the
        whole picture again when its window's visibility changes, so keys sent
        before that event is handled would be undone by it."""
        win = self.window(proc, title)
        self.grab_until(win, "the first frame", lambda s: s.at(635, WIN_H - 3) == STRIP_BLUE)
        return win

    def near_rect(self, llx, lly, sw, sh):
        """Window pixels within reach of the outline of the selection."""
        left, right = llx - 2, llx + sw + 2
        top, bottom = WIN_H - (lly + STRIP + sh) - 3, WIN_H - (lly + STRIP) + 2
        return lambda x, y: left <= x <= right and top <= y <= bottom

    def save(self, win, proc):
        if os.path.exists(self.path("zoom.vek")):
            os.unlink(self.path("zoom.vek"))
        self.keys(win, "s")
        return self.wait_for("zoom.vek", lambda: os.path.exists(self.path("zoom.vek"))
                             and os.path.getsize(self.path("zoom.vek")) > 256 and read_vek(self.path("zoom.vek")))

    def test_picture_doubled_with_default_selection_saved_and_shown(self):
        w, h = 320, 243
        rows = picture(w, h, 3, seed=3)
        write_vek(self.path("pic.vek"), w, h, 3, rows)
        proc = self.start("bitview", "pic.vek")
        win = self.shown(proc, "pic.vek")
        self.assertEqual(self.geometry(win), (500, 200, 640, WIN_H))
        skip = self.near_rect(270, 193, 100, 100)
        screen = self.grab_until(win, "the picture", lambda s: not picture_mismatches(
            s, rows, w, h, 3, 2.0, 2.0, 0, skip))
        # Strip, outline and its diagonal.
        self.assertEqual(screen.at(635, WIN_H - 3), STRIP_BLUE)
        self.assertEqual(screen.at(270, WIN_H - (STRIP + 193 + 50)), YELLOW)
        self.assertEqual(screen.at(370, WIN_H - (STRIP + 193 + 50)), YELLOW)
        self.assertEqual(screen.at(320, WIN_H - (STRIP + 193 + 100) - 1), YELLOW)
        self.assertEqual(screen.at(320, WIN_H - (STRIP + 193 + 50) - 1), YELLOW)

        sw, sh, sd, numbers, saved = self.save(win, proc)
        self.assertEqual(numbers, [50, 50, 3, 1])
        self.assertEqual(saved, crop(rows, w, h, 3, 135, 96, 50, 50))
        # The selection fills the picture area; the outline is gone.
        self.grab_until(win, "the enlarged selection", lambda s: not picture_mismatches(
            s, saved, 50, 50, 3, 640 / 50, 486 / 50, 0) and YELLOW not in (
                s.at(270, WIN_H - (STRIP + 193 + 50)), s.at(320, WIN_H - (STRIP + 193 + 50) - 1)))
        # Moving the selection brings the whole picture back.
        self.keys(win, "r")
        self.grab_until(win, "the picture again", lambda s: not picture_mismatches(
            s, rows, w, h, 3, 2.0, 2.0, 0, self.near_rect(271, 193, 100, 100)))
        self.keys(win, "Escape")
        self.ended(proc)

    def test_keys_move_and_size_the_selection_of_an_rgba_picture(self):
        w, h = 160, 243          # zoom 4 x 2
        rows = picture(w, h, 4, seed=5)
        write_vek(self.path("rgba.vek"), w, h, 4, rows, five_numbers=False)
        proc = self.start("bitview", "rgba.vek")
        win = self.shown(proc, "rgba.vek")
        self.keys(win, *(["r"] * 8 + ["u"] * 4 + ["W"] * 4 + ["H"] * 2 + ["plus", "plus", "minus"]))
        # corner 277, 196, size 106 x 104: pixels 69..95 x 98..150
        sw, sh, sd, numbers, saved = self.save(win, proc)
        self.assertEqual(numbers, [26, 52, 4, 1])
        self.assertEqual(saved, crop(rows, w, h, 4, 69, 98, 26, 52))
        self.grab_until(win, "the enlarged selection", lambda s: not picture_mismatches(
            s, saved, 26, 52, 4, 640 / 26, 486 / 52, 0))
        # 0 brings back the default rectangle, whatever moved it.
        self.keys(win, "l", "d", "w", "h", "0")
        sw, sh, sd, numbers, saved = self.save(win, proc)
        self.assertEqual(numbers, [25, 50, 4, 1])
        self.assertEqual(saved, crop(rows, w, h, 4, 67, 96, 25, 50))
        self.keys(win, "Escape")
        self.ended(proc)

    def test_a_save_queued_behind_a_move_shows_the_moved_selection(self):
        w, h = 160, 243          # zoom 4 x 2
        rows = picture(w, h, 4, seed=7)
        write_vek(self.path("rgba.vek"), w, h, 4, rows, five_numbers=False)
        proc = self.start("bitview", "rgba.vek")
        win = self.window(proc, "rgba.vek")
        self.grab_until(win, "the picture", lambda s: not picture_mismatches(
            s, rows, w, h, 4, 4.0, 2.0, 0, self.near_rect(270, 193, 100, 100)))
        # One batch of events: the viewer takes both keys before it draws.
        x, y, ww, _ = self.geometry(win)
        self.x("xdotool", "mousemove", x + ww - 5, y + 5)
        self.x("xdotool", "key", "--delay", "0", "r", "s")
        saved = self.wait_for("zoom.vek", lambda: os.path.exists(self.path("zoom.vek"))
                              and os.path.getsize(self.path("zoom.vek")) > 256 and read_vek(self.path("zoom.vek")))
        self.assertEqual(saved[3], [25, 50, 4, 1])
        self.assertEqual(saved[4], crop(rows, w, h, 4, 67, 96, 25, 50))  # corner 271, 193
        self.grab_until(win, "the enlarged selection", lambda s: not picture_mismatches(
            s, saved[4], 25, 50, 4, 640 / 25, 486 / 50, 0))
        self.keys(win, "Escape")
        self.ended(proc)

    def test_mouse_places_the_corner_and_up_stops_at_the_top(self):
        w, h = 64, 486           # zoom 10 x 1
        rows = picture(w, h, 3, seed=9)
        write_vek(self.path("tall.vek"), w, h, 3, rows)
        proc = self.start("bitview", "tall.vek")
        win = self.shown(proc, "tall.vek")
        # Corner to picture position 100, 480 (window row 6 from the top).
        self.x("xdotool", "mousemove", "--window", win, 100, 6, "click", "1")
        self.keys(win, *(["u"] * 10 + ["d"] * 6 + ["h"] * 99))
        sw, sh, sd, numbers, saved = self.save(win, proc)
        self.assertEqual(numbers, [10, 1, 3, 1])
        self.assertEqual(saved, crop(rows, w, h, 3, 10, 480, 10, 1))
        self.keys(win, "Escape")
        self.ended(proc)

    def test_empty_selection_saves_nothing(self):
        rows = picture(64, 48, 3, seed=1)
        write_vek(self.path("small.vek"), 64, 48, 3, rows)
        proc = self.start("bitview", "small.vek")
        win = self.shown(proc, "small.vek")
        self.keys(win, *(["w"] * 100), "s", "Escape")
        out = self.ended(proc)
        self.assertIn("bitview: empty selection, nothing saved.", out)
        self.assertFalse(os.path.exists(self.path("zoom.vek")))

    def test_missing_file_says_no_map_loaded(self):
        proc = self.start("bitview", "gone.vek")
        win = self.window(proc, "gone.vek")

        def white_text(s):
            return any(s.at(x, y) == (255, 255, 255) for y in range(WIN_H - 52 - 20, WIN_H - 52)
                       for x in range(2, 200))
        self.grab_until(win, "the notice", white_text)
        self.keys(win, "s", "Escape")
        out = self.ended(proc)
        self.assertIn("BitView::BitView() input file error: gone.vek", out)
        self.assertFalse(os.path.exists(self.path("zoom.vek")))


class RunViewTest(ViewerCase):
    PALETTE = [(0, 0, 0, 255), (255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 255, 0),
               (255, 255, 0, 255), (10, 200, 90, 255), (128, 128, 128, 255), (250, 250, 250, 255)]

    def indices(self, width, height, seed, block=1):
        rnd = random.Random(seed)
        colour = [[rnd.randrange(len(self.PALETTE)) for _ in range(0, width, block)]
                  for _ in range(0, height, block)]
        out = bytearray()
        for y in range(height):
            line = colour[y // block]
            for x in range(width):
                out.append(line[x // block])
        return bytes(out)

    def rgb(self, idx):
        return b"".join(bytes(self.PALETTE[i][:3]) for i in idx)

    def test_pictures_shown_pixel_for_pixel_in_both_row_orders(self):
        for width, height, channels, top_first in ((200, 100, 3, False), (150, 75, 4, True)):
            with self.subTest(channels=channels, top_first=top_first):
                idx = self.indices(width, height, seed=width)
                write_vekc3(self.path("p.vekc3"), width, height, channels, self.PALETTE, idx, top_first)
                proc = self.start("runview", "p.vekc3")
                win = self.window(proc, os.path.join(BIN, "runview"))
                self.assertEqual(self.geometry(win), (0, 0, width, height))
                want = self.rgb(idx)
                self.grab_until(win, "the picture", lambda s: not picture_mismatches(
                    s, want, width, height, 3, 1.0, 1.0, 0))
                self.keys(win, "a", "Escape")
                out = self.ended(proc)
                self.assertEqual(out, "reading ...: p.vekc3\np.vekc3: %d x %d x %d\n" % (width, height, channels))

    def test_wide_picture_gets_a_window_1024_wide(self):
        width, height = 2048, 1024
        idx = self.indices(width, height, seed=2, block=32)
        write_vekc3(self.path("wide.vekc3"), width, height, 3, self.PALETTE, idx, False)
        proc = self.start("runview", "wide.vekc3")
        win = self.window(proc, os.path.join(BIN, "runview"))
        self.assertEqual(self.geometry(win)[2:], (1024, 512))
        want = self.rgb(idx)

        def blocks_right(s):
            # The centre of every 32 x 32 block, halved.
            for by in range(0, height, 32):
                for bx in range(0, width, 32):
                    i = (by + 16) * width + bx + 16
                    if s.at((bx + 16) // 2, (by + 16) // 2) != tuple(want[i * 3:i * 3 + 3]):
                        return False
            return True
        self.grab_until(win, "the halved picture", blocks_right)
        self.keys(win, "Escape")
        self.assertIn("wide.vekc3: 2048 x 1024 x 3", self.ended(proc))

    def test_a_bad_row_is_reported_and_the_window_still_opens(self):
        idx = self.indices(40, 20, seed=4)
        write_vekc3(self.path("bad.vekc3"), 40, 20, 3, self.PALETTE, idx, False)
        with open(self.path("bad.vekc3"), "r+b") as f:
            f.seek(256 + 1024 + 4 * 5)        # row 5 claims a place before the rows
            f.write(struct.pack(">i", 300))
        proc = self.start("runview", "bad.vekc3")
        win = self.window(proc, os.path.join(BIN, "runview"))
        self.keys(win, "Escape")
        out = self.ended(proc)
        self.assertIn("Draw: Did not Obtain Correct sub-Rectangle: bad.vekc3\n", out)
        self.assertIn("bad.vekc3: 40 x 20 x 3\n", out)


class UsageTest(ViewerCase):
    def run_viewer(self, name, *args):
        proc = subprocess.run([os.path.join(BIN, name)] + list(args), cwd=self.dir, env=self.env,
                              capture_output=True, timeout=60)
        return proc.returncode, proc.stdout.decode("latin-1")

    def test_usage_lines_and_header_failure(self):
        bitview, runview = os.path.join(BIN, "bitview"), os.path.join(BIN, "runview")
        with open(self.path("plain.vek"), "wb") as f:
            f.write(b"640 486 3 1 0\n".ljust(256, b"\0"))
        cases = [
            ("bitview", (), "usage: %s bitmapfile.vek\n" % bitview),
            ("bitview", ("a.vek", "b.vek"), "usage: %s bitmapfile.vek\n" % bitview),
            ("runview", (), "usage: %s image.vekc3\n" % runview),
            ("runview", ("a", "b"), "usage: %s image.vekc3\n" % runview),
            ("runview", ("plain.vek",), None),
            ("runview", ("gone.vekc3",), None),
        ]
        for name, args, want in cases:
            with self.subTest(name=name, args=args):
                status, out = self.run_viewer(name, *args)
                self.assertEqual(status, 0)
                if want is None:
                    self.assertTrue(out.startswith("reading ...: %s\n" % args[0]), out)
                    self.assertTrue(out.endswith("pcCVEKio->GetHeaderInfo(): failed.\n"), out)
                else:
                    self.assertEqual(out, want)


def main():
    global BIN
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    args, rest = parser.parse_known_args()
    BIN = os.path.abspath(args.bin)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
