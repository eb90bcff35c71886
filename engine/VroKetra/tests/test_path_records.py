"""The records whose values the unit uses as paths (the table of path records,
foundation/core/PathRecords.h), each given every hostile value (tests/wirekit/
hostile.py: the record database's files, a program, a log, values that climb
out of the root, a link to a 0600 file outside it, a FIFO and a folder)
through the program that uses it: the render instance (its loops, a group
product, the product's style fields, its page script and page audio), the
real-time instance (the backup movie, at each LOAD), the update daemon
(colour tables, CS_DELETE_MV) and the display-engine controller (movie links
and page-sequence files, at each LOAD). Each
command must be answered, nothing outside the unit's writable folders may
change (every planted file, the programs and the files outside the root keep
their bytes, the database's files stay the same files), the mark of the
files reached through a folder linked out of the root shows nowhere the unit
writes, records or puts on air, and the database still opens with its
records.
A row of the table that no walk covers fails the test, so a new path record
is walked from the day it is listed.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from test_commands import BUFFERS, CommandRig, put_flavor
from test_extreme_numbers import FAULTS, put_loops
from test_perm import start_render, wait_text, write_box
from test_vroketra import LIMIT, make_movie, read

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
PATH_TABLE = os.path.join(TOP, "foundation", "core", "PathRecords.h")
sys.path.insert(0, os.path.join(TOP, "update", "daemon", "tests"))
sys.path.insert(0, os.path.join(TOP, "dispctl", "tests"))

import hostile  # noqa: E402
import vekwire  # noqa: E402
import test_update  # noqa: E402
import test_vrodov  # noqa: E402

# The records the render instance reads as paths, by the table's row. The
# script of the group's page "styled" appends the clip its record names to
# the page's audio.
RENDER_WALK = {
    "c_satellite_data_movie": ["c_satellite_data_movie"],
    "c_radar_data_movie": ["c_radar_data_movie"],
    "c_satellite_clips_path": ["c_satellite_clips_path"],
    "c_radar_clips_path": ["c_radar_clips_path"],
    "c_%s_map_%02d_map": ["c_sat_map_01_map", "c_rad_map_01_map"],
    "c_%s_map_%02d_borders_map": ["c_sat_map_01_borders_map", "c_rad_map_01_borders_map"],
    "c_%s_map_%02d_top_layer": ["c_sat_map_01_top_layer", "c_rad_map_01_top_layer",
                                "c_satellite_top_layer", "c_radar_top_layer"],
    "r_%s_prod_page_%02d": ["r_GRP_prod_page_01"],
    "page audio clip": ["c_styled_audio_clip"],
}
# The loops' fonts are named by id among the loaded fonts, never as files:
# they are no rows, but get the hostile values all the same.
FONT_IDS = ["c_sat_map_01_default_font", "c_rad_map_01_default_font", "c_sat_map_01_top_layer_font",
            "c_rad_map_01_top_layer_font", "c_sat_not_avail_font", "c_rad_not_avail_font"]
# The style-record fields, through a product of the group that names its
# image and font by the value.
STYLE_WALK = ["style FL", "style FCE"]
# A page names its script: the group's page "box" has, for each value, a link
# to what the value names at its script's name.
SCRIPT_WALK = ["page script"]
# The real-time instance's rows: the movie played where a movie layer's does
# not open, set at each LOAD.
PLAY_WALK = ["c_backup_movie_file"]
# The update daemon's rows, and the display-engine controller's (its one
# movie link, "radar"; the link last, as a link made at a planted name
# replaces what was planted there).
UPDATE_WALK = ["c_sat_colortable_file", "c_rad_colortable_file", "c_%s_movie_00"]
# Each row gives its records, None standing for the hostile value: a page
# file is named by its folder's record and its own, the folder's empty for
# the page's row ("" + "/" + value).
VRODOV_WALK = {"%s_data_movie": {"radar_data_movie": None}, "%s_no_data_movie": {"radar_no_data_movie": None},
               "c_%s_sequence_path": {"c_germany_sequence_path": None, "c_germany_product_00": "file"},
               "c_%s_%s_%02d": {"c_germany_sequence_path": "", "c_germany_product_00": None},
               "c_%s_sensor_%02d": {"c_germany_sequence_path": "", "c_germany_sensor_00": None},
               "%s_movie": {"radar_movie": None}}

# A name relative to the engine's working folder (the root), where a clip of
# silence lies: style and page files may be named so, and it is read there.
RELATIVE = "zdn/rel/clip.wav"
# Folders of "/zdn" the render instance writes in: what changes there is not
# looked at.
WRITABLE = ("product", "movies", "clips", "vek_satellite_clips", "vek_radar_clips")
# The page whose script appends the clip: it offers audio of 5 seconds.
PAGE_SCRIPT = """define aa_styled_getAudioSupported() { return 1; }
define aa_styled_getAudioPrerender() { return 1; }
define aa_styled_buildAudioPrimary() { () = appendAudio(getDbEntry("c_styled_audio_clip")); return 1; }
"""


def name_taken(value):
    """Whether a style or page file's name is tried at all: absolute or
    relative to the working folder, without "..", ending in a name."""
    parts = value.split("/")
    return parts[-1] not in ("", ".", "..") and ".." not in parts


def write_silence(path):
    """A sound clip of the engine's own format: a second of silence."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = bytes(88200)
    fmt = struct.pack("<HHIIHH", 1, 1, 44100, 88200, 2, 16)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" + b"fmt " +
                struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def table_rows():
    return re.findall(r'\bROW\(\w+, "([^"]+)", (?:Read|Write|Clean),', read(PATH_TABLE))


