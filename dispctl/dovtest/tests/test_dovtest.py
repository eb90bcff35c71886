"""The test console end to end: dovtest under Xvfb (the caller runs the test
under xvfb-run) against the display-engine stand-in, keys fed on standard
input, in a temporary unit root. The records checked hold on any date."""

import os
import socket
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DOVTEST = os.environ.get("VEK_DOVTEST", "")
DISPENG = os.environ.get("VEK_DISPENG", "")
DIFREC = os.environ.get("VEK_DIFREC", "")
SEQUENCES = os.path.join(HERE, "../../tests/data/seq")
TOGGLE = "Y\\&\\0xFFE2\\0xFFC8&\\\\"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ConsoleCase(unittest.TestCase):
    """A unit root with the console's records, a page and the display-engine
    stand-in listening."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="vekdov.")
        self.addCleanup(self._tmp.cleanup)
        self.root = self._tmp.name
        for folder in ("zdn/dif", "usr/tmp", "tmp", "seq", "etc"):
            os.makedirs(os.path.join(self.root, folder))
        with open(os.path.join(SEQUENCES, "page0.ausq"), "rb") as src, \
                open(os.path.join(self.root, "seq/page0.ausq"), "wb") as dst:
            dst.write(src.read())
        with open(os.path.join(self.root, "etc/reboot"), "w") as f:
            f.write('#!/bin/sh\necho "etc-reboot $*" >> "$VEK_ROOT/stubs.log"\n')
        os.chmod(os.path.join(self.root, "etc/reboot"), 0o755)
        self.services = os.path.join(self.root, "services")
        with open(self.services, "w") as f:
            f.write("dovrik-server %d/tcp\n" % free_port())
        subprocess.run([DIFREC, "load", os.path.join(HERE, "console.rec")], env=self.env(), check=True,
                       stdout=subprocess.DEVNULL)
        self.engine = subprocess.Popen([DISPENG, "-playback", "dovrik-server", self.path("usr/tmp/dovrik_log"),
                                        self.path("usr/tmp/dispeng_commands.log")], env=self.env(),
                                       stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop_engine)
        self.assertTrue(self.engine.stdout.readline().startswith("LISTEN "))

    def stop_engine(self):
        self.engine.kill()
        self.engine.wait()
        self.engine.stdout.close()

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def env(self):
        return dict(os.environ, VEK_ROOT=self.root, VEK_SERVICES=self.services, TZ="UTC",
                    VEK_DISPENG_PLAY_MS="100")

    def console(self, keys):
        done = subprocess.run([DOVTEST], input=keys, env=self.env(), cwd=self.root, capture_output=True,
                              text=True, timeout=120)
        return done.returncode, done.stdout

    def get(self, key):
        done = subprocess.run([DIFREC, "get", key], env=self.env(), capture_output=True, text=True)
        lines = [text for text in done.stdout.splitlines() if not text.startswith("#")]
        return lines[0].split(",", 3)[3][1:-1] if done.returncode == 0 and lines else None

    def commands(self):
        try:
            with open(self.path("usr/tmp/dispeng_commands.log")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


class ConsoleTest(ConsoleCase):

    def test_keys_drive_the_engine_and_end_of_input_ends_with_0(self):
        status, out = self.console("l\nR\nS\nN\nP\nT\nN\nz\n")
        self.assertEqual(status, 0)
        self.assertEqual(out.count("Enter (L)oad, (R)un, (S)top, (P)assthru, (T)oggle, (N)o Passhtru, or (Q)uit: "), 9)
        with open(os.path.join(HERE, "../../tests/data/transcript.txt")) as f:
            page0 = [line for line in f.read().splitlines() if "\\p0" in line]
        self.assertEqual(self.commands(), ["ASSQ\\-clear\\\\", "M\\/seq\\"] + page0 + [
            "ARUN\\\\", "Y\\&\\0xff8d&\\\\", "Y\\&\\0xFF6B&\\\\", TOGGLE, TOGGLE, TOGGLE, TOGGLE])
        self.assertNotIn("unexpected return", out)
        # The almanac step, the moon phases and the pager wrote this unit's records.
        self.assertIn(self.get("loc_00000_alm_day_00_name"), ("Mon", "Tue", "No Data"))
        self.assertEqual(self.get("loc_00000_current_month") in ("Dec", "No Data"), True)
        self.assertRegex(self.get("loc_00000_day_00_sunrise_time"), r"^\d\d:\d\d$")
        self.assertIn(self.get("loc_00000_day_flag"), ("0", "1"))
        self.assertEqual(self.get("loc_00000_forecast_period"), "1")
        self.assertIn(self.get("loc_00000_moon_phase_1"), ("NEW", "FIRSTQ", "FULL", "LASTQ"))
        self.assertEqual(self.get("loc_00000_36f_num_pages"), "1")
        self.assertFalse(os.path.exists(self.path("stubs.log")))

    def test_quit_and_pairs_of_characters(self):
        # "SX" acts on S; the line feed after it pairs with the next R.
        status, out = self.console("SX\nRQ\n")
        self.assertEqual(status, 0)
        self.assertEqual(self.commands(), ["Y\\&\\0xFF6B&\\\\"])

    def test_without_display_ends_with_0(self):
        env = dict(self.env())
        env.pop("DISPLAY", None)
        done = subprocess.run([DOVTEST], input="L\n", env=env, cwd=self.root, capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0)
        self.assertIn("Paginator::Paginator(): No connection to XServer.", done.stdout)
        self.assertEqual(self.commands(), [])


if __name__ == "__main__":
    unittest.main()
