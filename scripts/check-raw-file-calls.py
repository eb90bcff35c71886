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
make_unique, another name for a stream type; and so is each member call
.open( (a stream's or a file buffer's). A stream handed on by reference or
pointer is not. So are the shapes that reach a name past those calls: the
64-bit opens, std::filesystem, calls by descriptor with AT_FDCWD, syscall(),
the calls that start a program (popen, system, exec*, posix_spawn and its
opening file action) or load a library (dlopen), a raw call's address, and
a pasted token (##). A listed call of KEPT_FLAGS must keep its flag, and
every program's main must begin by confining the program to its root. The calls in
each function are compared with LAYER (the checked calls' own
implementation, and the few places that act on a fixed device or program,
on a name the program made itself, or on a name set by whoever starts it,
each with why). A raw call in a file not listed, or more or fewer calls
than listed, fails the check.

Prints one line per function with calls; exit status 1 on any difference.
"""

import os
import re
import sys

import listed_calls

VIDEO_SETTING = ("the video device's input and output files, named by whoever starts the program in VEK_VIDEO_IN and "
                 "VEK_VIDEO_OUT, which the device library below the checked opens reads itself: opened once as the "
                 "device opens, the pictures then written through the open folder")
BENCH = ("a benchmark's own temporary folder, named by mkdtemp, and the programs it measures at their built "
         "paths (a benchmark is no program of the unit)")
# file: (why the name there may reach the system as text, {function: calls})
LAYER = {
    'tools/imagetools/ToolSupport.cpp': ("the image tools' inputs, named at the shell or handed as /dev/fd/N: opened without waiting, kept only when a plain file",
        {'OpenInput': 1}),
    'foundation/core/PlainFiles.cpp': ("the checked opens' one open by a path (a DiskPath, a checked name's folder under the root, a device or a file the kernel keeps at a constant system path), through the primitive open with O_NOFOLLOW | O_NONBLOCK",
        {'_OpenByPath': 1}),
    'platform/gpi/GpiDevice.cpp': ("the GPI board, a device of the machine at its fixed path: its socket is reached only by name (connect), so its kind is read by that name first",
        {'GpiOpen': 1}),
    'foundation/core/ZoneValue.cpp': ("a zone value from a record under the zone folder (the system's, or TZDIR set by whoever starts the program), resolved by realpath and its kind read by stat, neither of which opens it, so that the C library opens the name only when it is a plain file inside the folder",
        {'RealPath': 1, 'FileOf': 1}),
    'foundation/core/VekFiles.cpp': ("moves and removals of DiskPaths, and the copy's own temporary name; the programs the unit starts, by argument vector",
        {'MoveFile': 6, 'StartProgram': 2, 'SyncUnitFiles': 1}),
    'platform/video/VideoSinks.cpp': (VIDEO_SETTING,
        {'Raw': 1, 'Png': 2}),
    'platform/video/VideoSources.cpp': (VIDEO_SETTING,
        {'RawFile': 1}),
    'bench/ImageToolBench.cpp': ("the benchmark's picture in its own temporary folder, named by mkdtemp; ImageMagick's "
                                 "program at the host's fixed /usr/bin, looked for before PATH is searched",
        {'Run': 3, 'WriteSgi': 1, 'main': 2}),
    'bench/IngestBench.cpp': ("the benchmark's own temporary folder, named by mkdtemp, entered for the driver's files "
                              "and holding the observation table it writes there",
        {'SetUp': 2, 'TearDown': 1}),
    'bench/feed_bench.cpp': ("the kernel's fixed table of UDP sockets (/proc/net/udp), read for a socket's queue and "
                             "binding; the services file and the arrived files in the benchmark's own unit root, named "
                             "by mkdtemp (the Unit's members stand after BoundPort)",
        {'BM_Deframer_10MBClassAFile': 2, 'BoundPort': 5, 'RxQueue': 1}),
    'platform/testsupport/TestSupport.cpp': ("a test's own temporary folder, named by mkdtemp, removed depth first without "
                                             "following a link (FTW_PHYS); the Debian tools at the host's fixed /usr/bin, "
                                             "looked for before PATH is searched; the files a test reads and writes in "
                                             "its own temporary folder (a library below the checked opens)",
        {'ReadFile': 1, 'RunPython': 1, 'RunTool': 4, 'Spawn': 1, 'TempDir::~TempDir': 1, 'WriteFile': 1}),
    'foundation/core/Confinement.cpp': ("the confinement's view of what whoever starts the program names (an existing file on its command line, an output a setting names, made before the rules so they can name it), and the kernel's own /proc/self/cmdline",
        {'_Exists': 1, '_MakeOutput': 2, '_ReadCommandLine': 1}),
    'platform/confine/Landlock.cpp': ('the Landlock calls, which glibc reaches only through syscall(), and each allowed path opened with O_PATH to name it to the kernel',
        {'LandlockVersion': 1, 'RestrictSelf': 2, '_AddRule': 2}),
    'engine/movie/UncompressedMovie.cpp': ('the pre-render program, a fixed path of the unit under the root',
        {'RunPreRender': 1}),
    'engine/movie/MovieRecord.cpp': ('an unnamed recording (O_TMPFILE) given its name by its /proc/self/fd link, into the open folder',
        {'_NameRecording': 1}),
    'dispctl/VEKVroDovAppClass.cpp': ('the display engine program, a DiskPath under the root',
        {'SpawnEngine': 1}),
    'bench/AlmanacBench.cpp': (BENCH,
        {'<file scope>': 2}),
    'bench/EffectsBench.cpp': (BENCH,
        {'MakeFont': 1, 'Root': 1}),
    'bench/EngineBench.cpp': (BENCH,
        {'<file scope>': 2, 'BM_PassThroughRun': 3}),
    'bench/MovieBench.cpp': (BENCH,
        {'<file scope>': 3, 'Run': 1}),
    'bench/RawImage.h': (BENCH,
        {'WriteRawImage': 1}),
    'bench/RecordBench.cpp': (BENCH,
        {'main': 1}),
    'bench/RenderBench.cpp': (BENCH,
        {'MakeFonts': 2}),
}

RAW_NAMES = (r"open|fopen|freopen|creat|unlink|remove|rename|stat|lstat|truncate|chdir|mkdir|rmdir|"
             r"opendir|chmod|chown|lchown|symlink|link|access|mkfifo|mknod|utime|utimes|realpath|TIFFOpen|"
             # their 64-bit names, and the calls that start a program or
             # load a library by name, or reach the kernel past the C library
             r"open64|fopen64|freopen64|creat64|stat64|lstat64|truncate64|popen|system|execl|execlp|execle|"
             r"execv|execvp|execvpe|dlopen|posix_spawn|posix_spawnp|posix_spawn_file_actions_addopen|syscall")
CALL = re.compile(r"(?<![\w.>:])(?:::\s*|std\s*::\s*(?=fopen|freopen|rename\b|remove\b|system\b))?"
                  r"(?:" + RAW_NAMES + r")\s*\("
                  # A raw call's address, for a function pointer (a variable
                  # called system is no call).
                  r"|&\s*(?:::\s*)?(?!system\b)(?:" + RAW_NAMES + r")\b(?=\s*[,;)])"
                  r"|=\s*(?:::\s*)?(?:" + RAW_NAMES + r")\s*;"
                  # A call by a folder's descriptor that stands for the working folder.
                  r"|\bAT_FDCWD\b"
                  # The file system library, and a pasted token that can make any name.
                  r"|\bstd\s*::\s*filesystem\b|##"
                  # The C++ file streams and their buffers, std:: or not.
                  r"|(?<![\w:])(?:std\s*::\s*)?(?:basic_)?w?(?:[io]?fstream|filebuf)\b(?:\s*<[^<>;()]*>)?"
                  r"(?:\s*[({]|\s+(?!const\b|volatile\b)[A-Za-z_])"
                  r"|\w\s*<\s*(?:std\s*::\s*)?(?:basic_)?w?(?:[io]?fstream|filebuf)\b(?:\s*<[^<>;()]*>)?\s*>\s*\("
                  # Another name for a stream type.
                  r"|(?:\busing\s+\w+\s*=|\btypedef)\s*(?:std\s*::\s*)?(?:basic_)?w?(?:[io]?fstream|filebuf)\b"
                  r"|(?:\.|->)\s*open\s*\(")


# A flag each listed call at a place must keep in its arguments, and what
# the flag must hold where it is a constant: a listed call that drops it
# acts on a name again as the system finds it.
KEPT_FLAGS = {
    ('foundation/core/PlainFiles.cpp', '_RobustOpen'): "k_iOutsideFlags",
    ('tools/imagetools/ToolSupport.cpp', 'OpenInput'): "O_NONBLOCK",
}


def dropped_flags(top):
    """The places of KEPT_FLAGS where a raw call's arguments lack the flag."""
    dropped = []
    for (name, place), flag in sorted(KEPT_FLAGS.items()):
        with open(os.path.join(top, name), encoding="utf-8") as f:
            code = listed_calls.NOT_CODE.sub(" ", f.read())
        if flag == "k_iOutsideFlags" and not all(
                re.search(r"k_iOutsideFlags\s*=[^;]*\b%s\b" % kept, code) for kept in ("O_NOFOLLOW", "O_NONBLOCK")):
            dropped.append((name, "k_iOutsideFlags", "O_NOFOLLOW | O_NONBLOCK"))
        for match in CALL.finditer(code):
            if listed_calls.place_of(code, match.start()) == place and flag not in _arguments(code, match.end()):
                dropped.append((name, place, flag))
    for name, place, flag in dropped:
        print("WRONG %-45s %-30s a listed call without %s" % (name, place, flag))
    return dropped


def _arguments(code, start):
    """The text of a call's arguments, up to its closing parenthesis."""
    depth = 1
    for i in range(start, len(code)):
        depth += {"(": 1, ")": -1}.get(code[i], 0)
        if depth == 0:
            return code[start:i]
    return code[start:]


# Programs that are no programs of the unit: a generator run while building.
NOT_PROGRAMS = {'engine/product/NumberTables.cpp'}
MAIN = re.compile(r"^int\s+main\s*\([^)]*\)\s*\{\s*(vek::ConfineProgram\(\);)?", re.M)


def unconfined_mains(top):
    """The mains of the unit's programs (tests and benchmarks left out) whose
    first statement is not vek::ConfineProgram()."""
    unconfined = []
    for folder, subfolders, files in os.walk(top):
        subfolders[:] = sorted(s for s in subfolders if s not in listed_calls.SKIPPED_FOLDERS and
                               not s.startswith("build") and not (folder == top and s == "bench"))
        for name in sorted(files):
            path = os.path.relpath(os.path.join(folder, name), top)
            if name.endswith(listed_calls.SOURCE_ENDINGS) and path not in NOT_PROGRAMS:
                with open(os.path.join(top, path), encoding="utf-8", errors="replace") as f:
                    unconfined += [path for match in MAIN.finditer(f.read()) if not match.group(1)]
    for path in unconfined:
        print("WRONG %-45s main does not begin with vek::ConfineProgram()" % path)
    return unconfined


def main():
    top = listed_calls.top_folder(sys.argv, __file__)
    if dropped_flags(top) + unconfined_mains(top):
        return 1
    return listed_calls.check(sys.argv, __file__, CALL, LAYER,
                              "a name reaches the file system only through the checked calls (vek::OpenPlainFile, "
                              "vek::OpenOwnFile, vek::OpenFolder, vek::MoveFile, vek::NamedFile, ...) or through a "
                              "descriptor (openat, fstatat, unlinkat, renameat with O_NOFOLLOW | O_NONBLOCK)")


if __name__ == "__main__":
    sys.exit(main())
