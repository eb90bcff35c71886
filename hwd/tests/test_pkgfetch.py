"""The remote package installer end to end: the real pkgfetch registered
with the stand-in communication manager, commands sent through the manager,
and the stand-in installation tools (inst, versions) first on PATH."""

import bz2
import gzip
import io
import json
import lzma
import os
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import unittest

import childfds
from test_gpiwatch import nice_of
from test_hwd import LIMIT, UnitCase, vw

PKGFETCH = os.environ.get("VEK_PKGFETCH", "")
SWINST_BIN = os.environ.get("VEK_SWINST_BIN", "")
CONSOLE_NOISE = ("VEKAppClass::", "DB_CTree", "Could not open socket for Remote console",
                 "Warning: HAL's connection")


def write_tar(path, members):
    with tarfile.open(path, "w") as tar:
        for name, content in members.items():
            info = tarfile.TarInfo(name)
            info.size = len(content)
            tar.addfile(info, io.BytesIO(content))


def walk(top):
    """Every path below top, links not followed."""
    paths = []
    for folder, folders, files in os.walk(top):
        paths += [os.path.join(folder, name) for name in folders + files]
    return paths


def snapshot(path):
    """What a path holds: a link's target, a FIFO, a plain file's bytes and
    link count, or a folder."""
    status = os.lstat(path)
    if stat.S_ISLNK(status.st_mode):
        return ("link", os.readlink(path))
    if stat.S_ISFIFO(status.st_mode):
        return ("fifo",)
    if stat.S_ISDIR(status.st_mode):
        return ("folder",)
    with open(path, "rb") as f:
        return ("file", f.read(), status.st_nlink)


