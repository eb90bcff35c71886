#!/usr/bin/env python3
"""check-raw-file-calls.py [TOP]: the file system is reached by name only
through the checked calls.

Every call that acts on the file system by a name (open, fopen, unlink,
rename, stat, chdir, mkdir, opendir, ...) takes a vek::DiskPath, a checked
path or a descriptor: the layer that implements those calls
(foundation/core/PlainFiles.cpp, VekFiles.cpp) is the one place that hands
their text to the system. This check counts the raw calls by name in the
sources under TOP (default: the tree this script lies in), tests left out;
calls through a descriptor (openat, fstatat, unlinkat, renameat, ...) are
not counted. A C++ file stream opens nothing but a name, so each one made is
counted where it is made: a named stream (a local, with or without its name
to open, or a member, which its constructor opens), a temporary, one made by
make_unique; and so is each member call .open( (a stream's or a file
buffer's). A stream handed on by reference or pointer is not. The calls in
each function are compared with LAYER (the checked calls' own
implementation, and the few places that act on a fixed device or program,
on a name the program made itself, or on a name set by whoever starts it,
each with why). A raw call in a file not listed, or more or fewer calls
than listed, fails the check.

Prints one line per function with calls; exit status 1 on any difference.
"""

import re
import sys

import listed_calls

VIDEO_SETTING = ("the video device's input and output files, named by whoever starts the program in VEK_VIDEO_IN and "
                 "VEK_VIDEO_OUT, which the device library below the checked opens reads itself: opened once as the "
                 "device opens, the pictures then written through the open folder")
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
    'foundation/core/ZoneValue.cpp': ("a zone value from a record under the zone folder (the system's, or TZDIR set by whoever starts the program), resolved by realpath and its kind read by stat, neither of which opens it, so that the C library opens the name only when it is a plain file inside the folder",
        {'RealPath': 1, 'FileOf': 1}),
    'foundation/core/VekFiles.cpp': ("moves and removals of DiskPaths, and the copy's own temporary name",
        {'SyncUnitFiles': 1, 'MoveFile': 6}),
    'platform/video/VideoSinks.cpp': (VIDEO_SETTING,
        {'Raw': 1, 'Png': 2}),
    'platform/video/VideoSources.cpp': (VIDEO_SETTING,
        {'RawFile': 1}),
    'bench/ImageToolBench.cpp': ("the benchmark's picture in its own temporary folder, named by mkdtemp; ImageMagick's "
                                 "program at the host's fixed /usr/bin, looked for before PATH is searched",
        {'WriteSgi': 1, 'main': 1}),
    'bench/IngestBench.cpp': ("the benchmark's own temporary folder, named by mkdtemp, entered for the driver's files "
                              "and holding the observation table it writes there",
        {'SetUp': 2}),
    'bench/feed_bench.cpp': ("the kernel's fixed table of UDP sockets (/proc/net/udp), read for a socket's queue and "
                             "binding; the services file and the arrived files in the benchmark's own unit root, named "
                             "by mkdtemp (the Unit's members stand after BoundPort)",
        {'RxQueue': 1, 'BoundPort': 2, 'BM_Deframer_10MBClassAFile': 1}),
    'platform/testsupport/TestSupport.cpp': ("a test's own temporary folder, named by mkdtemp, removed depth first without "
                                             "following a link (FTW_PHYS); the Debian tools at the host's fixed /usr/bin, "
                                             "looked for before PATH is searched; the files a test reads and writes in "
                                             "its own temporary folder (a library below the checked opens)",
        {'TempDir::~TempDir': 1, 'RunTool': 1, 'ReadFile': 1, 'WriteFile': 1}),
}

CALL = re.compile(r"(?<![\w.>:])(?:::\s*|std\s*::\s*(?=fopen|freopen|rename\b))?"
                  r"(?:open|fopen|freopen|creat|unlink|remove|rename|stat|lstat|truncate|chdir|mkdir|rmdir|"
                  r"opendir|chmod|chown|lchown|symlink|link|access|mkfifo|mknod|utime|utimes|realpath|"
                  r"TIFFOpen)\s*\("
                  # The C++ file streams and their buffers, std:: or not.
                  r"|(?<![\w:])(?:std\s*::\s*)?(?:basic_)?w?(?:[io]?fstream|filebuf)\b(?:\s*<[^<>;()]*>)?"
                  r"(?:\s*[({]|\s+(?!const\b|volatile\b)[A-Za-z_])"
                  r"|\w\s*<\s*(?:std\s*::\s*)?(?:basic_)?w?(?:[io]?fstream|filebuf)\b(?:\s*<[^<>;()]*>)?\s*>\s*\("
                  r"|(?:\.|->)\s*open\s*\(")


def main():
    return listed_calls.check(sys.argv, __file__, CALL, LAYER,
                              "a name reaches the file system only through the checked calls (vek::OpenPlainFile, "
                              "vek::OpenOwnFile, vek::OpenFolder, vek::MoveFile, vek::NamedFile, ...) or through a "
                              "descriptor (openat, fstatat, unlinkat, renameat with O_NOFOLLOW | O_NONBLOCK)")


if __name__ == "__main__":
    sys.exit(main())
