"""The README's run command end to end: scripts/run-unit.sh over the built
programs under a temporary root, its pictures of the page on air read back
with ffmpeg and ffprobe."""

import os
import re
import signal
import subprocess
import tempfile
import unittest

BUILD = os.environ["VEK_BUILD"]
TOP = os.environ["VEK_TOP"]
# A pixel of the demonstration page's panel clear of its texts; the test
# pattern's first bar shows there without the page.
PROBE = (50, 460)
PANEL = (13, 51, 115)
BAR = (191, 191, 191)


def pixel(png):
    data = subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-vf", "crop=1:1:%d:%d" % PROBE, "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"], check=True, stdout=subprocess.PIPE).stdout
    return tuple(data)


class RunUnit(unittest.TestCase):

    def test_the_run_leaves_pictures_of_the_page_on_air(self):
        tmp = tempfile.mkdtemp(prefix="rununit-")
        self.addCleanup(subprocess.run, ["rm", "-rf", tmp])
        env = {name: value for name, value in os.environ.items() if not name.startswith("VEK_")}
        env.update(VEK_ROOT=os.path.join(tmp, "root"), VEK_RUN_OUT=os.path.join(tmp, "out"),
                   PATH="/usr/bin:" + os.environ.get("PATH", ""))
        os.makedirs(env["VEK_ROOT"])
        # The run in a session of its own: a run that hangs is ended with
        # every program it started.
        run = subprocess.Popen([os.path.join(TOP, "scripts", "run-unit.sh"), BUILD], env=env, text=True,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        try:
            out, err = run.communicate(timeout=560)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            out, err = run.communicate()
            self.fail("run-unit.sh did not finish: " + out[-3000:] + err[-3000:])
        self.assertEqual(run.returncode, 0, out[-3000:] + err[-3000:])
        self.assertEqual(out.count("ACK PE RA"), 2, out)
        self.assertIn("LoadCommand complete - Frame Count = 120", out)
        shown = re.search(r"Graphics on air in output frames (\d+) to (\d+) \((\d+) frames of (\d+)\)", out)
        self.assertIsNotNone(shown, out)
        first, last, count, total = (int(x) for x in shown.groups())
        self.assertGreaterEqual(count, 100)
        self.assertLess(last, total - 1)
        paths = {name: path for path, name in re.findall(r"^\s+(/\S+/([\w-]+)\.(?:png|mp4)) ", out, re.M)}
        self.assertEqual(sorted(paths), ["after", "before", "on-air", "on-air-1", "on-air-2"])
        for path in paths.values():
            self.assertTrue(path.startswith(env["VEK_RUN_OUT"] + "/"), path)
        for name, colour in (("before", BAR), ("on-air-1", PANEL), ("on-air-2", PANEL), ("after", BAR)):
            self.assertEqual(pixel(paths[name]), colour, name)
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0",
                                paths["on-air"]], check=True, capture_output=True, text=True).stdout.split(",")
        start, end = (int(x) for x in re.search(r"on-air\.mp4 \(output frames (\d+) to (\d+)\)", out).groups())
        self.assertEqual(probe, ["h264", "720", "508", str(end - start + 1) + "\n"])
        self.assertLessEqual(start, first - 1)
        self.assertGreaterEqual(end, last + 1)
        # The raw output is gone; the pictures, the list of events and the
        # records they left stay.
        self.assertEqual(sorted(os.listdir(env["VEK_RUN_OUT"])),
                         ["after.png", "before.png", "events.txt", "on-air-1.png", "on-air-2.png", "on-air.mp4",
                          "onair.txt", "records.txt"])
        with open(os.path.join(env["VEK_RUN_OUT"], "events.txt")) as f:
            events = f.read()
        for event in (", HO: ", ", BUL: ", ", SAT: ", " CS_APPEND: ", "LOAD and RUN of SHOW on PE: before.png"):
            self.assertIn(event, events)
        with open(os.path.join(env["VEK_RUN_OUT"], "records.txt")) as f:
            records = f.read()
        self.assertIn('"Flood warning until 5:30 PM."', records)
        self.assertIn('"c_SHOW_product_00",0,0,"demo_cc"', records)
        self.assertIn("Found record c_flavor_SHOW", out)

        # Every daemon took part: the controller and the package installer
        # registered, the update daemon asked for the render instance's
        # pages, and the satellite frame is one the tools outside read.
        logs = os.path.join(env["VEK_ROOT"], "zdn", "log")
        with open(os.path.join(logs, "commgr.log")) as f:
            manager = f.read()
        for line in ("REGISTER VRO", "REGISTER PKG", "ROUTE UPDATE -> REND [RENDER PROD PERM]",
                     "ROUTE UPDATE -> REND [RENDER PROD SAT]", "ROUTE UPDATE -> REND [RENDER GROUP HO]"):
            self.assertIn(line, manager)
        self.assertIn("Stopped. Logs: " + logs, out)
        frame = os.path.join(env["VEK_ROOT"], "zdn", "clips", "sat", "sat.gif.vek")
        self.assertGreater(os.path.getsize(frame), 64 * 48)
        # Nothing the run started is left: the display engine's pid is in its log.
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
