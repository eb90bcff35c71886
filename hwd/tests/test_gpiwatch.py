"""The GPI trigger end to end: the real gpiwatch against the stand-in
communication manager (or a listening socket that keeps the exact records)
and a GPI board driver played by the test at the device's path (the wire
kit's stand-in)."""

import errno
import os
import time
import unittest

from test_hwd import UnitCase, free_port, vw  # also puts the wire kit on the path
from hwstandins import FakeGpi, GPI_INPUT_INTR, GPI_READ_INPUTS, GPI_WAIT_FOR_INPUT  # noqa: E402

GPIWATCH = os.environ.get("VEK_GPIWATCH", "")

READ, ARM, WAIT = GPI_READ_INPUTS, GPI_INPUT_INTR, GPI_WAIT_FOR_INPUT
TRIGGER = b"CALL PE RUN; CALL PE LOAD\0"


def wait_until(condition):
    """Whether condition() came true within the tests' limit."""
    end = time.monotonic() + vw.LIMIT
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.05)
    return True


def nice_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[16])


class GpiCase(UnitCase):

    def setUp(self):
        super().setUp()
        os.makedirs(os.path.join(self.root, "dev"))
        self.device = os.path.join(self.root, "dev/gpi")

    def driver(self):
        gpi = FakeGpi(self.device)
        self.addCleanup(gpi.close)
        return gpi

    def manager_with_engine(self, port="0"):
        """The manager on port, and PE registered with it."""
        manager = self.commgr(port)
        engine = vw.ManagerClient(manager.port)
        self.addCleanup(engine.close)
        engine.register(1, "PE")
        self.assertTrue(manager.wait_for("REGISTER PE id=1"))
        return manager, engine

    def console(self, program):
        """The daemon's own lines, without the frame's start-up lines."""
        return [line for line in program.lines
                if not line.startswith(("DB_CTree", "Could not open socket for Remote console"))]


