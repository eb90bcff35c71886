"""The hardware-daemon base and the line sender end to end: the real
programs against the stand-in communication manager, or against a plain
listening socket that records the exact bytes they send, in a temporary unit
root."""

import fcntl
import os
import queue
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

sys.path.insert(0, os.environ.get("VEK_WIREKIT", os.path.join(os.path.dirname(__file__), "../../tests/wirekit")))
import vekwire as vw  # noqa: E402

HALDEMO = os.environ.get("VEK_HALDEMO", "")
PKTSEND = os.environ.get("VEK_PKTSEND", "")
COMMGR = os.environ.get("VEK_COMMGR", "")
LIMIT = vw.LIMIT
NOT_CONNECTED = "Warning: HAL's connection to YMR not yet opened."


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Program:
    """A program of the unit run in the test's root, its output read line by line."""

    def __init__(self, argv, env, cwd, stdin_text=None):
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, bufsize=1, preexec_fn=vw.ending_with_test())
        self.lines = []
        self._queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        if stdin_text is not None:
            self.proc.stdin.write(stdin_text)
            self.proc.stdin.close()

    def _read(self):
        for line in self.proc.stdout:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def wait_for(self, wanted, count=1):
        """Reads output until wanted has been seen count times."""
        end = time.monotonic() + LIMIT
        while self.lines.count(wanted) < count:
            try:
                line = self._queue.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                raise AssertionError("no %r in %r" % (wanted, self.lines[-30:]))
            self.lines.append(line)

    def count(self, wanted):
        """How many output lines so far equal wanted; what has come is read
        without waiting."""
        vw.take_lines(self._queue, self.lines)
        return self.lines.count(wanted)

    def wait_for_prefix(self, prefix, count=1):
        """Reads output until count lines starting with prefix have been seen."""
        end = time.monotonic() + 2 * LIMIT
        while sum(line.startswith(prefix) for line in self.lines) < count:
            try:
                line = self._queue.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                raise AssertionError("no %r in %r" % (prefix, self.lines[-30:]))
            self.lines.append(line)

    def command(self, line, answer_prefix):
        """Sends one command line and returns the first answer line that starts with answer_prefix."""
        start = len(self.lines)
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        end = time.monotonic() + LIMIT
        while True:
            for text in self.lines[start:]:
                if text.startswith(answer_prefix):
                    return text
            line = self._queue.get(timeout=max(0.01, end - time.monotonic()))
            if line is None:
                raise AssertionError("ended before %r" % answer_prefix)
            self.lines.append(line)

    def quit(self):
        """Ends a command-driven program with QUIT; its exit status."""
        self.proc.stdin.write("QUIT\n")
        self.proc.stdin.close()
        return self.finish()

    def output_since(self, start):
        return self.lines[start:]

    def finish(self):
        """Waits for the end; the exit status. All output is in lines."""
        status = self.proc.wait(timeout=LIMIT)
        while True:
            line = self._queue.get(timeout=LIMIT)
            if line is None:
                break
            self.lines.append(line)
        return status

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except (OSError, ValueError):
                pass


class FakeYmr:
    """A listening socket in place of YMR that keeps every record sent to it,
    taking one connection after another."""

    def __init__(self, port=0):
        self.server = socket.create_server(("127.0.0.1", port))
        self.port = self.server.getsockname()[1]
        self.records = queue.Queue()
        self.connection = None
        # Set while no reader is in the current connection.
        self._reader_left = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            self._reader_left.clear()
            self.connection = connection
            self._read(connection)
            self._reader_left.set()

    def _read(self, connection):
        buffer = b""
        reassembler = vw.Reassembler()
        while True:
            try:
                chunk = connection.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            buffer += chunk
            while len(buffer) >= 2 and len(buffer) >= 2 + struct.unpack(">H", buffer[:2])[0]:
                n = struct.unpack(">H", buffer[:2])[0]
                raw = reassembler.add(buffer[2:2 + n])
                buffer = buffer[2 + n:]
                if raw is not None:
                    self.records.put(vw.nexo_decode(raw))

    def record(self):
        return self.records.get(timeout=LIMIT)

    def reset_after_sending(self, data):
        """Sends data and, once the peer's side has taken all of it, resets
        the connection: the peer reads the data, then every send it tries
        fails."""
        self.connection.sendall(data)
        end = time.monotonic() + LIMIT
        while struct.unpack("i", fcntl.ioctl(self.connection, termios.TIOCOUTQ, b"\0" * 4))[0] > 0:
            if time.monotonic() > end:
                raise AssertionError("the peer did not take the data")
            time.sleep(0.01)
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        # The reader's recv returns; once the reader has left the socket the
        # close is its last use and resets it at once (a reader still in recv
        # would hold the socket open, and on a busy machine the peer's next
        # sends would still go through).
        self.connection.shutdown(socket.SHUT_RD)
        if not self._reader_left.wait(LIMIT):
            raise AssertionError("the reader did not leave the connection")
        self.connection.close()

    def hang_up(self):
        self.connection.shutdown(socket.SHUT_RDWR)
        self.connection.close()

    def close(self):
        self.server.close()
        if self.connection is not None:
            try:
                self.connection.close()
            except OSError:
                pass


