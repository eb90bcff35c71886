"""The unit's wire formats in plain Python, for tests.

Written from the formats themselves, independently of the C++ classes, so the
two can be checked against each other byte for byte:

- the CRC-16 of the packet layer (CCITT table, least-significant-first update,
  start 0xFFFF, no final inversion);
- the length framing (16-bit big-endian length, then at most 512 bytes) and
  the flag framing (0x16 0x16, length, data, 0x17 0x17);
- packet fragments: 4-byte packet id, 4-byte index word (bit 31 on the last
  fragment), at most 504 data bytes each;
- the NexoData record and the CmdData feed message;
- the data feed: feed packets (12-byte header, data, CRC-16), messages whose
  address (a select command) is spread over address packets with the 16-byte
  message header in the first, bodies, and file transfers of class A
  (confirmed, segments at their place) and class B (appended in order), with
  mutators that drop, duplicate, reorder, damage or cut packets, and senders
  over UDP and TCP;
- the class-A status file (".logA") and the receiver's capture file;
- the record text lines that the record tool prints and loads.

It also speaks to the communication manager (ManagerClient) and starts the
stand-in manager for a test (start_commgr).
"""

import ctypes
import os
import queue
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import zlib
from collections import namedtuple

# The most a test waits for a program of the unit to get somewhere (a line,
# an answer, a record, a frame): a starved machine runs every program slowly,
# the sanitized build slower still. A wait ends as soon as what it waits for
# comes.
LIMIT = 600.0
MAX_MESSAGE = 512
FRAGMENT_DATA = 504
LAST_FRAGMENT = 0x80000000


def _crc16_table():
    table = []
    for i in range(256):
        value = i << 8
        for _ in range(8):
            value = ((value << 1) ^ 0x1021) if value & 0x8000 else (value << 1)
        table.append(value & 0xFFFF)
    return table


CRC16_TABLE = _crc16_table()


def crc16(data, value=0xFFFF):
    for byte in data:
        value = CRC16_TABLE[(value ^ byte) & 0xFF] ^ (value >> 8)
    return value


def with_crc(data):
    """data followed by its CRC-16, high byte first."""
    return bytes(data) + struct.pack(">H", crc16(data))


def length_frame(data):
    if len(data) > MAX_MESSAGE:
        raise ValueError("message longer than 512 bytes")
    return struct.pack(">H", len(data)) + bytes(data)


def flag_frame(data):
    if len(data) > MAX_MESSAGE:
        raise ValueError("message longer than 512 bytes")
    return b"\x16\x16" + struct.pack(">H", len(data)) + bytes(data) + b"\x17\x17"


def fragments(packet_id, data):
    """The fragment messages of one packet (each without its length frame)."""
    out = []
    index = 0
    offset = 0
    while offset < len(data):
        rest = len(data) - offset
        take = rest if rest <= FRAGMENT_DATA else FRAGMENT_DATA
        word = index | (LAST_FRAGMENT if rest <= FRAGMENT_DATA else 0)
        out.append(struct.pack(">II", packet_id, word) + bytes(data[offset:offset + take]))
        offset += take
        index += 1
    return out


def packet_stream(packet_id, data):
    """The stream bytes of one packet in fragmenting mode."""
    return b"".join(length_frame(f) for f in fragments(packet_id, data))


class Reassembler:
    """Collects fragments into packets; raises ValueError on a broken packet."""

    def __init__(self):
        self.packet_id = None
        self.expected = 0
        self.data = b""

    def add(self, message):
        """Takes one fragment; returns the packet's bytes when it is complete."""
        if len(message) < 8:
            raise ValueError("fragment shorter than its header")
        packet_id, word = struct.unpack(">II", message[:8])
        if self.packet_id is None:
            self.packet_id, self.expected, self.data = packet_id, 0, b""
        if packet_id != self.packet_id or (word & 0x7FFFFFFF) != self.expected:
            self.packet_id = None
            raise ValueError("fragment out of order")
        self.expected += 1
        self.data += message[8:]
        if word & LAST_FRAGMENT:
            self.packet_id = None
            return self.data
        return None


Nexo = namedtuple("Nexo", "target data_type expiration select data")


