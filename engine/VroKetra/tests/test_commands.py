"""The engine's commands end to end: the real VroKetra beside the real
communication manager, the demonstration flavor of engine/VroKetra/demo
loaded into the record file with difrec, commands sent through the manager
as another process of the unit would, and what went on air read back from
the raw output with ffmpeg.
"""

import itertools
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ["VEK_WIREKIT"])
import vekwire  # noqa: E402
from hwstandins import FakeGpi, GPI_SET_OUTPUTS as SET_OUTPUTS  # noqa: E402
from test_vroketra import (FRAME, HEIGHT, LIMIT, TIMED, WIDTH, Rig, claim_size, corrupt_movies,  # noqa: E402
                           make_movie, raw_codes, read, shown_again, wav_timecodes)

DIFREC = os.environ["VEK_DIFREC"]
FONTMAKE = os.environ["VEK_FONTMAKE"]
DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo", "current_conditions.rec")
FONTS = {"AkzidenzGroteskBE-BoldCn": "DejaVuSans-Bold", "AkzidenzGroteskBE-Cn": "DejaVuSans",
         "HelveticaNeue-MediumCond": "DejaVuSans"}
# The files fontmake made of FONTS, by file name (see CommandRig._put_fonts).
FONT_FILES = {}
# A pixel of the demonstration page's panel clear of its texts (the panel
# spans columns 40-679 and lines 68-467 from the top), and its colour; the
# test pattern shows its first bar there.
PROBE = (50, 460)
PANEL = (13, 51, 115)
BAR = (191, 191, 191)
DEMO_FRAMES = 120   # four seconds at 29.97 frames a second
BUFFERS = 8         # the engine's video buffers (-b)
CONTROL_FRAMES = 60  # a control interval of the output: two seconds at its frame rate


def frame_pixels(path, probe):
    """The pixel at probe of every frame of a raw output file, each read on
    its own (a wait reads them again and again from a file of many frames)."""
    fd = os.open(path, os.O_RDONLY)
    try:
        size = os.fstat(fd).st_size
        return [tuple(os.pread(fd, 3, start + (probe[1] * WIDTH + probe[0]) * 4))
                for start in range(0, size - FRAME + 1, FRAME)]
    finally:
        os.close(fd)


def probe_pixels(path):
    """The probe pixel of every frame of a raw output file."""
    return frame_pixels(path, PROBE)


# Where the bits of the input frame's code lie in a raw output frame (the
# pattern's line of bits 12 lines from the top; see raw_codes).
CODE_AT, CODE_BYTES = 12 * WIDTH * 4, 256 * 4


def sent_frames(path, first):
    """How many of the frames of a raw output file from frame first on the
    engine sent: each carries another input frame's code than the frame
    before it. The output shows its last frame again at a frame time the
    engine sent none for, and a frame loop that stalls sends none."""
    fd = os.open(path, os.O_RDONLY)
    try:
        count = os.fstat(fd).st_size // FRAME
        codes = [os.pread(fd, CODE_BYTES, frame * FRAME + CODE_AT) for frame in range(max(first - 1, 0), count)]
    finally:
        os.close(fd)
    return sum(1 for before, code in zip(codes, codes[1:]) if code != before) + (first == 0 and count > 0)


def runs_of(flags):
    """(first, last) of every run of true flags."""
    runs, start = [], None
    for i, flag in enumerate(flags + [False]):
        if flag and start is None:
            start = i
        elif not flag and start is not None:
            runs.append((start, i - 1))
            start = None
    return runs


class CommandRig(Rig):
    """A rig with the demonstration flavor in its record file, its fonts, and
    a process "TEST" registered with the manager to send commands. The
    engines run without the limit on video restarts (-X): a starved machine
    restarts the video often, and the limit is the pass-through test's."""

    def __init__(self, test):
        super().__init__(test)
        os.makedirs(self.path("dev"))
        self._put_fonts()
        self.difrec("load", DEMO)
        self.put_records([("loc_1234567_temperature", "71"), ("loc_1234567_humidity", "56"),
                          ("loc_1234567_wind_direction", "NE"), ("loc_1234567_wind_speed", "10")])
        self.sender = None
        self.sent = 0
        self.marks = 0

    def _put_fonts(self):
        """The fonts' files, made by fontmake for the first rig of the test
        process and given to the later ones as they were made."""
        fonts = self.path("zdn/fonts")
        os.makedirs(fonts)
        for name, data in list(FONT_FILES.items()):
            with open(os.path.join(fonts, name), "wb") as f:
                f.write(data)
        if FONT_FILES:
            return
        for name, face in FONTS.items():
            subprocess.run([FONTMAKE, "/usr/share/fonts/truetype/dejavu/%s.ttf" % face, os.path.join(fonts, name)],
                           check=True, stdout=subprocess.DEVNULL)
        made = {}
        for name in os.listdir(fonts):
            with open(os.path.join(fonts, name), "rb") as f:
                made[name] = f.read()
        FONT_FILES.update(made)

    def start_on_two_cores(self, *args, **settings):
        """Starts the engine (as start does) with every thread it starts on
        the first two cores the test may use."""
        held = os.sched_getaffinity(0)
        os.sched_setaffinity(0, sorted(held)[:2])
        try:
            self.start(*args, **settings)
        finally:
            os.sched_setaffinity(0, held)

    def difrec(self, *args):
        return subprocess.run([DIFREC, *args], env=self.env, check=True, capture_output=True,
                              text=True).stdout

    def send(self, *commands):
        if self.sender is None:
            self.sender = vekwire.ManagerClient(self.commgr.port)
            self.sender.register(0, "TEST")
        for command in commands:
            self.sender.send_text("CALL PE " + command)
            self.sent += 1

    def close(self):
        if self.sender is not None:
            self.sender.close()
        super().close()

    def wait_done(self, timeout=LIMIT):
        """Waits until every command sent so far has been carried out: sends
        a word of no command and waits for the engine's line of its arrival.
        The shell takes one command at a time and receives the next only
        once the last has ended, its records written; whether the line came
        within timeout."""
        self.marks += 1
        word = "DONE_%d" % self.marks
        self.send(word)
        return self.wait_count("PE|VEKVroClass::Run | Received command = %s.$\n" % word, 1, timeout) == 1

    def thread_seconds(self):
        """The processor time each of the engine's threads has used so far,
        in seconds, by thread id."""
        seconds = {}
        for tid in os.listdir("/proc/%d/task" % self.engine.pid):
            try:
                with open("/proc/%d/task/%s/stat" % (self.engine.pid, tid)) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except FileNotFoundError:
                continue  # a thread that has ended
            seconds[tid] = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        return seconds

    def busiest_thread_seconds(self, before):
        """The most processor time one of the engine's threads has used since
        thread_seconds gave before. A page script's bound is its thread's
        processor time, which a busy machine does not stretch as it does
        the time on the clock."""
        return max(used - before.get(tid, 0) for tid, used in self.thread_seconds().items())

    def load_before_demo(self, flavor, served):
        """Sends a LOAD of flavor and then of the demonstration flavor, and
        waits for the demonstration's served'th LOAD; the count of its LOADs,
        the time on the clock and the most processor time one engine thread
        used meanwhile (both printed)."""
        start, used = time.monotonic(), self.thread_seconds()
        self.send("LOAD FCST " + flavor, "LOAD FCST DEMO")
        count = self.wait_count("Found record c_flavor_DEMO = DEMO", served)
        seconds, busiest = time.monotonic() - start, self.busiest_thread_seconds(used)
        print("%s: served in %.2f s, its busiest thread %.2f s of processor time" % (flavor, seconds, busiest))
        return count, seconds, busiest

    def sending_pace(self, raw):
        """Where the engine's raw output stands now, for pace_since: its
        frame count and the time on the clock."""
        return os.path.getsize(raw) // FRAME, time.monotonic()

    def pace_since(self, raw, since):
        """The frames the engine sent a second of the clock from since
        (given by sending_pace) to now, once its output has had at least
        CONTROL_FRAMES frame times since then (a pace over fewer frames
        tells little)."""
        if not self.wait_frames(raw, since[0] + CONTROL_FRAMES):
            raise AssertionError("the output stopped: " + self.output()[-3000:])
        first, start = since
        sent = sent_frames(raw, first)
        return sent / (time.monotonic() - start)

    def control_pace(self, raw):
        """The frames the engine sends a second of the clock over the next
        CONTROL_FRAMES frame times of its output (printed): the pace the
        machine lets it keep now, to which an interval just after it is
        held. A busy machine slows the engine and its output alike, so a
        pace is judged against such a control of the same run, never
        against the frame rate."""
        pace = self.pace_since(raw, self.sending_pace(raw))
        print("control: %.1f frames sent a second" % pace)
        return pace

    def load_against_control(self, raw, flavor, served):
        """load_before_demo after a control of the engine's pace
        (control_pace): the count of the demonstration's LOADs, the most
        processor time one engine thread used, and the frames the engine
        sent a second from the LOAD on (printed) and in the control."""
        control = self.control_pace(raw)
        since = self.sending_pace(raw)
        count, _, busiest = self.load_before_demo(flavor, served)
        pace = self.pace_since(raw, since)
        print("%s: %.1f frames sent a second" % (flavor, pace))
        return count, busiest, pace, control

    def wait_count(self, text, count, timeout=LIMIT):
        deadline = time.monotonic() + timeout
        while self.output().count(text) < count and time.monotonic() < deadline:
            self.assertRunning()
            time.sleep(0.1)
        return self.output().count(text)

    def wait_pixels(self, raw, done):
        """Waits while the engine runs until done holds for the probe pixels
        of the frames of its raw output; whether it does."""
        deadline = time.monotonic() + LIMIT
        while not done(probe_pixels(raw)) and time.monotonic() < deadline and self.engine.poll() is None:
            time.sleep(0.1)
        return done(probe_pixels(raw))

    def assertRunning(self):
        if self.engine.poll() is not None:
            raise AssertionError("the engine ended: " + self.output()[-3000:])

    def acks(self):
        return read(self.commgr_log).count("ACK PE RA"), read(self.commgr_log).count("ACK PE RC")

    def wait_acks(self, count):
        """Waits until the manager logged count acknowledgements of PE; the
        counts of "RA" and "RC". The engine acknowledges a command as soon
        as it arrives, before any of its work is done: an acknowledgement
        shows that a command arrived, never that it was carried out (see
        wait_done)."""
        deadline = time.monotonic() + LIMIT
        while sum(self.acks()) < count and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.acks()


