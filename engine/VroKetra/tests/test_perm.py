"""The bulletin crawl end to end: a stored bulletin in the record file, the
render instance (VroKetra -R -n REND) and the real-time engine (PE) beside
the real manager. "CALL REND RENDER PROD PERM" makes the render instance
write the records of the flavor PERM and ask PE for BUILD_PERM; PE then shows
the crawl's permanent layer over the live video and over a running flavor
(its warning version), as the raw output shows. A second PERM render without
a bulletin change does nothing; RENDER PROD of a product records its movie.
"""

import os
import subprocess
import time
import unittest

from test_commands import CommandRig, LIMIT, PANEL, frame_pixels, probe_pixels
from test_vroketra import ENGINE, read

# The crawl slot's style: a band across the top of the screen (lines 18-47
# from the top, above the demonstration page's panel), and a pixel in it.
CRAWL = (204, 25, 25)
CRAWL_PROBE = (360, 30)


def record_value(rig, name):
    """A record's value (difrec prints the record's line)."""
    return rig.difrec("get", name).strip().split(",", 3)[3][1:-1]


def wait_record_value(rig, name):
    """A record's value once it is written (None when it never is)."""
    deadline = time.monotonic() + LIMIT
    while True:
        try:
            return record_value(rig, name)
        except subprocess.CalledProcessError:
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.1)


def wait_text(path, text, count, process=None):
    """Waits until a program's output file holds text count times (or the
    process, when given, has ended); how often it does."""
    deadline = time.monotonic() + LIMIT
    while read(path).count(text) < count and time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            break
        time.sleep(0.1)
    return read(path).count(text)


def start_render(test, rig, *options):
    """Starts the render instance REND (with further options) in the rig's
    root and waits until it takes requests (its process: rig.render); its
    output file."""
    render_out = rig.path("render.out")
    with open(render_out, "w") as out:
        render = subprocess.Popen([ENGINE, "-R", "-i", "5", "-n", "REND", *options], stdout=out,
                                  stderr=subprocess.STDOUT, env=rig.env, cwd=rig.dir)
    test.addCleanup(render.wait)
    test.addCleanup(render.kill)
    rig.render = render
    deadline = time.monotonic() + LIMIT
    while "is started. Calling _VRO->Run" not in read(render_out) and time.monotonic() < deadline:
        test.assertIsNone(render.poll(), read(render_out)[-3000:])
        time.sleep(0.1)
    return render_out


# What ffprobe tells of the movie of write_box's product.
BOX_MOVIE = ["codec_name=mjpeg", "height=480", "nb_read_frames=3", "r_frame_rate=2997/100", "width=720"]


def write_box(rig, name):
    """A product of three fields: a red box."""
    rig.put_records([("t_%s_%04d" % (name, i), marker) for i, marker in enumerate(
        ["PRODBEGIN, PRD=Box", "LAYERBEGIN, STRT=0, END=2, RD=1, GR=0.2, BL=0, ALP=1, DALP=-1, "
         "LDX=100, LDY=100, WID=300, HGT=200", "LAYEREND", "DRAWNOW, LNO=0", "LAYERADD", "PRODENDALL"], 1)])
    os.makedirs(rig.path("zdn/product"), exist_ok=True)


def probe_movie(rig, name):
    """ffprobe's figures of a product's movie, sorted."""
    return sorted(subprocess.run(["/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                  "-show_entries", "stream=codec_name,width,height,r_frame_rate,nb_read_frames",
                                  "-of", "default=noprint_wrappers=1", rig.path("zdn/product/%s.mv" % name)],
                                 capture_output=True, text=True).stdout.split())


def crawl_flags(path, probe):
    """For every frame of a raw output: whether it shows the crawl colour at a pixel."""
    return [all(abs(a - b) <= 8 for a, b in zip(pixel, CRAWL)) for pixel in frame_pixels(path, probe)]


def put_bulletin(rig):
    """A stored bulletin of a minute ago and the crawl page perm001 it is
    shown in (the band at CRAWL_PROBE); the time it was put."""
    now = int(time.time())
    rig.put_records([("l_bulletin_g03_c00_" + suffix, value) for suffix, value in (
        ("x_pil", "FLWUS1"), ("text", "Flooding until 5:30 PM."), ("last_stamp", str(now - 60)),
        ("priority", "42"), ("page_is_valid", "1"))] + [("g_perm001_%04d" % i, marker) for i, marker in enumerate(
            ["LAYERBEGIN, STRT=0, END=59, RD=0.8, GR=0.1, BL=0.1, ALP=1, DALP=-1, LDX=40, LDY=460, WID=640, HGT=30",
             "LAYEREND", "DRAWNOW, LNO=0", "LAYERADDP", "PRODENDALL"], 1)])
    return now