def put_loop_numbers(rig):
    """The numbers of both loops, so that each is built and lists its clips
    folder: one map of 160 x 120 cut from the base map, two fields."""
    records = []
    for kind, family in (("sat", "satellite"), ("rad", "radar")):
        records += [(name % kind, value) for name, value in (
            ("c_%s_product_height", "120"), ("c_%s_product_width", "160"), ("c_%s_cut_height", "40"),
            ("c_%s_cut_width", "80"), ("c_%s_map_01_center_x", "1"), ("c_%s_map_01_center_y", "1"),
            ("c_%s_map_01_data_center_x", "100"), ("c_%s_map_01_data_center_y", "75"),
            ("c_%s_map_01_interested", "1"), ("c_%s_map_01_vfpi", "1"), ("c_%s_map_01_super_img", "unused"),
            ("loc_0000000_%s_not_available_label", "NO DATA"))]
        records += [(name % family, value) for name, value in (
            ("c_%s_num_frames", "2"), ("c_%s_num_images", "5"), ("c_%s_frames_expires_in", "1.5"))]
    rig.put_records(records)


def styled_records(value):
    """The records of a product "styled" whose font (FCE) and image (FL) are
    named by value."""
    return [("t_styled_%04d" % i, marker) for i, marker in enumerate(
        ["PRODBEGIN, PRD=Styled", "FONT, FID=Walk, WID=20, HGT=20, RD=1, FCE=" + value,
         "LAYERBEGIN, STRT=0, END=2, ALP=1, DALP=-1, WID=300, HGT=200",
         "IMAGE, FL=%s, IMGT=1, ZX=1, ZY=1, ALP=-1" % value, "LAYEREND", "DRAWNOW, LNO=0", "LAYERADD",
         "PRODENDALL"], 1)]


