"""The display-engine controller end to end: the real vrodov registered with
the stand-in communication manager, driving the stand-in display engine on
loopback, in a temporary unit root whose outside commands (/etc/reboot,
/sbin/reboot, /usr/bin/killall) are stubs that log their arguments."""

import os
import queue
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.environ.get("VEK_WIREKIT", os.path.join(HERE, "../../tests/wirekit")))
import vekwire as vw  # noqa: E402

VRODOV = os.environ.get("VEK_VRODOV", "")
DISPENG = os.environ.get("VEK_DISPENG", "")
COMMGR = os.environ.get("VEK_COMMGR", "")
DIFREC = os.environ.get("VEK_DIFREC", "")
LIMIT = vw.LIMIT
STUBS = {"etc/reboot": "etc-reboot", "sbin/reboot": "reboot", "usr/bin/killall": "killall"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Program:
    """A program run in the unit root, its output read line by line."""

    def __init__(self, argv, env, cwd):
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, bufsize=1, errors="replace",
                                     preexec_fn=vw.ending_with_test())
        self.lines = []
        self._queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def wait_for(self, wanted, count=1, limit=LIMIT):
        """Reads output until a line starting with wanted has been seen count times."""
        end = time.monotonic() + limit
        while sum(line.startswith(wanted) for line in self.lines) < count:
            try:
                line = self._queue.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                raise AssertionError("no %r in %r" % (wanted, self.lines[-40:]))
            self.lines.append(line)

    def count(self, wanted):
        """How many output lines so far start with wanted; what has come is
        read without waiting."""
        vw.take_lines(self._queue, self.lines)
        return sum(line.startswith(wanted) for line in self.lines)

    def finish(self, limit=LIMIT):
        status = self.proc.wait(timeout=limit)
        while True:
            line = self._queue.get(timeout=limit)
            if line is None:
                return status
            self.lines.append(line)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


def transcript_length():
    """Commands in the golden transcript of a load, a run and a stop."""
    with open(os.path.join(HERE, "data", "transcript.txt")) as f:
        return len(f.read().splitlines())


