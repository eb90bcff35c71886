"""The feed receiver end to end: the real deframer between the wire kit's
independent feed encoder and the stand-in send server, in a temporary unit
root with a seeded record database."""

import errno
import os
import queue
import resource
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.environ.get("VEK_WIREKIT", os.path.join(os.path.dirname(__file__), "../../tests/wirekit")))
import vekwire as vw  # noqa: E402

DEFRAMER = os.environ.get("VEK_DEFRAMER", "")
SENDSERVER = os.environ.get("VEK_SENDSERVER", "")
DIFREC = os.environ.get("VEK_DIFREC", "")
MODEMSIM = os.environ.get("VEK_MODEMSIM", "")
CARDDRV = os.environ.get("VEK_CARDDRV", "")
SANITIZED = os.environ.get("VEK_SANITIZED") == "1"  # the programs are built with the sanitizers

HERE = "SELECT ALL WHERE loc_0000000_zone = GAZ033"
ELSEWHERE = "SELECT ALL WHERE loc_0000000_zone = NYZ072"
LIMIT = vw.LIMIT


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Output:
    """A program's standard output collected in the background."""

    def __init__(self, stream):
        self.text = ""
        self._chunks = queue.Queue()
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for chunk in iter(lambda: stream.read1(4096) if hasattr(stream, "read1") else stream.read(4096), b""):
            self._chunks.put(chunk.decode("latin-1"))
        self._chunks.put(None)

    def _take(self, timeout):
        chunk = self._chunks.get(timeout=timeout)
        if chunk is None:
            raise EOFError
        self.text += chunk

    def wait_for(self, wanted, count=1, since=0):
        """Waits until wanted appears count times after offset since."""
        end = time.monotonic() + LIMIT
        while self.text.count(wanted, since) < count:
            try:
                self._take(max(0.01, end - time.monotonic()))
            except (queue.Empty, EOFError):
                raise AssertionError("gave up waiting for %r; output ends %r" % (wanted, self.text[-2000:]))
            if time.monotonic() > end:
                raise AssertionError("gave up waiting for %r" % wanted)
        return True

    def join(self):
        self._thread.join(timeout=10)
        while True:
            try:
                self._take(0)
            except (queue.Empty, EOFError):
                return self.text


class SendServer:
    def __init__(self, folder, *options):
        self.log = os.path.join(folder, "sendserver.log")
        self.proc = subprocess.Popen([SENDSERVER, "-p", "0", "-l", self.log, *options], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, preexec_fn=vw.ending_with_test())
        first = self.proc.stdout.readline().decode().split()
        if first[:1] != ["LISTEN"]:
            self.stop()
            raise AssertionError("send server did not start")
        self.port = int(first[1])
        self.out = Output(self.proc.stdout)

    def control(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def messages(self):
        return [line.split(" ", 1)[1] for line in self.out.text.splitlines() if line.startswith("MSG ")]

    def wait_messages(self, count):
        self.out.wait_for("\nMSG ", count)
        return self.messages()

    def stop(self):
        if self.proc.poll() is None:
            self.control("QUIT")
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdin.close()
        if hasattr(self, "out"):
            self.out.join()
        self.proc.stdout.close()


def msg_line(select, data_type, expiration, data):
    data = data.encode() if isinstance(data, str) else data
    return "select=[%s] type=%d expiration=%d length=%d data=[%s]" % (select, data_type, expiration, len(data),
                                                                    data.decode("latin-1"))


class DeframerCase(unittest.TestCase):
    """A unit root with a seeded database, the send server and one deframer."""

    protocol = "udp"
    server_options = ()

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="vekfeed.")
        self.root = self._tmp.name
        self.addCleanup(self._tmp.cleanup)
        self.view = self.root  # where the test reaches the root's files
        self.prepare_root()
        for folder in ("zdn/dif", "zdn/log", "zdn/data", "work"):
            os.makedirs(self.path(folder))
        self.work = os.path.join(self.root, "work")
        self.server = SendServer(self.root, *self.server_options)
        self.addCleanup(self.server.stop)
        self.feed_port = free_port(socket.SOCK_DGRAM if self.protocol == "udp" else socket.SOCK_STREAM)
        self.services = os.path.join(self.root, "services")
        with open(self.path("services"), "w") as f:
            f.write("vekc %d/tcp\n" % free_port())  # no console agent listens there
            f.write("vek_send_server %d/tcp\n" % self.server.port)
            f.write("vek_feed_udp %d/udp\n" % self.feed_port)
            f.write("vek_feed_tcp %d/tcp\n" % self.feed_port)
        self.put_record("loc_0000000_zone", "GAZ033")
        self.deframer = None

    def prepare_root(self):
        """Makes the root's file system; the temporary folder by default."""

    def command(self, argv, cwd):
        """The command line and working folder that run a program of the unit."""
        return argv, cwd

    def env(self):
        return dict(os.environ, VEK_ROOT=self.root, VEK_SERVICES=self.services, PWD=self.work)

    def put_record(self, key, value):
        argv, cwd = self.command([DIFREC, "put", key, value], None)
        subprocess.run(argv, cwd=cwd, env=self.env(), check=True, capture_output=True, timeout=30)

    def start(self, *options, register=True, cwd=None):
        argv, cwd = self.command([DEFRAMER, "-l", *(options or ("-p", self.protocol))], cwd or self.work)
        self.deframer = subprocess.Popen(argv, cwd=cwd, env=self.env(), stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, preexec_fn=vw.ending_with_test())
        self.addCleanup(self._end_deframer, self.deframer)
        self.out = Output(self.deframer.stdout)
        self.err = Output(self.deframer.stderr)
        self.out.wait_for("Entering main loop")
        if register:
            self.server.out.wait_for("REGISTER DEFRAMER")
        if self.protocol in ("udp", "tcp"):
            self.feed = vw.open_feed(self.protocol, self.feed_port)
            self.addCleanup(self.feed.close)

    @staticmethod
    def _end_deframer(proc):
        if proc.poll() is None:
            proc.terminate()
        proc.wait(timeout=30)
        proc.stdout.close()
        proc.stderr.close()

    def path(self, *parts):
        return os.path.join(self.view, *parts)

    def send(self, packets):
        self.feed.send(packets)

    def as_rcvd(self):
        try:
            with open(self.path("zdn/log/AsRcvd.log")) as f:
                return [line.split() for line in f.read().splitlines() if line and not line.startswith("Deframer")]
        except FileNotFoundError:
            return []


