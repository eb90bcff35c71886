"""The satellite loop's length end to end: the render instance records
RENDER PROD SAT with forty pictures in the clips folder, and the movie holds
the loop's frames times its fields a picture, as ffprobe counts them (48 x 10
and 3 x 100: longer than a loop of 30 frames of at most 60 fields).
"""

import os
import subprocess
import time
import unittest

from test_commands import CommandRig
from test_extreme_numbers import put_loops
from test_path_records import put_loop_numbers
from test_perm import start_render, wait_text
from test_vroketra import read

PICTURES = 40


def colour(n):
    """Picture n's colour."""
    return (20 + 50 * (n % 5), 10 + 30 * (n // 5), 100)


def put_pictures(rig):
    """Forty plain pictures in the clips folder, oldest first, and a top layer
    that hides nothing (its alpha is 0)."""
    clips = rig.path("zdn/clips/sat")
    now = time.time()
    for n in range(PICTURES):
        sgi = rig.path("p%02d.rgb" % n)
        subprocess.run(["/usr/bin/convert", "-size", "200x150", "xc:rgb(%d,%d,%d)" % colour(n), "-depth", "8",
                        "sgi:" + sgi], check=True)
        picture = os.path.join(clips, "p%02d.vek" % n)
        # The image tools end with status 1 when they succeed.
        made = subprocess.run([os.environ["VEK_RGBIN"], sgi, picture], stdout=subprocess.DEVNULL)
        assert made.returncode == 1, made
        os.utime(picture, (now - 600 + n, now - 600 + n))
    with open(rig.path("zdn/maps/clear.rgba"), "wb") as f:
        f.write(b"200 150\n".ljust(256, b"\0") + bytes(4) * 200 * 150)
    rig.difrec("put", "c_satellite_top_layer", "/zdn/maps/clear.rgba")


def frame_count(movie):
    probe = subprocess.run(["/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=nb_read_frames", "-of", "default=noprint_wrappers=1:nokey=1",
                            movie], capture_output=True, text=True)
    return int(probe.stdout.strip() or 0)


class LoopLength(unittest.TestCase):

    def test_the_loop_lasts_its_frames_times_its_fields(self):
        rig = CommandRig(self)
        os.makedirs(rig.path("zdn/movies"), exist_ok=True)
        put_loops(rig)
        put_loop_numbers(rig)
        for name, value in (("c_satellite_num_images", str(PICTURES)), ("c_satellite_frames_expires_in", "24"),
                            ("c_satellite_data_movie", "/zdn/movies/sat.mv"), ("c_satellite_movie_expires_in", "24")):
            rig.difrec("put", name, value)
        put_pictures(rig)
        render_out = start_render(self, rig)
        rig.send()  # registers the sender
        movie = rig.path("zdn/movies/sat.mv")
        for served, (frames, fields) in enumerate(((48, 10), (3, 100)), 1):
            rig.difrec("put", "c_satellite_num_frames", str(frames))
            rig.difrec("put", "c_sat_map_01_vfpi", str(fields))
            # A picture newer than any movie: each command records the loop
            # anew, however soon after the last recording it comes.
            rig.difrec("put", "loc_0000000_last_SAT_stamp", "4000000000")
            rig.sender.send_text("CALL REND RENDER PROD SAT")
            self.assertEqual(wait_text(render_out, "PE|->Flavor Loaded", served, rig.render), served,
                             read(render_out)[-3000:])
            self.assertEqual(frame_count(movie), frames * fields, read(render_out)[-3000:])
        self.assertNotIn("taken.$", read(render_out))
        self.assertIsNone(rig.render.poll())


if __name__ == "__main__":
    unittest.main()
