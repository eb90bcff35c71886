#!/usr/bin/env python3
"""check_font_width.py OLDER CURRENT: the older engine program has no font
width measure for its page scripts (no getFontStringWidth among its symbols),
the current one has."""

import subprocess
import sys


def defines(program, name):
    symbols = subprocess.run(["nm", "-C", "--defined-only", program], capture_output=True, text=True,
                             check=True).stdout
    return any(line.split(" ", 2)[-1].startswith(name + "(") for line in symbols.splitlines())


def main():
    older, current = sys.argv[1], sys.argv[2]
    faults = 0
    if defines(older, "getFontStringWidth"):
        print("%s defines getFontStringWidth" % older)
        faults += 1
    if not defines(current, "getFontStringWidth"):
        print("%s lacks getFontStringWidth" % current)
        faults += 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