def bound_addresses(protocol, port):
    """Local addresses (hex, as the kernel lists them) of sockets on port."""
    with open("/proc/net/" + protocol) as f:
        rows = [line.split() for line in f.read().splitlines()[1:]]
    return [row[1].split(":")[0] for row in rows if int(row[1].split(":")[1], 16) == port]


class Messages(DeframerCase):

    def test_message_for_this_unit_is_forwarded(self):
        self.start()
        self.assertEqual(bound_addresses("udp", self.feed_port), ["0100007F"], "the input listens on loopback only")
        self.send(vw.message_packets(1, HERE, "HO us.tab", data_type=7, expiration=1234567))
        self.assertEqual(self.server.wait_messages(1), [msg_line("GAZ033", 7, 1234567, "HO us.tab")])

    def test_dropped_packets_do_not_reach_the_server(self):
        self.start()
        good = vw.message_packets(9, HERE, "good")
        foreign = vw.message_packets(2, ELSEWHERE, "foreign")
        damaged = vw.message_packets(3, HERE, "damaged")
        damaged[1] = vw.corrupt_crc(damaged[1])
        cut = vw.message_packets(4, HERE, "cut")
        cut[1] = vw.truncate(cut[1], 14)  # its CRC cut off
        shorter = vw.message_packets(10, HERE, "shorter")
        shorter[1] = shorter[1]._replace(raw=vw.with_crc(shorter[1].raw[:8]))  # a sound CRC, half a header
        short_header = [vw.feed_packet(5, 0, vw.CMD_ADDRESS | vw.CMD_FINAL, b"abc"),
                        vw.feed_packet(5, 1, vw.CMD_FINAL, b"x")]
        beyond = vw.message_packets(6, HERE, "beyond")
        raw = bytearray(beyond[1].raw[:-2])
        raw[0:2] = (400).to_bytes(2, "big")  # data length past the packet's end
        beyond[1] = beyond[1]._replace(raw=vw.with_crc(bytes(raw)))
        not_address = [vw.feed_packet(7, 0, vw.CMD_FINAL, vw.msg_header() + HERE.encode())]
        gap = vw.drop(vw.message_packets(8, HERE, "x" * 1200), 2)
        for packets in (foreign, damaged, cut, shorter, short_header, beyond, not_address, gap, good):
            self.send(packets)
        self.assertEqual(self.server.wait_messages(1), [msg_line("GAZ033", 0, 0, "good")])
        for text in ("pkt->CheckCRC() failed", "shorter than its header", "data shorter than its length",
                     "address shorter than its message header", "Command seq 0 is not address!"):
            self.err.wait_for(text)
        self.out.wait_for(".")

    def test_address_over_packets(self):
        self.start()
        body = "y" * 700
        self.send(vw.message_packets(11, HERE + " ; SELECT ALL", body, pieces=3, data_type=3))
        # Sequence 2 before 1: the address is given up when the body starts.
        late = vw.message_packets(12, HERE, "late", pieces=2)
        self.send(vw.reorder(late, [0, 2, 1]))
        self.send(vw.message_packets(13, HERE, "after", pieces=2))
        self.assertEqual(self.server.wait_messages(2), [msg_line("", 3, 0, body), msg_line("GAZ033", 0, 0, "after")])
        self.err.wait_for("Command address split but not completed!")

    def test_repeated_first_packet_is_ignored(self):
        self.start()
        packets = vw.message_packets(14, HERE, "once")
        self.send(vw.duplicate(packets, 0))
        self.send(vw.message_packets(15, HERE, "twice"))
        self.assertEqual(self.server.wait_messages(2), [msg_line("GAZ033", 0, 0, "once"),
                                                        msg_line("GAZ033", 0, 0, "twice")])


class CaptureFiles(DeframerCase):
    """The raw capture file is the deframer's own: whatever stands at its name
    is replaced, never written through; a playback file is read only as a
    plain file at its name."""

    def test_capture_replaces_what_stands_at_its_name(self):
        target = self.path("zdn", "data", "kept.txt")
        with open(target, "w") as f:
            f.write("kept")
        capture = os.path.join(self.work, "cap.tmp")
        for planted in ("fifo", "link"):
            with self.subTest(planted=planted):
                if planted == "fifo":
                    os.mkfifo(capture)
                else:
                    os.symlink(target, capture)
                self.start("-p", "udp", "-o", "1", register=False)
                # Three packets pass the capture's one kilobyte; the run ends.
                self.send(vw.message_packets(1, HERE, "x" * 1200))
                self.assertEqual(self.deframer.wait(timeout=LIMIT), 0)
                with open(capture, "rb") as f:
                    captured = f.read()
                self.assertTrue(stat.S_ISREG(os.lstat(capture).st_mode))
                self.assertEqual((captured[:2], captured[-2:]), (b"\x16\x16", b"\x17\x17"))
                self.assertGreaterEqual(len(captured), 1024)
                with open(target) as f:
                    self.assertEqual(f.read(), "kept")
                os.remove(capture)

    def test_playback_does_not_follow_a_link(self):
        playback = self.path("zdn", "data", "cap.txt")
        with open(playback, "wb"):
            pass
        os.symlink(playback, os.path.join(self.work, "linked.txt"))
        for name, opened in ((playback, True), ("linked.txt", False)):
            with self.subTest(name=name):
                self.start("-p", "udp", "-c", name, register=False)
                if opened:
                    self.out.wait_for("Playback file %s opened." % name)
                else:
                    self.err.wait_for("Playback file %s could not be opened." % name)
                self._end_deframer(self.deframer)