class OnAir(unittest.TestCase):

    def test_load_and_run_put_the_flavor_over_exactly_its_frames(self):
        rig = CommandRig(self)
        raw = rig.path("out.raw")
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X", VEK_VIDEO_OUT="raw:" + raw)
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        rig.send("SPIN_LOOP", "load FCST DEMO", "RUN FCST DEMO", "LOAD FCST DEMO", "RUN FCST DEMO",
                 "RUN FCST DEMO")
        self.assertEqual(rig.wait_count("k_RUN dupe cmd.", 1), 1)
        sent_at = int(time.time())
        rig.send("LOAD CPSP DEMO", "RUN CPSP DEMO")
        self.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", 2), 2)
        # The pattern on air after the second run.
        self.assertTrue(rig.wait_pixels(raw, lambda pixels: len(runs_of([p == PANEL for p in pixels])) == 2 and
                                        pixels[-1] != PANEL), rig.output()[-3000:])
        rig.engine.send_signal(2)
        self.assertIsNotNone(rig.wait_exit(LIMIT))
        out = rig.output()

        # Every command acknowledged once, unknown words and refusals
        # included, always with "RA".
        self.assertEqual(rig.wait_acks(rig.sent), (rig.sent, 0))
        self.assertEqual(out.count("PE|VEKVroClass::Run| Unknown command.$"), 2)
        self.assertIn("RUN doesn't match the last successful LOAD\nszLoadedFlavor=\npszToken=DEMO", out)
        self.assertEqual(out.count("LoadCommand complete - Frame Count = %d" % DEMO_FRAMES), 2)
        # Only the FCST load asks for the product movies.
        self.assertEqual(read(rig.commgr_log).count("ROUTE PE -> REND [RENDER GROUP ALL]"), 1)
        # The CPSP flavor's as-run lines.
        lines = read(rig.path("zdn/log/shell_DoriZevizAsRun.log")).splitlines()
        self.assertEqual([(line[11:27].rstrip(), line[27:].rstrip()) for line in lines],
                         [("PRODUCT", "demo_cc"), ("LOAD CPSP", "DEMO"), ("RUN CPSP", "DEMO")])
        for line in lines:
            self.assertEqual(len(line), 59)
            self.assertTrue(sent_at <= int(line[:11]) <= time.time(), (sent_at, line))

        # On air: two runs of the panel, the pattern intact around them. The
        # engine plays one field of the flavor on every input frame it takes
        # up, so a run without a video restart covers input frames whose
        # codes span exactly the flavor's length, each shown but those the
        # delay control dropped. A restart on a starved machine leaves out
        # the input frames it missed and loses the frames in the output path
        # (the buffers of the video pool).
        # Input frames the video device itself dropped or never captured (a
        # starved machine) never reach the engine.
        losses = rig.device_losses()
        in_lost = sum(losses["input"])
        pixels = probe_pixels(raw)
        codes = raw_codes(raw)
        runs = runs_of([p == PANEL for p in pixels])
        self.assertEqual(len(runs), 2, runs)
        others = {p for i, p in enumerate(pixels) if not any(a <= i <= b for a, b in runs)}
        self.assertEqual(others, {BAR})
        consoles = re.findall(r"PE\|->Run started in.*?PE\|->Run completed", out, re.S)
        self.assertEqual(len(consoles), 2)
        for (first, last), console in zip(runs, consoles):
            self.assertEqual(pixels[first - 1], BAR)
            self.assertEqual(pixels[last + 1], BAR)
            shown = [c for c in codes[first:last + 1] if c is not None]
            self.assertEqual(len(shown), last - first + 1)
            self.assertEqual(shown, sorted(shown))
            distinct = len(set(shown))
            drops = console.count("MAX delay=")
            restarts = console.count("DestroyVL() called")
            self.assertLessEqual(distinct, DEMO_FRAMES)
            self.assertGreaterEqual(distinct, DEMO_FRAMES - drops - restarts * BUFFERS - in_lost, losses)
            if restarts == 0 and in_lost == 0 and TIMED:
                self.assertEqual(max(shown) - min(shown) + 1, DEMO_FRAMES, (first, last))


# A one-product flavour of 150 frames: a coloured box blended over the live
# video with an image fill, a tinted band, a tab and a clock, each layer put
# in a state of its own (blended or not, alpha-tested or not, sides a power
# of two or not); a probe pixel inside the box and clear of the rest.
BOX_FRAMES = 150
BOX_PROBE = (100, 508 - 100)
BOX_LAYERS = [
    ["LAYERBEGIN, STRT=[l_product_frame_start], END=[l_product_frame_end], RD=0.1, GR=0.8, BL=0.2, ALP=0.8, "
     "DALP=0, BLDT=1, LDX=60, LDY=60, WID=400, HGT=300, LNM=Box",
     "IMAGE, FL=/zdn/fill.rgba, ANCX=120, ANCY=90, ZX=1, ZY=1, ALP=-1"],
    ["LAYERBEGIN, STRT=[l_product_frame_start], END=[l_product_frame_end], RD=0.9, GR=0.2, BL=0.2, ALP=0.6, "
     "DALP=-1, BLDT=1, LDX=500, LDY=60, WID=128, HGT=64, LNM=Band"],
    ["LAYERBEGIN, STRT=[l_product_frame_start], END=[l_product_frame_end], RD=0.2, GR=0.2, BL=0.9, ALP=1, "
     "DALP=0, LDX=500, LDY=160, WID=100, HGT=64, LNM=Tab"],
    ["LAYERBEGIN, STRT=[l_product_frame_start], END=[l_product_frame_end], RD=0, GR=0, BL=0, ALP=0, DALP=-1, "
     "LDX=480, LDY=400, WID=180, HGT=50, LNM=Clock",
     "CLOCK, FID=Clock, XC=480, YC=410, BWID=180, BHGT=40, CTT=0, CDT=0"],
]


