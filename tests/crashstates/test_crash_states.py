#!/usr/bin/env python3
"""The record database after a power cut at any moment, the way file systems
are held to it: a writer writes records through the record layer with a
library preloaded that logs every write and sync made to the record files.
From that log, states of the disk after a cut are built: for a cut at a
point of the log, each record file holds every write up to its last sync
before the cut, and a subset of the 4096-byte pages written after that sync
(all, none, random ones, and each page left out or kept alone where they
are few). Half of the states keep beside the files what else the folder
held at the end of the run (the lock files and tables of readers, which
outlive the cut while the files behind them went back).

Each state must open with `difrec dump`, with every record read one the
writer wrote for its key, and every record whose write was synced there:
a write counts as synced at a cut when each record file the write changed
was synced after its last change by that write, before the cut; a synced
record reads as that write's value or a later one.

Cuts lie after the database was made and opened (the writer's "open" mark):
the files are named as at the end of the run, so a state models lost pages,
not lost names.

    VEK_WRITELOG_LIBRARY, VEK_CRASH_WRITER, VEK_DIFREC: the logger, the
    writer and difrec, from the build.
"""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

LIBRARY = os.environ.get("VEK_WRITELOG_LIBRARY", "")
WRITER = os.environ.get("VEK_CRASH_WRITER", "")
DIFREC = os.environ.get("VEK_DIFREC", "")
LIMIT = 600

RECORDS = 300            # writes of the writer, new keys and keys written again
CUTS = 60                # cut points, spread over the run
RANDOM_SUBSETS = 4       # random subsets of the pages written since the last sync, at each cut
FEW_PAGES = 4            # at most this many: each page also left out alone and kept alone
SEED = 73
PAGE = 4096
RECORD_FILE = re.compile(r".*\.(dat|idx|idx2)$")
MARKS = "marks"
WRITES = ("write", "write-dsync")
CHANGES = WRITES + ("truncate", "allocate")
SYNCS = ("fsync", "fdatasync")
# What makes something durable: a sync of the file, of a range, or a write
# through a descriptor opened for synchronous writes.
DURABLE = SYNCS + ("msync", "write-dsync")
DUMP_LINE = re.compile(r'^"([^"]*)",(-?\d+),(-?\d+),"(.*)"$')


class Entry:
    """One call of the log: op, inode, offset, length, name, and the bytes
    of a write (or the mode of an allocate)."""

    __slots__ = ("op", "inode", "offset", "length", "name", "data", "mode")

    def __init__(self, op, inode, offset, length, name, data=b"", mode=0):
        self.op, self.inode, self.offset, self.length, self.name = op, inode, offset, length, name
        self.data, self.mode = data, mode


def read_log(path):
    entries = []
    with open(path, "rb") as log:
        while True:
            line = log.readline()
            if not line:
                return entries
            op, inode, offset, length, rest = line.rstrip(b"\n").decode().split(" ", 4)
            name, _, mode = rest.partition(" ")
            entry = Entry(op, int(inode), int(offset), int(length), name, mode=int(mode or 0))
            if op in WRITES:
                entry.data = log.read(entry.length)
                assert len(entry.data) == entry.length, "the log ends inside a write"
            entries.append(entry)


