"""Every number of a record or a style-record field, given the extreme values
a record can hold, through the program that reads it: the fields through
the real-time engine's LOAD and RUN (the loader, and the drawing of every
field of every keyword), the records through the render instance's RENDER
PROD passes, the flavors' numbers through the engine's LOAD of a flavor
and of a tag flavor, and the records other programs read through those
programs: the update daemon, the display-engine controller, the test
console, the feed receiver, the style fields' filters and the older engine's
tide writer. The fields come from the product styler's option table, the
records from the table of record numbers, both as numbertables prints them;
a field or row that no group below walks fails the test, so a new one is
walked from the day it is listed. One program run walks all values, one
value at a time and every field or record at once (a program that reads its
records when it starts is started for each value); each command must be
answered (the next one is served), no sanitizer report may appear, and where
a program shows what it took, it took the row's value: held to the nearer
end of the row's range, or refused.
"""

import fnmatch
import functools
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

from test_commands import CommandRig, LIMIT, flavor_records, put_flavor
from test_perm import start_render, wait_text, write_box
import test_vroketra
from test_vroketra import read

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
sys.path[:0] = [os.path.join(TOP, "update", "daemon", "tests"), os.path.join(TOP, "dispctl", "tests"),
                os.path.join(TOP, "dispctl", "dovtest", "tests"), os.path.join(TOP, "feed", "tests")]
import test_deframer  # noqa: E402
import test_dovtest  # noqa: E402
import test_update  # noqa: E402
import test_vrodov  # noqa: E402
import vekwire  # noqa: E402

EXTREMES = ["0", "-1", "2147483647", "-2147483648", "4294967296", "1e308", "-1e308", "nan", "inf", "", "9" * 250]

# What a sanitizer or a fault leaves in a program's output.
FAULTS = re.compile(r"runtime error:|ERROR: AddressSanitizer|Segmentation fault|Aborted")


def tables(kind):
    """The lines of numbertables of one kind ("record", "any", "style"),
    split into their words after the kind."""
    printed = subprocess.run([os.environ["VEK_NUMBERTABLES"]], capture_output=True, text=True, check=True).stdout
    return [line.split()[1:] for line in printed.splitlines() if line.split()[0] == kind]


def style_fields():
    """The numeric options of the style records, by name."""
    return {words[1] for words in tables("style")}


def record_rows():
    """The patterns of the named rows of the table of record numbers."""
    return [words[0] for words in tables("record")]


def with_value(fields, value):
    return ["%s=%s" % (name, value) for name in fields]


# The style records of the walk, by keyword: every numeric option of each.
TEXT = ["ALGN", "XC", "YC", "ZC", "BWID", "BHGT", "BRD", "BGR", "BBL", "BALP", "VMR", "HMR", "TT", "AAD"]
IMAGE = ["ANCX", "ANCY", "ANCZ", "ZX", "ZY", "ZZ", "ALP", "BLDT", "BLDF", "IMGT", "BWID", "BHGT",
         "FRED", "FGRN", "FBLU", "FALP"]
DVE = ["ILB", "ILE", "ETYP", "LNO", "ART", "LORG", "RORG", "TIMG", "CNTX", "CNTY", "IWID", "IHGT", "STP", "FWID",
       "FHGT", "DWID", "DHGT", "STYL", "CAT"]
LAYER = ["STRT", "END", "RD", "GR", "BL", "ALP", "DALP", "BLDT", "BKGR", "LTYP", "LSTYP", "LZ", "LNO", "WID", "HGT",
         "LDX", "LDY", "DF", "KF", "MST", "MEND", "IOT", "MCNT"]
FONT = ["WID", "HGT", "SHD", "SHDXP", "SHDYP", "RD", "GR", "BL", "SRD", "SGR", "SBL", "SALP", "SBLUR"]
CLOCK = TEXT[:-1] + ["CTT", "CDT", "AAD"]
# The effects: fade, dissolve, wipes, crawl, move, animate, band map, the
# audio ones and scale.
EFFECTS = [1, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15]


# A record holds at most 2047 characters: a keyword whose options with a
# long value would not fit is given in several records.
RECORD_LENGTH = 2047


def records_of(head, fields, value, tail=""):
    """Records "head, NAME=value, ..., tail" that carry every field once."""
    records, chunk = [], []
    for name in fields:
        if chunk and len(", ".join([head] + with_value(chunk + [name], value) + [tail])) > RECORD_LENGTH:
            records.append(", ".join([head] + with_value(chunk, value) + [tail]).rstrip(", "))
            chunk = []
        chunk.append(name)
    records.append(", ".join([head] + with_value(chunk, value) + [tail]).rstrip(", "))
    return records


def style_records(value):
    """A product whose layers, texts, image, clock and effects carry value in
    every numeric option (the DVE of each type with its image, text and fill
    options), and a layer of sane numbers drawn after them with a band map
    whose heights carry value."""
    v = value
    records = []
    for i, layer in enumerate(records_of("LAYERBEGIN", LAYER, v, "LNM=Walk")):
        records.append(layer)
        if i == 0:
            records += records_of("TEXT, STR=Walk, FID=Walk", TEXT, v)
            records += records_of("IMAGE, FL=/zdn/walk.rgba", IMAGE, v)
            records += records_of("CLOCK, FID=Walk", CLOCK, v)
            for kind in EFFECTS:
                records += records_of("DVE, DTYP=%d, FL=/zdn/band.vek, STR=Walk, FID=Walk" % kind,
                                      DVE + TEXT[1:-1] + IMAGE, v)
        records += ["LAYEREND", "DRAWNOW, LNO=0", "LAYERADD"]
    records += ["DRAWNOW, LNO=%s" % v,
                "LAYERBEGIN, STRT=[l_product_frame_start], END=[l_product_frame_end], RD=0.1, ALP=1, DALP=-1, "
                "LDX=40, LDY=40, WID=64, HGT=64, LNM=Sane",
                # A band map whose other sizes are sane: only its heights walk.
                "DVE, DTYP=12, FL=/zdn/band.vek, CNTX=32, CNTY=32, IWID=64, STP=2, FWID=64, DWID=64, DHGT=64, "
                "IHGT=%s, FHGT=%s" % (v, v),
                "LAYEREND", "DRAWNOW, LNO=0", "LAYERADD", "PRODENDALL"]
    return records


