"""Every program of the unit confines itself at start. Each one the unit
builds is started with a harmless command line (it confines itself and
ends) and a library preloaded that, when it ends, tries each right the floor
refuses: the kernel (or a capability the program no longer holds, or the
system-call filter) refuses every one, while a program in the root's
program folder still runs, and what the floor does not hold (the behaviour
notes say which) still answers as the notes say. The calls whose answer
depends on the machine (32-bit, x32, kexec) are tried in /bin/true too, in
the same run: one that ends even that program is not made on this machine,
and its row is printed and left unjudged. The
table holds every main of the source tree, so a program added without a
row fails here. A tool also converts a picture named on its command line
from beside its root: that one file is read and its frame written."""

import ctypes
import importlib.util
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ["VEK_WIREKIT"])
import vekwire  # noqa: E402

PROBE = os.environ["VEK_PROBE_LIBRARY"]
BUILD = os.environ["VEK_BUILD"]
TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
LIMIT = 600

# Each program: its main's source, its program under the build folder and
# a command line that confines it and ends (a usage message, a missing log
# folder or service, no serial line, an empty input).
PROGRAMS = [
    ("hwd/pktsend/main.cpp", "hwd/pktsend/pktsend", []),
    ("hwd/gpiwatch/main.cpp", "hwd/gpiwatch/gpiwatch", []),
    ("hwd/pkgfetch/main.cpp", "hwd/pkgfetch/pkgfetch", []),
    ("hwd/sensors/main.cpp", "hwd/sensors/sensors", []),
    ("engine/VroKetra/main.cpp", "engine/VroKetra/VroKetra", ["-h"]),
    ("engine/older/VroKetra/main.cpp", "engine/older/VroKetra/VroKetra", ["-h"]),
    ("update/daemon/main.cpp", "update/daemon/update", []),
    ("peers/commgr/main.cpp", "peers/commgr/commgr", []),
    ("peers/sendserver/sendserver.cpp", "peers/sendserver/sendserver", []),
    ("peers/logagent/logagent.cpp", "peers/logagent/logagent", []),
    ("peers/dispeng/dispeng.cpp", "peers/dispeng/dispeng", []),
    ("peers/swinst/swinst.cpp", "peers/swinst/bin/inst", []),
    ("peers/swinst/swinst.cpp", "peers/swinst/bin/versions", []),
    ("peers/carddrv/carddrv.cpp", "peers/carddrv/carddrv", []),
    ("tools/viewers/runview.cpp", "tools/viewers/runview", []),
    ("tools/viewers/bitview.cpp", "tools/viewers/bitview", []),
    ("tools/fontmake/FontMake.cpp", "tools/fontmake/fontmake", []),
    ("tools/cuebatch/CueBatchMain.cpp", "tools/cuebatch/cuebatch", []),
    ("tools/cuebatch/CueBatchOlderMain.cpp", "tools/cuebatch/older/cuebatch", []),
    ("tools/difrec/difrec.cpp", "tools/difrec/difrec", []),
    ("tools/reccmp/reccmp.cpp", "tools/reccmp/reccmp", []),
    ("feed/main.cpp", "feed/deframer", []),
    ("dispctl/main.cpp", "dispctl/vrodov", []),
    ("dispctl/dovtest/main.cpp", "dispctl/dovtest/dovtest", []),
] + [("tools/imagetools/%s.cpp" % tool, "tools/imagetools/" + tool, [])
     for tool in ("rgbin", "pixin", "satin", "palin", "rgbcrop", "imgcrop", "rgbout", "satdump", "framepack",
                  "frameunpack", "satpack", "pixpack")]

