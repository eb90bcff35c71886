#!/usr/bin/env python3
"""Reads a WAV file with the standard library's wave module and prints what
the audio tests check, one "name value" a line:

  wavinfo.py FILE ramp N     rate, channels, sample width and frames, the
                             first frame whose left sample is not 0, and
                             whether N frames from there hold the ramp
                             left = 1 + i % 30000, right = -left
  wavinfo.py FILE runs       the same header facts and the runs of equal
                             right-channel values: "run value length" each
  wavinfo.py FILE make N RATE CHANNELS
                             writes N frames of the ramp left = 1 + i,
                             right = -left (mono: left only) instead
"""
import struct
import sys
import wave


def header(w):
    return {"rate": w.getframerate(), "channels": w.getnchannels(), "width": w.getsampwidth(),
            "frames": w.getnframes()}


def samples(w):
    data = w.readframes(w.getnframes())
    return struct.unpack("<%dh" % (len(data) // 2), data)


def main():
    path, mode = sys.argv[1], sys.argv[2]
    if mode == "make":
        frames, rate, channels = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
        with wave.open(path, "wb") as w:
            w.setnchannels(channels)
            w.setsampwidth(2)
            w.setframerate(rate)
            values = []
            for i in range(frames):
                values += [1 + i, -(1 + i)][:channels]
            w.writeframes(struct.pack("<%dh" % len(values), *values))
        return
    with wave.open(path, "rb") as w:
        info = header(w)
        s = samples(w)
    left, right = s[0::2], s[1::2]
    for name, value in info.items():
        print(name, value)
    if mode == "ramp":
        n = int(sys.argv[3])
        first = next((i for i, v in enumerate(left) if v != 0), -1)
        ramp = first >= 0 and all(
            left[first + i] == 1 + i % 30000 and right[first + i] == -(1 + i % 30000) for i in range(n)) and all(
            v == 0 for v in left[first + n:])
        print("first", first)
        print("ramp", 1 if ramp else 0)
    elif mode == "runs":
        runs = []
        for v in right:
            if runs and runs[-1][0] == v:
                runs[-1][1] += 1
            else:
                runs.append([v, 1])
        for value, length in runs:
            print("run", value, length)


if __name__ == "__main__":
    main()
