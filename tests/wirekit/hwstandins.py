"""Stand-ins for the unit's hardware, for the tests and the run.

- Station: the weather station the poller `sensors` asks on its serial line,
  the master side of a pseudo-terminal whose slave side is linked at the
  line's device path. It answers "r" (the sensor reading) and "K" (the
  calculated values) with the station's fixed-column lines.
- FakeGpi: the GPI board's driver behind the device's local socket (what
  `gpiwatch` opens as "/dev/gpi"), answering the driver's requests as the
  caller tells it.

    hwstandins.py station LINK

serves the station with the reading READING at LINK (e.g.
$VEK_ROOT/dev/ttym2) until SIGTERM or SIGINT, then removes the link.

    hwstandins.py gpi PATH

serves the GPI board at PATH (e.g. $VEK_ROOT/dev/gpi) with its inputs at
rest; each SIGUSR1 raises input 1 once. It ends on SIGTERM or SIGINT and
removes PATH. Both print one line once PATH is there.
"""

import collections
import errno
import os
import queue
import select
import signal
import socket
import struct
import sys
import threading
import time
import tty

# The reading the station gives unless told otherwise: the arguments of
# sensor_reply and calc_reply.
READING = {"direction": "NNE", "speed": 7, "temperature": 85, "humidity": 45, "pressure": "29.87", "trend": "R",
           "month": "DE", "rain": "  3.40"}
CALCULATED = {"dew_point": 52, "heat_index": 88, "wind_chill": 33}


def sensor_reply(**changes):
    """The station's answer to 'r': fixed columns, 66 characters."""
    values = dict(READING, **changes)
    reply = list(" " * 66)

    def put(column, text):
        reply[column:column + len(text)] = text

    put(0, "12:30")
    put(7, values["month"])
    put(16, values["direction"].ljust(4))
    put(20, "%2d" % values["speed"])
    put(36, "%3d" % values["temperature"])
    put(41, "%3d" % values["humidity"])
    put(46, values["pressure"])
    put(51, values["trend"])
    put(60, values["rain"])
    return "".join(reply)


def calc_reply(**changes):
    """The station's answer to 'K'."""
    values = dict(CALCULATED, **changes)
    return "%4d   %3d    %3d" % (values["dew_point"], values["heat_index"], values["wind_chill"])


class Station:
    """The weather station on the master side of a pseudo-terminal."""

    def __init__(self, link):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        os.symlink(os.ttyname(self.slave), link)
        self.lock = threading.Lock()
        self.replies = {"r": sensor_reply(), "K": calc_reply()}
        self.queries = []
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def set(self, command, reply):
        with self.lock:
            self.replies[command] = reply

    def _serve(self):
        pending = b""
        while self.running:
            try:
                chunk = os.read(self.master, 256)
            except OSError:
                return
            pending += chunk
            while b"\r\n" in pending:
                query, pending = pending.split(b"\r\n", 1)
                command = query.decode("latin-1")[-1:]
                with self.lock:
                    self.queries.append(command)
                    reply = self.replies.get(command)
                if reply is not None:
                    os.write(self.master, reply.encode("latin-1") + b"\r\n")

    def close(self):
        self.running = False
        os.close(self.master)
        os.close(self.slave)
        self.thread.join(timeout=5)


# The driver's request codes.
GPI_READ_INPUTS, GPI_INPUT_INTR, GPI_WAIT_FOR_INPUT = 0x5A444E03, 0x5A444E01, 0x5A444E04
GPI_SET_OUTPUTS = 0x5A444E12
INPUT_1 = 1


class _Opener:
    """One opening of the device: its socket, and the input state and the
    arming its own requests left."""

    def __init__(self, connection):
        self.connection = connection
        self.state = 0
        self.armed = 0

    def gone(self):
        """Whether the opener closed its end (it ended or was killed)."""
        try:
            if not select.select([self.connection], [], [], 0)[0]:
                return False
            return self.connection.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
        except BlockingIOError:
            return False
        except (OSError, ValueError):  # closed by the board itself
            return True


class _Handouts:
    """Values handed out in order, each to the first opener that asks for
    one while it is still there: an opener that goes while it waits takes
    nothing, so the next value reaches the next opener that waits."""

    def __init__(self):
        self._values = collections.deque()
        self._ready = threading.Condition()

    def put(self, value):
        with self._ready:
            self._values.append(value)
            self._ready.notify_all()

    def take(self, opener):
        """The next value, or None once the opener has gone."""
        with self._ready:
            while not opener.gone():
                if self._values:
                    return self._values.popleft()
                self._ready.wait(0.05)
        return None


