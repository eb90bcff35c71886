#!/usr/bin/env python3
"""check-given-paths.py [TOP]: no path taken as given outside its places.

A path on disk (vek::DiskPath) is made from the unit's own fixed paths, from
a path from outside that passed its check, or by one of the few makers that
take a path as it is: vek::CommandLinePath (a tool's command line),
vek::OwnFilePath (the program's own logs, dumps and traces) and
vek::PathThroughFolder (a file through its checked, open folder).
DiskPath::Given, which they call, is private: the compiler refuses it
everywhere else, through an alias or its address too. A value from outside
(a record, a command word, a feed text, a name inside a delivered file)
handed to a maker would skip the checks of the opening calls, so this check
counts every mention of a maker in the sources under TOP (default: the tree
this script lies in), tests left out: a call, its address, an alias or a
macro all name it. The count in each file is compared with ALLOWED below,
where each place is listed with why its paths are the program's own. A
mention in a file not listed, or more or fewer than listed, fails the check,
as does a friend of DiskPath that FRIENDS does not list.

Prints one line per file with mentions; exit status 1 on any difference.
"""

import re
import sys

import os

import listed_calls

TOOL = "a tool's files named on its command line by the person at the shell"
# file: (calls, why the path there is one the program already holds)
ALLOWED = {
    "foundation/core/VekPaths.h": (11, "the makers themselves: declared, befriended and defined"),
    "foundation/core/VekPaths.cpp": (1, "the file through its open folder, defined"),
    "foundation/core/PlainFiles.cpp": (3, "a relative name's folder before its root check; a checked file's name "
                                          "through its open folder, or the empty path of a refused one"),
    "foundation/infolog/InfoLog.cpp": (1, "a program's own log in the log folder"),
    "foundation/log/ErrMsgLog.cpp": (1, "a program's own error log"),
    "foundation/log/EventErrorLog.cpp": (1, "a program's own event log, or one named on its command line"),
    "foundation/serial/SLConn.cpp": (1, "the dial trace's own file"),
    "update/ingest/IngestStartup.cpp": (1, "the ingest's own dump files in its working folder"),
    "tools/imagetools/frameunpack.cpp": (1, TOOL),
    "tools/imagetools/imgcrop.cpp": (2, TOOL),
    "tools/imagetools/palin.cpp": (1, TOOL),
    "tools/imagetools/pixin.cpp": (1, TOOL),
    "tools/imagetools/pixpack.cpp": (1, TOOL),
    "tools/imagetools/rgbcrop.cpp": (1, TOOL),
    "tools/imagetools/rgbin.cpp": (1, TOOL),
    "tools/imagetools/rgbout.cpp": (1, TOOL),
    "tools/imagetools/satdump.cpp": (1, TOOL),
    "tools/imagetools/satin.cpp": (2, TOOL),
    "tools/viewers/BitView.cpp": (2, TOOL),
    "tools/viewers/runview.cpp": (1, TOOL),
    "tools/imagetools/framepack.cpp": (1, TOOL),
    "tools/imagetools/satpack.cpp": (2, TOOL),
}

# The functions and classes that may reach DiskPath::Given: the makers above
# and NamedFile, the checked open of a name from outside.
FRIENDS = {"FixedPath", "CommandLinePath", "OwnFilePath", "PathThroughFolder", "NamedFile"}
FRIEND = re.compile(r"\bfriend\s+(?:class\s+(\w+)|[^;(]*?(\w+)\s*\()")

CALL = re.compile(r"\bDiskPath\s*::\s*Given\b|\b(?:CommandLinePath|OwnFilePath|PathThroughFolder)\b")


def unlisted_friends(top):
    """The friends of the path header's classes that FRIENDS does not list."""
    with open(os.path.join(top, "foundation/core/VekPaths.h"), encoding="utf-8") as f:
        text = listed_calls.NOT_CODE.sub(" ", f.read())
    return sorted({a or b for a, b in FRIEND.findall(text)} - FRIENDS)


def main():
    strangers = unlisted_friends(listed_calls.top_folder(sys.argv, __file__))
    for name in strangers:
        print("WRONG DiskPath befriends %s, which FRIENDS does not list" % name)
    return listed_calls.check(sys.argv, __file__, CALL, ALLOWED,
                              "a path from outside is opened through the checked opens "
                              "(vek::OpenOutsideFile, vek::OpenOwnOutsideFile, vek::NamedFile, vek::FixedPath of a checked "
                              "name), never taken as given") or (1 if strangers else 0)


if __name__ == "__main__":
    sys.exit(main())
