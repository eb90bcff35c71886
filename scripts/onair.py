#!/usr/bin/env python3
"""onair.py RAW OUTDIR: pictures of what the engine put on air.

RAW is the engine's raw video output (VEK_VIDEO_OUT=raw:FILE: 720 x 508 RGBA
frames, top row first). The frames whose picture below the blanking band
differs from the first frame's are the ones with graphics over the test
pattern. Writes, with ffmpeg, PNG snapshots of the output before, during and
after the graphics and a short H.264 clip around them into OUTDIR, and prints
their paths. Exit status 1 when no frame carried graphics.
"""

import os
import subprocess
import sys

WIDTH, HEIGHT = 720, 508
FRAME = WIDTH * HEIGHT * 4
PICTURE = 22 * WIDTH * 4     # the blanking band (frame code, signal marks) ends here
RAW_INPUT = ["-f", "rawvideo", "-pixel_format", "rgba", "-video_size", "%dx%d" % (WIDTH, HEIGHT),
             "-framerate", "30000/1001"]


def frames_with_graphics(path):
    """Indexes of the frames whose picture differs from the first frame's."""
    marked = []
    with open(path, "rb") as f:
        first = None
        index = 0
        while True:
            frame = f.read(FRAME)
            if len(frame) < FRAME:
                return marked, index
            picture = frame[PICTURE:]
            if first is None:
                first = picture
            elif picture != first:
                marked.append(index)
            index += 1


def read_frames(path, first, last):
    """Frames first to last of the raw file, as one byte string."""
    with open(path, "rb") as f:
        f.seek(first * FRAME)
        return f.read((last - first + 1) * FRAME)


def encode(frames, *output):
    """Hands raw frames to ffmpeg on its standard input."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", *RAW_INPUT, "-i", "-", *output], input=frames, check=True)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 64
    raw, outdir = argv[1], argv[2]
    os.makedirs(outdir, exist_ok=True)
    marked, count = frames_with_graphics(raw)
    if not marked:
        print("No output frame carried graphics (%d frames)." % count)
        return 1
    first, last = marked[0], marked[-1]
    print("Graphics on air in output frames %d to %d (%d frames of %d)." % (first, last, len(marked), count))
    shots = [("before", max(first - 15, 0)), ("on-air-1", first + (last - first) // 4),
             ("on-air-2", first + 3 * (last - first) // 4), ("after", min(last + 15, count - 1))]
    for name, index in shots:
        png = os.path.join(outdir, "%s.png" % name)
        encode(read_frames(raw, index, index), "-frames:v", "1", png)
        print("  %s (output frame %d)" % (png, index))
    clip = os.path.join(outdir, "on-air.mp4")
    start, end = max(first - 30, 0), min(last + 30, count - 1)
    encode(read_frames(raw, start, end), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "20", clip)
    print("  %s (output frames %d to %d)" % (clip, start, end))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