class Queues(DeframerCase):
    server_options = ("-a", "NONE")

    def queued(self, *ids):
        for message_id in ids:
            self.out.wait_for("DF|Queued message %d " % message_id)

    def test_urgent_first_and_one_message_per_answer(self):
        self.start()
        self.send(vw.message_packets(21, HERE, "normal 1"))
        self.send(vw.message_packets(22, HERE, "normal 2"))
        self.send(vw.message_packets(23, HERE, "urgent", data_type=-5))
        self.queued(21, 22, 23)
        for wrong in ("WRONG TARGET", "WRONG TEXT"):
            self.server.control(wrong)
        self.server.control("RA")
        self.assertEqual(self.server.wait_messages(1), [msg_line("GAZ033", -5, 0, "urgent")])
        # Had the wrong answers released messages, the normal ones would be
        # out before this later urgent one.
        self.send(vw.message_packets(24, HERE, "urgent 2", data_type=-5))
        self.queued(24)
        self.server.control("RA")
        self.assertEqual(self.server.wait_messages(2)[1], msg_line("GAZ033", -5, 0, "urgent 2"))
        self.server.control("RA")
        self.server.control("RA")
        self.assertEqual(self.server.wait_messages(4)[2:], [msg_line("GAZ033", 0, 0, "normal 1"),
                                                            msg_line("GAZ033", 0, 0, "normal 2")])

    def test_on_air_holds_normal_messages(self):
        self.start()
        self.send(vw.message_packets(31, HERE, "normal"))
        self.queued(31)
        self.server.control("RC")
        self.send(vw.message_packets(32, HERE, "urgent", data_type=-1))
        self.assertEqual(self.server.wait_messages(1), [msg_line("GAZ033", -1, 0, "urgent")])
        self.server.control("RC")
        self.send(vw.message_packets(33, HERE, "urgent 2", data_type=-1))
        self.assertEqual(self.server.wait_messages(2)[1], msg_line("GAZ033", -1, 0, "urgent 2"))
        self.server.control("RA")
        self.assertEqual(self.server.wait_messages(3)[2], msg_line("GAZ033", 0, 0, "normal"))

    def test_server_drop_reregisters_and_keeps_the_queue(self):
        self.start()
        self.send(vw.message_packets(41, HERE, "kept"))
        self.queued(41)
        self.server.control("DROP")
        self.server.out.wait_for("REGISTER DEFRAMER", 2)
        self.server.control("RA")
        self.assertEqual(self.server.wait_messages(1), [msg_line("GAZ033", 0, 0, "kept")])
        self.err.wait_for("DF|### ERROR: Read dropped out with: ")


def content(size, seed=1):
    return bytes((i * 7 + seed) % 251 for i in range(size))


