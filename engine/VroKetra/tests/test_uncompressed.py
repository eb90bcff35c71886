"""VroKetra -u: numbered SGI sequences made by ImageMagick turned into the
engine's uncompressed movie, checked against ImageMagick's own reading of
the frames.

Each test runs under a root of its own (VEK_ROOT).
"""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

ENGINE = os.environ["VEK_VROKETRA"]


class UncompressedMovie(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vroketra-u-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.makedirs(self.path("seq"))

    def path(self, name):
        return os.path.join(self.root, name)

    def frame(self, number, size, picture):
        name = self.path("seq/f.%04d.sgi" % number)
        subprocess.run(["convert", "-size", size, *picture, "-depth", "8", name], check=True)
        return name

    def run_engine(self, count):
        env = dict(os.environ, VEK_ROOT=self.root, VEK_VIDEO_OUT="null", VEK_AUDIO_OUT="null",
                   VEK_AUDIO_IN="silence")
        env.pop("VEK_MEDIA_FAULTS", None)
        env.pop("VEK_VIDEO_IN", None)
        done = subprocess.run([ENGINE, "-u", "/seq/f", "-f", str(count)], env=env, cwd=self.root,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        return done.returncode, done.stdout.decode(errors="replace")

    def header(self):
        with open(self.path("seq/f.mv"), "rb") as f:
            return struct.unpack(">8i", f.read(32))

    def index(self):
        with open(self.path("seq/f.mv.idx"), "rb") as f:
            data = f.read()
        return list(struct.unpack(">%dI" % (len(data) // 4), data))

    def test_frames_are_imagemagicks_pixels_bottom_row_first(self):
        names = [self.frame(1, "40x30", ["gradient:red-blue", "-alpha", "on"]),
                 self.frame(2, "40x30", ["xc:green"]),
                 self.frame(3, "20x10", ["plasma:fractal", "-alpha", "on", "-channel", "A", "-evaluate", "set",
                                         "50%", "+channel"])]
        status, out = self.run_engine(3)
        self.assertEqual(255, status, out)
        lengths = [40 * 30 * 4, 40 * 30 * 4, 20 * 10 * 4]
        # The header: the last frame's size, compression word 0, the file's
        # length, the frame count, zeros.
        self.assertEqual((20, 10, 0, sum(lengths) + 32, 3, 0, 0, 0), self.header())
        self.assertEqual(lengths, self.index())
        with open(self.path("seq/f.mv"), "rb") as f:
            f.seek(32)
            for name, length in zip(names, lengths):
                want = subprocess.run(["convert", name, "-flip", "-depth", "8", "rgba:-"], check=True,
                                      stdout=subprocess.PIPE).stdout
                self.assertEqual(want, f.read(length), name)
            self.assertEqual(b"", f.read())

    def test_edges_of_the_count(self):
        # No frames: just the header (with the engine's frame size) and an
        # empty index.
        status, out = self.run_engine(0)
        self.assertEqual(255, status, out)
        self.assertEqual((720, 508, 0, 32, 0, 0, 0, 0), self.header())
        self.assertEqual([], self.index())
        os.remove(self.path("seq/f.mv"))
        os.remove(self.path("seq/f.mv.idx"))
        # More frames than the index holds: refused, nothing written.
        status, out = self.run_engine(50001)
        self.assertEqual(255, status, out)
        self.assertFalse(os.path.exists(self.path("seq/f.mv")))
        # A frame missing half-way: the provisional header stays, no index.
        self.frame(1, "8x8", ["xc:red"])
        status, out = self.run_engine(2)
        self.assertEqual(255, status, out)
        self.assertEqual((42, 43, 44, 45, 0, 0, 0, 0), self.header())
        self.assertFalse(os.path.exists(self.path("seq/f.mv.idx")))


if __name__ == "__main__":
    unittest.main()
