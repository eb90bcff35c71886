"""What zoneinfo makes of zones, for the zone checks to be compared with.

zone_time.py EPOCH ZONE FORMAT [ZONE FORMAT ...]
    Prints the epoch time formatted in each zone, a line for each. A ZONE is
    a zone name, or "rule:" and a rule of the standard form, which zoneinfo
    reads from a zone file that holds no changes and that rule.
zone_time.py --files FOLDER
    Prints each file under FOLDER whose links stay inside it, a line each:
    its name in the folder, a tab, and "1" when zoneinfo reads it as a zone
    file or "0" when it refuses it.
"""
import io
import os
import struct
import sys
from datetime import datetime
from zoneinfo import ZoneInfo


def rule_zone(rule):
    """A version 2 zone file with one zone type (UTC) and no changes, whose
    footer is the rule: zoneinfo reads the rule for every time."""
    def block():
        counts = struct.pack(">6l", 0, 0, 0, 0, 1, 4)
        return b"TZif2" + bytes(15) + counts + struct.pack(">lbb", 0, 0, 0) + b"UTC\0"
    data = block() + block() + b"\n" + rule.encode("ascii") + b"\n"
    return ZoneInfo.from_file(io.BytesIO(data), key=rule)


def zone(name):
    return rule_zone(name[len("rule:"):]) if name.startswith("rule:") else ZoneInfo(name)


def print_times(epoch, pairs):
    for name, form in pairs:
        print(datetime.fromtimestamp(epoch, zone(name)).strftime(form))


def print_files(folder):
    real_folder = os.path.realpath(folder)
    for top, _, files in os.walk(folder):
        for leaf in sorted(files):
            path = os.path.join(top, leaf)
            if os.path.commonpath([os.path.realpath(path), real_folder]) != real_folder:
                continue
            try:
                with open(path, "rb") as file:
                    ZoneInfo.from_file(file)
                readable = 1
            except (ValueError, OSError):
                readable = 0
            print("%s\t%d" % (os.path.relpath(path, folder), readable))


if sys.argv[1] == "--files":
    print_files(sys.argv[2])
else:
    print_times(int(sys.argv[1]), zip(sys.argv[2::2], sys.argv[3::2]))
