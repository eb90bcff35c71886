#!/usr/bin/env python3
"""check-given-paths.py [TOP]: no path taken as given outside its places.

A path on disk (vek::DiskPath) is made from the unit's own fixed paths, from
a path from outside that passed its check, or, with vek::DiskPath::Given,
from a path taken as it is: one that the program already holds on disk (its
own log's, a tool's command line, a path its caller made from a checked
name). A value from outside (a record, a command word, a feed text, a name
inside a delivered file) handed to Given would skip the checks of the
opening calls. This check counts every call of DiskPath::Given in the
sources under TOP (default: the tree this script lies in), tests left out,
and compares the count in each file with ALLOWED below, where each place is
listed with why its paths are the program's own. A call in a file not
listed, or more or fewer calls than listed, fails the check.

Prints one line per file with calls; exit status 1 on any difference.
"""

import re
import sys

import listed_calls

# file: (calls, why the path there is one the program already holds)
ALLOWED = {
    "foundation/core/PlainFiles.cpp": (3, "the folder of a path on disk; a relative name's folder before its "
                                          "root check; a checked file's name through its open folder"),
    "foundation/core/VekFiles.cpp": (2, "moves and removals by the paths on disk their callers made"),
    "foundation/dirsort/DirSort.cpp": (1, "a listing's folder by the path on disk its caller gives"),
    "foundation/infolog/InfoLog.cpp": (1, "a program's own log in the log folder"),
    "foundation/log/ErrMsgLog.cpp": (1, "a program's own error log"),
    "foundation/log/EventErrorLog.cpp": (1, "a program's own event log, or one named on its command line"),
    "foundation/serial/SLConn.cpp": (1, "the dial trace's own file"),
    "imageio/CompressedVEKIO3.cpp": (2, "the image reader's and writer's path on disk, which its caller holds"),
    "imageio/EsdIn.cpp": (1, "the image reader's path on disk, which its caller holds"),
    "imageio/ImageFormat.cpp": (1, "the image reader's path on disk, which its caller holds"),
    "imageio/VekIO.cpp": (2, "the image reader's and writer's path on disk, which its caller holds"),
    "update/ingest/IngestStartup.cpp": (1, "the ingest's own dump files in its working folder"),
    "update/ingest/USNarParser.cpp": (1, "the narrative parser's file by the path on disk its caller gives"),
    "update/ingest/USTabParser.cpp": (1, "the tabular parser's file by the path on disk its caller gives "
                                         "when no descriptor comes with it"),
}

CALL = re.compile(r"\bDiskPath\s*::\s*Given\s*\(")


def main():
    return listed_calls.check(sys.argv, __file__, CALL, ALLOWED,
                              "a path from outside is opened through the checked opens "
                              "(vek::OpenOutsideFile, vek::OpenOwnOutsideFile, vek::NamedFile, vek::FixedPath of a checked "
                              "name), never taken as given")


if __name__ == "__main__":
    sys.exit(main())
