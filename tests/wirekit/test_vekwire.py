"""The wire kit against the C++ classes, and the stand-in manager end to end."""

import os
import random
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import vekwire

PROBE = os.environ.get("VEK_WIRE_PROBE", "")
STAND_INS = {name: os.environ.get("VEK_" + name.upper(), "") for name in ("commgr", "sendserver", "logagent")}


def probe(*args):
    out = subprocess.run([PROBE, *map(str, args)], check=True, capture_output=True, text=True, timeout=30)
    return out.stdout.strip()


class KitFormats(unittest.TestCase):
    """The kit on the formats' own examples, without the C++ side."""

    def test_crc16_check_values(self):
        self.assertEqual(vekwire.crc16(b""), 0xFFFF)
        self.assertEqual(vekwire.crc16(b"abc"), 0x3C5F)
        self.assertEqual(vekwire.crc16(b"123456789"), 0x6EB4)
        self.assertEqual(vekwire.CRC16_TABLE[:4], [0x0000, 0x1021, 0x2042, 0x3063])
        self.assertEqual(vekwire.CRC16_TABLE[128], 0x9188)
        self.assertEqual(vekwire.CRC16_TABLE[255], 0x1EF0)
        self.assertEqual(vekwire.with_crc(b"abc"), b"abc\x3c\x5f")

    def test_acknowledgement_record(self):
        self.assertEqual(vekwire.nexo_encode(-1, "RA"),
                         bytes.fromhex("00000003 00000000 ffffffff 00000000 00000000 524100"))
        record = vekwire.nexo_decode(vekwire.nexo_encode(12, "GPI", select="x"))
        self.assertEqual((record.target, record.select, vekwire.nexo_text(record)), (12, "x", "GPI"))
        with self.assertRaises(ValueError):
            vekwire.nexo_decode(bytes.fromhex("00000064") + bytes(16))

    def test_cmd_example(self):
        raw = vekwire.cmd_encode(2, 7, 5, vekwire.CMD_ESTORE | vekwire.CMD_FINAL, b"xyz")
        self.assertEqual(raw, bytes.fromhex("0003 0002 00000007 11000005") + b"xyz")
        cmd = vekwire.cmd_decode(raw)
        self.assertEqual((cmd.sequence, cmd.flags, cmd.data), (5, 0x11000000, b"xyz"))

    def test_fragment_words(self):
        cases = {504: [(504, 0x80000000)], 505: [(504, 0), (1, 0x80000001)],
                 1008: [(504, 0), (504, 0x80000001)], 0: []}
        for size, expected in cases.items():
            frags = vekwire.fragments(9, bytes(size))
            self.assertEqual([(len(f) - 8, int.from_bytes(f[4:8], "big")) for f in frags], expected, size)
            assembler = vekwire.Reassembler()
            results = [assembler.add(f) for f in frags]
            if frags:
                self.assertEqual(results[-1], bytes(size))

    def test_framings(self):
        self.assertEqual(vekwire.flag_frame(b""), bytes.fromhex("16160000 1717"))
        self.assertEqual(vekwire.length_frame(b"ab"), b"\x00\x02ab")
        with self.assertRaises(ValueError):
            vekwire.length_frame(bytes(513))