def nexo_encode(target=-1, data=b"", select=None, data_type=0, expiration=0):
    """A NexoData record. Texts (str) travel with their zero byte."""
    if isinstance(data, str):
        data = data.encode() + b"\0"
    sel = b"" if select is None else select.encode() + b"\0"
    return struct.pack(">IiiII", len(data), data_type, target, expiration, len(sel)) + sel + bytes(data)


def nexo_decode(raw):
    if len(raw) < 20:
        raise ValueError("NexoData shorter than its 20-byte head")
    length, data_type, target, expiration, sel_len = struct.unpack(">IiiII", raw[:20])
    if 20 + sel_len + length > len(raw):
        raise ValueError("NexoData lengths beyond the bytes received")
    sel = raw[20:20 + sel_len].split(b"\0")[0].decode() if sel_len else None
    data = raw[20 + sel_len:20 + sel_len + length]
    return Nexo(target, data_type, expiration, sel, data)


def nexo_text(record):
    """The data block of a record read as a text (up to its zero byte)."""
    return record.data.split(b"\0")[0].decode()


CMD_ESTORE = 0x01000000
CMD_ADDRESS = 0x02000000
CMD_COMPRESSED = 0x04000000
CMD_CRC_VALID = 0x08000000
CMD_FINAL = 0x10000000
CMD_CLASS_A = 0x40000000

Cmd = namedtuple("Cmd", "priority message_id flags sequence data")


def cmd_encode(priority, message_id, sequence, flags, data):
    control = (flags & 0xFF000000) | (sequence & 0x00FFFFFF)
    return struct.pack(">HHII", len(data), priority, message_id, control) + bytes(data)


def cmd_decode(raw):
    if len(raw) < 12:
        raise ValueError("CmdData shorter than its 12-byte header")
    length, priority, message_id, control = struct.unpack(">HHII", raw[:12])
    if 12 + length > len(raw):
        raise ValueError("CmdData data shorter than announced")
    return Cmd(priority, message_id, control & 0xFF000000, control & 0x00FFFFFF, raw[12:12 + length])


class ManagerClient:
    """A process of the unit as the communication manager sees it."""

    _next_id = 1

    def __init__(self, port, host="127.0.0.1", timeout=LIMIT):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""
        self.reassembler = Reassembler()

    def close(self):
        self.sock.close()

    def send_record(self, raw):
        packet_id = ManagerClient._next_id
        ManagerClient._next_id = (packet_id % 0xFFFFFFFF) + 1
        self.sock.sendall(packet_stream(packet_id, raw))

    def register(self, identity, name):
        self.send_record(nexo_encode(identity, name))

    def send_text(self, text, target=-1, select=None):
        self.send_record(nexo_encode(target, text, select))

    def _message(self):
        while len(self.buffer) < 2 or len(self.buffer) < 2 + struct.unpack(">H", self.buffer[:2])[0]:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the manager closed the connection")
            self.buffer += chunk
        n = struct.unpack(">H", self.buffer[:2])[0]
        message, self.buffer = self.buffer[2:2 + n], self.buffer[2 + n:]
        return message

    def receive(self):
        """The next NexoData record sent to this process."""
        while True:
            raw = self.reassembler.add(self._message())
            if raw is not None:
                return nexo_decode(raw)


def _thread_states(pid):
    """The state letter of each thread of a process (/proc/<pid>/task/*/stat)."""
    states = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                states.append(f.read().rsplit(")", 1)[1].split()[0])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return states


def stop_process(pid, timeout=LIMIT):
    """Holds a program still: sends SIGSTOP and returns once every thread of
    the process shows as stopped. The signal takes effect in each thread only
    when the kernel next runs it, so on a busy machine a program goes on a
    while after the signal (reads a command, answers it, starts it). Raises
    when the process ended or did not stop in time."""
    os.kill(pid, signal.SIGSTOP)
    end = time.monotonic() + timeout
    while True:
        try:
            states = _thread_states(pid)
        except FileNotFoundError:
            states = ["X"]
        if states and all(state in "Tt" for state in states):
            return
        if any(state in "ZX" for state in states):
            raise RuntimeError("process %d ended instead of stopping" % pid)
        if time.monotonic() > end:
            raise RuntimeError("process %d did not stop: %s" % (pid, states))
        time.sleep(0.01)


