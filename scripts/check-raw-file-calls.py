#!/usr/bin/env python3
"""check-raw-file-calls.py [TOP]: a raw call by name comes in only where a
reviewer sees it, and every program is confined before it reaches a name.

A call that acts on the file system by a name (open, fopen, unlink, rename,
stat, chdir, mkdir, opendir, ...) is found wherever it stands in the sources
under TOP (default: the tree this script lies in), tests left out, and so
are the shapes that reach a name past those names: the 64-bit opens,
std::filesystem, calls by descriptor with AT_FDCWD (by its name, or its
number -100 handed to any call, a wrapper too), syscall(), the calls
that start a program (popen, system, exec*, posix_spawn and its opening file
action) or load a library (dlopen), a raw call's address, a pasted token
(##), and each C++ file stream or file buffer made (a stream opens nothing
but a name; one handed on by reference is not counted) or opened (.open().
Calls through a descriptor (openat, fstatat, unlinkat, renameat, ...) are
not found. Each file with such a call must be covered by LAYER, where each
group of files says why a name there may reach the system as text.

Which name a listed file's call reaches, and how many calls it makes, is
not looked at; that is held below the list:
- the type system: the checked calls take a vek::DiskPath, a checked path
  or a descriptor, and a string handed to them does not compile (the
  path_barrier test);
- the kernel: every program's main begins with vek::ConfineProgram(), which
  this check holds whatever the main's head (a function-try-block too), so
  a raw call in a listed file, or one a library or a child makes by itself,
  reaches nothing outside the program's root and the few files whoever
  starts it names.
It looks at two things neither holds: that main begins so, and that
the listed opens of KEPT_FLAGS keep the flags that stop them following a
link or waiting on a FIFO.

Prints each difference; exit status 1 on any.
"""

import os
import re
import sys

import listed_calls

# why a name may reach the system as text there: [files, folders, patterns]
LAYER = {
    "the checked opens' one primitive open, of a DiskPath or through a checked folder (O_NOFOLLOW | O_NONBLOCK, "
    "held below)":
        ["foundation/core/PlainFiles.cpp"],
    "the checked file helpers: moves and removals of DiskPaths, the programs the unit starts by argument vector, "
    "the root opened to flush its file system":
        ["foundation/core/VekFiles.cpp"],
    "a zone value resolved inside the zone folder before the C library opens it, the plain file it names read "
    "for its magic (O_NOFOLLOW | O_NONBLOCK, held below)":
        ["foundation/core/ZoneValue.cpp"],
    "the confinement's view of the files whoever starts the program names: the outputs its settings name made "
    "before the rules hold them, the serial lines its device folder leads to, looked at through O_PATH":
        ["foundation/core/Confinement.cpp"],
    "the Landlock calls, which glibc reaches only through syscall(), each allowed path opened with O_PATH":
        ["platform/confine/*"],
    "the process's own list of its mappings (/proc/self/maps), where the record kit finds the table of readers "
    "its database library mapped":
        ["platform/isam/MappingGuard.cpp"],
    "a device of the machine: the GPI board's socket at its fixed path, reached only by name (connect)":
        ["platform/gpi/GpiDevice.cpp"],
    "the video device's files, named by whoever starts the program in VEK_VIDEO_IN and VEK_VIDEO_OUT":
        ["platform/video/*"],
    "the image tools' inputs named at the shell or as /dev/fd/N, opened without waiting (held below) and kept only "
    "when a plain file":
        ["tools/imagetools/ToolSupport.cpp"],
    "a program of the unit at its path under the root (the pre-render program, the display engine)":
        ["engine/movie/UncompressedMovie.cpp", "dispctl/VEKVroDovAppClass.cpp"],
    "an unnamed recording (O_TMPFILE) given its name through its /proc/self/fd link, into its open folder":
        ["engine/movie/MovieRecord.cpp"],
    "benchmarks and test support, no programs of the unit: their own temporary folders (mkdtemp), the host's "
    "tools at /usr/bin, the kernel's /proc tables, the files a test reads and writes in its folder":
        ["bench/*", "platform/testsupport/*"],
    "the build's check of the database library's lock-file layout, no program of the unit: a table made and "
    "read back in its own temporary folder (mkdtemp)":
        ["platform/isam/CheckLockLayout.cpp", "platform/isam/LockLayoutCheck.cpp"],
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
                  # A call by a folder's descriptor that stands for the working
                  # folder, by its name or by its number (-100) as an argument.
                  r"|\bAT_FDCWD\b|(?<=[(,])\s*-\s*(?:100|0[xX]0*64)\b(?=\s*[,)])"
                  # The file system library, and a pasted token that can make any name.
                  r"|\bstd\s*::\s*filesystem\b|##"
                  # The C++ file streams and their buffers, std:: or not.
                  r"|(?<![\w:])(?:std\s*::\s*)?(?:basic_)?w?(?:[io]?fstream|filebuf)\b(?:\s*<[^<>;()]*>)?"
                  r"(?:\s*[({]|\s+(?!const\b|volatile\b)[A-Za-z_])"
                  r"|\w\s*<\s*(?:std\s*::\s*)?(?:basic_)?w?(?:[io]?fstream|filebuf)\b(?:\s*<[^<>;()]*>)?\s*>\s*\("
                  # Another name for a stream type.
                  r"|(?:\busing\s+\w+\s*=|\btypedef)\s*(?:std\s*::\s*)?(?:basic_)?w?(?:[io]?fstream|filebuf)\b"
                  r"|(?:\.|->)\s*open\s*\(")