class FirstFields(unittest.TestCase):

    def steps_over(self, raw, flags):
        """The one run of frames of a raw output whose flags are set, as
        (first, last), and the step of each frame's code from the frame
        before it, from the frame before the run to the frame after it."""
        runs = runs_of(flags)
        self.assertEqual(len(runs), 1, runs)
        first, last = runs[0]
        codes = raw_codes(raw)[first - 1:last + 2]
        self.assertNotIn(None, codes)
        return first, last, [b - a for a, b in zip(codes, codes[1:])]

    def test_the_first_fields_of_a_run_are_on_time(self):
        """LOAD and RUN of the box flavour on two cores: the output shows
        every input frame once, in order, from the frame before the box to
        the frame after it (the box's first field took longer than a field
        when the GL renderer made its code for the layers' states there).
        It is held so when the output showed every input frame once over a
        control of the run's length just before it, under the same load;
        an engine that did not keep the time there (a busy machine), one
        without its real-time priority, or under the sanitizers, is not
        held to the time: its frames are only held to their order."""
        rig = CommandRig(self)
        with open(rig.path("zdn/fill.rgba"), "wb") as f:
            f.write(b"160 120\n".ljust(256, b"\0") + bytes([200, 40, 40, 255]) * 160 * 120)
        markers = [marker for layer in BOX_LAYERS for marker in layer + ["LAYEREND", "DRAWNOW, LNO=0", "LAYERADD"]]
        rig.put_records([("c_flavor_BOX", "BOX"), ("c_BOX_duration", "5"), ("c_BOX_product_num", "1"),
                         ("c_BOX_product_00", "box"), ("c_BOX_product_duration_00", "5")] +
                        [("g_box_%04d" % i, marker) for i, marker in enumerate(markers + ["PRODENDALL"], 1)])
        raw = rig.path("out.raw")
        rig.start_on_two_cores("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X", VEK_VIDEO_OUT="raw:" + raw)
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        # A second for the output to settle after the sync, then a control
        # of the run's length.
        control = os.path.getsize(raw) // FRAME + 30
        self.assertTrue(rig.wait_frames(raw, control + BOX_FRAMES), rig.output()[-3000:])
        before = frame_pixels(raw, BOX_PROBE)[-1]
        loaded = os.path.getsize(raw) // FRAME
        rig.send("LOAD FCST BOX", "RUN FCST BOX")
        self.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", 1), 1, rig.output()[-3000:])

        def after_box():
            """The box has been on air once and the pattern is again."""
            pixels = frame_pixels(raw, BOX_PROBE)
            return len(runs_of([p != before for p in pixels])) == 1 and pixels[-1] == before

        deadline = time.monotonic() + LIMIT
        while not after_box() and time.monotonic() < deadline and rig.engine.poll() is None:
            time.sleep(0.1)
        self.assertTrue(after_box(), rig.output()[-3000:])
        rig.engine.send_signal(signal.SIGINT)
        self.assertIsNotNone(rig.wait_exit(LIMIT))
        out = rig.output()
        self.assertIn("LoadCommand complete - Frame Count = %d" % BOX_FRAMES, out)
        pixels = frame_pixels(raw, BOX_PROBE)
        first, last, steps = self.steps_over(raw, [p != before for p in pixels])
        # The control: the output from then to the LOAD.
        kept = raw_codes(raw)[control:loaded]
        kept_time = None not in kept and all(b - a == 1 for a, b in zip(kept, kept[1:]))
        print("control: %d frames, %s" % (len(kept), "every input frame once" if kept_time else "the time not kept"))
        if TIMED and kept_time and "PE|setscheduling|Run as root to enable real time scheduling." not in out:
            # (output frame, step of its code from the frame before it)
            self.assertEqual([(first + i, step) for i, step in enumerate(steps) if step != 1], [],
                             "frames %d to %d" % (first - 1, last + 1))
            self.assertEqual(last - first + 1, BOX_FRAMES)
        else:
            self.assertEqual([step for step in steps if step < 0], [])

    def test_the_first_run_after_each_start_is_on_time(self):
        """Five starts of the engine on two cores, each followed by a LOAD of
        the demonstration flavor and, once it is loaded, its RUN: while the
        run plays, the frame loop never finds its delay too long and the
        input never loses its sequence, and the output shows every input
        frame once, in order, from the frame before the panel to the frame
        after it. The run's clock layer, which its LOAD leaves undrawn, is
        drawn at the run's first field in a drawing frame of the loop's own:
        made there at the first run after a start, it made that field some
        200 ms late. Judged by the engine's own events, which a machine busy
        with other work does not change while the frame loop keeps its
        real-time priority; an engine without it, or under the sanitizers,
        is only held to the frames' order."""
        for start in range(5):
            rig = CommandRig(self)
            raw = rig.path("out.raw")
            rig.start_on_two_cores("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X", VEK_VIDEO_OUT="raw:" + raw)
            self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
            rig.send("LOAD FCST DEMO")
            self.assertTrue(rig.wait_done(), rig.output()[-3000:])
            rig.send("RUN FCST DEMO")
            self.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", 1), 1, rig.output()[-3000:])
            self.assertTrue(rig.wait_pixels(raw, lambda pixels: len(runs_of([p == PANEL for p in pixels])) == 1 and
                                            pixels[-1] != PANEL), rig.output()[-3000:])
            rig.engine.send_signal(signal.SIGINT)
            self.assertIsNotNone(rig.wait_exit(LIMIT))
            out = rig.output()
            run = out[out.index("PE|->Run started in"):out.index("PE|->Run completed in")]
            first, last, steps = self.steps_over(raw, [p == PANEL for p in probe_pixels(raw)])
            os.remove(raw)  # some hundreds of megabytes, five times over
            if TIMED and "PE|setscheduling|Run as root to enable real time scheduling." not in out:
                self.assertEqual([line for line in run.splitlines() if "MAX delay=" in line or "VLSequenceLost" in line],
                                 [], "start %d" % start)
                # (output frame, step of its code from the frame before it)
                self.assertEqual([(first + i, step) for i, step in enumerate(steps) if step != 1], [],
                                 "start %d, frames %d to %d" % (start, first - 1, last + 1))
            else:
                self.assertEqual([step for step in steps if step < 0], [])


class Devices(unittest.TestCase):

    def test_gpi_words_lcom_pulse_and_tag_flavor(self):
        rig = CommandRig(self)
        gpi = FakeGpi(rig.path("dev/gpi"))
        self.addCleanup(gpi.close)
        # Two tags of one panel layer each; the tag flavor's prefix is TAG.
        rig.put_records([("c_lcom_delay_ticks", "25"), ("c_flavor_TAG", "TAG")] + [
            ("g_tag_%s_%04d" % (tag, i), marker) for tag in ("T1", "T2") for i, marker in enumerate(
                ["LAYERBEGIN, STRT=[l_product_frame_start], END=[l_product_frame_end], RD=0.05, GR=0.2, BL=0.45, "
                 "ALP=1, DALP=-1, LDX=40, LDY=40, WID=64, HGT=64", "LAYEREND", "DRAWNOW, LNO=0", "LAYERADD",
                 "PRODENDALL"], 1)])
        rig.start("-i", "1", "-n", "PE", "-b", "8", "-X")
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        # Registration clears outputs 1 and 3.
        self.assertEqual([(c, w) for c, w, _ in gpi.output_requests[:2]], [(SET_OUTPUTS, 0x2FF), (SET_OUTPUTS, 0x8FF)])
        rig.send("LCOM", "LOAD TGAD T1 1.0", "LOAD TGUP T1 1.15", "LOAD TGAD T2 1", "RUN TGUP T1")
        self.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", 1), 1)
        self.assertEqual([(c, w) for c, w, _ in gpi.output_requests[2:]], [(SET_OUTPUTS, 0x2FD), (SET_OUTPUTS, 0x2FF)])
        self.assertGreaterEqual(gpi.output_requests[3][2] - gpi.output_requests[2][2], 0.25)
        out = rig.output()
        self.assertIn("PE|->LCOM DelayTicks=25", out)
        self.assertIn("TGAD missing TGUP.", out)
        self.assertEqual(rig.difrec("dump", "c_TAG_*").splitlines(), [
            '"c_TAG_duration",0,0,"2.50"', '"c_TAG_product_00",0,0,"tag_T1"',
            '"c_TAG_product_01",0,0,"tag_T2"', '"c_TAG_product_duration_00",0,0,"1.50"',
            '"c_TAG_product_duration_01",0,0,"1.00"', '"c_TAG_product_num",0,0,"2"'])
        # 2.5 seconds: 75 frames.
        self.assertIn("LoadCommand complete - Frame Count = 75", out)
        self.assertIn("PE|VEKVroClass::SendVROCommand k_RUN | Frame count = 75", out)
        self.assertEqual(rig.wait_acks(rig.sent), (rig.sent, 0))


# The LAYERBEGIN options of a layer whose name is the text a filter script's
# function gives (%s: the script and its function).
SCRIPT_LAYER = ("STRT=[l_product_frame_start], END=[l_product_frame_end], RD=0.1, ALP=1, DALP=-1, WID=64, HGT=64, "
                "LNM=[@Init(x)CallSLangScript(%s)]")


def put_scripts(rig, scripts):
    """The scripts folder with empty common scripts and the given scripts,
    each (name, text)."""
    folder = rig.path("zdn/product/scripts")
    os.makedirs(folder)
    for name, text in [("common_system", ""), ("common_user", "")] + scripts:
        with open(os.path.join(folder, name + ".sl"), "w") as f:
            f.write(text)


def put_flavor(rig, flavor, seconds, layer):
    """The flavor of one product of the given length whose one layer has the
    given LAYERBEGIN options."""
    rig.put_records(flavor_records(flavor, seconds, layer))


def flavor_records(flavor, seconds, layer):
    """The records of put_flavor's flavor."""
    product = flavor.lower()
    return [("c_flavor_" + flavor, flavor), ("c_%s_duration" % flavor, seconds), ("c_%s_product_num" % flavor, "1"),
            ("c_%s_product_00" % flavor, product), ("c_%s_product_duration_00" % flavor, seconds)] + [
        ("g_%s_%04d" % (product, i), marker) for i, marker in
        enumerate(["LAYERBEGIN, " + layer, "LAYEREND", "DRAWNOW, LNO=0", "LAYERADD", "PRODENDALL"], 1)]


