"""The remote package installer end to end: the real pkgfetch registered
with the stand-in communication manager, commands sent through the manager,
and the stand-in installation tools (inst, versions) first on PATH."""

import io
import os
import tarfile
import unittest

from test_gpiwatch import nice_of
from test_hwd import UnitCase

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


class PkgFetchCase(UnitCase):

    def setUp(self):
        super().setUp()
        self.dist = os.path.join(self.root, "dist")
        os.makedirs(self.dist)
        self.inst = os.path.join(self.root, "var/inst")
        self.manager = self.commgr()
        self.fetch = self.start_fetch()

    def env(self):
        env = super().env()
        env["PATH"] = SWINST_BIN + os.pathsep + env.get("PATH", "")
        return env

    def start_fetch(self):
        fetch = self.start([PKGFETCH, "20", "PKG"])
        self.assertTrue(self.manager.wait_for("REGISTER PKG id=20"))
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
        lines = self.send("PKGFETCH %s pkg.tar" % self.dist, "PKGF Completed Successfully.")
        self.assertEqual(lines, [
            "ORG pszCommandString: PKGFETCH %s pkg.tar" % self.dist,
            " m_pszParams: %s pkg.tar" % self.dist,
            " Installation Invoked ",
            "Distribution Dir " + self.dist,
            "pFilename pkg.tar",
            " Changing working directory to " + self.dist,
            "Created directory PKGF_Tmp_Dir",
            "changing working dir to PKGF_Tmp_Dir",
            "Untarring the file pkg.tar",
            "inst [-A] [-f] [%s]" % tmp,
            "inst: installed eoe_demo",
            "inst: installed eoe_demo.man",
            "",
            "PKGF Completed Successfully."])
        # The stale checkpoint was removed before inst ran; nothing is left behind.
        self.assertNotIn("inst: resuming the interrupted session", self.inst_log())
        self.assertEqual(self.installed(), ["eoe_demo", "eoe_demo.man"])
        self.assertEqual(os.listdir(self.dist), [])
        self.assertEqual(nice_of(self.fetch.proc.pid), 19)  # the weakest level

        # A comma may end the command word; a temporary folder left over is replaced.
        os.makedirs(os.path.join(tmp, "old"))
        write_tar(os.path.join(self.dist, "two.tar"), {"x_tool": b"tool"})
        lines = self.send("PKGFETCH,%s two.tar" % self.dist, "PKGF Completed Successfully.")
        self.assertIn("inst: installed x_tool", lines)
        self.assertNotIn("inst: installed old", lines)
        self.assertEqual(os.listdir(self.dist), [])

        lines = self.send("REMOTE_DEL eoe_demo.man", "versions: removed eoe_demo.man")
        self.assertEqual(lines[2:], ["Uninstalling ", "", "Uninstalling eoe_demo.man",
                                     "versions [remove] [eoe_demo.man]", "versions: removed eoe_demo.man"])
        self.assertEqual(self.installed(), ["eoe_demo", "x_tool"])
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
            (b"this is no tar file", "Error in untarring the file: tar ended with status 2", False),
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
                lines = self.send("PKGFETCH %s bad.tar" % self.dist, "PKGF had errors.  ExitVal=1")
                self.assertIn(error, lines)
                self.assertEqual(lines[-2:], ["", "PKGF had errors.  ExitVal=1"])
                self.assertEqual(len(self.inst_log()) > before, inst_ran)
                self.assertEqual(os.listdir(self.dist), [])
        self.assertEqual(self.installed(), [])

        lines = self.send("PKGFETCH " + self.dist, "PKGF had errors.  ExitVal=1")
        self.assertIn("VEKPkgFetchAppClass::nInstallAndUpdate| Unable to get tarfile name", lines)
        lines = self.send("PKGFETCH %s/missing pkg.tar" % self.dist,
                          "VEKPkgFetchAppClass::nInstallAndUpdate| Cannot change to dir %s/missing" % self.dist)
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


class RefusalTest(PkgFetchCase):
    """Names from commands never leave the distribution folder, never become
    options and never reach a shell."""

    def test_unsafe_names_are_refused(self):
        outside = os.path.join(self.root, "victim.tar")
        write_tar(outside, {"evil": b"x"})
        os.symlink(outside, os.path.join(self.dist, "link.tar"))
        write_tar(os.path.join(self.dist, "-x.tar"), {"evil": b"x"})
        refusals = [
            ("PKGFETCH dist pkg.tar", "Refusing distribution dir dist", False),
            ("PKGFETCH %s/../dist pkg.tar" % self.dist, "Refusing distribution dir %s/../dist" % self.dist, False),
            ("PKGFETCH %s ../victim.tar" % self.dist, "Refusing tarfile name ../victim.tar", True),
            ("PKGFETCH %s -x.tar" % self.dist, "Refusing tarfile name -x.tar", True),
            ("PKGFETCH %s link.tar" % self.dist, "Not a plain file link.tar", True),
        ]
        for command, refusal, summary in refusals:
            with self.subTest(command=command):
                last = "PKGF had errors.  ExitVal=1" if summary else \
                    "VEKPkgFetchAppClass::nInstallAndUpdate| " + refusal
                lines = self.send(command, last)
                self.assertIn("VEKPkgFetchAppClass::nInstallAndUpdate| " + refusal, lines)
        self.assertEqual(self.inst_log(), [])
        self.assertTrue(os.path.exists(outside))
        self.assertEqual(sorted(os.listdir(self.dist)), ["-x.tar"])  # the refused link was cleared away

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


if __name__ == "__main__":
    unittest.main()
