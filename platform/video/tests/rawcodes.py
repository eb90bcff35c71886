#!/usr/bin/env python3
"""Prints the frame code of every frame of a raw video file, one a line.

The frames are read through ffmpeg as 720 x 508 RGBA, top row first; the code
is the 32-bit number in 32 blocks of 8 x 8 pixels on lines 8-15 from column
0, most significant bit first, white 1. A frame without the pattern's mark on
line 2 (black input) prints "-".
"""
import subprocess
import sys

# ffmpeg hands over only the top left of each frame, where the code and the
# mark are.
WIDTH, HEIGHT = 528, 16
FRAME = WIDTH * HEIGHT * 4


def red(frame, x, y):
    return frame[(y * WIDTH + x) * 4]


def code(frame):
    if red(frame, 500, 2) < 128:
        return "-"
    value = 0
    for bit in range(32):
        value = (value << 1) | (1 if red(frame, bit * 8 + 4, 12) >= 128 else 0)
    return str(value)


def main():
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-f", "rawvideo", "-pixel_format", "rgba", "-video_size", "720x508",
         "-framerate", "30000/1001", "-i", sys.argv[1], "-vf", "crop=%d:%d:0:0" % (WIDTH, HEIGHT),
         "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
        check=True, stdout=subprocess.PIPE).stdout
    for start in range(0, len(raw) - FRAME + 1, FRAME):
        print(code(raw[start:start + FRAME]))


if __name__ == "__main__":
    main()