def engine_pids(lines):
    """The stand-in engines' pids from their ready lines in the engine log."""
    return [int(line.split("msgqid:")[1]) for line in lines if "msgqid:" in line]


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class ControllerCase(unittest.TestCase):
    """A unit root with the stand-ins, the records of a flavour and vrodov."""

    RECORDS = os.path.join(HERE, "data", "flavour.rec")
    SEQUENCES = os.path.join(HERE, "data", "seq")

    def setUp(self):
        self.faults = getattr(self, "faults", "")
        self._tmp = tempfile.TemporaryDirectory(prefix="vekctl.")
        self.addCleanup(self._tmp.cleanup)
        self.root = self._tmp.name
        for folder in ("zdn/bin", "zdn/dif", "zdn/log", "zdn/data/crawl", "usr/tmp", "usr/share/Dovrik/bin",
                       "etc", "sbin", "usr/bin", "tmp", "movies", "seq"):
            os.makedirs(os.path.join(self.root, folder))
        os.symlink(DISPENG, self.path("usr/share/Dovrik/bin/dovrik"))
        for stub, name in STUBS.items():
            with open(self.path(stub), "w") as f:
                f.write('#!/bin/sh\necho "%s $*" >> "$VEK_ROOT/stubs.log"\n' % name)
            os.chmod(self.path(stub), 0o755)
        for name in os.listdir(self.SEQUENCES):
            with open(os.path.join(self.SEQUENCES, name), "rb") as src, open(self.path("seq", name), "wb") as dst:
                dst.write(src.read())
        self.services = self.path("services")
        self.manager = vw.Commgr(COMMGR, self.path("zdn/log/commgr.log"), "0")
        self.addCleanup(self.manager.stop)
        with open(self.services, "w") as f:
            f.write("vekc %d/tcp\n" % free_port())
            f.write("vek_client_ymr %d/tcp\n" % self.manager.port)
            f.write("dovrik-server %d/tcp\n" % free_port())
        with open(self.path("zdn/data/crawl/crawl_02"), "w") as f:
            f.write("Second crawl")
        self.load_records(self.RECORDS)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def env(self):
        bin_dir = self.path("zdn/bin")
        env = dict(os.environ, VEK_ROOT=self.root, VEK_SERVICES=self.services, PWD=bin_dir, TZ="UTC",
                   VEK_DISPENG_PLAY_MS="100", VEK_DISPENG_FAULTS=self.faults)
        return env

    def load_records(self, path):
        subprocess.run([DIFREC, "load", path], env=self.env(), check=True, stdout=subprocess.DEVNULL)

    def put(self, key, value):
        subprocess.run([DIFREC, "put", key, value], env=self.env(), check=True, stdout=subprocess.DEVNULL)

    def get(self, key):
        done = subprocess.run([DIFREC, "get", key], env=self.env(), capture_output=True, text=True)
        if done.returncode != 0:
            return None
        line = [text for text in done.stdout.splitlines() if not text.startswith("#")][0]
        return line.split(",", 3)[3][1:-1]

    def start(self):
        mark = self.manager.mark()
        vro = Program([VRODOV, "7", "VRO"], self.env(), self.path("zdn/bin"))
        self.addCleanup(vro.stop)
        self.addCleanup(self.kill_engines)
        self.assertTrue(self.manager.wait_for("REGISTER VRO id=7", since=mark, timeout=LIMIT))
        vro.wait_for("VD|VEKVroDovAppClass::Run | Waiting for a YMR Packet.")
        return vro

    def kill_engines(self):
        for pid in engine_pids(self.read("usr/tmp/dovrik_log").splitlines()):
            if alive(pid):
                os.kill(pid, signal.SIGKILL)

    def read(self, *parts):
        try:
            with open(self.path(*parts), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def send(self, vro, command, done, acked=True):
        """Sends a command through the manager and waits for the daemon's line done."""
        mark = self.manager.mark()
        count = sum(line.startswith(done) for line in vro.lines)
        self.manager.control("SEND VRO " + command)
        vro.wait_for(done, count + 1)
        if acked:
            self.assertTrue(self.manager.wait_for("ACK VRO RA", since=mark, timeout=LIMIT))
        return mark

    def read_bytes(self, *parts):
        with open(self.path(*parts), "rb") as f:
            return f.read()

    def commands(self):
        return self.read("usr/tmp/dispeng_commands.log").splitlines()

    def stubs(self):
        return self.read("stubs.log").splitlines()


WAITING = "VD|VEKVroDovAppClass::Run | Waiting for a YMR Packet."
IGNORED = "VD|VEKVroDovAppClass::Run | SendVROCommand got RC_SENDVROCMD_IGNORED."


class TranscriptTest(ControllerCase):

    def test_load_run_stop_against_golden_transcript(self):
        vro = self.start()
        self.send(vro, "LOAD FCST Germany_Forecast", "VD|DovrikCommand::RunSequence |ARUN READY")
        with open(os.path.join(HERE, "data", "final.ausq"), "rb") as f:
            self.assertEqual(self.read_bytes("tmp/final.ausq"), f.read())
        mark = self.send(vro, "RUN FCST Germany_Forecast", "VD|DovrikCommand::StartSequence |Y DONE")
        self.assertTrue(self.manager.wait_for("TEXT VRO [BROADCAST RA]", since=mark, timeout=LIMIT))
        mark = self.send(vro, "STOP", "VD|DovrikCommand::StopSequence |Y READY")
        self.assertTrue(self.manager.wait_for("TEXT VRO [BROADCAST RA]", since=mark, timeout=LIMIT))
        with open(os.path.join(HERE, "data", "transcript.txt")) as f:
            self.assertEqual(self.commands(), f.read().splitlines())
        self.assertEqual([line for line in vro.lines if "unexpected return" in line], [])
        # The page data of the load is in the record database.
        self.assertEqual(self.get("local_current_ad_text_crawl"), "Second crawl")
        self.assertEqual(self.get("loc_00000_36f_num_pages"), "2")
        self.assertIsNotNone(self.get("loc_TESTSITE_day_00_sunrise_time"))
        self.assertEqual(self.get("loc_TESTSITE_moon_phase_1") in ("NEW", "FIRSTQ", "FULL", "LASTQ"), True)
        self.assertEqual(os.readlink(self.path("movies/radar.mv")), self.path("movies/radar_nodata.mv"))
        self.assertEqual(self.stubs(), [])


class SequencingTest(ControllerCase):

    def test_command_sequencing_and_refusals(self):
        vro = self.start()
        # Straight after start-up a RUN is a duplicate.
        self.send(vro, "RUN FCST Germany_Forecast", IGNORED)
        self.assertIn("VD|DovrikCommand::ReadSequence k_RUN dupe cmd.", vro.lines)
        cases = [
            ("LOAD", "VD|DovrikCommand::ReadSequence | Ignoring LOAD with no args"),
            ("LOAD,FCST,Germany_Forecast", "VD|DovrikCommand::ReadSequence | Ignoring non FCST cmd = FCST,Germany_Forecast"),
            ("LOAD FCST", "VD|DovrikCommand::ReadSequence | Ignoring LOAD FCST with no args"),
            ("LOAD FCST Nowhere", "VD|DovrikCommand::ReadSequence | Error finding record ="),
            ("LOAD FCST Blank", "VD|DovrikCommand::ReadSequence | Record Blank.$"),
            ("LOAD FCST " + "x" * 80, "VD|DovrikCommand::ReadSequence | Error finding record ="),
        ]
        for command, line in cases:
            with self.subTest(command=command):
                self.send(vro, command, IGNORED)
                self.assertIn(line, vro.lines)
        # An unknown word is not acknowledged.
        mark = self.manager.mark()
        self.manager.control("SEND VRO load FCST Germany_Forecast")
        vro.wait_for("VD|VEKVroDovAppClass::Run| Unknown command.$")
        # QUIT: acknowledged, recorded, not broadcast.
        self.send(vro, "QUIT", "##################### NOT A KNOWN COMMAND!")
        self.send(vro, "LOAD FCST Germany_Forecast", "VD|DovrikCommand::RunSequence |ARUN READY")
        self.send(vro, "RUN FCST Other", IGNORED)
        self.send(vro, "RUN FCST Germany_Forecast", "VD|DovrikCommand::StartSequence |Y DONE Successful")
        self.send(vro, "RUN FCST Germany_Forecast", IGNORED)
        self.assertEqual(self.manager.lines[mark:].count("TEXT VRO [BROADCAST RA]"), 1)
        self.assertNotIn("ACK VRO RA", [line for line in self.manager.lines[mark:mark + 2]])
        # KILL is acknowledged, runs the killall stub and broadcast; the daemon goes on.
        mark = self.send(vro, "KILL", "KILL: signal already posted to ymr")
        self.assertTrue(self.manager.wait_for("TEXT VRO [BROADCAST RA]", since=mark, timeout=LIMIT))
        self.assertEqual(self.stubs(), ["killall /zdn/bin/ymr /zdn/bin/YMR.start"])
        # REBOOT: sync, the reboot stub, then what KILL does; the daemon goes on.
        mark = self.send(vro, "REBOOT", "KILL: signal already posted to ymr")
        self.assertTrue(self.manager.wait_for("TEXT VRO [BROADCAST RA]", since=mark, timeout=LIMIT))
        self.assertEqual(self.stubs(), ["killall /zdn/bin/ymr /zdn/bin/YMR.start", "reboot ",
                                        "killall /zdn/bin/ymr /zdn/bin/YMR.start"])
        self.assertIsNone(vro.proc.poll())

    def test_reload_restarts_engine_and_sigusr1_leaves_nothing(self):
        self.put("c_dovrik_reloads", "0")
        vro = self.start()
        self.send(vro, "LOAD FCST Germany_Forecast", "VD|DovrikCommand::RunSequence |ARUN READY")
        self.send(vro, "RUN FCST Germany_Forecast", "VD|DovrikCommand::StartSequence |Y DONE")
        vro.wait_for("VD|VEKVroDovAppClass::Run|Kill count reached")
        vro.wait_for(WAITING, count=sum(line.startswith(WAITING) for line in vro.lines) + 1)
        pids = [int(line.rsplit("= ", 1)[1]) for line in vro.lines if "Dovrik DispEngPid = " in line]
        self.assertEqual(len(pids), 2)
        self.assertNotEqual(pids[0], pids[1])
        self.assertFalse(alive(pids[0]))
        self.assertTrue(alive(pids[1]))
        # A RUN after the restart is refused until a LOAD.
        self.send(vro, "RUN FCST Germany_Forecast", IGNORED)
        vro.proc.send_signal(signal.SIGUSR1)
        self.assertEqual(vro.finish(), 16)
        self.assertFalse(alive(pids[1]))


class EndingSignalTest(ControllerCase):

    def test_every_ending_signal_ends_the_engine_and_a_restart_serves(self):
        # SIGKILL reaches no handler: the kernel ends the engine with it.
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                vro = self.start()
                pid = [int(line.rsplit("= ", 1)[1]) for line in vro.lines if "Dovrik DispEngPid = " in line][-1]
                self.assertTrue(alive(pid))
                vro.proc.send_signal(sig)
                vro.finish()
                end = time.monotonic() + LIMIT
                while alive(pid) and time.monotonic() < end:
                    time.sleep(0.05)
                self.assertFalse(alive(pid))
        # The engine's port is free again: a new controller starts its engine and serves.
        vro = self.start()
        self.send(vro, "LOAD FCST Germany_Forecast", "VD|DovrikCommand::RunSequence |ARUN READY Successful")


class ManagerRestartTest(ControllerCase):

    def test_commands_reach_the_controller_after_a_manager_restart(self):
        vro = self.start()
        port = self.manager.port
        self.manager.proc.kill()
        self.manager.stop()
        vro.wait_for("VD|VEKVroDovAppClass:Run |Receive connection dropped out.")
        self.manager = vw.Commgr(COMMGR, self.path("zdn/log/commgr.log"), str(port))
        self.addCleanup(self.manager.stop)
        self.assertTrue(self.manager.wait_for("REGISTER VRO id=7", timeout=LIMIT))
        self.send(vro, "LOAD FCST Germany_Forecast", "VD|DovrikCommand::RunSequence |ARUN READY Successful")


class TwoCopiesTest(ControllerCase):

    def test_two_copies_under_one_name_take_it_once_a_second(self):
        """A second controller under the same name, with an engine of its
        own: each copy registers again a second after the manager closed its
        replaced connection, and each command is carried out once, by one
        copy or the other."""
        first = self.start()
        copies = [first]
        services = self.path("services.second")
        with open(self.services) as f, open(services, "w") as second:
            second.write("".join(line for line in f if not line.startswith("dovrik-server ")))
            second.write("dovrik-server %d/tcp\n" % free_port())

        def start():
            copies.append(Program([VRODOV, "7", "VRO"], dict(self.env(), VEK_SERVICES=services),
                                  self.path("zdn/bin")))
            self.addCleanup(copies[-1].stop)
            return copies[-1]

        quit_line = "##################### NOT A KNOWN COMMAND!"
        vw.two_copies(self.manager, "VRO", first, start, "QUIT", lambda: sum(c.count(quit_line) for c in copies))


class EngineEndTest(ControllerCase):

    def test_ended_engine_is_reaped_and_never_killed_again(self):
        self.put("c_dovrik_reloads", "0")
        self.put("LOCAL_max_dovrik_wait", "1")
        vro = self.start()
        self.send(vro, "LOAD FCST Germany_Forecast", "VD|DovrikCommand::RunSequence |ARUN READY")
        pid = engine_pids(self.read("usr/tmp/dovrik_log").splitlines())[0]
        os.kill(pid, signal.SIGKILL)
        vro.wait_for("PE|VEKYmrAppClass::mySigChldHandler|signal from pid%d" % pid)
        # The start finds no engine: two failed replies, one reboot.
        self.send(vro, "RUN FCST Germany_Forecast", "VD|DovrikCommand::StartSequence |Y DONE unexpected")
        vro.wait_for("VD|VEKVroDovAppClass::KillDovrik|  |Dovrik already ended.$")
        vro.wait_for(WAITING, count=sum(line.startswith(WAITING) for line in vro.lines) + 1)
        self.assertEqual(self.stubs(), ["etc-reboot "])
        # The new engine answers.
        self.send(vro, "LOAD FCST Germany_Forecast", "VD|DovrikCommand::RunSequence |ARUN READY Successful")


class FaultTest(ControllerCase):

    def setUp(self):
        super().setUp()
        self.put("LOCAL_max_dovrik_wait", "1")

    def test_split_and_joined_replies_are_read_whole(self):
        # Command 1 (clear) split, command 2 (folder) delayed; the cue's two replies joined.
        count = transcript_length() - 2
        self.faults = "1:split,2:delay=300,%d:joined" % count
        vro = self.start()
        self.send(vro, "LOAD FCST Germany_Forecast", "VD|DovrikCommand::RunSequence |ARUN READY Successful")
        self.assertEqual([line for line in vro.lines if "unexpected return" in line], [])

    def test_late_done_does_not_answer_the_next_command(self):
        count = transcript_length() - 1
        self.faults = "%d:late=1500" % count
        vro = self.start()
        self.send(vro, "LOAD FCST Germany_Forecast", "VD|DovrikCommand::RunSequence |ARUN READY Successful")
        self.send(vro, "RUN FCST Germany_Forecast", "VD|DovrikCommand::StartSequence |Y DONE unexpected")
        vro.wait_for("REPLY %d C<CR><LF>" % count)  # the display engine sent the late DONE
        self.send(vro, "LOAD FCST Germany_Forecast", "VD|DovrikCommand::RunSequence |ARUN READY Successful")
        self.assertIn("VD|DovrikCommand::Send | dropped 3 stale bytes.$", vro.lines)
        self.assertEqual(self.stubs(), [])

    def test_two_failed_replies_reboot_once(self):
        first_cue = transcript_length() - 2
        # Silence, then garbage a few commands later: no reboot, as a good
        # reply came between; a silent cue fails twice in a row: one reboot.
        self.faults = "1:silent,3:garbage,%d:silent" % first_cue
        vro = self.start()
        self.send(vro, "LOAD FCST Germany_Forecast", "VD|DovrikCommand::RunSequence |ARUN READY unexpected")
        self.assertEqual(self.stubs(), ["etc-reboot "])
        trace = self.read("usr/tmp/dov_cmd.log")
        self.assertIn("[REBOOTING]\n", trace)
        self.assertTrue(trace.startswith("[DovrikCommand constructor]\n"))
        # The engine answers again: the next command is served normally.
        self.send(vro, "STOP", "VD|DovrikCommand::StopSequence |Y READY Successful")
        self.assertEqual(self.stubs(), ["etc-reboot "])


class PageFileTest(ControllerCase):
    """Page files named by records: nothing outside the root, no FIFO, no
    endless read; each LOAD ends and the next command is served."""

    def test_hostile_page_records_end_each_load_with_a_message(self):
        outside = tempfile.TemporaryDirectory(prefix="vekout.")
        self.addCleanup(outside.cleanup)
        secret = os.path.join(outside.name, "secret.ausq")
        with open(secret, "w") as f:
            f.write("S\\secret\\x\\10\\y\\0\\z\\w\\v\\u\\\\\n")
        os.chmod(secret, 0o600)
        os.mkfifo(self.path("seq", "fifo.ausq"))
        os.symlink(secret, self.path("seq", "link.ausq"))
        with open(self.path("seq", "nul.ausq"), "wb") as f:
            f.write(b"S\\nul\\x\\10\\y\\0\\z\\w\\v\\u\\\\\n" + b"S\\\0after\n")
        with open(self.path("seq", "endless.ausq"), "wb") as f:
            f.write(b"x" * 1000000)
        opened = "VD|SEQBuilder::BuildTheList|Error opening file ="
        cases = [
            ("../../../../../../dev/zero", opened + "/seq/../../../../../../dev/zero"),
            ("fifo.ausq", opened + "/seq/fifo.ausq"),
            ("link.ausq", opened + "/seq/link.ausq"),
            ("../../../../../../../../.." + secret, opened + "/seq/../../../../../../../../.." + secret),
            ("nul.ausq", "VD|SEQBuilder::BuildTheList|NUL byte in /seq/nul.ausq"),
            ("endless.ausq", "VD|SEQBuilder::BuildTheList|Line longer than 2047 characters in /seq/endless.ausq"),
        ]
        vro = self.start()
        for page, line in cases:
            with self.subTest(page=page):
                self.put("c_germany_product_00", page)
                self.send(vro, "LOAD FCST Germany_Forecast", "VD|DovrikCommand::RunSequence |ARUN READY Successful")
                self.assertTrue(any(text.startswith(line) for text in vro.lines), line)
        self.send(vro, "STOP", "VD|DovrikCommand::StopSequence |Y READY Successful")
        sent = "\n".join(self.commands())
        self.assertNotIn("S\\secret", sent)
        self.assertIn("S\\nul\\x", sent)
        self.assertNotIn("after", sent)
        self.assertNotIn("S\\secret", self.read("tmp/final.ausq"))
        self.assertEqual(self.stubs(), [])


if __name__ == "__main__":
    unittest.main()
