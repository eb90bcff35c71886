"""The update daemon end to end: the real update registered with the stand-in
communication manager (or a listening socket that keeps every record it
sends), commands sent through the manager, records seen with difrec, the real
image converters on pictures made by ImageMagick, and the send server passing
feed texts on as commands."""

import contextlib
import ctypes
import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.environ.get("VEK_HWD_TESTS", os.path.join(HERE, "../../../hwd/tests")))
sys.path.insert(0, os.environ.get("VEK_IMAGETOOL_TESTS", os.path.join(HERE, "../../../tools/imagetools/tests")))
sys.path.insert(0, HERE)

import childfds  # noqa: E402
import fixtures  # noqa: E402
import tabfile  # noqa: E402
from test_hwd import LIMIT, Program, UnitCase, vw  # noqa: E402

UPDATE = os.environ.get("VEK_UPDATE", "")
DIFREC = os.environ.get("VEK_DIFREC", "")
SENDSERVER = os.environ.get("VEK_SENDSERVER", "")
TOOLS = os.environ.get("VEK_IMAGETOOLS_DIR", "")
SYNC_LIBRARY = os.environ.get("VEK_SYNC_LIBRARY", "")
DONE = "VEKUpdate::Run(): GA/CS: not implemented. "
NO_STAMP = "VEKUpdate::Run(): Time stamp not updated. "
INGEST_FAILED = "VEKUpdate::Run(): RunIngester() Did not go through well"


def ingest_failed(lines):
    # The ingest's progress mark on standard error may come before the line.
    return any(line.endswith(INGEST_FAILED) for line in lines)