class FeedEncoder(unittest.TestCase):
    """The feed encoder's layout on the formats' own terms."""

    def test_message_layout(self):
        packets = vekwire.message_packets(9, "SELECT ALL", b"b" * 600, data_type=-2, expiration=77, pieces=2)
        self.assertEqual([(p.sequence, p.flags) for p in packets],
                         [(0, vekwire.CMD_ADDRESS), (1, vekwire.CMD_ADDRESS | vekwire.CMD_FINAL), (2, 0),
                          (3, vekwire.CMD_FINAL)])
        first = vekwire.cmd_decode(packets[0].raw[:-2])
        self.assertEqual(first.data[:16], bytes.fromhex("0000004d fffffffe 00000000 00000000"))
        self.assertEqual(first.data[16:] + vekwire.cmd_decode(packets[1].raw[:-2]).data, b"SELECT ALL")
        self.assertEqual([len(vekwire.cmd_decode(p.raw[:-2]).data) for p in packets[2:]], [498, 102])
        for p in packets:
            self.assertEqual(p.raw[-2:], vekwire.with_crc(p.raw[:-2])[-2:])
        self.assertLessEqual(max(len(p.raw) for p in packets), 512)

    def test_transfer_layout_and_mutators(self):
        packets = vekwire.transfer_packets(3, "SELECT ALL", "t.dat", bytes(1000), "A", check=12)
        self.assertEqual(vekwire.cmd_decode(packets[1].raw[:-2]).data.split(b" ")[:2], [b"=t.dat", b"checksum=12"])
        self.assertEqual([p.flags for p in packets[2:]],
                         [0x41000000, 0x41000000, 0x51000000])
        self.assertEqual([p.flags for p in vekwire.transfer_packets(3, "x", "t", bytes(10), "B")[2:]], [0x11000000])
        self.assertEqual([p.sequence for p in vekwire.drop(packets, 3)], [0, 1, 2, 4])
        self.assertEqual([p.sequence for p in vekwire.duplicate(packets, 2)], [0, 1, 2, 2, 3, 4])
        self.assertEqual([p.sequence for p in vekwire.reorder(packets, [0, 1, 4, 2, 3])], [0, 1, 4, 2, 3])
        self.assertNotEqual(vekwire.corrupt_crc(packets[2]).raw[-1], packets[2].raw[-1])
        self.assertEqual(len(vekwire.truncate(packets[2], 5).raw), 5)

    def test_status_and_capture_files(self):
        header = vekwire.status_header(7, start=100, expire=200, name="a.xfer")
        self.assertEqual(len(header), vekwire.STATUS_HEADER)
        self.assertEqual(header[:28].hex(), "00000001" "00000000" "00000007" "00000000" "000000c8" "00000064" "00000000")
        with tempfile.NamedTemporaryFile() as f:
            f.write(header + b"\x01\x81")
            f.flush()
            self.assertEqual(vekwire.read_status(f.name), (1, 0, 7, 0, 200, 100, 0, "a.xfer", b"\x01\x81"))
        raw = vekwire.flag_stream([vekwire.FeedPacket(0, 0, b"ab"), vekwire.FeedPacket(1, 0, b"")])
        self.assertEqual(vekwire.capture_records(raw), [b"ab", b""])
        with self.assertRaises(ValueError):
            vekwire.capture_records(raw[:-1])


@unittest.skipUnless(PROBE, "VEK_WIRE_PROBE not set")
class KitAgreesWithCpp(unittest.TestCase):
    """Byte for byte: what the C++ classes make equals what the kit makes."""

    def test_crc16(self):
        rng = random.Random(4)
        samples = [b"", b"abc", b"123456789"] + [bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300)))
                                                 for _ in range(20)]
        for data in samples:
            self.assertEqual(int(probe("crc", data.hex()), 16), vekwire.crc16(data), data.hex())

    def test_nexo_records(self):
        self.assertEqual(probe("nexo", -1, "RA"), vekwire.nexo_encode(-1, "RA").hex())
        self.assertEqual(len(bytes.fromhex(probe("nexo", -1, "RA"))), 23)
        self.assertEqual(probe("nexo", 12, "GPI", "SELECT ALL"),
                         vekwire.nexo_encode(12, "GPI", select="SELECT ALL").hex())

    def test_cmd_records(self):
        self.assertEqual(probe("cmd", 2, 7, 5, 0x11000000, b"xyz".hex()),
                         vekwire.cmd_encode(2, 7, 5, vekwire.CMD_ESTORE | vekwire.CMD_FINAL, b"xyz").hex())
        self.assertEqual(probe("cmd", 1, 0xFFFFFFFF, 0x1FFFFFF, 0x48000000, ""),
                         vekwire.cmd_encode(1, 0xFFFFFFFF, 0x1FFFFFF, 0x48000000, b"").hex())

    def test_fragment_stream(self):
        for size in (1, 504, 505, 1008, 5000):
            data = bytes((i * 7) & 0xFF for i in range(size))
            # The probe's process sends its first packet: id 1.
            self.assertEqual(probe("fragments", size), vekwire.packet_stream(1, data).hex(), size)