class UnitCase(unittest.TestCase):
    """A unit root with a services file; YMR is wherever the test puts it."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="vekhwd.")
        self.addCleanup(self._tmp.cleanup)
        self.root = self._tmp.name
        self.work = os.path.join(self.root, "work")
        # The program folder is there from the start, as on a unit: the
        # daemons may start programs only from the program folders that
        # were there when they confined themselves.
        for folder in ("zdn/dif", "zdn/log", "zdn/bin", "work"):
            os.makedirs(os.path.join(self.root, folder))
        self.console_port = free_port()  # no console agent listens there

    def use_ymr_port(self, port):
        self.services = os.path.join(self.root, "services")
        with open(self.services, "w") as f:
            f.write("vekc %d/tcp\n" % self.console_port)
            f.write("vek_client_ymr %d/tcp\n" % port)

    def env(self):
        return dict(os.environ, VEK_ROOT=self.root, VEK_SERVICES=self.services, PWD=self.work)

    def start(self, argv, stdin_text=None):
        program = Program(argv, self.env(), self.work, stdin_text)
        self.addCleanup(program.stop)
        return program

    def fake_ymr(self):
        ymr = FakeYmr()
        self.addCleanup(ymr.close)
        self.use_ymr_port(ymr.port)
        return ymr

    def commgr(self, port="0"):
        manager = vw.Commgr(COMMGR, os.path.join(self.root, "zdn/log/commgr.log"), port)
        self.addCleanup(manager.stop)
        self.use_ymr_port(manager.port)
        return manager


class RegistrationTest(UnitCase):

    def test_registration_record(self):
        long_name = "N" * 1500
        cases = [
            ("12", "GPI", 12, b"GPI\0"),
            ("-3", "UPDATE", -3, b"UPDATE\0"),
            ("x7", "PKT", 0, b"PKT\0"),                 # no number: identity 0
            ("99999999999", "BIG", 2147483647, b"BIG\0"),
            ("5", long_name, 5, b"N" * 1023 + b"\0"),  # cut to the name buffer
        ]
        for identity, name, target, data in cases:
            with self.subTest(identity=identity, name=name[:10]):
                ymr = self.fake_ymr()
                demo = self.start([HALDEMO, identity, name])
                record = ymr.record()
                self.assertEqual(record, vw.Nexo(target, 0, 0, None, data))
                demo.wait_for("registered")
                self.assertEqual(demo.command("STATE", "open="), "open=1 ack=[RA] params=1 command=1 parser=1")
                # An open connection is neither reopened nor given a new packet.
                self.assertEqual(demo.command("RECONNECT", "same"), "same packet=1 same socket=1")
                self.assertEqual(demo.quit(), 0)

    def test_waits_for_ymr_and_logs_the_wait(self):
        port = free_port()
        self.use_ymr_port(port)
        demo = self.start([HALDEMO, "-log", "3", "HAL"])
        demo.wait_for("Log file HAL.errlog opened.")
        demo.wait_for(NOT_CONNECTED, count=2)
        manager = self.commgr(str(port))
        self.assertTrue(manager.wait_for("REGISTER HAL id=3"))
        demo.wait_for("registered")
        self.assertEqual(demo.command("STATE", "open="), "open=1 ack=[RA] params=1 command=1 parser=0")
        with open(os.path.join(self.work, "HAL.errlog")) as f:
            self.assertIn("ERROR:" + NOT_CONNECTED, f.read())

    def test_event_log_table_gets_no_warning(self):
        port = free_port()
        self.use_ymr_port(port)
        demo = self.start([HALDEMO, "-table", "6", "GPI"])
        demo.wait_for("Log database HAL.errlog opened.")
        demo.wait_for(NOT_CONNECTED, count=2)
        manager = self.commgr(str(port))
        self.assertTrue(manager.wait_for("REGISTER GPI id=6"))
        self.assertEqual(demo.quit(), 0)
        self.assertTrue(os.path.exists(os.path.join(self.work, "HAL.errlog.dat")))
        self.assertFalse(os.path.exists(os.path.join(self.work, "HAL.errlog")))

    def test_waits_without_event_log(self):
        port = free_port()
        self.use_ymr_port(port)
        demo = self.start([HALDEMO, "4", "QUIET"])
        demo.wait_for(NOT_CONNECTED, count=2)
        manager = self.commgr(str(port))
        self.assertTrue(manager.wait_for("REGISTER QUIET id=4"))
        self.assertEqual(demo.quit(), 0)
        self.assertFalse(any("HAL.errlog" in line for line in demo.lines))
        self.assertFalse(os.path.exists(os.path.join(self.work, "HAL.errlog")))


class RecordTest(UnitCase):

    def setUp(self):
        super().setUp()
        self.manager = self.commgr()
        self.demo = self.start([HALDEMO, "9", "REC"])
        self.demo.wait_for("registered")

    def run_command(self, line, prefix):
        start = len(self.demo.lines)
        answer = self.demo.command(line, prefix)
        return answer, self.demo.output_since(start)

    def test_update_and_read_records(self):
        self.assertEqual(self.run_command("OPEN", "OpenDifFile=")[0], "OpenDifFile=1")
        answer, lines = self.run_command("GET s_missing", "GetDifRec=")
        self.assertTrue(answer.startswith("GetDifRec=-3 "))
        self.assertIn("retval = -3", lines)

        self.assertEqual(self.run_command("UPDATE s_new first value", "UpdateDifFile=")[0], "UpdateDifFile=1")
        self.assertEqual(self.run_command("GET s_new", "GetDifRec=")[0],
                         "GetDifRec=0 type=0 segment=0 expiration=0 data=[first value]")

        # An existing record is replaced, with type, segment and expiration reset.
        future = int(time.time()) + 3600
        self.run_command("PUT s_kept 5 2 %d old" % future, "Put=")
        self.assertEqual(self.run_command("UPDATE s_kept new", "UpdateDifFile=")[0], "UpdateDifFile=1")
        self.assertEqual(self.run_command("GET s_kept", "GetDifRec=")[0],
                         "GetDifRec=0 type=0 segment=0 expiration=0 data=[new]")

        # An expired record reads with an empty value; an alias leads to its record.
        self.run_command("PUT s_old 0 0 1000 stale", "Put=")
        self.assertEqual(self.run_command("GET s_old", "GetDifRec=")[0],
                         "GetDifRec=0 type=0 segment=0 expiration=1000 data=[]")
        self.run_command("PUT s_alias 0 0 0 #s_new", "Put=")
        self.assertEqual(self.run_command("GET s_alias", "GetDifRec=")[0],
                         "GetDifRec=0 type=0 segment=0 expiration=0 data=[first value]")

        # The longest key and value that fit are stored; longer ones are refused.
        key63 = "k" * 63
        value = "v" * 2047
        self.assertEqual(self.run_command("UPDATE %s %s" % (key63, value), "UpdateDifFile=")[0],
                         "UpdateDifFile=1")
        self.assertTrue(self.run_command("GET " + key63, "GetDifRec=")[0].endswith("data=[%s]" % value))
        for line in ("UPDATE %s x" % ("k" * 64), "UPDATE s_long %s" % ("v" * 2048)):
            answer, lines = self.run_command(line, "UpdateDifFile=")
            self.assertEqual(answer, "UpdateDifFile=0")
            self.assertEqual(lines[:2], ["Error Code: -10", "Error while appending a dif record."])
        self.assertTrue(self.run_command("GET s_long", "GetDifRec=")[0].startswith("GetDifRec=-3 "))

    def test_closed_table(self):
        # Closing twice releases the table once; a closed table reports -9.
        self.run_command("OPEN", "OpenDifFile=")
        self.assertEqual(self.run_command("CLOSE", "CloseDifFile=")[0], "CloseDifFile=1")
        self.assertEqual(self.run_command("CLOSE", "CloseDifFile=")[0], "CloseDifFile=1")
        answer, lines = self.run_command("GET s_any", "GetDifRec=")
        self.assertTrue(answer.startswith("GetDifRec=-9 "))
        self.assertIn("retval = -9", lines)
        answer, lines = self.run_command("UPDATE s_any x", "UpdateDifFile=")
        self.assertEqual(answer, "UpdateDifFile=0")
        self.assertEqual(lines[:2], ["Error Code: -9", "Error while appending a dif record."])
        # Opened again (also twice), the records written before are there.
        self.run_command("OPEN", "OpenDifFile=")
        self.run_command("UPDATE s_again kept", "UpdateDifFile=")
        self.assertEqual(self.run_command("OPEN", "OpenDifFile=")[0], "OpenDifFile=1")
        self.assertTrue(self.run_command("GET s_again", "GetDifRec=")[0].endswith("data=[kept]"))
        self.assertEqual(self.demo.quit(), 0)

    def test_database_that_cannot_be_opened(self):
        os.rmdir(os.path.join(self.root, "zdn/dif"))
        answer, lines = self.run_command("OPEN", "OpenDifFile=")
        self.assertEqual(answer, "OpenDifFile=0")
        self.assertIn("Error in opening File: /zdn/dif/vek_dif., : -1", lines)
        answer, lines = self.run_command("UPDATE s_x y", "UpdateDifFile=")
        self.assertEqual(answer, "UpdateDifFile=0")
        self.assertTrue(lines[0].startswith("Error Code: -"))
        self.assertEqual(lines[1], "Error while appending a dif record.")


def sent_lines(text):
    """What the line sender prints for one line it sends."""
    return ["Enter string to send", "Sending", "addr=[SELECT ALL]", "data=[%s]" % text]


class PktSendTest(UnitCase):

    def test_lines_go_out_addressed_to_all(self):
        ymr = self.fake_ymr()
        sender = self.start([PKTSEND, "7", "PKT"], "CALL PE RUN; CALL PE LOAD\n\nlast line without end")
        self.assertEqual(ymr.record(), vw.Nexo(7, 0, 0, None, b"PKT\0"))
        first = ymr.record()
        self.assertEqual(first, vw.Nexo(-1, 0, 0, "SELECT ALL", b"CALL PE RUN; CALL PE LOAD\0"))
        self.assertEqual(len(first.data), 26)
        self.assertEqual(ymr.record(), vw.Nexo(-1, 0, 0, "SELECT ALL", b"\0"))
        self.assertEqual(ymr.record(), vw.Nexo(-1, 0, 0, "SELECT ALL", b"last line without end\0"))
        self.assertEqual(sender.finish(), 1)
        out = [line for line in sender.lines if not line.startswith(("VEKAppClass::", "DB_CTree", "Could not"))]
        self.assertEqual(out, sent_lines("CALL PE RUN; CALL PE LOAD") + sent_lines("") +
                         sent_lines("last line without end") +
                         ["Enter string to send", "PktSend: Error must supply string to send"])

    def test_request_reaches_the_engine_through_the_manager(self):
        manager = self.commgr()
        engine = vw.ManagerClient(manager.port)
        self.addCleanup(engine.close)
        engine.register(1, "PE")
        self.assertTrue(manager.wait_for("REGISTER PE id=1"))
        sender = self.start([PKTSEND, "7", "PKT"], "CALL PE RUN; CALL PE LOAD\n")
        self.assertTrue(manager.wait_for("REGISTER PKT id=7"))
        run, load = engine.receive(), engine.receive()
        self.assertEqual((run.target, run.select, vw.nexo_text(run)), (1, "SELECT ALL", "RUN"))
        self.assertEqual((load.target, load.select, vw.nexo_text(load)), (1, "SELECT ALL", "LOAD"))
        self.assertEqual(sender.finish(), 1)
        self.assertTrue(manager.wait_for("ROUTE PKT -> PE [LOAD]"))

    def test_overlong_line_is_not_sent(self):
        ymr = self.fake_ymr()
        longest = "a" * 2051
        sender = self.start([PKTSEND, "7", "PKT"], "b" * 2052 + "\n" + longest + "\n" + "c" * 5000)
        ymr.record()
        self.assertEqual(ymr.record().data, longest.encode() + b"\0")
        self.assertEqual(sender.finish(), 1)
        self.assertIn("PktSend: line longer than 2051", sender.lines)
        self.assertEqual(sender.lines.count("PktSend: line not sent"), 2)
        self.assertEqual(sum(line == "Sending" for line in sender.lines), 1)

    def test_failed_send_is_reported_and_the_tool_goes_on(self):
        ymr = self.fake_ymr()
        sender = Program([PKTSEND, "7", "PKT"], self.env(), self.work)
        self.addCleanup(sender.stop)
        ymr.record()
        sender.wait_for("Enter string to send")
        ymr.hang_up()
        for text in ("one", "two", "three"):
            sender.proc.stdin.write(text + "\n")
            sender.proc.stdin.flush()
            sender.wait_for("data=[%s]" % text)
        sender.proc.stdin.close()
        self.assertEqual(sender.finish(), 1)
        self.assertIn("GPI Failed to send PE RUN/LOAD to YMR.", sender.lines)
        self.assertEqual(sender.lines[-1], "PktSend: Error must supply string to send")

    def test_usage(self):
        self.use_ymr_port(free_port())
        for argv in ([PKTSEND], [PKTSEND, "7"]):
            result = subprocess.run(argv, env=self.env(), cwd=self.work, capture_output=True, text=True,
                                    timeout=LIMIT)
            self.assertEqual(result.returncode, 2)
            self.assertIn("Usage:", result.stderr)


if __name__ == "__main__":
    unittest.main()
