"""The common part of the checks that hold every call of one kind in the
sources to a list: the calls are found file by file (tests, build folders
and .git left out; comments and literals hold no calls), each by its place:
the function it stands in (the last definition that begins a line before
it), so that a listed call moved within its function stays listed while one
swapped for a call in another function does not. Each file's calls by
function are compared with its list; a file or function of no list, or a
count above or below the listed one, is a difference, so a new call cannot
come in unseen and the lists stay exact.
"""

import os
import re

SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c")
SKIPPED_FOLDERS = {"tests", "build", ".git"}
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
# A line that begins a function's definition: at the line's start, no
# keyword of a declaration of another kind, a name and its parameters.
DEFINITION = re.compile(r"^(?![ \t#}]|namespace\b|using\b|template\b|struct\b|class\b|enum\b|typedef\b|extern\b|"
                        r"static_assert\b|return\b)[^;\n{}=]*?([A-Za-z_~][\w:~]*)\s*\(", re.M)
FILE_SCOPE = "<file scope>"


def place_of(code, offset):
    """The function the offset lies in: the name of the last definition
    before it."""
    name = FILE_SCOPE
    for match in DEFINITION.finditer(code, 0, offset):
        name = match.group(1)
    return name


def find_calls(top, call):
    """Calls matching the compiled pattern call, by file path relative to top
    and then by function: {file: {function: calls}}."""
    found = {}
    for folder, subfolders, files in os.walk(top):
        subfolders[:] = sorted(s for s in subfolders if s not in SKIPPED_FOLDERS and not s.startswith("build"))
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    code = NOT_CODE.sub(lambda m: " " * len(m.group(0).split("\n")[0]) +
                                        "\n" * m.group(0).count("\n"), f.read())
                places = {}
                for match in call.finditer(code):
                    place = place_of(code, match.start())
                    places[place] = places.get(place, 0) + 1
                if places:
                    found[os.path.relpath(path, top)] = places
    return found


def compare(found, listed, why):
    """Prints one line per function found or listed; why(name) gives a file's
    reason (None when it is listed nowhere). The number of places that
    differ."""
    wrong = 0
    for name in sorted(set(found) | set(listed)):
        have, want = found.get(name, {}), listed.get(name, {})
        for place in sorted(set(have) | set(want)):
            ok = have.get(place, 0) == want.get(place, 0)
            wrong += 0 if ok else 1
            print("%-5s %-45s %-30s %3d calls, %3d listed: %s" % (
                "ok" if ok else "WRONG", name, place, have.get(place, 0), want.get(place, 0),
                why(name) or "not listed"))
    return wrong


def top_folder(argv, script):
    """The tree to check: the first argument, else the tree the script lies in."""
    return os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(script), ".."))


def check(argv, script, call, allowed, advice):
    """The whole check of one kind of call: finds the calls under the tree
    (argv[1], else the tree script lies in), compares them with allowed
    (file: (why, {function: calls})), and on a difference prints how many
    places differ and the advice. The exit status: 1 on any difference."""
    found = find_calls(top_folder(argv, script), call)
    listed = {name: places for name, (_, places) in allowed.items()}
    wrong = compare(found, listed, lambda name: allowed[name][0] if name in allowed else None)
    if wrong:
        print("%d place(s) differ from the list: %s" % (wrong, advice))
    return 1 if wrong else 0
