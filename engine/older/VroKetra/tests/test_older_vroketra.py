"""VroKetra in its older configuration, end to end beside the real
communication manager over the video layer's test pattern: the help text,
the product loop whose thread body ends without stopping the engine, the
real-time run whose command shell brings the forecast pages' records up to
date after a forecast flavour has played, SIGINT closing the runs down, and
the movie runs, checked with ffprobe, ffmpeg and ImageMagick.

The rig (a root of its own, a services file, the manager) is the one of the
current engine's tests, started with the older engine's program.
"""

import os
import re
import signal
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.environ["VEK_ENGINE_TESTS"])
import test_commands  # noqa: E402
import test_vroketra  # noqa: E402
from test_vroketra import LIMIT  # noqa: E402
import vekwire  # noqa: E402

ENGINE = os.environ["VEK_VROKETRA"]
HELP_LINES = 29


def run_engine(rig, *args, **settings):
    """Runs the engine to its end in the rig's root: its status and output
    (kept where the rig looks for the run semaphore to remove)."""
    env = dict(rig.env, **settings)
    with open(rig.out_path, "w") as out:
        status = subprocess.run([ENGINE, *args], env=env, cwd=rig.dir, stdout=out, stderr=subprocess.STDOUT,
                                timeout=LIMIT).returncode
    return status, rig.output()


def frames_of(data, size):
    return [data[i:i + size] for i in range(0, len(data) - size + 1, size)]