class PkgFetchCase(UnitCase):

    def setUp(self):
        super().setUp()
        self.dist = os.path.join(self.root, "dist")
        os.makedirs(self.dist)
        self.inst = os.path.join(self.root, "var/inst")
        self.manager = self.commgr()
        self.before_start()
        self.fetch = self.start_fetch()

    def before_start(self):
        """What a test leaves in the root before the daemon starts."""

    def env(self):
        env = super().env()
        env["PATH"] = SWINST_BIN + os.pathsep + env.get("PATH", "")
        return env

    def inst_first(self, env, script):
        """env with an inst first on PATH, in the root's program folder,
        where the daemon may start it: the Python script, which is given the
        real inst's path and becomes it."""
        standins = os.path.join(self.root, "zdn/bin/inst-first")
        if not os.path.isdir(standins):
            os.makedirs(standins)
            with open(os.path.join(standins, "inst"), "w") as f:
                f.write("#!%s\n" % childfds.INTERPRETER + script % os.path.join(SWINST_BIN, "inst"))
            os.chmod(os.path.join(standins, "inst"), 0o755)
        env["PATH"] = standins + os.pathsep + env["PATH"]
        return env

    def start_fetch(self):
        """The daemon, registered, once it has taken the weakest priority
        (nice 19), which its children inherit; then lifted to the usual
        priority where this process may, for what each test is about is the
        daemon's work, not its share of a machine: at nice 19, beside a busy
        program on each core, it got about 1.5 % of a core, and the deep
        trees' installations took far past the tests' limit."""
        fetch = self.start([PKGFETCH, "20", "PKG"])
        self.assertTrue(self.manager.wait_for("REGISTER PKG id=20"))
        vw.wait_until(lambda: nice_of(fetch.proc.pid) == 19, "the weakest priority taken at start")
        try:
            os.setpriority(os.PRIO_PROCESS, fetch.proc.pid, 0)
        except PermissionError:
            pass  # a user without CAP_SYS_NICE: the daemon's work only takes longer on a busy machine
        return fetch

    def send(self, command, last_line):
        """Sends a command through the manager; the daemon's lines up to
        last_line, once the manager has seen the acknowledgement."""
        start = len(self.fetch.lines)
        mark = self.manager.mark()
        self.manager.control("SEND PKG " + command)
        self.fetch.wait_for(last_line, count=self.fetch.lines.count(last_line) + 1)
        self.assertTrue(self.manager.wait_for("ACK PKG RA", since=mark))
        return [line for line in self.fetch.lines[start:] if not line.startswith(CONSOLE_NOISE)]

    def send_and_follow(self, command):
        """Sends a command and then "RC", which the daemon answers only once
        the command has ended; the daemon's lines of both."""
        self.manager.control("SEND PKG " + command)
        return self.send("RC", "unexpected command 4")

    def inst_log(self):
        path = os.path.join(self.inst, "inst.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def installed(self):
        folder = os.path.join(self.inst, "products")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


class InstallTest(PkgFetchCase):

    def test_install_remove_and_quit(self):
        write_tar(os.path.join(self.dist, "pkg.tar"), {"eoe_demo": b"product", "eoe_demo.man": b"pages"})
        os.makedirs(self.inst)
        with open(os.path.join(self.inst, ".checkpoint"), "w") as f:
            f.write("stale\n")
        tmp = os.path.join(self.dist, "PKGF_Tmp_Dir")
        lines = self.send("PKGFETCH /dist pkg.tar", "PKGF Completed Successfully.")
        lines = lines[lines.index("ORG pszCommandString: PKGFETCH /dist pkg.tar"):]  # after the start-up's lines
        # inst is handed the checked temporary folder as an open descriptor.
        self.assertRegex(lines[9], r"^inst \[-A\] \[-f\] \[/dev/fd/\d+\]$")
        self.assertEqual(lines[:9] + lines[10:], [
            "ORG pszCommandString: PKGFETCH /dist pkg.tar",
            " m_pszParams: /dist pkg.tar",
            " Installation Invoked ",
            "Distribution Dir /dist",
            "pFilename pkg.tar",
            " Changing working directory to /dist",
            "Created directory PKGF_Tmp_Dir",
            "changing working dir to PKGF_Tmp_Dir",
            "Untarring the file pkg.tar",
            "inst: installed eoe_demo",
            "inst: installed eoe_demo.man",
            "",
            "PKGF Completed Successfully."])
        # The stale checkpoint was removed before inst ran; nothing is left behind.
        self.assertNotIn("inst: resuming the interrupted session", self.inst_log())
        self.assertEqual(self.installed(), ["eoe_demo", "eoe_demo.man"])
        self.assertEqual(os.listdir(self.dist), [])

        # A comma may end the command word; a temporary folder left over is replaced.
        os.makedirs(os.path.join(tmp, "old"))
        write_tar(os.path.join(self.dist, "two.tar"), {"x_tool": b"tool"})
        lines = self.send("PKGFETCH,/dist two.tar", "PKGF Completed Successfully.")
        self.assertIn("inst: installed x_tool", lines)
        self.assertNotIn("inst: installed old", lines)
        self.assertEqual(os.listdir(self.dist), [])

        # A shared folder of the unit serves as well; a link on the way that
        # stays inside the root is followed.
        data = os.path.join(self.root, "zdn/data")
        os.makedirs(data)
        os.symlink("zdn/data", os.path.join(self.root, "incoming"))
        write_tar(os.path.join(data, "three.tar"), {"y_tool": b"tool"})
        lines = self.send("PKGFETCH /incoming three.tar", "PKGF Completed Successfully.")
        self.assertIn("inst: installed y_tool", lines)
        self.assertEqual(os.listdir(data), [])

        lines = self.send("REMOTE_DEL eoe_demo.man", "versions: removed eoe_demo.man")
        self.assertEqual(lines[2:], ["Uninstalling ", "", "Uninstalling eoe_demo.man",
                                     "versions [remove] [eoe_demo.man]", "versions: removed eoe_demo.man"])
        self.assertEqual(self.installed(), ["eoe_demo", "x_tool", "y_tool"])
        # The daemon went back to its folder after the installation: it only
        # takes the next command once it has.
        self.assertEqual(os.readlink("/proc/%d/cwd" % self.fetch.proc.pid), self.work)

        # Known words without action, a removal without a name: the daemon goes on.
        self.assertEqual(self.send("RC", "unexpected command 4")[-1], "unexpected command 4")
        self.assertEqual(self.send("RA", "unexpected command 5")[-1], "unexpected command 5")
        self.assertEqual(self.send("REMOTE_DEL", "Unable to get package to uninstall")[-2:],
                         ["Uninstalling ", "Unable to get package to uninstall"])

        self.manager.control("SEND PKG REMOTE_QUIT")
        self.assertEqual(self.fetch.finish(), 1)
        self.assertEqual(self.fetch.lines[-1], "Quit !")

    def test_failed_steps_are_reported_and_cleaned_up(self):
        cases = [
            # (tar members or raw bytes, the error line, whether inst ran)
            (b"this is no tar file", "VEKPkgFetchAppClass::nInstallAndUpdate| Refusing tarfile bad.tar: "
                                     "not a tar archive", False),
            # A file where tar must make a folder: tar itself fails.
            ({"a": b"x", "a/b": b"y"}, "Error in untarring the file: tar ended with status 2", False),
            ({}, "Error during installation: inst ended with status 1", True),
        ]
        for content, error, inst_ran in cases:
            with self.subTest(error=error):
                path = os.path.join(self.dist, "bad.tar")
                if isinstance(content, bytes):
                    with open(path, "wb") as f:
                        f.write(content)
                else:
                    write_tar(path, content)
                before = len(self.inst_log())
                lines = self.send("PKGFETCH /dist bad.tar", "PKGF had errors.  ExitVal=1")
                self.assertIn(error, lines)
                self.assertEqual(lines[-2:], ["", "PKGF had errors.  ExitVal=1"])
                self.assertEqual(len(self.inst_log()) > before, inst_ran)
                self.assertEqual(os.listdir(self.dist), [])
        self.assertEqual(self.installed(), [])

        lines = self.send("PKGFETCH /dist", "PKGF had errors.  ExitVal=1")
        self.assertIn("VEKPkgFetchAppClass::nInstallAndUpdate| Unable to get tarfile name", lines)
        lines = self.send("PKGFETCH /dist/missing pkg.tar",
                          "VEKPkgFetchAppClass::nInstallAndUpdate| Cannot change to dir /dist/missing")
        self.assertNotIn("PKGF had errors.  ExitVal=1", lines)
        self.send("PKGFETCH", "VEKPkgFetchAppClass::nInstallAndUpdate| Unable to get patch install directory")
        self.assertEqual(self.fetch.proc.poll(), None)

    def test_unknown_command_ends_the_daemon_after_its_acknowledgement(self):
        mark = self.manager.mark()
        self.manager.control("SEND PKG pkgfetch %s pkg.tar" % self.dist)
        self.assertEqual(self.fetch.finish(), 1)
        self.assertTrue(self.manager.wait_for("ACK PKG RA", since=mark))
        self.assertEqual(self.fetch.lines[-1], " Error ")

    def test_registers_again_after_the_manager_comes_back(self):
        port = self.manager.port
        self.manager.stop()
        self.fetch.wait_for("Warning: HAL's connection to YMR not yet opened.")
        self.manager = self.commgr(str(port))
        self.assertTrue(self.manager.wait_for("REGISTER PKG id=20"))
        self.assertEqual(self.send("RC", "unexpected command 4")[-1], "unexpected command 4")

    def test_two_copies_under_one_name_take_it_once_a_second(self):
        copies = [self.fetch]

        def start():
            copies.append(self.start([PKGFETCH, "20", "PKG"]))
            return copies[-1]

        vw.two_copies(self.manager, "PKG", self.fetch, start, "RC",
                      lambda: sum(c.count("unexpected command 4") for c in copies))


class HandedDescriptorsTest(PkgFetchCase):
    """tar and inst hold their standard descriptors and those they are
    handed, and nothing else the daemon holds (its record files included):
    stand-ins first on PATH (in the root's program folder, where the daemon
    may start them) write what they hold while they run, then become the
    real programs."""

    def env(self):
        env = super().env()
        env["PATH"] = os.path.join(self.root, "zdn/bin/standins") + os.pathsep + env["PATH"]
        return env

    def test_started_programs_hold_only_what_they_are_handed(self):
        standins = os.path.join(self.root, "zdn/bin/standins")
        os.makedirs(standins)
        childfds.plant(os.path.join(standins, "inst"), os.path.join(SWINST_BIN, "inst"),
                       os.path.join(standins, "inst.held"))
        # tar may write only in the unpacking folder, and run only the
        # system's programs besides itself.
        childfds.plant(os.path.join(standins, "tar"), shutil.which("tar"), None)
        write_tar(os.path.join(self.dist, "pkg.tar"), {"eoe_demo": b"product"})
        lines = self.send("PKGFETCH /dist pkg.tar", "PKGF Completed Successfully.")
        self.assertEqual(self.installed(), ["eoe_demo"])
        tmp = os.path.realpath(os.path.join(self.dist, "PKGF_Tmp_Dir"))
        # (program, what it is handed)
        cases = [("tar", {3: os.path.join(tmp, "pkg.tar")}), ("inst", {3: tmp})]
        for tool, handed in cases:
            with self.subTest(tool=tool):
                runs = childfds.runs_in(lines) if tool == "tar" else \
                    childfds.runs(os.path.join(standins, tool + ".held"))
                self.assertEqual(len(runs), 1)
                for run in runs:
                    self.assertEqual(sorted(run)[:3], [0, 1, 2])
                    self.assertEqual({fd: target for fd, target in run.items() if fd > 2}, handed)


class RefusalTest(PkgFetchCase):
    """Names from commands never leave the distribution folder, never become
    options and never reach a shell."""

    def test_unsafe_names_are_refused(self):
        outside = os.path.join(self.root, "victim.tar")
        write_tar(outside, {"evil": b"x"})
        write_tar(os.path.join(self.dist, "-x.tar"), {"evil": b"x"})
        not_clean = ": not an absolute path without \"..\""
        refusals = [
            ("PKGFETCH dist pkg.tar", "Refusing distribution dir dist" + not_clean, False),
            ("PKGFETCH /dist/../dist pkg.tar", "Refusing distribution dir /dist/../dist" + not_clean, False),
            ("PKGFETCH /dist ../victim.tar", "Refusing tarfile name ../victim.tar", True),
            ("PKGFETCH /dist -x.tar", "Refusing tarfile name -x.tar", True),
        ]
        for command, refusal, summary in refusals:
            with self.subTest(command=command):
                last = "PKGF had errors.  ExitVal=1" if summary else \
                    "VEKPkgFetchAppClass::nInstallAndUpdate| " + refusal
                lines = self.send(command, last)
                self.assertIn("VEKPkgFetchAppClass::nInstallAndUpdate| " + refusal, lines)
        self.assertEqual(self.inst_log(), [])
        self.assertTrue(os.path.exists(outside))
        self.assertEqual(sorted(os.listdir(self.dist)), ["-x.tar"])

        os.makedirs(os.path.join(self.inst, "products"))
        for name in ("keep", "other"):
            open(os.path.join(self.inst, "products", name), "w").close()
        for name in ("keep;touch${IFS}pwned", "../products/keep", "-a", ".hidden", "$(id)", "*"):
            with self.subTest(package=name):
                self.send("REMOTE_DEL " + name, "Refusing package name " + name)
        # Only the first word is the package: the rest is not passed on.
        lines = self.send("REMOTE_DEL keep other", "versions: removed keep")
        self.assertIn("versions [remove] [keep]", lines)
        self.assertEqual(self.installed(), ["other"])
        self.assertFalse(os.path.exists(os.path.join(self.work, "pwned")))
        self.assertEqual(self.fetch.proc.poll(), None)

    def test_own_folders_and_files_that_are_not_plain_are_never_touched(self):
        """The distribution folder is a system path under the root, inside
        it and none of the unit's own folders; the tar file is a plain file
        with one link directly in it. Whatever a refused command names keeps
        its bytes and its place."""
        outside_tmp = tempfile.TemporaryDirectory(prefix="vekhwd-outside.")
        self.addCleanup(outside_tmp.cleanup)
        outside = outside_tmp.name
        planted = {
            "zdn/dif/vek_dif.dat": b"the record database",
            "zdn/bin/update": b"#!/bin/sh\nexit 0\n",
            "zdn/log/vek.log": b"log lines",
            "zdn/fonts/helv.fnt": b"font",
            "plain.tar": None,  # an ordinary tar in the root's top folder
        }
        for name in planted:
            path = os.path.join(self.root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if planted[name] is None:
                write_tar(path, {"evil": b"x"})
            else:
                with open(path, "wb") as f:
                    f.write(planted[name])
        write_tar(os.path.join(outside, "victim.tar"), {"evil": b"x"})
        os.symlink(outside, os.path.join(self.root, "away"))
        os.symlink(".", os.path.join(self.root, "top"))
        os.symlink(os.path.join(self.root, "zdn/dif/vek_dif.dat"), os.path.join(self.dist, "link.tar"))
        os.mkfifo(os.path.join(self.dist, "pipe.tar"))
        os.link(os.path.join(self.root, "plain.tar"), os.path.join(self.dist, "hard.tar"))
        write_tar(os.path.join(self.root, "zdn/sub.tar"), {"evil": b"x"})
        manager_log = os.path.join(self.root, "zdn/log/commgr.log")

        def state():
            return {path: snapshot(path) for path in walk(self.root) + walk(outside)
                    if path != manager_log and not path.startswith(self.inst)}
        kept = state()

        own = "Refusing distribution dir %s: it is, holds or lies inside the unit's folder %s"
        refusals = [
            # (folder, tar file, the refusal, whether the summary follows)
            ("/zdn/dif", "vek_dif.dat", own % ("/zdn/dif", "/zdn/dif"), False),
            ("/zdn/bin", "update", own % ("/zdn/bin", "/zdn/bin"), False),
            ("/zdn/log", "vek.log", own % ("/zdn/log", "/zdn/log"), False),
            ("/zdn/fonts", "helv.fnt", own % ("/zdn/fonts", "/zdn/fonts"), False),
            ("/zdn", "sub.tar", own % ("/zdn", "/zdn/dif"), False),
            ("/top", "plain.tar", own % ("/top", "/"), False),
            # A link out of the root: the program's Landlock rules refuse the
            # folder before its own check can see where it lies.
            ("/away", "victim.tar", "Cannot change to dir /away", False),
            # The folders written as paths on disk name nothing under the root.
            (self.root + "/zdn/dif", "vek_dif.dat", "Cannot change to dir %s/zdn/dif" % self.root, False),
            (outside, "victim.tar", "Cannot change to dir " + outside, False),
            ("/dist", "link.tar", "Refusing tarfile link.tar: not a plain file", True),
            ("/dist", "pipe.tar", "Refusing tarfile pipe.tar: not a plain file", True),
            ("/dist", "hard.tar", "Refusing tarfile hard.tar: not a plain file with one link", True),
            ("/dist", "gone.tar", "Refusing tarfile gone.tar: no such file", True),
        ]
        for folder, tar, refusal, summary in refusals:
            with self.subTest(folder=folder, tar=tar):
                lines = self.send_and_follow("PKGFETCH %s %s" % (folder, tar))
                self.assertIn("VEKPkgFetchAppClass::nInstallAndUpdate| " + refusal, lines)
                self.assertEqual("PKGF had errors.  ExitVal=1" in lines, summary)
                self.assertEqual(state(), kept)
        self.assertEqual(self.inst_log(), [])
        self.assertEqual(self.fetch.proc.poll(), None)


def member(name, kind=tarfile.REGTYPE, data=b"", **fields):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.size = len(data)
    for field, value in fields.items():
        setattr(info, field, value)
    return info, data


def write_members(path, members, fmt=tarfile.PAX_FORMAT):
    with tarfile.open(path, "w", format=fmt) as tar:
        for info, data in members:
            tar.addfile(info, io.BytesIO(data) if info.isreg() else None)


def raw_header(name, kind, size=0, linkname="", fmt=tarfile.GNU_FORMAT):
    """A header block as tar writes it (GNU's by default), whatever the kind."""
    info = tarfile.TarInfo(name)
    info.type = kind
    info.size = size
    info.linkname = linkname
    return info.tobuf(fmt)


def padded(data):
    return data + b"\0" * (-len(data) % 512)


def pax_record(key, value, blanks=1):
    """A pax record written whole: its length, the blanks, key=value."""
    body = (" " * blanks + key + "=" + value + "\n").encode()
    length = len(body) + 1
    while len(str(length)) + len(body) != length:
        length += 1
    return str(length).encode() + body


def extension(kind, data):
    """An extended header block of the kind (pax 'x', GNU 'L' or 'K') with its data."""
    fmt = tarfile.USTAR_FORMAT if kind == tarfile.XHDTYPE else tarfile.GNU_FORMAT
    return raw_header("././@Extended", kind, len(data), fmt=fmt) + padded(data)


def pax(*records):
    return extension(tarfile.XHDTYPE, b"".join(records))


def plain(name, data=b"x", kind=tarfile.REGTYPE, linkname=""):
    """A member's header block and its data, in ustar form."""
    return raw_header(name, kind, len(data), linkname, tarfile.USTAR_FORMAT) + padded(data)


class ArchiveTest(PkgFetchCase):
    """What a package claims is judged before tar unpacks any of it: only a
    plain tar archive of plain files, folders and links that stay inside is
    unpacked, within the room of the disk; what tar makes is the daemon's,
    without set-user or set-group bits or write access for others. inst is
    preceded on PATH by a recorder of what it was handed."""

    def env(self):
        return self.inst_first(super().env(), RECORDER)

    def seen(self):
        with open(os.path.join(self.root, "seen.json")) as f:
            return {entry[0]: entry[1:] for entry in json.load(f)}

    def kept_state(self):
        skipped = (self.dist, self.inst, os.path.join(self.root, "zdn/log"), os.path.join(self.root, "recorder"))
        return {path: snapshot(path) for path in walk(self.root) if not path.startswith(skipped)}

    def test_refused_archives_leave_nothing(self):
        def compressed(compress):
            def build(path):
                inner = io.BytesIO()
                with tarfile.open(fileobj=inner, mode="w") as tar:
                    info, data = member("eoe_demo", data=b"\0" * 100000)
                    tar.addfile(info, io.BytesIO(data))
                with open(path, "wb") as f:
                    f.write(compress(inner.getvalue()))
            return build

        def members(*listed, fmt=tarfile.PAX_FORMAT):
            return lambda path: write_members(path, [member(*m[:2], **(m[2] if len(m) > 2 else {})) for m in listed],
                                              fmt)

        def claiming_past_the_room(path):
            # One member whose data would need twice the disk's room: the file
            # is sparse, so the test costs nothing.
            room = os.statvfs(self.dist)
            size = 2 * room.f_bavail * room.f_frsize
            with open(path, "wb") as f:
                f.write(raw_header("huge", tarfile.REGTYPE, size))
                f.truncate(512 + size + 1024)

        def headers(*blocks, end=b"\0" * 1024):
            def build(path):
                with open(path, "wb") as f:
                    f.write(b"".join(blocks) + end)
            return build

        def pax_renamed(path):
            # The header's own name is harmless; the pax record tar obeys is not.
            with tarfile.open(path, "w", format=tarfile.PAX_FORMAT) as tar:
                info, data = member("harmless", data=b"x")
                info.pax_headers = {"path": "../escaped"}
                tar.addfile(info, io.BytesIO(data))

        file_ = tarfile.REGTYPE
        cases = [
            # (what the archive is, how it is made, the refusal)
            ("gzip", compressed(gzip.compress), "a compressed archive (gzip)"),
            ("bzip2", compressed(bz2.compress), "a compressed archive (bzip2)"),
            ("xz", compressed(lzma.compress), "a compressed archive (xz)"),
            ("past the room", claiming_past_the_room, "its members need "),
            ("too many", lambda path: write_members(path, [member("f%05d" % i) for i in range(10001)]),
             "more than 10000 members"),
            ("char device", members(("mem", tarfile.CHRTYPE, {"devmajor": 1, "devminor": 1})),
             "a character device, mem"),
            ("block device", members(("disk", tarfile.BLKTYPE, {"devmajor": 8, "devminor": 0})),
             "a block device, disk"),
            ("fifo", members(("pipe", tarfile.FIFOTYPE)), "a FIFO, pipe"),
            ("sparse", headers(raw_header("holes", tarfile.GNUTYPE_SPARSE)), "a sparse file, holes"),
            ("link up", members(("lib", tarfile.DIRTYPE), ("lib/up", tarfile.SYMTYPE, {"linkname": "../.."})),
             "a link that leads outside the folder, lib/up -> ../.."),
            ("link absolute", members(("passwd", tarfile.SYMTYPE, {"linkname": "/etc/passwd"})),
             "a link that leads outside the folder, passwd -> /etc/passwd"),
            ("link climbing after a name", members(("here", tarfile.SYMTYPE, {"linkname": "."}),
                                                   ("out", tarfile.SYMTYPE, {"linkname": "here/.."})),
             "a link that leads outside the folder, out -> here/.."),
            ("behind a link", members(("here", tarfile.SYMTYPE, {"linkname": "."}), ("here/f", file_)),
             "a member behind a link of the archive, here/f"),
            ("hard link out", members(("shadow", tarfile.LNKTYPE, {"linkname": "../../etc/shadow"})),
             "a hard link, shadow"),
            ("hard link absolute", members(("shadow", tarfile.LNKTYPE, {"linkname": "/etc/shadow"})),
             "a hard link, shadow"),
            ("hard link inside", members(("f", file_), ("g", tarfile.LNKTYPE, {"linkname": "f"})),
             "a hard link, g"),
            ("file named as a folder", headers(plain("lib/", b"data")),
             "a name ending in a slash that is no folder, lib/"),
            ("dot dot", members(("../evil", file_)), "a name outside the folder, ../evil"),
            ("inner dot dot", members(("a/../../evil", file_)), "a name outside the folder, a/../../evil"),
            ("absolute", members(("/tmp/evil", file_), fmt=tarfile.GNU_FORMAT),
             "a name outside the folder, /tmp/evil"),
            ("pax path", pax_renamed, "a name outside the folder, ../escaped"),
            ("gnu long name", members(("../" + "n" * 120, file_), fmt=tarfile.GNU_FORMAT),
             "a name outside the folder, ../" + "n" * 120),
            ("twice", members(("f", file_), ("./f", file_)), "a name given twice, ./f"),
            ("broken off", headers(raw_header("cut", tarfile.REGTYPE, 4096), end=b"x" * 1000),
             "it breaks off inside the data of cut"),
            ("global header", headers(raw_header("g", tarfile.XGLTYPE)), "a global pax header, g"),
            # What GNU tar reads otherwise than a reader that follows the
            # standard to the letter: refused, whatever the rest says.
            ("two blanks before path", headers(pax(pax_record("path", "../escaped", 2)), plain("harmless")),
             "a pax record with more than one blank after its length"),
            ("two blanks before linkpath",
             headers(pax(pax_record("linkpath", "/etc", 2)), plain("etc", b"", tarfile.SYMTYPE, "here")),
             "a pax record with more than one blank after its length"),
            ("two blanks before size",
             headers(pax(pax_record("size", "0", 2)),
                     plain("a", raw_header("mem", tarfile.CHRTYPE, fmt=tarfile.USTAR_FORMAT))),
             "a pax record with more than one blank after its length"),
            ("pax then long name",
             headers(pax(pax_record("path", "../escaped")), extension(tarfile.GNUTYPE_LONGNAME, b"harmless\0"),
                     plain("x")),
             "a pax header and a GNU long name or link before one member"),
            ("pax then long link",
             headers(pax(pax_record("linkpath", "/etc")), extension(tarfile.GNUTYPE_LONGLINK, b"here\0"),
                     plain("etc", b"", tarfile.SYMTYPE, "here")),
             "a pax header and a GNU long name or link before one member"),
            ("long name then pax",
             headers(extension(tarfile.GNUTYPE_LONGNAME, b"harmless\0"), pax(pax_record("path", "../escaped")),
                     plain("x")),
             "a pax header and a GNU long name or link before one member"),
            ("two pax headers",
             headers(pax(pax_record("path", "harmless")), pax(pax_record("path", "../escaped")), plain("x")),
             "two pax headers before one member"),
            ("two long names",
             headers(extension(tarfile.GNUTYPE_LONGNAME, b"harmless\0"),
                     extension(tarfile.GNUTYPE_LONGNAME, b"../escaped\0"), plain("x")),
             "two GNU long names before one member"),
            ("a key given twice",
             headers(pax(pax_record("path", "harmless"), pax_record("path", "../escaped")), plain("x")),
             "a pax header that gives path twice"),
            ("sparse name key", headers(pax(pax_record("GNU.sparse.name", "../escaped")), plain("x")),
             "a pax header with the unknown key GNU.sparse.name"),
            ("charset key", headers(pax(pax_record("hdrcharset", "BINARY")), plain("x")),
             "a pax header with the unknown key hdrcharset"),
            ("NUL in a record", headers(pax(pax_record("path", "harmless\0../escaped")), plain("x")),
             "a pax header holding a NUL"),
        ]
        kept = self.kept_state()
        for what, build, refusal in cases:
            with self.subTest(archive=what):
                build(os.path.join(self.dist, "pkg.tar"))
                lines = self.send("PKGFETCH /dist pkg.tar", "PKGF had errors.  ExitVal=1")
                expected = "VEKPkgFetchAppClass::nInstallAndUpdate| Refusing tarfile pkg.tar: " + refusal
                self.assertTrue(any(line.startswith(expected) for line in lines), lines)
                self.assertNotIn("Untarring the file pkg.tar", lines)
                self.assertEqual(os.listdir(self.dist), [])
                self.assertEqual(self.kept_state(), kept)
        self.assertEqual(self.inst_log(), [])
        self.assertEqual(self.fetch.proc.poll(), None)

    def test_owners_and_modes_never_come_from_the_archive(self):
        long_name = "deep/" + "n" * 150
        write_members(os.path.join(self.dist, "pkg.tar"), [
            member("eoe_tool", data=b"tool", mode=0o6755, uid=1234, gid=1234),
            member("shared", tarfile.DIRTYPE, mode=0o1777, uid=1234),
            member("shared/open", data=b"x", mode=0o777),
            member("deep", tarfile.DIRTYPE, mode=0o700),
            member(long_name, data=b"long"),
            member("deep/tool", tarfile.SYMTYPE, linkname="../eoe_tool"),
        ])
        lines = self.send("PKGFETCH /dist pkg.tar", "PKGF Completed Successfully.")
        self.assertIn("inst: installed eoe_tool", lines)
        seen = self.seen()
        self.assertEqual(sorted(seen), ["deep", long_name, "deep/tool", "eoe_tool", "shared", "shared/open"])
        for name, (kind, mode, uid, gid, link) in seen.items():
            with self.subTest(name=name):
                self.assertEqual((uid, gid), (os.getuid(), os.getgid()))
                if kind != stat.S_IFLNK:
                    self.assertEqual(mode & (stat.S_ISUID | stat.S_ISGID | stat.S_ISVTX | 0o022), 0, oct(mode))
        self.assertEqual(seen["eoe_tool"][:2], [stat.S_IFREG, 0o755])
        self.assertEqual(seen["shared"][:2], [stat.S_IFDIR, 0o755])
        self.assertEqual(seen["deep/tool"][4], "../eoe_tool")
        self.assertEqual(os.listdir(self.dist), [])


class WhatTarMadeTest(PkgFetchCase):
    """However tar reads an archive, it writes only in the unpacking folder
    and makes no device, FIFO or socket there, and what it made is walked
    before inst runs. A stand-in first on PATH plays a tar that reads the
    archive its own way: it makes what the test lists, in the folder it
    was started in."""

    def setUp(self):
        self.standins = None
        super().setUp()
        outside_tmp = tempfile.TemporaryDirectory(prefix="vekhwd-outside.")
        self.addCleanup(outside_tmp.cleanup)
        self.outside = outside_tmp.name
        self.victim = os.path.join(self.root, "zdn/data/victim")
        os.makedirs(os.path.dirname(self.victim))
        with open(self.victim, "w") as f:
            f.write("the unit's")

    def env(self):
        env = super().env()
        if self.standins is None:
            self.standins = os.path.join(self.root, "zdn/bin/standins")
            os.makedirs(self.standins)
            with open(os.path.join(self.standins, "tar"), "w") as f:
                f.write(HOSTILE_TAR % os.path.join(self.standins, "acts.json"))
            os.chmod(os.path.join(self.standins, "tar"), 0o755)
        env["PATH"] = self.standins + os.pathsep + env["PATH"]
        return env

    def special_or_leading_out(self):
        """Every device, FIFO or socket under the root and the outside
        folder, and every link there that leads out of its folder's tree."""
        found = []
        for path in walk(self.root) + walk(self.outside):
            mode = os.lstat(path).st_mode
            if stat.S_ISCHR(mode) or stat.S_ISBLK(mode) or stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode):
                found.append(path)
            elif stat.S_ISLNK(mode) and not os.path.realpath(path).startswith(self.dist):
                found.append(path)
        return found

    def test_tar_is_held_to_the_folder_and_what_it_made_is_judged(self):
        victim, outside = self.victim, self.outside
        tar_failed = "Error in untarring the file: tar ended with status 2"
        refused = "VEKPkgFetchAppClass::nInstallAndUpdate| Refusing tarfile pkg.tar: "
        cases = [
            # (what tar makes, the line that ends the installation, what tar is refused)
            # Held by tar's own rules: nothing made, tar fails.
            ([["device", "mem", 1, 1]], tar_failed, ["device mem"]),
            ([["block", "disk", 8, 0]], tar_failed, ["block disk"]),
            ([["fifo", "pipe"]], tar_failed, ["fifo pipe"]),
            ([["socket", "sock"]], tar_failed, ["socket sock"]),
            ([["file", victim]], tar_failed, ["file " + victim]),
            ([["folder", os.path.join(self.root, "zdn/made")]], tar_failed,
             ["folder " + os.path.join(self.root, "zdn/made")]),
            ([["link", victim, "copy"]], tar_failed, ["link %s copy" % victim]),
            ([["symlink", os.path.dirname(victim), "escape"], ["file", "escape/victim"]], tar_failed,
             ["file escape/victim"]),
            # Made in the folder, refused by the walk.
            ([["symlink", "/etc/passwd", "passwd"]], refused + "a link that leads outside the folder, passwd -> "
             "/etc/passwd", []),
            ([["folder", "lib"], ["symlink", "../..", "lib/up"]],
             refused + "a link that leads outside the folder, lib/up -> ../..", []),
            ([["symlink", ".", "here"], ["symlink", "here/..", "out"]],
             refused + "a link that leads outside the folder, out -> here/..", []),
            ([["symlink", "missing", "gone"]], refused + "a link that leads to nothing in the folder, gone -> missing",
             []),
            ([["file", "f"], ["link", "f", "g"]], refused + "a file with 2 links, ", []),
        ]
        for acts, last, held in cases:
            with self.subTest(acts=acts):
                with open(os.path.join(self.standins, "acts.json"), "w") as f:
                    json.dump([["file", "eoe_demo"]] + acts, f)
                write_tar(os.path.join(self.dist, "pkg.tar"), {"eoe_demo": b"product"})
                lines = self.send("PKGFETCH /dist pkg.tar", "PKGF had errors.  ExitVal=1")
                self.assertTrue(any(line.startswith(last) for line in lines), lines)
                self.assertEqual([line[len("tar: refused "):] for line in lines if line.startswith("tar: refused ")],
                                 held)
                self.assertEqual(self.special_or_leading_out(), [])
                self.assertEqual(snapshot(victim), ("file", b"the unit's", 1))
                self.assertEqual(os.listdir(os.path.dirname(victim)), ["victim"])
                self.assertEqual(os.listdir(outside), [])
                self.assertEqual(os.listdir(self.dist), [])
        self.assertEqual(self.inst_log(), [])

        # Links that stay inside pass, and the package is installed.
        with open(os.path.join(self.standins, "acts.json"), "w") as f:
            json.dump([["file", "eoe_demo"], ["folder", "deep"], ["symlink", "../eoe_demo", "deep/tool"],
                       ["symlink", "deep", "shallow"], ["symlink", "shallow/tool", "again"]], f)
        write_tar(os.path.join(self.dist, "pkg.tar"), {"eoe_demo": b"product"})
        lines = self.send("PKGFETCH /dist pkg.tar", "PKGF Completed Successfully.")
        self.assertIn("inst: installed eoe_demo", lines)


class PackageTreeTest(PkgFetchCase):
    """What tar made is walked and removed however deep it is and whatever
    modes tar gave its folders, by a daemon without the right to override
    them; no package is unpacked into what another left."""

    succeeded = "PKGF Completed Successfully."
    failed = "PKGF had errors.  ExitVal=1"

    def env(self):
        # inst takes the daemon's rights on the distribution folder away
        # while the test asks it to.
        lock = os.path.join(self.root, "lock-dist")
        return self.inst_first(super().env(), LOCKING_INST.replace("LOCK", repr(lock)))

    def before_start(self):
        # What a daemon that ended during an installation left: folders
        # given their modes after their contents, the top one at 0000.
        tmp = os.path.join(self.dist, "PKGF_Tmp_Dir")
        inner = os.path.join(tmp, "left/inner")
        os.makedirs(inner)
        with open(os.path.join(inner, "f"), "w") as f:
            f.write("left")
        for folder, mode in ((inner, 0), (os.path.dirname(inner), 0o555), (tmp, 0)):
            os.chmod(folder, mode)

    def install(self, name, members, last):
        """Sends the package of these members; what inst installed of it,
        and the daemon's lines. Nothing is left in the distribution folder
        and no removal failed."""
        write_members(os.path.join(self.dist, name), members)
        lines = self.send("PKGFETCH /dist " + name, last)
        self.assertEqual(os.listdir(self.dist), [])
        self.assertFalse([line for line in lines if line.startswith(" Cannot remove directory")])
        return [line[len("inst: installed "):] for line in lines if line.startswith("inst: installed ")], lines

    def test_trees_of_any_depth(self):
        # The deepest tree tar makes: one path of folders "a".
        deepest = os.pathconf(self.dist, "PC_PATH_MAX") // 2
        folder = tarfile.DIRTYPE
        cases = [
            # (the member, its kind, the line that ends the installation, a line before it)
            ("a/" * 1100 + "f", tarfile.REGTYPE, self.succeeded, "inst: installed a"),
            ("a/" * 2040 + "f", tarfile.REGTYPE, self.succeeded, "inst: installed a"),
            ("a/" * deepest, folder, self.succeeded, "inst: installed a"),
            # tar makes the folders and cannot name the file.
            ("a/" * deepest + "f", tarfile.REGTYPE, self.failed,
             "Error in untarring the file: tar ended with status 2"),
        ]
        for name, kind, last, line in cases:
            with self.subTest(depth=name.count("/"), kind=kind):
                installed, lines = self.install("deep.tar", [member(name, kind)], last)
                self.assertIn(line, lines)
                installed, lines = self.install("plain.tar", [member("eoe_demo", data=b"product")], self.succeeded)
                self.assertEqual(installed, ["eoe_demo"])
        self.assertIsNone(self.fetch.proc.poll())

    def test_folders_of_any_mode_leave_nothing(self):
        # The leftover of a daemon that ended is gone before the first command.
        self.send("RC", "unexpected command 4")
        self.assertEqual(os.listdir(self.dist), [])

        refused = "VEKPkgFetchAppClass::nInstallAndUpdate| Refusing tarfile locked.tar: "
        cases = [
            # (package, its members, the line that ends it, what inst installed, a line before it)
            ("ro.tar", [member("ro/sub/f", data=b"ro"), member("ro/sub", tarfile.DIRTYPE, mode=0o555),
                        member("ro", tarfile.DIRTYPE, mode=0o555)], self.succeeded, ["ro"], None),
            ("locked.tar", [member("locked/sub/f", data=b"locked"), member("locked/sub", tarfile.DIRTYPE, mode=0),
                            member("locked", tarfile.DIRTYPE, mode=0)], self.failed, [],
             refused + "a folder that cannot be opened, locked"),
            ("one.tar", [member("one", data=b"1")], self.succeeded, ["one"], None),
            ("two.tar", [member("two", data=b"2")], self.succeeded, ["two"], None),
        ]
        for name, members, last, products, line in cases:
            with self.subTest(package=name):
                installed, lines = self.install(name, members, last)
                self.assertEqual(installed, products)
                if line:
                    self.assertIn(line, lines)
        self.assertEqual(self.installed(), ["one", "ro", "two"])

    def test_a_leftover_that_cannot_be_removed_refuses_packages(self):
        if os.geteuid() != 0:
            self.skipTest("only root gives a folder to another owner")
        self.send("RC", "unexpected command 4")
        theirs = os.path.join(self.dist, "PKGF_Tmp_Dir/theirs")
        os.makedirs(theirs)
        with open(os.path.join(theirs, "f"), "w") as f:
            f.write("left")
        os.chown(theirs, 65534, 65534)
        write_members(os.path.join(self.dist, "pkg.tar"), [member("eoe_demo", data=b"product")])
        lines = self.send("PKGFETCH /dist pkg.tar", self.failed)
        self.assertIn(" Cannot remove directory PKGF_Tmp_Dir: a folder whose rights cannot be given back, "
                      "PKGF_Tmp_Dir/theirs (Operation not permitted)", lines)
        self.assertEqual(lines[lines.index(" Cannot create directory PKGF_Tmp_Dir"):],
                         [" Cannot create directory PKGF_Tmp_Dir", "directory PKGF_Tmp_Dir already exists",
                          "", self.failed])
        self.assertEqual(os.listdir(self.dist), ["PKGF_Tmp_Dir"])
        self.assertEqual(self.inst_log(), [])

        # Given back to the daemon's owner, it goes before the next package.
        os.chown(theirs, os.getuid(), os.getgid())
        installed, lines = self.install("pkg.tar", [member("eoe_demo", data=b"product")], self.succeeded)
        self.assertEqual(installed, ["eoe_demo"])

    def test_a_folder_left_after_a_package_fails_it(self):
        lock = os.path.join(self.root, "lock-dist")
        open(lock, "w").close()
        write_members(os.path.join(self.dist, "pkg.tar"), [member("eoe_demo", data=b"product")])
        lines = self.send("PKGFETCH /dist pkg.tar", self.failed)
        self.assertIn("inst: installed eoe_demo", lines)
        self.assertIn(" Cannot remove directory PKGF_Tmp_Dir: a folder that cannot be removed, PKGF_Tmp_Dir "
                      "(Permission denied)", lines)
        self.assertEqual(walk(self.dist), [os.path.join(self.dist, "PKGF_Tmp_Dir")])

        os.remove(lock)
        os.chmod(self.dist, 0o755)
        installed, lines = self.install("two.tar", [member("x_tool", data=b"tool")], self.succeeded)
        self.assertEqual(installed, ["x_tool"])


# A tar that reads the archive its own way: it makes what the list in the
# file given says, in the folder it was started in, and writes on its
# standard error what it made and what it was refused; like tar, it ends
# with status 2 when anything was refused.
HOSTILE_TAR = """#!/usr/bin/python3
import errno, json, os, socket, stat, sys
with open(%r) as f:
    acts = json.load(f)
status = 0
for act, name, *rest in acts:
    try:
        if act == "file":
            with open(name, "w") as f:
                f.write("made by tar")
        elif act == "folder":
            os.mkdir(name)
        elif act == "symlink":
            os.symlink(name, rest[0])
        elif act == "link":
            os.link(name, rest[0])
        elif act in ("device", "block"):
            kind = stat.S_IFCHR if act == "device" else stat.S_IFBLK
            os.mknod(name, kind | 0o600, os.makedev(*rest))
        elif act == "fifo":
            os.mkfifo(name)
        elif act == "socket":
            socket.socket(socket.AF_UNIX).bind(name)
    except OSError as e:
        print("tar: refused", act, name, *rest[:1] if act in ("symlink", "link") else [], file=sys.stderr)
        status = 2
sys.exit(status)
"""


# An inst that first makes the folder it installs from lie in a folder
# the daemon may not write, while the file given exists.
LOCKING_INST = """import os, sys
if os.path.exists(LOCK):
    os.chmod(os.path.dirname(os.path.realpath(sys.argv[3])), 0o555)
os.execv(%r, ["inst"] + sys.argv[1:])
"""


# What inst is handed, recorded before the stand-in runs: each entry's name,
# kind, mode bits, owner and link target.
RECORDER = """import json, os, stat, sys
top = sys.argv[3]
seen = []
for folder, folders, files in os.walk(top):
    for name in folders + files:
        path = os.path.join(folder, name)
        st = os.lstat(path)
        link = os.readlink(path) if stat.S_ISLNK(st.st_mode) else None
        seen.append([os.path.relpath(path, top), stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode),
                     st.st_uid, st.st_gid, link])
with open(os.path.join(os.environ["VEK_ROOT"], "seen.json"), "w") as f:
    json.dump(seen, f)
os.execv(%r, ["inst"] + sys.argv[1:])
"""


class InstStandInTest(UnitCase):
    """The stand-in installation tools write their files in /var/inst as
    their own: whatever is planted at one of those names is replaced."""

    def test_planted_names_are_replaced_not_written_through(self):
        outside_tmp = tempfile.TemporaryDirectory(prefix="vekhwd-outside.")
        self.addCleanup(outside_tmp.cleanup)
        outside = outside_tmp.name
        victim = os.path.join(outside, "victim")
        elsewhere = os.path.join(outside, "products")
        os.makedirs(elsewhere)
        dist = os.path.join(self.root, "dist")
        os.makedirs(dist)
        with open(os.path.join(dist, "eoe_demo"), "w") as f:
            f.write("product")
        inst = os.path.join(self.root, "var/inst")
        cases = [
            # (name in /var/inst, how it is planted, what it leads to)
            ("inst.log", os.symlink, victim),
            ("inst.log", os.link, victim),
            (".checkpoint", os.symlink, victim),
            ("products", os.symlink, elsewhere),
            ("products/eoe_demo", os.symlink, victim),
        ]
        for name, plant, target in cases:
            with self.subTest(name=name, plant=plant.__name__):
                with open(victim, "wb") as f:
                    f.write(b"not the installer's")
                if os.path.isdir(inst):
                    shutil.rmtree(inst)
                os.makedirs(os.path.join(inst, "products"))
                path = os.path.join(inst, name)
                if os.path.isdir(path):
                    os.rmdir(path)
                plant(target, path)
                done = subprocess.run([os.path.join(SWINST_BIN, "inst"), "-A", "-f", dist],
                                      env=dict(os.environ, VEK_ROOT=self.root), capture_output=True, text=True,
                                      timeout=LIMIT)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                # A hard link planted is gone: the victim keeps its bytes and has one name again.
                self.assertEqual(snapshot(victim), ("file", b"not the installer's", 1))
                self.assertEqual(os.listdir(elsewhere), [])
                self.assertEqual(snapshot(os.path.join(inst, "products")), ("folder",))
                self.assertEqual(snapshot(os.path.join(inst, "products/eoe_demo")), ("file", dist.encode() + b"\n", 1))
                with open(os.path.join(inst, "inst.log")) as f:
                    self.assertIn("inst: installed eoe_demo", f.read().splitlines())
                self.assertFalse(os.path.lexists(os.path.join(inst, ".checkpoint")))


if __name__ == "__main__":
    unittest.main()
