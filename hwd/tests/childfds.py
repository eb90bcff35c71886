"""A stand-in for a program a daemon starts: it writes what it holds open,
read from its own /proc/self/fd while it runs, and then becomes the real
program with the same arguments and descriptors."""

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
with open(%(listing)r, "a") as f:
    f.write(json.dumps(held) + "\\n")
os.execv(%(real)r, [%(real)r] + __import__("sys").argv[1:])
"""


def plant(path, real, listing):
    """Puts the stand-in at path: it appends one line per run to listing and
    runs real."""
    with open(path, "w") as f:
        f.write(RECORDER % {"python": INTERPRETER, "listing": listing, "real": real})
    os.chmod(path, 0o755)


def runs(listing):
    """What each run held open, in the order they ran: descriptor number ->
    what it is open on."""
    if not os.path.exists(listing):
        return []
    with open(listing) as f:
        return [{int(fd): target for fd, target in json.loads(line).items()} for line in f]
