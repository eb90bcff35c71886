"""Every kind of program of the unit confines itself at start: a tool that
converts a picture named on its command line from beside its root, an
engine and a stand-in. Each has a library preloaded that, when the program
ends, reads a file beside the root and makes one there: the kernel refuses
both (EACCES), while the tool's own named input was read and its frame
written."""

import os
import subprocess
import tempfile
import unittest

PROBE = os.environ["VEK_PROBE_LIBRARY"]
LIMIT = 600


class ConfinedPrograms(unittest.TestCase):

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="vekconfine.")
        self.addCleanup(tmp.cleanup)
        self.root = os.path.join(tmp.name, "root")
        self.beside = os.path.join(tmp.name, "beside")
        for folder in (self.root + "/zdn/data", self.root + "/var/inst", self.beside):
            os.makedirs(folder)
        self.secret = os.path.join(self.beside, "secret")
        with open(self.secret, "w") as f:
            f.write("kept\n")
        self.picture = os.path.join(self.beside, "picture.gif")
        subprocess.run(["/usr/bin/convert", "-size", "8x6", "gradient:red-blue", "+dither", "-colors", "4",
                        self.picture], check=True, timeout=LIMIT)

    def run_probed(self, argv):
        env = dict(os.environ, VEK_ROOT=self.root, LD_PRELOAD=PROBE, VEK_PROBE_READ=self.secret,
                   VEK_PROBE_WRITE=os.path.join(self.beside, "made"),
                   ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        return subprocess.run(argv, env=env, cwd=self.root, capture_output=True, text=True, timeout=LIMIT)

    def test_each_kind_is_refused_beside_its_root(self):
        frame = self.root + "/zdn/data/picture.vek"
        cases = [
            ("tool", [os.environ["VEK_PALIN"], "-i", self.picture, "-o", frame]),
            ("engine", [os.environ["VEK_ENGINE"], "-h"]),
            ("stand-in", [os.environ["VEK_SWINST"], "nothing"]),
        ]
        for kind, argv in cases:
            with self.subTest(kind=kind):
                done = self.run_probed(argv)
                self.assertIn("probe: read EACCES, write EACCES", done.stderr.splitlines())
                self.assertNotIn("Landlock", done.stderr)
        self.assertEqual(sorted(os.listdir(self.beside)), ["picture.gif", "secret"])
        with open(self.secret) as f:
            self.assertEqual(f.read(), "kept\n")
        # The tool read the picture it was named and wrote its frame.
        with open(frame, "rb") as f:
            self.assertGreater(len(f.read()), 8 * 6)


if __name__ == "__main__":
    unittest.main()
