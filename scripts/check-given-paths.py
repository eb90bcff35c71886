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
and compares the calls in each function with ALLOWED below, where each place
is listed with why its paths are the program's own. A call in a function not
listed, or more or fewer calls than listed, fails the check.

Prints one line per function with calls; exit status 1 on any difference.
"""

import re
import sys

import listed_calls

# file: (why the path there is one the program already holds, {function: calls})
ALLOWED = {
    "foundation/core/PlainFiles.cpp": ("the folder of a path on disk; a relative name's folder before its root check; a checked file's name through its open folder",
                                       {"OpenParentFolder": 1, "_OpenNamedFolder": 1, "NamedFile::Path": 1}),
    "foundation/core/VekFiles.cpp": ("moves and removals by the paths on disk their callers made",
                                     {"MoveFile": 1, "RemoveMatching": 1}),
    "foundation/dirsort/DirSort.cpp": ("a listing's folder by the path on disk its caller gives",
                                       {"DirSort::Rewind": 1}),
    "foundation/infolog/InfoLog.cpp": ("a program's own log in the log folder", {"InfoLog::_Open": 1}),
    "foundation/log/ErrMsgLog.cpp": ("a program's own error log", {"ErrMsgLog::_OpenLog": 1}),
    "foundation/log/EventErrorLog.cpp": ("a program's own event log, or one named on its command line",
                                         {"EventErrorLog::Open": 1}),
    "foundation/serial/SLConn.cpp": ("the dial trace's own file", {"DialTrace::ErrRet": 1}),
    "imageio/CompressedVEKIO3.cpp": ("the image reader's and writer's path on disk, which its caller holds",
                                     {"CompressedVEKIO3::InitMap": 2}),
    "imageio/EsdIn.cpp": ("the image reader's path on disk, which its caller holds", {"EsdIn::InitEsdIn": 1}),
    "imageio/ImageFormat.cpp": ("the image reader's path on disk, which its caller holds", {"Detect": 1}),
    "imageio/VekIO.cpp": ("the image reader's and writer's path on disk, which its caller holds",
                          {"VekIO::InitAMap": 2}),
    "update/ingest/IngestStartup.cpp": ("the ingest's own dump files in its working folder", {"AppendDump": 1}),
    "update/ingest/USNarParser.cpp": ("the narrative parser's file by the path on disk its caller gives",
                                      {"USNarParser::SetFile": 1}),
    "update/ingest/USTabParser.cpp": ("the tabular parser's file by the path on disk its caller gives when no descriptor comes with it",
                                      {"USTabParser::SetFile": 1}),
}

CALL = re.compile(r"\bDiskPath\s*::\s*Given\s*\(")


def main():
    return listed_calls.check(sys.argv, __file__, CALL, ALLOWED,
                              "a path from outside is opened through the checked opens "
                              "(vek::OpenOutsideFile, vek::OpenOwnOutsideFile, vek::NamedFile, vek::FixedPath of a checked "
                              "name), never taken as given")


if __name__ == "__main__":
    sys.exit(main())