def put_walk_flavor(rig, flavor, value):
    """A flavor of one second whose product holds the style walk of value,
    and the font "Walk" in the master fonts with value in its numbers."""
    product = flavor.lower()
    rig.put_records([("c_flavor_" + flavor, flavor), ("c_%s_duration" % flavor, "1"),
                     ("c_%s_product_num" % flavor, "1"), ("c_%s_product_00" % flavor, product),
                     ("c_%s_product_duration_00" % flavor, "1")] +
                    [("g_Master_Font_%04d" % (4 + i), font) for i, font in
                     enumerate(records_of("FONT, FID=Walk", FONT, value, "FCE=/zdn/fonts/AkzidenzGroteskBE-Cn"))] +
                    [("g_%s_%04d" % (product, i), marker) for i, marker in enumerate(style_records(value), 1)])


def make_pictures(rig):
    """The image of the IMAGE records (raw RGBA) and the band map's picture
    (the unit's image file, made from an SGI picture by rgbin)."""
    header = b"32 32\n".ljust(256, b"\0")
    with open(rig.path("zdn/walk.rgba"), "wb") as f:
        f.write(header + bytes([200, 40, 40, 255]) * 32 * 32)
    sgi = rig.path("band.rgb")
    subprocess.run(["/usr/bin/convert", "-size", "64x64", "xc:blue", "-depth", "8", "sgi:" + sgi], check=True)
    # The image tools end with status 1 when they succeed.
    made = subprocess.run([os.environ["VEK_RGBIN"], sgi, rig.path("zdn/band.vek")], stdout=subprocess.DEVNULL)
    assert made.returncode == 1, made


class StyleFields(unittest.TestCase):

    def test_every_field_with_every_extreme_loads_runs_and_the_next_command_is_served(self):
        walked = set(TEXT + IMAGE + DVE + LAYER + FONT + CLOCK + ["DTYP"])
        self.assertEqual(style_fields() - walked, set(), "style fields the walk leaves out")
        rig = CommandRig(self)
        make_pictures(rig)
        rig.start("-i", "1", "-n", "PE", "-b", "8", "-X")
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        for i, value in enumerate(EXTREMES):
            flavor = "WALK%02d" % i
            put_walk_flavor(rig, flavor, value)
            rig.send("LOAD FCST " + flavor, "RUN FCST " + flavor)
            done = rig.wait_count("PE|->Run PostRunWork completed", i + 1)
            faults = FAULTS.findall(rig.output() + read(rig.path("engine.err")))
            self.assertEqual((done, faults), (i + 1, []), "value [%s]: %s" % (value[:20], rig.output()[-3000:]))
        rig.send("STOP")
        self.assertEqual(rig.wait_count("PE| STOP command received.", 1), 1, rig.output()[-3000:])


# The records of the render passes' walk: the SAT loop (map 1, and city 001
# over it; the RAD loop reads the same rows), the bulletin crawl of PERM and
# the product "box".
RENDER_RECORDS = [
    "c_maximum_allowed_expiration_time", "c_satellite_movie_expires_in", "loc_0000000_last_SAT_stamp",
    "l_box_next_expire_stamp", "l_box_last_rend_stamp",
    "c_warning_crawl_pixel_rate", "c_video_frame_rate", "c_PERM_product_num", "c_mcb_max_total_bul_chars",
    "c_mcb_max_display_repeat_count", "c_mcb_sec_county_count", "c_mcb_max_group_count", "c_mcb_max_display_slots",
    "c_sat_rad_text_on_top",
] + ["c_%s_%s" % (kind, name) for kind in ("sat",) for name in (
    "map_01_vfpi", "product_height", "product_width", "cut_height", "cut_width", "map_01_center_x",
    "map_01_center_y", "map_01_data_center_x", "map_01_data_center_y", "map_01_interested")] + [
    "c_%s_%s" % (family, name) for family in ("satellite",)
    for name in ("num_frames", "num_images", "frames_expires_in")] + [
    "s_001%s_map_01_%s" % (kind, name) for kind in ("sat",)
    for name in ("city_name_offset_x", "city_name_offset_y", "dot_offset_x", "dot_offset_y")]
# The audio lengths of a page, read when the page is first rendered: each
# value is walked by a page of its own ("aud" and the value's place).
AUDIO_RECORD = "aa_aud%02d_durations"
# The records of the table read by programs the walks above do not drive,
# by the walk that gives each of them every extreme value through the
# program that reads it: the update daemon (the loop images' opacity, the ad
# tags' lifetime, a stored bulletin's priority and valid time, read when a
# bulletin of its group comes in, and the clock its valid time is shown
# in, and the flavour numbers CS_APPEND sums), the render instance (a stored
# bulletin's stamp and priority, read as PERM loads the bulletins), the
# display-engine controller (a sequence section's page count, its movie
# links, the forecast's shift time, its wait for the display engine, its
# reload count), the test console (the forecast pager's page, its stored
# page count and the almanac's shift time), the feed receiver
# (its limits), the filters of the engine's style fields (any record:
# "walk_number" is one no named row matches) and the older engine (the
# forecast's shift time at a LOAD, the raw tides of station "WALKTIDE": the
# time texts of its third and fourth tides, "<value>:<value>", which it
# reads but writes no period from) and the real-time engine's waits (the
# LCOM pulse's).
# The records CS_APPEND of the update daemon reads, each walked on its own
# with the others sane: the target's length and slot count ("WU"), the
# source's slot count, start and the length of its one product ("WS").
FLAVOR_APPEND_RECORDS = ["c_WU_duration", "c_WU_product_num", "c_WS_product_num", "c_WS_product_start",
                         "c_WS_product_duration_00"]
