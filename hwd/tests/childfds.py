"""A stand-in for a program a daemon starts: it writes what it holds open,
read from its own /proc/self/fd while it runs, and then becomes the real
program with the same arguments and descriptors. A program that may write
nothing outside its own folder (tar) writes the listing as a line on its
standard error instead of into a file."""

import json
import os

# The interpreter of a stand-in that a daemon starts: a confined program may
# start programs only from the system folders, so it is the system's python3,
# whichever python3 runs the tests.
INTERPRETER = "/usr/bin/python3"

RECORDER = """#!%(python)s
import json, os
held = {}
for name in os.listdir("/proc/self/fd"):
    try:
        held[name] = os.readlink("/proc/self/fd/" + name)
    except OSError:
        pass  # the listing's own descriptor, closed by now
%(write)s
os.execv(%(real)r, [%(real)r] + __import__("sys").argv[1:])
"""


# What begins a listing line written on standard error.
MARKER = "held open: "


def plant(path, real, listing):
    """Puts the stand-in at path, run by INTERPRETER: it appends one line per run
    to listing (None: to its standard error) and runs real."""
    if listing is None:
        write = "__import__('sys').stderr.write(%r + json.dumps(held) + '\\n')" % MARKER
    else:
        write = "with open(%r, 'a') as f:\n    f.write(json.dumps(held) + '\\n')" % listing
    with open(path, "w") as f:
        f.write(RECORDER % {"python": INTERPRETER, "write": write, "real": real})
    os.chmod(path, 0o755)


def runs(listing):
    """What each run held open, in the order they ran: descriptor number ->
    what it is open on."""
    if not os.path.exists(listing):
        return []
    with open(listing) as f:
        return [{int(fd): target for fd, target in json.loads(line).items()} for line in f]


def runs_in(lines):
    """What each run that wrote its listing on standard error held open,
    read from the lines of the output it went to."""
    return [{int(fd): target for fd, target in json.loads(line[len(MARKER):]).items()}
            for line in lines if line.startswith(MARKER)]
