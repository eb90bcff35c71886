"""VroKetra end to end: the real engine beside the real communication manager,
over the video and audio layers' test sources and sinks, its output read back
with ffmpeg and Python's wave module.

Each test runs under a root of its own (VEK_ROOT), so the engines of parallel
tests never share a log, a record file or a run semaphore.
"""

import itertools
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave

sys.path.insert(0, os.environ["VEK_WIREKIT"])
import vekwire  # noqa: E402

ENGINE = os.environ["VEK_VROKETRA"]
FRAME_NS = 1e9 * 1001 / 30000
AUDIO_RATE = 44100
HELP_LINES = 14
# Under the sanitizers the engine runs too slowly to keep up with the frames:
# its output is checked for what it holds, not for when it went out.
TIMED = not os.environ.get("VEK_SANITIZED")
LIMIT = vekwire.LIMIT
WIDTH, HEIGHT = 720, 508
FRAME = WIDTH * HEIGHT * 4


def read(path):
    try:
        with open(path, "r", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def video_frame_of_audio_frame(f):
    """The video frame being captured at audio device frame f (the media clock)."""
    return (f * 100) // 147147


def first_audio_frame_of(v):
    """The first audio device frame of video frame v."""
    return -((-v * 147147) // 100)


class Rig:
    """A root, a services file, the manager, and the engine when started."""

    def __init__(self, test):
        self.dir = tempfile.mkdtemp(prefix="vroketra-")
        # Set before anything can fail, so the clean-up always removes the root.
        self.engine = None
        self.commgr = None
        self.out_path = self.path("engine.out")
        test.addCleanup(self.close)
        for sub in ("zdn/log", "zdn/dif"):
            os.makedirs(os.path.join(self.dir, sub))
        self.commgr_log = self.path("commgr.log")
        self.commgr = vekwire.start_commgr(self.commgr_log)
        with open(self.path("services"), "w") as f:
            f.write("vek_client_ymr %d/tcp\n" % self.commgr.port)
        self.engine = None
        self.env = dict(os.environ, VEK_ROOT=self.dir, VEK_SERVICES=self.path("services"),
                        VEK_VIDEO_OUT="null", VEK_AUDIO_OUT="null", VEK_AUDIO_IN="silence")
        self.env.pop("VEK_MEDIA_FAULTS", None)
        self.env.pop("VEK_VIDEO_IN", None)

    def path(self, name):
        return os.path.join(self.dir, name)

    def put_records(self, records):
        """Writes records, each (key, value[, type[, expires]]), into the
        root's record file with one start of difrec."""
        vekwire.put_records(records, self.env)

    def start(self, *args, engine=None, **settings):
        """Starts the engine (ENGINE unless another is given)."""
        self.env.update(settings)
        self.out = open(self.out_path, "w")
        self.err = open(self.path("engine.err"), "w")
        self.engine = subprocess.Popen([engine or ENGINE, *args], stdout=self.out, stderr=self.err, env=self.env,
                                       cwd=self.dir, preexec_fn=vekwire.ending_with_test())

    def output(self):
        return read(self.out_path)

    def device_losses(self):
        """What the video device lost without telling the engine, summed over
        the engine's paths: {"input": (dropped, missed, events lost),
        "output": (shown again, missed, events lost)}."""
        losses = {"input": [0, 0, 0], "output": [0, 0, 0]}
        for kind, a, b, c in re.findall(r"video: path \d+ \((input|output)\): (\d+) frames [^,]*, (\d+) frame times "
                                        r"missed, (\d+) events lost", read(self.path("engine.err"))):
            losses[kind] = [x + int(y) for x, y in zip(losses[kind], (a, b, c))]
        return {kind: tuple(counts) for kind, counts in losses.items()}

    def error_log(self):
        return read(self.path("zdn/log/shell_VroKetra_Error.log")) + read(self.path("zdn/log/VroKetra_Error.log"))

    def wait_output(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            match = re.search(pattern, self.output())
            if match:
                return match
            if self.engine.poll() is not None:
                break
            time.sleep(0.1)
        return re.search(pattern, self.output())

    def wait_frames(self, raw, count):
        """Waits while the engine runs until its raw output holds count
        frames; whether it does."""
        deadline = time.monotonic() + LIMIT
        while os.path.getsize(raw) // FRAME < count and time.monotonic() < deadline and self.engine.poll() is None:
            time.sleep(0.1)
        return os.path.getsize(raw) // FRAME >= count

    def wait_exit(self, timeout):
        try:
            return self.engine.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def routed(self, command):
        return read(self.commgr_log).count("ROUTE PE -> PE [%s]" % command)

    def close(self):
        if self.engine is not None and self.engine.poll() is None:
            self.engine.kill()
            self.engine.wait()
        if self.engine is not None:
            self.out.close()
            self.err.close()
        if self.commgr is not None:
            self.commgr.stop()
        # The run semaphore outlives an engine; this root's goes with it.
        key = None
        match = re.search(r"run semaphore key (-?\d+)", self.output())
        if match:
            key = int(match.group(1))
        if key is not None:
            subprocess.run(["ipcrm", "-S", str(key)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.environ.get("VEK_KEEP"):
            subprocess.run(["rm", "-rf", self.dir])


def raw_codes(path):
    """The frame code of every frame of a raw output file (None: no pattern mark)."""
    width, height = 528, 16
    size = width * height * 4
    data = subprocess.run(
        ["ffmpeg", "-v", "error", "-f", "rawvideo", "-pixel_format", "rgba", "-video_size", "720x508",
         "-framerate", "30000/1001", "-i", path, "-vf", "crop=%d:%d:0:0" % (width, height),
         "-f", "rawvideo", "-pix_fmt", "rgba", "-"], check=True, stdout=subprocess.PIPE).stdout
    codes = []
    for start in range(0, len(data) - size + 1, size):
        frame = data[start:start + size]
        if frame[(2 * width + 500) * 4] < 128:
            codes.append(None)
            continue
        value = 0
        for bit in range(32):
            value = (value << 1) | (1 if frame[(12 * width + bit * 8 + 4) * 4] >= 128 else 0)
        codes.append(value)
    return codes


def shown_again(path):
    """For every frame of a raw output file: whether it is the frame before
    it shown again (the output shows its last frame again at a frame time
    the engine sent none for, as on a starved machine)."""
    flags, previous = [], None
    with open(path, "rb") as f:
        while True:
            frame = f.read(FRAME)
            if len(frame) < FRAME:
                return flags
            flags.append(frame == previous)
            previous = frame


def make_movie(path, frames, colour=None):
    """A Motion-JPEG movie of 720 x 480 frames made by ffmpeg: ffmpeg's test
    picture, or frames of one colour."""
    source = "color=c=%s:size=720x480:rate=30000/1001" % colour if colour else "testsrc=size=720x480:rate=30000/1001"
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", source, "-frames:v", str(frames),
                    "-c:v", "mjpeg", "-q:v", "2", "-f", "avi", path], check=True)


def claim_size(path, frames, size=65000):
    """Makes the pictures of the given frames of a Motion-JPEG movie claim
    size x size in their frame headers (SOF0), the file otherwise as it
    was."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    at, index, patched = 0, 0, 0
    while True:
        at = data.find(b"\xff\xd8\xff", at)
        if at < 0:
            break
        marker = at + 2
        while data[marker + 1] != 0xC0:   # from segment to segment up to SOF0
            marker += 2 + struct.unpack(">H", data[marker + 2:marker + 4])[0]
        if index in frames:
            data[marker + 5:marker + 9] = struct.pack(">HH", size, size)
            patched += 1
        index += 1
        at = marker
    assert patched == len(frames), (patched, frames)
    with open(path, "wb") as f:
        f.write(data)


def movie_pictures(path):
    """The JPEG pictures of a Motion-JPEG movie's frames, in order."""
    with open(path, "rb") as f:
        data = f.read()
    pictures, at, end = [], data.find(b"movi"), data.rfind(b"idx1")
    while True:
        at = data.find(b"00dc", at, end)
        if at < 0:
            return pictures
        size = struct.unpack("<I", data[at + 4:at + 8])[0]
        pictures.append(data[at + 8:at + 8 + size])
        at += 8 + size


def avi(pictures, width=720, height=480, rate=30000, scale=1001, channels=0, sample_rate=44100, rec_depth=0):
    """An AVI file of the pictures as its frames, with the header's values as
    given (out of range ones too), the frames inside rec_depth nested "rec "
    lists when asked."""
    def le(value, size=4):
        return (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")

    def chunk(name, body):
        return name + le(len(body)) + body + (b"\0" if len(body) % 2 else b"")

    strh = b"vids" + b"MJPG" + le(0) * 3 + le(scale) + le(rate) + le(0) + le(len(pictures)) + le(0) * 3 + b"\0" * 8
    strf = le(40) + le(width) + le(height) + le(1, 2) + le(24, 2) + b"MJPG" + b"\0" * 20
    streams = chunk(b"LIST", b"strl" + chunk(b"strh", strh) + chunk(b"strf", strf))
    if channels:
        strh = b"auds" + le(0) * 4 + le(2) + le(sample_rate * 2) + le(0) * 4 + le(2) + b"\0" * 8
        strf = le(1, 2) + le(channels, 2) + le(sample_rate) + le(sample_rate * 2) + le(2, 2) + le(16, 2) + le(0, 2)
        streams += chunk(b"LIST", b"strl" + chunk(b"strh", strh) + chunk(b"strf", strf))
    movi = b"".join(chunk(b"00dc", picture) for picture in pictures)
    # The nested lists' heads, from the outermost in (each list holds the
    # ones inside it and the frames).
    heads = [b"LIST" + le(len(movi) + 12 * level + 4) + b"rec " for level in range(rec_depth)]
    movi = b"".join(reversed(heads)) + movi
    body = b"AVI " + chunk(b"LIST", b"hdrl" + chunk(b"avih", b"\0" * 56) + streams) + chunk(b"LIST", b"movi" + movi)
    return b"RIFF" + le(len(body)) + body


def corrupt_movies(path_of):
    """The corrupt movies that once stopped the engine, made from three red
    frames, by name: each written to path_of(name)."""
    source = path_of("source")
    make_movie(source, 3, colour="red")
    red = movie_pictures(source)
    os.remove(source)
    unreadable = b"\xff\xd8" + b"\0" * 700000   # more than the decoder's 699,840-byte buffer
    movies = {"nested": avi(red, rec_depth=300000), "first_unreadable": avi([unreadable] + red[1:]),
              "all_unreadable": avi([unreadable] * 3), "rate": avi(red, rate=1 << 31, scale=1),
              "channels": avi(red, channels=65535), "height": avi(red, height=-(1 << 31))}
    for name, data in movies.items():
        with open(path_of(name), "wb") as f:
            f.write(data)
    return list(movies)


def black_frame_marks(line):
    """The "I" marks of black frames that open a line of the engine's output."""
    run = len(re.match(r"I*", line).group())
    if run and len(line) > run and line[run].islower():
        run -= 1    # the first letter of a trace line's word ("InitVL() called")
    return run


def wav_timecodes(path):
    """The timecode of every sample frame of a 16-bit stereo WAV file."""
    with wave.open(path, "rb") as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, AUDIO_RATE)
        raw = w.readframes(w.getnframes())
    samples = struct.unpack("<%dh" % (len(raw) // 2), raw)
    return [((samples[i] & 0xFFFF) << 16) | (samples[i + 1] & 0xFFFF) for i in range(0, len(samples), 2)]


class CommandLine(unittest.TestCase):

    def test_help_and_texts_beyond_their_buffers(self):
        run = subprocess.run([ENGINE, "-b", "6", "-h", "-i", "1"], capture_output=True, text=True, timeout=LIMIT,
                             env=dict(os.environ, VEK_ROOT=tempfile.gettempdir()))
        self.assertEqual(run.returncode, 2)
        lines = run.stdout.splitlines()
        start = lines.index("  |Command line options - all of the below     ")
        helptext = lines[start:start + HELP_LINES]
        self.assertEqual(len(helptext), HELP_LINES)
        self.assertTrue(all(len(line) == 47 for line in helptext), helptext)
        self.assertEqual(helptext[-1], "  | -n              = name from ymr.           ")
        self.assertNotIn("frameDelay=", run.stdout)  # nothing after the help
        for option in ("-i", "-n", "-u"):
            run = subprocess.run([ENGINE, option, "x" * 32], capture_output=True, text=True, timeout=LIMIT,
                                 env=dict(os.environ, VEK_ROOT=tempfile.gettempdir()))
            self.assertEqual(run.returncode, 2, option)
            self.assertIn("longer than 31 characters refused", run.stderr)
            self.assertNotIn("frameDelay=", run.stdout)

    def test_without_video_the_close_down_ends_the_engine_as_an_interrupt(self):
        for mode, line in (("x", "  |Product No Video."), ("n", "  |Product Video Out Only.")):
            rig = Rig(self)
            rig.start("-i", "1", "-n", "PE", "-v", mode)
            self.assertEqual(rig.wait_exit(LIMIT), 2, mode)
            out = rig.output()
            self.assertIn(line, out)
            self.assertIn("PE|VroCloseAll|Exiting...", out)
            self.assertNotIn("PE|InitVL|in.$", out)

    def test_an_audio_buffer_that_cannot_be_had_ends_the_start(self):
        # A buffer count this large asks for an audio buffer of 5.9 TB.
        rig = Rig(self)
        rig.start("-i", "1", "-n", "PE", "-b", "1000000000")
        self.assertEqual(rig.wait_exit(LIMIT), 1)
        self.assertIn("frameDelay= 999999997", rig.output())
        self.assertIn("PE|InitAudio|Audio Memory Failed.$", rig.output())
        self.assertNotIn("PE|InitVL|in.$", rig.output())


class PassThrough(unittest.TestCase):

    def test_video_and_audio_pass_through_in_time(self):
        rig = Rig(self)
        raw, wav = rig.path("out.raw"), rig.path("out.wav")
        rig.start("-i", "1", "-n", "PE", "-b", "8", VEK_VIDEO_IN="pattern", VEK_VIDEO_OUT="raw:" + raw,
                  VEK_AUDIO_IN="timecode", VEK_AUDIO_OUT="wav:" + wav)
        synced = rig.wait_output(r"In sync: input frame (\d+) shown at frame (\d+)", LIMIT)
        self.assertIsNotNone(synced, rig.output()[-3000:])
        self.assertIn("frameDelay= 5", rig.output())
        # The movie slots' decompressor child runs beside the frame loop.
        self.assertIn("TH|CreateMovieReadThreads|In Movie = 0", rig.output())
        # Ten seconds of output (the output shows a frame at every frame
        # time, the last one again when none came) after the last sync: a
        # starved machine may restart the video, and the engine syncs again.
        marks, goal = None, 0
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline and rig.engine.poll() is None:
            out = rig.output()
            now = (out.count("In sync:"), out.count("DestroyVL() called"))
            if now != marks:
                marks, goal = now, os.path.getsize(raw) // FRAME + 300
            if os.path.getsize(raw) // FRAME >= goal and out.rfind("In sync:") > out.rfind("DestroyVL() called"):
                break
            time.sleep(0.1)
        self.assertGreaterEqual(os.path.getsize(raw) // FRAME, goal, rig.output()[-3000:])
        self.assertIsNone(rig.engine.poll())
        self.assertIn("REGISTER PE id=1", read(rig.commgr_log))
        rig.engine.send_signal(signal.SIGINT)
        self.assertEqual(rig.wait_exit(LIMIT), 2)
        out = rig.output()
        self.assertIn("PE|VroCloseAll|Exiting...", out)
        self.assertIn("PE|SigInt|SigInt (2) signal received", rig.error_log())

        # Video: the last run of the engine's frames from the frame that
        # confirmed the delay; every frame shown frameDelay frames after its
        # capture, the codes rising by one but at the drops and repeats the
        # engine logged.
        codes = raw_codes(raw)
        os.remove(raw)
        if not TIMED:
            # Too slow to keep its timing: the pattern went through.
            self.assertTrue(any(code is not None for code in codes))
            return
        sync_code, sync_shown = (int(x) for x in re.findall(r"In sync: input frame (\d+) shown at frame (\d+)",
                                                             out)[-1])
        # The delay check compares the input and output frontiers; a frame the
        # loop takes up late (a starved machine) goes on air later than the
        # delay, never earlier. The frames after it tell the delay kept.
        self.assertGreaterEqual(sync_shown - sync_code, 5)
        index = len(codes) - 1 - codes[::-1].index(sync_code)
        while codes[-1] == codes[-2]:   # the output shows the last frame again once the engine stopped
            codes.pop()
        tail = codes[index:]
        # The device's own losses (a starved machine): input frames it
        # dropped or never captured, output frames it showed again or never
        # showed; the engine is not told of them.
        losses = rig.device_losses()
        in_lost = sum(losses["input"])
        out_again, out_missed, _ = losses["output"]
        if "VLSequenceLost" in out[out.index("In sync:"):]:
            # The device lost the input's sequence after frames it dropped for
            # want of a buffer (a starved machine), and the engine restarted its
            # paths as it must.
            self.assertGreater(in_lost, 0, losses)
        self.assertGreater(len(tail) + out_missed, 250)
        logged_since_sync = out[out.rindex("In sync:"):]
        repeats_logged = logged_since_sync.count("MIN delay=")
        drops_logged = logged_since_sync.count("MAX delay=")
        steps = [b - a for a, b in zip(tail, tail[1:])]
        self.assertTrue(all(step >= 0 for step in steps), steps)
        repeats = steps.count(0)
        skipped = sum(step - 1 for step in steps if step > 1)
        # A frame the engine sent late is shown again by the output and its
        # successor then dropped by the engine: a repeat beside each drop.
        self.assertLessEqual(repeats, repeats_logged + drops_logged + out_again, losses)
        self.assertLessEqual(skipped, drops_logged + in_lost, losses)
        # A starved engine sends frames late (or, after input frames the
        # device dropped, early): off the delay until the engine puts it back
        # with a drop or a repeat it logs. Each run of frames off the delay
        # ends so, or at the end of the output; a machine that kept up shows
        # the frames on time.
        on_time = [sync_shown + i - code == 5 for i, code in enumerate(tail)]
        off_runs = sum(1 for on, _ in itertools.groupby(on_time) if not on)
        self.assertLessEqual(off_runs, repeats_logged + drops_logged + 1, (repeats_logged, drops_logged, tail))
        if repeats_logged + drops_logged == 0:
            self.assertGreaterEqual(sum(on_time), 0.9 * len(tail), (repeats, skipped))

        # Audio: at the shutdown the monitor passes the input straight to the
        # output, which anchors the file on the device's frames; before it
        # the engine delays the audio by the video delay and 16 ms.
        tc = wav_timecodes(wav)
        anchor = None
        for s in range(len(tc) - 2, len(tc) // 2, -1):
            if tc[s + 1] == tc[s] + 1 and tc[s + 1] < 1 << 24:
                anchor = first_audio_frame_of(tc[s + 1]) - (s + 1)
                if all(tc[t] == video_frame_of_audio_frame(anchor + t) for t in range(s - 2000, s + 2)):
                    break
                anchor = None
        self.assertIsNotNone(anchor, "no pass-through at the end of the audio")
        # Each change of the timecode in the engine's own audio, before the
        # pass-through mixes in, tells the delay of that sample.
        last_code = max(code for code in codes if code is not None)
        delays = []
        for s in range(max(first_audio_frame_of(sync_code) - anchor, 1), len(tc)):
            if tc[s] == tc[s - 1] + 1 and sync_code + 30 <= tc[s] <= last_code:
                delays.append((anchor + s - first_audio_frame_of(tc[s])) / AUDIO_RATE * 1e3)
        self.assertGreater(len(delays), 200)
        expected = 5 * FRAME_NS / 1e6 + 16
        good = [d for d in delays if abs(d - expected) <= 10]
        self.assertGreaterEqual(len(good), 0.9 * len(delays), (expected, sorted(delays)[::20]))


class DamagedRecords(unittest.TestCase):

    def test_a_cut_record_file_is_refused_with_a_line_and_tried_again_while_the_video_goes_on(self):
        rig = Rig(self)
        rig.put_records([("c_record_%d" % i, "value %d" % i) for i in range(60)])
        path = rig.path("zdn/dif/vek_dif.dat")
        whole = rig.path("whole.dat")
        shutil.copyfile(path, whole)
        os.truncate(path, os.path.getsize(path) // 2)
        raw = rig.path("out.raw")
        rig.start("-i", "1", "-n", "PE", "-b", "8", VEK_VIDEO_IN="pattern", VEK_VIDEO_OUT="raw:" + raw)
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        # A hundred frames more pass through while the file is refused.
        self.assertTrue(rig.wait_frames(raw, os.path.getsize(raw) // FRAME + 100), rig.output()[-3000:])
        self.assertIsNone(rig.engine.poll())
        self.assertRegex(read(rig.path("engine.err")),
                         r"vek_dif\.dat: a damaged record file: cut short: meta page \d names \d+ pages, the file "
                         r"holds \d+; it is not opened")
        self.assertIn("/zdn/dif/vek_dif: the record database could not be opened (-1); trying again each second "
                      "until it opens", rig.output())
        self.assertNotIn("opened after", rig.output())
        # The whole file put back in its place: the next try opens it, and
        # the engine holds it open while the video goes on.
        os.rename(whole, path)
        self.assertIsNotNone(rig.wait_output(r"/zdn/dif/vek_dif: the record database opened after \d+ tries", LIMIT),
                             rig.output()[-3000:])
        self.assertTrue(rig.wait_frames(raw, os.path.getsize(raw) // FRAME + 30), rig.output()[-3000:])
        fds = "/proc/%d/fd" % rig.engine.pid
        self.assertIn(os.path.realpath(path), {os.path.realpath(os.path.join(fds, fd)) for fd in os.listdir(fds)})
        self.assertIsNone(rig.engine.poll())
        self.assertNotIn("Signal=", rig.output())


class SignalLoss(unittest.TestCase):

    def test_black_input_asks_for_the_looping_flavor_once(self):
        rig = Rig(self)
        raw = rig.path("out.raw")
        rig.start("-i", "1", "-n", "PE", "-b", "8", VEK_VIDEO_IN="black", VEK_VIDEO_OUT="raw:" + raw)
        self.assertIsNotNone(rig.wait_output(r"PE\|Loading the looping flavor", LIMIT), rig.output()[-2000:])
        deadline = time.monotonic() + LIMIT
        while rig.routed("RUN FCST L") == 0 and time.monotonic() < deadline:
            time.sleep(0.1)
        # 90 more black frames through the loop (each one goes out): no
        # second request.
        self.assertTrue(rig.wait_frames(raw, os.path.getsize(raw) // FRAME + 90))
        out = rig.output()
        # One "I" a black frame from the start of the input (a restart on a
        # busy machine keeps the count): the request comes with the 120th.
        frames = out[out.index("SetSyncGenlock() out.\n"):out.index("PE|Loading the looping flavor")]
        self.assertEqual(sum(black_frame_marks(line) for line in frames.splitlines()), 120, frames)
        self.assertEqual(rig.routed("LOAD FCST L"), 1)
        self.assertEqual(rig.routed("RUN FCST L"), 1)
        # SIGQUIT ends the engine at once, without the shutdown.
        rig.engine.send_signal(signal.SIGQUIT)
        self.assertEqual(rig.wait_exit(LIMIT), 0)
        self.assertEqual(rig.error_log().count("blackFrameCount=120calling LoadLoopingFlavor"), 1)
        self.assertNotIn("PE|VroCloseAll", rig.output())


class Restarts(unittest.TestCase):

    FAULTS = "nobuf@30+5"

    def test_the_restart_limit_ends_the_engine(self):
        rig = Rig(self)
        rig.start("-i", "1", "-n", "PE", "-b", "8", VEK_MEDIA_FAULTS=self.FAULTS)
        self.assertEqual(rig.wait_exit(LIMIT), 255)
        out = rig.output()
        self.assertEqual(out.count("DestroyVL() called"), 31)
        self.assertIn("_RestartVideoCount > 30", rig.error_log())
        self.assertIn("**** Exiting VroKetra main ****", out)

    def test_x_lifts_the_restart_limit(self):
        rig = Rig(self)
        rig.start("-i", "1", "-n", "PE", "-b", "8", "-X", VEK_MEDIA_FAULTS=self.FAULTS)
        deadline = time.monotonic() + LIMIT
        while rig.output().count("DestroyVL() called") < 40 and time.monotonic() < deadline:
            self.assertIsNone(rig.engine.poll())
            time.sleep(0.2)
        self.assertGreaterEqual(rig.output().count("DestroyVL() called"), 40)
        rig.engine.send_signal(signal.SIGINT)
        self.assertEqual(rig.wait_exit(LIMIT), 2)
        self.assertNotIn("_RestartVideoCount > 30", rig.error_log())


if __name__ == "__main__":
    unittest.main()
