"""The records whose values the unit uses as paths (the table of path records,
foundation/core/PathRecords.h), given hostile values through the render
instance that uses them: the record database's files, a program, a log, a
value that climbs out of the root, a link to a 0600 file outside it, a FIFO
and a folder. One render instance serves every value (RENDER PROD SAT and
RAD, and a group product); each render must be answered, nothing outside the
unit's writable folders may change (every planted file, the programs and the
files outside the root keep their bytes, the database's files stay the same
files), and the database still opens with its records. An ordinary loop is
recorded afterwards into a movie ffprobe reads. A row of the table that no
walk covers fails the test, so a new path record is walked from the day it
is listed.
"""

import fnmatch
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from test_commands import CommandRig, LIMIT
from test_extreme_numbers import FAULTS, put_loops
from test_perm import start_render, wait_text, write_box
from test_vroketra import read

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
PATH_TABLE = os.path.join(TOP, "foundation", "core", "PathRecords.h")

# The records the render instance reads as paths, by the table's row.
RENDER_WALK = {
    "c_satellite_data_movie": ["c_satellite_data_movie"],
    "c_radar_data_movie": ["c_radar_data_movie"],
    "c_satellite_clips_path": ["c_satellite_clips_path"],
    "c_radar_clips_path": ["c_radar_clips_path"],
    "c_%s_map_%02d_map": ["c_sat_map_01_map", "c_rad_map_01_map"],
    "c_%s_map_%02d_borders_map": ["c_sat_map_01_borders_map", "c_rad_map_01_borders_map"],
    "c_%s_map_%02d_top_layer": ["c_sat_map_01_top_layer", "c_rad_map_01_top_layer",
                                "c_satellite_top_layer", "c_radar_top_layer"],
    "c_%s_map_%02d_default_font": ["c_sat_map_01_default_font", "c_rad_map_01_default_font"],
    "c_%s_map_%02d_top_layer_font": ["c_sat_map_01_top_layer_font", "c_rad_map_01_top_layer_font"],
    "c_%s_not_avail_font": ["c_sat_not_avail_font", "c_rad_not_avail_font"],
    "r_%s_prod_page_%02d": ["r_GRP_prod_page_01"],
}
# The style-record fields, through a product of the group that names its
# image and font by the value.
STYLE_WALK = ["style FL", "style FCE"]
# Rows whose programs this walk does not drive, with the test that gives
# them these values and a text it walks them by: a row in none of the lists,
# or whose test no longer names it, fails.
WALKED_ELSEWHERE = {
    "c_sat_colortable_file": ("update/daemon/tests/test_update.py", "c_%s_colortable_file"),
    "c_rad_colortable_file": ("update/daemon/tests/test_update.py", "c_%s_colortable_file"),
    "c_%s_movie_00": ("update/daemon/tests/test_update.py", "c_evil_movie_00"),
    "%s_movie": ("dispctl/tests/PreloadTest.cpp", '"/etc/f.mv"'),
    "%s_data_movie": ("dispctl/tests/PreloadTest.cpp", '_data_movie"'),
    "%s_no_data_movie": ("dispctl/tests/PreloadTest.cpp", '_no_data_movie"'),
    "page script": ("engine/pages/tests/SLangAdapterTest.cpp", "pipe.sl"),
    "page audio clip": ("engine/pages/tests/PageAudioTest.cpp", "fifo.wav"),
}

# Folders of "/zdn" the unit writes in: what changes there is not looked at.
WRITABLE = ("product", "movies", "clips", "vek_satellite_clips", "vek_radar_clips")
# An old loop frame, planted where no clips record may clean.
OLD = 1000000000