class TriggerTest(GpiCase):

    def test_input_events_reach_the_engine(self):
        manager, engine = self.manager_with_engine()
        gpi = self.driver()
        watch = self.start(["nice", "-n", "5", GPIWATCH, "12", "GPI"])
        self.assertTrue(manager.wait_for("REGISTER GPI id=12"))
        # The start-up leaves the priority the daemon was started with.
        self.assertEqual(nice_of(watch.proc.pid), 5)

        # Input 1 already active: not armed, nothing sent.
        gpi.read(1)
        self.assertEqual(gpi.request(), (READ, 0))
        watch.wait_for("Skipping input")
        # Input 2 fires: nothing sent.
        gpi.read(0)
        self.assertEqual([gpi.request() for _ in range(3)], [(READ, 0), (ARM, 1), (WAIT, 0)])
        gpi.fire(2)
        watch.wait_for("GPI INPUT_I1_MASK not set")
        # Inputs 1 and 2 fire: one request to run and reload.
        gpi.read(0)
        self.assertEqual([gpi.request() for _ in range(3)], [(READ, 0), (ARM, 1), (WAIT, 0)])
        gpi.fire(3)
        run, load = engine.receive(), engine.receive()
        self.assertEqual((run.target, run.select, vw.nexo_text(run)), (1, "SELECT ALL", "RUN"))
        self.assertEqual((load.target, load.select, vw.nexo_text(load)), (1, "SELECT ALL", "LOAD"))
        self.assertTrue(manager.wait_for("ROUTE GPI -> PE [LOAD]"))
        # Failing requests: the loop starts again.
        gpi.fail(ARM, errno.EIO)
        gpi.read(0)
        self.assertEqual([gpi.request() for _ in range(2)], [(READ, 0), (ARM, 1)])
        watch.wait_for("ERROR: GPI_INPUT_INTR ")
        gpi.fail(WAIT, errno.EIO)
        gpi.read(0)
        self.assertEqual([gpi.request() for _ in range(3)], [(READ, 0), (ARM, 1), (WAIT, 0)])
        watch.wait_for("ERROR: GPI_WAIT_FOR_INPUT ")
        gpi.read(0)
        self.assertEqual(gpi.request(), (READ, 0))
        watch.wait_for("Initial in Byte0", count=5)

        self.assertEqual(self.console(watch), [
            "Log database HAL.errlog opened.",
            "Initial in Byte1", "DRIVER BUG!!!", "Can't enable input 1 interrupt w/ state active", "Skipping input",
            "Initial in Byte0", "GPI Input 2", "GPI INPUT_I1_MASK not set",
            "Initial in Byte0", "GPI Input 3", "GPI sent PE RUN/LOAD to YMR.",
            "Initial in Byte0", "ERROR: GPI_INPUT_INTR ",
            "Initial in Byte0", "ERROR: GPI_WAIT_FOR_INPUT ",
            "Initial in Byte0"])
        # The event log is the table of ERR records.
        self.assertTrue(os.path.exists(os.path.join(self.work, "HAL.errlog.dat")))

    def test_trigger_reaches_a_manager_started_again(self):
        """The manager is killed and started again on its port while the
        daemon waits for the input: the next trigger still reaches PE."""
        manager = self.commgr()
        gpi = self.driver()
        self.start([GPIWATCH, "12", "GPI"])
        self.assertTrue(manager.wait_for("REGISTER GPI id=12"))
        gpi.read(0)
        self.assertEqual([gpi.request() for _ in range(3)], [(READ, 0), (ARM, 1), (WAIT, 0)])
        port = manager.port
        manager.proc.kill()
        manager.stop()
        manager, engine = self.manager_with_engine(str(port))
        gpi.fire(1)
        self.assertTrue(manager.wait_for("REGISTER GPI id=12"))
        self.assertEqual([vw.nexo_text(engine.receive()) for _ in range(2)], ["RUN", "LOAD"])

    def test_a_watcher_killed_while_it_waits_takes_no_raise_along(self):
        """gpiwatch is killed while it waits for the input and started
        again: the board closes the dead opening, and the first raise after
        reaches the new gpiwatch."""
        manager, engine = self.manager_with_engine()
        gpi = self.driver()
        first = self.start([GPIWATCH, "12", "GPI"])
        gpi.read(0)
        self.assertEqual([gpi.request() for _ in range(3)], [(READ, 0), (ARM, 1), (WAIT, 0)])
        first.proc.kill()
        first.proc.wait()
        self.assertTrue(wait_until(lambda: not gpi.connections), gpi.connections)

        self.start([GPIWATCH, "12", "GPI"])
        gpi.read(0)
        self.assertEqual([gpi.request() for _ in range(3)], [(READ, 0), (ARM, 1), (WAIT, 0)])
        gpi.fire(1)
        self.assertEqual([vw.nexo_text(engine.receive()) for _ in range(2)], ["RUN", "LOAD"])
        self.assertEqual(len(gpi.connections), 1)

    def test_trigger_record(self):
        ymr = self.fake_ymr()
        gpi = self.driver()
        self.start([GPIWATCH, "12", "GPI"])
        self.assertEqual(ymr.record(), vw.Nexo(12, 0, 0, None, b"GPI\0"))
        gpi.read(0)
        gpi.fire(1)
        record = ymr.record()
        self.assertEqual(record, vw.Nexo(-1, 0, 0, "SELECT ALL", TRIGGER))
        self.assertEqual(len(record.data), 26)


class StartTest(GpiCase):

    def run_to_end(self, argv):
        watch = self.start(argv)
        status = watch.finish()
        return status, self.console(watch)

    def test_device_or_database_missing(self):
        """The daemon registers, reports what it cannot open (by the system's
        paths, not those under the root) and ends with status 1."""
        manager = self.commgr()
        no_device = "Gpi: Error opening gpi device [/dev/gpi]"
        with self.subTest("no device"):
            status, lines = self.run_to_end([GPIWATCH, "12", "GPI"])
            self.assertEqual((status, lines[-1]), (1, no_device))
            self.assertTrue(manager.wait_for("REGISTER GPI id=12"))
        with self.subTest("a plain file at the device's path"):
            open(self.device, "w").close()
            status, lines = self.run_to_end([GPIWATCH, "13", "GPI"])
            self.assertEqual((status, lines[-1]), (1, no_device))
            os.unlink(self.device)
        with self.subTest("no record database"):
            self.driver()
            os.rmdir(os.path.join(self.root, "zdn/dif"))
            status, lines = self.run_to_end([GPIWATCH, "14", "GPI"])
            self.assertEqual(status, 1)
            self.assertEqual(lines[-2:], ["Error in opening File: /zdn/dif/vek_dif., : -1",
                                          "Gpi: Error opening Dif File..."])

    def test_usage(self):
        self.use_ymr_port(free_port())
        for argv in ([GPIWATCH], [GPIWATCH, "12"]):
            status, lines = self.run_to_end(argv)
            self.assertEqual(status, 2)
            self.assertTrue(lines[0].startswith("Usage:"))


if __name__ == "__main__":
    unittest.main()
