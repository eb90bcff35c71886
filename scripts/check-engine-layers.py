#!/usr/bin/env python3
"""check-engine-layers.py [ENGINE_DIR]: the engine's folders include downward only.

Reads every #include "engine/<folder>/..." of the sources, headers and tests
under ENGINE_DIR (default: the engine/ folder beside this script's folder)
and reports each one that names a higher layer than the including file's
own. The layers, from the bottom up:

  0 base/     trace channel, buffer pools, globals, configuration, record access
  1 render/   the display list
  2 format/ script/ pages/ resolve/ product/ derived/ effects/ satrad/
    bulletin/ (products, effects and pages; they may include each other),
    and manual/, the older configuration's manual flavour load and writers
  3 core/     the real-time core
  4 movie/    the movies
  5 shell/    the command shell
  6 the programs: VroKetra/ and older/ (the older program and its runs)

A folder missing from the list is reported, so a new folder gets its place.
Prints one line per folder with the number of engine includes read and the
upward ones; exit status 1 when there is any upward include or unknown
folder.
"""

import os
import re
import sys

LAYERS = {
    "base": 0,
    "render": 1,
    "format": 2, "script": 2, "pages": 2, "resolve": 2, "product": 2,
    "derived": 2, "effects": 2, "satrad": 2, "bulletin": 2, "manual": 2,
    "core": 3,
    "movie": 4,
    "shell": 5,
    "VroKetra": 6, "older": 6,
}
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]engine/([^/">]+)/([^">]*)')


def layer(folder):
    """The layer of the folder engine/<folder>; None for an unknown folder."""
    return LAYERS.get(folder)


def engine_includes(path):
    """(line number, included folder, rest of the included path) of each
    engine include of a file."""
    found = []
    with open(path, encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            match = INCLUDE.match(line)
            if match:
                found.append((number, match.group(1), match.group(2)))
    return found


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine")
    top = os.path.normpath(top)
    faults = 0
    for folder in sorted(os.listdir(top)):
        if not os.path.isdir(os.path.join(top, folder)):
            continue
        if layer(folder) is None:
            print("engine/%s/: a folder without a layer" % folder)
            faults += 1
            continue
        own = layer(folder)
        checked = upward = 0
        for root, _, files in os.walk(os.path.join(top, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                path = os.path.join(root, name)
                for number, included, rest in engine_includes(path):
                    checked += 1
                    above = layer(included)
                    if above is None or above > own:
                        upward += 1
                        print("%s:%d: includes engine/%s/%s from below it" %
                              (os.path.relpath(path, os.path.dirname(top)), number, included, rest))
        print("engine/%s/: %d engine includes, %d upward" % (folder, checked, upward))
        faults += upward
    print("upward includes and unplaced folders: %d" % faults)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