class TransferCase(DeframerCase):

    def target(self, name):
        return "/zdn/data/" + name

    def read(self, name):
        with open(self.path("zdn/data", name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(self.path("zdn/data", name))

    def marker(self, n):
        """A later plain message: once it is through, everything before it is."""
        self.send(vw.message_packets(1000 + n, HERE, "marker %d" % n))
        self.server.out.wait_for("marker %d]" % n)


class Transfers(TransferCase):

    def test_class_b_in_order(self):
        self.start()
        data = content(1200)
        packets = vw.transfer_packets(51, HERE, self.target("b.dat"), data, "B")
        self.send(packets)
        self.server.wait_messages(1)
        self.assertEqual(self.read("b.dat"), data)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("zdn/data/b.dat")).st_mode), 0o754)
        self.assertFalse(self.exists("b.dat.xfer") or self.exists("b.dat.logA"))
        self.assertEqual(self.server.messages()[0].split(" data=")[1][1:5], "=/zd")

    def test_class_b_with_a_lost_packet_leaves_nothing(self):
        self.start()
        packets = vw.transfer_packets(52, HERE, self.target("lost.dat"), content(1500), "B")
        self.send(vw.drop(packets, 3))  # just before the final packet
        self.send(vw.duplicate(vw.transfer_packets(53, HERE, self.target("dup.dat"), content(1500), "B"), 3))
        self.marker(1)
        self.assertEqual(len(self.server.messages()), 2)
        self.assertFalse(self.exists("lost.dat") or self.exists("lost.dat.xfer"))
        self.assertEqual(self.read("dup.dat"), content(1500))

    def test_class_a_out_of_order(self):
        self.start()
        data = content(1800)
        packets = vw.transfer_packets(61, HERE, self.target("a.dat"), data, "A")
        first = packets[2].sequence
        order = [0, 1, first, first + 2, first + 1, first + 3]
        self.send(vw.reorder(packets, order))
        self.server.wait_messages(1)
        self.marker(1)  # the message is destroyed once it went out
        self.assertEqual(self.read("a.dat"), data)
        self.assertFalse(self.exists("a.dat.xfer") or self.exists("a.dat.logA"))
        entries = self.as_rcvd()
        self.assertEqual(len(entries), 1)
        self.assertEqual(entries[0][:2], ["1", "1"])
        self.assertEqual(entries[0][-1], self.target("a.dat.xfer"))

    def test_class_a_lost_segment_then_resume(self):
        self.start()
        data = content(1800)
        packets = vw.transfer_packets(62, HERE, self.target("r.dat"), data, "A")
        first = packets[2].sequence
        self.send(vw.drop(packets, first + 2))
        self.marker(1)
        self.assertEqual(self.server.messages(), [msg_line("GAZ033", 0, 0, "marker 1")])
        status = vw.read_status(self.path("zdn/data/r.dat.logA"))
        self.assertEqual(status.segments, bytes([1, 1, 0, 0x81]))
        self.assertEqual((status.state, status.checksum, status.name), (0, vw.checksum(data), self.target("r.dat.xfer")))
        self.assertTrue(self.exists("r.dat.xfer"))
        self.assertEqual(self.as_rcvd()[0][:2], ["1", "0"])
        # The second transmission has junk in every segment but the lost one:
        # segments already received are not written again.
        junk = bytearray(content(1800, seed=9))
        junk[2 * 498:3 * 498] = data[2 * 498:3 * 498]
        again = vw.transfer_packets(63, HERE, self.target("r.dat"), bytes(junk), "A", check=vw.checksum(data))
        self.send(again)
        self.server.wait_messages(2)
        self.marker(2)
        self.assertEqual(self.read("r.dat"), data)
        self.assertFalse(self.exists("r.dat.logA"))
        self.assertEqual(self.as_rcvd()[-1][:2], ["1", "1"])

    def test_class_a_changed_checksum_starts_again(self):
        self.start()
        old = content(1800)
        self.send(vw.drop(vw.transfer_packets(64, HERE, self.target("c.dat"), old, "A"), 3))
        self.marker(1)
        new = content(600, seed=5)
        self.send(vw.transfer_packets(65, HERE, self.target("c.dat"), new, "A"))
        self.server.wait_messages(2)
        self.assertEqual(self.read("c.dat"), new)
        self.out.wait_for("BuildNexo::OpenEStoreFile| TRUNCATED " + self.target("c.dat.logA"))

    def test_class_a_duplicate_transfer_replaces_the_pending_one(self):
        self.start()
        data = content(1200)
        pending = vw.transfer_packets(66, HERE, self.target("d.dat"), data, "A")
        self.send(pending[:-1])  # no final packet: still being assembled
        self.marker(1)
        self.send(vw.duplicate(vw.transfer_packets(67, HERE, self.target("d.dat"), data, "A"), 3))
        self.server.wait_messages(2)
        self.assertEqual(self.read("d.dat"), data)
        self.out.wait_for("Deleting BuildNexo with pending EStoreFileName=" + self.target("d.dat.xfer"))
        self.marker(2)
        self.assertEqual([e[:2] for e in self.as_rcvd()], [["1", "0"], ["1", "1"]])

    def test_class_a_expired_transfer_is_cleaned_up(self):
        data = content(1200)
        name = self.target("e.dat.xfer")
        with open(self.path("zdn/data/e.dat.logA"), "wb") as f:
            f.write(vw.status_header(vw.checksum(data), start=1000, expire=2000, name=name) + b"\x01")
        self.start()
        pending = vw.transfer_packets(71, HERE, self.target("e.dat"), data, "A")
        self.send(pending[:-1])
        self.marker(1)
        self.assertTrue(self.exists("e.dat.xfer"))
        self.send(vw.transfer_packets(72, HERE, self.target("other.dat"), content(10), "A"))
        self.server.wait_messages(2)
        self.marker(2)
        self.assertFalse(self.exists("e.dat.xfer") or self.exists("e.dat.logA"))
        self.assertEqual(self.as_rcvd()[0][:2] + self.as_rcvd()[0][3:5], ["1", "2", "2000", "1000"])
        self.assertEqual(self.read("other.dat"), content(10))

    def test_unusable_names_are_not_forwarded(self):
        self.start()
        self.send(vw.transfer_packets(73, HERE, "../escape.dat", content(10), "B"))
        self.send(vw.transfer_packets(74, HERE, "n" * 251, content(10), "A"))
        self.send(vw.transfer_packets(75, HERE, "", content(10), "B", description="no name here"))
        self.marker(1)
        self.assertEqual(self.server.messages(), [msg_line("GAZ033", 0, 0, "marker 1")])
        self.err.wait_for("refused target name")
        self.assertEqual([f for f in os.listdir(self.work) if "nnnn" in f], [])
        self.assertFalse([f for f in os.listdir(self.root) if f.startswith("escape")])

    def test_relative_names_are_written_only_from_a_working_folder_inside_the_root(self):
        outside = tempfile.TemporaryDirectory(prefix="vekoutside.")
        self.addCleanup(outside.cleanup)
        self.start(cwd=outside.name)
        self.send(vw.transfer_packets(76, HERE, "rel.dat", content(10), "B"))
        self.send(vw.transfer_packets(77, HERE, self.target("abs.dat"), content(10), "B"))
        self.marker(1)
        self.assertEqual([f for f in os.listdir(outside.name) if f.startswith("rel.dat")], [])
        self.assertEqual(self.read("abs.dat"), content(10))

    def test_text_after_the_first_file_packet_cannot_change_the_target(self):
        os.makedirs(self.path("zdn/data/sub"))
        self.start()
        data = content(900)
        # The name is checked at the first file packet; a later plain packet
        # of the same message lengthens the description behind it.
        for message_id, name, later in ((76, "g.dat", ".evil"), (77, "sub", "/../../escaped.dat")):
            packets = vw.address_packets(message_id, HERE)
            seq = len(packets)
            packets += [vw.feed_packet(message_id, seq, 0, ("=" + self.target(name)).encode()),
                        vw.feed_packet(message_id, seq + 1, vw.CMD_ESTORE, data[:498]),
                        vw.feed_packet(message_id, seq + 2, 0, later.encode()),
                        vw.feed_packet(message_id, seq + 3, vw.CMD_ESTORE | vw.CMD_FINAL, data[498:])]
            self.send(packets)
        self.marker(1)
        self.assertEqual(self.read("g.dat"), data)
        self.assertFalse(self.exists("g.dat.evil"))
        self.assertFalse(os.path.exists(self.path("zdn/escaped.dat")))
        self.assertEqual(os.listdir(self.path("zdn/data/sub")), [])
        self.err.wait_for("error renaming file: ")  # "sub" is a folder