class PathRecords(unittest.TestCase):

    def test_every_path_record_with_every_hostile_value_touches_nothing_outside(self):
        rows = table_rows()
        self.assertGreater(len(rows), 10)
        walked = (set(RENDER_WALK) | set(STYLE_WALK) | set(SCRIPT_WALK) | set(PLAY_WALK) | set(UPDATE_WALK) |
                  set(VRODOV_WALK))
        self.assertEqual([row for row in rows if row not in walked], [],
                         "rows of the table of path records that no walk covers")

        rig = CommandRig(self)
        outside = tempfile.mkdtemp(prefix="vroketra-outside-")
        self.addCleanup(shutil.rmtree, outside)
        put_loops(rig)
        put_loop_numbers(rig)
        hostile.plant(rig.dir, outside)
        # A relative name through the folder linked out of the root, too.
        values = hostile.values(rig.dir, outside) + [RELATIVE, "zdn/clips/link/file"]
        write_silence(rig.path(RELATIVE))
        os.makedirs(rig.path("zdn/product/scripts"))
        for name, text in (("common_system", ""), ("common_user", ""), ("styled_audio", PAGE_SCRIPT)):
            with open(rig.path("zdn/product/scripts/%s.sl" % name), "w") as f:
                f.write(text)
        rig.put_records([(name % page, value) for page in ("styled", "box")
                         for name, value in (("aa_%s_durations", "5"), ("l_%s_valid", "1"))] +
                        [("r_GRP_prod_page_02", "styled"), ("r_GRP_prod_page_03", "box"),
                         ("c_satellite_movie_expires_in", "0"), ("c_radar_movie_expires_in", "0")])
        write_box(rig, "box")
        script = rig.path("zdn/product/scripts/box_audio.sl")
        refused_script = "Failed stat() for '/zdn/product/scripts/box_audio.sl' SLang script file"
        before = hostile.snapshot([rig.path("zdn"), outside], WRITABLE)
        render_out = start_render(self, rig)
        rig.send()  # registers the sender

        served = 0
        records = [name for names in RENDER_WALK.values() for name in names] + FONT_IDS
        for value in values:
            # Every record at once; then the clips and the pictures again
            # under a loop movie that is recorded (so its old frames go).
            rig.put_records([(name, value) for name in records] + styled_records(value))
            # The product is rendered again for each value: its movie is gone.
            if os.path.lexists(rig.path("zdn/product/styled.mv")):
                os.remove(rig.path("zdn/product/styled.mv"))
            if os.path.lexists(script):
                os.remove(script)
            os.symlink(rig.dir + value if value.startswith("/") else value, script)
            scripts_refused = read(render_out).count(refused_script)
            start = len(read(render_out))
            for command in ("PROD SAT", "PROD RAD", "GROUP GRP"):
                rig.sender.send_text("CALL REND RENDER " + command)
            rig.put_records([("c_%s_data_movie" % family, "/zdn/movies/%s.mv" % kind)
                             for family, kind in (("satellite", "sat"), ("radar", "rad"))])
            for command in ("PROD SAT", "PROD RAD", "PROD SAT"):
                rig.sender.send_text("CALL REND RENDER " + command)
            served += 6
            done = wait_text(render_out, "PE|->Flavor Loaded", served, rig.render)
            out = read(render_out)
            self.assertEqual((done, FAULTS.findall(out)), (served, []), "value [%s]: %s" % (value, out[-3000:]))
            # Only the clip of silence in the root opens.
            self.assertEqual("AudioPresentation unable to open input file - '%s'" % value in out,
                             value != RELATIVE, "value [%s]: %s" % (value, out[start:]))
            # A font whose face is no file name without ".." is not loaded.
            self.assertEqual("font Walk refused: its face [%s]" % value in out, not name_taken(value),
                             "value [%s]: %s" % (value, out[start:]))
            self.assertGreater(out.count(refused_script), scripts_refused, value)
            self.assertEqual(hostile.changes(before, hostile.snapshot([rig.path("zdn"), outside], WRITABLE),
                                             [rig.path("zdn/log")]), [],
                             "value [%s]" % value)
            self.assertEqual(hostile.leaked(rig.dir, [out, rig.difrec("dump")]), [], "value [%s]" % value)
        # The database opens with its records.
        self.assertIn('"71"', rig.difrec("get", "loc_1234567_temperature"))
        self.assertIn("PRODBEGIN", rig.difrec("get", "t_box_0001"))

        # An ordinary loop is still recorded.
        put_loops(rig)
        rig.put_records([("c_sat_map_01_borders_map", "/zdn/maps/base.rgba"),
                         ("c_sat_map_01_top_layer", "/zdn/maps/base.rgba"),
                         ("c_satellite_data_movie", "/zdn/movies/loop.mv"),
                         ("c_satellite_clips_path", "/zdn/clips/sat")])
        rig.sender.send_text("CALL REND RENDER PROD SAT")
        served += 1
        self.assertEqual(wait_text(render_out, "PE|->Flavor Loaded", served, rig.render), served)
        probe = subprocess.run(["/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=codec_name", "-of", "default=noprint_wrappers=1",
                                rig.path("zdn/movies/loop.mv")], capture_output=True, text=True).stdout.split()
        self.assertEqual(probe, ["codec_name=mjpeg"], read(render_out)[-3000:])
        self.assertIsNone(rig.render.poll())


