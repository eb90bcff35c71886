#!/usr/bin/env python3
"""The record database after a power cut at any moment, the way file systems
are held to it: a writer makes the record database and then appends,
rewrites and deletes records through the record layer, with a library
preloaded that logs every write and sync made to the record files, every
making, renaming and removal of a name in their folder, and every sync of
the folder. From that log, states of the disk after a cut are built: for a
cut at a point of the log, each record file holds every write up to its last
sync before the cut, and a subset of the 4096-byte pages written after that
sync (all, none, random ones, and each page left out or kept alone where
they are few); the folder holds the names of its last sync before the cut,
changed by a first part of the changes of names made since (a file system's
journal keeps them in order), each such part making states of its own. A
record file made anew (under a scratch name, renamed into place, the folder
synced) may so be missing, or under its scratch name, in a state cut before
the folder's sync. Half of the states keep beside the files what else the
folder held at the end of the run (the lock files, which outlive the cut
while the files behind them went back).

Each state must open with `difrec dump`, with no record torn: every record
read holds a value and type the writer wrote for its key; every write whose
call had returned before the cut is there (a deleted record gone), unless a
later write of its key had begun; and, through the kit's calls
(`crash_writer check`), every index entry leads to its record and every
interest-list record has its value entry, and every record is reached by
its key.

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

RECORDS = 300            # changes the writer makes: new keys, keys written again, deletions
CUTS = 60                # cut points, spread over the run after the database is open
RANDOM_SUBSETS = 4       # random subsets of the pages written since the last sync, at each cut
FEW_PAGES = 4            # at most this many: each page also left out alone and kept alone
SEED = 73
PAGE = 4096
RECORD_FILE = re.compile(r".*\.dat$")
FOLDER = "."             # the name the log gives the folder itself
MARKS = "marks"
WRITES = ("write", "write-dsync")
CHANGES = WRITES + ("truncate", "allocate")
SYNCS = ("fsync", "fdatasync")
NAMES = ("create", "rename", "unlink")
# What makes something durable: a sync of the file, of a range, or a write
# through a descriptor opened for synchronous writes.
DURABLE = SYNCS + ("msync", "write-dsync")
DUMP_LINE = re.compile(r'^"([^"]*)",(-?\d+),(-?\d+),"(.*)"$')


class Entry:
    """One call of the log: op, inode, offset, length, name, and the bytes
    of a write, the mode of an allocate or the name a rename came from."""

    __slots__ = ("op", "inode", "offset", "length", "name", "data", "mode", "old")

    def __init__(self, op, inode, offset, length, name, tail):
        self.op, self.inode, self.offset, self.length, self.name = op, inode, offset, length, name
        self.data = b""
        self.mode = int(tail) if op == "allocate" else 0
        self.old = tail if op == "rename" else ""


def read_log(path):
    entries = []
    with open(path, "rb") as log:
        while True:
            line = log.readline()
            if not line:
                return entries
            op, inode, offset, length, rest = line.rstrip(b"\n").decode().split(" ", 4)
            name, _, tail = rest.partition(" ")
            entry = Entry(op, int(inode), int(offset), int(length), name, tail)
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

    def apply(self, entry):
        if entry.op in WRITES:
            self._put(entry.offset, entry.data)
        elif entry.op == "truncate":
            self._resize(entry.offset)
        elif entry.op == "allocate":
            if entry.mode & (self.FALLOC_FL_PUNCH_HOLE | self.FALLOC_FL_ZERO_RANGE):
                self._put(entry.offset, bytes(entry.length))
            elif not entry.mode & self.FALLOC_FL_KEEP_SIZE and entry.offset + entry.length > self.latest_size:
                self._resize(entry.offset + entry.length)
        if entry.op in SYNCS:
            self._sync(None)
        elif entry.op in ("msync", "write-dsync"):
            self._sync((entry.offset // PAGE, (entry.offset + max(entry.length, 1) - 1) // PAGE))
        # A sync_file_range starts or waits for writeback and flushes no disk
        # cache: it makes nothing durable.

    def _sync(self, pages):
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


class FolderModel:
    """The names of the record files in the folder: those on the disk (as at
    the folder's last sync) and the changes of names made since. A sync of a
    file puts its pages on the disk, never its name."""

    def __init__(self):
        self.synced, self.latest = {}, {}
        self.pending = []          # the entries that changed a record file's name since the last sync

    @staticmethod
    def _change(names, entry):
        if entry.op == "rename":
            names.pop(entry.old, None)
        if entry.op == "unlink":
            names.pop(entry.name, None)
        elif RECORD_FILE.match(entry.name):
            names[entry.name] = entry.inode

    def apply(self, entry):
        if entry.op in NAMES and (RECORD_FILE.match(entry.name) or RECORD_FILE.match(entry.old)):
            self._change(self.latest, entry)
            self.pending.append(entry)
        elif entry.op in SYNCS and entry.name == FOLDER:
            self.synced = dict(self.latest)
            self.pending = []

    def state(self, count):
        """The names {name: inode} with the first count changes since the
        last sync on the disk."""
        names = dict(self.synced)
        for entry in self.pending[:count]:
            self._change(names, entry)
        return names


class Disk:
    """The record folder as the log has made it so far: its names and the
    record files by inode."""

    def __init__(self):
        self.folder = FolderModel()
        self.files = {}

    def apply(self, entry):
        self.folder.apply(entry)
        if entry.op == "create" and RECORD_FILE.match(entry.name):
            # A new file, whose inode may be that of one removed before.
            self.files[entry.inode] = FileModel()
        elif entry.op not in NAMES and entry.name != FOLDER and RECORD_FILE.match(entry.name):
            # A file's entries go by its inode: made under a scratch name and
            # renamed, it keeps them. (A lock file's inode may be a record
            # file's of before or after: its entries are not the file's.)
            self.files.setdefault(entry.inode, FileModel()).apply(entry)

    def pending_pages(self):
        return {(inode, page) for inode, model in self.files.items() for page in model.pending}


class Write:
    """A change the writer made: its key, type and value (None: the key
    deleted), and the log indexes of the mark before it (it had begun after
    that) and of its own mark (it had returned)."""

    __slots__ = ("number", "key", "type", "value", "begun", "returned")

    def __init__(self, number, text, begun, returned):
        words = text.split(" ", 3)
        assert words[0] in ("done", "deleted"), "a mark no write: %r" % text[:80]
        self.number, self.begun, self.returned = number, begun, returned
        self.key, self.type = words[1], int(words[2])
        self.value = words[3] if words[0] == "done" else None

    def outcome(self):
        """What a dump reads of the key after the write: (type, value), or None."""
        return None if self.value is None else (self.type, self.value)


class Run:
    """The writer's run: its log, its marks and the writes they close."""

    def __init__(self, log, folder):
        self.entries = read_log(log)
        self.beside = sorted(name for name in os.listdir(folder) if not RECORD_FILE.match(name) and name != MARKS)
        marks = []        # (log index, text)
        text = b""
        for index, entry in enumerate(self.entries):
            if entry.name == MARKS and entry.op in WRITES:
                text += entry.data
                while b"\n" in text:
                    line, text = text.split(b"\n", 1)
                    marks.append((index, line.decode()))
        assert marks and marks[0][1] == "open", "the writer did not open the database"
        self.open_index = marks[0][0]
        self.writes = [Write(number, text, before, index)
                       for number, ((before, _), (index, text)) in enumerate(zip(marks, marks[1:]))]

    def changed_record_files(self, write):
        return any(RECORD_FILE.match(entry.name) and entry.op in CHANGES
                   for entry in self.entries[write.begun + 1:write.returned])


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


def allowed_outcomes(writes, cut):
    """For each key a write had begun on before the cut, what a state may read
    of it: the outcome of its last write returned before the cut (nothing,
    when none had returned), or that of a write begun and not yet returned.
    Each with the write it comes from (None for a key never written)."""
    allowed = {}
    for write in writes:
        if write.begun >= cut:
            break
        if write.returned < cut:
            allowed[write.key] = {write.outcome(): write}
        else:
            allowed.setdefault(write.key, {None: None})[write.outcome()] = write
    return allowed


def judge_dump(text, cut, writes):
    """What is wrong with what `difrec dump` printed of a state, or None."""
    read = {}
    for line in text.splitlines():
        match = DUMP_LINE.match(line)
        if not match:
            return "a line no record the writer wrote: %r" % line[:200]
        if match.group(1) in read:
            return "record %s read twice" % match.group(1)
        read[match.group(1)] = (int(match.group(2)), match.group(4))
    allowed = allowed_outcomes(writes, cut)
    for key in sorted(set(read) | set(allowed)):
        outcome = read.get(key)
        if outcome in allowed.get(key, {None: None}):
            continue
        last = max((w for w in writes if w.key == key and w.returned < cut), key=lambda w: w.number, default=None)
        shown = "nothing" if outcome is None else "%r (type %d)" % (outcome[1][:60], outcome[0])
        if last is None:
            return "record %s reads %s, which no write begun before the cut wrote" % (key, shown)
        return "record %s reads %s, though write %d (%s) had returned" % (
            key, shown, last.number, "its deletion" if last.value is None else repr(last.value[:60]))
    return None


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
        done = subprocess.run([WRITER, "write", os.path.join(folder, MARKS), str(RECORDS)], env=env,
                              capture_output=True, text=True, timeout=LIMIT)
        self.assertEqual(done.returncode, 0, done.stderr)
        return Run(log, folder), folder

    def test_every_state_opens_whole_with_every_returned_write(self):
        run, folder = self.write_records()
        writes = run.writes
        self.assertEqual(len(writes), RECORDS)
        # What the run must hold for its states to speak of the making of a
        # file, of deletions and of interest-list records.
        self.assertTrue(any(e.op == "rename" and RECORD_FILE.match(e.name) for e in run.entries),
                        "the log holds no record file renamed into place: the writer made none, or the "
                        "logger missed it")
        self.assertTrue(any(w.value is None and w.type < 0 for w in writes),
                        "the writer deleted no interest-list record")
        self.assertTrue(all(run.changed_record_files(w) for w in writes), "a write changed no record file")
        beside = {}
        for name in run.beside:
            with open(os.path.join(folder, name), "rb") as f:
                beside[name] = f.read()

        cuts = self.cut_points(run)
        built = good = 0
        first_bad = None
        rng = random.Random(SEED)
        disk = Disk()
        applied = 0
        for cut in cuts:
            for entry in run.entries[applied:cut]:
                disk.apply(entry)
            applied = cut
            pending = disk.pending_pages()
            page_subsets = subsets(pending, rng)
            for names_on_disk in range(len(disk.folder.pending) + 1):
                names = disk.folder.state(names_on_disk)
                for chosen in page_subsets:
                    with_beside = built % 2 == 1
                    root = self.build_state(built, disk, names, chosen, beside if with_beside else {})
                    wrong = self.check_state(root, cut, writes)
                    shutil.rmtree(root)
                    built += 1
                    if wrong is None:
                        good += 1
                    elif first_bad is None:
                        first_bad = (
                            "cut at log entry %d of %d (after %d writes returned), %d of %d pending pages kept, "
                            "%d of %d changes of names since the folder's sync (%s), %s: %s" % (
                                cut, len(run.entries), sum(1 for w in writes if w.returned < cut), len(chosen),
                                len(pending), names_on_disk, len(disk.folder.pending),
                                ", ".join(sorted(names)) or "no record file",
                                "lock files of the end beside" if with_beside else "no lock files", wrong))
        figures = "crash states: %d built, %d good (%d cuts, %d log entries, %d syncs)" % (
            built, good, len(cuts), len(run.entries), sum(1 for e in run.entries if e.op in DURABLE))
        print(figures)
        sys.stdout.flush()
        if first_bad is not None:
            self.fail("%s; the first bad one: %s" % (figures, first_bad))

    @staticmethod
    def cut_points(run):
        """The points where the disk may differ, just before and just after a
        sync, a change of a name and a write's mark: every one up to the
        open (the making of the database), CUTS spread over the rest, and the
        end."""
        places = set()
        for index, entry in enumerate(run.entries):
            if entry.op in DURABLE or entry.op in NAMES or entry.name == MARKS:
                places.update((index, index + 1))
        making = {place for place in places if place <= run.open_index + 1}
        rest = sorted(places - making)
        step = max(1, len(rest) // (CUTS - 1))
        return sorted(making | set(rest[::step][:CUTS - 1]) | {len(run.entries)})

    def build_state(self, number, disk, names, chosen, beside):
        root = os.path.join(self.tmp, "state%d" % number)
        folder = os.path.join(root, "zdn", "dif")
        os.makedirs(folder)
        for name, inode in names.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(disk.files[inode].state({page for at, page in chosen if at == inode}))
        for name, data in beside.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        return root

    @staticmethod
    def check_state(root, cut, writes):
        """What is wrong with the state after a cut, or None."""
        env = dict(os.environ, VEK_ROOT=root)
        done = subprocess.run([DIFREC, "dump"], env=env, capture_output=True, text=True, errors="replace",
                              timeout=LIMIT)
        if done.returncode != 0:
            return "difrec dump ended with %d: %s" % (done.returncode, done.stderr.strip()[-400:])
        wrong = judge_dump(done.stdout, cut, writes)
        if wrong is not None:
            return wrong
        done = subprocess.run([WRITER, "check", str(RECORDS)], env=env, capture_output=True, text=True,
                              errors="replace", timeout=LIMIT)
        if done.returncode != 0:
            return "the indexes: %s" % (done.stdout.strip()[:400] or done.stderr.strip()[-400:])
        return None


if __name__ == "__main__":
    unittest.main()