class PlantedNames(TransferCase):
    """Links and FIFOs planted at the names a transfer writes: a 0600 file
    outside the root and the record database stand behind them."""

    def setUp(self):
        super().setUp()
        outside = tempfile.TemporaryDirectory(prefix="vekoutside.")
        self.addCleanup(outside.cleanup)
        self.outside = os.path.join(outside.name, "private")
        with open(self.outside, "wb") as f:
            f.write(b"outside the root\n")
        os.chmod(self.outside, 0o600)
        self.database = next(self.path("zdn/dif", f) for f in sorted(os.listdir(self.path("zdn/dif")))
                             if f.startswith("vek_dif."))

    def plant(self, name, kind):
        at = self.path("zdn/data", name)
        if kind == "link":
            os.symlink(self.outside, at)
        elif kind == "hard link":
            os.link(self.outside, at)
        elif kind == "database":
            os.link(self.database, at)
        else:
            os.mkfifo(at)

    def untouched(self):
        def state(path):
            with open(path, "rb") as f:
                return os.lstat(path).st_mode, f.read()
        return {path: state(path) for path in (self.outside, self.database)}

    def test_planted_work_names_are_made_anew(self):
        before = self.untouched()
        self.start()
        cases = [(file_class, suffix, kind) for file_class, suffixes in (("A", (".xfer", ".logA")), ("B", (".xfer",)))
                 for suffix in suffixes for kind in ("link", "hard link", "database", "fifo")]
        cases.append(("B", "", "link"))  # at the delivery name itself
        for n, (file_class, suffix, kind) in enumerate(cases):
            with self.subTest(file_class=file_class, at=suffix, kind=kind):
                name = "p%d.dat" % n
                self.plant(name + suffix, kind)
                data = content(1200, seed=n)
                self.send(vw.transfer_packets(200 + n, HERE, self.target(name), data, file_class))
                self.marker(n)  # the next file and message still come
                self.assertEqual(self.read(name), data)
                self.assertEqual(os.lstat(self.path("zdn/data", name)).st_mode, stat.S_IFREG | 0o754)
                self.assertEqual(self.untouched(), before)
                self.assertFalse(self.exists(name + ".xfer") or self.exists(name + ".logA"))
        got = subprocess.run([DIFREC, "get", "loc_0000000_zone"], env=self.env(), capture_output=True, timeout=30)
        self.assertIn(b"GAZ033", got.stdout)

    def test_transfer_file_replaced_while_put_aside(self):
        self.start()
        data = content(1800)
        packets = vw.transfer_packets(250, HERE, self.target("w.dat"), data, "A")
        self.send(packets[:-1])
        # Another transfer's packets put this one's files aside.
        self.send(vw.transfer_packets(252, HERE, self.target("o.dat"), content(10), "A"))
        self.marker(1)
        self.assertEqual(self.read("o.dat"), content(10))
        os.remove(self.path("zdn/data/w.dat.xfer"))
        self.plant("w.dat.xfer", "hard link")
        self.send(packets[-1:])
        self.err.wait_for("BuildNexo::TakeUpFiles|fopen failed for file [%s]" % self.target("w.dat.xfer"))
        self.marker(2)
        self.assertFalse(self.exists("w.dat"))
        # Sent again, the file is received whole: the status file's segments
        # went with the file they were written to.
        self.send(vw.transfer_packets(251, HERE, self.target("w.dat"), data, "A"))
        self.marker(3)
        self.assertEqual(self.read("w.dat"), data)
        self.assertEqual(self.untouched()[self.outside], (stat.S_IFREG | 0o600, b"outside the root\n"))

    def test_record_database_files_are_not_targets(self):
        os.symlink("../dif", self.path("zdn/data/db"))
        os.makedirs(self.path("zdn/bin"))
        files = sorted(os.listdir(self.path("zdn/dif")))
        self.assertTrue({"vek_dif.dat", "vek_dif.dat-lock", "vek_dif.lock"} <= set(files), files)

        def database():
            # The readers' tables in LMDB's own lock files change with every
            # reader; the data, the indexes and the list of files must not.
            kept = {}
            for f in sorted(os.listdir(self.path("zdn/dif"))):
                with open(self.path("zdn/dif", f), "rb") as stream:
                    kept[f] = stream.read() if not f.endswith("-lock") else None
            return kept
        before = database()
        self.start()
        targets = ["/zdn/dif/" + f for f in files] + ["/zdn/dif/vek_dif", "/zdn/data/db/vek_dif.dat"]
        for n, target in enumerate(targets):
            for file_class in ("A", "B"):
                self.send(vw.transfer_packets(300 + 2 * n + (file_class == "B"), HERE, target, content(600), file_class))
        program = content(700, seed=3)
        self.send(vw.transfer_packets(299, HERE, "/zdn/bin/newprog", program, "B"))
        self.marker(1)
        delivered = [m for m in self.server.messages() if "marker" not in m]
        self.assertEqual(len(delivered), 1)
        self.assertIn("data=[=/zdn/bin/newprog ", delivered[0])
        self.err.wait_for("]: a file of the record database", 2 * len(targets))
        self.assertEqual(database(), before)
        with open(self.path("zdn/bin/newprog"), "rb") as f:
            self.assertEqual(f.read(), program)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("zdn/bin/newprog")).st_mode), 0o754)
        got = subprocess.run([DIFREC, "get", "loc_0000000_zone"], env=self.env(), capture_output=True, timeout=30)
        self.assertIn(b"GAZ033", got.stdout)