# The flags that each raw call at a place must keep in its arguments, and
# what a flag must hold where it is a constant: a listed open that drops one
# follows a link or waits on a FIFO again. A place with no raw call left is
# named too, so that the flag follows the open when it moves. At these
# places an open by a folder's descriptor (openat) counts as a raw call: the
# layer's one primitive open takes every name, relative or in a folder.
KEPT_FLAGS = {
    ('foundation/core/PlainFiles.cpp', '_RobustOpen'): ("k_iOutsideFlags",),
    ('foundation/core/ZoneValue.cpp', 'KindOfPlainFile'): ("O_NOFOLLOW", "O_NONBLOCK"),
    ('tools/imagetools/ToolSupport.cpp', 'OpenInput'): ("O_NONBLOCK",),
}


KEPT_CALL = re.compile(CALL.pattern + r"|(?<![\w.>:])(?:::\s*)?openat\s*\(")


def dropped_flags(top):
    """The places of KEPT_FLAGS with a raw call whose arguments lack the
    flag, or with no raw call at all, and a k_iOutsideFlags without
    O_NOFOLLOW and O_NONBLOCK: [(file, place, what is wrong)]."""
    dropped = []
    for name in sorted({name for (name, _), flags in KEPT_FLAGS.items() if "k_iOutsideFlags" in flags}):
        code = listed_calls.code_of(os.path.join(top, name))
        if not all(re.search(r"k_iOutsideFlags\s*=[^;]*\b%s\b" % kept, code) for kept in ("O_NOFOLLOW", "O_NONBLOCK")):
            dropped.append((name, "k_iOutsideFlags", "without O_NOFOLLOW | O_NONBLOCK"))
    for (name, place), flags in sorted(KEPT_FLAGS.items()):
        code = listed_calls.code_of(os.path.join(top, name))
        calls = [match for match in KEPT_CALL.finditer(code) if listed_calls.place_of(code, match.start()) == place]
        if not calls:
            dropped.append((name, place, "no raw call left to keep %s" % " | ".join(flags)))
        dropped += [(name, place, "a raw call without %s" % flag)
                    for match in calls for flag in flags if flag not in _arguments(code, match.end())]
    for name, place, what in dropped:
        print("WRONG %-45s %-30s %s" % (name, place, what))
    return dropped


def _arguments(code, start):
    """The text of a call's arguments, up to its closing parenthesis."""
    depth = 1
    for i in range(start, len(code)):
        depth += {"(": 1, ")": -1}.get(code[i], 0)
        if depth == 0:
            return code[start:i]
    return code[start:]


# Programs that are no programs of the unit: a generator and checks run
# while building.
NOT_PROGRAMS = {'engine/product/NumberTables.cpp', 'platform/isam/CheckLockLayout.cpp',
                'engine/script/SLangLayoutCheck.cpp'}
# Every main, whatever stands between its parameters and its body (a
# function-try-block's try, noexcept, a trailing return type): a declaration
# ends at its ';', a definition's body begins with vek::ConfineProgram() or
# the main is named.
MAIN = re.compile(r"(?<![\w:.>])main\s*\([^;{]*?(?:(;)|\{\s*(vek::ConfineProgram\(\s*(?:\{[^;{}]*\}\s*)?\);)?)")


def unconfined_mains(top):
    """The mains of the unit's programs (tests and benchmarks left out) whose
    first statement is not vek::ConfineProgram(), with or without the
    program's needs."""
    unconfined = [name for name, code in listed_calls.sources(top)
                  if not name.startswith("bench" + os.sep) and name not in NOT_PROGRAMS
                  for match in MAIN.finditer(code) if not match.group(1) and not match.group(2)]
    for name in unconfined:
        print("WRONG %-45s main does not begin with vek::ConfineProgram()" % name)
    return unconfined


def main():
    top = listed_calls.top_folder(sys.argv, __file__)
    wrong = dropped_flags(top) + unconfined_mains(top)
    status = listed_calls.check(sys.argv, __file__, CALL, LAYER,
                                "a name reaches the file system only through the checked calls (vek::OpenPlainFile, "
                                "vek::OpenOwnFile, vek::OpenFolder, vek::MoveFile, vek::NamedFile, ...) or through a "
                                "descriptor (openat, fstatat, unlinkat, renameat with O_NOFOLLOW | O_NONBLOCK)")
    return 1 if wrong else status


if __name__ == "__main__":
    sys.exit(main())
