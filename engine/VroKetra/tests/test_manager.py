"""The engines beside a manager that holds their commands or goes away: the
real-time engine (PE) and the render instance (REND) with the real manager,
commands sent through it before an engine is up, commands delivered to an
engine that dies before it reads them, a request the render instance makes
while the manager is away, and the manager stopped and started again on its
port while both engines run. What they did is read back from the engines'
output, the engine's raw output and with ffprobe from the recorded movie.
"""

import os
import re
import signal
import socket
import struct
import sys
import threading
import unittest

sys.path.insert(0, os.environ["VEK_WIREKIT"])
import vekwire  # noqa: E402
from test_commands import BUFFERS, LIMIT, PANEL, CommandRig, runs_of  # noqa: E402
from test_perm import (BOX_MOVIE, CRAWL_PROBE, crawl_flags, probe_movie, put_bulletin, start_render,  # noqa: E402
                       wait_text, write_box)
from test_vroketra import Rig, read  # noqa: E402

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

    def start_engine(self, on_air=True):
        """Starts PE; its frames go to the raw output when what went on air
        is checked, else nowhere."""
        self.rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X",
                       VEK_VIDEO_OUT="raw:" + self.raw if on_air else "null")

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


class DeliveredNeverRead(unittest.TestCase):

    def test_commands_delivered_to_an_engine_that_dies_go_to_its_next_start(self):
        """SNUP reaches PE's connection while PE reads nothing (held stopped,
        as a long RUN holds it), SNDN waits behind it in the manager, and PE
        is killed: the manager gives both, in order, to the next PE that
        registers."""
        engines = Engines(self)
        rig = engines.rig
        engines.start_engine(on_air=False)
        self.assertTrue(rig.commgr.wait_for("REGISTER PE id=1"), rig.commgr.lines)
        vekwire.stop_process(rig.engine.pid)
        rig.send("SNUP", "SNDN")
        for line in ("DELIVER PE [SNUP]", "QUEUE PE [SNDN]"):
            self.assertTrue(rig.commgr.wait_for(line), rig.commgr.lines)
        rig.engine.kill()
        rig.engine.wait()
        for line in ("DROP PE (connection closed)", "AGAIN PE [SNUP]"):
            self.assertTrue(rig.commgr.wait_for(line), rig.commgr.lines)
        rig.out.close()
        rig.err.close()
        engines.start_engine(on_air=False)
        self.assertEqual(rig.wait_count("PE|->SNDN", 1), 1, rig.output()[-3000:])
        output = rig.output()
        self.assertLess(output.index("PE|->SNUP"), output.index("PE|->SNDN"))


class RequestWhileTheManagerIsAway(unittest.TestCase):

    def test_build_perm_asked_for_while_the_manager_restarts_reaches_pe(self):
        """The render instance reads RENDER PROD PERM after the manager has
        gone (it was held stopped while the command reached it): its
        BUILD_PERM waits for the next manager, goes out after its new
        registration, and PE puts the bulletin's crawl on air."""
        engines = Engines(self)
        rig = engines.rig
        put_bulletin(rig)
        engines.start_engine()
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        engines.start_render()
        for registration in ("REGISTER PE id=1", "REGISTER REND id=5"):
            self.assertTrue(rig.commgr.wait_for(registration), rig.commgr.lines)

        vekwire.stop_process(rig.render.pid)
        rig.send()  # registers the sender
        rig.sender.send_text("CALL REND RENDER PROD PERM")
        self.assertTrue(rig.commgr.wait_for("DELIVER REND [RENDER PROD PERM]"), rig.commgr.lines)
        port = rig.commgr.port
        rig.commgr.stop()
        rig.render.send_signal(signal.SIGCONT)
        # The failed send is said as ever, then that the request waits.
        kept = "PE|VEKVroClass::SendRequest|CALL PE BUILD_PERM kept for the next connection to YMR.$\n"
        self.assertEqual(wait_text(engines.render_out, kept, 1, rig.render), 1, read(engines.render_out)[-3000:])
        output = read(engines.render_out)
        failed = "PE|VEKVroClass::RenderProduct|Failed to send BUILD_PERM command to YMR.\n"
        self.assertLess(output.index("sending CALL PE BUILD_PERM back to YMR.\n"), output.index(failed))
        self.assertLess(output.index(failed), output.index(kept))

        rig.commgr = vekwire.Commgr(os.environ["VEK_COMMGR"], rig.commgr_log, str(port))
        self.assertTrue(rig.commgr.wait_for("ROUTE REND -> PE [BUILD_PERM]"),
                        rig.commgr.lines + [read(engines.render_out)[-3000:]])
        self.assertEqual(rig.wait_count("PE|->BUILD_PERM", 1), 1, rig.output()[-3000:])
        self.assertTrue(rig.wait_pixels(engines.raw, lambda _: any(crawl_flags(engines.raw, CRAWL_PROBE))),
                        rig.output()[-3000:])


class ManagerGoneAfterOneRequest:
    """In the manager's place on its port: takes a connection's registration
    and its first record after it, then goes before reading anything more
    (the connection reset), as a manager killed between two requests does;
    then takes the engine's next connection and keeps its records too. The
    texts of the records after each registration, by connection."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.texts = [[], []]
        threading.Thread(target=self._serve, daemon=True).start()

    @staticmethod
    def _exactly(connection, size):
        data = b""
        while len(data) < size:
            chunk = connection.recv(size - len(data))
            if not chunk:
                raise ConnectionError("the engine closed the connection")
            data += chunk
        return data

    def _record(self, connection, reassembler):
        """One record, read frame by frame: nothing after it is taken."""
        while True:
            size = struct.unpack(">H", self._exactly(connection, 2))[0]
            raw = reassembler.add(self._exactly(connection, size))
            if raw is not None:
                return vekwire.nexo_text(vekwire.nexo_decode(raw))

    def _serve(self):
        try:
            for texts, records in zip(self.texts, (1, None)):
                connection, _ = self.server.accept()
                reassembler = vekwire.Reassembler()
                self._record(connection, reassembler)  # the registration
                while records is None or len(texts) < records:
                    texts.append(self._record(connection, reassembler))
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                connection.close()
        except OSError:
            pass

    def close(self):
        self.server.close()


class LoopingFlavorPair(unittest.TestCase):

    def test_the_looping_flavor_pair_reaches_a_manager_whole(self):
        """The engine asks for the looping flavor's LOAD and RUN on black
        input; the manager reads one request and goes. Both were in it: a
        manager that reads the request routes both, and one that goes before
        reading it gets neither (the pair waits whole)."""
        manager = ManagerGoneAfterOneRequest()
        self.addCleanup(manager.close)
        rig = Rig(self)
        with open(rig.path("services"), "w") as f:
            f.write("vek_client_ymr %d/tcp\n" % manager.port)
        rig.start("-i", "1", "-n", "PE", "-b", "8", VEK_VIDEO_IN="black")
        self.assertIsNotNone(rig.wait_output(r"PE\|Loading the looping flavor", LIMIT), rig.output()[-2000:])
        self.assertIsNotNone(rig.wait_output(re.escape(DROPPED), LIMIT),
                             rig.output()[-2000:])
        first = manager.texts[0][0]
        self.assertEqual([piece.strip() for piece in first.split(";")],
                         ["CALL PE LOAD FCST L", "CALL PE RUN FCST L"], manager.texts)


if __name__ == "__main__":
    unittest.main()
