#!/usr/bin/env python3
"""check-given-paths.py [TOP]: a new maker of a path taken as given comes in
only where a reviewer sees it.

A path on disk (vek::DiskPath) is the unit's own: made from its fixed paths,
or by one of the few makers that take a path as it is: vek::CommandLinePath
(a tool's command line), vek::OwnFilePath (the program's own logs, dumps
and traces) and vek::PathThroughFolder (a file through its checked, open
folder). A value from outside (a record, a command word, a feed text, a
name inside a delivered file) handed to a maker would skip the checks of the
opening calls, so this check finds every mention of a maker or of
DiskPath::Given in the sources under TOP (default: the tree this script lies
in), tests left out: a call, its address, an alias or a macro all name it.
Each file with a mention must be covered by ALLOWED, where each group of
files says why its paths are the program's own; and DiskPath may befriend
only the makers and the checked open that FRIENDS lists.

What this check does not look at is held below it: DiskPath::Given is
private, so the compiler refuses it outside the friends, through an alias or
its address too (the path_barrier test); which value a listed file hands to
a maker is not seen, and there the kernel holds the floor: every program is
confined to its root at start, so a wrong path reaches nothing outside it.

Prints each difference; exit status 1 on any.
"""

import os
import re
import sys

import listed_calls

# why the paths there are ones the program already holds: [files, folders, patterns]
ALLOWED = {
    "the path layer itself: the makers (declared, befriended, defined), a checked file's name through its open "
    "folder, a relative name's folder before its root check; the services file whoever starts the program names "
    "in VEK_SERVICES":
        ["foundation/core/*"],
    "a tool's files, named on its command line by the person at the shell":
        ["tools/*"],
    "a stand-in peer's files, named on its command line by the test that starts it":
        ["peers/*"],
    "a benchmark's own files: pictures in its temporary folder, frames in the folder VEK_BENCH_FRAMES names":
        ["bench/*"],
    "the deframer's playback and raw capture files, named on its command line":
        ["feed/VEKDeframerClass.cpp"],
    "a program's own logs, traces and dumps (an event log may be named on the command line)":
        ["foundation/infolog/InfoLog.cpp", "foundation/log/*", "foundation/serial/SLConn.cpp",
         "update/ingest/IngestStartup.cpp"],
    "a record file's own files, named by its table from the unit's fixed paths":
        ["foundation/db/DB_CTree.cpp", "foundation/db/RecordFolder.cpp", "foundation/flatrec/DB_Raw.cpp"],
    "a file through the folder it was checked in: a delivered image and its new frame, the card port's socket, "
    "the files of a folder a listing was handed open":
        ["update/daemon/UpdateImages.cpp", "foundation/sync/SYSocket.cpp", "foundation/dirsort/DirSort.cpp"],
}

# The functions and classes that may reach DiskPath's private makers: the
# fixed paths' makers (a constant absolute path, the root, the working
# folder), the makers above and NamedFile, the checked open of a name from
# outside.
FRIENDS = {"FixedPath", "RootFolder", "WorkingFolder", "CommandLinePath", "OwnFilePath", "PathThroughFolder",
           "NamedFile"}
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
                              "a path from outside is opened through the checked opens (vek::OpenOutsideFile, "
                              "vek::NamedFile, ...), never taken as given") or (1 if strangers else 0)


if __name__ == "__main__":
    sys.exit(main())