OTHER_READERS = {
    "update": ["c_rad_percent_opaque", "c_adtag_expires_in", "l_bulletin_g03_c00_priority",
               "l_bulletin_g03_c00_valid_time", "c_clock_time_type"] + FLAVOR_APPEND_RECORDS,
    "perm": ["l_bulletin_g03_c00_last_stamp", "l_bulletin_g03_c00_priority"],
    "vrodov": ["c_germany_misc_num", "c_mov_interested", "c_forecast_shift_time", "LOCAL_max_dovrik_wait",
               "c_dovrik_reloads"],
    "feed": ["c_max_estore_age", "c_max_message_bytes"],
    "filters": ["walk_number"],
    "console": ["loc_00000_lines_per_page", "loc_00000_left_margin", "loc_00000_right_margin",
                "loc_00000_forecast_shift_time", "loc_00000_36f_num_pages"],
    "older": ["c_forecast_shift_time"] + ["loc_WALKTIDE_ti_day%d" % day for day in range(1, 9)] +
             ["loc_WALKTIDE_raw_%s_tide%d_height" % (kind, n) for kind in ("high", "low") for n in range(1, 5)] +
             ["loc_WALKTIDE_raw_%s_tide%d_time" % (kind, n) for kind in ("high", "low") for n in (3, 4)],
    "waits": ["c_lcom_delay_ticks"],
}
# Rows whose only readers no program calls, and why: the walk cannot drive
# them. A row walked after all, or one that left the table, must leave this
# list.
UNREAD_ROWS = {
    "c_ex_temp_low_expire_time": "read only by Astro::CalcConfigureData, which no program calls",
    "rule_*_conv_set": "read only by Resolve::QueryDatabase, which no program calls",
    "loc_00000_forecast_period": "read only by Resolve::QueryDatabase, which no program calls",
    "loc_*_day_flag": "read only by Resolve::QueryDatabase, which no program calls",
    "c_*_num_sensors": "read only by the sequence builder's sensor rotation, which no program calls",
}

# The records of the flavor walk: a flavor's lengths, starts and slot counts,
# the frame rate its time line is laid at, its product's page flags ("flv"
# stands for the product, the flavor's name in lower case) and the tag
# flavor's length and trims (the tags' own and the default).
FLAVOR_SECTIONS = ["duration", "product_num", "product_start", "product_duration_00", "sensor_num",
                   "sensor_start", "sensor_duration", "misc_num", "misc_duration"]
FLAVOR_RECORDS = (["c_video_frame_rate"] + ["c_FLV_" + name for name in FLAVOR_SECTIONS] +
                  ["l_flv_page_can_expire", "l_flv_page_is_valid"])
TAG_RECORDS = ["T1_tag_trim_count", "c_tag_trim_count"]


def put_loops(rig):
    """What the SAT loop is built from besides the walked numbers: a base
    map, a top layer that hides nothing (its alpha is 0, so the loop's
    pictures show), a clips folder, fonts, a city name and the loop movie."""
    header = b"200 150\n".ljust(256, b"\0")
    os.makedirs(rig.path("zdn/maps"), exist_ok=True)
    with open(rig.path("zdn/maps/base.rgba"), "wb") as f:
        f.write(header + bytes([0, 120, 0, 255]) * 200 * 150)
    with open(rig.path("zdn/maps/clear.rgba"), "wb") as f:
        f.write(header + bytes(4) * 200 * 150)
    records = [("c_satellite_top_layer", "/zdn/maps/clear.rgba")]
    for kind, family in (("sat", "satellite"),):
        os.makedirs(rig.path("zdn/clips/" + kind), exist_ok=True)
        records += [("c_%s_map_01_map" % kind, "/zdn/maps/base.rgba"),
                    ("c_%s_map_01_super_img" % kind, "unused"),
                    ("c_%s_clips_path" % family, "/zdn/clips/" + kind),
                    ("c_%s_map_01_default_font" % kind, "Data"),
                    ("c_%s_map_01_top_layer_font" % kind, "Data"),
                    ("c_%s_not_avail_font" % kind, "Data"),
                    ("loc_0000000_%s_not_available_label" % kind, "NO DATA"),
                    ("s_001%s_map_01_city_name" % kind, "Harbor"),
                    ("c_%s_map_01_vfpi" % kind, "1"), ("c_%s_num_frames" % family, "1"),
                    ("c_%s_data_movie" % family, "/zdn/product/%s.mv" % kind.upper())]
    rig.put_records(records)