class FullDisk(TransferCase):
    """The root on a small file system of its own, filled to a few free pages
    while transfers come: what reaches a target is the file sent or nothing,
    the status file marks only segments that are on disk, and nothing damaged
    is announced. The file system is a tmpfs mounted in a private mount
    namespace that a holder process keeps; the programs run in it and the test
    reaches its files through the holder's root, so the machine's own mounts
    never change."""

    SIZE = 19920  # 40 segments, 5 pages

    def prepare_root(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs in a private mount namespace needs root")
        if not (shutil.which("unshare") and shutil.which("nsenter")):
            self.skipTest("unshare and nsenter are needed for a private mount namespace")
        holder = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                   'mount -t tmpfs -o size=8m,mode=0755 vekfull "$0" && echo mounted && exec cat',
                                   self.root], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if holder.stdout.readline() != b"mounted\n":
            holder.stdin.close()
            why = holder.stderr.read().decode(errors="replace").strip()
            holder.wait(timeout=30)
            self.skipTest("no private mount namespace with a tmpfs: " + why)
        self.addCleanup(self._end_holder, holder)
        self.holder = holder
        self.view = "/proc/%d/root%s" % (holder.pid, self.root)

    @staticmethod
    def _end_holder(holder):
        holder.stdin.close()  # cat ends, and the namespace with its tmpfs goes
        holder.wait(timeout=30)
        holder.stdout.close()
        holder.stderr.close()

    def command(self, argv, cwd):
        return ["nsenter", "-t", str(self.holder.pid), "-m", "-W", cwd or self.root, *argv], None

    def free_pages(self):
        st = os.statvfs(self.path())
        return st.f_bfree * st.f_frsize // 4096

    def fill(self, pages):
        """Fills the file system, then gives back the given number of pages.
        The receiver lets go of a finished transfer's files a little after its
        marker went through, so a page may come free meanwhile: the file
        system is filled again until the free pages are the ones given back."""
        deadline = time.monotonic() + LIMIT
        while True:
            fd = os.open(self.path("filler"), os.O_WRONLY | os.O_CREAT | os.O_APPEND)
            try:
                while True:
                    os.write(fd, bytes(65536 if self.free_pages() > 16 else 4096))
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
            finally:
                os.close(fd)
            os.truncate(self.path("filler"), os.path.getsize(self.path("filler")) // 4096 * 4096 - pages * 4096)
            if self.free_pages() == pages or time.monotonic() > deadline:
                break
        self.assertEqual(self.free_pages(), pages)

    def check_marked_segments_are_on_disk(self, name, data):
        """Every segment the status file marks received holds its bytes."""
        try:
            status = vw.read_status(self.path("zdn/data", name + ".logA"))
        except (FileNotFoundError, struct.error):
            return 0
        written = self.read(name + ".xfer") if self.exists(name + ".xfer") else b""
        marked = [i for i, flag in enumerate(status.segments) if flag & 1]
        for i in marked:
            self.assertEqual(written[i * 498:(i + 1) * 498], data[i * 498:(i + 1) * 498],
                             "segment %d marked received but not on disk" % i)
        return len(marked)

    def announced(self, name):
        return [m for m in self.server.messages() if ("=" + self.target(name) + " ") in m]

    def test_a_segment_past_what_the_disk_holds_is_not_written(self):
        self.start()
        data = content(996)
        packets = vw.transfer_packets(390, HERE, self.target("far.bin"), data, "A")
        far = packets[-1].sequence + 100000  # a file of 50 MB on a file system of 8
        packets[-1] = vw.feed_packet(390, far, vw.CMD_ESTORE | vw.CMD_CLASS_A | vw.CMD_FINAL, data[498:])
        self.send(packets)
        self.marker(1)
        self.assertEqual(os.path.getsize(self.path("zdn/data/far.bin.xfer")), 498)
        self.assertEqual(vw.read_status(self.path("zdn/data/far.bin.logA")).segments, b"\x01")
        self.assertEqual(self.announced("far.bin"), [])
        self.err.wait_for("BuildNexo::AddFileData| segment 100001 of [%s] lies past what the disk holds"
                          % self.target("far.bin.xfer"))

    def test_transfers_through_a_full_disk(self):
        self.start()
        warm = content(1000, seed=7)  # makes the as-received log, so its page is taken
        self.send(vw.transfer_packets(400, HERE, self.target("warm.bin"), warm, "A"))
        self.server.wait_messages(1)
        self.assertEqual(self.read("warm.bin"), warm)
        n = 0
        for file_class in ("A", "B"):
            for pages in (1, 2, 3, 5):
                n += 1
                with self.subTest(file_class=file_class, free_pages=pages):
                    name = "t%d.bin" % n
                    data = content(self.SIZE, seed=n)
                    self.fill(pages)
                    self.send(vw.transfer_packets(400 + 2 * n, HERE, self.target(name), data, file_class))
                    self.marker(2 * n)
                    if self.exists(name) or pages * 4096 - (file_class == "A") * 4096 >= self.SIZE:
                        # It fitted: whole, and announced once.
                        self.assertEqual(self.read(name), data)
                        self.assertEqual(len(self.announced(name)), 1)
                        os.remove(self.path("filler"))
                        continue
                    self.assertEqual(self.announced(name), [])
                    if file_class == "A":
                        self.assertLess(self.check_marked_segments_are_on_disk(name, data), 40)
                    else:
                        self.assertFalse(self.exists(name + ".xfer"), "a failed class-B file stays")
                        self.err.wait_for("BuildNexo::CloseEStoreFile| [%s] is not whole; not delivered"
                                          % self.target(name + ".xfer"))
                    os.remove(self.path("filler"))
                    self.send(vw.transfer_packets(401 + 2 * n, HERE, self.target(name), data, file_class))
                    self.marker(2 * n + 1)
                    self.assertEqual(self.read(name), data, "the file delivered once space came back")
                    self.assertEqual(len(self.announced(name)), 1)


class WriteRefusedAfterTheClaim(TransferCase):
    """The transfer file's writes fail although its claim fits the disk: the
    receiver's file size is held (its size-limit signal ignored, as a full
    disk gives the write error alone). Only the segments on disk are marked
    received, and the rest comes with a later transmission."""

    LIMIT_BYTES = 8192  # segments 0 to 15 fit (7968 bytes); 16 fits in part

    def command(self, argv, cwd):
        return ["sh", "-c", 'trap "" XFSZ; exec "$0" "$@"', *argv], cwd

    def test_a_segment_whose_write_fails_is_not_marked(self):
        self.start()
        soft, hard = resource.prlimit(self.deframer.pid, resource.RLIMIT_FSIZE)
        resource.prlimit(self.deframer.pid, resource.RLIMIT_FSIZE, (self.LIMIT_BYTES, hard))
        data = content(19920, seed=5)  # 40 segments
        self.send(vw.transfer_packets(500, HERE, self.target("held.bin"), data, "A"))
        self.marker(1)
        self.err.wait_for("fwrite for m_pEStoreFile FAILED. segment 16: File too large")
        self.assertFalse(self.exists("held.bin"), "a file with segments missing was delivered")
        self.assertFalse(any("=" + self.target("held.bin") + " " in m for m in self.server.messages()))
        status = vw.read_status(self.path("zdn/data/held.bin.logA"))
        self.assertEqual([i for i, flag in enumerate(status.segments) if flag & 1], list(range(16)))
        self.assertEqual(self.read("held.bin.xfer")[:16 * 498], data[:16 * 498])
        # Room again: the next transmission writes what is missing.
        resource.prlimit(self.deframer.pid, resource.RLIMIT_FSIZE, (soft, hard))
        self.send(vw.transfer_packets(501, HERE, self.target("held.bin"), data, "A"))
        self.marker(2)
        self.assertEqual(self.read("held.bin"), data)
        self.assertEqual(sum("=" + self.target("held.bin") + " " in m for m in self.server.messages()), 1)


class OverTcp(Transfers):
    protocol = "tcp"

    def test_feed_connection_comes_back(self):
        self.start()
        self.assertEqual(set(bound_addresses("tcp", self.feed_port)), {"0100007F"})
        self.send(vw.message_packets(81, HERE, "first"))
        self.server.wait_messages(1)
        self.feed.close()
        self.out.wait_for("DF|Feed connection closed.$")
        self.feed = vw.open_feed("tcp", self.feed_port)
        self.send(vw.message_packets(82, HERE, "second"))
        self.assertEqual(self.server.wait_messages(2)[1], msg_line("GAZ033", 0, 0, "second"))
        # A new connection while one is open takes its place.
        newer = vw.open_feed("tcp", self.feed_port)
        self.addCleanup(newer.close)
        newer.send(vw.message_packets(83, HERE, "third"))
        self.assertEqual(self.server.wait_messages(3)[2], msg_line("GAZ033", 0, 0, "third"))
        self.out.wait_for("DF|Feed connection replaced.$")


class UnfinishedOverTcp(DeframerCase):
    protocol = "tcp"  # no datagram is lost, however fast they come

    def test_unfinished_messages_are_bounded(self):
        self.start()
        limit = 1024
        unfinished = [vw.message_packets(1000 + i, HERE, "u%d" % i, pieces=2) for i in range(limit + 1)]
        self.send([packet for packets in unfinished for packet in packets[:-1]])
        self.err.wait_for("Unfinished message 1000 given up$")
        # The oldest is gone; the newest still completes.
        self.send(unfinished[0][-1:] + unfinished[-1][-1:])
        self.assertEqual(self.server.wait_messages(1), [msg_line("GAZ033", 0, 0, "u%d" % limit)])

    def rss_kb(self):
        with open("/proc/%d/status" % self.deframer.pid) as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))

    def marker(self, n):
        self.send(vw.message_packets(5000 + n, HERE, "marker %d" % n))
        self.server.out.wait_for("marker %d]" % n)

    def test_a_message_that_never_ends_is_given_up(self):
        self.start()
        self.marker(1)
        before = self.rss_kb()
        # 12 MB of body packets, none of them final.
        packets = vw.message_packets(2000, HERE, bytes(24000 * vw.FEED_DATA))[:-1]
        for i in range(0, len(packets), 2000):
            self.send(packets[i:i + 2000])
        self.marker(2)
        self.err.wait_for("DF|VEKDeframerClass|Message 2000 longer than 1048576 bytes given up$")
        # Under AddressSanitizer freed memory is held back to catch late uses,
        # so the resident size says nothing there.
        if not SANITIZED:
            self.assertLess(self.rss_kb() - before, 6 * 1024, "kilobytes grown")

    def test_bytes_in_assembly_are_bounded(self):
        self.put_record("c_max_message_bytes", "3000")
        self.put_record("c_max_assembly_bytes", "5000")
        self.start()
        # One message alone longer than 3000 bytes.
        self.send(vw.message_packets(3003, HERE, "3" * 3500))
        self.err.wait_for("Message 3003 longer than 3000 bytes given up$")
        # Three messages of 1992 bytes so far: the third passes 5000 bytes
        # in all, and the oldest is given up for it.
        started = {i: vw.message_packets(3000 + i, HERE, "%d" % i * 2000) for i in range(3)}
        for packets in started.values():
            self.send(packets[:-1])
        self.err.wait_for("Unfinished message 3000 given up$")
        for packets in started.values():
            self.send(packets[-1:])
        self.marker(1)
        self.assertEqual(self.server.messages(), [msg_line("GAZ033", 0, 0, "1" * 2000),
                                                  msg_line("GAZ033", 0, 0, "2" * 2000),
                                                  msg_line("GAZ033", 0, 0, "marker 1")])
        self.out.wait_for("read DifEntry c_max_assembly_bytes=5000")

    def test_limits_outside_their_ranges_keep_their_defaults(self):
        for key, value in (("c_max_message_bytes", "9" * 250), ("c_max_assembly_bytes", "511"),
                           ("c_max_estore_age", "-4294967296"), ("c_max_as_rcvd_log_age", "1e308")):
            self.put_record(key, value)
        self.start()
        for key, value in (("c_max_message_bytes", "9" * 250), ("c_max_assembly_bytes", "511"),
                           ("c_max_estore_age", "-4294967296")):
            self.out.wait_for("DifEntry %s=%s out of range" % (key, value))
        self.out.wait_for("Defaulting to kMaxAssemblyBytes")
        # An age is read as an integer: "1e308" is 1 day.
        self.out.wait_for("read DifEntry c_max_as_rcvd_log_age=1\n")

    def test_unfinished_transfers_hold_no_files(self):
        self.start()
        limit = 64
        resource.prlimit(self.deframer.pid, resource.RLIMIT_NOFILE, (limit, limit))
        self.marker(0)
        fds = len(os.listdir("/proc/%d/fd" % self.deframer.pid))
        # Hundreds of transfers that never end, confirmed and plain.
        for i in range(300):
            name = "/zdn/data/u%03d.dat" % i
            packets = vw.transfer_packets(4000 + i, HERE, name, content(1000), "A" if i % 4 else "B")
            self.send(packets[:-1])
        self.marker(1)
        self.assertLessEqual(len(os.listdir("/proc/%d/fd" % self.deframer.pid)), fds + 2)
        # A valid transfer gets through.
        self.send(vw.transfer_packets(4999, HERE, "/zdn/data/valid.dat", content(1200), "A"))
        self.marker(2)
        with open(self.path("zdn/data/valid.dat"), "rb") as f:
            self.assertEqual(f.read(), content(1200))
        # The confirmed ones wait on disk for a later transmission.
        self.assertTrue(os.path.exists(self.path("zdn/data/u001.dat.logA")))


