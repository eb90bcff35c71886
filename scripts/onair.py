#!/usr/bin/env python3
"""onair.py RAW OUTDIR [FIRST-LAST]: pictures of what the engine put on air.
onair.py --wait crawl|after RAW FIRST-LAST PID: waits for the engine's output.

RAW is the engine's raw video output (VEK_VIDEO_OUT=raw:FILE: 720 x 508 RGBA
frames, top row first). The frames whose picture below the blanking band
differs from the first frame's are the ones with graphics over the test
pattern. Lines FIRST to LAST (counted from the top), when given, are the
crawl's band: they are looked at apart from the rest of the picture, whose
graphics are then the page's. Writes, with ffmpeg, PNG snapshots of the
output before, during and after the page (and one of the crawl before the
page, "crawl.png") and a short H.264 clip around them into OUTDIR, and prints
their paths. Exit status 1 when no frame carried a page (or the band no
crawl).

With --wait it reads RAW as the engine (process PID) writes it, until a
frame carries the crawl in lines FIRST-LAST ("crawl") or a frame without the
page follows one with it ("after"); exit status 1 when the engine ended
first or nothing came for ten minutes.
"""

import os
import subprocess
import sys
import time

WIDTH, HEIGHT = 720, 508
ROW = WIDTH * 4
FRAME = HEIGHT * ROW
PICTURE = 22                 # the blanking band (frame code, signal marks) ends here
# The most a wait lasts: a starved machine runs the engine slowly, and the
# wait goes by the frames the engine writes.
WAIT_SECONDS = 600
RAW_INPUT = ["-f", "rawvideo", "-pixel_format", "rgba", "-video_size", "%dx%d" % (WIDTH, HEIGHT),
             "-framerate", "30000/1001"]


def parts_of(band):
    """The parts of a frame looked at: the picture below the blanking band,
    without the band's lines when a band is given, and then the band."""
    if band is None:
        return [[(PICTURE, HEIGHT)]]
    return [[(PICTURE, band[0]), (band[1] + 1, HEIGHT)], [(band[0], band[1] + 1)]]


def pictures_of(frame, parts):
    return [b"".join(frame[a * ROW:b * ROW] for a, b in ranges) for ranges in parts]


def changed_frames(path, parts):
    """For each part (a list of (first, end) line ranges of the frame): the
    indexes of the frames whose lines there differ from the first frame's;
    and the number of frames."""
    marked = [[] for _ in parts]
    with open(path, "rb") as f:
        first = None
        index = 0
        while True:
            frame = f.read(FRAME)
            if len(frame) < FRAME:
                return marked, index
            pictures = pictures_of(frame, parts)
            if first is None:
                first = pictures
            else:
                for i, picture in enumerate(pictures):
                    if picture != first[i]:
                        marked[i].append(index)
            index += 1


def read_frames(path, first, last):
    """Frames first to last of the raw file, as one byte string."""
    with open(path, "rb") as f:
        f.seek(first * FRAME)
        return f.read((last - first + 1) * FRAME)


def encode(frames, *output):
    """Hands raw frames to ffmpeg on its standard input."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", *RAW_INPUT, "-i", "-", *output], input=frames, check=True)


def running(pid):
    """Whether the process runs (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


def wait_on_air(raw, band, what, pid):
    """Waits until the raw output, read as it is written, holds a frame with
    the crawl in the band (what "crawl") or a frame without the page after
    one with it ("after"). False (with the reason on standard error) when the
    engine ended first or nothing came for WAIT_SECONDS."""
    parts = parts_of(band)
    deadline = time.monotonic() + WAIT_SECONDS
    first, paged, index, ended = None, False, 0, False
    with open(raw, "rb") as f:
        while True:
            frame = f.read(FRAME)
            if len(frame) < FRAME:
                f.seek(-len(frame), os.SEEK_CUR)   # a frame written in part: read again whole
                if ended:   # and read once more since: the output holds all the engine sent
                    print("onair.py: the engine ended before the %s (%d frames)" % (what, index), file=sys.stderr)
                    return False
                if time.monotonic() > deadline:
                    print("onair.py: gave up after %d s waiting for the %s (%d frames)" % (WAIT_SECONDS, what, index),
                          file=sys.stderr)
                    return False
                ended = not running(pid)
                if not ended:
                    time.sleep(0.1)
                continue
            index += 1
            page, crawl = pictures_of(frame, parts)
            if first is None:
                first = (page, crawl)
            elif what == "crawl" and crawl != first[1]:
                return True
            elif what == "after":
                if page != first[0]:
                    paged = True
                elif paged:
                    return True


def band_of(text):
    """Lines FIRST-LAST of the picture; None when they are not such lines."""
    try:
        band = tuple(int(x) for x in text.split("-"))
    except ValueError:
        return None
    if len(band) != 2 or not PICTURE <= band[0] <= band[1] < HEIGHT:
        return None
    return band


def main(argv):
    waiting = len(argv) == 6 and argv[1] == "--wait" and argv[2] in ("crawl", "after") and argv[5].isdigit()
    if not waiting and len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 64
    band = None
    if waiting or len(argv) == 4:
        band = band_of(argv[4] if waiting else argv[3])
        if band is None:
            print("onair.py: the band is lines FIRST-LAST of %d to %d" % (PICTURE, HEIGHT - 1), file=sys.stderr)
            return 64
    if waiting:
        return 0 if wait_on_air(argv[3], band, argv[2], int(argv[5])) else 1
    raw, outdir = argv[1], argv[2]
    os.makedirs(outdir, exist_ok=True)
    parts = parts_of(band)
    found, count = changed_frames(raw, parts)
    marked = found[0]
    if not marked:
        print("No output frame carried graphics (%d frames)." % count)
        return 1
    first, last = marked[0], marked[-1]
    print("Graphics on air in output frames %d to %d (%d frames of %d)." % (first, last, len(marked), count))
    start = first
    shots = []
    if band is not None:
        crawl = found[1]
        if not crawl:
            print("No output frame carried the crawl in lines %d-%d." % band)
            return 1
        print("Crawl on air in lines %d-%d in output frames %d to %d (%d frames of %d)."
              % (band + (crawl[0], crawl[-1], len(crawl), count)))
        start = min(first, crawl[0])
        # A second and a half into the crawl, or its last frame before the page.
        alone = [i for i in crawl if i < first]
        if alone:
            shots.append(("crawl", alone[min(45, len(alone) - 1)]))
    shots = [("before", max(start - 15, 0))] + shots + [
        ("on-air-1", first + (last - first) // 4), ("on-air-2", first + 3 * (last - first) // 4),
        ("after", min(last + 15, count - 1))]
    for name, index in shots:
        png = os.path.join(outdir, "%s.png" % name)
        encode(read_frames(raw, index, index), "-frames:v", "1", png)
        print("  %s (output frame %d)" % (png, index))
    clip = os.path.join(outdir, "on-air.mp4")
    start, end = max(start - 30, 0), min(last + 30, count - 1)
    encode(read_frames(raw, start, end), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "20", clip)
    print("  %s (output frames %d to %d)" % (clip, start, end))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
