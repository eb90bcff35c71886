"""Pictures and files for the image-tool tests: deterministic test pictures,
netpbm reading and writing, the unit's image and movie files, and small
writers of ESD, GIF and TIFF files for cases the Debian tools cannot make
(chosen palettes and indices, transparency, 12-bit samples, short files).
"""

import random
import struct


class Picture:
    """width x height pixels of `channels` bytes, top row first."""

    def __init__(self, width, height, channels, data):
        assert len(data) == width * height * channels
        self.width, self.height, self.channels = width, height, channels
        self.data = bytes(data)

    def row(self, y):
        n = self.width * self.channels
        return self.data[y * n:(y + 1) * n]

    def crop(self, x, y, w, h):
        """The w x h rectangle whose top-left pixel is (x, y) counted from the top."""
        c = self.channels
        out = bytearray()
        for r in range(y, y + h):
            out += self.row(r)[x * c:(x + w) * c]
        return Picture(w, h, c, out)

    def flipped(self):
        return Picture(self.width, self.height, self.channels,
                       b"".join(self.row(y) for y in reversed(range(self.height))))

    def channel(self, c):
        return bytes(self.data[c::self.channels])

    def rgb(self):
        if self.channels == 3:
            return self
        out = bytearray()
        for i in range(0, len(self.data), self.channels):
            out += self.data[i:i + 3]
        return Picture(self.width, self.height, 3, out)

    def with_alpha(self, alpha_of):
        """RGBA with alpha_of(r, g, b) for every pixel."""
        src = self.rgb().data
        out = bytearray()
        for i in range(0, len(src), 3):
            r, g, b = src[i:i + 3]
            out += bytes((r, g, b, alpha_of(r, g, b)))
        return Picture(self.width, self.height, 4, out)

    def __eq__(self, other):
        return (self.width, self.height, self.channels, self.data) == (
            other.width, other.height, other.channels, other.data)

    def __repr__(self):
        return "Picture(%dx%dx%d)" % (self.width, self.height, self.channels)


def test_picture(width, height, channels, seed):
    """Runs of colour, noise and some black pixels; alpha varies too."""
    rnd = random.Random(seed)
    out = bytearray()
    for y in range(height):
        x = 0
        while x < width:
            run = rnd.choice((1, 1, 2, 5, 17, 40))
            if rnd.random() < 0.15:
                px = [0, 0, 0]
            else:
                px = [rnd.randrange(256) for _ in range(3)]
            if channels == 4:
                px.append(rnd.choice((0, 64, 200, 255, rnd.randrange(256))))
            for _ in range(min(run, width - x)):
                out += bytes(px)
            x += run
    return Picture(width, height, channels, out)


def palette_picture(width, height, colours, seed):
    """(indices top row first, palette of `colours` RGB triples); colour 0 is black."""
    rnd = random.Random(seed)
    palette = [(0, 0, 0)] + [tuple(rnd.randrange(1, 256) for _ in range(3)) for _ in range(colours - 1)]
    indices = bytearray()
    for _ in range(height):
        x = 0
        while x < width:
            run = min(rnd.choice((1, 3, 9, 30, 300)), width - x)
            indices += bytes([rnd.randrange(colours)]) * run
            x += run
    return bytes(indices), palette


def apply_palette(width, height, indices, palette):
    return Picture(width, height, 3, b"".join(bytes(palette[i]) for i in indices))


# netpbm ---------------------------------------------------------------------

def write_pnm(path, pic):
    with open(path, "wb") as f:
        if pic.channels == 1:
            f.write(b"P5\n%d %d\n255\n" % (pic.width, pic.height))
        elif pic.channels == 3:
            f.write(b"P6\n%d %d\n255\n" % (pic.width, pic.height))
        else:
            f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                    % (pic.width, pic.height))
        f.write(pic.data)