class SlowSyncs:
    """The daemon run with the library that makes each disk sync slower by
    the milliseconds of the root's file "syncdelay" (read at each sync) and
    counts the syncs in its file "synclog"."""

    COMMIT_SYNCS = ("fdatasync", "dsync-write")

    def slow_sync_env(self, ms=0):
        # The library opens both files as the daemon starts, before the
        # daemon confines itself.
        self.set_delay(ms)
        # A sanitized daemon takes a library preloaded before its runtime.
        return dict(self.env(), LD_PRELOAD=SYNC_LIBRARY, VEK_SYNC_DELAY_FILE=self.root + "/syncdelay",
                    VEK_SYNC_LOG=self.root + "/synclog",
                    ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")

    def set_delay(self, ms):
        """ms: the delay in milliseconds, or "fail" for syncs that answer EIO."""
        # Written over in place, in one write of a fixed width: the library
        # reads the file it opened.
        fd = os.open(self.root + "/syncdelay", os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            os.pwrite(fd, b"%8s\n" % str(ms).encode(), 0)
        finally:
            os.close(fd)

    def sync_calls(self, pid):
        """The calls the library counted so far in the process, in order."""
        try:
            with open(self.root + "/synclog") as f:
                rows = [line.split() for line in f]
        except FileNotFoundError:
            return []
        return [row[1] for row in rows if row[0] == str(pid)]

    def syncs(self, pid, calls):
        """How many of the calls named the library counted in the process."""
        return sum(1 for call in self.sync_calls(pid) if call in calls)

    def wait_file_syncs(self, pid, count):
        """Waits until the process ended count commands: each ends with a
        sync of the file system, after its request. Its calls then."""
        end = time.monotonic() + LIMIT
        while True:
            calls = self.sync_calls(pid)
            if calls.count("syncfs") >= count:
                return calls
            if time.monotonic() > end:
                self.fail("%d commands did not end: %r" % (count, calls[-10:]))
            time.sleep(0.01)


class UpdateCase(UnitCase):
    """A unit root with the manager, the converters in /zdn/bin and the daemon
    registered as UPDATE."""

    def setUp(self):
        super().setUp()
        for folder in ("zdn/bin", "zdn/data", "movies"):
            os.makedirs(self.path("/" + folder), exist_ok=True)
        for tool in ("palin", "pixpack", "rgbin", "satpack"):
            os.symlink(os.path.join(TOOLS, tool), self.path("/zdn/bin/" + tool))
        self.manager = self.commgr()
        self.update = Program([UPDATE, "30", "UPDATE"], self.daemon_env(), self.work)
        self.addCleanup(self.update.stop)
        self.assertTrue(self.manager.wait_for("REGISTER UPDATE id=30", timeout=LIMIT))

    def daemon_env(self):
        """The daemon's environment."""
        return self.env()

    def path(self, system_path):
        return self.root + system_path

    def outside(self):
        """A folder of the test's own beyond the unit's root, beside it."""
        folder = tempfile.TemporaryDirectory(prefix="vekout.", dir=os.path.dirname(self.root))
        self.addCleanup(folder.cleanup)
        return folder.name

    def difrec(self, *args):
        result = subprocess.run([DIFREC, *args], env=self.env(), capture_output=True, text=True, timeout=LIMIT)
        self.assertIn(result.returncode, (0, 1), result.stderr)
        return result.stdout

    def put(self, key, value, data_type=0, expires=0):
        self.difrec("put", key, value, str(data_type), str(expires))

    def records(self, pattern="*"):
        return vw.record_lines(self.difrec("dump", pattern))

    def values(self, pattern="*"):
        return {key: record.value for key, record in self.records(pattern).items()}

    def manager_count(self, line, since):
        return self.manager.lines[since:].count(line)

    def wait_manager(self, line, count, since):
        end = time.monotonic() + LIMIT
        while self.manager_count(line, since) < count:
            if self.manager.next_line(max(0.01, end - time.monotonic())) is None:
                self.fail("no %d x %r in %r" % (count, line, self.manager.lines[since:][-20:]))

    def run_command(self, command, known=True):
        """Sends a command and waits until the daemon has run it: the GA sent
        after it is answered only then, and its acknowledgement reaches the
        manager after all the command sent. The daemon's lines meanwhile and
        the mark of the manager's lines since the command."""
        start = len(self.update.lines)
        mark = self.manager.mark()
        done = self.update.lines.count(DONE)
        self.manager.control("SEND UPDATE " + command)
        self.manager.control("SEND UPDATE GA")
        self.update.wait_for(DONE, count=done + 1)
        self.wait_manager("ACK UPDATE RA", 2 if known else 1, mark)
        return self.update.lines[start:], mark

    def acks(self, mark):
        """Acknowledgements of the command sent at mark (the GA's left out)."""
        return self.manager_count("ACK UPDATE RA", mark) - 1

    def routed(self, mark, request):
        return self.manager_count("ROUTE UPDATE -> REND [%s]" % request, mark)


class DamagedDatabaseTest(UnitCase):
    """A record database cut short: the daemon refuses it with a line, never
    ends with a signal, and tries the file again each second until it is
    cured (here a whole copy put in its place), saying the refusal once."""

    def test_a_cut_record_file_is_refused_with_a_line_and_tried_until_it_is_cured(self):
        self.commgr()
        subprocess.run([DIFREC, "load", "-"], input="".join('"c_rec_%d",0,0,"value %d"\n' % (i, i) for i in range(60)),
                       env=self.env(), text=True, capture_output=True, check=True, timeout=LIMIT)
        path = self.root + "/zdn/dif/vek_dif.dat"
        shutil.copyfile(path, path + ".whole")
        os.truncate(path, os.path.getsize(path) // 2)
        update = self.start([UPDATE, "30", "UPDATE"])
        refused = "vek_dif.dat: a damaged record file: cut short: meta page "
        update.wait_for_prefix(refused)
        trying = "/zdn/dif/vek_dif: the record database could not be opened ("
        update.wait_for_prefix(trying)
        # Some tries later (one a second), none of them said again.
        time.sleep(3)
        os.replace(path + ".whole", path)
        update.wait_for_prefix("/zdn/dif/vek_dif: the record database opened after ")
        self.assertIsNone(update.proc.poll(), update.lines)
        self.assertEqual([sum(line.startswith(prefix) for line in update.lines) for prefix in (refused, trying)],
                         [1, 1], update.lines)


class CommandLoopTest(UnitCase):
    """The records the daemon sends, byte for byte, to a socket in the manager's place."""

    def test_acknowledgements_and_requests_carry_the_command_record(self):
        ymr = self.fake_ymr()
        update = self.start([UPDATE, "30", "UPDATE"])
        registration = ymr.record()
        self.assertEqual((registration.target, registration.data), (30, b"UPDATE\0"))

        def command(text, select=None, data_type=0, expiration=0):
            ymr.connection.sendall(vw.packet_stream(1, vw.nexo_encode(30, text, select, data_type, expiration)))

        command("AQ loc_0012345", "SELECT ALL WHERE c_nexo_id = 7", 7, 99)
        for text in (b"RA\0", b"CALL REND RENDER GROUP AQ\0"):
            record = ymr.record()
            self.assertEqual(record, vw.Nexo(-1, 7, 99, "SELECT ALL WHERE c_nexo_id = 7", text))
        # Lower case is unknown: no acknowledgement. A comma ends the command word.
        command("ho loc_0012345_raw_ho")
        command("MA,loc_0012345_x")
        self.assertEqual(ymr.record().data, b"RA\0")
        self.assertEqual(ymr.record().data, b"CALL REND RENDER GROUP MA\0")
        command("QUIT")
        self.assertEqual(ymr.record().data, b"RA\0")
        self.assertEqual(update.finish(), 0)
        self.assertIn("VEKUpdate::Run(): Unknown command received.", update.lines)
        self.assertIn("VEKUpdate::ParseCommand()  m_pszParams: loc_0012345_x", update.lines)
        self.assertIn("VEKUpdate::Run(): DIF updated for: loc_0012345_last_MA_stamp=%s"
                      % self.values_of(update, "loc_0012345_last_MA_stamp"), update.lines)
        self.assertEqual(update.lines[-1], "VEKUpdate::~VEKUpdate(): Done. !!!")

    def values_of(self, update, key):
        result = subprocess.run([DIFREC, "get", key], env=self.env(), capture_output=True, text=True)
        return vw.record_lines(result.stdout)[key].value


class DoneOnceOnTheDiskTest(SlowSyncs, UnitCase):
    """A command says it is done only once what it wrote is on the disk: its
    render request leaves after the last commit of its writes returned. Each
    sync of the daemon is made slow, so that a request sent before the commit
    would reach the manager's place well before the library counts the
    commit's syncs."""

    DELAY_MS = 500

    def test_render_requests_leave_after_the_commands_commit(self):
        ymr = self.fake_ymr()
        records = [("loc_1234567_location_id", "KATL", -1),
                   ("loc_1234567_raw_ho", tabfile.ho_transfer("KATL", "072"), 0, int(time.time()) + 3600)]
        vw.put_records(records, self.env())
        update = Program([UPDATE, "30", "UPDATE"], self.slow_sync_env(self.DELAY_MS), self.work)
        self.addCleanup(update.stop)
        self.assertEqual(ymr.record().data, b"UPDATE\0")

        def command(text):
            ymr.connection.sendall(vw.packet_stream(1, vw.nexo_encode(30, text)))
            self.assertEqual(ymr.record().data, b"RA\0")

        for text, request in (("AQ loc_0012345_aq", b"CALL REND RENDER GROUP AQ\0"),
                              ("HO loc_1234567_raw_ho", b"CALL REND RENDER GROUP HO\0"),
                              ("NWS loc_0012345_aq", b"CALL REND RENDER GROUP NWS\0")):
            with self.subTest(command=text):
                before = self.syncs(update.proc.pid, self.COMMIT_SYNCS)
                command(text)
                self.assertEqual(ymr.record().data, request)
                at_request = self.syncs(update.proc.pid, self.COMMIT_SYNCS)
                # The GA is read, and acknowledged, once the command ended:
                # no commit of the command came after its request.
                command("GA")
                self.assertEqual(self.syncs(update.proc.pid, self.COMMIT_SYNCS), at_request)
                self.assertGreaterEqual(at_request - before, 2)


class FailedCommitTest(SlowSyncs, UnitCase):

    def test_a_command_whose_writes_did_not_reach_the_disk_says_so(self):
        # The disk answers the commit's sync with an I/O error: the command's
        # stamp is lost, and said so; the request still goes out. Once the
        # disk answers again, the next command's stamp is written.
        ymr = self.fake_ymr()
        update = Program([UPDATE, "30", "UPDATE"], self.slow_sync_env(), self.work)
        self.addCleanup(update.stop)
        self.assertEqual(ymr.record().data, b"UPDATE\0")
        stamp = "loc_0012345_last_AQ_stamp"
        for sync, said, written in (("fail", "VEKUpdate::Run(): DIF update failed for: " + stamp, False),
                                    (0, "VEKUpdate::Run(): DIF updated for: %s=" % stamp, True)):
            with self.subTest(sync=sync):
                self.set_delay(sync)
                start = len(update.lines)
                ymr.connection.sendall(vw.packet_stream(1, vw.nexo_encode(30, "AQ loc_0012345_aq")))
                self.assertEqual(ymr.record().data, b"RA\0")
                self.assertEqual(ymr.record().data, b"CALL REND RENDER GROUP AQ\0")
                update.wait_for_prefix(said)
                lost = ("VEKUpdate::Run(): AQ: the record store refused a commit of the command's writes; "
                        "some of them are lost")
                self.assertEqual(lost in update.lines[start:], not written)
                result = subprocess.run([DIFREC, "get", stamp], env=self.env(), capture_output=True, text=True,
                                        timeout=LIMIT)
                self.assertEqual(stamp in vw.record_lines(result.stdout), written)


class DroppedManagerTest(UnitCase):

    def test_a_request_the_dropped_connection_refused_goes_out_after_registering_again(self):
        ymr = self.fake_ymr()
        update = self.start([UPDATE, "30", "UPDATE"])
        self.assertEqual(ymr.record().data, b"UPDATE\0")
        # The manager's connection is reset before the daemon reads the
        # command it brought: the acknowledgement and the render request
        # meet the reset connection.
        vw.stop_process(update.proc.pid)
        try:
            ymr.reset_after_sending(vw.packet_stream(1, vw.nexo_encode(30, "AQ loc_0012345")))
        finally:
            update.proc.send_signal(signal.SIGCONT)
        records = [ymr.record(), ymr.record()]
        self.assertEqual([(record.target, record.data) for record in records],
                         [(30, b"UPDATE\0"), (-1, b"CALL REND RENDER GROUP AQ\0")])
        self.assertIsNone(update.proc.poll())
        update.wait_for("VEKUpdate::Run(): connection to YMR lost, registering again for: CALL REND RENDER GROUP AQ")


class ReconnectTest(UpdateCase):

    def test_registers_again_after_the_manager_comes_back(self):
        port = self.manager.port
        self.manager.stop()
        self.update.wait_for("Warning: HAL's connection to YMR not yet opened.")
        self.manager = self.commgr(str(port))
        self.assertTrue(self.manager.wait_for("REGISTER UPDATE id=30", timeout=LIMIT))
        lines, mark = self.run_command("AQ loc_0012345_x")
        self.assertEqual(self.routed(mark, "RENDER GROUP AQ"), 1)


    def test_two_copies_under_one_name_take_it_once_a_second(self):
        copies = [self.update]

        def start():
            copies.append(self.start([UPDATE, "30", "UPDATE"]))
            return copies[-1]

        vw.two_copies(self.manager, "UPDATE", self.update, start, "GA", lambda: sum(c.count(DONE) for c in copies))


class RestartTest(UpdateCase):
    """The daemon started again, as a supervisor does when it ended or was
    killed: a command it read is never carried out again, a word it ignores
    (no answer) included; one that reached its connection and was never read
    is carried out once, by the next daemon."""

    def show_flavour(self):
        """The flavour SHOW empty, DEMO of one product of four seconds: each
        CS_APPEND SHOW DEMO adds a product and four seconds to SHOW."""
        for key, value in {"c_SHOW_duration": "0", "c_SHOW_product_num": "0", "c_SHOW_sensor_num": "0",
                           "c_DEMO_product_num": "1", "c_DEMO_product_start": "0", "c_DEMO_product_00": "p0",
                           "c_DEMO_product_duration_00": "4"}.items():
            self.put(key, value)

    def appended(self):
        values = self.values("c_SHOW_*")
        return values["c_SHOW_product_num"], values["c_SHOW_duration"]

    def start_again(self, mark):
        """A new daemon, once the manager saw the last one go; it has served
        whatever waited for it once it has run a GA sent now."""
        self.wait_manager("DROP UPDATE (connection closed)", 1, mark)
        self.update = self.start([UPDATE, "30", "UPDATE"])
        self.wait_manager("REGISTER UPDATE id=30", 1, mark)
        self.manager.control("SEND UPDATE GA")
        self.update.wait_for(DONE)

    def test_ignored_words_and_quit_are_not_carried_out_again(self):
        self.show_flavour()
        mark = self.manager.mark()
        for n in range(20):
            self.manager.control("SEND UPDATE WORD%d" % n)
        self.manager.control("SEND UPDATE CS_APPEND SHOW DEMO")
        self.manager.control("SEND UPDATE QUIT")
        self.assertEqual(self.update.finish(), 0)
        self.start_again(mark)  # a QUIT handed again would end it before the GA
        self.assertEqual(self.appended(), ("1", "4"))
        lines = self.manager.lines[mark:]
        self.assertEqual([lines.count("DELIVER UPDATE [%s]" % c) for c in ("CS_APPEND SHOW DEMO", "QUIT")], [1, 1])
        self.assertFalse([line for line in lines if line.startswith("AGAIN ")], lines)

    def test_a_killed_daemon_gets_again_only_what_it_never_read(self):
        for case in ("answered", "never read"):
            with self.subTest(case):
                self.show_flavour()
                mark = self.manager.mark()
                if case == "never read":
                    vw.stop_process(self.update.proc.pid)
                self.manager.control("SEND UPDATE WORD")
                self.manager.control("SEND UPDATE CS_APPEND SHOW DEMO")
                if case == "answered":
                    self.wait_manager("ACK UPDATE RA", 1, mark)
                    end = time.monotonic() + LIMIT
                    while self.appended() != ("1", "4"):
                        self.assertLess(time.monotonic(), end, "CS_APPEND not carried out")
                        time.sleep(0.05)
                else:
                    self.wait_manager("DELIVER UPDATE [WORD]", 1, mark)
                    self.wait_manager("QUEUE UPDATE [CS_APPEND SHOW DEMO]", 1, mark)
                self.update.stop()  # kill -9
                self.start_again(mark)
                self.assertEqual(self.appended(), ("1", "4"))
                self.assertEqual(self.manager_count("AGAIN UPDATE [WORD]", mark), 1 if case == "never read" else 0)


class IngestTest(UpdateCase):

    def setUp(self):
        super().setUp()
        self.put("loc_1234567_location_id", "KATL", -1)
        self.put("loc_7654321_location_id", "KBOS", -1)

    def write_tab(self, name, records):
        with open(self.path("/zdn/data/" + name), "wb") as f:
            f.write(b"".join(records))

    def test_observations_from_raw_records_and_files(self):
        expires = int(time.time()) + 3600
        self.put("loc_1234567_raw_ho", tabfile.ho_transfer("KATL", "072"), 0, expires)
        before = int(time.time())
        lines, mark = self.run_command("HO loc_1234567_raw_ho")
        records = self.records("loc_1234567_*")
        self.assertEqual(records["loc_1234567_temperature"], vw.RecordLine(0, 0, expires, "72"))
        self.assertEqual(records["loc_1234567_humidity"].value, "56")
        stamp = records["loc_1234567_last_HO_stamp"]
        self.assertEqual(stamp.expiration, 0)
        self.assertTrue(before <= int(stamp.value) <= time.time())
        self.assertFalse(ingest_failed(lines))
        self.assertEqual(self.routed(mark, "RENDER GROUP HO"), 1)
        self.assertEqual(self.acks(mark), 1)

        # A file's records never take the expiry of the raw record read before.
        self.write_tab("obs.tab", [tabfile.frame("HO", tabfile.ho_raw("KATL", "065")),
                                   tabfile.frame("HO", tabfile.ho_raw("KBOS", "040")),
                                   tabfile.frame("HO", tabfile.ho_raw("KXXX", "001"))])
        lines, mark = self.run_command("HO /zdn/data/obs.tab")
        self.assertEqual(self.records("loc_1234567_temperature")["loc_1234567_temperature"],
                         vw.RecordLine(0, 0, 0, "65"))
        self.assertEqual(self.values("loc_7654321_temperature"), {"loc_7654321_temperature": "40"})
        self.assertIn("Calling tabular parser with file //zdn/data/obs.tab", lines)
        self.assertFalse(ingest_failed(lines))
        self.assertIn(NO_STAMP, lines)  # a file names no location
        self.assertEqual(self.routed(mark, "RENDER GROUP HO"), 1)

        # A file that is not there is a failed ingest; the request still goes out.
        lines, mark = self.run_command("HO /zdn/data/missing.tab")
        self.assertIn("Tabular :: Cannot open //zdn/data/missing.tab", lines)
        self.assertTrue(ingest_failed(lines))
        self.assertEqual(self.routed(mark, "RENDER GROUP HO"), 1)

    def test_forecasts(self):
        self.write_tab("fe.tab", [tabfile.frame("FE", tabfile.forecast_raw("KATL", 2, 1, "040", "060", (0, 0, 1))),
                                  tabfile.frame("FE", tabfile.forecast_raw("KATL", 3, 2, "041", "061")),
                                  tabfile.frame("FE", tabfile.forecast_raw("KATL", 4, 3, "042", "062"))])
        self.write_tab("f5.tab", [tabfile.frame("F5", tabfile.forecast_raw("KBOS", 5, 80, "030", "050")),
                                  tabfile.frame("F5", tabfile.forecast_raw("KBOS", 6, 81, "031", "051"))])
        lines, mark = self.run_command("FE /zdn/data/fe.tab")
        values = self.values("loc_1234567_day_0*")
        self.assertEqual(values["loc_1234567_day_02_weather_condition_icon"], "0_0_1")
        self.assertEqual([values["loc_1234567_day_0%d_temperature_high" % d] for d in (2, 3, 4)],
                         ["60", "61", "62"])
        # The fix-ups ran after the ingest (nothing is configured for them here).
        self.assertIn("VEKUpdate::UpdateForecastData(): WARNING: c_ex_interested not found.", lines)
        self.assertLess(lines.index("Calling tabular parser with file //zdn/data/fe.tab"),
                        lines.index("VEKUpdate::UpdateForecastData(): WARNING: c_ex_interested not found."))
        self.assertEqual(self.routed(mark, "RENDER GROUP FE"), 1)

        # A raw record of three extended days names the location of the stamp.
        self.put("loc_1234567_raw_fe", "".join(tabfile.forecast_transfer("KATL", 3 + d, 1 + d, "0%d0" % d, "07%d" % d)
                                               for d in range(3)))
        lines, mark = self.run_command("FE loc_1234567_raw_fe")
        values = self.values("loc_1234567_*")
        self.assertEqual([values["loc_1234567_day_0%d_temperature_high" % d] for d in (2, 3, 4)],
                         ["70", "71", "72"])
        self.assertIn("loc_1234567_last_FE_stamp", values)
        self.assertEqual(self.routed(mark, "RENDER GROUP FE"), 1)

        lines, mark = self.run_command("F5 /zdn/data/f5.tab")
        self.assertEqual(self.values("loc_7654321_day_0*_temperature_*"), {
            "loc_7654321_day_00_temperature_low": "30", "loc_7654321_day_00_temperature_high": "50",
            "loc_7654321_day_01_temperature_low": "31", "loc_7654321_day_01_temperature_high": "51"})
        self.assertEqual(self.routed(mark, "RENDER GROUP F5"), 1)

    def test_data_commands_stamp_a_location(self):
        cases = [
            ("AQ loc_0012345_aq", {"loc_0012345_last_AQ_stamp"}),
            ("NWS,loc_0054321_x", {"loc_0054321_last_NWS_stamp"}),
            ("AQ loc_0012345", set()),          # no '_' after the location
            ("GT1", set()),
            ("CR " + "loc_" + "9" * 60 + "_x", set()),  # a stamp key beyond the key field
        ]
        for command, stamps in cases:
            with self.subTest(command=command):
                before = set(self.values("loc_*_last_*_stamp"))
                lines, mark = self.run_command(command)
                self.assertEqual(set(self.values("loc_*_last_*_stamp")) - before, stamps)
                self.assertEqual(NO_STAMP in lines, not stamps)
                word = command.replace(",", " ").split()[0]
                self.assertEqual(self.routed(mark, "RENDER GROUP " + word), 1)
                self.assertEqual(self.acks(mark), 1)

    def test_a_quoted_text_cannot_add_records(self):
        # Feed text reaches the ingest only as a parameter: it names a record
        # or a file, never items of its own.
        lines, mark = self.run_command("HO loc_1234567_raw_ho; c_nexo_id 999")
        self.assertNotIn("c_nexo_id", self.values())
        self.assertEqual(self.acks(mark), 1)


class GroupedWritesTest(SlowSyncs, UpdateCase):
    """A command's record writes are one group, committed a few times a
    second and once at its end: with every disk sync of the daemon made 10 ms
    slower (a preloaded library, as on an SD card or a busy disk), an HO of
    200 new stations takes little longer than without, and the AQ commands
    the feed sends beside it all come through the manager's queue, which
    holds 64. Each HO's own control is an HO of 200 other new stations
    without the delay, in the same run, on the same daemon.

    Little longer: the delay slows only the HO's commits' syncs, which are
    held to two a slice of its time (the one commit its end waits for before
    the HO says it is done, its pages' sync and its meta page's, and one a
    quarter second before). The times, with the bound the delay should keep
    to (half the HO's own time beyond that last commit's two delays), are
    printed beside them, not judged: a busy machine stretches them."""

    STATIONS = 200
    ROUNDS = 3
    DELAY_MS = 10
    # AQ commands are sent beside each slow HO at this pace (a feed sends a
    # few a second), no more than the cap, past the manager's queue: an HO
    # that kept the daemon from the next command for 64 times that loses
    # some (one that cost a sync a record would take minutes).
    AQ_PACE = 0.1
    AQ_CAP = 100
    # How long the kit keeps a group's transaction open before it commits.
    SLICE = 0.25
    HO_DONE = "ROUTE UPDATE -> REND [RENDER GROUP HO]"
    AQ_DONE = "ROUTE UPDATE -> REND [RENDER GROUP AQ]"

    def most_syncs(self, seconds):
        """A commit is two syncs (its pages, its meta page): one at the end
        of the group, and one a slice of its time at most before."""
        return 2 * (1 + int(seconds / self.SLICE))

    def bound(self, control):
        """The most an HO may take with the delay, against its control."""
        return 1.5 * control + 2 * self.DELAY_MS / 1000.0

    def daemon_env(self):
        return self.slow_sync_env()

    @staticmethod
    def key(station, field):
        return "loc_%07d_%s" % (2000000 + station, field)

    def ingest(self, first, aq_pace=None):
        """An HO of the stations from first on, new to the database: its time
        (from the command sent to its render request seen), the daemon's
        syncs of commits in it, the AQ commands sent beside it at aq_pace,
        the manager's mark before it and the commands the daemon had ended
        at its end."""
        name = "ho%d.tab" % first
        with open(self.path("/zdn/data/" + name), "wb") as f:
            f.write(b"".join(tabfile.frame("HO", tabfile.ho_raw("K%05d" % i, "0%02d" % (i % 90)))
                             for i in range(first, first + self.STATIONS)))
        done = threading.Event()
        sent = []

        def send_aqs():
            start = time.monotonic()
            while len(sent) < self.AQ_CAP:
                # The next one's time on the pace, however late this thread runs.
                if done.wait(max(0.0, start + len(sent) * aq_pace - time.monotonic())):
                    return
                station = first + len(sent)
                self.manager.control("SEND UPDATE AQ loc_%07d_aq" % (2000000 + station))
                sent.append(station)

        sender = threading.Thread(target=send_aqs)
        mark = self.manager.mark()
        pid = self.update.proc.pid
        before = self.sync_calls(pid)
        start = time.monotonic()
        self.manager.control("SEND UPDATE HO /zdn/data/" + name)
        if aq_pace is not None:
            sender.start()
        try:
            self.wait_manager(self.HO_DONE, 1, mark)
        finally:
            done.set()
            if aq_pace is not None:
                sender.join()
        seconds = time.monotonic() - start
        # The HO's commits: the calls from its start to its own sync of the
        # file system, which the daemon makes once it sent the request.
        ended = before.count("syncfs") + 1
        calls = self.wait_file_syncs(pid, ended)
        own = calls[len(before):[i for i, call in enumerate(calls) if call == "syncfs"][ended - 1]]
        syncs = sum(1 for call in own if call in self.COMMIT_SYNCS)
        temperatures = self.values("loc_*_temperature")
        self.assertEqual([i for i in range(first, first + self.STATIONS)
                          if self.key(i, "temperature") not in temperatures], [])
        return seconds, syncs, sent, mark, ended

    def wait_aqs(self, count, mark):
        """Waits until count AQ commands since the mark were carried out or
        lost by the manager; the lost ones' lines."""
        end = time.monotonic() + LIMIT
        while True:
            lines = self.manager.lines[mark:]
            lost = [line for line in lines if line.startswith("LOST UPDATE [AQ ")]
            if lines.count(self.AQ_DONE) + len(lost) >= count:
                return lost
            if self.manager.next_line(max(0.01, end - time.monotonic())) is None:
                self.fail("%d AQ commands not carried out: %r" % (count, lines[-20:]))

    def test_slow_syncs_cost_an_ho_little_and_lose_no_command_beside_it(self):
        vw.put_records([(self.key(i, "location_id"), "K%05d" % i, -1)
                        for i in range(2 * self.ROUNDS * self.STATIONS)], self.env())
        controls, delayed = [], []
        for round_ in range(self.ROUNDS):
            first = 2 * round_ * self.STATIONS
            self.set_delay(0)
            seconds, syncs, _, _, _ = self.ingest(first)
            controls.append(seconds)
            with self.subTest(round=round_, delay=0):
                self.assertLessEqual(syncs, self.most_syncs(seconds), seconds)
            self.set_delay(self.DELAY_MS)
            seconds, syncs, sent, mark, ended = self.ingest(first + self.STATIONS, aq_pace=self.AQ_PACE)
            delayed.append(seconds)
            with self.subTest(round=round_, delay=self.DELAY_MS):
                # The library is in the confined daemon, and counted its syncs.
                self.assertGreater(syncs, 0)
                self.assertLessEqual(syncs, self.most_syncs(seconds), seconds)
            # Every AQ sent beside the HO is carried out once it is done, none
            # lost by the manager.
            lost = self.wait_aqs(len(sent), mark)
            with self.subTest(round=round_, aq=len(sent)):
                self.assertEqual(lost, [])
                stamps = self.values("loc_*_last_AQ_stamp")
                self.assertEqual([station for station in sent if self.key(station, "last_AQ_stamp") not in stamps], [])
            # The next HO finds the daemon waiting for a command.
            self.wait_file_syncs(self.update.proc.pid, ended + len(sent) - len(lost))
        # What the delay costs an HO is its syncs, held above to two a slice
        # of its time: the times themselves are printed for whoever reads the
        # log (the best of each against the other), not judged, since a disk
        # or cores busy with other work stretch them as they please.
        print("HO of %d stations: %.1f ms without the delay, %.1f ms with it (bound %.1f ms)" % (
            self.STATIONS, 1000 * min(controls), 1000 * min(delayed), 1000 * self.bound(min(controls))))


def image_kind(path):
    with open(path, "rb") as f:
        head = f.read(256)
    if head.startswith(b"VEKC3 "):
        return "VEKC3"
    numbers = head.split(b"\0")[0].split()
    return "VEK" if len(numbers) >= 4 and all(int(n) > 0 for n in numbers[:4]) else "?"


class ImageTest(UpdateCase):

    def setUp(self):
        super().setUp()
        for kind, key in (("sat", "satellite"), ("rad", "radar")):
            os.makedirs(self.path("/zdn/clips/" + kind))
            self.put("c_%s_clips_path" % key, "/zdn/clips/" + kind)
            self.put("c_%s_data_movie" % key, "/zdn/movies/%s.mv" % kind)
        os.makedirs(self.path("/zdn/movies"))
        self.incoming = self.path("/zdn/data")

    def convert(self, name, *args):
        # Without dithering: ImageMagick's dither table (128 MB, filled for
        # every picture it reduces to a palette) made each of these tiny
        # pictures take seconds of processor time, past the limit on a loaded
        # machine.
        path = os.path.join(self.incoming, name)
        subprocess.run(["convert", "-size", "24x16", "gradient:red-blue", "+dither", *args, path], check=True,
                       timeout=LIMIT)
        return path

    def clips(self, kind):
        return sorted(os.listdir(self.path("/zdn/clips/" + kind)))

    def test_each_image_kind_becomes_a_frame(self):
        self.convert("table.gif", "-colors", "8")
        self.put("c_sat_colortable_file", "/zdn/data/table.gif")
        sgi = os.path.join(self.incoming, "pic.rgb")
        subprocess.run(["convert", "-size", "24x16", "gradient:red-blue", "-depth", "8", "sgi:" + sgi], check=True,
                       timeout=LIMIT)
        expected_sgi = subprocess.run(["convert", "sgi:" + sgi, "ppm:-"], check=True, capture_output=True,
                                      timeout=LIMIT).stdout
        self.convert("pic.gif", "-colors", "16")
        self.convert("pic.tif", "-colors", "16", "-type", "Palette")
        fixtures.write_esd(os.path.join(self.incoming, "pic.esd"), 16, 4, [[i % 16 for i in range(16)]] * 4,
                           fixtures.esd_palette(3))
        cases = [
            ("SAT", "/zdn/data/pic.gif", "sat", "VEK", ": GIF to VEK cmd: /zdn/bin/palin -i %s -o %s.vek -a 80 -c %s"),
            ("SAT", "/zdn/data/pic.tif", "sat", "VEKC3", ":TIFF to VEK cmd: /zdn/bin/pixpack %s %s.vek 80"),
            ("RAD", "/zdn/data/pic.rgb", "rad", "VEK", ": RGB to VEK cmd: /zdn/bin/rgbin %s %s.vek 35"),
            ("RAD", "/zdn/data/pic.esd", "rad", "VEKC3", ": ESD to VEK cmd: /zdn/bin/satpack -i %s -o %s.vek -a 35"),
        ]
        self.put("c_rad_percent_opaque", "35")
        for command, image, kind, frame_kind, label in cases:
            with self.subTest(image=image):
                local = self.path(image)
                lines, mark = self.run_command("%s %s" % (command, image))
                prefix = "VEKUpdate::UpdateSatellite()" if kind == "sat" else "VEKUpdate::UpdateRadar()"
                # The console shows the system's paths, not where VEK_ROOT puts them.
                self.assertIn(prefix + label % ((image, image, "/zdn/data/table.gif")
                                                if "-c" in label else (image, image)), lines)
                self.assertIn("Moving super img file: mv %s.vek /zdn/clips/%s" % (image, kind), lines)
                frame = self.path("/zdn/clips/%s/%s.vek" % (kind, os.path.basename(image)))
                self.assertEqual(image_kind(frame), frame_kind)
                self.assertFalse(os.path.exists(local))  # the delivered image is gone
                self.assertEqual(self.routed(mark, "RENDER PROD " + command), 1)
                stamp = self.values("loc_0000000_last_%s_stamp" % command)
                self.assertEqual(len(stamp), 1)
        # rgbin kept the pixels; the opacity record gave the alpha.
        head, picture = fixtures.read_vek(self.path("/zdn/clips/rad/pic.rgb.vek"))
        self.assertEqual(head[:3], [24, 16, 4])
        self.assertEqual(picture.rgb(), fixtures.parse_pnm(expected_sgi))
        self.assertEqual(set(picture.channel(3)), {round(35 * 2.55)} | {int(35 * 2.55)})
        self.assertEqual(self.clips("sat"), ["pic.gif.vek", "pic.tif.vek"])

    def test_opacity_and_expiry_past_their_ranges_are_held(self):
        # The opacity to 0 to 100 percent, the expiry to 0 to 87600 hours:
        # no value wraps or makes its seconds undefined.
        for percent, hours, taken in (("4294967296", "inf", "100"), ("-1", "nan", "0"),
                                      ("9" * 250, "-1e308", "100"), ("1e308", "", "1")):
            with self.subTest(percent=percent[:20], hours=hours):
                self.put("c_rad_percent_opaque", percent)
                self.put("c_radar_movie_expires_in", hours)
                self.convert("radar.gif", "-colors", "4")
                lines, mark = self.run_command("RAD /zdn/data/radar.gif")
                self.assertIn("VEKUpdate::UpdateRadar(): GIF to VEK cmd: /zdn/bin/palin -i /zdn/data/radar.gif "
                              "-o /zdn/data/radar.gif.vek -a " + taken, lines)
                self.assertEqual(self.routed(mark, "RENDER PROD RAD"), 1)

    def test_gif_without_colour_table_and_a_frame_of_the_units_format(self):
        self.convert("radar.gif", "-colors", "4")
        lines, mark = self.run_command("RAD /zdn/data/radar.gif")
        self.assertIn("Using colortable in image", lines)
        self.assertIn("VEKUpdate::UpdateRadar(): GIF to VEK cmd: /zdn/bin/palin -i /zdn/data/radar.gif "
                      "-o /zdn/data/radar.gif.vek -a 80", lines)
        self.assertEqual(self.clips("rad"), ["radar.gif.vek"])

        # A relative name is taken in the clips folder; an image of the unit's format is only renamed.
        fixtures.write_vek(self.path("/zdn/clips/rad/frame2"), fixtures.test_picture(4, 3, 4, 1))
        lines, mark = self.run_command("RAD frame2")
        self.assertFalse(any(" cmd: " in line for line in lines))
        self.assertIn("Moving super img file: mv frame2.vek /zdn/clips/rad", lines)
        self.assertEqual(self.clips("rad"), ["frame2.vek", "radar.gif.vek"])
        self.assertEqual(self.routed(mark, "RENDER PROD RAD"), 1)

    def test_failures(self):
        with open(os.path.join(self.incoming, "notes.txt"), "w") as f:
            f.write("no image\n")
        lines, mark = self.run_command("RAD /zdn/data/notes.txt")
        self.assertIn("VEKUpdate::UpdateRadar(): Unknown input graphics file format, removing and returning ..."
                      "/zdn/data/notes.txt", lines)
        self.assertIn("VEKUpdate::Run(): UpdateRadar() Did not go through well", lines)
        self.assertFalse(os.path.exists(os.path.join(self.incoming, "notes.txt")))
        self.assertEqual(self.routed(mark, "RENDER PROD RAD"), 0)
        self.assertEqual(len(self.values("loc_0000000_last_RAD_stamp")), 1)  # written before the command

        # Names a converter would take for an option, and anything but a plain file, stay untouched.
        self.convert("-x.gif", "-colors", "4")
        os.makedirs(os.path.join(self.incoming, "folder.gif"))
        for image, line in (("/zdn/data/-x.gif", "VEKUpdate::UpdateSatellite(): refusing the image file name "),
                            ("/zdn/data/folder.gif", "VEKUpdate::UpdateSatellite(): not a plain image file: "),
                            ("/zdn/data/absent.gif", "Super image file does not exist... !!!")):
            with self.subTest(image=image):
                lines, mark = self.run_command("SAT " + image)
                self.assertTrue(any(text.startswith(line) for text in lines), lines)
                self.assertIn("VEKUpdate::Run(): UpdateSatellite() Did not go through well", lines)
        self.assertTrue(os.path.exists(os.path.join(self.incoming, "-x.gif")))

        lines, mark = self.run_command("SAT")
        self.assertIn("VEKUpdate::UpdateSatellite()| missing filename", lines)

    def test_only_files_in_the_delivery_and_clips_folders_are_taken(self):
        # Feed texts naming the record database, the services file, a
        # program, a file under /etc, a file in a folder below /zdn/data, or
        # a file behind a folder link (out of the root, or back to the record
        # database): each is refused and its file stays as it was.
        outside = self.outside()
        os.symlink(outside, self.path("/zdn/data/out"))
        os.symlink(self.path("/zdn/dif"), self.path("/zdn/data/dif"))
        written = ["/zdn/bin/tool", "/etc/hosts", "/zdn/data/crawl/crawl_01", "/zdn/data/out/victim"]
        for victim in written:
            os.makedirs(os.path.dirname(self.path(victim)), exist_ok=True)
            with open(self.path(victim), "w") as f:
                f.write("keep\n")
        cases = [("SAT", "/zdn/dif/vek_dif.dat"), ("RAD", "/zdn/dif/vek_dif.dat"), ("SAT", "/services"),
                 ("RAD", written[0]), ("SAT", written[1]), ("SAT", written[2]), ("SAT", written[3]),
                 ("RAD", "/zdn/data/dif/vek_dif.dat")]
        for command, image in cases:
            with self.subTest(command=command, image=image):
                # The record database changes with every stamp: it stays the same file.
                target = os.path.realpath(self.path(image))
                before = os.stat(target).st_ino
                lines, mark = self.run_command("%s %s" % (command, image))
                prefix = "VEKUpdate::UpdateSatellite()" if command == "SAT" else "VEKUpdate::UpdateRadar()"
                self.assertIn("%s: refusing %s: images are taken only from /zdn/data and the clips folder /zdn/clips/%s"
                              % (prefix, image, command.lower()), lines)
                self.assertEqual(os.stat(target).st_ino, before)
                if image in written:
                    with open(target) as f:
                        self.assertEqual(f.read(), "keep\n")
                self.assertEqual(self.routed(mark, "RENDER PROD " + command), 0)
        self.assertEqual(self.values("c_*_clips_path"), {"c_satellite_clips_path": "/zdn/clips/sat",
                                                         "c_radar_clips_path": "/zdn/clips/rad"})
        self.assertEqual(os.listdir(self.path("/zdn/clips/sat")) + os.listdir(self.path("/zdn/clips/rad")), [])

    def test_a_clips_folder_outside_the_root_expires_nothing(self):
        # An old loop movie empties the clips folder: a clips record with
        # "..", or one whose folder is a link out of the root, names no
        # folder the daemon touches.
        outside = self.outside()
        os.makedirs(self.path("/zdn/keep"))
        os.symlink(outside, self.path("/zdn/clips/away"))
        frames = [self.path("/zdn/keep/frame.vek"), os.path.join(outside, "frame.vek")]
        for frame in frames:
            open(frame, "w").close()
        movie = self.path("/zdn/movies/sat.mv")
        open(movie, "w").close()
        os.utime(movie, (time.time() - 3600, time.time() - 3600))
        self.put("c_satellite_movie_expires_in", "0.5")
        refusing = "VEKUpdate::UpdateSatellite(): refusing the clips folder c_satellite_clips_path = %s: %s"
        # A link out of the root: the daemon's Landlock rules refuse the
        # folder before its own check can see where it lies.
        for clips, said in (("/zdn/clips/sat/../../keep",
                             refusing % ("/zdn/clips/sat/../../keep", 'it is no absolute path without ".."')),
                            ("/zdn/clips/away", "VEKUpdate::UpdateSatellite(): cannot enter the clips folder "
                                                "/zdn/clips/away")):
            with self.subTest(clips=clips):
                self.put("c_satellite_clips_path", clips)
                lines, mark = self.run_command("SAT frame.vek")
                self.assertIn(said, lines)
                self.assertNotIn("Movie is old, expiring all previous frames", lines)
                self.assertTrue(all(os.path.exists(frame) for frame in frames))

    def test_a_clips_folder_among_the_units_own_touches_nothing(self):
        # Records can arrive from the feed: a clips record naming the record
        # database's folder, the root, the programs', logs' or fonts' folder,
        # one holding them, one inside them, or a link in the delivery folder
        # to the database's folder is refused before any frame is expired or
        # any image taken, and the record database lives on.
        for folder in ("/zdn/log/loops", "/zdn/fonts"):
            os.makedirs(self.path(folder), exist_ok=True)
        os.symlink(self.path("/zdn/dif"), self.path("/zdn/data/link"))
        with open(self.path("/zdn/bin/tool"), "w") as f:
            f.write("keep\n")
        frames = [self.path(folder + "/frame.vek") for folder in ("", "/zdn", "/zdn/dif", "/zdn/bin", "/zdn/log",
                                                                 "/zdn/log/loops", "/zdn/fonts")]
        for frame in frames:
            open(frame, "w").close()
        for kind in ("sat", "rad"):
            movie = self.path("/zdn/movies/%s.mv" % kind)
            open(movie, "w").close()
            os.utime(movie, (time.time() - 3600, time.time() - 3600))
            self.put("c_%s_movie_expires_in" % ("satellite" if kind == "sat" else "radar"), "0.5")
        database = {name: os.stat(self.path("/zdn/dif/" + name)).st_ino for name in os.listdir(self.path("/zdn/dif"))
                    if not name.endswith(".vek")}
        cases = [("RAD", "/zdn/dif", "/zdn/dif/vek_dif.dat", "/zdn/dif"),
                 ("SAT", "/", "/services", "/"),
                 ("SAT", "/zdn/bin", "/zdn/bin/tool", "/zdn/bin"),
                 ("RAD", "/zdn", "dif/vek_dif.dat-lock", "/zdn/dif"),
                 ("SAT", "/zdn/log/loops", "frame.vek", "/zdn/log"),
                 ("RAD", "/zdn/fonts", "frame.vek", "/zdn/fonts"),
                 ("SAT", "/zdn/data/link", "vek_dif.dat-lock", "/zdn/dif")]
        for command, clips, image, own in cases:
            with self.subTest(clips=clips):
                self.put("c_%s_clips_path" % ("satellite" if command == "SAT" else "radar"), clips)
                before = self.values()
                lines, mark = self.run_command("%s %s" % (command, image))
                prefix = "VEKUpdate::UpdateSatellite()" if command == "SAT" else "VEKUpdate::UpdateRadar()"
                self.assertIn("%s: refusing the clips folder c_%s_clips_path = %s: it is, holds or lies inside the "
                              "unit's folder %s" % (prefix, "satellite" if command == "SAT" else "radar", clips, own),
                              lines)
                self.assertNotIn("Movie is old, expiring all previous frames", lines)
                self.assertEqual(self.routed(mark, "RENDER PROD " + command), 0)
                self.assertTrue(all(os.path.exists(frame) for frame in frames))
                self.assertEqual({name: os.stat(self.path("/zdn/dif/" + name)).st_ino for name in database}, database)
                self.assertTrue(os.path.exists(self.path("/services")))
                with open(self.path("/zdn/bin/tool")) as f:
                    self.assertEqual(f.read(), "keep\n")
                after = self.values()
                self.assertEqual({key: value for key, value in after.items() if not key.endswith("_stamp")},
                                 {key: value for key, value in before.items() if not key.endswith("_stamp")})

    def test_an_old_loop_movie_expires_every_frame(self):
        self.put("c_radar_movie_expires_in", "0.5")
        movie = self.path("/zdn/movies/rad.mv")
        open(movie, "w").close()
        clips = self.path("/zdn/clips/rad/")
        for age, kept in ((1700, True), (1900, False)):
            with self.subTest(age=age):
                for name in ("old1.vek", "old2.vek", "keep.txt", ".hidden.vek"):
                    open(clips + name, "w").close()
                os.utime(movie, (time.time() - age, time.time() - age))
                fixtures.write_vek(clips + "new", fixtures.test_picture(2, 2, 3, 1))
                lines, mark = self.run_command("RAD new")
                self.assertEqual("Movie is old, expiring all previous frames" in lines, not kept)
                self.assertEqual(os.path.exists(clips + "old1.vek"), kept)
                self.assertTrue(os.path.exists(clips + "keep.txt") and os.path.exists(clips + ".hidden.vek"))
                self.assertTrue(os.path.exists(clips + "new.vek"))

    def test_converters_hold_only_what_they_are_handed(self):
        # Each converter is a stand-in that writes what it holds open while
        # it runs and then becomes the real converter. It holds its standard
        # descriptors and those it is handed, in order: the image, the clips
        # folder, the image's folder and the colour table. Nothing of the
        # record database or anything else the daemon holds reaches it.
        listing = self.path("/zdn/bin/held")
        for tool in ("palin", "pixpack"):
            os.unlink(self.path("/zdn/bin/" + tool))
            childfds.plant(self.path("/zdn/bin/" + tool), os.path.join(TOOLS, tool), listing)
        self.convert("table.gif", "-colors", "8")
        self.put("c_sat_colortable_file", "/zdn/data/table.gif")
        self.convert("pic.gif", "-colors", "16")
        self.convert("pic.tif", "-colors", "16", "-type", "Palette")
        cases = [("/zdn/data/pic.gif", ["/zdn/data/table.gif"]), ("/zdn/data/pic.tif", [])]
        for image, more in cases:
            self.run_command("SAT " + image)
        self.assertEqual(self.clips("sat"), ["pic.gif.vek", "pic.tif.vek"])
        held = childfds.runs(listing)
        self.assertEqual(len(held), len(cases))
        for (image, more), run in zip(cases, held):
            with self.subTest(image=image):
                self.assertEqual(sorted(run)[:3], [0, 1, 2])
                handed = [os.path.realpath(self.path(name)) for name in [image, "/zdn/clips/sat", "/zdn/data"] + more]
                self.assertEqual({fd: target for fd, target in run.items() if fd > 2},
                                 dict(enumerate(handed, start=3)))

    def test_a_failed_conversion_leaves_no_partial_frame(self):
        # palin stands in for a converter on a full disk: its file size is
        # held to 16 KiB, so the 120,256-byte frame stops part way. No part
        # of it joins the loop, and the daemon says so.
        wrapper = self.path("/zdn/bin/palin")
        os.unlink(wrapper)
        with open(wrapper, "w") as f:
            f.write("#!%s\nimport os, resource, sys\n"
                    "resource.setrlimit(resource.RLIMIT_FSIZE, (16384, 16384))\n"
                    "os.execv(%r, [%r] + sys.argv[1:])\n"
                    % (childfds.INTERPRETER, os.path.join(TOOLS, "palin"), os.path.join(TOOLS, "palin")))
        os.chmod(wrapper, 0o755)
        path = os.path.join(self.incoming, "big.gif")
        subprocess.run(["convert", "-size", "200x150", "gradient:red-blue", "+dither", "-colors", "16", path],
                       check=True, timeout=LIMIT)
        lines, mark = self.run_command("SAT /zdn/data/big.gif")
        self.assertIn("VEKUpdate::UpdateSatellite(): no new frame: /zdn/data/big.gif.vek is not a whole frame; "
                      "removed", lines)
        self.assertEqual(self.clips("sat"), [])
        self.assertFalse(os.path.exists(path + ".vek"))

    def test_unfinished_frames_of_a_killed_run_go_at_the_next_start(self):
        # palin stands in for a converter still at work when the daemon is
        # killed: it writes part of the frame and then waits, orphaned.
        wrapper = self.path("/zdn/bin/palin")
        os.unlink(wrapper)
        pid_file = os.path.join(self.root, "converter.pid")
        with open(wrapper, "w") as f:
            f.write("#!%s\nimport os, sys, time\n"
                    "out = sys.argv[sys.argv.index('-o') + 1]\n"
                    "with open(out, 'wb') as frame:\n    frame.write(b'part of a frame')\n"
                    "with open(%r, 'w') as f:\n    f.write(str(os.getpid()))\n"
                    "time.sleep(%d)\n" % (childfds.INTERPRETER, pid_file, 2 * LIMIT))
        os.chmod(wrapper, 0o755)
        self.addCleanup(kill_listed, pid_file)
        clips = {kind: self.path("/zdn/clips/%s/" % kind) for kind in ("sat", "rad")}
        # Earlier runs' leftovers of other images, and what is no work file.
        kept = {clips["sat"] + name for name in ("old.vek", ".hidden.vek", "notes.part", ".x.vek.part.keep")}
        for path in kept | {clips["sat"] + ".older.gif.vek.part", clips["rad"] + ".radar.tif.vek.part"}:
            with open(path, "wb") as f:
                f.write(b"frame")
        self.convert("now.gif", "-colors", "8")
        self.manager.control("SEND UPDATE SAT /zdn/data/now.gif")
        now_part = clips["sat"] + ".now.gif.vek.part"
        end = time.monotonic() + LIMIT
        while not os.path.exists(pid_file) and time.monotonic() < end:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(now_part))
        self.update.proc.kill()
        self.update.proc.wait()

        mark = self.manager.mark()
        self.update = self.start([UPDATE, "30", "UPDATE"])
        self.assertTrue(self.manager.wait_for("REGISTER UPDATE id=30", since=mark))
        self.assertEqual({kind: self.clips(kind) for kind in clips},
                         {"sat": sorted(os.path.basename(path) for path in kept), "rad": []})
        self.update.wait_for("VEKUpdate::UpdateSatellite(): removed 2 unfinished frame(s) an earlier run left in "
                             "/zdn/clips/sat")
        self.update.wait_for("VEKUpdate::UpdateRadar(): removed 1 unfinished frame(s) an earlier run left in "
                             "/zdn/clips/rad")

    def test_pictures_beyond_the_unit_make_no_frame_and_the_clips_folder_keeps_its_bound(self):
        # A GIF that claims 8192 x 8192 in a few bytes (256 MB as a frame)
        # is refused by the converter: no frame. One of 2048 x 2048, the
        # largest picture, becomes a frame of no more than that.
        with open(os.path.join(self.incoming, "huge.gif"), "wb") as f:
            f.write(b"GIF89a" + struct.pack("<HH", 8192, 8192) + b"\x80\0\0\0\0\0\xff\xff\xff" + b"," +
                    struct.pack("<HHHH", 0, 0, 8192, 8192) + b"\0\x02\x02\x4c\x01\0\0;")
        lines, mark = self.run_command("SAT /zdn/data/huge.gif")
        self.assertIn("VEKUpdate::UpdateSatellite(): no new frame: /zdn/data/huge.gif.vek is not a whole frame; "
                      "removed", lines)
        self.assertEqual(self.clips("sat"), [])
        # Frames of 100 MB each (sparse: nothing on disk), three hours to
        # one hour old: with the new frame they pass the folder's 256 MB, and
        # the oldest goes.
        clips = self.path("/zdn/clips/sat/")
        for hours in (3, 2, 1):
            old = clips + "old%d.vek" % hours
            with open(old, "wb") as f:
                f.truncate(100 << 20)
            os.utime(old, (time.time() - hours * 3600,) * 2)
        subprocess.run(["convert", "-size", "2048x2048", "xc:red", "+dither", "-colors", "2",
                        os.path.join(self.incoming, "largest.gif")], check=True, timeout=LIMIT)
        lines, mark = self.run_command("SAT /zdn/data/largest.gif")
        self.assertIn("VEKUpdate::UpdateSatellite(): the clips folder holds at most 256 MB of frames: 1 of the "
                      "oldest removed", lines)
        self.assertEqual(self.clips("sat"), ["largest.gif.vek", "old1.vek", "old2.vek"])
        # The frame: the picture's 2048 x 2048 pixels of at most four bytes,
        # and its header.
        self.assertLessEqual(os.path.getsize(clips + "largest.gif.vek"), 2048 * 2048 * 4 + 4096)

    def test_a_converter_holds_the_daemons_landlock_rules(self):
        # The converter the daemon starts tries a read and a write beside the
        # root (a name no check of the unit's calls sees) before it does its
        # job: the kernel refuses both, as it would the daemon's own, and the
        # frame is still made.
        outside = self.outside()
        secret, made = os.path.join(outside, "secret"), os.path.join(outside, "made")
        with open(secret, "w") as f:
            f.write("kept\n")
        wrapper = self.path("/zdn/bin/palin")
        os.unlink(wrapper)
        with open(wrapper, "w") as f:
            f.write("#!/usr/bin/python3\nimport errno, os, sys\nsaid = []\n"
                    "for path, flags in ((%r, os.O_RDONLY), (%r, os.O_WRONLY | os.O_CREAT)):\n"
                    "    try:\n        os.close(os.open(path, flags, 0o644))\n        said.append('opened')\n"
                    "    except OSError as e:\n        said.append(errno.errorcode[e.errno])\n"
                    "with open('/proc/self/status') as f:\n"
                    "    said += [line.split()[1] for line in f if line.startswith('NoNewPrivs:')]\n"
                    "with open(os.environ['VEK_ROOT'] + '/probe', 'w') as f:\n    f.write(' '.join(said))\n"
                    "os.execv(%r, [%r] + sys.argv[1:])\n" % (secret, made, os.path.join(TOOLS, "palin"),
                                                             os.path.join(TOOLS, "palin")))
        os.chmod(wrapper, 0o755)
        self.convert("pic.gif", "-colors", "16")
        lines, mark = self.run_command("SAT /zdn/data/pic.gif")
        with open(self.path("/probe")) as f:
            self.assertEqual(f.read(), "EACCES EACCES 1")
        self.assertEqual(image_kind(self.path("/zdn/clips/sat/pic.gif.vek")), "VEK")
        with open(secret) as f:
            self.assertEqual(f.read(), "kept\n")
        self.assertFalse(os.path.exists(made))

    def test_a_clips_folder_swapped_for_a_link_never_gets_the_frame(self):
        # A thread exchanges the clips folder with a link to a folder
        # outside the root while the daemon converts and moves: whatever
        # name the folder has when a frame lands, the frame lands in the
        # folder that was checked, never outside.
        outside = self.outside()
        clips = self.path("/zdn/clips/sat")
        swap = self.path("/zdn/clips/sat.swap")
        os.symlink(outside, swap)
        picture = os.path.join(self.incoming, "pic.gif")
        self.convert("pic.gif", "-colors", "8")
        with open(picture, "rb") as f:
            gif = f.read()
        with swapping(clips, swap):
            for round_ in range(40):
                with open(os.path.join(self.incoming, "p%02d.gif" % round_), "wb") as f:
                    f.write(gif)
                self.run_command("SAT /zdn/data/p%02d.gif" % round_)
                self.assertEqual(os.listdir(outside), [], "round %d" % round_)
        if os.path.islink(clips):
            exchange(clips, swap)
        # Every frame made is in the clips folder, whole.
        frames = self.clips("sat")
        self.assertTrue(frames)
        self.assertTrue(all(image_kind(os.path.join(clips, frame)) == "VEK" for frame in frames))

    def test_linked_and_swapped_colour_tables(self):
        # A link to a plain table inside the root is followed; a link out of
        # the root, or to what is not a plain file, is refused with the
        # record and the reason.
        outside = self.outside()
        os.makedirs(os.path.join(self.incoming, "tables"))
        self.convert("tables/table.gif", "-colors", "8")
        shutil.copy(os.path.join(self.incoming, "tables/table.gif"), os.path.join(outside, "table.gif"))
        os.mkfifo(os.path.join(self.incoming, "tables/fifo.gif"))
        links = {"inside.gif": "tables/table.gif", "twice.gif": "inside.gif",
                 "absolute.gif": os.path.join(self.incoming, "tables/table.gif"),
                 "away.gif": os.path.join(outside, "table.gif"), "fifo.gif": "tables/fifo.gif",
                 "missing.gif": "tables/none.gif"}
        for link, target in links.items():
            os.symlink(target, os.path.join(self.incoming, link))
        cases = [("inside.gif", None), ("twice.gif", None), ("absolute.gif", None),
                 # Refused by the daemon's Landlock rules before its own check.
                 ("away.gif", "it links where the program may not reach"), ("fifo.gif", "it is not a plain file"),
                 ("missing.gif", "it is missing"), ("tables/fifo.gif", "it is not a plain file")]
        for table, refusal in cases:
            with self.subTest(table=table):
                value = "/zdn/data/" + table
                self.put("c_sat_colortable_file", value)
                self.convert("pic.gif", "-colors", "16")
                lines, mark = self.run_command("SAT /zdn/data/pic.gif")
                if refusal is None:
                    self.assertIn("VEKUpdate::UpdateSatellite(): GIF to VEK cmd: /zdn/bin/palin -i /zdn/data/pic.gif "
                                  "-o /zdn/data/pic.gif.vek -a 80 -c " + value, lines)
                    self.assertNotIn("Using input image's color table ", lines)
                    self.assertEqual(image_kind(self.path("/zdn/clips/sat/pic.gif.vek")), "VEK")
                    self.assertEqual(self.routed(mark, "RENDER PROD SAT"), 1)
                else:
                    self.assertIn("VEKUpdate::UpdateSatellite(): refusing the colortable file %s of "
                                  "c_sat_colortable_file: %s" % (value, refusal), lines)
                    self.assertEqual(self.routed(mark, "RENDER PROD SAT"), 0)

    def test_a_colour_table_swapped_for_a_fifo_never_holds_the_daemon(self):
        # A thread exchanges the colour table with a FIFO while the daemon
        # works: the table is read from what was checked, so every command
        # is served, converted or refused, and the daemon goes on.
        table = os.path.join(self.incoming, "table.gif")
        fifo = os.path.join(self.incoming, "fifo.gif")
        self.convert("table.gif", "-colors", "8")
        os.mkfifo(fifo)
        # A converter caught in the FIFO's open is let go when the test ends.
        self.addCleanup(release_fifo_readers, table, fifo)
        self.put("c_sat_colortable_file", "/zdn/data/table.gif")
        with swapping(table, fifo):
            for round_ in range(30):
                self.convert("pic.gif", "-colors", "16")
                lines, mark = self.run_command("SAT /zdn/data/pic.gif")
                self.assertTrue(any(line.endswith(" -c /zdn/data/table.gif") or
                                    "refusing the colortable file /zdn/data/table.gif" in line for line in lines),
                                lines)


_LIBC = ctypes.CDLL(None, use_errno=True)
_RENAME_EXCHANGE = 2


def kill_listed(pid_file):
    """Kills the process whose number the file holds, if it is there."""
    try:
        with open(pid_file) as f:
            os.kill(int(f.read()), signal.SIGKILL)
    except (OSError, ValueError):
        pass


def exchange(first, second):
    """Swaps two names at once (renameat2 with RENAME_EXCHANGE)."""
    if _LIBC.renameat2(-100, os.fsencode(first), -100, os.fsencode(second), _RENAME_EXCHANGE) != 0:
        raise OSError(ctypes.get_errno(), "renameat2", first)


@contextlib.contextmanager
def swapping(first, second):
    """Exchanges two names over and over in a thread while the block runs."""
    stop = threading.Event()

    def swapper():
        while not stop.is_set():
            exchange(first, second)
    thread = threading.Thread(target=swapper)
    thread.start()
    try:
        yield
    finally:
        stop.set()
        thread.join()


def release_fifo_readers(*names):
    """Opens each FIFO among the names for writing without waiting, so a
    reader held in its open goes on (and reads nothing)."""
    for name in names:
        if stat.S_ISFIFO(os.lstat(name).st_mode):
            try:
                os.close(os.open(name, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass


class FlavorTest(UpdateCase):

    def test_copy_split_movie_flavours(self):
        lines, mark = self.run_command("CS_CREATE_MV storm /movies/storm.mv 10 4")
        self.assertEqual(self.values("c_storm_*") | self.values("c_flavor_storm") | self.values("g_storm_*"), {
            "c_flavor_storm": "storm", "c_storm_movie_00": "/movies/storm.mv", "c_storm_product_00": "storm",
            "c_storm_product_duration_00": "10", "c_storm_product_num": "1", "c_storm_duration": "10",
            "g_storm_0001": "PRODBEGIN,PRD=Copy Split.",
            "g_storm_0002": "LAYERBEGIN,STRT=[l_product_frame_start],END=[l_product_frame_end],ALP=-1,LNO=0,"
                            "LTYP=7,MST=0,MEND=298,LNM=DoriZeviz,WID=720,HGT=480,FL=/movies/storm.mv",
            "g_storm_0003": "PRODENDALL"})
        self.assertIn("CreateMovieDifs|storm|/movies/storm.mv|10|4", lines)
        self.run_command("CS_CREATE_MV still /movies/still.mv 0")
        self.assertIn(",MEND=0,", self.values("g_still_0002")["g_still_0002"])
        # A movie name cannot add options to the product line.
        self.run_command("CS_CREATE_MV bad /movies/x.mv,LTYP=1 5")
        self.assertEqual(self.values("*bad*"), {})

        for suffix in (".mv", ".mv.xfer", ".mv.logA"):
            open(self.path("/movies/storm" + suffix), "w").close()
        open(self.path("/movies/other.mv"), "w").close()
        lines, mark = self.run_command("CS_DELETE_MV storm")
        self.assertEqual(sorted(os.listdir(self.path("/movies"))), ["other.mv"])
        self.assertEqual(self.values("*storm*"), {})
        self.assertIn("DIF delete failed for: g_storm_0004", lines)
        # Without records the default movie name is deleted.
        self.run_command("CS_DELETE_MV other")
        self.assertEqual(os.listdir(self.path("/movies")), [])

        # A recorded movie outside the movies folder, or a flavour naming a path, deletes no file.
        victim = self.path("/zdn/data/keep.mv")
        open(victim, "w").close()
        self.put("c_evil_movie_00", "/zdn/data/keep.mv")
        self.run_command("CS_DELETE_MV evil")
        self.run_command("CS_DELETE_MV ../zdn/data/keep")
        self.assertTrue(os.path.exists(victim))
        self.assertEqual(self.values("c_evil_*"), {})

    def test_expire_old_movies_keeps_what_the_inventory_names(self):
        movies = self.path("/movies/")
        for name in ("storm", "stor", "other"):
            open(movies + name + ".mv", "w").close()
        open(movies + "other.mv.xfer", "w").close()
        self.run_command("CS_CREATE_MV other /movies/other.mv 5")
        # Without any inventory record nothing is deleted.
        lines, mark = self.run_command("CS_EXPIRE_OLD")
        self.assertIn("CS_EXPIRE_OLD NumFilesFound = 3", lines)
        self.assertEqual(len(os.listdir(movies)), 4)

        self.put("loc_0000000_cpsp_inventory_list_00", "storm")
        lines, mark = self.run_command("CS_EXPIRE_OLD")
        self.assertEqual(sorted(os.listdir(movies)), ["stor.mv", "storm.mv"])
        self.assertEqual([line for line in lines if line.startswith(("leaving", "calling"))],
                         ["calling DeleteMovie(other)", "leaving flavor stor", "leaving flavor storm"])
        self.assertEqual(self.values("*other*"), {})

        # More movies than the listing's old limit of 256: every named one stays.
        names = ["k%03d" % i for i in range(260)]
        for name in names:
            open(movies + name + ".mv", "w").close()
        self.put("loc_0000000_cpsp_inventory_list_01", "".join(names))
        lines, mark = self.run_command("CS_EXPIRE_OLD")
        self.assertIn("CS_EXPIRE_OLD NumFilesFound = 262", lines)
        self.assertEqual(len(os.listdir(movies)), 262)

    def test_append_and_clear(self):
        for key, value in {"c_tgt_duration": "100", "c_tgt_product_num": "2", "c_tgt_sensor_num": "0",
                           "c_src_product_num": "3", "c_src_product_start": "5",
                           "c_src_product_00": "p0", "c_src_product_duration_00": "10",
                           "c_src_product_01": "p1", "c_src_product_duration_01": "20",
                           "c_src_product_02": "p2", "c_src_product_duration_02": "30",
                           "c_src_sensor_num": "2", "c_src_sensor_00": "s0",
                           "c_src_sensor_duration_00": "7"}.items():
            self.put(key, value)
        lines, mark = self.run_command("CS_APPEND tgt src")
        # Each record the copy misses is said once: the source's sensor start
        # and sensor entry 01, the target's misc count.
        self.assertEqual(lines.count("retval = -3"), 3, lines)
        values = self.values("c_tgt_*")
        self.assertEqual(values["c_tgt_duration"], "165")
        self.assertEqual([values["c_tgt_product_%02d" % i] for i in (2, 3, 4)], ["p0", "p1", "p2"])
        self.assertEqual(values["c_tgt_product_duration_04"], "30")
        self.assertEqual((values["c_tgt_product_num"], values["c_tgt_product_start"]), ("5", "5"))
        # The source's sensor entry 01 is missing: only entry 00 is copied.
        self.assertEqual((values["c_tgt_sensor_num"], values["c_tgt_sensor_00"]), ("1", "s0"))
        self.assertNotIn("c_tgt_misc_num", values)  # no misc list on either side

        self.run_command("CS_CLEAR tgt")
        values = self.values("c_tgt_*")
        self.assertEqual([values["c_tgt_%s_num" % k] for k in ("product", "sensor", "misc")], ["0", "0", "0"])
        self.assertEqual(values["c_tgt_duration"], "0")
        self.assertEqual(values["c_tgt_product_02"], "p0")  # entries stay
        self.assertEqual(self.values("c_flavor_tgt"), {"c_flavor_tgt": "tgt"})

    def test_missing_parameters_and_commands_without_work(self):
        cases = [
            ("CS_CLEAR", "VEKUpdate::Run(): CS_CLEAR: missing parameters, nothing done."),
            ("CS_APPEND tgt", "VEKUpdate::Run(): CS_APPEND: missing parameters, nothing done."),
            ("CS_CREATE_MV f /movies/f.mv", "VEKUpdate::Run(): CS_CREATE_MV: missing parameters, nothing done."),
            ("CS_DELETE_MV", "VEKUpdate::Run(): CS_DELETE_MV: missing parameters, nothing done."),
            ("CS_APPEND nobody src", "VEKUpdate::Run(): CS_APPEND: no record c_nobody_duration, nothing done."),
            ("TAG_CREATE", "VEKUpdate::Run(): TAG_CREATE: missing parameters, nothing done."),
            ("TAG_CREATE ../zdn/x", "cuebatch: tag name refused: ../zdn/x"),
            ("SK anything", "UPDATE got SK"),
        ]
        for command, line in cases:
            with self.subTest(command=command):
                lines, mark = self.run_command(command)
                self.assertIn(line, lines)
                self.assertEqual(self.acks(mark), 1)
        self.assertEqual(self.values("c_*"), {})
        self.assertIsNone(self.update.proc.poll())


class HostileNumbersAndNamesTest(UpdateCase):
    """Numbers and names from command and record text that would wrap an int,
    run past what a flavour may hold or spoil a record key: each command is
    refused with its line, writes nothing, and the daemon serves on."""

    MAX_SECONDS = 71654442  # int(INT_MAX / 29.97): the last frame stays an int
    MAX_LENGTH = 86400  # the longest flavour the engine loads
    REFUSED = "VEKUpdate::Run(): %s: %s, nothing done."

    def flavour(self, name, duration, **lists):
        records = {"c_%s_duration" % name: duration}
        for kind, (count, durations) in lists.items():
            records["c_%s_%s_num" % (name, kind)] = count
            for i, seconds in enumerate(durations):
                records["c_%s_%s_%02d" % (name, kind, i)] = "%s%d" % (kind[0], i)
                records["c_%s_%s_duration_%02d" % (name, kind, i)] = seconds
        return records

    def test_each_range_refuses_past_its_edge(self):
        def seconds(command, text):
            return self.REFUSED % (command, "seconds [%s] is no number from 0 to %d" % (text, self.MAX_SECONDS))

        def append(key, text, limit):
            return "VEKUpdate::Run(): CS_APPEND: %s [%s] is no number from 0 to %d" % (key, text, limit)

        flavour_rule = "at most 41 visible characters, none of \"',;=/\\*?"
        expires = int(time.time()) + 3600
        cases = [
            ({}, "CS_CREATE_MV big /movies/big.mv 99999999999", seconds("CS_CREATE_MV", "99999999999")),
            ({}, "CS_CREATE_MV long /movies/long.mv 2147483647", seconds("CS_CREATE_MV", "2147483647")),
            ({}, "CS_CREATE_MV edge /movies/edge.mv %d" % (self.MAX_SECONDS + 1),
             seconds("CS_CREATE_MV", self.MAX_SECONDS + 1)),
            ({}, "CS_CREATE_MV neg /movies/neg.mv -5", seconds("CS_CREATE_MV", "-5")),
            # What a CS_CREATE_MV of 2147483647 seconds would have left behind.
            (self.flavour("long", "2147483647", product=("1", ["2147483647"])), "CS_APPEND long long",
             append("c_long_duration", "2147483647", self.MAX_LENGTH)),
            # The sum stays a length the engine loads.
            ({**self.flavour("full", str(self.MAX_LENGTH), product=("0", [])),
              **self.flavour("one", "1", product=("1", ["1"]))}, "CS_APPEND full one",
             "VEKUpdate::Run(): CS_APPEND: c_full_duration would become %d seconds, not from 0 to %d, nothing done."
             % (self.MAX_LENGTH + 1, self.MAX_LENGTH)),
            ({**self.flavour("neg", "3", product=("0", [])), **self.flavour("N", "0", product=("1", ["1"])),
              "c_N_product_start": "-10"}, "CS_APPEND neg N",
             "VEKUpdate::Run(): CS_APPEND: c_neg_duration would become -6 seconds, not from 0 to %d, nothing done."
             % self.MAX_LENGTH),
            ({**self.flavour("L", "0", product=("0", [])), **self.flavour("M", "0", product=("1", ["1 s"]))},
             "CS_APPEND L M", append("c_M_product_duration_00", "1 s", self.MAX_LENGTH)),
            ({**self.flavour("K", "0", product=("0", [])), **self.flavour("J", "0", product=("1", ["1"])),
              "c_J_product_start": "2e9"}, "CS_APPEND K J",
             "VEKUpdate::Run(): CS_APPEND: c_J_product_start [2e9] is no number from -1000000000 to 1000000000"),
            ({**self.flavour("V", "0", product=("-7", [])), **self.flavour("S", "5", product=("1", ["5"]))},
             "CS_APPEND V S", append("c_V_product_num", "-7", 1000)),
            ({**self.flavour("T", "0", product=("999", [])), **self.flavour("W", "2", product=("2", ["1", "1"]))},
             "CS_APPEND T W", "VEKUpdate::Run(): CS_APPEND: T's product list would hold 1001 slots, more than 1000"),
            ({**self.flavour("U", "0", sensor=("0", [])), **self.flavour("X", "0", sensor=("2147483647", ["1"]))},
             "CS_APPEND U X", append("c_X_sensor_num", "2147483647", 1000)),
            ({**self.flavour("Y", "0", misc=("0", [])), **self.flavour("Z", "0", misc=("1", ["-1"]))},
             "CS_APPEND Y Z", append("c_Z_misc_duration_00", "-1", self.MAX_LENGTH)),
            ({}, "CS_CLEAR a;b=c/d", self.REFUSED % ("CS_CLEAR", "flavour name [a;b=c/d] refused: " + flavour_rule)),
            ({}, "CS_CLEAR " + "f" * 42, self.REFUSED % ("CS_CLEAR", "flavour name [%s] refused: %s"
                                                         % ("f" * 42, flavour_rule))),
            # This unit's county and zone: the bulletin would be stored.
            ({"c_mcb_sec_county_count": "0", "loc_0000000_county_00_code": "GAC001", "c_nws_zone": "GAZ021",
              "perm_bkg:Default": "1",
              raw_bulletin_key("BIG"): raw_bulletin(expires, "2147483647/2147483647/GAC001/3/VTEC", "x")},
             "BUL BIG", "Bulletin::parseRawData() type [2147483647] is no number from 0 to 99"),
        ]
        for records, command, line in cases:
            with self.subTest(command=command):
                for key, value in records.items():
                    self.put(key, value, 0, expires if key.endswith("_raw") else 0)
                before = self.values()
                lines, mark = self.run_command(command)
                self.assertIn(line, lines)
                self.assertEqual(self.values(), before)
                self.assertEqual(self.acks(mark), 1)
                self.assertFalse(any(" -> REND " in text for text in self.manager.lines[mark:]))
        self.assertIsNone(self.update.proc.poll())

        # The edges themselves are taken.
        self.run_command("CS_CREATE_MV edge /movies/edge.mv %d" % self.MAX_SECONDS)
        self.assertIn(",MEND=2147483625,", self.values("g_edge_0002")["g_edge_0002"])
        self.assertEqual(self.values("c_edge_duration"), {"c_edge_duration": str(self.MAX_SECONDS)})

        name = "f" * 41
        self.run_command("CS_CLEAR " + name)
        self.assertEqual(self.values("c_flavor_" + name), {"c_flavor_" + name: name})

        # A list grows past slot 99: its keys go on in three digits, as the engine reads them.
        for key, value in {**self.flavour("grow", "10", product=("99", [])),
                           **self.flavour("more", "3", product=("2", ["1", "2"]))}.items():
            self.put(key, value)
        self.run_command("CS_APPEND grow more")
        values = self.values("c_grow_*")
        self.assertEqual((values["c_grow_product_99"], values["c_grow_product_100"]), ("p0", "p1"))
        self.assertEqual((values["c_grow_product_num"], values["c_grow_duration"]), ("101", "13"))

        # The counts, lengths and starts are read as the engine's LOAD reads
        # them: a real number's whole seconds, a count's integer part, an
        # empty value 0, a start before the list's beginning.
        for key, value in {**self.flavour("real", "1.5", product=("1", ["2"])),
                           **self.flavour("part", "", product=("2.9", ["2.5", "1e1"])),
                           "c_part_product_start": "-1"}.items():
            self.put(key, value)
        lines, mark = self.run_command("CS_APPEND real part")
        self.assertFalse(any("is no number" in line for line in lines), lines)
        values = self.values("c_real_*")
        self.assertEqual((values["c_real_product_num"], values["c_real_product_start"], values["c_real_duration"],
                          values["c_real_product_duration_01"], values["c_real_product_duration_02"]),
                         ("3", "-1", "12", "2", "10"))


class AdTagTest(UpdateCase):

    def test_expiry_keeps_every_live_tag(self):
        # More done markers than the listing's old limit of 256, all fresh:
        # none is touched.
        folder = self.path("/adtag/")
        os.makedirs(folder)
        for i in range(260):
            open(folder + "t%03d.n4f.log" % i, "w").close()
        lines, mark = self.run_command("TAG_EXPIRE_OLD")
        self.assertIn("TAG_EXPIRE_OLD NumFilesFound = 260", lines)
        self.assertEqual(len(os.listdir(folder)), 260)
        self.assertEqual(self.acks(mark), 1)

        lines, mark = self.run_command("TAG_CREATE absent")
        self.assertEqual([line for line in lines if line in ("UPDATE got TAG_CREATE absent", "DONE")],
                         ["UPDATE got TAG_CREATE absent", "DONE"])


class PlantedFileTest(UpdateCase):
    """Links and FIFOs planted where the daemon reads a file named from
    outside: refused at once, never followed, never waited on."""

    def test_links_and_fifos_are_refused_without_waiting(self):
        self.put("loc_1234567_location_id", "KATL", -1)
        outside = self.outside()
        with open(os.path.join(outside, "obs.tab"), "wb") as f:
            f.write(tabfile.frame("HO", tabfile.ho_raw("KATL", "099")))
        os.mkfifo(self.path("/zdn/data/fifo.tab"))
        os.symlink(os.path.join(outside, "obs.tab"), self.path("/zdn/data/link.tab"))
        os.symlink(outside, self.path("/zdn/data/out"))
        for folder in ("/ski", "/adtag"):
            os.makedirs(self.path(folder))
        os.mkfifo(self.path("/ski/skidata.ski"))
        os.mkfifo(self.path("/adtag/T.n4f"))
        up = "../" + os.path.basename(outside) + "/obs.tab"
        cases = [
            ("HO /zdn/data/fifo.tab", "Tabular :: Cannot open //zdn/data/fifo.tab"),
            ("HO /zdn/data/link.tab", "Tabular :: Cannot open //zdn/data/link.tab"),
            ("HO /zdn/data/out/obs.tab", "Tabular :: Cannot open //zdn/data/out/obs.tab"),
            ("HO " + up, "Tabular :: Cannot open /" + up),
            ("SK", "Error in opening ski data file /ski/skidata.ski   :"),
            ("TAG_CREATE T", "/adtag/T.n4f: Invalid argument"),
        ]
        for command, line in cases:
            with self.subTest(command=command):
                # The command is answered, and the GA after it, only when
                # the daemon did not hang in the open.
                lines, mark = self.run_command(command)
                self.assertTrue(any(text.endswith(line) for text in lines), lines)
                self.assertEqual(self.acks(mark), 1)
        self.assertEqual(self.values("loc_1234567_temperature"), {})
        for fifo in ("/zdn/data/fifo.tab", "/ski/skidata.ski", "/adtag/T.n4f"):
            self.assertTrue(stat.S_ISFIFO(os.lstat(self.path(fifo)).st_mode))


def raw_bulletin_key(bulletin_id):
    """The record of a bulletin as it came in, which "BUL id" reads."""
    return "loc_0000000_bulletin_%s_raw" % bulletin_id


def raw_bulletin(expires, group, text):
    """A flood warning's raw record: its expiry, the product's names, the
    group field ("group/type/codes/..."), the area and the text."""
    return "%d:FLWATL:FLWUS1:%s:Fulton:%s" % (expires, group, text)


class BulletinTest(UpdateCase):
    """BUL: a raw bulletin record becomes the stored bulletin of its group and
    slot, the bulletin stamp is set and the permanent pages are asked for."""

    STORED = ("_x_pil", "_valid_time", "_priority", "_text", "_page_is_valid", "_last_stamp")
    PERM = "RENDER PROD PERM"

    def setUp(self):
        super().setUp()
        # Primary county GAC001, one secondary county, zone GAZ021.
        self.put("c_mcb_sec_county_count", "1")
        self.put("loc_0000000_county_00_code", "GAC001")
        self.put("loc_0000000_county_01_code", "GAC002")
        self.put("c_nws_zone", "GAZ021")
        self.put("perm_bkg:Default", "1")
        self.expires = int(time.time()) + 3600

    def raw(self, bulletin_id, group, text="Flooding until 5:30 PM."):
        self.put(raw_bulletin_key(bulletin_id), raw_bulletin(self.expires, group, text), 0, self.expires)

    def test_stored_cleared_and_refused_bulletins(self):
        self.raw("ATL 1", "30/2/GAC002-GAC001/3/VTEC")
        before = int(time.time())
        lines, mark = self.run_command("BUL ATL 1")
        records = self.records("l_bulletin_*")
        stored = {suffix: records["l_bulletin_g03_c00" + suffix] for suffix in self.STORED}
        self.assertEqual(stored["_x_pil"], vw.RecordLine(0, 0, self.expires, "FLWUS1"))
        self.assertEqual(stored["_valid_time"].value, str(self.expires))
        self.assertEqual(stored["_priority"].value, "32")
        self.assertEqual(stored["_text"], vw.RecordLine(0, 0, self.expires, "Flooding until 5:30 PM."))
        self.assertEqual(stored["_page_is_valid"].value, "1")
        self.assertEqual(stored["_last_stamp"].expiration, 0)
        self.assertEqual(self.values("loc_0000000_bulletin_*"), {})
        stamp = records["l_bulletin_00_last_stamp"]
        self.assertEqual(stamp.expiration, 0)
        self.assertTrue(before <= int(stamp.value) <= time.time())
        self.assertIn("Setting l_bulletin_00_last_stampto [%s]" % stamp.value, lines)
        self.assertIn("Telling YMR to update bulletins *******************", lines)
        self.assertEqual(self.routed(mark, self.PERM), 1)
        self.assertEqual(self.acks(mark), 1)

        # The engine's display slot 01 stands for the stored bulletin. A
        # clearing bulletin of the group deletes the stored bulletin; the slot
        # records stay, their aliases now lead nowhere.
        self.put("l_bulletin_01_text", "#l_bulletin_g03_c00_text")
        self.put("l_perm001_page_is_valid", "#l_bulletin_g03_c00_page_is_valid")
        self.raw("ATL2", "30/9/GAC001/3/VTEC", "cleared")
        lines, mark = self.run_command("BUL ATL2")
        self.assertEqual(self.routed(mark, self.PERM), 1)
        left = self.values("l_*")
        for gone in ("_x_pil", "_priority", "_text", "_last_stamp"):
            self.assertNotIn("l_bulletin_g03_c00" + gone, left)
        self.assertEqual(left["l_bulletin_g03_c00_page_is_valid"], "1")
        self.assertEqual(left["l_bulletin_01_text"], "#l_bulletin_g03_c00_text")
        self.assertEqual(left["l_perm001_page_is_valid"], "#l_bulletin_g03_c00_page_is_valid")
        self.assertEqual(self.difrec("get", "l_bulletin_01_text"), "")
        self.assertEqual(self.values("loc_0000000_bulletin_*"), {})

        # Refused (secondary county only, below the top type) and failed
        # (no such raw record): no stamp, no request, the daemon goes on.
        self.raw("ATL3", "30/2/GAC002/3/VTEC")
        stamp = self.values("l_bulletin_00_last_stamp")
        for command, line in (("BUL ATL3", "This bulletin was not addressed to the primary county. It will be IGNORED."),
                              ("BUL NONE", "BulletinManager::process() Error creating a bulletin for [NONE]"),
                              ("BUL", "BulletinManager::process() No Bulletin Id provided!")):
            with self.subTest(command=command):
                lines, mark = self.run_command(command)
                self.assertIn(line, lines)
                self.assertEqual(self.routed(mark, self.PERM), 0)
                self.assertEqual(self.acks(mark), 1)
        self.assertEqual(self.values("l_bulletin_00_last_stamp"), stamp)
        self.assertEqual(self.values("loc_0000000_bulletin_*"), {})
        self.assertIsNone(self.update.proc.poll())


class SendServerTest(UpdateCase):
    """Feed texts handed to the send server reach the daemon as commands."""

    def test_feed_text_becomes_a_command_for_update(self):
        self.put("loc_1234567_location_id", "KATL", -1)
        with open(self.path("/zdn/data/obs.tab"), "wb") as f:
            f.write(tabfile.frame("HO", tabfile.ho_raw("KATL", "081")))
        server = self.start([SENDSERVER, "-p", "0", "-l", self.path("/zdn/log/sendserver.log"), "-c", "UPDATE"])
        server.wait_for_prefix("LISTEN ")
        port = int(next(line for line in server.lines if line.startswith("LISTEN ")).split()[1])
        feed = vw.ManagerClient(port)
        self.addCleanup(feed.close)
        feed.register(0, "DEFRAMER")

        mark = self.manager.mark()
        feed.send_text("HO /zdn/data/obs.tab")
        server.wait_for("PASS UPDATE [HO /zdn/data/obs.tab]")
        self.assertTrue(self.manager.wait_for("REGISTER SENDSERVER id=0", timeout=LIMIT))
        self.wait_manager("DELIVER UPDATE [HO /zdn/data/obs.tab]", 1, mark)
        self.run_command("GA")
        self.assertEqual(self.values("loc_1234567_temperature"), {"loc_1234567_temperature": "81"})
        self.assertEqual(self.routed(mark, "RENDER GROUP HO"), 1)

        # A ';' would let the text name further commands at the manager: such a text is not passed.
        feed.send_text("AQ loc_0012345_x; CALL PE RUN")
        server.wait_for("REFUSE UPDATE [AQ loc_0012345_x; CALL PE RUN]")
        # A transfer's description tells that the feed put a file in place: no command.
        feed.send_text("=/zdn/data/obs.tab checksum=12 modtime=34")
        server.wait_for("TRANSFER [=/zdn/data/obs.tab checksum=12 modtime=34]")
        feed.send_text("MA loc_0012345_x")
        server.wait_for("PASS UPDATE [MA loc_0012345_x]")
        self.wait_manager("DELIVER UPDATE [MA loc_0012345_x]", 1, mark)
        self.assertFalse(any(" -> PE " in line or "[=" in line for line in self.manager.lines[mark:]))


class StandInConverterTest(UpdateCase):
    """A stand-in for the GIF converter in /zdn/bin: it writes a frame the
    test made to the name it is handed, may act while it runs, and ends with
    the status the test chose. Each safety of the frame's way into the loop
    is met alone."""

    def setUp(self):
        super().setUp()
        self.clips = self.path("/zdn/clips/sat")
        os.makedirs(self.clips)
        self.put("c_satellite_clips_path", "/zdn/clips/sat")
        self.put("c_satellite_data_movie", "/zdn/movies/sat.mv")
        self.frame = os.path.join(self.outside(), "frame.vek")
        fixtures.write_vek(self.frame, fixtures.test_picture(24, 16, 3, 1))
        with open(self.frame, "rb") as f:
            self.whole = f.read()

    def stand_in(self, frame, status, meanwhile=""):
        """The converter: writes frame's bytes to the name after "-o", runs
        the shell command meanwhile, and ends with status."""
        # Inside the root: the converter holds the daemon's Landlock rules.
        made = self.path("/frame.given")
        with open(made, "wb") as f:
            f.write(frame)
        converter = self.path("/zdn/bin/palin")
        os.unlink(converter)
        with open(converter, "w") as f:
            f.write('#!/bin/sh\ncat %s > "$4" || exit 0\n%s\nexit %d\n' % (made, meanwhile, status))
        os.chmod(converter, 0o755)

    def sat(self):
        subprocess.run(["convert", "-size", "24x16", "gradient:red-blue", "+dither", "-colors", "8",
                        self.path("/zdn/data/pic.gif")], check=True, timeout=LIMIT)
        lines, mark = self.run_command("SAT /zdn/data/pic.gif")
        self.assertIn("VEKUpdate::UpdateSatellite(): GIF to VEK cmd: /zdn/bin/palin -i /zdn/data/pic.gif "
                      "-o /zdn/data/pic.gif.vek -a 80", lines)
        return lines

    def test_only_a_whole_frame_the_converter_reports_done_joins_the_loop(self):
        # The converter's status and the frame's size each refuse alone: a
        # failure that left a whole frame, and a success that left a short one.
        refused = "VEKUpdate::UpdateSatellite(): no new frame: /zdn/data/pic.gif.vek is not a whole frame; removed"
        for frame, status, joins in ((self.whole, 1, True), (self.whole, 0, False),
                                     (self.whole[:-100], 1, False), (self.whole[:200], 1, False)):
            with self.subTest(size=len(frame), status=status):
                for name in os.listdir(self.clips):
                    os.remove(os.path.join(self.clips, name))
                self.stand_in(frame, status)
                lines = self.sat()
                self.assertEqual(refused in lines, not joins)
                self.assertEqual(os.listdir(self.clips), ["pic.gif.vek"] if joins else [])
                if joins:
                    with open(os.path.join(self.clips, "pic.gif.vek"), "rb") as f:
                        self.assertEqual(f.read(), self.whole)

    def test_other_writers_go_on_while_the_converter_runs(self):
        # The command's first stamp is written before the converter starts;
        # the converter writes a record through the record tool, which takes
        # the writers' turn: the daemon's group let it go before it waited,
        # so the tool does not wait for the daemon, nor the daemon for it.
        tool = self.path("/zdn/bin/difrec")
        shutil.copy(DIFREC, tool)
        status = self.path("/meanwhile.status")
        self.stand_in(self.whole, 1, "timeout %d %s put c_meanwhile made 0 0 >/dev/null 2>&1; echo $? > %s"
                      % (LIMIT, tool, status))
        self.sat()
        with open(status) as f:
            self.assertEqual(f.read().strip(), "0")
        self.assertEqual(self.values("c_meanwhile"), {"c_meanwhile": "made"})
        self.assertIn("loc_0000000_last_SAT_stamp", self.values("loc_0000000_*"))

    def test_a_clips_folder_swapped_while_the_converter_runs_still_gets_the_frame(self):
        # Between the check of the clips folder and the frame's move, the
        # converter puts a link to an outside folder in the folder's place;
        # there a part file of the frame's name waits. The frame lands in
        # the folder that was checked, and nothing moves outside.
        outside = self.outside()
        with open(os.path.join(outside, ".pic.gif.vek.part"), "wb") as f:
            f.write(self.whole)
        moved = self.clips + ".checked"
        self.stand_in(self.whole, 1, "mv %s %s && ln -s %s %s || exit 0" % (self.clips, moved, outside, self.clips))
        self.sat()
        self.assertTrue(os.path.islink(self.clips), "the stand-in swapped the folder")
        self.assertEqual(os.listdir(outside), [".pic.gif.vek.part"])
        self.assertEqual(os.listdir(moved), ["pic.gif.vek"])
        with open(os.path.join(moved, "pic.gif.vek"), "rb") as f:
            self.assertEqual(f.read(), self.whole)


if __name__ == "__main__":
    unittest.main()
