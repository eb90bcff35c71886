#!/usr/bin/env python3
"""check-fixed-folders.py [TOP]: every fixed path of the unit lies where the
floor lets a program reach it on the deployed unit, and each path of the
floor is written in the floor's list file alone.

Where the root is the machine's "/", each program is confined not to the
root but to the unit's own folders (vek::k_UnitFolders), the root's program
folders (vek::k_apszProgramFolders) and the system's folders and files, all
listed in foundation/core/FloorPaths.h. A fixed path beneath none of them
would be refused by the kernel on the unit, while every test, run under a
root of its own, still passes. So this check reads those paths (each
literal of that file is one), finds every absolute path the sources under
TOP (default: the tree this script lies in) name as a string literal (tests
left out), and prints each one beneath none of the listed folders. A
literal that follows a "+" is a name added to a folder's path
("root + "/services""); a text with characters no path of the unit has
("/every=", "/udp\\n") is no path.

A path of the floor's lists written a second time elsewhere would keep
what the program does there apart from what the floor lets it do: the list
changed, the program still reaches for the old path, and only the deployed
unit shows it. So each of them is written in FloorPaths.h alone, and the
rest of the sources take it from there (vek::k_szPackagesFolder). The check
finds it however it is written in a program's sources or build files:
a literal, with or without a trailing "/", doubled slashes or "." and ".."
steps; its escapes decoded, raw or with an encoding prefix; in pieces,
adjacent literals or literals joined by "+" (through a wrapper such as
std::string(...)), or a brace list of characters; in a macro, and as a
value a CMake file hands to the compiler. A longer path beneath it
("/dist/a.tar") is a path of its own, held by the first check. Comments,
tests, benchmarks and the test support (no programs of the unit, on the
host's own folders) are not looked at.

Exit status 1 on any path beneath no listed folder, or any path of the floor
written outside its list file.
"""

import os
import posixpath
import re
import sys

import listed_calls

# The file that lists the floor's paths: each of its literals is one.
FLOOR_FILE = "foundation/core/FloorPaths.h"
# Texts that name no fixed path of the deployed unit, each exactly: why.
NAMED_ELSEWHERE = {
    "/dev": "the device folder that the programs opening serial lines list at their start, before their rules "
            "hold: each line found there is given a rule of its own",
    "/dev/": "a serial line's folder, to which its name is added; each line is given by a rule of its own to the "
             "programs that open serial lines",
    "/dev/fd/": "a descriptor the program holds, reached through its own entries under /proc",
    "/work": "the feed benchmark's working folder, in the temporary root it makes for its run",
}

# Folders whose files are no programs of the unit: what they name is the
# host's, not the floor's.
NOT_PROGRAMS = ("bench/", "platform/testsupport/")
CODE_ENDINGS = listed_calls.SOURCE_ENDINGS + (".inc",)
COMMENT_OR_LITERAL = re.compile(r'//[^\n]*|/\*.*?\*/|"((?:\\.|[^"\\\n])*)"|\'(?:\\.|[^\'\\\n])*\'', re.S)
PATH = re.compile(r"/[A-Za-z0-9_.][A-Za-z0-9_.%<>/-]*\Z")
INCLUDE = re.compile(r"^[ \t]*#[ \t]*include[^\n]*", re.M)


def listed_folders(top):
    """The folders and files of the floor: the literals of its list file
    (its includes left out)."""
    with open(os.path.join(top, FLOOR_FILE), encoding="utf-8") as f:
        text = INCLUDE.sub("", f.read())
    folders = [match.group(1) for match in COMMENT_OR_LITERAL.finditer(text) if match.group(1) is not None]
    strangers = [folder for folder in folders if not PATH.match(folder)]
    for folder in strangers:
        print("WRONG %s holds %r, which is no absolute path" % (FLOOR_FILE, folder))
    if not folders:
        print("WRONG %s lists no path" % FLOOR_FILE)
    return folders if folders and not strangers else None


def lies_beneath(path, folder):
    folder = folder.rstrip("/")
    return path.rstrip("/") == folder or path.startswith(folder + "/")


def fixed_paths(top):
    """Each absolute path named as a string literal in the sources: (file,
    line, path)."""
    for folder, subfolders, files in os.walk(top):
        subfolders[:] = sorted(s for s in subfolders
                               if s not in listed_calls.SKIPPED_FOLDERS and not s.startswith("build"))
        for name in sorted(files):
            if not name.endswith(listed_calls.SOURCE_ENDINGS):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, top)
            if relative == FLOOR_FILE:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for match in COMMENT_OR_LITERAL.finditer(text):
                literal = match.group(1)
                if literal is None or not PATH.match(literal) or text[:match.start()].rstrip().endswith("+"):
                    continue
                yield relative, text.count("\n", 0, match.start()) + 1, literal


# A C or C++ comment, string literal (raw, or with an encoding prefix) or
# character literal.
TOKEN = re.compile(r"""(?P<comment>//[^\n]*|/\*.*?\*/)
    | (?<![\w])(?:u8|u|U|L)?R"(?P<delimiter>[^()\\\s]{0,16})\((?P<raw>.*?)\)(?P=delimiter)"
    | (?<![\w])(?:u8|u|U|L)?"(?P<string>(?:\\.|[^"\\\n])*)"
    | (?<![\w])(?:u8|u|U|L)?'(?P<char>(?:\\.|[^'\\\n])*)'""", re.S | re.X)