def parse_pnm(blob):
    """A P5, P6 or P7 file of maxval 255 as a Picture."""
    magic = blob[:2]
    if magic == b"P7":
        end = blob.index(b"ENDHDR\n") + 7
        fields = dict(line.split(b" ", 1) for line in blob[3:end - 7].split(b"\n") if b" " in line)
        w, h, d = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
        assert int(fields[b"MAXVAL"]) == 255
        return Picture(w, h, d, blob[end:end + w * h * d])
    tokens, pos = [], 2
    while len(tokens) < 3:
        while blob[pos:pos + 1].isspace():
            pos += 1
        if blob[pos:pos + 1] == b"#":
            pos = blob.index(b"\n", pos)
            continue
        start = pos
        while not blob[pos:pos + 1].isspace():
            pos += 1
        tokens.append(int(blob[start:pos]))
    pos += 1
    w, h, maxval = tokens
    assert maxval == 255, maxval
    c = {b"P5": 1, b"P6": 3}[magic]
    return Picture(w, h, c, blob[pos:pos + w * h * c])


def pgm_of(values, width):
    return b"P5\n%d %d\n255\n" % (width, len(values) // width) + bytes(values)


# The unit's files -------------------------------------------------------------

def read_vek(path):
    """(header numbers, Picture top row first) of an image file of the unit."""
    with open(path, "rb") as f:
        blob = f.read()
    head = blob[:256].split(b"\0", 1)[0].split()
    w, h, d = int(head[0]), int(head[1]), int(head[2])
    body = blob[256:]
    assert len(body) == w * h * d, (len(body), w, h, d)
    return [int(v) for v in head], Picture(w, h, d, body).flipped()


def write_vek(path, pic, byte_format=1):
    """An image file of the unit holding pic (rows stored bottom first)."""
    head = b"%d %d %d %d 0\n" % (pic.width, pic.height, pic.channels, byte_format)
    with open(path, "wb") as f:
        f.write(head.ljust(256, b"\0") + pic.flipped().data)


def read_movie(path):
    """(header words, [Picture top row first per frame])."""
    with open(path, "rb") as f:
        blob = f.read()
    words = struct.unpack(">8i", blob[:32])
    w, h = words[0], words[1]
    size = w * h * 4
    frames = [Picture(w, h, 4, blob[32 + i * size:32 + (i + 1) * size]).flipped()
              for i in range((len(blob) - 32) // size)]
    return words, frames


# ESD --------------------------------------------------------------------------

def esd_palette(seed):
    rnd = random.Random(seed)
    return [(0, 0, 0)] + [tuple(rnd.randrange(1, 256) for _ in range(3)) for _ in range(255)]


def esd_scheme2(line):
    """Codes one line of indices with scheme 2: colour bytes 0xF0 | high
    nibble, then runs of the low nibble (repeat codes 0-13 and 14 + count)."""
    out = bytearray()
    high = 0
    x = 0
    while x < len(line):
        c = line[x]
        run = 1
        while x + run < len(line) and line[x + run] == c and run < 256:
            run += 1
        if c >> 4 != high:
            out.append(0xF0 | (c >> 4))
            high = c >> 4
        if run <= 14:
            out.append(((run - 1) << 4) | (c & 0x0F))
        else:
            out += bytes(((14 << 4) | (c & 0x0F), run - 1))
        x += run
    return bytes(out)


def write_esd(path, width, height, lines, palette, uncompressed_rows=(), extra=b""):
    """An ESD file of `lines` (lists of indices, top first); the rows named in
    uncompressed_rows are stored uncompressed, the others with scheme 2. The
    header may claim more lines than are given (a short file)."""
    head = bytearray(1152)
    head[0:8] = b"TESTHOME"
    struct.pack_into("<hhh", head, 32, 2, width, height)
    struct.pack_into("<hh", head, 128, 1, 256)
    struct.pack_into("<hhh", head, 262, width, height, 0)
    for i, (r, g, b) in enumerate(palette):
        head[384 + 3 * i:384 + 3 * i + 3] = bytes((r, g, b))
    body = bytearray()
    for n, line in enumerate(lines):
        if n in uncompressed_rows:
            body += struct.pack("<H", 0x8000 | len(line)) + bytes(line)
        else:
            coded = esd_scheme2(line)
            body += struct.pack("<H", len(coded)) + coded
    with open(path, "wb") as f:
        f.write(bytes(head) + bytes(body) + extra)


# GIF ----------------------------------------------------------------------------

def write_gif(path, width, height, indices, palette, transparent=None):
    """A GIF89a of 8-bit codes written as literals with a clear code before
    the table would grow, which every decoder must take."""
    table = bytearray()
    for r, g, b in palette + [(0, 0, 0)] * (256 - len(palette)):
        table += bytes((r, g, b))
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + table
    if transparent is not None:
        out += bytes((0x21, 0xF9, 4, 1, 0, 0, transparent, 0))
    out += bytes((0x2C,)) + struct.pack("<HHHHB", 0, 0, width, height, 0)
    clear, end = 256, 257
    bits = bytearray()  # one entry per code, 9 bits each

    codes = [clear]
    since_clear = 0
    for i in indices:
        # 254 literals after a clear keep the next free code below 512.
        if since_clear == 254:
            codes.append(clear)
            since_clear = 0
        codes.append(i)
        since_clear += 1
    codes.append(end)
    acc = nbits = 0
    for code in codes:
        acc |= code << nbits
        nbits += 9
        while nbits >= 8:
            bits.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        bits.append(acc & 0xFF)
    out.append(8)
    for i in range(0, len(bits), 255):
        chunk = bits[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out += b"\0;"
    with open(path, "wb") as f:
        f.write(bytes(out))


# TIFF -----------------------------------------------------------------------------

def write_tiff(path, width, height, rows, bits, samples, photometric, colormap=None, orientation=1,
               planar=1):
    """An uncompressed little-endian TIFF of one strip; rows are the packed
    scan lines in file order."""
    data = b"".join(rows)
    entries = [
        (256, 4, [width]), (257, 4, [height]), (258, 3, [bits] * samples), (259, 3, [1]),
        (262, 3, [photometric]), (273, 4, [0]), (274, 3, [orientation]), (277, 3, [samples]),
        (278, 4, [height]), (279, 4, [len(data)]), (284, 3, [planar]),
    ]
    if colormap is not None:
        entries.append((320, 3, colormap))
    entries.sort()
    n = len(entries)
    ifd_size = 2 + 12 * n + 4
    extra_start = 8 + ifd_size
    extra = bytearray()
    ifd = bytearray(struct.pack("<H", n))
    data_offset_field = None
    for tag, typ, values in entries:
        fmt = "<%d%s" % (len(values), "H" if typ == 3 else "I")
        packed = struct.pack(fmt, *values)
        if len(packed) <= 4:
            if tag == 273:
                data_offset_field = 8 + len(ifd) + 8  # file header, then the entry's value
            ifd += struct.pack("<HHI", tag, typ, len(values)) + packed.ljust(4, b"\0")
        else:
            ifd += struct.pack("<HHII", tag, typ, len(values), extra_start + len(extra))
            extra += packed
            if len(extra) % 2:
                extra += b"\0"
    ifd += struct.pack("<I", 0)
    blob = bytearray(b"II*\0" + struct.pack("<I", 8)) + ifd + extra
    strip_at = len(blob)
    struct.pack_into("<I", blob, data_offset_field, strip_at)
    blob += data
    with open(path, "wb") as f:
        f.write(bytes(blob))


def colormap_of(palette, bits):
    """TIFF colour map (all reds, greens, blues) of 2^bits entries from
    16-bit (red, green, blue) triples; missing entries are black."""
    n = 1 << bits
    pal = list(palette) + [(0, 0, 0)] * (n - len(palette))
    return ([r for r, _, _ in pal] + [g for _, g, _ in pal] + [b for _, _, b in pal])


def pack_indices(indices, width, bits):
    """Scan lines of `bits`-bit samples, each padded to whole bytes."""
    rows = []
    for y in range(len(indices) // width):
        line = indices[y * width:(y + 1) * width]
        if bits == 8:
            rows.append(bytes(line))
            continue
        out = bytearray()
        acc = nbits = 0
        for v in line:
            acc = (acc << bits) | v
            nbits += bits
            if nbits == 8:
                out.append(acc)
                acc = nbits = 0
        if nbits:
            out.append(acc << (8 - nbits))
        rows.append(bytes(out))
    return rows
