#!/usr/bin/env python3
"""check-fixed-folders.py [TOP]: every fixed path of the unit lies where the
floor lets a program reach it on the deployed unit.

Where the root is the machine's "/", each program is confined not to the
root but to the unit's own folders (vek::k_UnitFolders), the root's program
folders (vek::k_apszProgramFolders) and the system's folders and files, all
listed in foundation/core/FloorPaths.h. A fixed path beneath none of them
would be refused by the kernel on the unit, while every test, run under a
root of its own, still passes. So this check reads those lists and finds
every absolute path the sources under TOP (default: the tree this script
lies in) name as a string literal (tests left out), and prints each one
beneath none of the listed folders. A literal that follows a "+" is a name
added to a folder's path ("root + "/services""); a text with characters no
path of the unit has ("/every=", "/udp\\n") is no path.

Exit status 1 on any path beneath no listed folder.
"""

import os
import re
import sys

import listed_calls

# The lists of the floor, and its single paths, by the file that holds them.
FLOOR_LISTS = {
    "foundation/core/FloorPaths.h": ["k_UnitFolders", "k_apszProgramFolders", "k_szDisplayEngineFolder",
                                     "k_szPackagesFolder", "k_apszSystemProgramFolders", "k_apszSystemFiles", "k_apszDevices",
                                     "k_szProcessEntries"],
}
# Texts that name no fixed path of the deployed unit, each exactly: why.
NAMED_ELSEWHERE = {
    "/dev": "the device folder that the programs opening serial lines list at their start, before their rules "
            "hold: each line found there is given a rule of its own",
    "/dev/": "a serial line's folder, to which its name is added; each line is given by a rule of its own to the "
             "programs that open serial lines",
    "/dev/fd/": "a descriptor the program holds, reached through its own entries under /proc",
    "/work": "the feed benchmark's working folder, in the temporary root it makes for its run",
}
# The floor's own files, whose literals are the floor itself.
FLOOR_FILES = set(FLOOR_LISTS)

COMMENT_OR_LITERAL = re.compile(r'//[^\n]*|/\*.*?\*/|"((?:\\.|[^"\\\n])*)"|\'(?:\\.|[^\'\\\n])*\'', re.S)
PATH = re.compile(r"/[A-Za-z0-9_.][A-Za-z0-9_.%<>/-]*\Z")


def listed_folders(top):
    """The folders and files of the floor's lists."""
    folders = []
    for name, lists in FLOOR_LISTS.items():
        with open(os.path.join(top, name), encoding="utf-8") as f:
            text = f.read()
        for array in lists:
            match = re.search(r"\b%s\[\]\s*=\s*(\{.*?\}|\"[^\"]*\");" % array, text, re.S)
            if not match:
                print("WRONG %s holds no list %s" % (name, array))
                return None
            folders += re.findall(r'"([^"]*)"', COMMENT_OR_LITERAL.sub(
                lambda m: m.group(0) if m.group(1) is not None else " ", match.group(1)))
    return folders


def lies_beneath(path, folder):
    folder = folder.rstrip("/")
    return path.rstrip("/") == folder or path.startswith(folder + "/")


def fixed_paths(top):
    """Each absolute path named as a string literal in the sources: (file,
    line, path)."""
    for folder, subfolders, files in os.walk(top):
        subfolders[:] = sorted(s for s in subfolders
                               if s not in listed_calls.SKIPPED_FOLDERS and not s.startswith("build"))
        for name in sorted(files):
            if not name.endswith(listed_calls.SOURCE_ENDINGS):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, top)
            if relative in FLOOR_FILES:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for match in COMMENT_OR_LITERAL.finditer(text):
                literal = match.group(1)
                if literal is None or not PATH.match(literal) or text[:match.start()].rstrip().endswith("+"):
                    continue
                yield relative, text.count("\n", 0, match.start()) + 1, literal


def main():
    top = listed_calls.top_folder(sys.argv, __file__)
    folders = listed_folders(top)
    if folders is None:
        return 1
    wrong = 0
    count = 0
    for name, line, path in fixed_paths(top):
        count += 1
        if path not in NAMED_ELSEWHERE and not any(lies_beneath(path, folder) for folder in folders):
            print("WRONG %s:%d: %s lies beneath none of the unit's folders" % (name, line, path))
            wrong += 1
    if wrong:
        print("%d path(s) outside the floor of the deployed unit: add the path's top folder to "
              "vek::k_UnitFolders (foundation/core/FloorPaths.h) with what the unit does there" % wrong)
        return 1
    print("ok    %d fixed path(s), each beneath a folder of the floor" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