def table_rows():
    return re.findall(r'\{"([^"]+)", PathUse::', read(PATH_TABLE))


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def snapshot(*tops):
    """Every file and link under tops, outside the writable folders and the
    database's folder, with its kind and bytes; the database's files with
    their inode."""
    seen = {}
    for top in tops:
        for folder, dirs, files in os.walk(top):
            rel = os.path.relpath(folder, top)
            if rel.split(os.sep)[0] in WRITABLE:
                dirs[:] = []
                continue
            for name in dirs + files:
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    seen[path] = ("link", os.readlink(path))
                elif os.path.isfile(path):
                    if rel == "dif" and name.startswith("vek_dif"):
                        seen[path] = ("database", os.stat(path).st_ino)
                    else:
                        seen[path] = ("file", digest(path))
                elif not os.path.isdir(path):
                    seen[path] = ("other", os.stat(path).st_mode)
    return seen


def put_loop_numbers(rig):
    """The numbers of both loops, so that each is built and lists its clips
    folder: one map of 160 x 120 cut from the base map, two fields."""
    for kind, family in (("sat", "satellite"), ("rad", "radar")):
        for name, value in (("c_%s_product_height", "120"), ("c_%s_product_width", "160"),
                            ("c_%s_cut_height", "40"), ("c_%s_cut_width", "80"), ("c_%s_map_01_center_x", "1"),
                            ("c_%s_map_01_center_y", "1"), ("c_%s_map_01_data_center_x", "100"),
                            ("c_%s_map_01_data_center_y", "75"), ("c_%s_map_01_interested", "1"),
                            ("c_%s_map_01_vfpi", "1"), ("c_%s_map_01_super_img", "unused"),
                            ("loc_0000000_%s_not_available_label", "NO DATA")):
            rig.difrec("put", name % kind, value)
        for name, value in (("c_%s_num_frames", "2"), ("c_%s_num_images", "5"), ("c_%s_frames_expires_in", "1.5")):
            rig.difrec("put", name % family, value)


def changes(before, after, logs):
    """What changed between two snapshots, but for the logs the unit adds."""
    return sorted(path for path in set(before) | set(after) if before.get(path) != after.get(path) and
                  not (path not in before and os.path.dirname(path) == logs))


def write_styled(rig, value):
    """A product "styled" whose font (FCE) and image (FL) are named by value."""
    for i, marker in enumerate(["PRODBEGIN, PRD=Styled", "FONT, FID=Walk, WID=20, HGT=20, RD=1, FCE=" + value,
                                "LAYERBEGIN, STRT=0, END=2, ALP=1, DALP=-1, WID=300, HGT=200",
                                "IMAGE, FL=%s, IMGT=1, ZX=1, ZY=1, ALP=-1" % value,
                                "LAYEREND", "DRAWNOW, LNO=0", "LAYERADD", "PRODENDALL"], 1):
        rig.difrec("put", "t_styled_%04d" % i, marker)