class FileModel:
    """A record file as the log has made it so far: its pages as last
    written, the pages that have reached the disk (up to its last sync), and
    the pages and size change written since."""

    FALLOC_FL_KEEP_SIZE, FALLOC_FL_PUNCH_HOLE, FALLOC_FL_ZERO_RANGE = 0x01, 0x02, 0x10

    def __init__(self):
        self.latest, self.synced = {}, {}
        self.latest_size = self.synced_size = 0
        self.pending = set()       # page numbers, and "size" for a size change
        self.unsynced_writes = []  # (log index, first page, last page) of the writes not yet synced
        self.synced_at = {}        # log index of a write -> log index of the sync that made it durable

    def _put(self, offset, data):
        end = offset + len(data)
        for page in range(offset // PAGE, (end + PAGE - 1) // PAGE):
            start = max(offset, page * PAGE)
            stop = min(end, (page + 1) * PAGE)
            block = self.latest.setdefault(page, bytearray())
            if len(block) < stop - page * PAGE:
                block.extend(bytes(stop - page * PAGE - len(block)))
            block[start - page * PAGE:stop - page * PAGE] = data[start - offset:stop - offset]
            self.pending.add(page)
        self.latest_size = max(self.latest_size, end)

    def _resize(self, size):
        for page in [page for page in self.latest if page * PAGE >= size]:
            del self.latest[page]
        if size % PAGE and size // PAGE in self.latest:
            del self.latest[size // PAGE][size % PAGE:]
        self.latest_size = size
        self.pending.add("size")

    def apply(self, index, entry):
        if entry.op in WRITES:
            self._put(entry.offset, entry.data)
        elif entry.op == "truncate":
            self._resize(entry.offset)
        elif entry.op == "allocate":
            if entry.mode & (self.FALLOC_FL_PUNCH_HOLE | self.FALLOC_FL_ZERO_RANGE):
                self._put(entry.offset, bytes(entry.length))
            elif not entry.mode & self.FALLOC_FL_KEEP_SIZE and entry.offset + entry.length > self.latest_size:
                self._resize(entry.offset + entry.length)
        pages = (entry.offset // PAGE, (entry.offset + max(entry.length, 1) - 1) // PAGE)
        if entry.op in CHANGES:
            self.unsynced_writes.append((index,) + pages)
        if entry.op in SYNCS:
            self._sync(index, None)
        elif entry.op in ("msync", "write-dsync"):
            self._sync(index, pages)
        # A sync_file_range starts or waits for writeback and flushes no disk
        # cache: it makes nothing durable.

    def _sync(self, index, pages):
        """Makes durable the whole file, or the pages (first, last) of a ranged
        sync (msync, or a write through a synchronous descriptor)."""
        inside = (lambda page: True) if pages is None else (lambda page: pages[0] <= page <= pages[1])
        for page in [page for page in self.pending if page != "size" and inside(page)]:
            self.synced[page] = bytes(self.latest.get(page, b""))
            self.pending.discard(page)
        if pages is None:
            self.synced = {page: block for page, block in self.synced.items() if page * PAGE < self.latest_size}
            self.synced_size = self.latest_size
            self.pending.discard("size")
        else:
            # A synchronous write that extends the file makes its size durable.
            self.synced_size = max(self.synced_size, min(self.latest_size, (pages[1] + 1) * PAGE))
        kept = []
        for write in self.unsynced_writes:
            if pages is None or (inside(write[1]) and inside(write[2])):
                self.synced_at[write[0]] = index
            else:
                kept.append(write)
        self.unsynced_writes = kept

    def state(self, chosen):
        """The file's bytes with the pending items chosen taken as last
        written, the others as last synced."""
        size = self.latest_size if "size" in chosen else self.synced_size
        pages = dict(self.synced)
        for page in chosen:
            if page != "size":
                pages[page] = bytes(self.latest.get(page, b""))
                size = max(size, min(self.latest_size, (page + 1) * PAGE))
        out = bytearray(size)
        for page, block in pages.items():
            block = block[:max(0, size - page * PAGE)]
            out[page * PAGE:page * PAGE + len(block)] = block
        return bytes(out)


class Run:
    """The writer's run: its log, the record files by inode with their names
    at the end, its marks and the writes they close."""

    def __init__(self, log, folder):
        self.entries = read_log(log)
        names = {os.stat(os.path.join(folder, name)).st_ino: name for name in os.listdir(folder)}
        self.names = {inode: name for inode, name in names.items() if RECORD_FILE.match(name)}
        self.beside = sorted(name for name in names.values() if not RECORD_FILE.match(name) and name != MARKS)
        self.marks = []        # (log index, text)
        text = b""
        for index, entry in enumerate(self.entries):
            if entry.name == MARKS and entry.op in WRITES:
                text += entry.data
                while b"\n" in text:
                    line, text = text.split(b"\n", 1)
                    self.marks.append((index, line.decode()))
        assert self.marks and self.marks[0][1] == "open", "the writer did not open the database"
        self.open_index = self.marks[0][0]

    def record_file(self, entry):
        """The inode of the record file the entry changed or synced, or None
        (a lock file's inode may be a record file's of before or after)."""
        return entry.inode if entry.inode in self.names and RECORD_FILE.match(entry.name) else None

    def replay(self, models, start, stop):
        """Applies the entries [start, stop) to the models of the record files."""
        for index in range(start, stop):
            inode = self.record_file(self.entries[index])
            if inode is not None:
                models[inode].apply(index, self.entries[index])

    def writes(self):
        """Each write: (key, value, log index of the mark before it, of its own
        mark, {inode: log index of its last change to that record file})."""
        done = []
        for (before, _), (index, text) in zip(self.marks, self.marks[1:]):
            _, key, value = text.split(" ", 2)
            changed = {}
            for at in range(before + 1, index):
                if self.record_file(self.entries[at]) is not None and self.entries[at].op in CHANGES:
                    changed[self.entries[at].inode] = at
            done.append((key, value, before, index, changed))
        return done


def subsets(pending, rng):
    """The subsets of the pending items a cut builds states from."""
    items = sorted(pending, key=str)
    chosen = [frozenset(items), frozenset()]
    for _ in range(RANDOM_SUBSETS):
        chosen.append(frozenset(item for item in items if rng.random() < 0.5))
    if 1 < len(items) <= FEW_PAGES:
        for item in items:
            chosen.append(frozenset(items) - {item})
            chosen.append(frozenset([item]))
    unique = []
    for subset in chosen:
        if subset not in unique:
            unique.append(subset)
    return unique


class CrashStates(unittest.TestCase):

    def setUp(self):
        if not (LIBRARY and WRITER and DIFREC):
            self.skipTest("VEK_WRITELOG_LIBRARY, VEK_CRASH_WRITER and VEK_DIFREC name the build's programs")
        tmp = tempfile.TemporaryDirectory(prefix="vekcrash.")
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name

    def write_records(self):
        root = os.path.join(self.tmp, "run")
        folder = os.path.join(root, "zdn", "dif")
        os.makedirs(folder)
        log = os.path.join(self.tmp, "write.log")
        # The sanitized writer's address sanitizer refuses to start when a
        # library is loaded before its runtime. The logger only passes each
        # call on (through dlsym(RTLD_NEXT), to the sanitizer's interceptor
        # and on to the C library), so its place first is safe and the check
        # is switched off, as for the confinement test's probe.
        env = dict(os.environ, VEK_ROOT=root, LD_PRELOAD=LIBRARY, VEK_WRITELOG_FOLDER=folder, VEK_WRITELOG=log,
                   ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        done = subprocess.run([WRITER, os.path.join(folder, MARKS), str(RECORDS)], env=env, capture_output=True,
                              text=True, timeout=LIMIT)
        self.assertEqual(done.returncode, 0, done.stderr)
        return Run(log, folder), folder

    def test_every_state_opens_whole_with_its_synced_records(self):
        run, folder = self.write_records()
        models = {inode: FileModel() for inode in run.names}
        run.replay(models, 0, len(run.entries))
        writes = run.writes()
        self.assertEqual(len(writes), RECORDS)
        self.assertTrue(all(changed for _, _, _, _, changed in writes), "a write changed no record file")
        # The cut a write is synced before: one past the last sync that made
        # its last change to each file durable.
        never = len(run.entries) + 1
        synced_from = [max(models[inode].synced_at.get(at, never) for inode, at in changed.items()) + 1
                       for _, _, _, _, changed in writes]
        beside = {}
        for name in run.beside:
            with open(os.path.join(folder, name), "rb") as f:
                beside[name] = f.read()

        cuts = self.cut_points(run)
        built = good = 0
        first_bad = None
        rng = random.Random(SEED)
        models = {inode: FileModel() for inode in run.names}
        applied = 0
        for cut in cuts:
            run.replay(models, applied, cut)
            applied = cut
            pending = {(run.names[inode], page) for inode, model in models.items() for page in model.pending}
            for chosen in subsets(pending, rng):
                with_beside = built % 2 == 1
                root = self.build_state(built, models, run.names, chosen, beside if with_beside else {})
                wrong = self.check_state(root, cut, writes, synced_from)
                shutil.rmtree(root)
                built += 1
                if wrong is None:
                    good += 1
                elif first_bad is None:
                    first_bad = ("cut at log entry %d of %d (after %d writes done), %d of %d pending pages kept, "
                                 "%s: %s" % (cut, len(run.entries), sum(1 for w in writes if w[3] < cut),
                                             len(chosen), len(pending),
                                             "lock files of the end beside" if with_beside else "no lock files",
                                             wrong))
        figures = "crash states: %d built, %d good (%d cuts, %d log entries, %d syncs)" % (
            built, good, len(cuts), len(run.entries), sum(1 for e in run.entries if e.op in DURABLE))
        print(figures)
        sys.stdout.flush()
        if first_bad is not None:
            self.fail("%s; the first bad one: %s" % (figures, first_bad))

    @staticmethod
    def cut_points(run):
        """CUTS points spread over the run after the open: each drawn from the
        places where the disk may differ, just before and just after a sync
        and just after a write's mark, and the end."""
        places = set()
        for index, entry in enumerate(run.entries):
            if index > run.open_index and (entry.op in DURABLE or entry.name == MARKS):
                places.update((index, index + 1))
        places = sorted(places)
        step = max(1, len(places) // (CUTS - 1))
        return sorted(set(places[::step][:CUTS - 1]) | {len(run.entries)})

    def build_state(self, number, models, names, chosen, beside):
        root = os.path.join(self.tmp, "state%d" % number)
        folder = os.path.join(root, "zdn", "dif")
        os.makedirs(folder)
        for inode, model in models.items():
            with open(os.path.join(folder, names[inode]), "wb") as f:
                f.write(model.state({page for name, page in chosen if name == names[inode]}))
        for name, data in beside.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        return root

    @staticmethod
    def check_state(root, cut, writes, synced_from):
        """What is wrong with the state after a cut, or None."""
        done = subprocess.run([DIFREC, "dump"], env=dict(os.environ, VEK_ROOT=root), capture_output=True,
                              text=True, errors="replace", timeout=LIMIT)
        if done.returncode != 0:
            return "difrec dump ended with %d: %s" % (done.returncode, done.stderr.strip()[-400:])
        read = {}
        for line in done.stdout.splitlines():
            match = DUMP_LINE.match(line)
            if not match:
                return "a line no record the writer wrote: %r" % line[:200]
            if match.group(1) in read:
                return "record %s read twice" % match.group(1)
            read[match.group(1)] = match.group(4)
        # Every value read is one the writer began to write for its key.
        begun = {}
        for key, value, before, _, _ in writes:
            if before < cut:
                begun.setdefault(key, set()).add(value)
        for key, value in read.items():
            if value not in begun.get(key, ()):
                return "record %s reads %r, which the writer never wrote for it" % (key, value[:80])
        # Every synced write is there, or a later one of its key.
        for number, (key, value, _, _, _) in enumerate(writes):
            if synced_from[number] > cut:
                continue
            later = {v for k, v, before, _, _ in writes[number:] if k == key and before < cut}
            if read.get(key) not in later:
                return "synced record %s (write %d) reads %r" % (key, number, (read.get(key) or "nothing")[:80])
        return None


if __name__ == "__main__":
    unittest.main()
