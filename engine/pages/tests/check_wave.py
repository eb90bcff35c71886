"""Prints what Python's wave module reads from a page audio file:
channels, sample width, rate, frame count and the distinct sample values in
order of first appearance (at most eight)."""
import struct
import sys
import wave

with wave.open(sys.argv[1], "rb") as w:
    frames = w.readframes(w.getnframes())
    values = []
    if w.getsampwidth() == 2:
        for (v,) in struct.iter_unpack("<h", frames[: len(frames) // 2 * 2]):
            if v not in values:
                values.append(v)
                if len(values) == 8:
                    break
    print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), *values)