class RecordNumbers(unittest.TestCase):

    def test_every_record_with_every_extreme_renders_and_the_next_render_is_served(self):
        names = (RENDER_RECORDS + DERIVED_RECORDS + FLAVOR_RECORDS + ["c_TAG_duration"] + TAG_RECORDS +
                 [AUDIO_RECORD % 0] + sum(OTHER_READERS.values(), []))
        rows = record_rows()
        unwalked = [row for row in rows if not fnmatch.filter(names, row)]
        self.assertEqual(unwalked, list(UNREAD_ROWS), "rows of the record numbers' table that no walk covers")
        # The rows of any record are walked by a name of no named row.
        self.assertEqual([name for name in names if not any(fnmatch.fnmatchcase(name, row) for row in rows)],
                         ["walk_number"])
        rig = CommandRig(self)
        os.makedirs(rig.path("zdn/product"), exist_ok=True)
        put_loops(rig)
        write_box(rig, "box")
        rig.put_records([("l_bulletin_g03_c00_x_pil", "FLWUS1"), ("l_bulletin_g03_c00_text", "Flooding until 5:30 PM."),
                         ("l_bulletin_g03_c00_priority", "42"), ("l_bulletin_g03_c00_page_is_valid", "1")])
        render_out = start_render(self, rig)
        rig.send()  # registers the sender
        served = 0
        for i, value in enumerate(EXTREMES):
            # A new bulletin each time, so that PERM builds its crawl again.
            rig.put_records([(name, value) for name in RENDER_RECORDS] +
                            [("l_bulletin_g03_c00_last_stamp", str(1700000000 + served)),
                             (AUDIO_RECORD % i, "%s, 5, %s" % (value, value))])
            write_box(rig, "aud%02d" % i)
            for product in ("SAT", "PERM", "box", "aud%02d" % i):
                rig.sender.send_text("CALL REND RENDER PROD " + product)
            served += 4
            done = wait_text(render_out, "PE|->Flavor Loaded", served, rig.render)
            out = read(render_out)
            self.assertEqual((done, FAULTS.findall(out)), (served, []),
                             "value [%s]: %s" % (value[:20], out[-3000:]))
        # A stored bulletin's stamp and priority, read as PERM loads the
        # bulletins (the counts, held to their ends by the last value, load
        # every group): the newest stamp loaded is the one its row held.
        stamp = OTHER_READERS["perm"][0]
        for value in EXTREMES:
            rig.put_records([(name, value) for name in OTHER_READERS["perm"]])
            rig.sender.send_text("CALL REND RENDER PROD PERM")
            served += 1
            done = wait_text(render_out, "PE|->Flavor Loaded", served, rig.render)
            out = read(render_out)
            self.assertEqual((done, FAULTS.findall(out), re.findall(r"==> lastStamp (\d+)", out)[-1]),
                             (served, [], "%d" % taken(stamp, value)), "value [%s]: %s" % (value[:20], out[-3000:]))
        self.assertIsNone(rig.render.poll())


# The records the engine derives others from, read when a forecast flavor
# loads (the today/tomorrow indicator, the low temperatures' expiry), once it
# has run (the almanac with its station lists, and the tides) and when the ski tag loads (the ski
# lists' places): extended-forecast site 1, the almanac's location and the
# tide station "WALK".
DERIVED_RECORDS = ["s_001mf_day_00_name", "s_001mf_today_tomorrow", "c_ex_interested", "s_001ex_day_00_name",
                   "c_ex_temp_low_exp_begin", "c_alm_time_offset", "c_alm_time_type", "c_calc_day_flag", "c_lat",
                   "c_lon", "loc_WALK_lat", "loc_WALK_lon", "c_ti_interested", "loc_WALK_ti_height1",
                   "l_ski_lastdisplay_rescode_num_lo", "l_ski_lastdisplay_rescode_num_re", "c_lo_interested",
                   "c_par_interested", "c_alm_interested"]
# The tag whose LOAD moves the ski lists on.
SKI_TAG = "T90009"


def put_derived(rig):
    """What the derived records are read with besides the walked numbers: a
    one-second forecast flavor, the ski tag, the almanac's location, the tide
    station and the ski lists."""
    layer = "STRT=[l_product_frame_start], END=[l_product_frame_end], RD=0.1, ALP=1, DALP=-1, WID=64, HGT=64"
    put_flavor(rig, "DERIVED", "1", layer)
    rig.put_records([("c_flavor_TAG", "TAG")] + [
        ("g_tag_%s_%04d" % (SKI_TAG, i), marker) for i, marker in
        enumerate(["LAYERBEGIN, " + layer, "LAYEREND", "DRAWNOW, LNO=0", "LAYERADD", "PRODENDALL"], 1)] + [
        ("c_alm_interested", "1"), ("s_001alm_id", "WALK"), ("loc_WALK_unix_tz_str", "UTC"),
        ("c_alm_time_format", "HH:MM"), ("loc_0000000_ti_station_01_id", "WALK"),
        ("loc_WALK_ti_time1", "209901011200"), ("s_001ex_day_00_temperature_low", "61"),
        ("l_ski_lastrun_rescode_lo", "A B C D"), ("l_ski_lastrun_rescode_re", "E")])


class DerivedRecords(unittest.TestCase):

    def test_every_derived_record_with_every_extreme_loads_runs_and_the_next_command_is_served(self):
        rig = CommandRig(self)
        put_derived(rig)
        rig.start("-i", "1", "-n", "PE", "-b", "8", "-X")
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        for i, value in enumerate(EXTREMES):
            rig.put_records([(name, value) for name in DERIVED_RECORDS])
            rig.send("LOAD TGUP %s 1" % SKI_TAG, "RUN TGUP " + SKI_TAG, "LOAD FCST DERIVED", "RUN FCST DERIVED")
            done = rig.wait_count("PE|->Run PostRunWork completed", 2 * (i + 1))
            faults = FAULTS.findall(rig.output() + read(rig.path("engine.err")))
            self.assertEqual((done, faults), (2 * (i + 1), []), "value [%s]: %s" % (value[:20], rig.output()[-3000:]))
        # The last value, 250 digits, is held: the tide's height to its end,
        # the ski lists' places past their ends start them again (the last
        # RUN carried out whole, its records written).
        self.assertTrue(rig.wait_done(), rig.output()[-3000:])
        self.assertIn('"loc_WALK_ti_period_01_height",0,0,"+100000.0"', rig.difrec("dump", "loc_WALK_ti_period_01_*"))
        self.assertIn('"l_ski_lastdisplay_rescode_num_lo",0,0,"3"', rig.difrec("dump", "l_ski_lastdisplay_*"))
        self.assertIn('"loc_WALK_day_00_name"', rig.difrec("dump", "loc_WALK_day_00_*"))
        rig.send("STOP")
        self.assertEqual(rig.wait_count("PE| STOP command received.", 1), 1, rig.output()[-3000:])


