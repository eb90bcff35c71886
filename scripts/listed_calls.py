"""The common part of the listing checks: each finds every call of one kind
in the sources (tests, build folders and .git left out; comments and
literals hold no calls) and holds the files they stand in to a short list of
reasons, each with the files, folders or patterns where calls of that kind
are right. A call in a file that no pattern covers, or a pattern that covers
no file with a call, is a difference: a new place for such a call comes in
only where a reviewer sees it, and no entry outlives its reason.

The lists are a first line. Calls are not counted within a listed file, so
a call moved inside its file, or from one listed file to another, needs no
change of entry; what a listed file does with the names it reaches is held
below the lists, by the type system and by the kernel's confinement of every
program to its root, as each check says.
"""

import fnmatch
import os
import re

SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c")
SKIPPED_FOLDERS = {"tests", ".git"}
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
# A line that begins a function's definition: at the line's start, no
# keyword of a declaration of another kind, a name and its parameters.
DEFINITION = re.compile(r"^(?![ \t#}]|namespace\b|using\b|template\b|struct\b|class\b|enum\b|typedef\b|extern\b|"
                        r"static_assert\b|return\b)[^;\n{}=]*?([A-Za-z_~][\w:~]*)\s*\(", re.M)
FILE_SCOPE = "<file scope>"


def sources(top):
    """Each source file under top (tests, build folders and .git left out),
    as (path relative to top, code_of it), in a fixed order."""
    for folder, subfolders, files in os.walk(top):
        subfolders[:] = sorted(s for s in subfolders if s not in SKIPPED_FOLDERS and not s.startswith("build"))
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, top), code_of(path)


def code_of(path):
    """A source file's code, its comments and literals blanked and its lines
    kept ("" when there is no such file)."""
    if not os.path.isfile(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return NOT_CODE.sub(lambda m: " " * len(m.group(0).split("\n")[0]) + "\n" * m.group(0).count("\n"), f.read())


def place_of(code, offset):
    """The function the offset lies in: the name of the last definition
    before it."""
    name = FILE_SCOPE
    for match in DEFINITION.finditer(code, 0, offset):
        name = match.group(1)
    return name


def find_calls(top, call):
    """The calls matching the compiled pattern call, by file path relative to
    top: {file: [line of each call]}."""
    found = {}
    for name, code in sources(top):
        lines = [code.count("\n", 0, match.start()) + 1 for match in call.finditer(code)]
        if lines:
            found[name] = lines
    return found


def covers(pattern, name):
    """Whether a list's pattern covers a file: its path, or a shell pattern
    whose * also crosses folders ("bench/*" is every file under bench)."""
    return fnmatch.fnmatchcase(name, pattern)


def compare(found, listed):
    """Prints a line for each file of found ({file: [lines]}) that no pattern
    of listed ({reason: [patterns]}) covers, and for each pattern that covers
    no file of found. The number of such lines."""
    patterns = [pattern for group in listed.values() for pattern in group]
    wrong = 0
    for name, lines in sorted(found.items()):
        if not any(covers(pattern, name) for pattern in patterns):
            print("WRONG %-45s not listed: line %s" % (name, ", ".join(map(str, lines))))
            wrong += 1
    for pattern in patterns:
        if not any(covers(pattern, name) for name in found):
            print("WRONG %-45s listed, but no file there has such a call" % pattern)
            wrong += 1
    return wrong


def top_folder(argv, script):
    """The tree to check: the first argument, else the tree the script lies in."""
    return os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(script), ".."))


def check(argv, script, call, listed, advice):
    """The whole check of one kind of call: finds the calls under the tree
    (argv[1], else the tree script lies in) and compares their files with
    listed ({reason: [patterns]}); on a difference prints how many and the
    advice, else how many files were found. The exit status: 1 on any
    difference."""
    found = find_calls(top_folder(argv, script), call)
    wrong = compare(found, listed)
    if wrong:
        print("%d difference(s) from the list: %s" % (wrong, advice))
    else:
        print("ok    %d call(s) in %d file(s), each file listed" % (sum(map(len, found.values())), len(found)))
    return 1 if wrong else 0
