"""End-to-end tests of the daemon application frame: a small daemon on the
frame runs in a temporary working folder beside the stand-in remote-console
log agent."""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/wirekit"))
from vekwire import LIMIT  # noqa: E402

PROGRAMS = {}

USAGE = ("  -p -> Print to screen\n"
         "  -f -> Print to specified file\n"
         "  -n -> Do not print to any file\n"
         " No arguments ->  Print to EvEr.log file\n")


def wait_for(predicate, what):
    """Waits until predicate() is true; fails the run when it never is
    (within the kit's bound: a starved machine runs the programs slowly)."""
    end = time.monotonic() + LIMIT
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.02)
    raise AssertionError("gave up waiting for " + what)


def read_text(path):
    try:
        with open(path, encoding="latin-1") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Agent:
    """The stand-in log agent on a free loopback port."""

    def __init__(self, folder, *extra):
        self.log = os.path.join(folder, "agent.log")
        self.proc = subprocess.Popen([PROGRAMS["agent"], "-p", "0", "-l", self.log, *extra],
                                     stdout=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline()
        if not first.startswith("logagent: listening on port "):
            self.stop()
            raise AssertionError("agent did not start: " + first)
        self.port = int(first.rsplit(" ", 1)[1])

    def lines(self):
        return read_text(self.log).splitlines()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FrameTest(unittest.TestCase):

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="vekframe.")
        self.root = self._tmp.name
        self.work = os.path.join(self.root, "work")
        os.mkdir(self.work)
        self.services = os.path.join(self.root, "services")
        self.set_console_port(free_port())  # nothing listens there unless a test starts the agent

    def tearDown(self):
        self._tmp.cleanup()

    def set_console_port(self, port):
        with open(self.services, "w") as f:
            f.write("vekc %d/tcp\n" % port)

    def env(self, **extra):
        env = dict(os.environ, VEK_ROOT=self.root, VEK_SERVICES=self.services, PWD=self.work)
        env.update(extra)
        return env

    def run_demo(self, args=(), commands="", program="demo", cwd=None, **env):
        """Runs the daemon to its end; returns (status, standard output)."""
        done = subprocess.run([PROGRAMS[program], *args], input=commands, capture_output=True, text=True,
                              cwd=cwd or self.work, env=self.env(**env), timeout=60)
        return done.returncode, done.stdout

    def start_demo(self, args=()):
        proc = subprocess.Popen([PROGRAMS["demo"], *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                text=True, cwd=self.work, env=self.env())
        self.addCleanup(self._end, proc)
        self.read_until(proc, "READY")
        return proc

    @staticmethod
    def _end(proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait(timeout=30)
        proc.stdin.close()
        proc.stdout.close()

    def read_until(self, proc, wanted):
        seen = []
        while True:
            line = proc.stdout.readline()
            if line == "":
                raise AssertionError("daemon ended before %r; it wrote %r" % (wanted, seen))
            line = line.rstrip("\n")
            seen.append(line)
            if line == wanted:
                return seen

    def command(self, proc, text):
        proc.stdin.write(text + "\n")
        proc.stdin.flush()
        return self.read_until(proc, "done")[:-1]

    # Start and stop.

    def test_starts_in_an_empty_folder_and_logs_to_file_and_table(self):
        status, out = self.run_demo(["-f", "ev.log"],
                                    "EVENT first\nERROR second\nCONFIG USINGEST\nPRINT\nQUIT\n")
        self.assertEqual(status, 0)
        self.assertTrue(os.path.exists(os.path.join(self.work, "vekcfg.dat")))
        self.assertTrue(os.path.exists(os.path.join(self.work, "CERR")))
        self.assertIn("Could not open socket for Remote console\n", out)
        self.assertRegex(out, r"VEKAppClass::Initialize\| (schedctl\(NDPRI, 0, 127\)|"
                              r"ERROR calling schedctl\(NDPRI, 0, NDPNORMMIN\))\n")
        self.assertNotIn("Error attempting to open table", out)
        self.assertIn("Log file ev.log opened.\n", out)
        self.assertIn("Can't find entry in configuration database. Error:-3\nconfig -3", out)
        self.assertIn("Printing Log Report...\n000000000:first\n000000001:ERROR:second\nEnd of Report.\n", out)
        self.assertEqual(read_text(os.path.join(self.work, "ev.log")), "first\nERROR:second\n")

    def test_configuration_table_keeps_items_across_runs(self):
        status, out = self.run_demo([], "SETCONFIG USINGEST localhost vek_client_ymr\nQUIT\n")
        self.assertEqual(status, 0)
        self.assertIn("setconfig 0\n", out)
        status, out = self.run_demo([], "CONFIG USINGEST\nQUIT\n")
        self.assertIn("config 0 USINGEST vek_client_ymr\n", out)

    def test_fatal_error_ends_through_the_error_log(self):
        status, out = self.run_demo(["-n"], "EVENT before\nFATAL cannot go on\nEVENT never\n")
        self.assertEqual(read_text(os.path.join(self.work, "CERR")), "cannot go on\n")
        self.assertNotIn("never", out)

    def test_fatal_error_and_bad_option_exit_with_status_1(self):
        status, _ = self.run_demo(["-n"], "FATAL cannot go on\n")
        self.assertEqual(status, 1)
        status, _ = self.run_demo(["-x"], "QUIT\n")
        self.assertEqual(status, 1)

    def test_sigusr1_ends_with_status_16(self):
        proc = self.start_demo(["-f", "ev.log"])
        self.command(proc, "EVENT kept")
        proc.send_signal(signal.SIGUSR1)
        self.assertEqual(proc.wait(timeout=30), 16)
        self.assertEqual(read_text(os.path.join(self.work, "ev.log")), "kept\n")
        # The event table written before the signal opens and reads back whole.
        status, out = self.run_demo(["-n"], "PRINT\nQUIT\n")
        self.assertIn("000000000:kept\nEnd of Report.\n", out)

    def test_write_to_a_closed_pipe_does_not_end_the_daemon(self):
        proc = self.start_demo(["-n"])
        self.assertEqual(self.command(proc, "PIPE"), ["pipe write -1 Broken pipe"])
        self.command(proc, "EVENT still here")
        proc.stdin.write("QUIT\n")
        proc.stdin.flush()
        self.assertEqual(proc.wait(timeout=30), 0)

    # Command line of the event log.

    def test_event_log_options(self):
        cases = [
            ([], "EvEr.log", True, False),
            (["-f", "a.log"], "a.log", True, False),
            (["-f", "a.log", "-n"], "a.log", False, False),
            (["-n", "-f", "a.log"], "a.log", True, False),
            (["-p", "-n"], "EvEr.log", False, True),
            (["-p", "-p", "-fb.log"], "b.log", True, True),
        ]
        for args, name, file_written, on_screen in cases:
            with self.subTest(args=args):
                for leftover in ("EvEr.log", "a.log", "b.log"):
                    path = os.path.join(self.work, leftover)
                    if os.path.exists(path):
                        os.unlink(path)
                status, out = self.run_demo(args, "EVENT marker line\nQUIT\n")
                self.assertEqual(status, 0)
                path = os.path.join(self.work, name)
                self.assertEqual(read_text(path), "marker line\n" if file_written else "")
                self.assertEqual("marker line\n" in out, on_screen)

    def test_bad_options_print_usage(self):
        program = PROGRAMS["demo"]
        for args, first in ((["-x"], "Unrecognized option: -x\n"),
                            (["-p", "-f"], "Option -f requires an argument\n")):
            with self.subTest(args=args):
                status, out = self.run_demo(args, "QUIT\n")
                self.assertNotEqual(status, 0)
                self.assertTrue(out.endswith(first + "Usage: " + program + " [-p] [-f<logfile>] [-n]\n" + USAGE),
                                out)
                self.assertNotIn("READY", out)

    # The remote console.

    def test_console_texts_reach_the_agent(self):
        agent = Agent(self.root)
        try:
            self.set_console_port(agent.port)
            long_text = "L" * 700
            status, out = self.run_demo(
                ["-n"], "CONSOLE first line\nCONSOLE %s\nCONSOLE after the long one\nQUIT\n" % long_text)
            self.assertEqual(status, 0)
            self.assertNotIn("Could not open socket", out)
            self.assertNotIn("first line", out)
            expected = ["first line", "L" * 512, "L" * 188, "after the long one"]
            wait_for(lambda: len(agent.lines()) >= len(expected), "the agent's log")
            self.assertEqual(agent.lines(), expected)
        finally:
            agent.stop()

    def test_console_falls_back_to_standard_output_when_the_agent_drops(self):
        agent = Agent(self.root, "-d", "1")
        try:
            self.set_console_port(agent.port)
            proc = self.start_demo(["-n"])
            self.assertEqual(self.command(proc, "CONSOLE one"), [])
            wait_for(lambda: agent.lines() == ["one"], "the first text at the agent")
            wait_for(lambda: "dropping" in agent.proc.stdout.readline(), "the agent to drop")
            shown = []
            for i in range(2, 10):
                shown += self.command(proc, "CONSOLE text %d" % i)
            self.assertIn("text 9", shown)
            self.assertEqual(agent.lines(), ["one"])
            proc.stdin.write("QUIT\n")
            proc.stdin.flush()
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            agent.stop()

    def test_priorities_refused_without_privileges_are_reported(self):
        """Under nice 5 and without privileges neither the normal level nor
        the round-robin one can be had; both daemons say so and start."""
        prefix = ["nice", "-n", "5"]
        if os.geteuid() == 0:
            prefix += ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        bin_dir = os.path.join(self.root, "zdn", "bin")
        os.makedirs(bin_dir)
        for folder in (self.root, self.work, os.path.join(self.root, "zdn"), bin_dir):
            os.chmod(folder, 0o777)
        os.chmod(self.services, 0o644)
        for program, folder in (("demo", self.work), ("controller", bin_dir)):
            with self.subTest(program=program):
                done = subprocess.run([*prefix, PROGRAMS[program], "-n"], input="QUIT\n", capture_output=True,
                                      text=True, cwd=folder, env=self.env(PWD=folder), timeout=60)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertIn("VEKAppClass::Initialize| ERROR calling schedctl(NDPRI, 0, NDPNORMMIN)\n", done.stdout)
                self.assertEqual("ERROR calling sched_setscheduler(SCHED_RR" in done.stdout, program == "controller")
                self.assertIn("READY", done.stdout)

    def test_a_daemon_can_keep_the_priority_it_was_started_with(self):
        done = subprocess.run(["nice", "-n", "5", PROGRAMS["keep"], "-n"], input="NICE\nQUIT\n",
                              capture_output=True, text=True, cwd=self.work, env=self.env(), timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("nice 5\n", done.stdout)
        self.assertNotIn("VEKAppClass::Initialize|", done.stdout)
        self.assertIn("READY", done.stdout)
        self.assertTrue(os.path.exists(os.path.join(self.work, "vekcfg.dat")))

    # The controller's start-up.

    def test_controller_must_run_from_zdn_bin(self):
        status, out = self.run_demo(["-n"], "QUIT\n", program="controller")
        self.assertEqual(status, 1)
        # The work folder lies in the unit's root: it is named as the system has it.
        self.assertEqual(out.splitlines()[-2:], ["Working Directory=/work",
                                                 "Nexo Tesq Host Software must be run from /zdn/bin"])
        self.assertFalse(os.path.exists(os.path.join(self.work, "vekcfg.dat")))

    def test_controller_starts_in_zdn_bin(self):
        bin_dir = os.path.join(self.root, "zdn", "bin")
        os.makedirs(bin_dir)
        status, out = self.run_demo(["-n"], "QUIT\n", program="controller", cwd=bin_dir, PWD=bin_dir)
        self.assertEqual(status, 0, out)
        # The folder as the system names it, not where VEK_ROOT puts it.
        self.assertIn("Working Directory=/zdn/bin\nVEKAppClass::Initialize|", out)
        self.assertIn("READY", out)
        self.assertTrue(os.path.exists(os.path.join(bin_dir, "vekcfg.dat")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--demo", required=True)
    parser.add_argument("--controller", required=True)
    parser.add_argument("--keep", required=True)
    parser.add_argument("--agent", required=True)
    args, rest = parser.parse_known_args()
    PROGRAMS.update(demo=os.path.abspath(args.demo), controller=os.path.abspath(args.controller),
                    keep=os.path.abspath(args.keep),
                    agent=os.path.abspath(args.agent))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