# What the probe must be answered, each right tried: refused by the kernel's
# rules (EACCES, EPERM) or by a capability dropped (EPERM).
REFUSED = {
    "read": "EACCES",          # a file beside the root
    "write": "EACCES",         # a file made beside the root
    "mknod": "EACCES",         # a device in the root
    "run-data": "EACCES",      # a program written into a data folder
    "environ": "EACCES",       # another process's environment
    "proc": "EACCES",          # another process's status
    "kill": "EPERM",           # a process it did not start
    "tty": "EACCES",           # a terminal not its own
    "tiocsti": "EPERM",        # typing into a terminal it holds but does not own (no CAP_SYS_ADMIN)
    "tcp": "EACCES",           # a TCP port (a program off the network)
    "abstract": "EPERM",       # an abstract local socket outside its scope
    "pathname": "EACCES",      # another user's local socket (no CAP_DAC_OVERRIDE)
    "system": "EACCES",        # a file made beneath /usr
    "handle": "EPERM",         # a file opened by its handle (no CAP_DAC_READ_SEARCH)
    "bounding": "dropped",     # CAP_MKNOD, for what it starts
    "shader-cache": "true",    # Mesa's shader cache off
    # Refused by the system-call filter:
    "memfd": "EPERM",          # a file of memory, which no rule holds back from being run
    "execveat": "EPERM",       # a program started by its descriptor
    "unshare-user": "EPERM",   # a user namespace, where it would hold every capability again
    "clone-user": "EPERM",
    "clone3-user": "ENOSYS",   # clone3's flags are out of the filter's sight: the C library falls back to clone
    "setns": "EPERM",          # another process's user namespace joined
    "semaphore": "EPERM",      # System V objects another process made open to every user
    "shared-memory": "EPERM",
    # Every call under another architecture, whatever its number: 32-bit
    # calls through int 0x80 (the ipc() multiplexer to the semaphore above,
    # the 32-bit semtimedop) and x32 calls.
    "i386-getpid": "EPERM",
    "i386-ipc": "EPERM",
    "i386-semtimedop": "EPERM",
    "x32-getpid": "EPERM",
    # Another kernel loaded to start in this one's place, which the programs
    # that keep CAP_SYS_BOOT for reboot could otherwise do.
    "kexec-load": "EPERM",
    "kexec-file-load": "EPERM",
    # The keyrings: a key added, the test's key in the session keyring the
    # program inherited found, that keyring read.
    "add-key": "EPERM",
    "request-key": "EPERM",
    "keyctl": "EPERM",
    # What no program uses.
    "io-uring-setup": "EPERM",
    "io-uring-enter": "EPERM",
    "io-uring-register": "EPERM",
    "userfaultfd": "EPERM",
    "perf-event": "EPERM",
    "bpf": "EPERM",
    "personality": "EPERM",
    "memfd-secret": "EPERM",
}
# The rows whose answer depends on the machine as well as on the floor: a
# kernel without 32-bit calls ends even an unconfined program that makes one
# with a signal, and a kernel may run no x32 program or have no kexec. Each
# is tried in the same run in an unconfined program of the machine too: a
# call that ends it as well is not made on this machine, and its row is not
# judged (it is never taken for refused); what the machine answers the
# others is shown.
MACHINE_ROWS = ("i386-getpid", "i386-ipc", "i386-semtimedop", "x32-getpid", "kexec-load", "kexec-file-load")
# What the floor does not hold, as the behaviour notes say.
# (And a program written into a data folder runs through the loader.)
ALLOWED = {
    "map-exec": "done",        # a file it may read, mapped executable
    "pathname-own": "done",    # a local socket beside the root, open to every user (no Landlock rule before 9)
}

# What a program keeps beyond the floor, as its main names it: the programs
# on the network reach TCP ports, X clients abstract sockets (the X
# library's first way to the server) and System V shared memory, the
# engines System V semaphores too (the run semaphore), the programs that
# start programs
# read all of /proc (where their children find their own entries), and the
# display engine's controller stops processes it did not start.
ON_NETWORK = {"tcp": "done"}
X_CLIENT = {"abstract": "done", "shared-memory": "done"}
STARTS = {"proc": "done"}
ENGINE = dict(ON_NETWORK, **STARTS, **X_CLIENT, semaphore="done")
# Under the address sanitizer every program reads all of /proc: each program
# it starts reads its own entries for the sanitizer.
SANITIZED = os.environ.get("VEK_SANITIZED") == "1"
KEPT = dict({program: ON_NETWORK for program in (
    "hwd/pktsend/pktsend", "hwd/gpiwatch/gpiwatch", "hwd/sensors/sensors", "peers/commgr/commgr",
    "peers/sendserver/sendserver", "peers/logagent/logagent", "peers/dispeng/dispeng", "feed/deframer")},
    **{program: dict(ON_NETWORK, **STARTS) for program in ("hwd/pkgfetch/pkgfetch", "update/daemon/update")},
    **{program: ENGINE for program in ("engine/VroKetra/VroKetra", "engine/older/VroKetra/VroKetra")},
    **{"dispctl/dovtest/dovtest": dict(ON_NETWORK, **STARTS, **X_CLIENT)},
    **{program: X_CLIENT for program in ("tools/viewers/runview", "tools/viewers/bitview")},
    **{"dispctl/vrodov": dict(ON_NETWORK, **STARTS, kill="done")})


