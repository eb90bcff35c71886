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
member calls (.open) are not counted. The count in each file is compared
with LAYER (the checked calls' own implementation, and the few places that
act on a fixed device or on a name the program made itself, each with why)
and with PENDING (places still to move to the checked calls; their counts
may only fall). A raw call in a file of neither list, or more or fewer
calls than listed, fails the check.

Prints one line per file with calls; exit status 1 on any difference.
"""

import re
import sys

import listed_calls

# file: (calls, why the name there may reach the system as text)
LAYER = {
    "foundation/core/PlainFiles.cpp": (2, "the checked opens: a DiskPath's folder, with O_NOFOLLOW | O_NONBLOCK"),
    "foundation/core/VekFiles.cpp": (7, "moves and removals of DiskPaths, and the copy's own temporary name"),
}

TO_MOVE = "still to move to a DiskPath, a checked path or a descriptor"
# file: (calls, what is left to move)
PENDING = {
    "bench/AlmanacBench.cpp": (1, TO_MOVE),
    "bench/EffectsBench.cpp": (2, TO_MOVE),
    "bench/ImageToolBench.cpp": (1, TO_MOVE),
    "bench/IngestBench.cpp": (1, TO_MOVE),
    "bench/RecordBench.cpp": (1, TO_MOVE),
    "bench/RenderBench.cpp": (3, TO_MOVE),
    "bench/feed_bench.cpp": (3, TO_MOVE),
    "dispctl/VEKVroDovAppClass.cpp": (2, TO_MOVE),
    "engine/core/EngineOptions.cpp": (1, TO_MOVE),
    "engine/core/FrameLoop.cpp": (1, TO_MOVE),
    "engine/pages/AudioPresentation.cpp": (1, TO_MOVE),
    "engine/shell/VroShell.cpp": (1, TO_MOVE),
    "foundation/db/DB_CTree.cpp": (4, TO_MOVE),
    "foundation/db/RecordFileLock.cpp": (3, TO_MOVE),
    "foundation/flatrec/DB_Raw.cpp": (4, TO_MOVE),
    "foundation/fonts/FntFile.cpp": (5, TO_MOVE),
    "foundation/fonts/ObjFnt.cpp": (1, TO_MOVE),
    "foundation/infolog/InfoLog.cpp": (3, TO_MOVE),
    "foundation/net/UnStSocket.cpp": (5, TO_MOVE),
    "foundation/serial/DialFiles.cpp": (1, TO_MOVE),
    "foundation/serial/SLSocket.cpp": (1, TO_MOVE),
    "hwd/pkgfetch/VEKPkgFetchAppClass.cpp": (10, "the installer's folder and tar: going to its descriptor"),
    "imageio/GifRead.cpp": (1, TO_MOVE),
    "peers/carddrv/carddrv.cpp": (4, TO_MOVE),
    "peers/dispeng/dispeng.cpp": (2, TO_MOVE),
    "peers/swinst/swinst.cpp": (8, "the installer stand-in's own files: being moved to the unit's own opens"),
    "platform/gpi/GpiDevice.cpp": (1, TO_MOVE),
    "platform/isam/IsamStore.cpp": (5, TO_MOVE),
    "platform/sgiimage/SgiImage.cpp": (2, "the SGI reader's input: going to a plain-file open"),
    "platform/testsupport/TestSupport.cpp": (2, TO_MOVE),
    "platform/video/VideoSinks.cpp": (5, TO_MOVE),
    "platform/video/VideoSources.cpp": (1, TO_MOVE),
    "tools/difrec/difrec.cpp": (1, TO_MOVE),
    "tools/imagetools/framepack.cpp": (1, TO_MOVE),
    "tools/imagetools/palin.cpp": (2, "the tool's inputs: being moved to plain-file opens that refuse a FIFO"),
    "tools/imagetools/pixin.cpp": (1, TO_MOVE),
    "tools/imagetools/pixpack.cpp": (1, "the tool's input: being moved to a plain-file open that refuses a FIFO"),
    "tools/reccmp/RecCmp.cpp": (1, TO_MOVE),
    "update/adtag/AdTagShared.cpp": (1, TO_MOVE),
    "update/adtag/older/EsdIn.cpp": (1, TO_MOVE),
    "update/daemon/Flavors.cpp": (3, TO_MOVE),
    "update/daemon/UpdateImages.cpp": (1, "the delivered image's move: being moved to the clips folder's descriptor"),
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
