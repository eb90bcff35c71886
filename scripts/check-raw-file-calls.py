#!/usr/bin/env python3
"""check-raw-file-calls.py [TOP]: the file system is reached by name only
through the checked calls.

Every call that acts on the file system by a name (open, fopen, unlink,
rename, stat, chdir, mkdir, opendir, ...) takes a vek::DiskPath, a checked
path or a descriptor: the layer that implements those calls
(foundation/core/PlainFiles.cpp, VekFiles.cpp) is the one place that hands
their text to the system. This check counts the raw calls by name in the
sources under TOP (default: the tree this script lies in), tests left out;
calls through a descriptor (openat, fstatat, unlinkat, renameat, ...) and
member calls (.open) are not counted. The calls in each function are compared
with LAYER (the checked calls' own implementation, and the few places that
act on a fixed device or on a name the program made itself, each with why)
and with PENDING (places still to move to the checked calls; their counts
may only fall). A raw call in a file of neither list, or more or fewer
calls than listed, fails the check.

Prints one line per function with calls; exit status 1 on any difference.
"""

import re
import sys

import listed_calls

# file: (why the name there may reach the system as text, {function: calls})
LAYER = {
    'tools/imagetools/ToolSupport.cpp': ("the image tools' inputs, named at the shell or handed as /dev/fd/N: opened without waiting, kept only when a plain file",
        {'OpenInput': 1}),
    'foundation/core/PlainFiles.cpp': ("the checked opens: a DiskPath's folder, with O_NOFOLLOW | O_NONBLOCK; a file the kernel keeps at a constant system path (/proc), whose links are the kernel's own",
        {'OpenPlainFile': 1, 'OpenDevice': 1, 'OpenFolder': 1, 'OpenSystemFile': 1}),
    'platform/gpi/GpiDevice.cpp': ("the GPI board, a device of the machine at its fixed path: its socket is reached only by name (connect), so its kind is read by that name first",
        {'GpiOpen': 1}),
    'foundation/serial/SLSocket.cpp': ("a serial line of the machine at \"/dev/\" and a checked plain device name, placed under the root, where a test stands a pseudo-terminal in through a link (so the link is followed): opened without waiting or becoming the controlling terminal, and kept only when it is a terminal",
        {'SLSocket::OpenSocket': 1}),
    'foundation/core/VekFiles.cpp': ("moves and removals of DiskPaths, and the copy's own temporary name",
        {'SyncUnitFiles': 1, 'MoveFile': 6}),
}

TO_MOVE = "still to move to a DiskPath, a checked path or a descriptor"
# file: (what is left to move, {function: calls})
PENDING = {
    'bench/AlmanacBench.cpp': (TO_MOVE,
        {'<file scope>': 1}),
    'bench/EffectsBench.cpp': (TO_MOVE,
        {'MakeFont': 1, 'BM_SatelliteLoopField': 1}),
    'bench/ImageToolBench.cpp': (TO_MOVE,
        {'main': 1}),
    'bench/IngestBench.cpp': (TO_MOVE,
        {'SetUp': 1}),
    'bench/RecordBench.cpp': (TO_MOVE,
        {'main': 1}),
    'bench/RenderBench.cpp': (TO_MOVE,
        {'MakeFonts': 3}),
    'bench/feed_bench.cpp': (TO_MOVE,
        {'BoundPort': 3}),
    'peers/carddrv/carddrv.cpp': (TO_MOVE,
        {'main': 4}),
    'peers/dispeng/dispeng.cpp': (TO_MOVE,
        {'CommandLength': 1, 'main': 1}),
    'peers/swinst/swinst.cpp': (TO_MOVE,
        {'_Prepare': 2, '_Inst': 1}),
    'platform/isam/IsamStore.cpp': (TO_MOVE,
        {'CreateStore': 3, 'OpenStore': 1}),
    'platform/sgiimage/SgiImage.cpp': (TO_MOVE,
        {'SgiImage::OpenRead': 1, 'SgiImage::Create': 1}),
    'platform/testsupport/TestSupport.cpp': (TO_MOVE,
        {'TempDir::~TempDir': 1, 'RunTool': 1}),
    'platform/video/VideoSinks.cpp': (TO_MOVE,
        {'<file scope>': 2, 'Raw': 1, 'Png': 2}),
    'platform/video/VideoSources.cpp': (TO_MOVE,
        {'RawFile': 1}),
}

CALL = re.compile(r"(?<![\w.>:])(?:::\s*|std\s*::\s*(?=fopen|freopen|rename\b))?"
                  r"(?:open|fopen|freopen|creat|unlink|remove|rename|stat|lstat|truncate|chdir|mkdir|rmdir|"
                  r"opendir|chmod|chown|lchown|symlink|link|access|mkfifo|mknod|utime|utimes|realpath|"
                  r"TIFFOpen)\s*\(")


def main():
    allowed = dict(LAYER)
    allowed.update(PENDING)
    return listed_calls.check(sys.argv, __file__, CALL, allowed,
                              "a name reaches the file system only through the checked calls (vek::OpenPlainFile, "
                              "vek::OpenOwnFile, vek::OpenFolder, vek::MoveFile, vek::NamedFile, ...) or through a "
                              "descriptor (openat, fstatat, unlinkat, renameat with O_NOFOLLOW | O_NONBLOCK)")


if __name__ == "__main__":
    sys.exit(main())