class ZoneRecord(unittest.TestCase):

    def test_a_fifo_named_as_a_zone_is_refused_and_the_next_load_is_served(self):
        """A location's and a tide station's zone record naming a FIFO beside
        the root: the almanac, moon phases and tides say the zone is refused,
        nothing opens the FIFO, and the LOAD after the RUN is served."""
        rig = CommandRig(self)
        put_derived(rig)
        outside = tempfile.mkdtemp(prefix="vroketra-outside-")
        self.addCleanup(shutil.rmtree, outside)
        fifo = os.path.join(outside, "zone")
        os.mkfifo(fifo)
        rig.put_records([("loc_WALK_unix_tz_str", fifo), ("loc_WALK_lat", "40.7"), ("loc_WALK_lon", "-74.0"),
                         ("c_ti_interested", "1")])
        rig.start("-i", "1", "-n", "PE", "-b", "8", "-X")
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        rig.send("LOAD FCST DERIVED", "RUN FCST DERIVED", "LOAD FCST DERIVED", "RUN FCST DERIVED")
        # A reader waiting on the FIFO is let go at once and fails the test.
        opened = False
        deadline = time.monotonic() + LIMIT
        while rig.output().count("PE|->Run PostRunWork completed") < 2 and time.monotonic() < deadline:
            rig.assertRunning()
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                opened = True
            except OSError:
                pass
            time.sleep(0.1)
        self.assertFalse(opened, "the engine opened the FIFO")
        self.assertEqual(rig.output().count("PE|->Run PostRunWork completed"), 2, rig.output()[-3000:])
        note = "loc_WALK_unix_tz_str holds no zone name or zone rule: the unit's own zone is used."
        # The almanac, the moon phases and the tides, at each of the two runs.
        self.assertEqual(rig.output().count(note), 6, rig.output()[-3000:])
        rig.send("STOP")
        self.assertEqual(rig.wait_count("PE| STOP command received.", 1), 1, rig.output()[-3000:])


class FlavorNumbers(unittest.TestCase):

    def test_every_flavor_number_with_every_extreme_loads_or_is_refused_and_the_next_command_is_served(self):
        rig = CommandRig(self)
        rig.put_records([("c_flavor_TAG", "TAG")] + [("g_tag_T1_%04d" % i, marker) for i, marker in enumerate(
            ["LAYERBEGIN, STRT=[l_product_frame_start], END=[l_product_frame_end], RD=0.05, ALP=1, DALP=-1, "
             "LDX=40, LDY=40, WID=64, HGT=64", "LAYEREND", "DRAWNOW, LNO=0", "LAYERADD", "PRODENDALL"], 1)])
        rig.start("-i", "1", "-n", "PE", "-b", "8", "-X")
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        for i, value in enumerate(EXTREMES):
            flavor = "FLV%02d" % i
            rig.put_records(flavor_records(flavor, "1", "STRT=[l_product_frame_start], END=[l_product_frame_end], "
                                           "RD=0.1, ALP=1, DALP=-1, LDX=40, LDY=40, WID=64, HGT=64") +
                            [(name.replace("_FLV_", "_%s_" % flavor).replace("l_flv_", "l_%s_" % flavor.lower()), value)
                             for name in FLAVOR_RECORDS] + [(name, value) for name in TAG_RECORDS])
            # A LOAD of another flavor undoes the TGUP; the TGUP starts the
            # tag flavor's length, which the TGAD then reads. Each is carried
            # out, its records written, before the put and the dump that
            # follow it (the engine acknowledges a command when it arrives).
            rig.send("LOAD FCST " + flavor, "LOAD TGUP T1 1")
            self.assertTrue(rig.wait_done(), "value [%s]: %s" % (value[:20], rig.output()[-3000:]))
            rig.difrec("put", "c_TAG_duration", value)
            rig.send("LOAD TGAD T1 1")
            self.assertTrue(rig.wait_done(), "value [%s]: %s" % (value[:20], rig.output()[-3000:]))
            # The tag's second is added to the length the record held, or to
            # 0 when it held no length from 0 to a day.
            held = float(value) if value and 0 <= float(value) <= 86400 else 0.0
            tag_length = rig.difrec("dump", "c_TAG_duration").strip().rsplit(",", 1)[-1].strip('"')
            self.assertEqual(float(tag_length), held + 1,
                             "value [%s]: c_TAG_duration %s" % (value[:20], tag_length))
            faults = FAULTS.findall(rig.output() + read(rig.path("engine.err")))
            self.assertEqual(faults, [], "value [%s]: %s" % (value[:20], rig.output()[-3000:]))
        rig.assertRunning()


@functools.lru_cache(maxsize=None)
def table_rows():
    """The named rows of the table: pattern -> (min, max, held, integer)."""
    return {words[0]: (float(words[1]), float(words[2]), words[3] == "held", words[4] == "integer")
            for words in tables("record")}


def taken(name, text):
    """What a program reads from a record's text under the record's row, as
    the table reads it (an integer as atoi, a real number as atof, text
    without a number or NaN as 0): the number held to the nearer end of the
    row's range, or None where the row refuses it."""
    rows = table_rows()
    low, high, held, integer = rows[next(row for row in rows if fnmatch.fnmatchcase(name, row))]
    if integer:
        found = re.match(r"\s*([+-]?\d+)", text)
        number = int(found.group(1)) if found else 0
    else:
        found = re.match(r"\s*([+-]?(inf(inity)?|nan|(\d+\.?\d*|\.\d+)(e[+-]?\d+)?))", text, re.I)
        number = float(found.group(1)) if found else 0.0
        number = 0.0 if math.isnan(number) else number
    if low <= number <= high:
        return number
    return (low if number < low else high) if held else None