class PlayWalk(unittest.TestCase):
    """The backup movie, played by the real-time instance where a movie
    layer's movie does not open: a value its row refuses leaves no backup,
    and any other is only read."""

    # What the engine writes in: its movies' folder (and its logs).
    WRITABLE = ("product",)
    REFUSED = "refusing c_backup_movie_file [%s]: it is no file name without \"..\"."

    def test_backup_movie_with_every_hostile_value(self):
        rig = CommandRig(self)
        outside = tempfile.mkdtemp(prefix="vroketra-outside-")
        self.addCleanup(shutil.rmtree, outside)
        os.makedirs(rig.path("zdn/product"))
        make_movie(rig.path("zdn/product/tesq_none.mv"), 30, colour="red")
        put_flavor(rig, "MOV", "1", "STRT=[l_product_frame_start], END=[l_product_frame_end], LTYP=7, MST=0, "
                                    "MEND=29, DALP=-1, LDX=0, LDY=0, WID=720, HGT=480, FL=/zdn/product/none.mv")
        hostile.plant(rig.dir, outside)
        values = hostile.values(rig.dir, outside)
        before = hostile.snapshot([rig.path("zdn"), outside], self.WRITABLE)
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X", VEK_VIDEO_OUT="null")
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        runs = 0
        for value in values:
            rig.difrec("put", "c_backup_movie_file", value)
            rig.send("LOAD FCST MOV", "RUN FCST MOV")
            runs += 1
            self.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", runs), runs, value)
            out = rig.output()
            # Only a name without ".." is tried, and read when it names a
            # plain file inside the root.
            taken = name_taken(value)
            self.assertEqual((self.REFUSED % value in out,
                              "Found a bad product movie, opening %s instead\n" % value in out),
                             (not taken, taken), value)
            self.assertEqual(hostile.changes(before, hostile.snapshot([rig.path("zdn"), outside], self.WRITABLE),
                                             [rig.path("zdn/log")]), [], "value [%s]" % value)
            self.assertEqual(hostile.leaked(rig.dir, [out, rig.error_log(), rig.difrec("dump")]), [],
                             "value [%s]" % value)
        rig.assertRunning()
        # A name relative to the engine's working folder (the root) is played
        # from there.
        rig.difrec("put", "c_backup_movie_file", "zdn/product/tesq_none.mv")
        rig.send("LOAD FCST MOV", "RUN FCST MOV")
        self.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", runs + 1), runs + 1)
        out = rig.output()
        self.assertNotIn(self.REFUSED % "zdn/product/tesq_none.mv", out)
        self.assertIn("opening zdn/product/tesq_none.mv instead", out)