class FakeGpi:
    """The board's driver behind the device socket, for every program that
    opens the device (the GPI trigger waits on the inputs, the engine sets
    the outputs). Every input answer waits for the caller: a read for the
    state given by read(), a wait for the byte given by fire(); fail() makes
    the next request of a code fail with an errno. Each opening of the
    device keeps its own state and arming; a read or a raise goes to an
    opener that is still there, and an opener that goes is closed. Setting outputs (the mask
    in bits 8-15 of the argument, the levels in bits 0-7) is answered at
    once and kept in outputs; each such request is listed in output_requests
    as (code, argument, monotonic time)."""

    def __init__(self, path, timeout=20.0):
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(4)
        self.timeout = timeout
        self.requests = queue.Queue()
        self.outputs = 0
        self.output_requests = []
        self._reads = _Handouts()
        self._wakeups = _Handouts()
        self._failures = {}
        self._lock = threading.Lock()
        self.connections = []
        threading.Thread(target=self._accept, daemon=True).start()

    def read(self, state):
        self._reads.put(state)

    def fire(self, inputs):
        self._wakeups.put(inputs)

    def fail(self, code, error):
        self._failures[code] = error

    def request(self):
        """The next request (code, argument) the daemon made."""
        return self.requests.get(timeout=self.timeout)

    @staticmethod
    def _receive(connection, size):
        data = b""
        while len(data) < size:
            try:
                chunk = connection.recv(size - len(data))
            except OSError:
                return None
            if not chunk:
                return None
            data += chunk
        return data

    def _answer(self, opener, code, argument):
        """The result and input byte of a request; None when the opener went
        while the request waited."""
        if code in self._failures:
            return -self._failures.pop(code), 0
        if code == GPI_SET_OUTPUTS:
            mask = (argument >> 8) & 0xFF
            with self._lock:
                self.outputs = (self.outputs & ~mask) | (argument & mask)
                self.output_requests.append((code, argument, time.monotonic()))
            return 0, 0
        if code == GPI_READ_INPUTS:
            state = self._reads.take(opener)
            if state is None:
                return None
            opener.state = state
            return 0, state
        if code == GPI_INPUT_INTR:
            if opener.state & argument:
                return -errno.EBUSY, 0  # an active input cannot be armed
            opener.armed |= argument
            return 0, 0
        if code == GPI_WAIT_FOR_INPUT:
            if not opener.armed:
                return -errno.EINVAL, 0
            opener.armed = 0
            inputs = self._wakeups.take(opener)
            return None if inputs is None else (0, inputs)
        return -errno.ENOTTY, 0

    def _accept(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            with self._lock:
                self.connections.append(connection)
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        opener = _Opener(connection)
        try:
            while True:
                request = self._receive(connection, 8)
                if request is None:
                    return
                code, argument = struct.unpack(">Ii", request)
                self.requests.put((code, argument))
                answer = self._answer(opener, code, argument)
                if answer is None:
                    return
                connection.sendall(struct.pack(">iB", *answer))
        except OSError:
            return
        finally:
            # An opener that went leaves no descriptor behind.
            with self._lock:
                if connection in self.connections:
                    self.connections.remove(connection)
            connection.close()

    def close(self):
        self.server.close()
        with self._lock:
            for connection in list(self.connections):
                connection.close()


def _board_at_rest(path):
    """The GPI board whose inputs read as released: every read is answered
    at once; input 1 rises on fire(INPUT_1)."""
    board = FakeGpi(path)

    def answer_reads():
        while True:
            code, _ = board.requests.get()
            if code == GPI_READ_INPUTS:
                board.read(0)

    threading.Thread(target=answer_reads, daemon=True).start()
    return board


def _raise_input_1(board):
    board.fire(INPUT_1)
    print("input 1 raised", flush=True)


def _serve_until_stopped(make, path, what, actions=None):
    """Serves the stand-in make(path) until SIGTERM or SIGINT, doing
    actions[signal](stand-in) on each of the other signals named there; then
    closes it and removes path."""
    actions = actions or {}
    # Blocked before the stand-in's threads start, so that only sigwait takes them.
    stop = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stop | set(actions))
    standin = make(path)
    print("%s at %s" % (what, path), flush=True)
    try:
        while True:
            caught = signal.sigwait(stop | set(actions))
            if caught in stop:
                break
            actions[caught](standin)
    finally:
        standin.close()
        os.unlink(path)
    return 0


def main(argv):
    """hwstandins.py station LINK: serves the weather station at LINK until
    SIGTERM or SIGINT.
    hwstandins.py gpi PATH: serves the GPI board at PATH until SIGTERM or
    SIGINT; each SIGUSR1 raises its input 1."""
    if len(argv) == 3 and argv[1] == "station":
        return _serve_until_stopped(Station, argv[2], "weather station")
    if len(argv) == 3 and argv[1] == "gpi":
        return _serve_until_stopped(_board_at_rest, argv[2], "GPI board", {signal.SIGUSR1: _raise_input_1})
    print(main.__doc__, file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv))
