"""Stand-ins for the unit's hardware, for the tests and the run.

- Station: the weather station the poller `sensors` asks on its serial line,
  the master side of a pseudo-terminal whose slave side is linked at the
  line's device path. It answers "r" (the sensor reading) and "K" (the
  calculated values) with the station's fixed-column lines.

    hwstandins.py station LINK

serves the station with the reading READING at LINK (e.g.
$VEK_ROOT/dev/ttym2) until SIGTERM or SIGINT, then removes the link. It
prints one line once the link is there.
"""

import os
import signal
import sys
import threading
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


def _serve_until_stopped(make, path, what):
    """Serves the stand-in make(path) until SIGTERM or SIGINT; then closes it
    and removes path."""
    # Blocked before the stand-in's thread starts, so that only sigwait takes them.
    stop = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stop)
    standin = make(path)
    print("%s at %s" % (what, path), flush=True)
    try:
        signal.sigwait(stop)
    finally:
        standin.close()
        os.unlink(path)
    return 0


def main(argv):
    """hwstandins.py station LINK: serves the weather station at LINK until
    SIGTERM or SIGINT."""
    if len(argv) == 3 and argv[1] == "station":
        return _serve_until_stopped(Station, argv[2], "weather station")
    print(main.__doc__, file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv))