class PathRecords(unittest.TestCase):

    def test_every_path_record_with_every_hostile_value_touches_nothing_outside(self):
        rows = table_rows()
        self.assertGreater(len(rows), 10)
        unwalked = [row for row in rows if row not in RENDER_WALK and row not in STYLE_WALK and
                    (row not in WALKED_ELSEWHERE or WALKED_ELSEWHERE[row][1] not in
                     read(os.path.join(TOP, WALKED_ELSEWHERE[row][0])))]
        self.assertEqual(unwalked, [], "rows of the table of path records that no walk covers")

        rig = CommandRig(self)
        outside = tempfile.mkdtemp(prefix="vroketra-outside-")
        self.addCleanup(shutil.rmtree, outside)
        away = os.path.join(outside, "away.mv")
        with open(away, "wb") as f:
            f.write(b"keep away")
        os.chmod(away, 0o600)
        put_loops(rig)
        put_loop_numbers(rig)
        for name in ("zdn/bin", "zdn/movies/folder.mv", "zdn/clips/sat", "zdn/clips/rad"):
            os.makedirs(rig.path(name), exist_ok=True)
        for name in ("zdn/bin/update", "zdn/bin/update.mv", "zdn/log/keep.log", "zdn/log/keep.vek",
                     "zdn/dif/keep.vek", "zdn/bin/keep.vek", os.path.join(outside, "keep.vek")):
            path = rig.path(name)
            with open(path, "wb") as f:
                f.write(b"planted " + name.encode())
            os.utime(path, (OLD, OLD))
        os.symlink(away, rig.path("zdn/movies/link.mv"))
        os.symlink(outside, rig.path("zdn/clips/link"))
        os.mkfifo(rig.path("zdn/movies/fifo.mv"))
        os.mkfifo(rig.path("zdn/clips/fifo"))
        escape = os.path.relpath(outside, rig.dir)
        values = ["/zdn/dif/vek_dif.dat", "/zdn/dif/vek_dif.idx", "/zdn/bin/update", "/zdn/log/keep.log",
                  "/zdn/movies/../" + escape + "/away.mv", "/zdn/../" + escape + "/away.mv",
                  "/zdn/movies/link.mv", "/zdn/movies/fifo.mv", "/zdn/movies/folder.mv",
                  "/zdn/dif", "/zdn/bin", "/zdn/log", "/zdn/../" + escape, "/zdn/clips/link", "/zdn/clips/fifo",
                  "../bin/update", "../dif/vek_dif"]
        write_box(rig, "box")
        rig.difrec("put", "r_GRP_prod_page_02", "styled")
        rig.difrec("put", "c_satellite_movie_expires_in", "0")
        rig.difrec("put", "c_radar_movie_expires_in", "0")
        before = snapshot(rig.path("zdn"), outside)
        render_out = start_render(self, rig)
        rig.send()  # registers the sender

        served = 0
        records = [name for names in RENDER_WALK.values() for name in names]
        for value in values:
            # Every record at once; then the clips and the pictures again
            # under a loop movie that is recorded (so its old frames go).
            for name in records:
                rig.difrec("put", name, value)
            write_styled(rig, value)
            for command in ("PROD SAT", "PROD RAD", "GROUP GRP"):
                rig.sender.send_text("CALL REND RENDER " + command)
            for family, kind in (("satellite", "sat"), ("radar", "rad")):
                rig.difrec("put", "c_%s_data_movie" % family, "/zdn/movies/%s.mv" % kind)
            for command in ("PROD SAT", "PROD RAD", "PROD SAT"):
                rig.sender.send_text("CALL REND RENDER " + command)
            served += 6
            done = wait_text(render_out, "PE|->Flavor Loaded", served, rig.render)
            out = read(render_out)
            self.assertEqual((done, FAULTS.findall(out)), (served, []), "value [%s]: %s" % (value, out[-3000:]))
            self.assertEqual(changes(before, snapshot(rig.path("zdn"), outside), rig.path("zdn/log")), [],
                             "value [%s]" % value)
        # The database opens with its records.
        self.assertIn('"71"', rig.difrec("get", "loc_1234567_temperature"))
        self.assertIn("PRODBEGIN", rig.difrec("get", "t_box_0001"))

        # An ordinary loop is still recorded.
        put_loops(rig)
        for name in ("c_sat_map_01_borders_map", "c_sat_map_01_top_layer"):
            rig.difrec("put", name, "/zdn/maps/base.rgba")
        rig.difrec("put", "c_satellite_data_movie", "/zdn/movies/loop.mv")
        rig.difrec("put", "c_satellite_clips_path", "/zdn/clips/sat")
        rig.sender.send_text("CALL REND RENDER PROD SAT")
        served += 1
        self.assertEqual(wait_text(render_out, "PE|->Flavor Loaded", served, rig.render), served)
        probe = subprocess.run(["/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=codec_name", "-of", "default=noprint_wrappers=1",
                                rig.path("zdn/movies/loop.mv")], capture_output=True, text=True).stdout.split()
        self.assertEqual(probe, ["codec_name=mjpeg"], read(render_out)[-3000:])
        self.assertIsNone(rig.render.poll())
