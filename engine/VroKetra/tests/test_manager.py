"""The engines beside a manager that holds their commands or goes away: the
real-time engine (PE) and the render instance (REND) with the real manager,
commands sent through it before an engine is up, and the manager stopped and
started again on its port while both engines run. What they did is read back
from the engine's raw output and with ffprobe from the recorded movie.
"""

import os
import sys
import unittest

sys.path.insert(0, os.environ["VEK_WIREKIT"])
import vekwire  # noqa: E402
from test_commands import BUFFERS, LIMIT, PANEL, CommandRig, runs_of  # noqa: E402
from test_perm import BOX_MOVIE, probe_movie, start_render, wait_text, write_box  # noqa: E402
from test_vroketra import read  # noqa: E402

DROPPED = "PE|VEKVroClass:Run |Receive connection dropped out.$"


def one_run(pixels):
    """Whether the probe pixels show one run of the demonstration page and
    the pattern on air again after it."""
    return len(runs_of([p == PANEL for p in pixels])) == 1 and pixels[-1] != PANEL


class Engines:
    """A command rig with the box product in its record file, the flavor and
    the box sent through the manager, and the checks of what they did."""

    def __init__(self, test):
        self.test = test
        self.rig = CommandRig(test)
        self.raw = self.rig.path("out.raw")
        self.render_out = None
        write_box(self.rig, "box")

    def start_engine(self):
        self.rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X", VEK_VIDEO_OUT="raw:" + self.raw)

    def start_render(self):
        self.render_out = start_render(self.test, self.rig)

    def send(self):
        self.rig.send("LOAD FCST DEMO", "RUN FCST DEMO")
        self.rig.sender.send_text("CALL REND RENDER PROD box")

    def assert_served(self):
        """PE played the flavor once, on air between frames of the pattern;
        REND recorded the box; both are still up."""
        rig = self.rig
        self.test.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", 1), 1, rig.output()[-3000:])
        self.test.assertTrue(rig.wait_pixels(self.raw, one_run), rig.output()[-3000:])
        self.test.assertEqual(wait_text(self.render_out, "setting DifName l_box_last_rend_stamp", 1, rig.render),
                              1, read(self.render_out)[-3000:])
        self.test.assertEqual(probe_movie(rig, "box"), BOX_MOVIE, read(self.render_out)[-3000:])
        rig.assertRunning()
        self.test.assertIsNone(rig.render.poll(), read(self.render_out)[-3000:])


class WaitingCommands(unittest.TestCase):

    def test_commands_held_for_the_engines_are_carried_out_once_they_start(self):
        """The manager delivers what it held as soon as an engine registers:
        the engine registers only once its display list is set up."""
        engines = Engines(self)
        rig = engines.rig
        engines.send()
        for name, command in (("PE", "LOAD FCST DEMO"), ("PE", "RUN FCST DEMO"), ("REND", "RENDER PROD box")):
            self.assertTrue(rig.commgr.wait_for("QUEUE %s [%s]" % (name, command)), rig.commgr.lines)
        engines.start_engine()
        engines.start_render()
        engines.assert_served()


class ManagerRestart(unittest.TestCase):

    def test_the_engines_register_again_with_a_manager_started_again(self):
        engines = Engines(self)
        rig = engines.rig
        engines.start_engine()
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        engines.start_render()
        for registration in ("REGISTER PE id=1", "REGISTER REND id=5"):
            self.assertTrue(rig.commgr.wait_for(registration), rig.commgr.lines)

        # The manager goes; both engines lose it and wait for it to come back
        # (a connection made while it was closing down drops again).
        port = rig.commgr.port
        rig.commgr.stop()
        for out, process in ((rig.out_path, rig.engine), (engines.render_out, rig.render)):
            self.assertGreaterEqual(wait_text(out, DROPPED, 1, process), 1, read(out)[-3000:])
        rig.commgr = vekwire.Commgr(os.environ["VEK_COMMGR"], rig.commgr_log, str(port))
        for registration in ("REGISTER PE id=1", "REGISTER REND id=5"):
            self.assertTrue(rig.commgr.wait_for(registration), rig.commgr.lines)
        engines.send()
        engines.assert_served()


if __name__ == "__main__":
    unittest.main()