class Faults(unittest.TestCase):
    """What the engine does with outside text and files it cannot trust."""

    def test_reboot_runs_the_reboot_program_of_the_root(self):
        rig = CommandRig(self)
        os.makedirs(rig.path("sbin"))
        marker = rig.path("rebooted")
        with open(rig.path("sbin/reboot"), "w") as f:
            f.write('#!/bin/sh\necho "$0" > "%s"\n' % marker)
        os.chmod(rig.path("sbin/reboot"), 0o755)
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X")
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        rig.send("REBOOT", "STOP")
        # The reboot program returns (as the stand-in does) and the shell
        # serves the next command.
        self.assertEqual(rig.wait_count("PE| STOP command received.", 1), 1, rig.output()[-3000:])
        self.assertIn("PE|REBOOT cmd doing reboot", rig.output())
        self.assertEqual(read(marker), rig.path("sbin/reboot") + "\n")
        self.assertEqual(rig.wait_acks(rig.sent), (rig.sent, 0))

    def test_a_movie_layer_plays_on_past_frames_larger_than_its_movie(self):
        rig = CommandRig(self)
        os.makedirs(rig.path("zdn/product"))
        movie = rig.path("zdn/product/bad.mv")
        make_movie(movie, 30, colour="red")
        claim_size(movie, range(10, 20))
        put_flavor(rig, "MOV", "1", "STRT=[l_product_frame_start], END=[l_product_frame_end], LTYP=7, MST=0, "
                                    "MEND=29, DALP=-1, LDX=0, LDY=0, WID=720, HGT=480, FL=/zdn/product/bad.mv")
        raw = rig.path("out.raw")
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X", VEK_VIDEO_OUT="raw:" + raw)
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        rig.send("LOAD FCST MOV", "RUN FCST MOV")
        self.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", 1), 1)
        rig.assertRunning()
        out = rig.output()
        self.assertIn("LoadCommand complete - Frame Count = 30", out)
        # Each of the ten is refused before it reaches the decoder, and the
        # layer gets no frame for it.
        self.assertEqual(out.count("larger than the movie's 720 x 480: refused."), 10, out[-3000:])
        self.assertEqual(out.count("PE|Readit|dmICReceive Failed"), 10)
        # On air: the movie's red, the pattern in place of the refused
        # frames, then the red of the frames after them; at most the twenty
        # good frames of the movie were sent (the output shows a frame again
        # when a starved engine sent none in time).
        red = [r > 200 and g < 60 and b < 60 for r, g, b in probe_pixels(raw)]
        runs = runs_of(red)
        self.assertGreaterEqual(len(runs), 2, runs)
        self.assertLessEqual(sum(r for r, again in zip(red, shown_again(raw)) if not again), 20)

    def test_a_movie_layer_whose_movie_does_not_open_plays_the_backup_movie(self):
        rig = CommandRig(self)
        os.makedirs(rig.path("zdn/product"))
        make_movie(rig.path("zdn/product/tesq_none.mv"), 30, colour="red")
        make_movie(rig.path("zdn/product/backup.mv"), 30, colour="blue")
        put_flavor(rig, "MOV", "1", "STRT=[l_product_frame_start], END=[l_product_frame_end], LTYP=7, MST=0, "
                                    "MEND=29, DALP=-1, LDX=0, LDY=0, WID=720, HGT=480, FL=/zdn/product/none.mv")
        raw = rig.path("out.raw")
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X", VEK_VIDEO_OUT="raw:" + raw)
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        # Without the record the backup is the unit's own; the second of two
        # LOADs in a row tells what the decoder still holds.
        rig.send("LOAD FCST MOV", "LOAD FCST MOV", "RUN FCST MOV")
        self.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", 1), 1)
        rig.difrec("put", "c_backup_movie_file", "/zdn/product/backup.mv")
        rig.send("LOAD FCST MOV", "RUN FCST MOV")
        self.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", 2), 2)
        rig.assertRunning()
        out = rig.output()
        first, second = out.split("PE|->Run PostRunWork", 1)
        self.assertIn("Found a bad product movie, opening /zdn/product/tesq_none.mv instead\n", first)
        self.assertIn("Found a bad product movie, opening /zdn/product/backup.mv instead\n", second)
        self.assertNotIn("/zdn/product/backup.mv", first)
        self.assertRegex(out, r"PE\|->2 LOAD COMMANDS RECEIVED IN A ROW\.\.\.\n(.*\n)* Pre LoadCommand "
                              r"dmICGetDstQueueFilled = \d+\n")
        self.assertIn("PE|mvOpenFile|Failed. MovieNumber=1    FileName=/zdn/product/none.mv", rig.error_log())
        # On air: the unit's backup (red) for the first run, the record's
        # (blue) for the second (a loaded machine may show a frame twice or
        # miss one: runs of a few frames count).
        colours = ["red" if r > 200 and g < 60 and b < 60 else "blue" if b > 200 and r < 60 and g < 60 else None
                   for r, g, b in probe_pixels(raw)]
        runs = [(colour, len(list(frames))) for colour, frames in itertools.groupby(colours)]
        self.assertEqual([c for c, n in runs if c is not None and n >= 5], ["red", "blue"], runs)

    def test_each_run_shows_its_own_movie_from_its_first_frame(self):
        rig = CommandRig(self)
        os.makedirs(rig.path("zdn/product"))
        for flavor, colour in (("RED", "red"), ("BLU", "blue")):
            make_movie(rig.path("zdn/product/%s.mv" % colour), 30, colour=colour)
            put_flavor(rig, flavor, "1", "STRT=[l_product_frame_start], END=[l_product_frame_end], LTYP=7, MST=0, "
                                         "MEND=29, DALP=-1, LDX=0, LDY=0, WID=720, HGT=480, "
                                         "FL=/zdn/product/%s.mv" % colour)
        raw = rig.path("out.raw")
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X", VEK_VIDEO_OUT="raw:" + raw)
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        # RED is loaded and its movie fed, then replaced before it runs; the
        # runs after it each begin with their own movie.
        for run, commands in enumerate((("LOAD FCST RED", "LOAD FCST BLU", "RUN FCST BLU"),
                                        ("LOAD FCST RED", "RUN FCST RED"), ("LOAD FCST BLU", "RUN FCST BLU")), 1):
            rig.send(*commands)
            self.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", run), run, rig.output()[-3000:])
        rig.assertRunning()

        def colours(pixels):
            return ["red" if r > 200 and g < 60 and b < 60 else "blue" if b > 200 and r < 60 and g < 60 else None
                    for r, g, b in pixels]

        # The last run's frames go on air some frames after the engine sent
        # them: the output shows the pattern again after three runs of colour.
        self.assertTrue(rig.wait_pixels(raw, lambda pixels: sum(1 for c, _ in itertools.groupby(colours(pixels)) if c)
                                        >= 3 and colours(pixels)[-1] is None), rig.output()[-3000:])
        # On air the runs' colours, each in one piece: not one frame of
        # another movie among them, and at most the movie's 30 frames sent
        # for each (the output shows a frame again when a starved engine sent
        # none in time). A run may follow the one before it with no frame of
        # the pattern between them (its LOAD and RUN came within a frame
        # time), so the runs are told apart by their colour.
        sent = [c for c, again in zip(colours(probe_pixels(raw)), shown_again(raw)) if c and not again]
        runs = [(colour, len(list(frames))) for colour, frames in itertools.groupby(sent)]
        self.assertEqual([c for c, n in runs], ["blue", "red", "blue"], runs)
        self.assertLessEqual(max(n for c, n in runs), 30, runs)

    def test_a_movie_layer_larger_than_its_frames_draws_the_frame_and_nothing_past_it(self):
        rig = CommandRig(self)
        os.makedirs(rig.path("zdn/product"))
        # Red on the left half of each frame, blue on the right: a layer that
        # read its rows at its own width would slant them into each other.
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:size=360x480:rate=30000/1001",
                        "-f", "lavfi", "-i", "color=c=blue:size=360x480:rate=30000/1001", "-filter_complex",
                        "hstack", "-frames:v", "30", "-c:v", "mjpeg", "-q:v", "2", "-f", "avi",
                        rig.path("zdn/product/halves.mv")], check=True)
        sizes = [(721, 480), (720, 481), (1440, 480), (100000, 480), (2147483647, 480)]
        for i, (width, height) in enumerate(sizes):
            put_flavor(rig, "BIG%d" % i, "1", "STRT=[l_product_frame_start], END=[l_product_frame_end], LTYP=7, "
                                              "MST=0, MEND=29, DALP=-1, LDX=0, LDY=0, WID=%d, HGT=%d, LNM=Big, "
                                              "FL=/zdn/product/halves.mv" % (width, height))
        raw = rig.path("out.raw")
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X", VEK_VIDEO_OUT="raw:" + raw)
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        row = 460   # a line of the picture from the top, whatever the layer's height
        for i, (width, height) in enumerate(sizes):
            first = os.path.getsize(raw) // FRAME
            rig.send("LOAD FCST BIG%d" % i, "RUN FCST BIG%d" % i)
            self.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", i + 1), i + 1, rig.output()[-3000:])
            rig.assertRunning()
            self.assertIn("  |LayerObject::DrawNow| Big: a movie layer of %d x %d is held to its movie's frames of "
                          "720 x 480.$" % (width, height), rig.output())
            # On air the run's frames show the halves where the movie put
            # them, and none shows them slanted.
            left, right = [], []
            with open(raw, "rb") as f:
                for start in range(first * FRAME, os.path.getsize(raw) - FRAME + 1, FRAME):
                    for x, pixels in ((50, left), (670, right)):
                        f.seek(start + (row * WIDTH + x) * 4)
                        r, g, b = f.read(3)
                        pixels.append("red" if r > 200 and g < 60 and b < 60 else
                                      "blue" if b > 200 and r < 60 and g < 60 else None)
            shown = [pair for pair in zip(left, right) if pair != (None, None)]
            self.assertTrue(shown, (width, height))
            self.assertEqual(set(shown), {("red", "blue")}, (width, height))
        self.assertEqual(rig.wait_acks(rig.sent), (rig.sent, 0))

    def test_corrupt_movies_are_refused_or_played_on_and_each_run_ends_on_time(self):
        rig = CommandRig(self)
        os.makedirs(rig.path("zdn/product"))
        names = corrupt_movies(lambda name: rig.path("zdn/product/%s.mv" % name))
        for i, name in enumerate(names):
            put_flavor(rig, "C%d" % i, "1", "STRT=[l_product_frame_start], END=[l_product_frame_end], LTYP=7, "
                                           "MST=0, MEND=29, DALP=-1, LDX=0, LDY=0, WID=720, HGT=480, "
                                           "FL=/zdn/product/%s.mv" % name)
        raw = rig.path("out.raw")
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X", VEK_VIDEO_OUT="raw:" + raw)
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        pace = rig.control_pace(raw)
        for i, name in enumerate(names):
            rig.send("LOAD FCST C%d" % i, "RUN FCST C%d" % i)
            self.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", i + 1), i + 1,
                             name + ": " + rig.output()[-3000:])
        rig.assertRunning()
        out, log = rig.output(), rig.error_log()
        # The headers beyond a movie are refused at open, with the reason.
        for reason in ('"rec " lists nested deeper than 8', "image track rate 2147483648 over scale 1",
                       "audio track of 65535 channels", "bad image track header"):
            self.assertIn("PE|Corrupt (or non-existent) movie, DM Error = " + reason, log)
        # The frames that cannot be read are bad frames, each shown as
        # nothing: every frame of one movie, the first of another.
        self.assertGreater(out.count("PE|mvGetTrackDataInfo failed"), 30, out[-3000:])
        # Each run of one second ends in time: within three times what its
        # 30 fields take at the pace the engine kept in the control before
        # the runs.
        seconds = [float(s) for s in re.findall(r"PE\|->Run completed in ([0-9.]+) Seconds", out)]
        print("runs of 30 fields: %s s" % seconds)
        self.assertEqual(len(seconds), len(names))
        if TIMED:
            self.assertLess(max(seconds), 3 * 30 / pace, seconds)
        self.assertEqual(rig.wait_acks(rig.sent), (rig.sent, 0))

    def test_movies_beyond_the_frame_and_with_chunks_of_no_bytes_play_their_time(self):
        rig = CommandRig(self)
        os.makedirs(rig.path("zdn/product"))
        # Four red frames of 8192 x 8192 (decoded at an eighth of each side),
        # and 40 red frames of which ffmpeg left a quarter as chunks of no
        # bytes (each shows the frame before it).
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:size=8192x8192:rate=30000/1001",
                        "-frames:v", "4", "-c:v", "mjpeg", "-q:v", "5", "-f", "avi",
                        rig.path("zdn/product/huge.mv")], check=True)
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:size=720x480:rate=30000/1001",
                        "-vf", "trim=end_frame=40,select='not(eq(mod(n\\,4)\\,1))'", "-fps_mode", "passthrough",
                        "-c:v", "mjpeg", "-q:v", "2", "-f", "avi", rig.path("zdn/product/gaps.mv")], check=True)
        put_flavor(rig, "HUGE", "3", "STRT=[l_product_frame_start], END=[l_product_frame_end], LTYP=7, MST=0, "
                                     "MEND=3, DALP=-1, LDX=0, LDY=0, WID=720, HGT=480, FL=/zdn/product/huge.mv")
        put_flavor(rig, "GAPS", "2", "STRT=[l_product_frame_start], END=[l_product_frame_end], LTYP=7, MST=0, "
                                     "MEND=39, DALP=-1, LDX=0, LDY=0, WID=720, HGT=480, FL=/zdn/product/gaps.mv")
        raw = rig.path("out.raw")
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X", VEK_VIDEO_OUT="raw:" + raw)
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        # Each run begins once the one before it is off the air (the output
        # shows the pattern again): where it begins in the output is known.
        marks, used = [], []
        for run, flavor in enumerate(("HUGE", "GAPS"), 1):
            marks.append(os.path.getsize(raw) // FRAME)
            before = rig.thread_seconds()
            rig.send("LOAD FCST " + flavor, "RUN FCST " + flavor)
            self.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", run), run, rig.output()[-3000:])
            used.append(rig.busiest_thread_seconds(before))
            self.assertTrue(rig.wait_pixels(raw, lambda pixels: pixels[-1] == BAR and any(
                r > 200 and g < 60 and b < 60 for r, g, b in pixels[marks[-1]:])), rig.output()[-3000:])
        rig.assertRunning()
        out = rig.output()
        # Every frame of both movies was read and decoded: none failed.
        for failure in ("PE|mvGetTrackDataIndexAtTime failed", "PE|mvGetTrackDataInfo failed",
                        "PE|Readit|dmICReceive Failed", "PE|Bad movie frame"):
            self.assertNotIn(failure, out)
        seconds = [float(s) for s in re.findall(r"PE\|->Run completed in ([0-9.]+) Seconds", out)]
        print("runs of 90 and 60 fields: %s s, the busiest thread %s s of processor time" % (seconds, used))
        self.assertEqual(len(seconds), 2, seconds)
        # The 3-second run of 8192 x 8192 frames took over 30 s when each
        # frame was decoded whole. The decoding is bound by the processors:
        # it is held to the processor time of the busiest engine thread (the
        # decoder's) over the LOAD and the run, which a busy machine does not
        # stretch as it does the time on the clock (about 2 s; 7.6 s when
        # each frame is decoded whole).
        if TIMED:
            self.assertLess(used[0], 4, used)
        # On air: red for both runs, the 8192 x 8192 frames' middle included;
        # the second run's red from its first frame to its last without a
        # frame of the pattern between, and at least the movie's 40 frames.
        red = [r > 200 and g < 60 and b < 60 for r, g, b in probe_pixels(raw)]
        self.assertTrue(any(red[marks[0]:marks[1]]))
        runs = runs_of(red[marks[1]:])
        self.assertEqual(len(runs), 1, runs)
        self.assertGreaterEqual(runs[0][1] - runs[0][0] + 1, 40, runs)

    def test_a_layer_that_ends_after_its_product_ends_with_it(self):
        rig = CommandRig(self)
        put_flavor(rig, "LONG", "1", "STRT=[l_product_frame_start], END=2147483647, RD=0.05, GR=0.2, BL=0.45, "
                                     "ALP=1, DALP=-1, LDX=40, LDY=40, WID=64, HGT=64, LNM=Long")
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X")
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        # The run lasts the product's second, and the next LOAD is served.
        rig.send("LOAD FCST LONG", "RUN FCST LONG", "LOAD FCST DEMO")
        self.assertEqual(rig.wait_count("Found record c_flavor_DEMO = DEMO", 1), 1, rig.output()[-3000:])
        out = rig.output()
        self.assertIn("layer Long ends on frame 2147483647, after its product's last frame 29: it ends there.", out)
        self.assertIn("LoadCommand complete - Frame Count = 30\n", out)
        self.assertEqual(out.count("PE|->Run completed"), 1)

    def test_a_hostile_page_script_at_load_reaches_nothing_and_the_load_is_served(self):
        rig = CommandRig(self)
        # A folder outside the root with a 0600 file, a folder and a script.
        outside = tempfile.mkdtemp(prefix="vroketra-outside-")
        self.addCleanup(shutil.rmtree, outside, True)
        os.makedirs(os.path.join(outside, "folder"))
        with open(os.path.join(outside, "secret"), "w") as f:
            f.write("secret")
        os.chmod(os.path.join(outside, "secret"), 0o600)
        with open(os.path.join(outside, "evil.sl"), "w") as f:
            f.write('() = system("touch %s/evil");\n' % outside)
        # The script a record names through its filter tries each function,
        # going on past each refusal.
        tries = [("system", '() = system("touch OUT/shell");'),
                 ("popen", '() = popen("touch OUT/piped", "r");'),
                 ("fopen", '() = fputs("written", fopen("OUT/secret", "w"));'),
                 ("fopen", '() = fgets(fopen("OUT/secret", "r"));'),
                 ("mkdir", '() = mkdir("OUT/made", 0777);'),
                 ("rename", '() = rename("OUT/secret", "OUT/moved");'),
                 ("remove", '() = remove("OUT/secret");'),
                 ("symlink", '() = symlink("/etc/passwd", "OUT/passwd");'),
                 ("chmod", '() = chmod("OUT/secret", 0777);'),
                 ("listdir", '() = listdir("/");'),
                 ("evalfile", '() = evalfile("OUT/evil.sl");'),
                 ("chdir", '() = chdir("OUT");'),
                 ("kill", "() = kill(0, 0);"),
                 ("getenv", 'ran += getenv("HOME");')]
        scripts = rig.path("zdn/product/scripts")
        os.makedirs(scripts)
        for name, text in (("common_system", ""), ("common_user", ""),
                           ("hostile", "define hostile() {\n  variable ran = \"\";\n" +
                            "".join("  try { %s ran += \" %s\"; } catch AnyError: {}\n" %
                                    (statement.replace("OUT", outside), name) for name, statement in tries) +
                            '  return "tried" + ran + "$HOME"$;\n}\n')):
            with open(os.path.join(scripts, name + ".sl"), "w") as f:
                f.write(text)
        before = snapshot(outside)
        put_flavor(rig, "HOSTILE", "1", SCRIPT_LAYER % "hostile")
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X")
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        rig.send("LOAD FCST HOSTILE", "RUN FCST HOSTILE", "LOAD FCST HOSTILE", "RUN FCST HOSTILE")
        self.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", 2), 2, rig.output()[-3000:])
        self.assertEqual(rig.wait_acks(4), (4, 0))
        err = read(rig.path("engine.err"))
        self.assertIn("Loaded '/zdn/product/scripts/hostile.sl' SLang script file", err)
        for name in sorted({name for name, _ in tries}):
            self.assertIn("Refused %s() to the S-Lang script '/zdn/product/scripts/hostile.sl'" % name, err)
        self.assertIn("Refused the environment variable 'HOME' to the S-Lang script "
                      "'/zdn/product/scripts/hostile.sl'", err)
        self.assertEqual(snapshot(outside), before)
        self.assertEqual(os.readlink("/proc/%d/cwd" % rig.engine.pid), rig.dir)
        rig.send("STOP")
        self.assertEqual(rig.wait_count("PE| STOP command received.", 1), 1, rig.output()[-3000:])

    def test_hostile_page_scripts_are_stopped_and_the_next_load_is_served(self):
        """Each script is stopped (or fails) with its line; the LOAD after
        its LOAD is served; the engine's memory stays near where it was;
        the frame loop goes on meanwhile."""
        rig = CommandRig(self)
        raw = rig.path("out.raw")
        stopped = "Stopped the S-Lang script '/zdn/product/scripts/%s.sl' in %s(): the scripts of its command "
        time_line = stopped + "ran past their 2000 ms"
        memory_line = stopped + "passed their memory"
        cases = [("endless", "", "while (1) { }", time_line),
                 ("caught", "", "while (1) { try { while (1) { } } catch AnyError: { } }", time_line),
                 ("doubled", "", 'variable s = "x"; loop (40) s = s + s;', memory_line),
                 ("hugearray", "", "variable a = Char_Type[2147483647]; a[*] = 1;", memory_line),
                 ("precision", "", 'variable p = sprintf("%.2147483647f", 1.0);', memory_line),
                 ("recursion", "", "deeper();", "Failed executing %s() S-Lang result = '-1'"),
                 # Every error context sets the error aside; the stop holds.
                 ("tryrecursion", "define tr(); define tr(n) { try { return tr(n + 1) + 1; } "
                  "catch AnyError: { return tr(n + 1); } }\n", "() = tr(0);", time_line),
                 ("catchrecursion", "define cr(); define cr() { try { cr(); } catch AnyError: { cr(); } }\n",
                  "cr();", time_line),
                 ("finallyrecursion", "define fr(); define fr() { try { fr(); } finally { fr(); } }\n", "fr();",
                  time_line),
                 ("errorretry", "define er(); define er() { ERROR_BLOCK { _clear_error(); er(); } er(); }\n",
                  "er();", time_line),
                 ("callback", "define cb(); define cb(a, b) { try { return cb(a, b); } "
                  "catch AnyError: { return cb(b, a); } }\n", "() = array_sort([1:100], &cb);", time_line)]
        scripts = rig.path("zdn/product/scripts")
        os.makedirs(scripts)
        for name, text in [("common_system", ""), ("common_user", "define deeper();\ndefine deeper() { deeper(); }\n")] + [
                (name, "%sdefine %s() { %s return \"ran\"; }\n" % (prelude, name, body))
                for name, prelude, body, _ in cases]:
            with open(os.path.join(scripts, name + ".sl"), "w") as f:
                f.write(text)
        rig.put_records([record for name, _, _, _ in cases for record in flavor_records(
            name.upper(), "1", SCRIPT_LAYER % name)])
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X", VEK_VIDEO_OUT="raw:" + raw)
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        rig.send("LOAD FCST DEMO")
        self.assertEqual(rig.wait_count("Found record c_flavor_DEMO = DEMO", 1), 1, rig.output()[-3000:])

        def status(key):
            with open("/proc/%d/status" % rig.engine.pid) as f:
                return int(re.search(r"^%s:\s+(\d+) kB" % key, f.read(), re.M).group(1)) * 1024

        peak = status("VmHWM")
        for served, (name, _, _, line) in enumerate(cases, 2):
            count, busiest, pace, control = rig.load_against_control(raw, name.upper(), served)
            self.assertEqual(count, served, name)
            self.assertIn(line.replace("%s", name), read(rig.path("engine.err")), name)
            if TIMED:
                # The run's 2 s of processor time, and the two LOADs.
                self.assertLess(busiest, 3, name)
                # The frame loop went on while the script ran: the engine
                # kept sending frames at no less than half the pace of the
                # control just before (the script's thread takes its share
                # of the processors; a loop stalled for the script's run
                # sends none).
                self.assertGreater(pace, control / 2, name)
        # The memory the interpreter may take, and the C library's keeping
        # of what it freed (under the sanitizers, the address sanitizer's
        # quarantine of freed blocks too: 256 MB at most).
        growth = (200 << 20) if TIMED else ((200 + 256) << 20)
        self.assertLess(status("VmHWM") - peak, growth)
        self.assertLess(status("VmRSS"), peak + growth)
        self.assertEqual(rig.wait_acks(2 * len(cases) + 1), (2 * len(cases) + 1, 0))
        rig.send("STOP")
        self.assertEqual(rig.wait_count("PE| STOP command received.", 1), 1, rig.output()[-3000:])

    def test_the_scripts_of_one_load_share_one_bound_and_kept_structs_bring_nothing_down(self):
        """Twenty script fields of one page, each just under 2 s: its LOAD is
        stopped once at the command's bound, and the next LOAD is answered
        within a few seconds. Six scripts on one page each keep small
        structs in a global list until their bound stops them, one LOAD of
        the page after another: the engine lives, serves the next LOAD and
        keeps its output, with the interpreter held to its memory in all."""
        rig = CommandRig(self)
        raw = rig.path("out.raw")
        scripts = rig.path("zdn/product/scripts")
        os.makedirs(scripts)
        slow = ["slow%02d" % i for i in range(20)]
        keepers = ["keeper%d" % i for i in range(6)]
        texts = [("common_system", ""), ("common_user", "")] + [
            (name, 'define %s() { tic(); while (toc() < 1.9) { } return "ran"; }\n' % name) for name in slow] + [
            (name, 'variable %s_kept = {};\ndefine %s() { forever list_append(%s_kept, struct { a = 1, b = "x" }); }\n'
             % (name, name, name)) for name in keepers]
        for name, text in texts:
            with open(os.path.join(scripts, name + ".sl"), "w") as f:
                f.write(text)
        layer = SCRIPT_LAYER

        def page(flavor, names):
            product = flavor.lower()
            markers = [marker for name in names for marker in ("LAYERBEGIN, " + layer % name, "LAYEREND")]
            return [("c_flavor_" + flavor, flavor), ("c_%s_duration" % flavor, "1"),
                    ("c_%s_product_num" % flavor, "1"), ("c_%s_product_00" % flavor, product),
                    ("c_%s_product_duration_00" % flavor, "1")] + [
                ("g_%s_%04d" % (product, i), marker) for i, marker in
                enumerate(markers + ["DRAWNOW, LNO=0", "LAYERADD", "PRODENDALL"], 1)]

        rig.put_records(page("SLOW", slow) + page("KEEPERS", keepers))
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X", VEK_VIDEO_OUT="raw:" + raw)
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        rig.send("LOAD FCST DEMO")
        self.assertEqual(rig.wait_count("Found record c_flavor_DEMO = DEMO", 1), 1, rig.output()[-3000:])
        stopped = "Stopped the S-Lang script '/zdn/product/scripts/"

        count, _, busiest = rig.load_before_demo("SLOW", 2)
        self.assertEqual(count, 2, rig.output()[-3000:])
        err = read(rig.path("engine.err"))
        self.assertEqual(err.count(stopped), 1, err[-3000:])
        self.assertRegex(err, r"Stopped the S-Lang script '/zdn/product/scripts/slow\d\d\.sl' in slow\d\d\(\): "
                              r"the scripts of its command ran past their 2000 ms\n")
        if TIMED:
            # The command's 2 s of the scripts' processor time, and the LOADs
            # (the scripts wait on the clock, which a busy machine stretches:
            # more of them end before the bound does, each a LOAD's work).
            self.assertLess(busiest, 3)

        for served, name in enumerate(keepers, 3):
            frames = os.path.getsize(raw) // FRAME
            rig.send("LOAD FCST KEEPERS", "LOAD FCST DEMO")
            self.assertEqual(rig.wait_count("Found record c_flavor_DEMO = DEMO", served), served, name)
            self.assertIn(stopped + name + ".sl' ", read(rig.path("engine.err")), name)
            self.assertGreater(os.path.getsize(raw) // FRAME, frames, name)
        err = read(rig.path("engine.err"))
        self.assertIn("the scripts of its command passed their memory (32 MB a command, 128 MB in all)", err)
        self.assertEqual(err.count(stopped), 1 + len(keepers), err[-3000:])
        self.assertEqual(rig.wait_acks(rig.sent), (rig.sent, 0))
        rig.send("STOP")
        self.assertEqual(rig.wait_count("PE| STOP command received.", 1), 1, rig.output()[-3000:])

    def test_a_script_giving_its_type_a_destroy_method_is_refused_and_the_engine_goes_on(self):
        """A script whose struct type's destroy method makes and frees
        another struct of its type (the interpreter freed a block twice and
        the engine ended): its destroy method is refused at its load, the
        engine lives, its output goes on and the next LOAD is served."""
        rig = CommandRig(self)
        raw = rig.path("out.raw")
        put_scripts(rig, [("hostile", "variable e; typedef struct { a } Evil_Type;\n"
                                      "define evil_destroy(o) { e = @Evil_Type; e = 0; }\n"
                                      "__add_destroy(Evil_Type, &evil_destroy);\n"
                                      "define hostile() { e = @Evil_Type; e = 0; return \"done\"; }\n")])
        put_flavor(rig, "HOSTILE", "1", SCRIPT_LAYER % "hostile")
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X", VEK_VIDEO_OUT="raw:" + raw)
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        for served in (1, 2):
            rig.send("LOAD FCST HOSTILE", "LOAD FCST DEMO")
            self.assertEqual(rig.wait_count("Found record c_flavor_DEMO = DEMO", served), served,
                             rig.output()[-3000:])
        err = read(rig.path("engine.err"))
        self.assertIn("Refused __add_destroy() to the S-Lang script '/zdn/product/scripts/hostile.sl'", err)
        self.assertIn("Failed loading '/zdn/product/scripts/hostile.sl' SLang script file", err)
        frames = os.path.getsize(raw) // FRAME
        self.assertTrue(rig.wait_frames(raw, frames + 30), rig.output()[-3000:])
        self.assertEqual(rig.wait_acks(4), (4, 0))
        rig.send("STOP")
        self.assertEqual(rig.wait_count("PE| STOP command received.", 1), 1, rig.output()[-3000:])

    def test_deeply_nested_values_a_script_frees_bring_nothing_down(self):
        """Chains of structs, each holding the next, which the interpreter
        frees one level a call: a function's chain of 50,000 freed at its
        return, one grown until its command's memory stops it, and one kept
        by one script after another up to all the interpreter may hold and
        then dropped, and one kept until the engine ends. The engine lives,
        its output goes on and the next LOAD is served each time, and it
        ends as it should."""
        rig = CommandRig(self)
        raw = rig.path("out.raw")
        keepers = ["keep%d" % i for i in range(5)] + ["kept"]
        put_scripts(rig, [("chain", "define chain() { variable l = NULL; loop (50000) l = struct { next = l }; "
                                    "return \"done\"; }\n"),
                          ("grown", "define grown() { variable l = NULL; forever l = struct { next = l }; }\n"),
                          ("drop", "define drop() { deep_kept = NULL; return \"dropped\"; }\n")] + [
            (name, "define %s() { forever deep_kept = struct { next = deep_kept }; }\n" % name) for name in keepers])
        with open(rig.path("zdn/product/scripts/common_user.sl"), "w") as f:
            f.write("variable deep_kept = NULL;\n")
        # The script that drops the kept chain is loaded before the chain
        # takes all the interpreter may hold, and run again after.
        names = ["chain", "grown", "drop"] + keepers[:-1] + ["drop", "kept"]
        rig.put_records([record for name in names[:3] + keepers
                         for record in flavor_records(name.upper(), "1", SCRIPT_LAYER % name)])
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X", VEK_VIDEO_OUT="raw:" + raw)
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        rig.send("LOAD FCST DEMO")
        self.assertEqual(rig.wait_count("Found record c_flavor_DEMO = DEMO", 1), 1, rig.output()[-3000:])
        stopped = "Stopped the S-Lang script '/zdn/product/scripts/%s.sl' "
        for served, name in enumerate(names, 2):
            frames = os.path.getsize(raw) // FRAME
            rig.send("LOAD FCST " + name.upper(), "LOAD FCST DEMO")
            self.assertEqual(rig.wait_count("Found record c_flavor_DEMO = DEMO", served), served,
                             rig.output()[-3000:])
            self.assertTrue(rig.wait_frames(raw, frames + 30), rig.output()[-3000:])
            err = read(rig.path("engine.err"))
            # Only the chains grown without end are stopped, at the memory.
            # Freeing all the interpreter may hold can pass the command's
            # time on a slow machine (under the sanitizers, on busy cores):
            # the free ends all the same, and the run has the time's line.
            def stopped_for(why):
                return any((stopped % name) + where + ": the scripts of its command " + why in err
                           for where in ("in %s()" % name, "at its load"))
            endless = name not in ("chain", "drop")
            if endless and not TIMED:
                # Under the sanitizers a script makes its structs some
                # times slower: a chain grown without end may reach its
                # command's time before its memory, and is stopped there.
                self.assertTrue(stopped_for("passed their memory") or stopped_for("ran past their 2000 ms"),
                                err[-3000:])
            else:
                self.assertEqual(stopped_for("passed their memory"), endless, err[-3000:])
            if name == "chain":
                self.assertNotIn(stopped % name, err)
        err = read(rig.path("engine.err"))
        if TIMED:
            self.assertIn((stopped % "grown") + "in grown(): the scripts of its command passed their memory", err)
            self.assertIn("passed their memory (32 MB a command, 128 MB in all)", err)
        self.assertEqual(rig.wait_acks(rig.sent), (rig.sent, 0))
        rig.send("STOP")
        self.assertEqual(rig.wait_count("PE| STOP command received.", 1), 1, rig.output()[-3000:])
        # The last chain, kept to the end: the engine ends with its own
        # status for the signal.
        rig.engine.send_signal(signal.SIGINT)
        self.assertEqual(rig.wait_exit(LIMIT), signal.SIGINT, rig.output()[-3000:])

    def test_a_chain_kept_over_six_loads_and_dropped_costs_its_load_little_more_than_a_growing_one(self):
        """Six LOADs of a page whose script adds 400,000 one-field structs
        to a chain kept in a global (some 113 MB, under the 128 MB in all),
        then a seventh whose run sets the global to NULL: no run is stopped,
        the seventh LOAD's round costs at most 3 s of processor time more
        than the last growing round (the chain freed a level at a time, not
        by one recursion as deep as it is), and the next command is
        served. Under the sanitizers, where a struct costs the script some
        times more processor time, the same chain is grown by four times as
        many LOADs of a quarter as many structs, each well within the
        scripts' 2 s."""
        per_load = 400000 if TIMED else 100000
        growing_loads = 6 * 400000 // per_load
        rig = CommandRig(self)
        put_scripts(rig, [("grow", "define grow() { loop (%d) kept = struct { next = kept }; "
                                   "return \"grown\"; }\n" % per_load),
                          ("drop", "define drop() { kept = NULL; return \"dropped\"; }\n")])
        with open(rig.path("zdn/product/scripts/common_user.sl"), "w") as f:
            f.write("variable kept = NULL;\n")
        rig.put_records([record for name in ("GROW", "DROP")
                         for record in flavor_records(name, "1", SCRIPT_LAYER % name.lower())])
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X")
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        rig.send("LOAD FCST DEMO")
        self.assertEqual(rig.wait_count("Found record c_flavor_DEMO = DEMO", 1), 1, rig.output()[-3000:])
        growing = []
        for served in range(2, 2 + growing_loads):
            count, _, busiest = rig.load_before_demo("GROW", served)
            self.assertEqual(count, served, rig.output()[-3000:])
            growing.append(busiest)
        count, _, dropping = rig.load_before_demo("DROP", 2 + growing_loads)
        self.assertEqual(count, 2 + growing_loads, rig.output()[-3000:])
        self.assertNotIn("Stopped the S-Lang script", read(rig.path("engine.err")))
        if TIMED:
            self.assertLess(dropping, growing[-1] + 3, growing)
        self.assertTrue(rig.wait_done(), rig.output()[-3000:])
        self.assertEqual(rig.wait_acks(rig.sent), (rig.sent, 0))
        rig.send("STOP")
        self.assertEqual(rig.wait_count("PE| STOP command received.", 1), 1, rig.output()[-3000:])

    def test_lists_a_run_left_holding_themselves_are_freed_and_a_later_script_runs(self):
        """Four LOADs of a page whose script leaves, in a local variable, a
        list holding itself and 30 MB of doubles (no variable reaches it,
        and its count never reaches zero), then a LOAD of a page whose
        script needs 21 MB for a moment: each list is freed after its run
        with a line naming the script, no run is stopped, the later script
        runs, and the engine's memory after it is less than 60 MB above what
        it was after the first of the four."""
        rig = CommandRig(self)
        put_scripts(rig, [("selfheld", "define selfheld() { variable l = {}; list_append(l, l); "
                                       "list_append(l, Double_Type[3932160]); return \"left\"; }\n"),
                          ("benign", "define benign() { variable a = Double_Type[2752512]; "
                                     "() = putDbEntry(\"c_benign_ran\", string(length(a))); return \"ran\"; }\n")])
        rig.put_records([record for name in ("SELFHELD", "BENIGN")
                         for record in flavor_records(name, "1", SCRIPT_LAYER % name.lower())])
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X")
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        rig.send("LOAD FCST DEMO")
        self.assertEqual(rig.wait_count("Found record c_flavor_DEMO = DEMO", 1), 1, rig.output()[-3000:])

        def rss():
            with open("/proc/%d/status" % rig.engine.pid) as f:
                return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1)) * 1024

        for served in range(2, 6):
            count, _, _ = rig.load_before_demo("SELFHELD", served)
            self.assertEqual(count, served, rig.output()[-3000:])
            if served == 2:
                after_first = rss()
        count, _, _ = rig.load_before_demo("BENIGN", 6)
        self.assertEqual(count, 6, rig.output()[-3000:])
        grown = rss() - after_first
        print("RSS after the later script: %.1f MB above that after the first LOAD" % (grown / (1 << 20)))
        err = read(rig.path("engine.err"))
        self.assertEqual(err.count("Freed 2 S-Lang values left by '/zdn/product/scripts/selfheld.sl' that held one "
                                   "another and no variable reached\n"), 4, err[-3000:])
        self.assertNotIn("Stopped the S-Lang script", err)
        self.assertEqual(rig.difrec("dump", "c_benign_ran").splitlines(), ['"c_benign_ran",0,0,"2752512"'])
        self.assertLess(grown, 60 << 20)
        self.assertEqual(rig.wait_acks(rig.sent), (rig.sent, 0))
        rig.send("STOP")
        self.assertEqual(rig.wait_count("PE| STOP command received.", 1), 1, rig.output()[-3000:])

    def test_what_a_script_leaves_is_freed_within_its_bound(self):
        """On the engine whose scripts may give their types destroy methods:
        a struct whose destroy method loops, returned where the field takes
        a text, left under the text, or left by the script's top level, is
        stopped at its command's bound with its line; the next LOAD is
        served with no more than the bound's processor time spent, and the
        output goes on meanwhile."""
        rig = CommandRig(self)
        raw = rig.path("out.raw")
        cases = [("returned", "", "return @T_returned;", "in returned()"),
                 ("under", "", "@T_under; return \"ran\";", "in under()"),
                 ("toplevel", "@T_toplevel;", "return \"ran\";", "at its load")]
        put_scripts(rig, [(name, "typedef struct { a } T_%s;\ndefine spin_%s(o) { forever { } }\n"
                                 "__add_destroy(T_%s, &spin_%s);\n%s\ndefine %s() { %s }\n"
                           % (name, name, name, name, top, name, body)) for name, top, body, _ in cases])
        rig.put_records([record for name, _, _, _ in cases
                         for record in flavor_records(name.upper(), "1", SCRIPT_LAYER % name)])
        # The tests' build of the engine, whose scripts may give their types
        # destroy methods: what a value's freeing runs is a script's code.
        rig.start("-i", "1", "-n", "PE", "-b", str(BUFFERS), "-X", engine=os.environ["VEK_VROKETRA_CLASS_HOOKS"],
                  VEK_VIDEO_OUT="raw:" + raw)
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        rig.send("LOAD FCST DEMO")
        self.assertEqual(rig.wait_count("Found record c_flavor_DEMO = DEMO", 1), 1, rig.output()[-3000:])
        for served, (name, _, _, where) in enumerate(cases, 2):
            count, busiest, pace, control = rig.load_against_control(raw, name.upper(), served)
            self.assertEqual(count, served, name)
            if TIMED:
                # The run's 2 s of processor time, and the two LOADs.
                self.assertLess(busiest, 3, name)
                # The frame loop went on meanwhile (see the hostile scripts).
                self.assertGreater(pace, control / 2, name)
            self.assertIn("Stopped the S-Lang script '/zdn/product/scripts/%s.sl' %s: the scripts of its command "
                          "ran past their 2000 ms\n" % (name, where), read(rig.path("engine.err")), name)
        self.assertEqual(rig.wait_acks(rig.sent), (rig.sent, 0))
        rig.send("STOP")
        self.assertEqual(rig.wait_count("PE| STOP command received.", 1), 1, rig.output()[-3000:])