def taken_whole(name, text):
    """What a flavor's number is taken as where the whole text must be one
    number (as the engine's LOAD reads it): as taken, but NaN is none."""
    return None if text.strip().lower() == "nan" else taken(name, text)


class UpdateReaders(test_update.UpdateCase):
    """The update daemon's records: the opacity it hands palin with a radar
    picture, the ad tags' lifetime at TAG_EXPIRE_OLD (a tag built two hours
    ago is kept while it lives longer), the stored bulletin a new one of its
    group is compared with at BUL, and the flavours' numbers CS_APPEND sums
    into the target's length."""

    def test_every_record_with_every_extreme_is_held_and_the_next_command_is_served(self):
        names = OTHER_READERS["update"]
        vekwire.put_records([("c_mcb_sec_county_count", "0"), ("loc_0000000_county_00_code", "GAC001"),
                             ("c_nws_zone", "GAZ021"), ("l_bulletin_g03_c00_x_pil", "FLWUS1"),
                             ("c_radar_clips_path", "/zdn/clips/rad"), ("c_radar_data_movie", "/zdn/movies/rad.mv")],
                            self.env())
        for folder in ("/adtag", "/zdn/clips/rad", "/zdn/movies"):
            os.makedirs(self.path(folder))
        for i, value in enumerate(EXTREMES):
            vekwire.put_records([(name, value) for name in names], self.env())
            subprocess.run(["convert", "-size", "24x16", "gradient:red-blue", "+dither", "-colors", "4",
                            self.path("/zdn/data/radar.gif")], check=True, timeout=test_update.LIMIT)
            lines, mark = self.run_command("RAD /zdn/data/radar.gif")
            self.assertIn("VEKUpdate::UpdateRadar(): GIF to VEK cmd: /zdn/bin/palin -i /zdn/data/radar.gif -o "
                          "/zdn/data/radar.gif.vek -a %d" % taken(names[0], value), lines, value[:20])
            done = self.path("/adtag/WALK.n4f.log")
            open(done, "w").close()
            os.utime(done, (time.time() - 7300, time.time() - 7300))
            self.run_command("TAG_EXPIRE_OLD")
            self.assertEqual(os.path.exists(done), taken(names[1], value) * 3600 > 7300, value[:20])
            expires = int(time.time()) + 3600
            self.put(test_update.raw_bulletin_key("W%d" % i),
                     test_update.raw_bulletin(expires, "30/2/GAC001/3/VTEC", "Flooding."), 0, expires)
            lines, mark = self.run_command("BUL W%d" % i)
            self.assertEqual(self.acks(mark), 1, lines)
            self.assertEqual([line for line in lines if line.startswith(("nValidTime = ", "nPriority = "))],
                             ["nValidTime = %d" % taken(names[3], value), "nPriority = %d" % taken(names[2], value)],
                             value[:20])
            self.assertEqual(self.values("l_bulletin_g03_c00_x_pil"), {"l_bulletin_g03_c00_x_pil": "FLWUS1"})
            self.assertEqual(FAULTS.findall("\n".join(self.update.lines)), [], value[:20])
        self.assertIsNone(self.update.proc.poll())

    # The sane values of the CS_APPEND walk: WU's length grows by WS's start
    # and product length.
    APPEND_SANE = {"c_WU_duration": "10", "c_WU_product_num": "0", "c_WS_product_num": "1",
                   "c_WS_product_start": "0", "c_WS_product_00": "p", "c_WS_product_duration_00": "5"}

    def test_every_flavour_number_with_every_extreme_is_read_as_the_engine_loads_it(self):
        rows = table_rows()
        for name in FLAVOR_APPEND_RECORDS:
            for value in EXTREMES:
                vekwire.put_records(dict(self.APPEND_SANE, **{name: value}).items(), self.env())
                lines, mark = self.run_command("CS_APPEND WU WS")
                self.assertEqual(self.acks(mark), 1)
                numbers = {key: int(float(sane)) for key, sane in self.APPEND_SANE.items() if key != "c_WS_product_00"}
                number = taken_whole(name, value)
                refusal = "VEKUpdate::Run(): CS_APPEND: %s [%s] is no number from " % (name, value)
                self.assertEqual(any(line.startswith(refusal) for line in lines), number is None,
                                 "%s [%s]: %s" % (name, value[:20], lines))
                # Refused, or a sum no flavour's length holds: WU stays as it was put.
                length = value if name == "c_WU_duration" else self.APPEND_SANE["c_WU_duration"]
                if number is not None:
                    numbers[name] = int(number)
                    total = numbers["c_WU_duration"] + numbers["c_WS_product_start"] + (
                        numbers["c_WS_product_duration_00"] if numbers["c_WS_product_num"] > 0 else 0)
                    low, high = rows["c_*_duration*"][:2]
                    length = str(total) if low <= total <= high else length
                self.assertEqual(self.values("c_WU_duration"), {"c_WU_duration": length},
                                 "%s [%s]" % (name, value[:20]))
                self.assertEqual(FAULTS.findall("\n".join(self.update.lines)), [], value[:20])
        self.assertIsNone(self.update.proc.poll())


