"""The README's run command end to end: scripts/run-unit.sh over the built
programs under a temporary root, its pictures of the page and of the
bulletin's crawl on air read back with ffmpeg, ffprobe and ImageMagick, the
render instance's records with difrec."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = os.environ["VEK_BUILD"]
TOP = os.environ["VEK_TOP"]
sys.path.insert(0, os.path.join(TOP, "tests", "wirekit"))
import hwstandins  # noqa: E402
# A pixel of the demonstration page's panel clear of its texts; the test
# pattern's first bar shows there without the page.
PROBE = (50, 460)
PANEL = (13, 51, 115)
BAR = (191, 191, 191)
# The crawl's band (lines 468-505 of the picture, the width of the screen)
# in its colour, and a pixel of it the text reaches last (it comes in from
# the right).
BAND = (0, 468, 720, 38)
BAND_COLOUR = (153, 13, 13)
BAND_PROBE = (5, 500)


def pixel(png, where=PROBE):
    data = subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-vf", "crop=1:1:%d:%d" % where, "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"], check=True, stdout=subprocess.PIPE).stdout
    return tuple(data)


def crop(png, x, y, w, h):
    return "%s[%dx%d+%d+%d]" % (png, w, h, x, y)


def differing(a, b):
    """The number of pixels in which two pictures differ (ImageMagick)."""
    run = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True)
    return int(float(run.stderr.split()[0]))


def white_pixels(picture):
    """The number of pixels of the text's white (ImageMagick)."""
    return int(subprocess.run(["convert", picture, "-fuzz", "10%", "-fill", "black", "+opaque", "white",
                               "-format", "%[fx:round(mean*w*h)]", "info:"], check=True, capture_output=True,
                              text=True).stdout)