def snapshot(folder):
    """Every entry under a folder: its mode and bytes or link target."""
    entries = {}
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(top, name)
            mode = os.lstat(path).st_mode
            if os.path.islink(path):
                entries[path] = (mode, os.readlink(path))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    entries[path] = (mode, f.read())
            else:
                entries[path] = (mode, None)
    return entries


class Looping(unittest.TestCase):

    def test_the_looping_flavor_ignores_commands_until_it_hands_back(self):
        rig = CommandRig(self)
        rig.put_records([("c_flavor_L", "L"), ("c_L_duration", "3"), ("c_L_product_num", "1"),
                         ("c_L_product_00", "demo_cc"), ("c_L_product_duration_00", "3")])
        # Black from the start: the looping flavor runs until the live video
        # comes back, late enough for a slow engine to have asked for it.
        black = 450 if TIMED else 1800
        # An engine too slow to hold its output delay (sanitizer builds)
        # never gets back in sync: it runs without the delay checks (-D).
        rig.start("-i", "1", "-n", "PE", "-b", "8", "-X", *([] if TIMED else ["-D"]),
                  VEK_VIDEO_IN="script:black:%d,live:1" % black)
        self.assertEqual(rig.wait_count("Looping flavor running, will ignore further PE commands", 1,
                                        black / 29.97), 1)
        rig.send("LOAD FCST DEMO")
        self.assertEqual(rig.wait_count("NO COMMANDS MODE ACTIVE, ignoring command.", 1), 1)
        self.assertNotIn("Found record c_flavor_DEMO", rig.output())
        # The pass of L that ends after the live video is back in sync hands
        # control back, and commands are carried out again.
        self.assertEqual(rig.wait_count("PE|RealTimeEndOfLoop|In", 1, black / 29.97 + LIMIT), 1)
        # Black from the very start is no fault: the sync state keeps its
        # initial "in sync", so the first pass already hands back. After a
        # fault of the input (a starved machine) the pass repeats until the
        # live video is back in sync.
        out = rig.output()
        first_end = out.index("PE|NoSyncEndOfLoop|In")
        # (The engine's output tells every fault of the input path as it
        # happens; the error log may not have written its line out yet.)
        faults = out[:first_end] + rig.error_log()
        faulted = any(fault in faults for fault in ("VideoIn|Input path::", "LOOPTEST NOT calling",
                                                    "_ErrorStatusCount > 300"))
        if not faulted:
            self.assertEqual(out[first_end:].split("\n")[1], "PE|RealTimeEndOfLoop|In", out[-3000:])
        rig.send("LOAD FCST DEMO")
        self.assertEqual(rig.wait_count("Found record c_flavor_DEMO = DEMO", 1), 1)
        out = rig.output()
        self.assertIn("LoadCommand complete - Frame Count = 90", out)
        self.assertEqual(out.count("NO COMMANDS MODE ACTIVE"), 1)
        self.assertEqual(rig.wait_acks(4), (4, 0))   # LOAD L, RUN L and the two LOADs

    def test_without_the_looping_flavor_sound_and_commands_go_on_as_usual(self):
        # The demonstration records hold no c_flavor_L.
        rig = CommandRig(self)
        wav = rig.path("out.wav")
        black = 450 if TIMED else 1800
        rig.start("-i", "1", "-n", "PE", "-b", "8", "-X", *([] if TIMED else ["-D"]),
                  VEK_VIDEO_IN="script:black:%d,live:1" % black, VEK_AUDIO_IN="timecode",
                  VEK_AUDIO_OUT="wav:" + wav)
        # The looping flavor is asked for; its LOAD finds no flavor, and the
        # engine leaves looping mode at once.
        self.assertEqual(rig.wait_count("the looping flavor's LOAD failed: no looping mode", 1, black / 29.97), 1,
                         rig.output()[-3000:])
        self.assertEqual(rig.wait_count("PE|GiveUpLoopingFlavor|", 1), 1)
        sync = rig.wait_output(r"In sync: input frame (\d+)", black / 29.97 + LIMIT)
        self.assertIsNotNone(sync, rig.output()[-3000:])
        back = int(sync.group(1))
        # The operator's LOAD and RUN are served as usual: the RUN waits for
        # the end of its run, and the STOP after it is carried out.
        rig.send("LOAD FCST DEMO", "RUN FCST DEMO", "STOP")
        self.assertEqual(rig.wait_count("PE| STOP command received.", 1), 1)
        out = rig.output()
        self.assertLess(out.index("PE|->Run completed"), out.index("PE| STOP command received."))
        self.assertNotIn("Looping flavor running", out)
        self.assertNotIn("NO COMMANDS MODE ACTIVE", out)
        rig.engine.send_signal(signal.SIGINT)
        self.assertIsNotNone(rig.wait_exit(LIMIT))
        # On air: the live audio of the input frames after the signal came
        # back (the timecode input names each sample's frame). The run took
        # 120 frames after them, so the close-down's pass-through, which
        # carries the frames of its own time, cannot hold them.
        codes = set(wav_timecodes(wav))
        heard = [code for code in range(back, back + 60) if code in codes]
        self.assertGreater(len(heard), 20, (back, sorted(c for c in codes if c < 1 << 24)[-10:]))


if __name__ == "__main__":
    unittest.main()