_LIBC = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def ending_with_test():
    """A preexec_fn for subprocess: the program started is killed (SIGKILL,
    which ends a stopped one too) when the test's process ends, however it
    ends (a time-out's SIGKILL among them), so that no program outlives its
    test. The kernel sends it when the thread that started the program ends:
    start it from the test's own thread. A test gone before the program
    starts ends it at once."""
    test = os.getpid()

    def in_child():
        if _LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0) != 0 or os.getppid() != test:
            os._exit(127)
    return in_child


class LineProcess:
    """A program run for a test, its output read line by line in the
    background; it ends with the test."""

    def __init__(self, argv, stdin=False):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, text=True, bufsize=1, preexec_fn=ending_with_test())
        self.lines = []
        self._queue = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def next_line(self, timeout=LIMIT):
        """The next output line; None at the end of the output or on time-out."""
        try:
            line = self._queue.get(timeout=timeout)
        except queue.Empty:
            return None
        if line is not None:
            self.lines.append(line)
        return line

    def mark(self):
        """A place in the output for wait_for(since=...)."""
        return len(self.lines)

    def wait_for(self, wanted, timeout=LIMIT, since=0):
        """Reads output lines until one equals wanted (or one since the mark did)."""
        if wanted in self.lines[since:]:
            return True
        while True:
            line = self.next_line(timeout)
            if line is None:
                return False
            if line == wanted:
                return True

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc.stdin:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass  # what was left unflushed went to a program that had ended
        self._reader.join(timeout=5)
        self.proc.stdout.close()


def take_lines(line_queue, lines):
    """Moves the lines a reader thread put in line_queue so far to lines,
    without waiting; the end of the output (None) stays for the next reader."""
    while True:
        try:
            line = line_queue.get_nowait()
        except queue.Empty:
            return
        if line is None:
            line_queue.put(None)
            return
        lines.append(line)


