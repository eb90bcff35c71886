"""The README's run command end to end: scripts/run-unit.sh over the built
programs under a temporary root, its pictures of the page on air read back
with ffmpeg and ffprobe."""

import os
import re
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
        run = subprocess.run([os.path.join(TOP, "scripts", "run-unit.sh"), BUILD], env=env, capture_output=True,
                             text=True, timeout=280)
        self.assertEqual(run.returncode, 0, run.stdout[-3000:] + run.stderr[-3000:])
        out = run.stdout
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
        # The raw output is gone; the pictures stay.
        self.assertEqual(sorted(os.listdir(env["VEK_RUN_OUT"])),
                         ["after.png", "before.png", "on-air-1.png", "on-air-2.png", "on-air.mp4"])


if __name__ == "__main__":
    unittest.main()
