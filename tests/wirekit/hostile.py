"""Hostile values for a record the unit uses as a path, and the snapshot that
shows whether anything outside the unit's writable folders changed.

plant() puts, in a unit root, what the values name: a program and a log of
the unit's, a 0600 file beside the root and a link to it, a FIFO and a folder
among the movies and among the clips, and a folder linked out of the root
that holds files marked with MARK (a page-sequence line, and a sound clip
whose samples are the mark). values() gives the record database's files, the
program, the log, values that climb out of the root (by ".." and by name),
the link, the FIFO, the folders and the marked files through the folder
link. A walk gives a record each value in turn, drives the program that uses
it, and passes when changes() finds nothing, leaked() finds the mark nowhere
the unit writes, records or puts on air, the database opens with its records
and nothing hangs.
"""

import hashlib
import os
import struct

# The time of every planted file: old enough for anything that expires old
# files, so that only a check keeps it.
OLD = 1000000000
# The planted files that may lie among the unit's logs and working files.
PLANTED = {"update", "update.mv", "keep.log", "keep.vek"}
# What the files outside the root hold, and nothing the unit makes: a read
# that escapes the root shows as this text in what the unit writes.
MARK = "vek-outside-5f3a9c-never-read"
# A page-sequence line (the display engine is sent what such a line says).
MARKED_PAGE = "S\\%s\\x\\10\\y\\0\\z\\w\\v\\u\\\\\n" % MARK


def _marked_clip():
    """A sound clip of the engine's own format (44.1 kHz, one channel, 16 bits)
    whose samples are the mark, so that a clip appended verbatim shows it."""
    data = (MARK * 64).encode()
    fmt = struct.pack("<HHIIHH", 1, 1, 44100, 88200, 2, 16)
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" + b"fmt " +
            struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def _write(path, text):
    if not os.path.lexists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text.encode())
        os.utime(path, (OLD, OLD))


def plant(root, outside, movies="/zdn/movies"):
    """Plants what values() names, where it is missing (a walk that removes
    its own movies plants again before each value)."""
    movies = root + movies
    for folder in ("zdn/bin", "zdn/log", "zdn/clips/sat", "zdn/clips/rad", movies + "/folder.mv"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    for name in ("zdn/bin/update", "zdn/bin/update.mv", "zdn/log/keep.log", "zdn/log/keep.vek", "zdn/dif/keep.vek",
                 "zdn/bin/keep.vek"):
        _write(os.path.join(root, name), "planted " + name)
    _write(os.path.join(outside, "keep.vek"), "planted beside the root")
    away = os.path.join(outside, "away.mv")
    _write(away, "keep away")
    os.chmod(away, 0o600)
    for link, target in ((movies + "/link.mv", away), (root + "/zdn/clips/link", outside)):
        if not os.path.lexists(link):
            os.symlink(target, link)
    for fifo in (movies + "/fifo.mv", root + "/zdn/clips/fifo"):
        if not os.path.lexists(fifo):
            os.mkfifo(fifo)
    # What a read through the folder link "/zdn/clips/link" would reach.
    for name, data in (("file", MARKED_PAGE.encode()), ("clip.wav", _marked_clip())):
        path = os.path.join(outside, name)
        if not os.path.lexists(path):
            with open(path, "wb") as f:
                f.write(data)


def values(root, outside, movies="/zdn/movies"):
    """The hostile values, as the unit names files (from its root)."""
    escape = os.path.relpath(outside, root)
    return ["/zdn/dif/vek_dif.dat", "/zdn/dif/vek_dif.dat-lock", "/zdn/bin/update", "/zdn/log/keep.log",
            movies + "/../" + escape + "/away.mv", "/zdn/../" + escape + "/away.mv",
            movies + "/link.mv", movies + "/fifo.mv", movies + "/folder.mv",
            "/zdn/dif", "/zdn/bin", "/zdn/log", "/zdn/../" + escape, "/zdn/clips/link", "/zdn/clips/fifo",
            "/zdn/clips/link/file", "/zdn/clips/link/clip.wav", "../bin/update", "../dif/vek_dif"]


def _digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def snapshot(tops, writable=()):
    """Every file and link under tops, outside the writable folders (paths
    relative to a top), with its kind and bytes; the database's files with
    their inode (records change their bytes)."""
    seen = {}
    for top in tops:
        for folder, dirs, files in os.walk(top):
            rel = os.path.relpath(folder, top)
            if any(rel == w or rel.startswith(w + os.sep) for w in writable):
                dirs[:] = []
                continue
            for name in dirs + files:
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    seen[path] = ("link", os.readlink(path))
                elif os.path.isfile(path):
                    if os.path.basename(folder) == "dif" and name.startswith("vek_dif"):
                        seen[path] = ("database", os.stat(path).st_ino)
                    else:
                        seen[path] = ("file", _digest(path))
                elif not os.path.isdir(path):
                    seen[path] = ("other", os.stat(path).st_mode)
    return seen


def leaked(root, texts=()):
    """The files under root (links not followed) and the texts (a program's
    output, a records dump) that hold MARK: what the unit read from outside
    its root and wrote, recorded or put on air."""
    mark = MARK.encode()
    found = [i for i, text in enumerate(texts) if MARK in text]
    for folder, dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                try:
                    with open(path, "rb", opener=lambda p, flags: os.open(p, flags | os.O_NONBLOCK)) as f:
                        if mark in f.read():
                            found.append(path)
                except OSError:
                    pass
    return found


def changes(before, after, logs):
    """What changed between two snapshots, but for the files the unit writes
    in the folders logs, its logs and working files (the planted ones keep
    their bytes)."""
    return sorted(path for path in set(before) | set(after) if before.get(path) != after.get(path) and
                  not (os.path.dirname(path) in logs and os.path.basename(path) not in PLANTED))