# What may stand between two pieces of one text: nothing (adjacent literals
# are one), or a "+" with the closing and opening of wrappers around it.
JOINED = re.compile(r"\s*\Z|\s*(?:[)}]\s*)*\+\s*(?:[A-Za-z_][\w:]*\s*(?:<[^<>;{}]*>\s*)?[({]\s*)*\Z")
CHARACTERS = re.compile(r"\{\s*(?:'(?:\\.|[^'\\\n])*'\s*,\s*)+'(?:\\.|[^'\\\n])*'\s*,?\s*\}")
ESCAPE = re.compile(r"\\(x[0-9A-Fa-f]+|u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|[0-7]{1,3}|.)", re.S)
SIMPLE_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "b": "\b", "f": "\f", "v": "\v"}
# A path in a CMake file: a "/" that no name, variable or path leads into.
CMAKE_PATH = re.compile(r"(?<![\w}).$/-])/[A-Za-z0-9_.][A-Za-z0-9_./-]*")
CMAKE_COMMENT = re.compile(r'"(?:\\.|[^"\\])*"|(#[^\n]*)')


def decoded(text):
    """A literal's text with its escapes worked out."""
    def one(match):
        escape = match.group(1)
        if escape[0] in "xuU":
            return chr(int(escape[1:], 16) % 0x110000)
        if escape[0] in "01234567":
            return chr(int(escape, 8))
        return SIMPLE_ESCAPES.get(escape, escape)
    return ESCAPE.sub(one, text)


def normal(text):
    """The path a text names, as the kernel resolves its slashes, "." and
    ".." (no link followed), or None when it is no absolute path."""
    if not text.startswith("/"):
        return None
    return posixpath.normpath("/" + text.lstrip("/"))


def written_texts(code):
    """Each text that C or C++ code writes, as (offset, text): every chain of
    literals (strings and characters) the compiler or a "+" makes one (each
    of its beginnings), and every brace list of characters (up to a NUL)."""
    blanked = TOKEN.sub(lambda m: " " * len(m.group(0)) if m.group("comment") else m.group(0), code)
    chain, end = [], None
    for match in TOKEN.finditer(code):
        if match.group("comment") is not None:
            continue
        if match.group("raw") is not None:
            piece = match.group("raw")
        else:
            piece = decoded(match.group("string") if match.group("string") is not None else match.group("char"))
        if chain and JOINED.match(blanked[end:match.start()]):
            chain.append(piece)
        else:
            chain = [piece]
            start = match.start()
        end = match.end()
        yield start, "".join(chain)
    for match in CHARACTERS.finditer(blanked):
        characters = [decoded(c) for c in re.findall(r"'((?:\\.|[^'\\\n])*)'", match.group(0))]
        yield match.start(), "".join(characters).split("\0")[0]


def cmake_texts(text):
    """Each path-like word of a CMake file, comments left out, as (offset,
    text)."""
    blanked = CMAKE_COMMENT.sub(lambda m: " " * len(m.group(0)) if m.group(1) else m.group(0), text)
    for match in CMAKE_PATH.finditer(blanked):
        yield match.start(), match.group(0)


def program_files(top):
    """Each file of the programs' sources and build under top (tests, build
    folders, .git, benchmarks and the test support left out) that may write a
    path: (path relative to top, its text, its texts' reader)."""
    for folder, subfolders, files in os.walk(top):
        subfolders[:] = sorted(s for s in subfolders
                               if s not in listed_calls.SKIPPED_FOLDERS and not s.startswith("build"))
        for name in sorted(files):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, top)
            if relative.startswith(NOT_PROGRAMS):
                continue
            if name.endswith(CODE_ENDINGS):
                reader = written_texts
            elif name == "CMakeLists.txt" or name.endswith(".cmake"):
                reader = cmake_texts
            else:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                yield relative, f.read(), reader


def floor_paths_written_again(top, folders):
    """Each path of the floor's lists written outside the list file: (file,
    line, text as written)."""
    floor = {normal(folder) for folder in folders}
    for name, text, reader in program_files(top):
        if name == FLOOR_FILE:
            continue
        seen = set()
        for offset, written in reader(text):
            path = normal(written)
            line = text.count("\n", 0, offset) + 1
            if path in floor and (line, path) not in seen:
                seen.add((line, path))
                yield name, line, written


def main():
    top = listed_calls.top_folder(sys.argv, __file__)
    folders = listed_folders(top)
    if folders is None:
        return 1
    wrong = 0
    count = 0
    for name, line, path in fixed_paths(top):
        count += 1
        if path not in NAMED_ELSEWHERE and not any(lies_beneath(path, folder) for folder in folders):
            print("WRONG %s:%d: %s lies beneath none of the unit's folders" % (name, line, path))
            wrong += 1
    if wrong:
        print("%d path(s) outside the floor of the deployed unit: add the path's top folder to "
              "vek::k_UnitFolders (foundation/core/FloorPaths.h) with what the unit does there" % wrong)
    again = 0
    for name, line, written in floor_paths_written_again(top, folders):
        print("WRONG %s:%d: %r writes a path of the floor again" % (name, line, written))
        again += 1
    if again:
        print("%d path(s) of the floor written outside foundation/core/FloorPaths.h: name the path there once "
              "and take it from there" % again)
    if wrong or again:
        return 1
    print("ok    %d fixed path(s), each beneath a folder of the floor; no path of the floor written again" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