class Commgr(LineProcess):
    """The stand-in manager run for a test on a free loopback port."""

    def __init__(self, binary, log_file, service="0"):
        super().__init__([binary, service, log_file], stdin=True)
        first = (self.next_line() or "").split()
        if len(first) != 2 or first[0] != "LISTEN":
            self.stop()
            raise RuntimeError("commgr did not start")
        self.port = int(first[1])

    def control(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.control("QUIT")
                self.proc.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                pass
        super().stop()


def start_commgr(log_file, binary=None):
    return Commgr(binary or os.environ["VEK_COMMGR"], log_file)


def replacements(lines, name):
    """How often the manager's lines say a new registration of name replaced
    the last: its REPLACE lines and the counts of those it did not log."""
    unlogged = "UNLOGGED REPLACE %s " % name
    return lines.count("REPLACE " + name) + sum(int(line[len(unlogged):]) for line in lines
                                                 if line.startswith(unlogged))


def wait_until(condition, what, timeout=LIMIT):
    """Looks until condition() holds; an AssertionError naming what after timeout."""
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            raise AssertionError("never " + what)
        time.sleep(0.01)


def two_copies(manager, name, first, start, command, carried_out, rounds=5):
    """Two copies of a program under one name, as when a supervisor started
    a second while the first hung: each copy takes the name back from the
    other whenever the manager closes its replaced connection, no sooner
    than a second after. first is the copy registered now, start() starts
    the second; carried_out() counts the commands both copies carried out.
    The command goes to the name again and again, the next one as soon as
    the manager logs an answer or a replacement (so one is on its way
    whenever the name changes hands), until the manager has made `rounds`
    replacements; then every command sent, and one more, must be carried
    out once, both copies must still run, and at the manager's end (its
    QUIT logs the counts it held back) its replacements must not outnumber
    the seconds since the second copy started. Returns the second copy."""
    mark = manager.mark()
    started = time.monotonic()
    copies = [first, start()]
    unlogged = "UNLOGGED REPLACE %s " % name
    sent = answered = replaced = 0
    end = time.monotonic() + LIMIT
    while replaced < rounds:
        if time.monotonic() > end:
            raise AssertionError("%d replacements of %s: %r" % (replaced, name, manager.lines[mark:][-20:]))
        if sent <= answered + replaced:
            manager.control("SEND %s %s" % (name, command))
            sent += 1
        line = manager.next_line()
        if line is None:
            raise AssertionError("the manager ended: %r" % manager.lines[mark:][-20:])
        answered += line.startswith("ACK %s " % name)
        replaced += (line == "REPLACE " + name) + (int(line[len(unlogged):]) if line.startswith(unlogged) else 0)
    if any(copy.proc.poll() is not None for copy in copies):
        raise AssertionError("a copy ended: %r" % [copy.proc.poll() for copy in copies])
    wait_until(lambda: carried_out() >= sent, "%d x %s carried out" % (sent, command))
    # The one more comes after every command sent before it, and after any
    # of them the manager would hand again.
    manager.control("SEND %s %s" % (name, command))
    wait_until(lambda: carried_out() >= sent + 1, "the last %s carried out" % command)
    if carried_out() != sent + 1:
        raise AssertionError("%d commands sent, %d carried out" % (sent + 1, carried_out()))
    if any(copy.proc.poll() is not None for copy in copies):
        raise AssertionError("a copy ended: %r" % [copy.proc.poll() for copy in copies])
    manager.control("QUIT")
    if not manager.wait_for("QUIT", since=mark):
        raise AssertionError("the manager did not quit: %r" % manager.lines[mark:][-20:])
    seconds = time.monotonic() - started
    made = replacements(manager.lines[mark:], name)
    if made > seconds + 1:
        raise AssertionError("%d replacements of %s in %.1f s" % (made, name, seconds))
    return copies[1]


# ---- The data feed

FEED_DATA = 498          # data bytes of a full feed packet (512 less header and CRC)
MSG_HEADER_SIZE = 16

FeedPacket = namedtuple("FeedPacket", "sequence flags raw")


def feed_packet(message_id, sequence, flags, data, priority=0):
    """One feed packet as the link carries it: header, data, CRC-16."""
    return FeedPacket(sequence, flags, with_crc(cmd_encode(priority, message_id, sequence, flags, data)))


def msg_header(data_type=0, expiration=0, spare=(0, 0)):
    """The 16-byte header of a message's first address packet."""
    return struct.pack(">IiII", expiration, data_type, spare[0], spare[1])


def _chunks(data, size):
    return [data[i:i + size] for i in range(0, len(data), size)] or [b""]


def address_packets(message_id, address, data_type=0, expiration=0, pieces=1):
    """The address packets of a message: the header and the address text
    (a select command) cut into `pieces` nearly equal parts."""
    text = address.encode() if isinstance(address, str) else bytes(address)
    size = max(1, -(-len(text) // pieces))
    parts = [text[i:i + size] for i in range(0, len(text), size)] if text else [b""]
    parts[0] = msg_header(data_type, expiration) + parts[0]
    packets = []
    for seq, part in enumerate(parts):
        flags = CMD_ADDRESS | (CMD_FINAL if seq == len(parts) - 1 else 0)
        packets.append(feed_packet(message_id, seq, flags, part))
    return packets


def message_packets(message_id, address, body, data_type=0, expiration=0, pieces=1):
    """A whole message: its address packets, then its body in full packets,
    the last one final (an empty body still takes one packet)."""
    body = body.encode() if isinstance(body, str) else bytes(body)
    packets = address_packets(message_id, address, data_type, expiration, pieces)
    seq = len(packets)
    chunks = _chunks(body, FEED_DATA)
    for i, chunk in enumerate(chunks):
        packets.append(feed_packet(message_id, seq + i, CMD_FINAL if i == len(chunks) - 1 else 0, chunk))
    return packets


def checksum(content):
    return zlib.crc32(content) & 0xFFFFFFFF


def transfer_description(target, content=None, check=None, modtime=None):
    """The description text of a file transfer."""
    check = checksum(content) if check is None else check
    modtime = int(time.time()) if modtime is None else modtime
    return "=%s checksum=%d modtime=%d" % (target, check, modtime)


def transfer_packets(message_id, address, target, content, file_class="A", data_type=0, expiration=0,
                     description=None, check=None):
    """A file transfer: address, description text, then the file in segments
    of FEED_DATA bytes flagged as file data (and class A when confirmed), the
    last one final. Segment i of class A is packet sequence first + i."""
    content = bytes(content)
    text = description if description is not None else transfer_description(target, content, check)
    packets = address_packets(message_id, address, data_type, expiration)
    packets.append(feed_packet(message_id, len(packets), 0, text.encode()))
    flags = CMD_ESTORE | (CMD_CLASS_A if file_class == "A" else 0)
    first = len(packets)
    segments = _chunks(content, FEED_DATA)
    for i, segment in enumerate(segments):
        packets.append(feed_packet(message_id, first + i, flags | (CMD_FINAL if i == len(segments) - 1 else 0),
                                   segment))
    return packets


# Mutators: each returns a new list and leaves its input alone.

def drop(packets, *sequences):
    return [p for p in packets if p.sequence not in sequences]


def duplicate(packets, sequence):
    out = []
    for p in packets:
        out.append(p)
        if p.sequence == sequence:
            out.append(p)
    return out


def reorder(packets, sequences):
    """The packets in the order of the given sequence numbers."""
    by_seq = {p.sequence: p for p in packets}
    return [by_seq[s] for s in sequences]


def corrupt_crc(packet):
    raw = bytearray(packet.raw)
    raw[-1] ^= 0xFF
    return packet._replace(raw=bytes(raw))


def truncate(packet, length):
    return packet._replace(raw=packet.raw[:length])


class UdpFeed:
    """Feed packets as UDP datagrams to the receiver on loopback."""

    def __init__(self, port, host="127.0.0.1"):
        self.address = (host, port)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    def send(self, packets):
        for p in packets:
            self.sock.sendto(p.raw, self.address)

    def close(self):
        self.sock.close()


class TcpFeed:
    """Feed packets length-framed over one TCP connection."""

    def __init__(self, port, host="127.0.0.1", timeout=LIMIT):
        self.sock = socket.create_connection((host, port), timeout=timeout)

    def send(self, packets):
        self.sock.sendall(b"".join(length_frame(p.raw) for p in packets))

    def close(self):
        self.sock.close()


def flag_stream(packets):
    """Feed packets as the serial line and the card carry them, flag-framed."""
    return b"".join(flag_frame(p.raw) for p in packets)


def open_feed(kind, port):
    return {"udp": UdpFeed, "tcp": TcpFeed}[kind](port)


# ---- Files of the receiver

STATUS_HEADER = 284

StatusFile = namedtuple("StatusFile", "type state checksum reserved expire start completed name segments")


def status_header(check, start, expire, name, state=0, completed=0):
    """The header of a class-A status file (".logA")."""
    return (struct.pack(">IIIIIII", 1, state, check, 0, expire, start, completed)
            + name.encode().ljust(256, b"\0")[:256])


def read_status(path):
    with open(path, "rb") as f:
        raw = f.read()
    fields = struct.unpack(">IIIIIII", raw[:28])
    name = raw[28:STATUS_HEADER].split(b"\0")[0].decode()
    return StatusFile(*fields, name, raw[STATUS_HEADER:])


def capture_records(raw):
    """The payloads of a capture file: 0x16 0x16, length, payload, 0x17 0x17."""
    out = []
    at = 0
    while at < len(raw):
        if raw[at:at + 2] != b"\x16\x16":
            raise ValueError("capture record without its start flag at %d" % at)
        length = struct.unpack(">H", raw[at + 2:at + 4])[0]
        payload = raw[at + 4:at + 4 + length]
        if len(payload) != length or raw[at + 4 + length:at + 6 + length] != b"\x17\x17":
            raise ValueError("capture record cut short at %d" % at)
        out.append(payload)
        at += 6 + length
    return out


# ---- Record text

RecordLine = namedtuple("RecordLine", "data_type segment expiration value")
_RECORD_LINE = re.compile(r'"([^",\n]*)",(-?\d+),(-?\d+),"(.*)"')
_EXPIRES = "# expires "


def record_lines(text):
    """The records of record text lines, {key: RecordLine}: each line
    "key",type,segment,"value" (the value is all between the quote after the
    third comma and the last quote), after an optional comment
    "# expires N" that gives it its expiry time (0 without one)."""
    records = {}
    expiration = 0
    for line in text.splitlines():
        if line.startswith(_EXPIRES):
            expiration = int(line[len(_EXPIRES):])
            continue
        match = _RECORD_LINE.fullmatch(line)
        if not match:
            raise ValueError("not a record line: %r" % line)
        records[match[1]] = RecordLine(int(match[2]), int(match[3]), expiration, match[4])
        expiration = 0
    return records


# The longest key and value a record holds (its fields less their ends).
_MAX_KEY = 63
_MAX_VALUE = 2047


def record_text(records):
    """The bytes of the record text lines that write records, each (key,
    value) or (key, value, type) or (key, value, type, expires), in segment
    0: what "difrec load -" reads to write them as "difrec put" would. A
    record "difrec put" refuses, or whose line would not load back as the
    same record, is a ValueError."""
    lines = []
    for key, value, *rest in records:
        data_type, expires = (list(rest) + [0, 0])[:2]
        key, value, data_type, expires = os.fsencode(key), os.fsencode(value), int(data_type), int(expires)
        if (not 0 < len(key) <= _MAX_KEY or re.search(b'[",\n\0]', key) or len(value) > _MAX_VALUE or
                re.search(b"[\n\0]", value) or not -32768 <= data_type <= 32767 or not 0 <= expires <= 0xFFFFFFFF):
            raise ValueError("no record line holds %r %r %d %d" % (key, value[:80], data_type, expires))
        if expires:
            lines.append(b"%s%d\n" % (_EXPIRES.encode(), expires))
        lines.append(b'"%s",%d,0,"%s"\n' % (key, data_type, value))
    return b"".join(lines)


def put_records(records, env):
    """Writes records, as record_text takes them, into the record file of the
    root env names (VEK_ROOT) with one start of difrec (VEK_DIFREC)."""
    done = subprocess.run([os.environ["VEK_DIFREC"], "load", "-"], input=record_text(records), env=env,
                          capture_output=True, timeout=LIMIT)
    if done.returncode != 0:
        raise AssertionError("difrec load ended with %d: %s" % (done.returncode, done.stderr.decode(errors="replace")))


def _feed_command(argv):
    """vekwire.py feed udp|tcp PORT msg ADDRESS TEXT [TYPE]
    vekwire.py feed udp|tcp PORT file ADDRESS TARGET LOCALFILE [A|B]
    sends one message or one file transfer to the feed receiver."""
    kind, port, what = argv[2], int(argv[3]), argv[4]
    message_id = int(time.time() * 1000) & 0xFFFFFFFF
    if what == "msg" and len(argv) in (7, 8):
        packets = message_packets(message_id, argv[5], argv[6], data_type=int(argv[7]) if len(argv) == 8 else 0)
    elif what == "file" and len(argv) in (8, 9):
        with open(argv[7], "rb") as f:
            content = f.read()
        packets = transfer_packets(message_id, argv[5], argv[6], content, argv[8] if len(argv) == 9 else "A")
    else:
        print(_feed_command.__doc__, file=sys.stderr)
        return 64
    feed = open_feed(kind, port)
    try:
        feed.send(packets)
    finally:
        feed.close()
    return 0


def main(argv):
    """vekwire.py send PORT NAME TEXT...: registers as NAME (identity 0) with
    the manager at PORT on loopback and sends each TEXT, e.g. "CALL PE RUN";
    the manager's log shows where they went and the acknowledgements.
    vekwire.py feed ...: see _feed_command."""
    if len(argv) >= 5 and argv[1] == "feed":
        return _feed_command(argv)
    if len(argv) < 5 or argv[1] != "send":
        print(main.__doc__, file=sys.stderr)
        return 64
    client = ManagerClient(int(argv[2]))
    try:
        client.register(0, argv[3])
        for text in argv[4:]:
            client.send_text(text)
    finally:
        client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
