"""A warning bulletin from the feed to the screen through the unit's own
programs beside the real manager: the feed's text "BUL id" reaches the update
daemon through the send server, the daemon stores the raw bulletin record and
asks the render instance (VroKetra -R -n REND) for the permanent pages, the
render instance writes the flavor PERM and the display-slot records and asks
the real-time engine (PE) to build its permanent layers, and PE crawls the
bulletin's text across its output over the live video and over a running
flavor. A clearing bulletin then takes the bulletin out of the slots and the
crawl off the air; the next warning, coming between a flavor's LOAD and its
RUN, brings the crawl back over that flavor. What went on air is read back
from the raw output with ffmpeg.
"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.environ["VEK_WIREKIT"])
sys.path.insert(0, os.environ["VEK_ENGINE_TESTS"])
sys.path.insert(0, os.environ["VEK_UPDATE_TESTS"])
import vekwire  # noqa: E402
from test_commands import (BUFFERS, CommandRig, DEMO_FRAMES, DIFREC, FRAME, HEIGHT, LIMIT, PANEL,  # noqa: E402
                           WIDTH, probe_pixels)
from test_perm import record_value, start_render, wait_text  # noqa: E402
from test_vroketra import read, shown_again  # noqa: E402
from test_update import SENDSERVER, UPDATE, raw_bulletin, raw_bulletin_key  # noqa: E402
from test_hwd import Program  # noqa: E402  (on the path through test_update)

TEXT = "Flood warning for Fulton until 5:30 PM."
# The crawl's glyphs (the font PermCrawlFont) in a colour the test pattern and
# the demonstration page do not hold, and the lines from the top its text
# may cover (the crawl's base line is 460 from the bottom).
GLYPH = (255, 128, 0)
CRAWL_ROWS = (8, 56)
# The lines the test crops from each frame: the crawl's and those below it
# down to the top of the demonstration page's panel.
CROP_ROWS = 64


def near(value):
    """A byte table: 1 for the values within 8 of value, 0 for the others."""
    return bytes(1 if abs(v - value) <= 8 else 0 for v in range(256))


def glyph_columns(raw):
    """For every frame of a raw output: the columns where the crawl's glyph
    colour shows in the crawl's lines, and whether it shows anywhere else in
    the top lines. ffmpeg decodes the frames and hands back the top lines as
    planes (green, blue, red)."""
    decoded = subprocess.run(["/usr/bin/ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgba",
                              "-s", "%dx%d" % (WIDTH, HEIGHT), "-i", raw, "-vf", "crop=%d:%d:0:0" % (WIDTH, CROP_ROWS),
                              "-f", "rawvideo", "-pix_fmt", "gbrp", "pipe:"],
                             capture_output=True, timeout=LIMIT * 4)
    if decoded.returncode != 0:
        raise AssertionError("ffmpeg: " + decoded.stderr.decode(errors="replace"))
    planes = decoded.stdout
    plane = WIDTH * CROP_ROWS
    tables = (near(GLYPH[1]), near(GLYPH[2]), near(GLYPH[0]))
    result = []
    for start in range(0, len(planes) - 3 * plane + 1, 3 * plane):
        # A byte of the mask is 1 where all three channels are near the glyph colour.
        mask = -1
        for i, table in enumerate(tables):
            mask &= int.from_bytes(planes[start + i * plane:start + (i + 1) * plane].translate(table), "big")
        mask = mask.to_bytes(plane, "big")
        inside = 0
        for y in range(*CRAWL_ROWS):
            inside |= int.from_bytes(mask[y * WIDTH:(y + 1) * WIDTH], "big")
        columns = {x for x, b in enumerate(inside.to_bytes(WIDTH, "big")) if b}
        outside = any(mask[:CRAWL_ROWS[0] * WIDTH]) or any(mask[CRAWL_ROWS[1] * WIDTH:])
        result.append((columns, outside))
    return result


def longest_crawl(left):
    """The most pixels the text's head moved left over consecutive frames
    while it entered the screen (a frame shown again holds it in place)."""
    best = 0
    start = 0
    for i in range(1, len(left) + 1):
        moving = (i < len(left) and left[i] is not None and left[i - 1] is not None and 0 < left[i] <= left[i - 1])
        if not moving:
            if left[start] is not None:
                best = max(best, left[start] - left[i - 1])
            start = i
    return best


class BulletinChain(unittest.TestCase):

    def setUp(self):
        rig = self.rig = CommandRig(self)
        # This unit's county and zone, the permanent page's background for
        # bulletins of every product, the warning version of the
        # demonstration flavor (the flavor itself), the crawl's font and the
        # crawl page of display slot 01: the slot's text crosses the top of
        # the screen once over the page's time.
        rig.put_records([("c_mcb_sec_county_count", "0"), ("loc_0000000_county_00_code", "GAC121"),
                         ("c_nws_zone", "GAZ033"), ("perm_bkg:Default", "1"), ("c_flavor_DEMOW", "DEMO"),
                         ("g_Master_Font_0004", "FONT, FID=PermCrawlFont, WID=27, HGT=27, RD=1, GR=0.5, BL=0, "
                                                "FCE=/zdn/fonts/HelveticaNeue-MediumCond")] +
                        [("g_perm001_%04d" % i, marker) for i, marker in enumerate(
                            ["PRODBEGIN, PRD=Crawl",
                             "LAYERBEGIN, STRT=[l_product_frame_start], END=[l_product_frame_end], RD=0, GR=0, BL=0, "
                             "ALP=0, DALP=-1, LNO=0, LDX=0, LDY=440, WID=720, HGT=68",
                             "DVE, DTYP=9, STR=[l_bulletin_01_text], FID=PermCrawlFont, XC=0, YC=460, BWID=4000, "
                             "BHGT=40, LORG=0, RORG=720", "LAYEREND", "LAYERADDP", "PRODENDALL"], 1)])
        os.makedirs(rig.path("zdn/bin"))

    def start_feed(self):
        """The update daemon and the send server that passes it the feed's
        texts; a client of the send server in the feed receiver's place."""
        rig = self.rig
        env = dict(rig.env, PWD=rig.path("zdn/bin"))
        update = Program([UPDATE, "30", "UPDATE"], env, rig.path("zdn/bin"))
        self.addCleanup(update.stop)
        self.assertEqual(wait_text(rig.commgr_log, "REGISTER UPDATE", 1), 1)
        server = Program([SENDSERVER, "-p", "0", "-l", rig.path("zdn/log/sendserver.log"), "-c", "UPDATE"], env,
                         rig.dir)
        self.addCleanup(server.stop)
        server.wait_for_prefix("LISTEN ")
        port = int(next(line for line in server.lines if line.startswith("LISTEN ")).split()[1])
        feed = vekwire.ManagerClient(port)
        self.addCleanup(feed.close)
        feed.register(0, "DEFRAMER")
        return update, feed

    def bulletin(self, feed, bulletin_id, group, text, perms):
        """A raw bulletin record, then "BUL id" over the feed; waits until the
        render instance asked PE for its permanent layers perms times."""
        expires = int(time.time()) + 3600
        self.rig.difrec("put", raw_bulletin_key(bulletin_id), raw_bulletin(expires, group, text), "0", str(expires))
        feed.send_text("BUL " + bulletin_id)
        self.assertEqual(wait_text(self.rig.commgr_log, "ROUTE REND -> PE [BUILD_PERM]", perms), perms,
                         self.engine_state())

    def wait_frames(self, raw, count):
        """Waits until the raw output holds count frames."""
        self.assertTrue(self.rig.wait_frames(raw, count), self.engine_state())

    def engine_state(self):
        """What PE said last, on its console and its standard error."""
        return self.rig.output()[-3000:] + "\n--- standard error:\n" + read(self.rig.path("engine.err"))[-3000:]

    def test_a_bulletin_from_the_feed_crawls_on_air_until_it_is_cleared(self):
        rig = self.rig
        raw = rig.path("out.raw")
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X", VEK_VIDEO_OUT="raw:" + raw)
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), self.engine_state())
        render_out = start_render(self, rig)
        update, feed = self.start_feed()

        # The bulletin for this unit's county: stored records, the raw record
        # gone, the stamp, the request for the permanent pages, the display
        # slot pointing at the stored bulletin and the flavor PERM.
        before = int(time.time())
        self.bulletin(feed, "ATL1", "30/2/GAC121/3/VTEC", TEXT, 1)
        log = read(rig.commgr_log)
        for route in ("DELIVER UPDATE [BUL ATL1]", "ROUTE UPDATE -> REND [RENDER PROD PERM]",
                      "ROUTE REND -> PE [BUILD_PERM]"):
            self.assertEqual(log.count(route), 1, route)
        self.assertLess(log.index("[RENDER PROD PERM]"), log.index("[BUILD_PERM]"))
        records = vekwire.record_lines(rig.difrec("dump", "l_*"))
        self.assertEqual(records["l_bulletin_g03_c00_text"].value, TEXT)
        self.assertEqual(records["l_bulletin_g03_c00_x_pil"].value, "FLWUS1")
        self.assertEqual(rig.difrec("dump", raw_bulletin_key("*")), "")
        self.assertGreaterEqual(int(records["l_bulletin_00_last_stamp"].value), before)
        self.assertEqual(records["l_bulletin_01_text"].value, "#l_bulletin_g03_c00_text")
        self.assertEqual(records["l_perm001_page_is_valid"].value, "#l_bulletin_g03_c00_page_is_valid")
        self.assertEqual(record_value(rig, "l_bulletin_01_text"), TEXT)
        self.assertEqual((record_value(rig, "c_PERM_product_num"), record_value(rig, "c_PERM_product_00")),
                         ("1", "perm001"))
        self.assertIn("Bulletins changed!!", read(render_out))
        self.assertEqual(rig.wait_count("PERM activated", 1), 1)

        # A flavor under the crawl: its warning version while bulletins are up.
        rig.send("LOAD FCST DEMO", "RUN FCST DEMO")
        self.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", 1), 1)
        self.assertIn("Loading WARNING version of flavor.", rig.output())

        # The clearing bulletin of the group: the stored bulletin goes, the
        # slot leads nowhere, the next PERM render sees the change and PE
        # takes the crawl off.
        self.bulletin(feed, "ATL2", "30/9/GAC121/3/VTEC", "cleared", 2)
        self.assertEqual(wait_text(render_out, "Bulletins changed!!", 2), 2)
        self.assertEqual(rig.wait_count("Perm layer deactivated", 1), 1)
        cleared = os.path.getsize(raw) // FRAME
        self.assertEqual(vekwire.record_lines(rig.difrec("dump", "l_bulletin_g03_c00_text")), {})
        slot = subprocess.run([DIFREC, "get", "l_bulletin_01_text"], env=rig.env, capture_output=True, text=True)
        self.assertEqual((slot.returncode, slot.stdout), (1, ""))
        self.assertEqual(record_value(rig, "c_PERM_product_num"), "0")
        self.assertEqual(rig.difrec("dump", raw_bulletin_key("*")), "")
        # A second of frames past those still in the output path.
        quiet = cleared + 2 * BUFFERS + 30
        self.wait_frames(raw, quiet)

        # A flavor loaded while no bulletin is up, then the next warning
        # before the flavor's RUN: the crawl comes back (in frames after
        # those written before the warning came) and the loaded flavor runs
        # under it.
        rig.send("LOAD FCST DEMO")
        loaded = "LoadCommand complete - Frame Count = %d" % DEMO_FRAMES
        self.assertEqual(rig.wait_count(loaded, 2), 2)
        again = os.path.getsize(raw) // FRAME
        self.bulletin(feed, "ATL3", "30/2/GAC121/3/VTEC", TEXT, 3)
        self.assertEqual(rig.wait_count("PERM activated", 2), 2)
        self.assertEqual(record_value(rig, "l_bulletin_01_text"), TEXT)
        rig.send("RUN FCST DEMO")
        self.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", 2), 2)
        self.assertEqual(rig.output().count("Loading WARNING version of flavor."), 1)
        self.wait_frames(raw, os.path.getsize(raw) // FRAME + 2 * BUFFERS)
        rig.engine.send_signal(2)
        self.assertEqual(rig.wait_exit(LIMIT), 2, self.engine_state())
        self.assertIsNone(update.proc.poll())

        # On air: the text crawls leftwards across its lines, over the pattern
        # and over the flavor's panel, and nowhere else; after the clearing
        # (and the frames still in the output path, each of which the output
        # shows again while a starved engine sends none) it is gone until the
        # next warning.
        frames = glyph_columns(raw)
        panel = [p == PANEL for p in probe_pixels(raw)]
        self.assertFalse(any(outside for _, outside in frames))
        shown = [bool(columns) for columns, _ in frames]
        self.assertTrue(any(s and not p for s, p in zip(shown, panel)))
        self.assertTrue(any(s and p for s, p in zip(shown, panel)))
        self.assertGreaterEqual(again, quiet)
        sent = [s for s, repeat in zip(shown[cleared:again], shown_again(raw)[cleared:again]) if not repeat]
        self.assertFalse(any(sent[2 * BUFFERS:]))
        self.assertTrue(any(s and p for s, p in zip(shown[again:], panel[again:])))
        left = [min(columns) if columns else None for columns, _ in frames]
        self.assertGreaterEqual(longest_crawl(left), 30, left)


if __name__ == "__main__":
    unittest.main()