class OlderEngine(unittest.TestCase):
    def test_help_prints_its_lines_and_exits_with_2(self):
        rig = test_vroketra.Rig(self)
        result = subprocess.run([ENGINE, "-h"], capture_output=True, text=True, env=rig.env, timeout=LIMIT)
        self.assertEqual(result.returncode, 2)
        out = result.stdout
        self.assertIn("  |Zedana Media - Ketra Presentation Engine\n  |v.01.0\n", out)
        help_text = out[out.index("  |Command line options - all of the below     "):]
        lines = help_text.split("\n")
        self.assertEqual(len(lines), HELP_LINES + 2)
        self.assertEqual(lines[-2:], ["", ""])
        for line in lines[:HELP_LINES]:
            self.assertEqual(len(line), 47, repr(line))
            self.assertTrue(line.startswith("  |"))
        self.assertEqual(lines[27], "  | -i              = file descriptor from ymr.")

    def test_texts_longer_than_their_fields_are_refused(self):
        rig = test_vroketra.Rig(self)
        for args in (["-w", "f" * 125], ["-n", "n" * 32], ["-l", "ATLX"], ["-d", "d" * 2048], ["-m", "m" * 128],
                     ["-r", "r" * 128], ["-c", "c" * 128], ["-u", "u" * 32]):
            result = subprocess.run([ENGINE, *args], capture_output=True, text=True, env=rig.env, timeout=LIMIT)
            self.assertEqual(result.returncode, 1, args[0])
            self.assertIn("PE|main|%s text longer than" % args[0], result.stderr)
            self.assertNotIn("PE| Product #", result.stdout)

    def test_product_loop_runs_without_a_body_until_sigint_closes_it_down(self):
        rig = test_vroketra.Rig(self)
        rig.start("-p", "us", "-i", "7", "-n", "PE", VEK_VIDEO_IN="pattern")
        self.assertTrue(rig.wait_output(r"  \|Product US\.\n", LIMIT))
        self.assertTrue(rig.wait_output(r"PE\| Product #1\n", LIMIT))
        # The thread body ends at once; the engine goes on playing the list.
        self.assertTrue(rig.wait_output(r"  \| No product defined - exiting\n", LIMIT), rig.output())
        self.assertTrue(rig.wait_output(r"PE\|TheSigChldHandler\|Signal from PID \d+\.\$", LIMIT), rig.output())
        self.assertTrue(rig.wait_output(r"PE\|VideoIn\|In sync", LIMIT), rig.output())
        self.assertIsNone(rig.engine.poll())
        rig.engine.send_signal(signal.SIGINT)
        self.assertEqual(rig.wait_exit(LIMIT), 0, rig.output())
        out = rig.output()
        # The kill sequence's 3 seconds of pass-through come first, then the
        # loop ends and its run closes down.
        closing = ["PE| !!! ALERT !!! Signal=SIGINT", "PE|Kill Sequence Started", "PE|Kill Sequence Complete.",
                   "PE|MainLoop|Waiting for threads to die....$", "PE|MainLoop|CloseImageFormat.$",
                   "PE|MainLoop|CloseVL.$", "PE|MainLoop|CloseCompression.$",
                   "PE|MainLoop|ClosePlayOutDMBuffers.$", "PE|MainLoop|ClosePlayInDMBuffers.$",
                   "PE|MainLoop|CloseGLVLDMBuffers.$", "PE|MainLoop|CloseGL.$", "PE|MainLoop|CleanUp.$",
                   "PE|Successful Exit!.$"]
        at = 0
        for line in closing:
            found = out.find(line + "\n", at)
            self.assertGreaterEqual(found, 0, "%s missing or out of order:\n%s" % (line, out[-3000:]))
            at = found
        self.assertEqual(len(re.findall(r"^PE\|MainLoop in\.\$$", out, re.M)), 17)
        # The frames of this machine's video device: 720 x 508.
        self.assertIn("PE|MainLoop|Transfer Size (bytes) = 1463040.$", out)

    def test_a_product_of_the_record_file_is_rendered_again_each_time_the_list_has_played(self):
        rig = test_vroketra.Rig(self)
        # A product of one layer ten frames long.
        rig.put_records([("g_loop_0001", "LAYERBEGIN, END=9"), ("g_loop_0002", "PRODENDALL")])
        rig.start("-d", "g_loop", "-i", "7", "-n", "PE", VEK_VIDEO_IN="pattern")
        self.assertTrue(rig.wait_output(r"PE\| Product #13\n", LIMIT), rig.output())
        ends = r"(?s)(PE\|MainLoop\|End Of List!\.\$\n.*){2}TH\|StatusThread\|Out"
        self.assertTrue(rig.wait_output(ends, LIMIT), rig.output()[-3000:])
        out = rig.output()
        self.assertIn("DoDIFProduct:SetScheduling NDPLOMIN", out)
        self.assertNotIn("No product defined", out)
        self.assertIsNone(rig.engine.poll())
        rig.engine.send_signal(signal.SIGINT)
        self.assertEqual(rig.wait_exit(LIMIT), 0, rig.output()[-3000:])
        self.assertIn("PE|Successful Exit!.$", rig.output())

    def test_the_flavour_loop_loads_the_flavour_of_the_record_file_each_time_the_list_has_played(self):
        rig = test_vroketra.Rig(self)
        # Flavour W: one product of one layer, a second long.
        rig.put_records([("c_flavor_W", "W"), ("c_W_duration", "1"), ("c_W_product_num", "1"),
                         ("c_W_product_00", "wloop"), ("c_W_product_duration_00", "1"),
                         ("g_wloop_0001", "LAYERBEGIN, END=29"), ("g_wloop_0002", "PRODENDALL")])
        rig.start("-w", "W", "-i", "7", "-n", "PE", VEK_VIDEO_IN="pattern")
        self.assertTrue(rig.wait_output(r"  \|Product Flavor Loop\.\n", LIMIT), rig.output())
        self.assertTrue(rig.wait_output(r"PE\| Product #14\n", LIMIT), rig.output())
        loads = r"(?s)(Executing for   \|FCST W W\.\$.*Found record c_flavor_W = W\.\$.*" \
                r"LoadCommand complete - Frame Count = 30\n.*PE\|MainLoop\|End Of List!\.\$\n.*){2}"
        self.assertTrue(rig.wait_output(loads, LIMIT), rig.output()[-3000:])
        out = rig.output()
        self.assertNotIn("No product defined", out)
        self.assertIsNone(rig.engine.poll())
        rig.engine.send_signal(signal.SIGINT)
        self.assertEqual(rig.wait_exit(LIMIT), 0, rig.output()[-3000:])
        self.assertIn("PE|Successful Exit!.$", rig.output())

    def test_a_flavour_missing_from_the_record_file_plays_one_frame_and_is_asked_for_again(self):
        rig = test_vroketra.Rig(self)
        rig.start("-w", "NONE", "-i", "7", "-n", "PE", VEK_VIDEO_IN="pattern")
        missing = r"(?s)(Error finding record =\n  \|c_flavor_NONE\.\$.*PE\|MainLoop\|End Of List!\.\$\n.*){2}"
        self.assertTrue(rig.wait_output(missing, LIMIT), rig.output()[-3000:])
        self.assertNotIn("LoadCommand", rig.output())
        rig.engine.send_signal(signal.SIGINT)
        self.assertEqual(rig.wait_exit(LIMIT), 0, rig.output()[-3000:])

    def test_the_render_instance_moves_its_logs_under_render_on_a_render_command(self):
        rig = test_vroketra.Rig(self)
        rig.start("-R", "-i", "7", "-n", "PE")
        self.assertTrue(rig.wait_output(r"Calling _VRO->Run 7 PE\n", LIMIT), rig.output())
        # The record access is opened once, and says so once; the shell finds it open.
        self.assertEqual(re.findall(r"^.*_DIFAccess.*$", rig.output(), re.M),
                         ["Main|Calling _DIFAccess->InitDif", "VEKVroClass::VEKVroClass|_DIFAccess already valid"])
        sender = vekwire.ManagerClient(rig.commgr.port)
        self.addCleanup(sender.close)
        sender.register(0, "TEST")
        sender.send_text("CALL PE RENDER GROUP ALL")
        self.assertTrue(rig.wait_output(r"render_VroKetra_Info\.log Opened in SetDirectory", LIMIT), rig.output())
        # The logs are opened one after the other: each is waited for.
        for name in ("render_VroKetra_Info.log", "render_VroKetra_Error.log", "render_DoriZevizAsRun.log"):
            end = time.monotonic() + LIMIT
            while not os.path.isfile(rig.path("zdn/log/" + name)) and time.monotonic() < end and rig.engine.poll() is None:
                time.sleep(0.05)
            self.assertTrue(os.path.isfile(rig.path("zdn/log/" + name)), name)