@unittest.skipUnless(PROBE and os.environ.get("VEK_COMMGR"), "programs not given")
class ManagerEndToEnd(unittest.TestCase):
    """Processes built on the real classes register with the stand-in manager
    and exchange commands and acknowledgements through it."""

    def setUp(self):
        # Each cleanup runs, whichever step failed: the folder goes last.
        folder = tempfile.TemporaryDirectory(prefix="vekwire_")
        self.addCleanup(folder.cleanup)
        self.dir = folder.name
        self.log = os.path.join(self.dir, "commgr.log")
        self.manager = vekwire.start_commgr(self.log)
        self.addCleanup(self.manager.stop)
        self.processes = []

    def tearDown(self):
        for proc in self.processes:
            proc.stop()

    def client(self, identity, name, text=None):
        argv = [PROBE, "client", str(self.manager.port), str(identity), name] + ([text] if text else [])
        proc = vekwire.LineProcess(argv)
        self.processes.append(proc)
        return proc

    def expect(self, line, since=0):
        self.assertTrue(self.manager.wait_for(line, since=since), f"manager never said {line!r}: {self.manager.lines}")

    def test_call_reaches_the_named_process_and_its_ack_the_manager(self):
        b = self.client(2, "B")
        self.expect("REGISTER B id=2")
        self.client(1, "A", "CALL B PING")
        self.expect("REGISTER A id=1")
        self.expect("ROUTE A -> B [PING]")
        self.assertTrue(b.wait_for("GOT PING"), b.lines)
        self.expect("ACK B RA")
        with open(self.log) as log:
            text = log.read()
        for word in ("REGISTER A id=1", "ROUTE A -> B [PING]", "DELIVER B [PING]", "ACK B RA"):
            self.assertIn(word, text)

    def test_several_requests_in_one_text_and_from_the_kit(self):
        b = self.client(2, "PE")
        self.expect("REGISTER PE id=2")
        kit = vekwire.ManagerClient(self.manager.port)
        try:
            kit.register(10, "GPI")
            self.expect("REGISTER GPI id=10")
            kit.send_text("CALL PE RUN; CALL PE LOAD", select="SELECT ALL")
            self.assertTrue(b.wait_for("GOT RUN"), b.lines)
            self.assertTrue(b.wait_for("GOT LOAD"), b.lines)
            self.expect("ROUTE GPI -> PE [LOAD]")
            # A command for the kit: what the manager sends, decoded by the kit.
            self.manager.control("SEND GPI STATUS now")
            record = kit.receive()
            self.assertEqual((record.target, vekwire.nexo_text(record)), (10, "STATUS now"))
            kit.send_text("RC")
            self.expect("ACK GPI RC")
            kit.send_text("hello there")
            self.expect("TEXT GPI [hello there]")
        finally:
            kit.close()
        self.expect("DROP GPI (connection closed)")

    def test_commands_wait_for_a_process_that_dropped(self):
        b = self.client(2, "REND")
        self.expect("REGISTER REND id=2")
        mark = self.manager.mark()
        self.manager.control("SEND REND RECONNECT")
        self.assertTrue(b.wait_for("GOT RECONNECT"), b.lines)
        self.expect("DROP REND (connection closed)", since=mark)
        self.expect("REGISTER REND id=2", since=mark)
        mark = self.manager.mark()
        b.stop()
        self.processes.remove(b)
        self.expect("DROP REND (connection closed)", since=mark)
        self.manager.control("SEND REND RENDER GROUP HO")
        self.expect("QUEUE REND [RENDER GROUP HO]")
        again = self.client(2, "REND")
        self.assertTrue(again.wait_for("GOT RENDER GROUP HO"), again.lines)
        self.expect("ACK REND RA")

    def test_a_command_goes_again_only_to_a_program_that_never_read_it(self):
        """The manager hands a name one command at a time: the next once the
        program answered the last or the kernel shows it read (a word a
        program ignores gets no answer). A command the program never read
        goes, ahead of what came since, to the name's next registration; one
        it read never goes again, whether answered or not; one that the old
        connection, still open when a new registration replaced it, may yet
        read is not handed again."""
        # ending: what the old connection does with B; what the new one gets.
        cases = (
            # Read A without answering, answer late (after B was handed),
            # and go without reading B: the late answer confirms nothing.
            ("gone unread", ["B", "C", "D"]),
            # Read B and C without answering them (ignored words), then go.
            ("gone after reading", ["D"]),
            # A new registration replaces a connection that holds B unread.
            ("replaced", ["C", "D"]),
        )
        for n, (ending, wanted) in enumerate(cases):
            with self.subTest(ending):
                name = "P%d" % n
                mark = self.manager.mark()
                old = vekwire.ManagerClient(self.manager.port)
                new = vekwire.ManagerClient(self.manager.port)
                try:
                    old.register(3, name)
                    self.expect("REGISTER %s id=3" % name, since=mark)
                    for command in ("A", "B", "C"):
                        self.manager.control("SEND %s %s" % (name, command))
                    for line in ("DELIVER %s [A]" % name, "QUEUE %s [B]" % name, "QUEUE %s [C]" % name):
                        self.expect(line, since=mark)
                    self.assertEqual(vekwire.nexo_text(old.receive()), "A")
                    self.expect("DELIVER %s [B]" % name, since=mark)
                    if ending == "gone unread":
                        old.send_text("RA")
                        self.expect("ACK %s RA" % name, since=mark)
                    if ending == "gone after reading":
                        self.assertEqual([vekwire.nexo_text(old.receive()) for _ in "BC"], ["B", "C"])
                    if ending == "replaced":
                        new.register(3, name)
                        self.expect("UNSURE %s [B] (counted as read)" % name, since=mark)
                        # What the manager did not hand again, the old connection still reads.
                        self.assertEqual(vekwire.nexo_text(old.receive()), "B")
                    else:
                        old.close()
                        self.expect("DROP %s (connection closed)" % name, since=mark)
                        self.manager.control("SEND %s D" % name)
                        self.expect("QUEUE %s [D]" % name, since=mark)
                        new.register(3, name)
                    if ending == "replaced":
                        self.manager.control("SEND %s D" % name)
                    self.assertEqual([vekwire.nexo_text(new.receive()) for _ in wanted], wanted)
                    self.assertEqual(self.manager.lines[mark:].count("AGAIN %s [B]" % name),
                                     1 if ending == "gone unread" else 0)
                finally:
                    old.close()
                    new.close()

    def test_a_second_registration_of_a_name_wins(self):
        old = vekwire.ManagerClient(self.manager.port)
        new = vekwire.ManagerClient(self.manager.port)
        try:
            old.register(5, "HAL")
            self.expect("REGISTER HAL id=5")
            new.register(6, "HAL")
            self.expect("REPLACE HAL")
            self.manager.control("SEND HAL PING")
            self.assertEqual(vekwire.nexo_text(new.receive()), "PING")
            with self.assertRaises(ConnectionError):
                old.receive()
        finally:
            old.close()
            new.close()

    def test_replacements_without_pause_are_logged_at_a_bounded_rate(self):
        """Connections that take one name from each other as fast as they
        can: the manager logs a few of the replacements a second and counts
        the rest, and the count comes by itself once the second has passed."""
        made = 300
        started = time.monotonic()
        clients = []

        def replace(count):
            for _ in range(count):
                clients.append(vekwire.ManagerClient(self.manager.port))
                clients[-1].register(5, "TWIN")
                # The manager closed the connection this one replaced.
                self.assertTrue(len(clients) == 1 or self.closed_by_manager(clients[-2].sock))

        try:
            replace(made + 1)

            def counted():
                while self.manager.next_line(0.05) is not None:
                    pass  # takes in what the manager said
                return vekwire.replacements(self.manager.lines, "TWIN") >= made

            vekwire.wait_until(counted, "%d replacements of TWIN logged or counted" % made)
            seconds = time.monotonic() - started
            self.manager.control("SEND TWIN PING")
            self.assertEqual(vekwire.nexo_text(clients[-1].receive()), "PING")
            self.assertEqual(vekwire.replacements(self.manager.lines, "TWIN"), made)
            lines = [line for line in self.manager.lines if "REPLACE TWIN" in line or line.startswith("REGISTER TWIN")]
            # Two REPLACE and REGISTER pairs and one count a second at most.
            self.assertLessEqual(len(lines), 5 * (seconds + 1), lines)
            # What is counted when the manager quits is logged as it quits.
            replace(made)
            self.manager.control("QUIT")
            self.expect("QUIT")
            self.assertEqual(vekwire.replacements(self.manager.lines, "TWIN"), 2 * made)
        finally:
            for client in clients:
                client.close()

    def test_command_line_sender(self):
        pe = self.client(2, "PE")
        self.expect("REGISTER PE id=2")
        subprocess.run([sys.executable, vekwire.__file__, "send", str(self.manager.port), "OPS", "CALL PE RUN"],
                       check=True, timeout=30)
        self.assertTrue(pe.wait_for("GOT RUN"), pe.lines)
        self.expect("ACK PE RA")

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.manager.port), timeout=10)
        self.addCleanup(sock.close)
        return sock

    @staticmethod
    def closed_by_manager(sock):
        try:
            return sock.recv(1) == b""
        except ConnectionError:
            return True

    def test_a_record_that_never_ends_is_refused(self):
        kit = vekwire.ManagerClient(self.manager.port)
        self.addCleanup(kit.close)
        kit.register(3, "BIG")
        self.expect("REGISTER BIG id=3")
        # 2 MB of fragments of one packet whose last fragment never comes.
        endless = vekwire.fragments(77, bytes(4000 * vekwire.FRAGMENT_DATA + 1))[:-1]
        with self.assertRaises(ConnectionError):
            for fragment in endless:
                kit.sock.sendall(vekwire.length_frame(fragment))
            kit.receive()
        self.expect("DROP BIG (record too large)")

    def test_a_stalled_client_holds_up_nobody(self):
        stalled = self.connect()
        stalled.sendall(vekwire.length_frame(bytes(100))[:40])  # the rest never comes
        b = self.client(2, "B")
        self.expect("REGISTER B id=2")
        self.client(1, "A", "CALL B PING")
        self.assertTrue(b.wait_for("GOT PING"), b.lines)

    def test_connections_are_bounded(self):
        limit = 64
        idle = [self.connect() for _ in range(limit)]
        # A process that registers still gets in: the oldest connection that
        # never registered makes room.
        first = vekwire.ManagerClient(self.manager.port)
        self.addCleanup(first.close)
        first.register(5, "P0")
        self.expect("REGISTER P0 id=5")
        self.expect("DROP ? (too many connections)")
        self.assertTrue(self.closed_by_manager(idle[0]))
        clients = [first]
        for n in range(1, limit):
            clients.append(vekwire.ManagerClient(self.manager.port))
            self.addCleanup(clients[-1].close)
            clients[-1].register(5, "P%d" % n)
            self.expect("REGISTER P%d id=5" % n)
        # Every place is taken by a registered process: a new connection is
        # refused (closed at once, perhaps before connect() has returned),
        # and those registered are still served.
        try:
            self.assertTrue(self.closed_by_manager(self.connect()))
        except ConnectionError:
            pass
        self.expect("REFUSE connection (too many connections)")
        self.manager.control("SEND P0 PING")
        self.assertEqual(vekwire.nexo_text(first.receive()), "PING")

    def test_manager_refuses_a_malformed_record(self):
        kit = vekwire.ManagerClient(self.manager.port)
        try:
            kit.send_record(bytes.fromhex("7fffffff") + bytes(16))
            self.expect("DROP ? (malformed record)")
        finally:
            kit.close()