class PermanentCrawl(unittest.TestCase):

    def test_render_perm_builds_the_crawl_on_the_real_time_engine(self):
        rig = CommandRig(self)
        now = put_bulletin(rig)
        rig.difrec("put", "c_flavor_DEMOW", "DEMO")
        raw = rig.path("out.raw")
        rig.start("-i", "1", "-n", "PE", "-b", "8", "-X", VEK_VIDEO_OUT="raw:" + raw)
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        render_out = start_render(self, rig)

        rig.send()  # registers the sender
        rig.sender.send_text("CALL REND RENDER PROD PERM")
        self.assertEqual(rig.wait_count("PERM activated", 1), 1, rig.output()[-3000:] + read(render_out)[-3000:])
        self.assertIsNotNone(rig.wait_output(r"_MainEventList->UnLockPList\(\d+\)", LIMIT), rig.output()[-3000:])
        out = read(render_out)
        self.assertIn("Bulletins changed!!", out)
        self.assertIn("sending CALL PE BUILD_PERM back to YMR.", out)
        self.assertEqual(read(rig.commgr_log).count("ROUTE REND -> PE [BUILD_PERM]"), 1)
        self.assertEqual(record_value(rig, "c_PERM_product_num"), "1")
        self.assertEqual(record_value(rig, "c_PERM_product_00"), "perm001")
        self.assertGreater(int(record_value(rig, "c_PERM_duration")), 1)
        # The render instance stamps the pass after it has asked for the build.
        stamp = wait_record_value(rig, "l_PERM_last_rend_stamp")
        self.assertIsNotNone(stamp, read(render_out)[-3000:])
        self.assertGreaterEqual(int(stamp), now)

        # The same bulletins again: nothing is rebuilt or sent.
        rig.sender.send_text("CALL REND RENDER PROD PERM")
        self.assertEqual(wait_text(render_out, "Bulletins did NOT change", 1), 1)
        self.assertEqual(read(rig.commgr_log).count("ROUTE REND -> PE [BUILD_PERM]"), 1)

        # A product's movie: its three fields as JPEG frames ffprobe reads.
        write_box(rig, "box")
        rig.sender.send_text("CALL REND RENDER PROD box")
        wait_text(render_out, "setting DifName l_box_last_rend_stamp", 1)
        self.assertEqual(probe_movie(rig, "box"), BOX_MOVIE, read(render_out)[-3000:])

        # A flavor run under the crawl: while bulletins are up, LOAD FCST
        # takes the flavor's warning version.
        rig.send("LOAD FCST DEMO", "RUN FCST DEMO")
        self.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", 1), 1)
        self.assertIn("Loading WARNING version of flavor.", rig.output())
        rig.engine.send_signal(2)
        self.assertEqual(rig.wait_exit(LIMIT), 2)
        # The band stays on air over the pattern and over the flavor's panel,
        # and only where it lies.
        crawl = crawl_flags(raw, CRAWL_PROBE)
        panel = [p == PANEL for p in probe_pixels(raw)]
        self.assertTrue(any(c and not p for c, p in zip(crawl, panel)))
        self.assertTrue(any(c and p for c, p in zip(crawl, panel)))
        self.assertFalse(any(crawl_flags(raw, (360, 60))))


class VideoOutOnlyRender(unittest.TestCase):

    def test_every_recording_begins_the_preview_transfer_and_sends_its_fields(self):
        rig = CommandRig(self)
        render_out = start_render(self, rig, "-v", "n")
        rig.send()  # registers the sender
        for name in ("box", "box2"):
            write_box(rig, name)
            rig.sender.send_text("CALL REND RENDER PROD " + name)
            self.assertEqual(wait_text(render_out, "setting DifName l_%s_last_rend_stamp" % name, 1), 1,
                             read(render_out)[-3000:])
            self.assertEqual(probe_movie(rig, name), BOX_MOVIE, read(render_out)[-3000:])
        out = read(render_out)
        self.assertIn("WARNING: _VideoFlag == VIDEO_OUT,   calling InitVL()", out)
        # Each recording begins the output's transfer once; its last field
        # ends the product's run (field 0) and is noted as it goes out.
        self.assertEqual(out.count("ERROR: BeginTransfer() called!!!!!!!!!!"), 2)
        self.assertEqual(out.count("PE|VideoDoIt|fieldsCaptured|0\n"), 2)


class RenderInstanceCommands(unittest.TestCase):

    def test_commands_for_the_air_are_refused_and_renders_go_on(self):
        """The render instance has no frame loop: LOAD (which found no
        display list on a fresh instance), RUN (which waited for a run that
        never ends) and the permanent-layer commands are refused with a line,
        and the next RENDER still makes its product movie."""
        rig = CommandRig(self)
        render_out = start_render(self, rig)
        rig.send()  # registers the sender
        refused = " refused: the render instance only records products.$"
        for i, (commands, name) in enumerate(((["LOAD FCST DEMO"], "box"),
                                              (["LOAD FCST DEMO", "RUN FCST DEMO", "SNUP", "BUILD_PERM"], "box2"))):
            write_box(rig, name)
            for command in commands + ["RENDER PROD " + name]:
                rig.sender.send_text("CALL REND " + command)
            self.assertEqual(wait_text(render_out, "setting DifName l_%s_last_rend_stamp" % name, 1, rig.render), 1,
                             read(render_out)[-3000:])
            self.assertEqual(probe_movie(rig, name), BOX_MOVIE, read(render_out)[-3000:])
            self.assertEqual(read(render_out).count(refused), 1 + 4 * i)
        out = read(render_out)
        for word in ("LOAD", "RUN", "SNUP", "BUILD_PERM"):
            self.assertIn("PE|VEKVroClass::SendVROCommand| " + word + refused, out)
        self.assertNotIn("BlockOnRun", out)
        self.assertIsNone(rig.render.poll())