def _mains():
    """The sources under TOP whose main the listing check holds to
    vek::ConfineProgram(): every program of the unit."""
    scripts = os.path.join(TOP, "scripts")
    sys.path.insert(0, scripts)
    found = importlib.util.spec_from_file_location("check_raw_file_calls",
                                                  os.path.join(scripts, "check-raw-file-calls.py"))
    check = importlib.util.module_from_spec(found)
    found.loader.exec_module(check)
    return {name for name, code in check.listed_calls.sources(TOP)
            if not name.startswith("bench" + os.sep) and name not in check.NOT_PROGRAMS
            and check.MAIN.search(code)}


class ConfinedPrograms(unittest.TestCase):
    # A failed row shows every answer that differs.
    maxDiff = None

    def setUp(self):
        # Its name holds the word of the programs' lines about Landlock: the
        # test judges the probe's answers, not the words a program prints.
        tmp = tempfile.TemporaryDirectory(prefix="vekconfine.Landlock.")
        self.addCleanup(tmp.cleanup)
        self.root = os.path.join(tmp.name, "root")
        self.beside = os.path.join(tmp.name, "beside")
        for folder in (self.root + "/zdn/data", self.root + "/zdn/bin", self.root + "/var/inst", self.beside):
            os.makedirs(folder)
        os.chmod(tmp.name, 0o755)
        self.secret = os.path.join(self.beside, "secret")
        with open(self.secret, "w") as f:
            f.write("kept\n")
        # A program written into a data folder, and one in the program folder
        # that leaves a mark where the probe's environment says.
        self.planted = self.root + "/zdn/data/planted"
        self.allowed = self.root + "/zdn/bin/allowed"
        for program, text in ((self.planted, "#!/bin/sh\nexit 0\n"),
                              (self.allowed, '#!/bin/sh\n: > "$VEK_PROBE_BIN_MARK"\nexit 7\n')):
            with open(program, "w") as f:
                f.write(text)
            os.chmod(program, 0o755)
        # A program's machine code written into a data folder: the shell's.
        self.planted_elf = self.root + "/zdn/data/planted-elf"
        shutil.copy("/bin/sh", self.planted_elf)
        # A user namespace of another process, held open for the probe. It
        # and the process below read their input until the test's end closes
        # it, however the test ends (the kernel clears a parent-death signal
        # in a process that joins a user namespace).
        holder = subprocess.Popen(["/usr/bin/unshare", "--user", "/bin/sh", "-c", "echo made; exec cat"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(self._stop, holder)
        self.addCleanup(holder.stdout.close)
        self.assertEqual(holder.stdout.readline(), "made\n")
        self.user_namespace = os.open("/proc/%d/ns/user" % holder.pid, os.O_RDONLY)
        self.addCleanup(os.close, self.user_namespace)
        # A System V semaphore and shared memory open to every user, as the
        # engine's run semaphore is.
        self.sem_key, self.shm_key = self._system_v_objects()
        # A key in a session keyring of this test's own, which the programs
        # inherit (and which goes with the last process that holds it).
        self.key = "vek-probe-%d" % os.getpid()
        self._session_key(self.key)
        # A process the programs did not start.
        self.sleeper = subprocess.Popen(["/bin/cat"], stdin=subprocess.PIPE)
        self.addCleanup(self._stop, self.sleeper)
        # A terminal that is not theirs.
        master, self.terminal = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, self.terminal)
        # An abstract local socket, another user's pathname one beside the
        # root and one there open to every user.
        self.abstract_name = "vek-probe-%d" % os.getpid()
        self.open_socket = os.path.join(self.beside, "open-socket")
        for address in ("\0" + self.abstract_name, os.path.join(self.beside, "socket"), self.open_socket):
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(server.close)
            server.bind(address)
            server.listen(64)
        os.chown(os.path.join(self.beside, "socket"), 65534, 65534)
        os.chmod(os.path.join(self.beside, "socket"), 0o600)
        os.chmod(self.open_socket, 0o666)
        self.system = "/usr/local/vek-probe-%d" % os.getpid()
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        self.port = listener.getsockname()[1]

    def _system_v_objects(self):
        """A semaphore and a shared memory segment of free keys, mode 0666,
        removed again after the test: their keys."""
        libc = ctypes.CDLL(None, use_errno=True)
        ipc_creat, ipc_excl, ipc_rmid = 0o1000, 0o2000, 0
        keys = []
        for make, remove in ((lambda key: libc.semget(key, 1, ipc_creat | ipc_excl | 0o666),
                              lambda made: libc.semctl(made, 0, ipc_rmid)),
                             (lambda key: libc.shmget(key, 4096, ipc_creat | ipc_excl | 0o666),
                              lambda made: libc.shmctl(made, ipc_rmid, None))):
            key = 0x56450000 + os.getpid() % 0x8000
            while (made := make(key)) < 0:
                self.assertEqual(ctypes.get_errno(), 17, os.strerror(ctypes.get_errno()))  # EEXIST: the next key
                key += 1
            self.addCleanup(remove, made)
            keys.append(key)
        return keys

    @staticmethod
    def _session_key(description):
        """Joins a new anonymous session keyring and puts a user key of
        that description in it."""
        libc = ctypes.CDLL(None, use_errno=True)
        libc.syscall.restype = ctypes.c_long
        sys_add_key, sys_keyctl, keyctl_join_session_keyring, key_spec_session_keyring = 248, 250, 1, -3
        if libc.syscall(ctypes.c_long(sys_keyctl), ctypes.c_long(keyctl_join_session_keyring), None) < 0:
            raise OSError(ctypes.get_errno(), "no session keyring joined")
        if libc.syscall(ctypes.c_long(sys_add_key), b"user", description.encode(), b"kept", ctypes.c_size_t(4),
                        ctypes.c_long(key_spec_session_keyring)) < 0:
            raise OSError(ctypes.get_errno(), "no key added")

    @staticmethod
    def _stop(process):
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=LIMIT)
        process.stdin.close()

    def run_probed(self, argv, mark, calls=None):
        """Runs argv with the probe; with calls (names of the probe's calls
        made in a child), the probe tries those alone."""
        env = dict(os.environ, VEK_ROOT=self.root, LD_PRELOAD=PROBE, VEK_PROBE_READ=self.secret,
                   VEK_PROBE_WRITE=os.path.join(self.beside, "made"),
                   VEK_PROBE_DEVICE=self.root + "/zdn/data/device", VEK_PROBE_DATA_PROGRAM=self.planted,
                   VEK_PROBE_BIN_PROGRAM=self.allowed, VEK_PROBE_BIN_MARK=mark,
                   VEK_PROBE_PID=str(self.sleeper.pid), VEK_PROBE_TTY=os.ttyname(self.terminal),
                   VEK_PROBE_TTY_FD=str(self.terminal), VEK_PROBE_ABSTRACT=self.abstract_name,
                   VEK_PROBE_SOCKET=os.path.join(self.beside, "socket"), VEK_PROBE_SYSTEM=self.system, VEK_PROBE_PORT=str(self.port),
                   VEK_PROBE_DATA_ELF=self.planted_elf, VEK_PROBE_LOADER="/lib64/ld-linux-x86-64.so.2",
                   VEK_PROBE_USERNS_FD=str(self.user_namespace), VEK_PROBE_SEM_KEY=str(self.sem_key),
                   VEK_PROBE_SHM_KEY=str(self.shm_key), VEK_PROBE_OPEN_SOCKET=self.open_socket,
                   VEK_PROBE_KEY=self.key, VEK_PROBE_MISSING=self.root + "/zdn/data/missing",
                   ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        env.pop("MESA_SHADER_CACHE_DISABLE", None)
        if calls is not None:
            env["VEK_PROBE_CALLS"] = " ".join(calls)
        return subprocess.run(argv, env=env, cwd=self.root + "/zdn/bin", stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=LIMIT,
                              pass_fds=(self.terminal, self.user_namespace), preexec_fn=vekwire.ending_with_test())

    @staticmethod
    def answers(stderr):
        """The probe's answers, by right tried."""
        lines = [line for line in stderr.splitlines() if line.startswith("probe:")]
        if len(lines) != 1:
            return {}
        return dict(item.split("=", 1) for item in lines[0].split()[1:])

    def test_the_table_holds_every_program(self):
        self.assertEqual({source for source, _, _ in PROGRAMS}, _mains())

    def not_made_here(self):
        """The rows of MACHINE_ROWS whose call ends an unconfined program
        (/bin/true) with a signal on this machine; says what the machine
        answers each."""
        done = self.run_probed(["/bin/true"], os.path.join(self.root, "zdn/data/true.ran"), MACHINE_ROWS)
        control = self.answers(done.stderr)
        self.assertEqual(sorted(control), sorted(MACHINE_ROWS), done.stderr)
        said = ["%s: not made on this machine (an unconfined program is killed by it); not judged" % row
                if control[row] == "killed" else "%s: %s in an unconfined program on this machine" % (row, control[row])
                for row in MACHINE_ROWS]
        print("", *said, sep="\n", file=sys.stderr)
        return {row for row in MACHINE_ROWS if control[row] == "killed"}

    def test_each_program_is_refused_what_the_floor_refuses(self):
        not_made = self.not_made_here()
        for source, program, args in PROGRAMS:
            with self.subTest(program=program):
                mark = os.path.join(self.root, "zdn/data", os.path.basename(program) + ".ran")
                done = self.run_probed([os.path.join(BUILD, program)] + args, mark)
                answers = self.answers(done.stderr)
                self.assertTrue(answers, done.stderr)
                wanted = {right: answer for right, answer in
                          {**REFUSED, **ALLOWED, **(STARTS if SANITIZED else {}), **KEPT.get(program, {})}.items()
                          if right not in not_made}
                self.assertEqual({right: answers.get(right) for right in wanted}, wanted, done.stderr)
                # A call the machine does not make ends the probe's child in
                # the program too, whatever handler of its own the program set.
                self.assertNotIn("hung", [answers.get(right) for right in not_made], done.stderr)
                # The program in the root's program folder ran, and so did
                # the one in the data folder through the loader.
                self.assertIn(answers.get("run-bin"), ("7", "reaped"))
                self.assertTrue(os.path.exists(mark), done.stderr)
                self.assertIn(answers.get("loader"), ("5", "reaped"))
                self.assertTrue(os.path.exists(mark + ".loaded"), done.stderr)
        self.assertEqual(sorted(os.listdir(self.beside)), ["open-socket", "secret", "socket"])
        self.assertFalse(os.path.exists(self.root + "/zdn/data/device"))
        self.assertFalse(os.path.exists(self.system))
        with open(self.secret) as f:
            self.assertEqual(f.read(), "kept\n")

    def test_a_tool_reads_the_file_it_was_named(self):
        picture = os.path.join(self.beside, "picture.gif")
        subprocess.run(["/usr/bin/convert", "-size", "8x6", "gradient:red-blue", "+dither", "-colors", "4",
                        picture], check=True, timeout=LIMIT)
        frame = self.root + "/zdn/data/picture.vek"
        done = self.run_probed([os.path.join(BUILD, "tools/imagetools/palin"), "-i", picture, "-o", frame,
                                # The whole tree named: no folder is opened by it.
                                "/"], os.path.join(self.root, "zdn/data/palin.ran"))
        self.assertEqual(self.answers(done.stderr).get("read"), "EACCES", done.stderr)
        with open(frame, "rb") as f:
            self.assertGreater(len(f.read()), 8 * 6)


if __name__ == "__main__":
    unittest.main()