class UpdateWalk(test_update.UpdateCase):
    """The update daemon's path records: a colour table handed to palin with
    a delivered picture, and the movie CS_DELETE_MV removes."""

    # What the daemon writes in: the deliveries, the clips and the movies
    # (and its logs).
    WRITABLE = ("movies", "zdn/data", "zdn/clips")

    def test_colour_tables_and_deleted_movies(self):
        outside = self.outside()
        hostile.plant(self.root, outside, "/movies")
        values = hostile.values(self.root, outside, "/movies")
        for kind, family in (("sat", "satellite"), ("rad", "radar")):
            self.put("c_%s_clips_path" % family, "/zdn/clips/" + kind)
            self.put("c_%s_data_movie" % family, "/zdn/movies/%s.mv" % kind)
        # Only a plain file inside the root is handed to palin to read; never
        # the lock file of the record database the daemon has open (opening
        # and closing it would let go of the daemon's locks on the table).
        handed = {"/zdn/dif/vek_dif.dat", "/zdn/bin/update", "/zdn/log/keep.log"}
        before = hostile.snapshot([self.root, outside], self.WRITABLE)
        said = []
        for value in values:
            hostile.plant(self.root, outside, "/movies")
            for kind, command in (("sat", "SAT"), ("rad", "RAD")):
                self.put("c_%s_colortable_file" % kind, value)
                subprocess.run(["convert", "-size", "24x16", "gradient:red-blue", "+dither", "-colors", "16",
                                self.path("/zdn/data/pic.gif")], check=True, timeout=test_update.LIMIT)
                lines, _ = self.run_command("%s /zdn/data/pic.gif" % command)
                said += lines
                refused = ": refusing the colortable file %s of c_%s_colortable_file: " % (value, kind)
                self.assertEqual((any(line.endswith(" -c " + value) for line in lines),
                                  any(refused in line for line in lines)),
                                 (value in handed, value not in handed), lines)
            self.run_command("CS_CREATE_MV walk %s 5" % value)
            self.put("c_walk_movie_00", value)
            lines, _ = self.run_command("CS_DELETE_MV walk")
            said += lines
            self.assertTrue(any(line.endswith("Deleting file " + value) for line in lines), lines)
            self.assertEqual(hostile.changes(before, hostile.snapshot([self.root, outside], self.WRITABLE),
                                             [self.path("/zdn/log")]), [], "value [%s]" % value)
            self.assertEqual(hostile.leaked(self.root, ["\n".join(said)]), [], "value [%s]" % value)
        # The database opens with its records.
        self.assertEqual(self.values("c_*_colortable_file"), {"c_sat_colortable_file": values[-1],
                                                              "c_rad_colortable_file": values[-1]})
        self.assertEqual(self.values("c_walk_*"), {})


class VrodovWalk(test_vrodov.ControllerCase):
    """The display-engine controller's movie link, made at each LOAD: the
    link, the data movie it points at while fresh and the fallback. A link
    it makes points at nothing or at a plain file among the movies."""

    # What the controller writes in: the movies, its sequence files, the
    # engine's log; and its logs and working files, in zdn/log and zdn/bin.
    WRITABLE = ("movies", "tmp", "usr/tmp")
    LOADED = "VD|DovrikCommand::RunSequence |ARUN READY Successful"

    def test_movie_link_records(self):
        outside = tempfile.TemporaryDirectory(prefix="vekout.")
        self.addCleanup(outside.cleanup)
        hostile.plant(self.root, outside.name, "/movies")
        values = hostile.values(self.root, outside.name, "/movies")
        # Every planted file is fresh, so a data movie is taken when usable.
        for value in values:
            if os.path.lexists(self.root + value):
                os.utime(self.root + value, follow_symlinks=False)
        os.utime(os.path.join(outside.name, "away.mv"))
        before = hostile.snapshot([self.root, outside.name], self.WRITABLE)
        self.put("c_germany_sensor_num", "1")
        self.put("c_germany_sensor_00", "page1.ausq")
        vro = self.start()
        movies = os.path.realpath(self.path("movies"))
        # What each row's records hold before the walk, put back after each row.
        kept = {row: [(record, self.get(record)) for record in records] for row, records in VRODOV_WALK.items()}
        for value in values:
            for row, records in VRODOV_WALK.items():
                vekwire.put_records([(record, value if given is None else given) for record, given in records.items()],
                                    self.env())
                self.send(vro, "LOAD FCST Germany_Forecast", self.LOADED)
                link = self.path("movies/radar.mv")
                if os.path.lexists(link):
                    target = os.path.realpath(link)
                    self.assertEqual(os.path.dirname(target), movies, "%s [%s]" % (row, value))
                    self.assertTrue(not os.path.lexists(target) or os.path.isfile(target),
                                    "%s [%s]" % (row, value))
                vekwire.put_records(kept[row], self.env())
            self.assertEqual(hostile.changes(before, hostile.snapshot([self.root, outside.name], self.WRITABLE),
                                             [self.path("zdn/log"), self.path("zdn/bin")]), [], "value [%s]" % value)
            self.assertEqual(hostile.leaked(self.root, ["\n".join(vro.lines)]), [], "value [%s]" % value)
        self.send(vro, "STOP", "VD|DovrikCommand::StopSequence |Y READY Successful")
        self.assertEqual(self.stubs(), [])
        # The database opens with its records.
        self.assertEqual(self.get("radar_movie"), "/movies/radar.mv")
