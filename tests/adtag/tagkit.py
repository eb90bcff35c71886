#!/usr/bin/python3
"""Ad-tag kit for the tests, written from the file formats: ad-tag record
files (".n4f": 130-byte records), tag scripts (length-prefixed commands) and
run-length tag images.

As a program:  tagkit.py n4f LAYOUT.json OUT.n4f
LAYOUT: {"header": text, "runs": [run, ...]}; a run is
  {"script": [command, ...], "kind": k, "address": "S00042"}
  {"image": [[index, ...], ...], "kind": k, "address": ..., "cut": n}
  ("keep": only the first n bytes of the image, a truncated image; "size":
  "HHH WWW" in the header in place of the rows' own size)
  {"raw": hex of one 130-byte record}
A command is {"cmd": "PTXT", "colour": c, "font": f, "x": x, "y": y,
"text": t}, {"cmd": "DECO", "x": x, "y": y}, {"cmd": "EXEC", "band": [top,
bottom]}, {"cmd": "END"} or {"cmd": name, "length": n} (any other command).
"""
import json
import struct
import sys

RECORD = 130


def command(c):
    name = c["cmd"]
    if name == "END":
        return struct.pack(">H", 4) + b"END "
    if name == "PTXT":
        body = bytearray(100)
        body[0:4] = b"PTXT"
        struct.pack_into(">H", body, 8, c["colour"])
        struct.pack_into(">H", body, 16, c["font"])
        struct.pack_into(">H", body, 28, c["x"])
        struct.pack_into(">H", body, 30, c["y"])
        text = c["text"].encode("latin-1")[:64]
        body[36:36 + len(text)] = text
    elif name == "DECO":
        body = bytearray(32)
        body[0:4] = b"DECO"
        struct.pack_into(">H", body, 28, c["x"])
        struct.pack_into(">H", body, 30, c["y"])
    elif name == "EXEC":
        body = bytearray(63 + 6 * 3)
        body[0:4] = b"EXEC"
        entries = list(c["band"]) + [0xFFFF]
        for i, line in enumerate(entries):
            struct.pack_into(">H", body, 63 + 6 * i, line)
    else:
        body = bytearray(c.get("length", 8))
        body[0:4] = name.encode().ljust(4)[:4]
    return struct.pack(">H", len(body)) + bytes(body)


def script(commands):
    return b"".join(command(c) for c in commands)


def record(kind, address, rtype=b"\0\0"):
    r = bytearray(RECORD)
    r[2:4] = rtype
    r[5] = kind
    r[6:12] = address.encode().ljust(6)[:6]
    return r


def script_records(data, kind, address):
    chunks = [data[i:i + 94] for i in range(0, max(len(data), 1), 94)]
    out = []
    for i, chunk in enumerate(chunks):
        r = record(kind, address, b"SM" if i == 0 else b"\0\0")
        r[36:36 + len(chunk)] = chunk
        if i == len(chunks) - 1:
            r[34] = ord("E")
        out.append(bytes(r))
    return out


def image(rows):
    """Run-length tag image of rows of colour values (0..255)."""
    height, width = len(rows), len(rows[0])
    out = bytearray([21]) + bytes(103) + b"\x01\x02\x03"
    out += b"%03d %03d" % (height, width)
    for n, row in enumerate(rows):
        out += bytes([0x00, 0xF0, 0x05, n & 0xFF])
        bank, last = 0, -1
        i = 0
        while i < width:
            colour = row[i]
            run = 1
            while i + run < width and row[i + run] == colour and run < 256:
                run += 1
            i += run
            if colour >> 4 != bank:
                bank = colour >> 4
                if bank == 0 and last == 0:
                    out += b"\xF0\x00"
                else:
                    out.append(0xF0 | bank)
            low = colour & 15
            if run - 1 <= 13:
                byte = ((run - 1) << 4) | low
                out.append(byte)
                last = byte
            else:
                out += bytes([0xE0 | low, run - 1])
                last = run - 1
    # The end marker is a line header of its own: 0xF0 0x02 and two bytes.
    out += b"\xF0\x02\x00\x00"
    return bytes(out)


def image_records(data, kind, address):
    chunks = [data[i:i + 104] for i in range(0, len(data), 104)]
    out = []
    for i, chunk in enumerate(chunks):
        r = record(kind, address, b"IM" if i == 0 else b"\0\0")
        r[26:26 + len(chunk)] = chunk
        if i == len(chunks) - 1:
            r[24] = 0x80
        out.append(bytes(r))
    return out


def n4f(layout):
    header = bytearray(RECORD)
    text = layout.get("header", "").encode()
    header[5:5 + len(text)] = text
    records = [bytes(header)]
    for run in layout["runs"]:
        kind, address = run.get("kind", 0), run.get("address", "")
        if "script" in run:
            records += script_records(script(run["script"]), kind, address)
        elif "image" in run:
            data = image(run["image"])
            if "size" in run:
                data = data[:107] + run["size"].encode() + data[114:]
            if "keep" in run:
                data = data[:run["keep"]]
            records += image_records(data, kind, address)
        else:
            records.append(bytes.fromhex(run["raw"]))
    return b"".join(records)


def main():
    if len(sys.argv) != 4 or sys.argv[1] != "n4f":
        sys.exit("usage: tagkit.py n4f LAYOUT.json OUT.n4f")
    with open(sys.argv[2]) as f:
        layout = json.load(f)
    with open(sys.argv[3], "wb") as f:
        f.write(n4f(layout))


if __name__ == "__main__":
    main()
