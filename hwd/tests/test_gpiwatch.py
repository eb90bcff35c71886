"""The GPI trigger end to end: the real gpiwatch against the stand-in
communication manager (or a listening socket that keeps the exact records)
and a GPI board driver played by the test at the device's path."""

import errno
import os
import socket
import struct
import threading
import queue
import unittest

from test_hwd import LIMIT, UnitCase, free_port, vw

GPIWATCH = os.environ.get("VEK_GPIWATCH", "")

READ, ARM, WAIT = 0x5A444E03, 0x5A444E01, 0x5A444E04
TRIGGER = b"CALL PE RUN; CALL PE LOAD\0"


class FakeGpi:
    """The board's driver behind the device socket. Every answer waits for
    the test: a read for the state given by read(), a wait for the byte given
    by fire(); fail() makes the next request of a code fail with an errno."""

    def __init__(self, path):
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(1)
        self.requests = queue.Queue()
        self._reads = queue.Queue()
        self._wakeups = queue.Queue()
        self._failures = {}
        self._state = 0
        self._armed = 0
        self.connection = None
        threading.Thread(target=self._serve, daemon=True).start()

    def read(self, state):
        self._reads.put(state)

    def fire(self, inputs):
        self._wakeups.put(inputs)

    def fail(self, code, error):
        self._failures[code] = error

    def request(self):
        return self.requests.get(timeout=LIMIT)

    def _receive(self, size):
        data = b""
        while len(data) < size:
            chunk = self.connection.recv(size - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def _answer(self, code, argument):
        if code in self._failures:
            return -self._failures.pop(code), 0
        if code == READ:
            self._state = self._reads.get()
            return 0, self._state
        if code == ARM:
            if self._state & argument:
                return -errno.EBUSY, 0  # an active input cannot be armed
            self._armed |= argument
            return 0, 0
        if code == WAIT:
            if not self._armed:
                return -errno.EINVAL, 0
            self._armed = 0
            return 0, self._wakeups.get()
        return -errno.ENOTTY, 0

    def _serve(self):
        try:
            self.connection, _ = self.server.accept()
        except OSError:
            return
        while True:
            request = self._receive(8)
            if request is None:
                return
            code, argument = struct.unpack(">Ii", request)
            self.requests.put((code, argument))
            result, inputs = self._answer(code, argument)
            try:
                self.connection.sendall(struct.pack(">iB", result, inputs))
            except OSError:
                return

    def close(self):
        self.server.close()
        if self.connection is not None:
            self.connection.close()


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

    def console(self, program):
        """The daemon's own lines, without the frame's start-up lines."""
        return [line for line in program.lines
                if not line.startswith(("DB_CTree", "Could not open socket for Remote console"))]


class TriggerTest(GpiCase):

    def test_input_events_reach_the_engine(self):
        manager = self.commgr()
        engine = vw.ManagerClient(manager.port)
        self.addCleanup(engine.close)
        engine.register(1, "PE")
        self.assertTrue(manager.wait_for("REGISTER PE id=1"))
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