class RealTime(unittest.TestCase):
    # The shell's writers' inputs: an almanac site, a tide station, the local
    # forecast; the tide stamp exists, as the unit's data brings it.
    RECORDS = (("c_alm_interested", "1"), ("s_001alm_id", "S1"), ("loc_S1_lat", "33.65"),
               ("loc_S1_lon", "84.42"), ("loc_S1_unix_tz_str", "America/New_York"),
               ("c_alm_time_format", "HH:MM"), ("c_moon_date_format", "MM/DD"),
               ("c_ti_interested", "1"), ("loc_0000000_ti_station_01_id", "TST00001"),
               ("loc_TST00001_raw_tide_type", "H"), ("s_001ti_last_TI_stamp", "0"),
               ("loc_0000000_36f_forecast_text", ".TONIGHT...Clear. Lows in the 50s.\r.FRIDAY...Sunny."))

    def test_a_forecast_flavour_plays_then_the_shell_writes_the_forecast_records_and_sigint_closes_down(self):
        rig = test_commands.CommandRig(self)
        # The pager measures its lines with this outline font.
        subprocess.run([test_commands.FONTMAKE, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                        rig.path("zdn/fonts/HelveticaNeue-MediumCond.mf")], check=True, stdout=subprocess.DEVNULL)
        rig.put_records(self.RECORDS)
        raw = rig.path("out.raw")
        rig.start("-i", "7", "-n", "PE", VEK_VIDEO_IN="pattern", VEK_VIDEO_OUT="raw:" + raw)
        self.assertTrue(rig.wait_output(r"PE\| Product #0\n", LIMIT), rig.output())
        self.assertTrue(rig.wait_output(r"PE\|VideoIn\|In sync", LIMIT), rig.output()[-3000:])
        # The movie slots' decompressor child runs beside the frame loop.
        self.assertIn("TH|CreateMovieReadThreads|In Movie = 0", rig.output())
        before = int(time.time())
        rig.send("LOAD FCST DEMO", "RUN FCST DEMO")
        self.assertTrue(rig.wait_output(r"ReadAndWrite ET=[\d.]+\n", LIMIT), rig.output()[-3000:])
        # The RUN carried out whole (its last line written, its records too).
        self.assertTrue(rig.wait_done(), rig.output()[-3000:])
        out = rig.output()
        after_run = out[out.index("PE|->Run completed in"):]
        at = 0
        for writer in ("UpdateRegionalAlmanac", "UpdateMoonPhaseRegionalAlmanac", "Paginate", "ReadAndWrite"):
            found = re.search(r"(?m)^%s ET=\d+\.\d+$" % writer, after_run[at:])
            self.assertIsNotNone(found, "%s ET line missing or out of order:\n%s" % (writer, after_run))
            at += found.end()
        self.assertLess(after_run.index("ReadAndWrite ET="), after_run.index("PE|->Run PostRunWork completed"))

        records = dict(re.findall(r'^"([^"]*)",\d+,\d+,"(.*)"$', rig.difrec("dump"), re.M))
        # The controller's almanac: today's and tomorrow's times only.
        self.assertRegex(records.get("loc_S1_day_00_sunrise_time", ""), r"^\d{1,2}:\d\d$")
        self.assertRegex(records.get("loc_S1_day_01_moonset_time", ""), r"^(\d{1,2}:\d\d|---)$")
        self.assertNotIn("loc_S1_day_02_sunrise_time", records)
        # The moon writer: four phases in their order, each with its date.
        order = ["NEW", "FIRSTQ", "FULL", "LASTQ"]
        phases = [records.get("loc_S1_moon_phase_%d" % n) for n in range(1, 5)]
        self.assertIn(phases[0], order, records)
        first = order.index(phases[0])
        self.assertEqual(phases, [order[(first + n) % 4] for n in range(4)])
        self.assertRegex(records.get("loc_S1_moon_phase_date_4", ""), r"^\d\d/\d\d$")
        # The pager: a page for each period (the second fills the page that
        # would stay empty), and the three pages.
        self.assertEqual([records.get("loc_0000000_36f_text_line_%02d" % n) for n in range(4)],
                         ["TONIGHT", "Clear. Lows in the 50s.", "FRIDAY", "Sunny."])
        self.assertIn("DAT=[loc_0000000_36f_text_line_02@NullIfAnyExpired(loc_0000000_36f_forecast_text)],XC=75,"
                      "YC=330,", records.get("t_36001b_0004", ""))
        for page in "abc":
            self.assertTrue(records.get("t_36001%s_0001" % page, "").startswith("PRODBEGIN,PRD=36 Hour Page"))
        self.assertGreaterEqual(int(records["loc_0000000_last_36F_stamp"]), before)
        # The older tide writer stamps its run.
        self.assertGreaterEqual(int(records["s_001ti_last_TI_stamp"]), before)

        # The pattern on air again after the flavour's panel.
        self.assertTrue(rig.wait_pixels(raw, lambda pixels: pixels and pixels[-1] != test_commands.PANEL and
                                        test_commands.PANEL in pixels), rig.output()[-3000:])
        rig.engine.send_signal(signal.SIGINT)
        self.assertEqual(rig.wait_exit(LIMIT), 0, rig.output()[-3000:])
        out = rig.output()
        at = out.index("PE| !!! ALERT !!! Signal=SIGINT")
        for line in ("PE|Kill Sequence Started", "PE|Kill Sequence Complete.",
                     "PE|VroCloseAll|Waiting for threads to die....$",
                     "PE|VroCloseAll|CloseVL.$", "PE|RealTimeLoop|CloseImageFormat.$",
                     "PE|RealTimeLoop|CloseGLVLDMBuffers.$", "PE|RealTimeLoop|CloseGL.$",
                     "PE|VroCloseAll|Exiting..."):
            found = out.find(line + "\n", at)
            self.assertGreaterEqual(found, 0, "%s missing or out of order:\n%s" % (line, out[-3000:]))
            at = found
        # On air: the pattern's frames, the flavour's panel over some of them.
        codes = test_vroketra.raw_codes(raw)
        self.assertGreater(sum(1 for code in codes if code is not None), 60)
        pixels = test_commands.probe_pixels(raw)
        self.assertTrue(test_commands.runs_of([p == test_commands.PANEL for p in pixels]))

    def test_video_out_only_sends_the_drawn_frames_and_closes_down_on_sigint(self):
        rig = test_vroketra.Rig(self)
        raw = rig.path("out.raw")
        rig.start("-v", "n", "-i", "7", "-n", "PE", VEK_VIDEO_OUT="raw:" + raw)
        self.assertTrue(rig.wait_output(r"  \|Product Video Out Only\.\n", LIMIT), rig.output())
        self.assertTrue(rig.wait_output(r"PE\|VideoDoIt\|fieldsCaptured\|200\n", LIMIT), rig.output()[-3000:])
        rig.engine.send_signal(signal.SIGINT)
        self.assertEqual(rig.wait_exit(LIMIT), 0, rig.output()[-3000:])
        out = rig.output()
        self.assertNotIn("PE|VideoIn", out)
        self.assertLess(out.index("PE|Kill Sequence Complete.\n"),
                        out.index("PE|VroCloseAll|Waiting for threads to die....$\n"))
        self.assertIn("PE|VroCloseAll|Exiting...", out)
        # No input: the frames are the display list's alone.
        frames = os.path.getsize(raw) // (720 * 508 * 4)
        self.assertGreater(frames, 100)
        self.assertEqual(test_vroketra.raw_codes(raw)[:frames], [None] * frames)


