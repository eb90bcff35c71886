"""VroKetra in its older configuration, end to end beside the real
communication manager over the video layer's test pattern: the help text,
the product loop whose thread body ends without stopping the engine, the
real-time run whose command shell brings the forecast pages' records up to
date after a forecast flavour has played, and SIGINT closing the runs down.

The rig (a root of its own, a services file, the manager) is the one of the
current engine's tests, started with the older engine's program.
"""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.environ["VEK_ENGINE_TESTS"])
import test_commands  # noqa: E402
import test_vroketra  # noqa: E402
import vekwire  # noqa: E402

ENGINE = os.environ["VEK_VROKETRA"]
HELP_LINES = 29


def put_records(rig, *records):
    for key, value in records:
        subprocess.run([os.environ["VEK_DIFREC"], "put", key, value], env=rig.env, check=True,
                       capture_output=True, timeout=30)


class OlderEngine(unittest.TestCase):
    def test_help_prints_its_lines_and_exits_with_2(self):
        rig = test_vroketra.Rig(self)
        result = subprocess.run([ENGINE, "-h"], capture_output=True, text=True, env=rig.env, timeout=30)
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
        for args in (["-w", "f" * 125], ["-n", "n" * 32], ["-l", "ATLX"], ["-d", "d" * 2048]):
            result = subprocess.run([ENGINE, *args], capture_output=True, text=True, env=rig.env, timeout=30)
            self.assertEqual(result.returncode, 1, args[0])
            self.assertIn("PE|main|%s text longer than" % args[0], result.stderr)
            self.assertNotIn("PE| Product #", result.stdout)

    def test_product_loop_runs_without_a_body_until_sigint_closes_it_down(self):
        rig = test_vroketra.Rig(self)
        rig.start("-p", "us", "-i", "7", "-n", "PE", VEK_VIDEO_IN="pattern")
        self.assertTrue(rig.wait_output(r"  \|Product US\.\n", 30))
        self.assertTrue(rig.wait_output(r"PE\| Product #1\n", 30))
        # The thread body ends at once; the engine goes on playing the list.
        self.assertTrue(rig.wait_output(r"  \| No product defined - exiting\n", 60), rig.output())
        self.assertTrue(rig.wait_output(r"PE\|TheSigChldHandler\|Signal from PID \d+\.\$", 30), rig.output())
        self.assertTrue(rig.wait_output(r"PE\|VideoIn\|In sync", 60), rig.output())
        self.assertIsNone(rig.engine.poll())
        rig.engine.send_signal(signal.SIGINT)
        self.assertEqual(rig.wait_exit(60), 0, rig.output())
        out = rig.output()
        # The loop closes down while the kill sequence gives it its 3 seconds;
        # the engine ends after both.
        started = out.find("PE|Kill Sequence Started\n")
        self.assertGreaterEqual(out.find("PE|Kill Sequence Complete.\n", started), started)
        closing = ["PE| !!! ALERT !!! Signal=SIGINT", "PE|Kill Sequence Started", "PE|MainLoop|Waiting for threads to die....$", "PE|MainLoop|CloseImageFormat.$",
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
        put_records(rig, ("g_loop_0001", "LAYERBEGIN, END=9"), ("g_loop_0002", "PRODENDALL"))
        rig.start("-d", "g_loop", "-i", "7", "-n", "PE", VEK_VIDEO_IN="pattern")
        self.assertTrue(rig.wait_output(r"PE\| Product #13\n", 30), rig.output())
        ends = r"(?s)(PE\|MainLoop\|End Of List!\.\$\n.*){2}TH\|StatusThread\|Out"
        self.assertTrue(rig.wait_output(ends, 60), rig.output()[-3000:])
        out = rig.output()
        self.assertIn("DoDIFProduct:SetScheduling NDPLOMIN", out)
        self.assertNotIn("No product defined", out)
        self.assertIsNone(rig.engine.poll())
        rig.engine.send_signal(signal.SIGINT)
        self.assertEqual(rig.wait_exit(60), 0, rig.output()[-3000:])
        self.assertIn("PE|Successful Exit!.$", rig.output())

    def test_the_flavour_loop_loads_the_flavour_of_the_record_file_each_time_the_list_has_played(self):
        rig = test_vroketra.Rig(self)
        # Flavour W: one product of one layer, a second long.
        put_records(rig, ("c_flavor_W", "W"), ("c_W_duration", "1"), ("c_W_product_num", "1"),
                    ("c_W_product_00", "wloop"), ("c_W_product_duration_00", "1"),
                    ("g_wloop_0001", "LAYERBEGIN, END=29"), ("g_wloop_0002", "PRODENDALL"))
        rig.start("-w", "W", "-i", "7", "-n", "PE", VEK_VIDEO_IN="pattern")
        self.assertTrue(rig.wait_output(r"  \|Product Flavor Loop\.\n", 30), rig.output())
        self.assertTrue(rig.wait_output(r"PE\| Product #14\n", 30), rig.output())
        loads = r"(?s)(Executing for   \|FCST W W\.\$.*Found record c_flavor_W = W\.\$.*" \
                r"LoadCommand complete - Frame Count = 30\n.*PE\|MainLoop\|End Of List!\.\$\n.*){2}"
        self.assertTrue(rig.wait_output(loads, 90), rig.output()[-3000:])
        out = rig.output()
        self.assertNotIn("No product defined", out)
        self.assertIsNone(rig.engine.poll())
        rig.engine.send_signal(signal.SIGINT)
        self.assertEqual(rig.wait_exit(60), 0, rig.output()[-3000:])
        self.assertIn("PE|Successful Exit!.$", rig.output())

    def test_a_flavour_missing_from_the_record_file_plays_one_frame_and_is_asked_for_again(self):
        rig = test_vroketra.Rig(self)
        rig.start("-w", "NONE", "-i", "7", "-n", "PE", VEK_VIDEO_IN="pattern")
        missing = r"(?s)(Error finding record =\n  \|c_flavor_NONE\.\$.*PE\|MainLoop\|End Of List!\.\$\n.*){2}"
        self.assertTrue(rig.wait_output(missing, 90), rig.output()[-3000:])
        self.assertNotIn("LoadCommand", rig.output())
        rig.engine.send_signal(signal.SIGINT)
        self.assertEqual(rig.wait_exit(60), 0, rig.output()[-3000:])

    def test_the_render_instance_moves_its_logs_under_render_on_a_render_command(self):
        rig = test_vroketra.Rig(self)
        rig.start("-R", "-i", "7", "-n", "PE")
        self.assertTrue(rig.wait_output(r"Calling _VRO->Run 7 PE\n", 30), rig.output())
        sender = vekwire.ManagerClient(rig.commgr.port)
        self.addCleanup(sender.close)
        sender.register(0, "TEST")
        sender.send_text("CALL PE RENDER GROUP ALL")
        self.assertTrue(rig.wait_output(r"render_VroKetra_Info\.log Opened in SetDirectory", 30), rig.output())
        for name in ("render_VroKetra_Info.log", "render_VroKetra_Error.log", "render_DoriZevizAsRun.log"):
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
        put_records(rig, *self.RECORDS)
        raw = rig.path("out.raw")
        rig.start("-i", "7", "-n", "PE", VEK_VIDEO_IN="pattern", VEK_VIDEO_OUT="raw:" + raw)
        self.assertTrue(rig.wait_output(r"PE\| Product #0\n", 30), rig.output())
        self.assertTrue(rig.wait_output(r"PE\|VideoIn\|In sync", 60), rig.output()[-3000:])
        before = int(time.time())
        rig.send("LOAD FCST DEMO", "RUN FCST DEMO")
        self.assertTrue(rig.wait_output(r"ReadAndWrite ET=[\d.]+\n", 90), rig.output()[-3000:])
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

        time.sleep(1)
        rig.engine.send_signal(signal.SIGINT)
        self.assertEqual(rig.wait_exit(60), 0, rig.output()[-3000:])
        out = rig.output()
        at = out.index("PE| !!! ALERT !!! Signal=SIGINT")
        for line in ("PE|Kill Sequence Started", "PE|VroCloseAll|Waiting for threads to die....$",
                     "PE|VroCloseAll|CloseVL.$", "PE|RealTimeLoop|CloseImageFormat.$",
                     "PE|RealTimeLoop|CloseGLVLDMBuffers.$", "PE|RealTimeLoop|CloseGL.$",
                     "PE|VroCloseAll|Exiting..."):
            found = out.find(line + "\n", at)
            self.assertGreaterEqual(found, 0, "%s missing or out of order:\n%s" % (line, out[-3000:]))
            at = found
        started = out.index("PE|Kill Sequence Started\n")
        self.assertGreater(out.find("PE|Kill Sequence Complete.\n", started), started)
        # On air: the pattern's frames, the flavour's panel over some of them.
        codes = test_vroketra.raw_codes(raw)
        self.assertGreater(sum(1 for code in codes if code is not None), 60)
        pixels = test_commands.probe_pixels(raw)
        self.assertTrue(test_commands.runs_of([p == test_commands.PANEL for p in pixels]))

    def test_video_out_only_sends_the_drawn_frames_and_closes_down_on_sigint(self):
        rig = test_vroketra.Rig(self)
        raw = rig.path("out.raw")
        rig.start("-v", "n", "-i", "7", "-n", "PE", VEK_VIDEO_OUT="raw:" + raw)
        self.assertTrue(rig.wait_output(r"  \|Product Video Out Only\.\n", 30), rig.output())
        self.assertTrue(rig.wait_output(r"PE\|VideoDoIt\|fieldsCaptured\|200\n", 60), rig.output()[-3000:])
        rig.engine.send_signal(signal.SIGINT)
        self.assertEqual(rig.wait_exit(60), 0, rig.output()[-3000:])
        out = rig.output()
        self.assertNotIn("PE|VideoIn", out)
        self.assertIn("PE|VroCloseAll|Exiting...", out)
        # No input: the frames are the display list's alone.
        frames = os.path.getsize(raw) // (720 * 508 * 4)
        self.assertGreater(frames, 100)
        self.assertEqual(test_vroketra.raw_codes(raw)[:frames], [None] * frames)


if __name__ == "__main__":
    unittest.main()