class ControllerReaders(test_vrodov.ControllerCase):
    """The display-engine controller's records: its wait for the display
    engine's replies, read when it starts (a wait refused keeps the default),
    its reload count, read when it starts its engine, and the movie links and
    the forecast's shift time, read at each LOAD."""

    LOADED = "VD|DovrikCommand::RunSequence |ARUN READY Successful"
    # The controller is back waiting for a command.
    NEXT = "VD|VEKVroDovAppClass::Run | Waiting for a YMR Packet."

    def test_every_record_with_every_extreme_is_held_and_the_next_command_is_served(self):
        names = OTHER_READERS["vrodov"]
        for value in EXTREMES:
            vekwire.put_records([(name, value) for name in names], self.env())
            vro = self.start()
            # A reply wait of a second or two may run out on a busy machine
            # before the engine's stand-in answers: the command is then
            # served without its reply, and the controller waits for the
            # next one all the same.
            wait = taken(names[-2], value)
            short = wait is not None and wait < 10
            self.send(vro, "LOAD FCST Germany_Forecast", self.NEXT if short else self.LOADED)
            self.assertEqual([line for line in vro.lines if "Resetting Kill count" in line],
                             ["VD|DovrikCommand::Load Dovrik| Resetting Kill count to :%d" % taken(names[-1], value)],
                             value[:20])
            # The sequence's misc section count, read as the engine's LOAD reads it.
            count = taken_whole(names[0], value)
            self.assertIn("VD|SEQBuilder::CreateEVTList: %s [%s] is no number from 0 to 1000" % (names[0], value)
                          if count is None else "VD|SEQBuilder::CreateEVTList|usNumProducts = %d" % count,
                          vro.lines, value[:20])
            refused = "VD|DovrikCommand::DovrikCommand | %s [%s] is no number" % (names[-2], value)
            self.assertEqual(any(line.startswith(refused) for line in vro.lines), taken(names[-2], value) is None,
                             value[:20])
            self.send(vro, "STOP", self.NEXT if short else "VD|DovrikCommand::StopSequence |Y READY Successful")
            self.assertEqual(FAULTS.findall("\n".join(vro.lines)), [], value[:20])
            vro.stop()
            self.kill_engines()
        self.assertEqual(self.stubs(), [])


class FeedReaders(test_deframer.DeframerCase):
    """The feed receiver's limits, read when it starts: a limit within its
    range is taken, one outside refused and its default kept."""

    def test_every_limit_with_every_extreme_is_taken_or_refused(self):
        for i, value in enumerate(EXTREMES):
            for name in OTHER_READERS["feed"]:
                self.put_record(name, value)
            self.start(register=False)
            self.server.out.wait_for("REGISTER DEFRAMER", count=i + 1)
            for name in OTHER_READERS["feed"]:
                number = taken(name, value)
                self.out.wait_for("VEKDeframerClass::Init| read DifEntry %s=%d\n" % (name, number) if number is not None
                                  else "VEKDeframerClass::Init| DifEntry %s=%s out of range\n" % (name, value))
            self.assertIsNone(self.deframer.poll(), self.err.text[-2000:])
            self.deframer.terminate()
            self.deframer.wait(timeout=test_deframer.LIMIT)
            self.assertEqual(FAULTS.findall(self.out.text + self.err.text), [], value[:20])


# The filters of a style field that read a record as a number under the rows
# of any record: a weekday, a conversion's type, a stamp, a range and the
# value a range is checked on.
FILTERS = ["@TimeString(zone_ny walk_number)", "@Init(12)TempConv(walk_number)",
           "@Init(x)IfCurrentAppend(walk_number hi)", "walk_number@StrfTime(fmt_time zone_ny)",
           "walk_number@NullIfOutsideAllSlots(walk_range)", "@Init(x)NullIfOutsideRange(walk_number 0 1)"]


class FilterReaders(unittest.TestCase):

    def test_every_filter_with_every_extreme_loads_runs_and_the_next_command_is_served(self):
        rig = CommandRig(self)
        rig.put_records([("zone_ny", "America/New_York"), ("fmt_time", "%Y-%m-%d %H:%M")])
        put_flavor(rig, "FILTERS", "1", "STRT=[l_product_frame_start], END=[l_product_frame_end], RD=0.1, ALP=1, "
                   "DALP=-1, WID=64, HGT=64, LNM=" + "".join("[%s]" % f for f in FILTERS))
        rig.start("-i", "1", "-n", "PE", "-b", "8", "-X")
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        for i, value in enumerate(EXTREMES):
            rig.put_records([(name, value) for name in OTHER_READERS["filters"]] +
                            [("walk_range", value + " " + value)])
            rig.send("LOAD FCST FILTERS", "RUN FCST FILTERS")
            done = rig.wait_count("PE|->Run PostRunWork completed", i + 1)
            faults = FAULTS.findall(rig.output() + read(rig.path("engine.err")))
            self.assertEqual((done, faults), (i + 1, []), "value [%s]: %s" % (value[:20], rig.output()[-3000:]))
        rig.send("STOP")
        self.assertEqual(rig.wait_count("PE| STOP command received.", 1), 1, rig.output()[-3000:])


