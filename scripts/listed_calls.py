"""The common part of the checks that hold every call of one kind in the
sources to a list: the calls are counted file by file (tests, build folders
and .git left out; comments and literals hold no calls), and each file's
count is compared with the count its list gives. A file of no list, or a
count above or below the listed one, is a difference, so a new call cannot
come in unseen and the lists stay exact.
"""

import os
import re

SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c")
SKIPPED_FOLDERS = {"tests", "build", ".git"}
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def count_calls(top, call):
    """Calls matching the compiled pattern call, by file path relative to top."""
    found = {}
    for folder, subfolders, files in os.walk(top):
        subfolders[:] = sorted(s for s in subfolders if s not in SKIPPED_FOLDERS and not s.startswith("build"))
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    calls = len(call.findall(NOT_CODE.sub(" ", f.read())))
                if calls:
                    found[os.path.relpath(path, top)] = calls
    return found


def compare(found, listed, why):
    """Prints one line per file found or listed; why(name) gives its reason
    (None when it is listed nowhere). The number of files that differ."""
    wrong = 0
    for name in sorted(set(found) | set(listed)):
        have, want = found.get(name, 0), listed.get(name, 0)
        if have != want:
            wrong += 1
        print("%-5s %-45s %3d calls, %3d listed: %s" % ("ok" if have == want else "WRONG", name, have, want,
                                                         why(name) or "not listed"))
    return wrong


def top_folder(argv, script):
    """The tree to check: the first argument, else the tree the script lies in."""
    return os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(script), ".."))


def check(argv, script, call, allowed, advice):
    """The whole check of one kind of call: counts the calls under the tree
    (argv[1], else the tree script lies in), compares them with allowed (file:
    (calls, why)), and on a difference prints how many files differ and the
    advice. The exit status: 1 on any difference."""
    found = count_calls(top_folder(argv, script), call)
    listed = {name: calls for name, (calls, _) in allowed.items()}
    wrong = compare(found, listed, lambda name: allowed[name][1] if name in allowed else None)
    if wrong:
        print("%d file(s) differ from the list: %s" % (wrong, advice))
    return 1 if wrong else 0
