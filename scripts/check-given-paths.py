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
macro all name it. The mentions in each function are compared with ALLOWED below,
where each place is listed with why its paths are the program's own. A
mention in a file not listed, or more or fewer than listed, fails the check,
as does a friend of DiskPath that FRIENDS does not list.

Prints one line per function with mentions; exit status 1 on any difference.
"""

import re
import sys

import os

import listed_calls

TOOL = "a tool's files named on its command line by the person at the shell"
PEER = "a stand-in peer's files named on its command line by the test that starts it"
# file: (why the path there is one the program already holds, {function: mentions})
ALLOWED = {
    'bench/EffectsBench.cpp': ("a benchmark's own pictures in its temporary folder",
        {'WritePicture': 1}),
    'bench/RenderBench.cpp': ("the frames, in the folder that whoever runs the benchmark names in VEK_BENCH_FRAMES",
        {'WriteFrame': 1}),
    'feed/VEKDeframerClass.cpp': ("the deframer's playback and raw capture files, named on its command line",
        {'VEKDeframerClass::EnableRawCapture': 1, 'VEKDeframerClass::SetPlayBack': 1}),
    'foundation/core/VekServices.cpp': ("the services file that whoever starts the program names in VEK_SERVICES",
        {'LookupInFile': 1}),
    'update/daemon/UpdateImages.cpp': ("the delivered image and the new frame through the folders they were checked in; the clips folder's frames listed through the folder it was checked in",
        {'VEKUpdate::_UpdateImage': 2, 'VEKUpdate::_HoldClipsFolder': 1}),
    'engine/satrad/SatRadMaps.cpp': ("the clips folder's pictures listed through the folder it was checked in",
        {'SatRadMaps': 1}),
    'foundation/sync/SYSocket.cpp': ("the card port's socket through the folder it was checked in",
        {'_OpenPort': 1}),
    'foundation/core/PlainFiles.cpp': ("a relative name's folder before its root check; a checked file's name through its open folder, or the empty path of a refused one",
        {'NamedFile::_OpenFolder': 1, 'NamedFile::Path': 2}),
    'foundation/core/VekPaths.cpp': ('the file through its open folder, defined',
        {'DiskPath::Folder': 1}),
    'foundation/core/VekPaths.h': ('the makers themselves: declared, befriended and defined',
        {'FixedPath': 2, 'CommandLinePath': 3, 'OwnFilePath': 3, 'PathThroughFolder': 3}),
    'foundation/db/DB_CTree.cpp': ("a record file's own files, named from the unit's fixed paths and handed down as text",
        {'KitFolder::KitFolder': 1}),
    'foundation/infolog/InfoLog.cpp': ("a program's own log in the log folder",
        {'InfoLog::_Path': 1}),
    'foundation/db/RecordFolder.cpp': ("a record file's name, which its table made from the unit's fixed paths",
        {'RecordFolder::RecordFolder': 1}),
    'foundation/flatrec/DB_Raw.cpp': ("a flat record file's name, which its table made from the unit's fixed paths",
        {'RecordFilePath': 1}),
    'foundation/log/ErrMsgLog.cpp': ("a program's own error log",
        {'ErrMsgLog::_OpenLog': 1}),
    'foundation/log/EventErrorLog.cpp': ("a program's own event log, or one named on its command line",
        {'EventErrorLog::Open': 1}),
    'foundation/serial/SLConn.cpp': ("the dial trace's own file",
        {'DialTrace::ErrRet': 1}),
    'tools/imagetools/framepack.cpp': (TOOL,
        {'main': 2}),
    'tools/fontmake/FontMake.cpp': (TOOL,
        {'main': 1}),
    'tools/difrec/difrec.cpp': (TOOL,
        {'main': 1}),
    'tools/imagetools/frameunpack.cpp': (TOOL,
        {'main': 1}),
    'tools/imagetools/imgcrop.cpp': (TOOL,
        {'main': 2}),
    'tools/imagetools/palin.cpp': (TOOL,
        {'main': 1}),
    'tools/imagetools/pixin.cpp': (TOOL,
        {'main': 1}),
    'tools/imagetools/pixpack.cpp': (TOOL,
        {'main': 1}),
    'tools/imagetools/rgbcrop.cpp': (TOOL,
        {'main': 1}),
    'tools/imagetools/rgbin.cpp': (TOOL,
        {'main': 1}),
    'tools/imagetools/rgbout.cpp': (TOOL,
        {'main': 1}),
    'tools/imagetools/satdump.cpp': (TOOL,
        {'main': 1}),
    'tools/imagetools/satin.cpp': (TOOL,
        {'main': 2}),
    'tools/imagetools/satpack.cpp': (TOOL,
        {'main': 2}),
    'tools/imagetools/ToolSupport.cpp': (TOOL,
        {'OpenOutput': 1}),
    'tools/reccmp/RecCmp.cpp': (TOOL,
        {'RecCmp::ReadAsciiFile': 1}),
    'tools/viewers/BitView.cpp': (TOOL,
        {'BitView::BitView': 1, 'BitView::_SaveSelection': 1}),
    'tools/viewers/runview.cpp': (TOOL,
        {'main': 1}),
    'peers/carddrv/carddrv.cpp': (PEER,
        {'main': 3}),
    'peers/dispeng/dispeng.cpp': (PEER,
        {'main': 2}),
    'peers/logagent/logagent.cpp': (PEER,
        {'main': 1}),
    'peers/log/PeerLog.cpp': (PEER,
        {'PeerLog::Open': 1, 'PeerLog::Write': 1}),
    'peers/swinst/swinst.cpp': (PEER,
        {'_Inst': 1}),
    'update/ingest/IngestStartup.cpp': ("the ingest's own dump files in its working folder",
        {'AppendDump': 1}),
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
                              "(vek::OpenOutsideFile, vek::OpenOwnOutsideFile, vek::NamedFile, ...), never taken as given") or (1 if strangers else 0)


if __name__ == "__main__":
    sys.exit(main())