def near(colour, expected, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


class RunUnit(unittest.TestCase):

    def test_the_run_leaves_pictures_of_the_page_and_the_crawl_on_air(self):
        started = int(time.time())
        tmp = tempfile.mkdtemp(prefix="rununit-")
        self.addCleanup(subprocess.run, ["rm", "-rf", tmp])
        env = {name: value for name, value in os.environ.items() if not name.startswith("VEK_")}
        env.update(VEK_ROOT=os.path.join(tmp, "root"), VEK_RUN_OUT=os.path.join(tmp, "out"),
                   PATH="/usr/bin:" + os.environ.get("PATH", ""))
        os.makedirs(env["VEK_ROOT"])
        # The run in a session of its own: a run that hangs is ended with
        # every program it started. It runs beside a real null device of its
        # own, which every program's discard log must leave a device.
        run = subprocess.Popen([os.path.join(TOP, "tests", "wirekit", "private-dev.sh"), tmp,
                                os.path.join(TOP, "scripts", "run-unit.sh"), BUILD], env=env, text=True,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        try:
            out, err = run.communicate(timeout=1700)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            out, err = run.communicate()
            self.fail("run-unit.sh did not finish: " + out[-3000:] + err[-3000:])
        self.assertEqual(run.returncode, 0, out[-3000:] + err[-3000:])
        null = re.search(r"^null device: (.*)$", out, re.M)
        self.assertIsNotNone(null, out[-3000:])
        with self.subTest("the null device stays the node it was"):
            if null.group(1) == "not private":
                self.skipTest("no private /dev (needs root and unshare): the null device is not watched")
            # A device put in its place (even another null device) is a
            # replacement too.
            self.assertEqual(null.group(1), "character special file 1,3 kept")
        # BUILD_PERM from the render instance, LOAD and RUN, and the GPI
        # trigger's RUN and LOAD.
        self.assertEqual(out.count("ACK PE RA"), 5, out)
        self.assertIn("LoadCommand complete - Frame Count = 120", out)
        shown = re.search(r"Graphics on air in output frames (\d+) to (\d+) \((\d+) frames of (\d+)\)", out)
        self.assertIsNotNone(shown, out)
        first, last, count, total = (int(x) for x in shown.groups())
        self.assertGreaterEqual(count, 100)
        self.assertLess(last, total - 1)
        crawl = re.search(r"Crawl on air in lines 468-505 in output frames (\d+) to (\d+)", out)
        self.assertIsNotNone(crawl, out)
        crawl_first, crawl_last = (int(x) for x in crawl.groups())
        # The crawl comes before the page and stays on air after it.
        self.assertLess(crawl_first, first)
        self.assertGreater(crawl_last, last)
        paths = {name: path for path, name in re.findall(r"^\s+(/\S+/([\w-]+)\.(?:png|mp4)) ", out, re.M)}
        self.assertEqual(sorted(paths), ["after", "before", "crawl", "on-air", "on-air-1", "on-air-2"])
        for path in paths.values():
            self.assertTrue(path.startswith(env["VEK_RUN_OUT"] + "/"), path)
        for name, colour in (("before", BAR), ("crawl", BAR), ("on-air-1", PANEL), ("on-air-2", PANEL),
                             ("after", BAR)):
            self.assertEqual(pixel(paths[name]), colour, name)

        # The crawl: its band differs from the plain picture in the band's
        # rows (all of them at the band's left edge) and nowhere else, shows
        # the band's colour and the text's white, and moves; under the page
        # too.
        before = paths["before"]
        for name in ("crawl", "on-air-1", "on-air-2", "after"):
            band = differing(crop(paths[name], *BAND), crop(before, *BAND))
            self.assertGreater(band, BAND[2] * BAND[3] * 3 // 4, name)
            self.assertGreater(white_pixels(crop(paths[name], *BAND)), 20, name)
        edge = (BAND_PROBE[0], BAND[1], 1, BAND[3])
        self.assertEqual(differing(crop(paths["crawl"], *edge), crop(before, *edge)), BAND[3])
        self.assertEqual(pixel(paths["crawl"], BAND_PROBE), BAND_COLOUR)
        for top, height in ((22, BAND[1] - 22), (BAND[1] + BAND[3], 508 - BAND[1] - BAND[3])):
            rows = (0, top, 720, height)
            self.assertEqual(differing(crop(paths["crawl"], *rows), crop(before, *rows)), 0, rows)
        self.assertGreater(differing(crop(paths["on-air-1"], *BAND), crop(paths["on-air-2"], *BAND)), 1000)
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0",
                                paths["on-air"]], check=True, capture_output=True, text=True).stdout.split(",")
        start, end = (int(x) for x in re.search(r"on-air\.mp4 \(output frames (\d+) to (\d+)\)", out).groups())
        self.assertEqual(probe, ["h264", "720", "508", str(end - start + 1) + "\n"])
        self.assertLessEqual(start, crawl_first - 1)
        self.assertGreaterEqual(end, last + 1)
        # In the clip (H.264) the band is there over the page.
        index = int(re.search(r"on-air-1\.png \(output frame (\d+)\)", out).group(1)) - start
        frame = os.path.join(tmp, "clip-frame.png")
        subprocess.run(["ffmpeg", "-v", "error", "-i", paths["on-air"], "-vf", "select=eq(n\\,%d)" % index,
                        "-frames:v", "1", frame], check=True)
        self.assertTrue(near(pixel(frame), PANEL, 12), pixel(frame))
        self.assertTrue(near(pixel(frame, BAND_PROBE), BAND_COLOUR, 24), pixel(frame, BAND_PROBE))
        # The raw output is gone; the pictures, the list of events and the
        # records they left stay.
        self.assertEqual(sorted(os.listdir(env["VEK_RUN_OUT"])),
                         ["after.png", "before.png", "crawl.png", "events.txt", "on-air-1.png", "on-air-2.png",
                          "on-air.mp4", "onair.txt", "records.txt"])
        with open(os.path.join(env["VEK_RUN_OUT"], "events.txt")) as f:
            events = f.read()
        for event in (", HO: ", ", BUL: ", ", SAT: ", " CS_APPEND: ",
                      "RENDER PROD PERM: records c_PERM_* (records.txt), BUILD_PERM to PE: crawl.png",
                      "LOAD and RUN of SHOW on PE under the crawl: before.png"):
            self.assertIn(event, events)
        with open(os.path.join(env["VEK_RUN_OUT"], "records.txt")) as f:
            records = f.read()
        self.assertIn('"Flood warning until 5:30 PM."', records)
        self.assertIn('"c_SHOW_product_00",0,0,"demo_cc"', records)
        self.assertIn("Found record c_flavor_SHOWW = SHOW", out)
        # The records of the bulletin flavour the render instance wrote: one
        # crawl page, its seconds, and the first display slot pointing at the
        # stored bulletin.
        root_env = dict(env, VEK_SERVICES=os.path.join(env["VEK_ROOT"], "services"))

        def record(key):
            line = subprocess.run([os.path.join(BUILD, "tools", "difrec", "difrec"), "get", key], env=root_env,
                                  check=True, capture_output=True, text=True).stdout.splitlines()[-1]
            return line.split(",", 3)[3][1:-1]
        self.assertEqual(record("c_PERM_product_num"), "1")
        self.assertEqual(record("c_PERM_product_00"), "perm001")
        self.assertGreater(int(record("c_PERM_duration")), 1)
        self.assertEqual(record("c_PERM_product_duration_00"), record("c_PERM_duration"))
        self.assertGreaterEqual(int(record("l_PERM_last_rend_stamp")), started)
        self.assertEqual(record("l_bulletin_01_text"), "Flood warning until 5:30 PM.")
        self.assertIn('"c_PERM_product_00",0,0,"perm001"', records)
        # The weather-station poller wrote the stand-in station's reading.
        reading, calculated = hwstandins.READING, hwstandins.CALCULATED
        for key, value in (("temperature", reading["temperature"]), ("humidity", reading["humidity"]),
                           ("wind_direction", reading["direction"]), ("pressure", reading["pressure"]),
                           ("mtd_precip", reading["rain"].strip()),
                           ("dew_point_temperature", calculated["dew_point"])):
            self.assertEqual(record("loc_sensors_" + key), str(value), key)
        self.assertIn('"loc_sensors_temperature",0,0,"%d"' % reading["temperature"], records)
        self.assertIn("sensors: records loc_sensors_* (records.txt)", events)

        # Every daemon took part: the controller and the package installer
        # registered, the update daemon asked for the render instance's
        # pages, and the satellite frame is one the tools outside read.
        logs = os.path.join(env["VEK_ROOT"], "zdn", "log")
        with open(os.path.join(logs, "commgr.log")) as f:
            manager = f.read()
        for line in ("REGISTER VRO", "REGISTER PKG", "REGISTER REND", "ROUTE UPDATE -> REND [RENDER PROD PERM]",
                     "ROUTE UPDATE -> REND [RENDER PROD SAT]", "ROUTE UPDATE -> REND [RENDER GROUP HO]",
                     "REGISTER GPI id=12"):
            self.assertIn(line, manager)
        # The GPI trigger's words, once the page has run: PE takes the RUN
        # as a repeat and refuses the LOAD without a name, so the output
        # checked above stands.
        self.assertEqual(re.findall(r"ROUTE GPI -> (\S+ \[\w+\])", manager), ["PE [RUN]", "PE [LOAD]"])
        self.assertIn("Ignoring LOAD with no args", out)
        self.assertIn("gpiwatch: RUN and LOAD routed to PE", events)
        self.assertEqual(manager.count("ROUTE REND -> PE [BUILD_PERM]"), 1)
        with open(os.path.join(logs, "render.out")) as f:
            render = f.read()
        for command in ("RENDER GROUP HO", "RENDER PROD PERM", "RENDER PROD SAT"):
            self.assertIn("Received command = %s." % command, render)
        self.assertIn("Stopped. Logs: " + logs, out)
        frame = os.path.join(env["VEK_ROOT"], "zdn", "clips", "sat", "sat.gif.vek")
        self.assertGreater(os.path.getsize(frame), 64 * 48)
        # The render instance's satellite movie: the loop's four frames of
        # fifteen fields, the satellite image (a gradient from navy at the top
        # to white) filling the loop's 320 x 240 pixels at the lower left over
        # the base map's colour.
        movie = os.path.join(env["VEK_ROOT"], "zdn", "movies", "sat.mv")
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", movie],
                               check=True, capture_output=True, text=True).stdout
        self.assertEqual(probe, "mjpeg,720,480,60\n")
        self.assertIn("  mjpeg,720,480,60\n", out)
        loop = os.path.join(tmp, "loop.png")
        subprocess.run(["ffmpeg", "-v", "error", "-i", movie, "-vf", "select=eq(n\\,30)", "-frames:v", "1", loop],
                       check=True)

        def brightness(x, y, w, h):
            return float(subprocess.run(["convert", crop(loop, x, y, w, h), "-colorspace", "gray", "-format",
                                         "%[fx:mean]", "info:"], check=True, capture_output=True, text=True).stdout)
        self.assertLess(brightness(0, 240, 320, 24), 0.3)
        self.assertGreater(brightness(0, 456, 320, 24), 0.7)
        self.assertLess(brightness(320, 240, 400, 240), 0.02)
        # Nothing the run started is left: the stand-ins of the station and
        # the GPI board took their devices away, and the display engine's pid
        # is in its log.
        for device in ("ttym2", "gpi"):
            self.assertFalse(os.path.lexists(os.path.join(env["VEK_ROOT"], "dev", device)), device)
        with open(os.path.join(env["VEK_ROOT"], "usr", "tmp", "dovrik_log")) as f:
            engines = [int(line.split("msgqid:")[1]) for line in f if "msgqid:" in line]
        self.assertEqual(len(engines), 1)
        try:
            with open("/proc/%d/stat" % engines[0]) as f:
                self.assertEqual(f.read().split(")")[1].split()[0], "Z")
        except FileNotFoundError:
            pass


if __name__ == "__main__":
    unittest.main()
