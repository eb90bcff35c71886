#!/usr/bin/env python3
"""check-path-barrier.py COMPILER SOURCE_TOP FLAG...: the path barrier holds
at compile time.

Compiles short programs with the project's compiler, flags and include path
(syntax only) and passes only when the program built the sanctioned way
compiles and every other one is refused: a record's text reaching the
fixed-path maker (through a const reference, std::as_const, a const array
filled at run time, a pointer), a relative text handed to it, a folder or a
record's text as a fixed file name or ending, a checked name from outside handed to the
fixed-path maker or an open of the unit's own paths, a std::string handed to
the opens and the file helpers, and DiskPath::Given reached directly or
through an alias. The
sanctioned program shares every line but the refused one with each case, so
a broken compiler call or header fails the test instead of passing it.
"""

import os
import subprocess
import sys
import tempfile

PRELUDE = r'''
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/db/RecordTypes.h"
#include "foundation/dirsort/DirSort.h"

#include <fcntl.h>
#include <string>
#include <utility>

namespace {
constexpr char k_szFixed[] = "/zdn/data/fixed.tab";
char g_szWritable[64];
}

int Use(DIF& rec, const DIF& constRec, const std::string& text, int argc)
{
    (void)rec; (void)constRec; (void)text; (void)argc; (void)g_szWritable;
    const vek::DiskPath fixed = vek::FixedPath(k_szFixed);
    const vek::DiskPath literal = vek::FixedPath("/zdn/data");
    int iResult = vek::OpenPlainFile(fixed, O_RDONLY) + vek::MoveFile(fixed, literal) +
                  vek::RemoveMatching(literal, "*.tab") + vek::OpenFolder(literal);
    DirSort listing(literal, "*", DirSort::k_iByName, DirSort::k_iAscending, 0, -1, 0);
    if (const auto checked = vek::ReadName::Check(text))
        iResult += vek::OpenOutsideFile(*checked, O_RDONLY) + vek::NamedFile(*checked).Open(O_RDONLY);
    iResult += vek::OpenPlainFile(vek::CommandLinePath(text), O_RDONLY);
    iResult += vek::OpenFolder(vek::RootFolder()) + vek::OpenFolder(vek::WorkingFolder()) +
               vek::OpenPlainFile(fixed.WithEnding(".old"), O_RDONLY) +
               vek::OpenPlainFile(vek::WorkingFolder() / "Systems", O_RDONLY);
    %s
    return iResult;
}
'''

# name: the one statement that must be refused
REFUSED = {
    "a record's array through a const reference": "vek::FixedPath(constRec.szData);",
    "std::as_const of a record's array": "vek::FixedPath(std::as_const(rec.szData));",
    "a const local array filled at run time":
        "const char szLocal[] = {'/', static_cast<char>('a' + argc), '\\0'}; vek::FixedPath(szLocal);",
    "a writable global array": "vek::FixedPath(g_szWritable);",
    "a pointer to a literal": "const char* psz = \"/zdn/x\"; vek::FixedPath(psz);",
    "a std::string to the fixed-path maker": "vek::FixedPath(text);",
    "a relative name to the fixed-path maker": "vek::FixedPath(\"vekcfg\");",
    "the working folder to the fixed-path maker": "vek::FixedPath(\".\");",
    "an empty text to the fixed-path maker": "vek::FixedPath(\"\");",
    "a folder in a fixed ending": "fixed.WithEnding(\"/x.tab\");",
    "a folder in a fixed name": "vek::WorkingFolder() / \"zdn/x.tab\";",
    "the parent folder as a fixed name": "vek::WorkingFolder() / \"..\";",
    "a record's array as a fixed name": "vek::WorkingFolder() / rec.szData;",
    "a checked name from outside to the fixed-path maker": "vek::FixedPath(*vek::ReadName::Check(text));",
    "a checked name from outside to OpenPlainFile": "vek::OpenPlainFile(*vek::ReadName::Check(text), O_RDONLY);",
    "a std::string to NamedFile but as a given name": "vek::NamedFile named(text);",
    "a std::string to OpenPlainFile": "vek::OpenPlainFile(text, O_RDONLY);",
    "a std::string to OpenOwnFile": "vek::OpenOwnFile(text, O_WRONLY, 0644);",
    "a std::string to OpenFolder": "vek::OpenFolder(text);",
    "a record's array to OpenPlainStream": "vek::OpenPlainStream(rec.szData);",
    "a std::string to MoveFile": "vek::MoveFile(text, fixed);",
    "a std::string as MoveFile's target": "vek::MoveFile(fixed, text);",
    "a std::string to RemoveMatching": "vek::RemoveMatching(text, \"*\");",
    "a record's array to DirSort": "DirSort other(rec.szData, \"*\", 1, 1, 0, -1, 0);",
    "DiskPath::Given called directly": "vek::DiskPath::Given(text);",
    "DiskPath::Given through an alias": "using Path = vek::DiskPath; Path::Given(text);",
    "DiskPath::Given by its address": "auto pGiven = &vek::DiskPath::Given; pGiven(text);",
}


def compiles(compiler, flags, top, folder, name, statement):
    source = os.path.join(folder, name + ".cpp")
    with open(source, "w") as f:
        f.write(PRELUDE % statement)
    run = subprocess.run([compiler, *flags, "-I", top, "-fsyntax-only", source], capture_output=True, text=True)
    return run.returncode == 0, run.stderr


def main():
    compiler, top, flags = sys.argv[1], sys.argv[2], sys.argv[3:]
    wrong = 0
    with tempfile.TemporaryDirectory() as folder:
        ok, errors = compiles(compiler, flags, top, folder, "sanctioned", "")
        print("%-5s the sanctioned program compiles" % ("ok" if ok else "WRONG"))
        if not ok:
            print(errors)
            return 1
        for i, (what, statement) in enumerate(sorted(REFUSED.items())):
            ok, _ = compiles(compiler, flags, top, folder, "refused%d" % i, statement)
            print("%-5s refused: %s" % ("WRONG" if ok else "ok", what))
            wrong += ok
    if wrong:
        print("%d program(s) compiled that must be refused" % wrong)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