class OlderTideReaders(unittest.TestCase):
    """The older engine's tide writer, run after a forecast flavor has played:
    every raw tide's weekday and height, each held to its row, and the time
    texts of the tides after the first two of each kind, which it reads for
    their validity (a time past the day is none) but writes from the first
    two valid ones."""

    def test_every_tide_record_with_every_extreme_is_held_and_the_next_run_is_served(self):
        rig = CommandRig(self)
        rig.put_records([("c_ti_interested", "1"), ("loc_0000000_ti_station_01_id", "WALKTIDE"),
                         ("loc_WALKTIDE_raw_tide_type", "H"), ("c_alm_time_format", "HH:MM"),
                         ("s_001ti_last_TI_stamp", "0")] +
                        [("loc_WALKTIDE_raw_%s_tide%d_time" % (kind, n), "%d:%d0" % (hour, n))
                         for kind, hour in (("high", 23), ("low", 22)) for n in (1, 2)])
        put_flavor(rig, "TIDES", "1", "STRT=[l_product_frame_start], END=[l_product_frame_end], RD=0.1, ALP=1, "
                   "DALP=-1, WID=64, HGT=64")
        with mock.patch.object(test_vroketra, "ENGINE", os.environ["VEK_VROKETRA_OLDER"]):
            rig.start("-i", "7", "-n", "PE", VEK_VIDEO_IN="pattern")
        self.assertIsNotNone(rig.wait_output(r"PE\|VideoIn\|In sync", LIMIT), rig.output()[-3000:])
        for i, value in enumerate(EXTREMES):
            # The writer writes a station whose period times changed.
            rig.put_records([(name, value + ":" + value if name.endswith("_time") else value)
                             for name in OTHER_READERS["older"]] +
                            [("loc_WALKTIDE_%s_tide_period_%02d_time" % (kind, n), "old")
                             for kind in ("high", "low") for n in (1, 2)])
            rig.send("LOAD FCST TIDES", "RUN FCST TIDES")
            done = rig.wait_count("ReadAndWrite ET=", i + 1)
            faults = FAULTS.findall(rig.output() + read(rig.path("engine.err")))
            self.assertEqual((done, faults), (i + 1, []), "value [%s]: %s" % (value[:20], rig.output()[-3000:]))
            # The RUN carried out whole, its records written, before they
            # are read and the next value's put.
            self.assertTrue(rig.wait_done(), rig.output()[-3000:])
            # Every event has the held weekday and height: each period shows a
            # weekday and the held height.
            periods = re.findall(r'^"loc_WALKTIDE_ti_period_0\d_(day|height)",\d+,\d+,"(.*)"$',
                                 rig.difrec("dump", "loc_WALKTIDE_ti_period_*"), re.M)
            self.assertEqual(len(periods), 8, value[:20])
            height = taken("loc_WALKTIDE_raw_high_tide1_height", value)
            for field, text in periods:
                self.assertTrue(text in "0123456" if field == "day" else float(text) == height,
                                "value [%s]: %s %s" % (value[:20], field, text))
        self.assertIsNone(rig.engine.poll())


class ConsoleReaders(test_dovtest.ConsoleCase):
    """The test console's load, on an X server of its own: the forecast
    pager's lines a page and margins, and the shift time of its almanac."""

    def setUp(self):
        self.server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                       preexec_fn=vekwire.ending_with_test())
        self.addCleanup(self.stop_server)
        self.display = ":" + self.server.stdout.readline().strip()
        self.server.stdout.close()
        super().setUp()

    def stop_server(self):
        """SIGTERM and wait: an X server stopped this way removes its lock
        file and its socket, which a killed one leaves behind."""
        self.server.terminate()
        try:
            self.server.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()

    def env(self):
        return dict(super().env(), DISPLAY=self.display)

    def test_every_record_with_every_extreme_pages_the_forecast_and_the_console_ends_with_0(self):
        self.assertEqual(subprocess.run([test_dovtest.DIFREC, "put", "loc_00000_36f_forecast",
                                         ".TONIGHT... CLEAR. LOW 12 C. .FRIDAY... SUNNY. HIGH 20 C."],
                                        env=self.env(), stdout=subprocess.DEVNULL).returncode, 0)
        for value in EXTREMES:
            vekwire.put_records([(name, value) for name in OTHER_READERS["console"]], self.env())
            status, out = self.console("L\n")
            self.assertEqual((status, FAULTS.findall(out)), (0, []), "value [%s]: %s" % (value[:20], out[-3000:]))
            self.assertNotIn("No connection to XServer", out)
            # The stored pages listed: as many as the count held to the page records.
            pages = int(taken("loc_00000_36f_num_pages", value))
            self.assertEqual(out.count("szProdId: loc_00000_36f_text_page_"), pages, value[:20])
            held = "EuroPaginator::ReadDif: loc_00000_36f_num_pages [%s] is no number from 0 to 99: %d taken" % (
                value, pages)
            number = re.match(r"\s*([+-]?\d+)", value)
            self.assertEqual(held in out, number is not None and int(number.group(1)) != pages, value[:20])
            self.assertRegex(self.get("loc_00000_36f_num_pages") or "", r"^[1-9]\d*$", value[:20])
            self.assertIn(self.get("loc_00000_forecast_period"), ("0", "1"), value[:20])


class WaitReaders(unittest.TestCase):
    """The real-time engine's wait of the LCOM pulse, read at each LCOM: a
    wait is held to the longest time line, and a held one is told. A wait
    held there lasts for days, so each value held to it is walked by an
    engine of its own, seen to print its wait and go on running; the rest
    share one engine, whose next command is served."""

    def start(self, value):
        rig = CommandRig(self)
        rig.difrec("put", OTHER_READERS["waits"][0], value)
        rig.start("-i", "1", "-n", "PE", "-b", "8", "-X")
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        return rig

    def check(self, rig, value, count):
        name = OTHER_READERS["waits"][0]
        ticks = int(taken(name, value))
        low, high = table_rows()["c_*_delay_ticks"][:2]
        self.assertGreaterEqual(rig.wait_count("PE|->LCOM DelayTicks=%d\n" % ticks, count), count, value[:20])
        held = "PE|->LCOM %s [%s] is no number from %d to %d: %d taken.$" % (name, value, low, high, ticks)
        number = re.match(r"\s*([+-]?\d+)", value)
        self.assertEqual(held in rig.output(), number is not None and int(number.group(1)) != ticks, value[:20])
        faults = FAULTS.findall(rig.output() + read(rig.path("engine.err")))
        self.assertEqual(faults, [], "value [%s]: %s" % (value[:20], rig.output()[-3000:]))

    def test_every_wait_with_every_extreme_is_held_and_told(self):
        name = OTHER_READERS["waits"][0]
        short = [value for value in EXTREMES if taken(name, value) <= 100]
        rig = self.start("0")
        for i, value in enumerate(short):
            rig.difrec("put", name, value)
            rig.send("LCOM")
            self.check(rig, value, [taken(name, v) for v in short[:i + 1]].count(taken(name, value)))
        for value in EXTREMES:
            if value not in short:
                rig = self.start(value)
                rig.send("LCOM")
                self.check(rig, value, 1)
                rig.assertRunning()
