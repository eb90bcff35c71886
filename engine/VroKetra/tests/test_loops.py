"""The satellite loop end to end: the render instance records RENDER PROD
SAT with forty pictures in the clips folder, and the movie holds the loop's
frames times its fields a picture, as ffprobe counts them (48 x 10 and
3 x 100: longer than a loop of 30 frames of at most 60 fields). Each picture
is one flat colour, so ffmpeg's decoding of every recorded field tells which
picture is on screen: each in its turn for its fields, oldest first, and the
last one that starts inside the loop held to its end (of 48 frames, all forty
and the newest held; of 3 frames, the oldest three).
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
# Where the loop's picture lies on the recorded frame (720 x 480, top row
# first): the product (160 x 120, put_loop_numbers) at the lower left.
SAMPLE = "crop=16:16:72:412"
SAMPLE_BYTES = 16 * 16 * 3


def colour(n):
    """Picture n's colour: each differs from every other by 30 or more in a
    channel, far above what Motion-JPEG changes in a flat area."""
    return (20 + 50 * (n % 5), 10 + 30 * (n // 5), 100)


def put_pictures(rig):
    """Forty plain pictures in the clips folder, oldest first, made as the
    update daemon makes them: by turns an SGI image through rgbin and a GIF
    through palin."""
    clips = rig.path("zdn/clips/sat")
    tools = os.environ["VEK_IMAGETOOLS_DIR"]
    now = time.time()
    for n in range(PICTURES):
        picture = os.path.join(clips, "p%02d.vek" % n)
        source = rig.path("p%02d" % n)
        if n % 2 == 0:
            subprocess.run(["/usr/bin/convert", "-size", "200x150", "xc:rgb(%d,%d,%d)" % colour(n), "-depth", "8",
                            "sgi:" + source], check=True)
            convert = [os.path.join(tools, "rgbin"), source, picture]
        else:
            subprocess.run(["/usr/bin/convert", "-size", "200x150", "xc:rgb(%d,%d,%d)" % colour(n),
                            "gif:" + source], check=True)
            convert = [os.path.join(tools, "palin"), "-i", source, "-o", picture]
        # The image tools end with status 1 when they succeed.
        made = subprocess.run(convert, stdout=subprocess.DEVNULL)
        assert made.returncode == 1, made
        os.utime(picture, (now - 600 + n, now - 600 + n))


def frame_count(movie):
    probe = subprocess.run(["/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=nb_read_frames", "-of", "default=noprint_wrappers=1:nokey=1",
                            movie], capture_output=True, text=True)
    return int(probe.stdout.strip() or 0)


def pictures_shown(movie):
    """The runs of the movie's fields as (picture, fields): the picture whose
    colour the loop's area has in each field, or None for any other colour."""
    pixels = subprocess.run(["/usr/bin/ffmpeg", "-v", "error", "-i", movie, "-vf", SAMPLE, "-f", "rawvideo",
                             "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
    runs = []
    for start in range(0, len(pixels), SAMPLE_BYTES):
        field = pixels[start:start + SAMPLE_BYTES]
        mean = [sum(field[c::3]) / (SAMPLE_BYTES // 3) for c in range(3)]
        shown = [n for n in range(PICTURES) if all(abs(a - b) <= 12 for a, b in zip(mean, colour(n)))]
        picture = shown[0] if shown else None
        if runs and runs[-1][0] == picture:
            runs[-1][1] += 1
        else:
            runs.append([picture, 1])
    return [tuple(run) for run in runs]


def loop_runs(frames, fields, pictures):
    """The runs of the loop of frames x fields: the oldest pictures first,
    each for its fields, the last of them held to the loop's end; a picture
    that would start past the end never shows."""
    shown = min(pictures, frames)
    return [(n, fields) for n in range(shown - 1)] + [(shown - 1, frames * fields - (shown - 1) * fields)]


class LoopLength(unittest.TestCase):

    def test_the_loop_shows_every_picture_in_turn_for_its_frames_times_its_fields(self):
        rig = CommandRig(self)
        os.makedirs(rig.path("zdn/movies"), exist_ok=True)
        put_loops(rig)
        put_loop_numbers(rig)
        rig.put_records([("c_satellite_num_images", str(PICTURES)), ("c_satellite_frames_expires_in", "24"),
                         ("c_satellite_data_movie", "/zdn/movies/sat.mv"), ("c_satellite_movie_expires_in", "24")])
        put_pictures(rig)
        render_out = start_render(self, rig)
        rig.send()  # registers the sender
        movie = rig.path("zdn/movies/sat.mv")
        for served, (frames, fields) in enumerate(((48, 10), (3, 100)), 1):
            # A picture newer than any movie: each command records the loop
            # anew, however soon after the last recording it comes.
            rig.put_records([("c_satellite_num_frames", str(frames)), ("c_sat_map_01_vfpi", str(fields)),
                             ("loc_0000000_last_SAT_stamp", "4000000000")])
            rig.sender.send_text("CALL REND RENDER PROD SAT")
            self.assertEqual(wait_text(render_out, "PE|->Flavor Loaded", served, rig.render), served,
                             read(render_out)[-3000:])
            self.assertEqual(pictures_shown(movie), loop_runs(frames, fields, PICTURES), read(render_out)[-3000:])
            self.assertEqual(frame_count(movie), frames * fields, read(render_out)[-3000:])
        self.assertNotIn("taken.$", read(render_out))
        self.assertIsNone(rig.render.poll())


if __name__ == "__main__":
    unittest.main()