def core_scenario():
    """A foreign message, a damaged one, one for this unit and a class-B file."""
    damaged = vw.message_packets(102, HERE, "damaged")
    damaged[1] = vw.corrupt_crc(damaged[1])
    return (vw.message_packets(101, ELSEWHERE, "foreign") + damaged
            + vw.message_packets(103, HERE, "HO us.tab", data_type=4, expiration=77)
            + vw.transfer_packets(104, HERE, "/zdn/data/core.dat", content(1200), "B"))


class CoreOverLinks(DeframerCase):
    """The core scenario over the dialled serial line and over the card."""

    def check_core(self):
        self.assertEqual(self.server.wait_messages(2)[0], msg_line("GAZ033", 4, 77, "HO us.tab"))
        with open(self.path("zdn/data/core.dat"), "rb") as f:
            self.assertEqual(f.read(), content(1200))
        self.err.wait_for("pkt->CheckCRC() failed")

    @unittest.skipUnless(MODEMSIM, "VEK_MODEMSIM not set")
    def test_over_a_dialled_serial_line(self):
        for name, text in (("Systems", "feedhost Any ACU 9600 5551234 login\n"),
                           ("Devices", "ACU ttyM0 - 9600 hayes\n"),
                           ("Dialers", 'hayes =,-, "" ATZ OK ATDT\\T CONNECT\n')):
            with open(os.path.join(self.work, name), "w") as f:
                f.write(text)
        os.makedirs(self.path("dev"))
        modem = subprocess.Popen([MODEMSIM, "-l", self.path("dev/ttyM0"), "-n", "5551234"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, preexec_fn=vw.ending_with_test())
        self.addCleanup(self._end_modem, modem)
        self.assertEqual(modem.stdout.readline(), b"READY\n")
        line_out = Output(modem.stdout)  # what the receiver sends down the line
        self.start("-p", "slp", "-a", "feedhost")
        line_out.wait_for("\r")  # the dialled number's line end: the call is up
        modem.stdin.write(b"line noise" + vw.flag_stream(core_scenario()))
        modem.stdin.flush()
        self.check_core()

    @staticmethod
    def _end_modem(modem):
        modem.stdin.close()
        try:
            modem.wait(timeout=10)
        except subprocess.TimeoutExpired:
            modem.kill()
            modem.wait()
        modem.stdout.close()

    @unittest.skipUnless(CARDDRV, "VEK_CARDDRV not set")
    def test_over_the_synchronous_card(self):
        feed_file = self.path("feed.bin")
        with open(feed_file, "wb") as f:
            f.write(vw.flag_stream(core_scenario()))
        os.makedirs(self.path("dev/psc"))
        card = subprocess.Popen([CARDDRV, "-p", self.path("dev/psc/wan01"), "-l", self.path("card.log"),
                                 "-f", feed_file, "-c", "100,512,7"], stdout=subprocess.PIPE, env=self.env(),
                                 preexec_fn=vw.ending_with_test())
        self.addCleanup(self._end_card, card)
        self.assertEqual(card.stdout.readline(), b"READY\n")
        self.start("-p", "sync", "-d", "wan01")
        self.check_core()

    @staticmethod
    def _end_card(card):
        if card.poll() is None:
            card.terminate()
        card.wait(timeout=10)
        card.stdout.close()


class CaptureAndPlayback(DeframerCase):

    def test_capture_writes_exactly_the_packets_sent(self):
        self.start("-p", self.protocol, "-o", "1", register=False)
        packets = vw.message_packets(91, HERE, "z" * 900) + vw.message_packets(92, HERE, "after")
        self.send(packets)
        self.assertEqual(self.deframer.wait(timeout=30), 0)
        self.out.join()
        self.assertIn("Deframer terminated normally.", self.out.text)
        with open(self.path("zdn/log/Deframer.log")) as f:
            self.assertTrue(f.read().endswith("Deframer terminated normally.\n"))
        with open(os.path.join(self.work, "cap.tmp"), "rb") as f:
            records = vw.capture_records(f.read())
        sizes = [sum(len(p.raw) for p in packets[:n]) for n in range(len(packets) + 1)]
        whole = next(n for n, size in enumerate(sizes) if size >= 1024)
        self.assertEqual(records, [p.raw for p in packets[:whole]], "up to the record that passes 1024 bytes")
        self.assertEqual(self.server.messages(), [])
        # Played back, the captured message reaches the send server.
        play = subprocess.run([DEFRAMER, "-l", "-c", "cap.tmp"], cwd=self.work, env=self.env(),
                              capture_output=True, timeout=60)
        self.assertEqual(play.returncode, 0)
        self.assertEqual(self.server.wait_messages(1), [msg_line("GAZ033", 0, 0, "z" * 900)])


class DebugModes(DeframerCase):

    def test_dump_level_prints_packets_and_needs_no_send_server(self):
        self.start("-p", "udp", "-s", "1", register=False)
        packets = vw.message_packets(111, HERE, "shown")
        packets[1] = vw.corrupt_crc(packets[1])  # no CRC check at this level
        self.send(packets)
        self.out.wait_for("DF|got msg 111 seq 1")
        self.out.wait_for("#### Cmd::Print() ")
        self.assertNotIn("REGISTER", self.server.out.text)

    def test_crc_debug_dumps_a_damaged_packet(self):
        self.start("-p", "udp", "-D")
        packets = vw.message_packets(112, HERE, "damaged")
        packets[1] = vw.corrupt_crc(packets[1])
        self.send(packets)
        self.out.wait_for("CRC dump [")
        self.out.wait_for("] DONE")


class CommandLine(unittest.TestCase):

    def test_usage(self):
        with tempfile.TemporaryDirectory(prefix="vekfeed.") as root:
            env = dict(os.environ, VEK_ROOT=root, VEK_SERVICES=os.path.join(root, "none"))
            for args in ([], ["-l"], ["-p", "foo"], ["-h"]):
                done = subprocess.run([DEFRAMER, *args], cwd=root, env=env, capture_output=True, timeout=30)
                self.assertEqual(done.returncode, 1, args)
                self.assertTrue(done.stderr.startswith(b"DF|Usage: deframer -c capturefile\n"), args)
                self.assertTrue(done.stderr.endswith(b"to cap.tmp"), args)


if __name__ == "__main__":
    unittest.main()