class OlderMovies(unittest.TestCase):
    def test_products_are_recorded_into_the_movie_named_before_or_after(self):
        rig = test_vroketra.Rig(self)
        # A product of three fields: a red box.
        rig.put_records([("g_box_%04d" % i, marker) for i, marker in enumerate(
            ["PRODBEGIN, PRD=Box", "LAYERBEGIN, STRT=0, END=2, RD=1, GR=0, BL=0, ALP=1, DALP=-1, "
             "LDX=100, LDY=100, WID=300, HGT=200", "LAYEREND", "DRAWNOW, LNO=0", "LAYERADD", "PRODENDALL"], 1)])
        cases = [(["-r", "a.mv", "-d", "g_box"], 10), (["-d", "g_box", "-r", "a.mv"], 10),
                 (["-d", "g_box", "-m", "a.mv", "-p", "usr"], 2), (["-d", "g_box", "-c", "a.mv", "-p", "usradar"], 3),
                 (["-r", "a.mv", "-d", "g_box", "-p", "usex"], 4)]
        for args, product in cases:
            with self.subTest(args=args):
                status, out = run_engine(rig, *args)
                self.assertEqual(status, 0, out[-3000:])
                self.assertIn("PE| Product #%d\n" % product, out)
                probe = subprocess.run(["/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                        "-show_entries", "stream=codec_name,width,height,nb_read_frames",
                                        "-of", "default=noprint_wrappers=1", rig.path("a.mv")],
                                       capture_output=True, text=True).stdout.split()
                self.assertEqual(sorted(probe), ["codec_name=mjpeg", "height=480", "nb_read_frames=3", "width=720"])
                # The box in the middle of its field, in the product's red.
                pixel = subprocess.run(["ffmpeg", "-v", "error", "-i", rig.path("a.mv"), "-frames:v", "1",
                                        "-vf", "crop=2:2:250:240", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                       check=True, stdout=subprocess.PIPE).stdout
                self.assertGreater(pixel[0], 200, pixel[:3])
                self.assertLess(max(pixel[1], pixel[2]), 60, pixel[:3])
                os.remove(rig.path("a.mv"))

    def test_a_recorded_slide_writes_the_older_slides_block_at_its_first_field(self):
        rig = test_vroketra.Rig(self)
        # A product of three fields whose layer slides from its second field.
        rig.put_records([("g_slide_%04d" % i, marker) for i, marker in enumerate(
            ["PRODBEGIN, PRD=Slide", "LAYERBEGIN, STRT=0, END=2, RD=1, GR=0, BL=0, ALP=1, DALP=-1, "
             "LDX=100, LDY=100, WID=300, HGT=200", "DVE, DTYP=10, ILB=1, ILE=1", "LAYEREND", "DRAWNOW, LNO=0",
             "LAYERADD", "PRODENDALL"], 1)])
        status, out = run_engine(rig, "-r", "s.mv", "-d", "g_slide")
        self.assertEqual(status, 0, out[-3000:])
        block = ("  |MoveDVE::Animate|\n  |m_DVE_Begin         = 1\n  |m_DVE_End           = 2\n"
                 "  |m_LayerWidth  = 300\n  |m_LayerHeight = 200\n  |m_DrawX       = 100.000000\n"
                 "  |m_DrawY       = 88.000000\n  |Current#      = 1\n  |m_MoveY       = 100\n"
                 "  |m_OriginalY   = 100\n  |Layers        = 1\n  |m_TotalFields = ")
        self.assertIn(block, out)
        self.assertEqual(out.count("  |MoveDVE::Animate|\n"), 1, out[-3000:])

    def test_a_movie_layer_is_recorded_as_nothing_and_a_product_longer_than_a_flavour_is_refused(self):
        rig = test_vroketra.Rig(self)
        os.makedirs(rig.path("zdn/product"))
        test_vroketra.make_movie(rig.path("zdn/product/m.avi"), 3, colour="blue")
        # A red box under a movie layer over the whole field: no decoder
        # feeds the movie while the product is recorded.
        rig.put_records([("g_mov_%04d" % i, marker) for i, marker in enumerate(
            ["PRODBEGIN, PRD=Mov", "LAYERBEGIN, STRT=0, END=2, RD=1, GR=0, BL=0, ALP=1, DALP=-1, "
             "LDX=100, LDY=100, WID=300, HGT=200", "LAYEREND", "DRAWNOW, LNO=0", "LAYERADD",
             "LAYERBEGIN, STRT=0, END=2, LTYP=7, MST=0, MEND=2, DALP=-1, LDX=0, LDY=0, WID=720, HGT=480, "
             "FL=/zdn/product/m.avi", "LAYEREND", "DRAWNOW, LNO=1", "LAYERADD", "PRODENDALL"], 1)])
        status, out = run_engine(rig, "-r", "m.mv", "-d", "g_mov")
        self.assertEqual(status, 0, out[-3000:])
        self.assertIn("PE|MVSetUpMovie|A recording feeds no movie layer: /zdn/product/m.avi shows nothing.$", out)
        probe = subprocess.run(["/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                "-show_entries", "stream=nb_read_frames", "-of", "default=noprint_wrappers=1",
                                rig.path("m.mv")], capture_output=True, text=True).stdout.split()
        self.assertEqual(probe, ["nb_read_frames=3"])
        pixel = subprocess.run(["ffmpeg", "-v", "error", "-i", rig.path("m.mv"), "-frames:v", "1",
                                "-vf", "crop=2:2:250:240", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                               check=True, stdout=subprocess.PIPE).stdout
        self.assertGreater(pixel[0], 200, pixel[:3])
        self.assertLess(max(pixel[1], pixel[2]), 60, pixel[:3])
        # A product longer than the longest time line is refused at once; one
        # within it whose fields would not fit the disk stops after its first.
        for end, said in (("2147483647", "PE|RecordMovie|g_long gave 2147483647 fields, more than the longest time "
                                         "line of 268435456: nothing recorded.$"),
                          ("268435455", " more fields of some ")):
            with self.subTest(end=end):
                if end == "268435455":
                    disk = os.statvfs(rig.dir)
                    if disk.f_bavail * disk.f_frsize > 268435455 * 600:
                        self.skipTest("the disk holds 2^28 of the smallest pictures")
                rig.put_records([("g_long_0001", "PRODBEGIN, PRD=Long"),
                                 ("g_long_0002", "LAYERBEGIN, STRT=0, END=%s, RD=1, ALP=1, DALP=-1, LDX=100, "
                                                 "LDY=100, WID=300, HGT=200" % end),
                                 ("g_long_0003", "LAYEREND"), ("g_long_0004", "DRAWNOW, LNO=0"),
                                 ("g_long_0005", "LAYERADD"), ("g_long_0006", "PRODENDALL")])
                status, out = run_engine(rig, "-r", "l.mv", "-d", "g_long")
                self.assertEqual(status, 1, out[-3000:])
                self.assertIn(said, out)
                self.assertIn('PE|main|Recording g_long into the movie "l.mv" failed.$', out)

    def test_a_run_that_cannot_make_or_play_its_movie_fails(self):
        rig = test_vroketra.Rig(self)
        # -p usr with no movie named before it; a movie that is not there.
        for args in (["-p", "usr"], ["-m", "none.avi"]):
            with self.subTest(args=args):
                status, out = run_engine(rig, *args)
                self.assertEqual(status, 1, out[-3000:])

    def test_corrupt_movies_play_to_their_end_or_are_refused(self):
        rig = test_vroketra.Rig(self)
        test_vroketra.corrupt_movies(lambda name: rig.path(name + ".avi"))
        # Frames that cannot be read are bad frames: the movie plays on to
        # its end; a header beyond a movie makes it no movie to play.
        for name, want in (("first_unreadable", 0), ("all_unreadable", 0), ("nested", 1), ("rate", 1),
                           ("channels", 1), ("height", 1)):
            with self.subTest(name=name):
                status, out = run_engine(rig, "-m", name + ".avi")
                self.assertEqual(status, want, out[-3000:])
                if want == 0:
                    self.assertIn("PE|mvGetTrackDataInfo failed", out)
                else:
                    self.assertIn("is no movie to play.", out)

    def test_a_movie_plays_to_video_out_frame_by_frame_on_the_display_lists_lines(self):
        rig = test_vroketra.Rig(self)
        movie, raw = rig.path("m.avi"), rig.path("out.raw")
        frames = 12
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001",
                        "-frames:v", str(frames), "-c:v", "mjpeg", "-q:v", "2", movie], check=True)
        status, out = run_engine(rig, "-m", "m.avi", VEK_VIDEO_OUT="raw:" + raw)
        self.assertEqual(status, 0, out[-3000:])
        self.assertIn("  |Playing - m.avi\n", out)
        self.assertIn("PE|Successful Exit!.$", out)
        # The transfer begins through the recorder's path, which says so;
        # the output's progress line comes at field 0 and every 200th.
        self.assertEqual(out.count("ERROR: BeginTransfer() called!!!!!!!!!!\n"), 1)
        self.assertEqual(out.count("PE|VideoDoIt|fieldsCaptured|"), 1)
        with open(raw, "rb") as f:
            shown = frames_of(f.read(), 720 * 508 * 4)
        # The output shows each frame once, or again while the next is late.
        distinct = [frame for i, frame in enumerate(shown) if i == 0 or frame != shown[i - 1]]
        self.assertEqual(len(distinct), frames)
        want = frames_of(subprocess.run(["ffmpeg", "-v", "error", "-i", movie, "-f", "rawvideo", "-pix_fmt", "rgba",
                                         "-"], check=True, stdout=subprocess.PIPE).stdout, 720 * 480 * 4)
        row = 720 * 4
        for k in (0, 5, frames - 1):
            # The 28 lines above the picture black; the picture on the 480
            # lines below, as ffmpeg decodes it (one line off differs by
            # more than 1).
            self.assertEqual(set(distinct[k][:28 * row:4]), {0}, k)
            got, ref = distinct[k][28 * row:], want[k]
            diff = sum(abs(a - b) for a, b in zip(got[::7], ref[::7])) / len(ref[::7])
            self.assertLess(diff, 0.6, k)

    def test_frames_larger_than_their_movie_are_left_out_and_the_movie_plays_on(self):
        rig = test_vroketra.Rig(self)
        movie, raw = rig.path("m.avi"), rig.path("out.raw")
        # More frames than the decoder has input buffers: a decoder held up
        # by the bad frames would starve the feed.
        test_vroketra.make_movie(movie, 30)
        want = frames_of(subprocess.run(["ffmpeg", "-v", "error", "-i", movie, "-f", "rawvideo", "-pix_fmt", "rgba",
                                         "-"], check=True, stdout=subprocess.PIPE).stdout, 720 * 480 * 4)
        bad = range(4, 8)
        test_vroketra.claim_size(movie, bad)
        status, out = run_engine(rig, "-m", "m.avi", VEK_VIDEO_OUT="raw:" + raw)
        self.assertEqual(status, 0, out[-3000:])
        self.assertEqual(out.count("larger than the movie's 720 x 480: refused."), len(bad), out[-3000:])
        with open(raw, "rb") as f:
            shown = frames_of(f.read(), 720 * 508 * 4)
        distinct = [frame for i, frame in enumerate(shown) if i == 0 or frame != shown[i - 1]]
        good = [frame for k, frame in enumerate(want) if k not in bad]
        self.assertEqual(len(distinct), len(good))
        for k, (got, ref) in enumerate(zip(distinct, good)):
            got = got[28 * 720 * 4:]
            diff = sum(abs(a - b) for a, b in zip(got[::7], ref[::7])) / len(ref[::7])
            self.assertLess(diff, 0.6, k)

    def test_an_sgi_sequence_becomes_an_uncompressed_movie(self):
        rig = test_vroketra.Rig(self)
        names = []
        for number, size, picture in ((1, "40x30", ["gradient:red-blue"]), (2, "20x10", ["xc:green"])):
            names.append(rig.path("f.%04d.sgi" % number))
            subprocess.run(["convert", "-size", size, *picture, "-alpha", "on", "-depth", "8", names[-1]], check=True)
        status, out = run_engine(rig, "-u", "f", "-f", "2")
        self.assertEqual(status, 0, out[-3000:])
        lengths = [40 * 30 * 4, 20 * 10 * 4]
        with open(rig.path("f.mv"), "rb") as f:
            self.assertEqual(struct.unpack(">8i", f.read(32)), (20, 10, 0, sum(lengths) + 32, 2, 0, 0, 0))
            for name, length in zip(names, lengths):
                want = subprocess.run(["convert", name, "-flip", "-depth", "8", "rgba:-"], check=True,
                                      stdout=subprocess.PIPE).stdout
                self.assertEqual(want, f.read(length), name)
        with open(rig.path("f.mv.idx"), "rb") as f:
            self.assertEqual(list(struct.unpack(">2I", f.read())), lengths)

    def test_the_test_product_is_the_thread_body_of_p_t(self):
        rig = test_vroketra.Rig(self)
        rig.start("-p", "t", "-i", "7", "-n", "PE", VEK_VIDEO_IN="pattern")
        self.assertTrue(rig.wait_output(r"  \|Product TEST CODE\.\n", LIMIT), rig.output())
        body = r"(?s)US\|MovieTest\|In\.\$\n.*TH\|Status Thread\|Inititalization Done\.\.\n" \
               r"(.*TH\|Status Thread\|Executing\.\.\nLP\|Increment Thread\n){2}"
        self.assertTrue(rig.wait_output(body, LIMIT), rig.output()[-3000:])
        self.assertNotIn("No product defined", rig.output())
        # The title's 800 fields played, the next body plays it again and
        # takes over the status calls; the one before ends.
        again = r"(?s)PE\|MainLoop\|End Of List!\.\$\nTH\|Status Thread\|In\n.*" \
                r"PE\|TheSigChldHandler\|Signal from PID.*TH\|Status Thread\|Executing"
        self.assertTrue(rig.wait_output(again, LIMIT), rig.output()[-3000:])
        self.assertEqual(rig.output().count("US|MovieTest|In.$"), 1)
        rig.engine.send_signal(signal.SIGINT)
        self.assertEqual(rig.wait_exit(LIMIT), 0, rig.output()[-3000:])
        self.assertIn("PE|Successful Exit!.$", rig.output())


if __name__ == "__main__":
    unittest.main()