if __name__ == "__main__":
    unittest.main()

@unittest.skipUnless(all(STAND_INS.values()), "programs not given")
class StandInLogs(unittest.TestCase):
    """A stand-in's log is a file of the unit: one outside the root (VEK_ROOT
    set) is never written, and the stand-in says so and ends rather than run
    without it."""

    def test_a_log_outside_the_root_is_said_and_ends_the_stand_in(self):
        folder = tempfile.TemporaryDirectory(prefix="vekwire_")
        self.addCleanup(folder.cleanup)
        root = os.path.join(folder.name, "root")
        outside = os.path.join(folder.name, "outside")
        os.makedirs(root)
        os.makedirs(outside)
        env = dict(os.environ, VEK_ROOT=root)
        arguments = {
            # (the stand-in's arguments for a log, the first line it prints when it serves)
            "commgr": (lambda log: ["0", log], "LISTEN "),
            "sendserver": (lambda log: ["-p", "0", "-l", log], "LISTEN "),
            "logagent": (lambda log: ["-p", "0", "-l", log], "logagent: listening on port "),
        }
        for name, (argv, serving) in arguments.items():
            with self.subTest(stand_in=name):
                log = os.path.join(outside, name + ".log")
                done = subprocess.run([STAND_INS[name], *argv(log)], env=env, stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=vekwire.LIMIT)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertTrue(done.stderr.startswith("%s: cannot open log %s" % (name, log)), done.stderr)
                self.assertEqual(os.listdir(outside), [])

                # Inside the root the same stand-in serves and logs there.
                log = os.path.join(root, name + ".log")
                proc = subprocess.Popen([STAND_INS[name], *argv(log)], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                try:
                    self.assertTrue(proc.stdout.readline().startswith(serving))
                    self.assertTrue(os.path.isfile(log))
                finally:
                    proc.terminate()
                    proc.communicate(timeout=vekwire.LIMIT)
