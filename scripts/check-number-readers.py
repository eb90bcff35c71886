#!/usr/bin/env python3
"""check-number-readers.py [TOP]: a new bare number conversion comes in only
where a reviewer sees it, and so does each cast of a record's real.

The numbers of records and style-record fields are read by one reader
(foundation/core/NumberText.cpp) under the ranges of their tables. This
check finds every reader of a number from text (the C conversions atoi,
atol, atoll, atof, the strto* family with strtoimax and strtoumax, sscanf,
fscanf and the other scanf calls, the std::sto* family, from_chars,
vek::LeadingIntClamped, vek::ReadInt, and string streams, whose >> reads
numbers) in the sources under TOP (default: the tree this script lies in),
tests left out. Each file with a reader must be covered by ALLOWED, where
each group of files says why what it reads there is no record or style
field. Which text a listed file hands to its reader is not seen: there a
record's or style field's number is read through its row of the table of
record numbers (vek::RecordValue, vek::RecordInt, vek::ReadRanged), which
names the row in the code, so a bare conversion of one stands out to whoever
reads the file.

A number read as a real is within its row's range, but a cast of it, or of
a value worked out from it, to an integer type is undefined past that
type's range, and the compiler does not see that (the sanitized build's
float-cast-overflow does, but only where a test reaches). So in every
file that reads a number of a record or style field as a real
(vek::RecordValue, vek::ReadRanged) the check also counts each cast to an
integer type (static_cast, a C-style or functional cast, lround, lrint,
llround, llrint and their float forms) and compares the count with CASTS,
each file with the reason its casts stay within their types (the row's
range fits the type, the value is no record's): a new cast there is seen. A
cast elsewhere takes no real from a record in its own file; one of a value
handed on from another file is not seen.

Prints each difference; exit status 1 on any.
"""

import re
import sys

import listed_calls

# why what is read there is no record or style field: [files, folders, patterns]
ALLOWED = {
    "the one reader (NumberText), whether a record's text begins with a number at all (no value taken), a "
    "service given as a port number or in a services file":
        ["foundation/core/*", "foundation/net/InSocket.cpp"],
    "a program's command line (options, identity, tag), settings whoever starts it gives in the environment, and "
    "the kernel's /proc files":
        ["engine/core/EngineOptions.cpp", "engine/core/FrameLoop.cpp", "engine/older/OlderOptions.cpp",
         "engine/shell/VroShell.cpp", "feed/main.cpp", "dispctl/VEKVroDovAppClass.cpp",
         "hwd/base/VEKHalAppClass.cpp", "platform/media/MediaFaults.cpp", "platform/video/*",
         "platform/isam/MappingGuard.cpp"],
    "tools, stand-ins, benchmarks and test support: their own command lines, settings and what they probe":
        ["tools/*", "peers/*", "bench/*", "platform/testsupport/*"],
    "the fixed fields of what is delivered or replied: product files and tables, cue batches and ad-tag "
    "pictures, ski files, image files' text headers, a bulletin's valid time and group, a storage key, a "
    "transfer file's or serial device's name, the sensors' replies, a record text line's type and expiry, the "
    "numbers of a command's words":
        ["update/ingest/PrsUtils.cpp", "update/ingest/USTabParser.cpp", "update/adtag/*CueBatch.cpp",
         "update/adtag/AdTagShared.cpp", "update/ski/VEKSkiDataAppClass.cpp", "imageio/*", "foundation/bulletin/*",
         "feed/TransferName.cpp", "foundation/sync/SYSocket.cpp", "hwd/sensors/CSENSORS.cpp",
         "foundation/db/RecordText.cpp", "update/daemon/Flavors.cpp", "engine/shell/FlavorCommands.cpp"],
    "texts the unit made or takes apart as text: formatted dates, sequence page lines, a rule file's seconds "
    "written again as text, display formats' widths, a tide's time text, the script language's date text, "
    "words read as words":
        ["dispctl/FormatDateTime.cpp", "dispctl/SEQBuilder.cpp", "dispctl/SSRuleCompiler.cpp",
         "engine/format/DisplayFormat.cpp", "engine/derived/TideTime.cpp", "engine/script/SLangAdapter.cpp",
         "engine/derived/VEKSkiDisplayRotation.cpp", "engine/manual/Paginate36.cpp"],
}

# Casts to an integer type in the files that read a record's or style
# field's number as a real, each file with why its casts stay within their
# types and how many it has: {file: (why, casts)}.
CASTS = {
    "foundation/core/NumberText.cpp": ("the reader itself: integers scanned within int, reals within their range", 4),
    "foundation/bulletin/BulletinStore.cpp": ("the clock's seconds; a stamp under its row (0 to 2^32-1) to "
                                              "uint32_t; a priority widened", 3),
    "dispctl/Preload.cpp": ("a movie's expiry hours under their row (to 87600) in seconds", 1),
    "dispctl/SEQBuilder.cpp": ("a page's length under its row (to a day) in fields; a character and a length; "
                               "atol's long of a sequence line's field taken unsigned", 6),
    "update/adtag/AdTagExpiry.cpp": ("an ad tag's hours under their row (to 87600) in seconds; a file's age", 2),
    "update/daemon/UpdateImages.cpp": ("a movie's expiry hours under their row (to 87600) in seconds", 1),
    "feed/VEKDeframerClass.cpp": ("a capture packet's checked length and its payload's size", 2),
    "engine/derived/Astro.cpp": ("the clock's seconds and event times made from it; a sun event's hour of the "
                                 "day from the ephemeris, from degrees under their rows", 8),
    "engine/derived/TideTime.cpp": ("lengths, a character, the clock's seconds and mktime's times", 6),
    "engine/manual/TideTime.cpp": ("lengths of texts and records, the clock's seconds", 5),
    "engine/manual/ResolveQuery.cpp": ("values converted to other units only from -10^7 to 10^7 "
                                       "(k_ConvertedValue): within int", 3),
    "engine/resolve/Resolve.cpp": ("values converted to other units only from -10^7 to 10^7 (k_ConvertedValue); "
                                   "stamps under their row (0 to 2^32-1) to time_t; the clock; a character", 9),
    "engine/product/ProdStyler.cpp": ("a style field of type int under its option's range; a colour's byte; an enum",
                                      3),
    "engine/satrad/SatRadMaps.cpp": ("the frames' expiry hours under their row (to 87600) in seconds; a loop's "
                                     "fields, checked against the longest time line", 3),
    "engine/shell/FlavorTimeLine.cpp": ("the rows' ends in their refusals; slot counts under their row (to 1000)", 4),
    "engine/shell/RenderPass.cpp": ("hours under their rows (to 87600) in seconds, stamps (to 2^32-1) to long, "
                                    "slot counts and rates under their rows (to 1000); the clock's seconds and "
                                    "a movie's time; a text's width in pixels", 19),
}

# A number of a record or style field read as a real.
REAL_READ = re.compile(r"\b(?:RecordValue|ReadRanged)\s*\(")
# The integer types, and a cast to one: static_cast, a C-style cast, a
# functional one (not a declaration's parameter list nor a type in a template
# argument) and the rounding functions that give an integer.
INTEGER = (r"(?:(?:unsigned|signed)\s+(?:long\s+long|long|int|short|char)|unsigned|signed|long\s+long|long|int|short|"
           r"char|u?int(?:8|16|32|64)_t|u?intptr_t|u?intmax_t|time_t|size_t|ssize_t|off_t)")
CAST = re.compile(r"\bstatic_cast\s*<\s*" + INTEGER + r"\s*>\s*\(|\(\s*" + INTEGER + r"\s*\)\s*[\w(]|"
                  r"(?<![<,\w:])\b" + INTEGER + r"\s*\((?!\s*[*&)])|"
                  r"\b(?:l|ll)(?:round|rint)[fl]?\s*\(")

CALL = re.compile(r"\b(?:atoi|atol|atoll|atof|strtol|strtoul|strtoll|strtoull|strtod|strtof|strtold|strtoimax|"
                  r"strtoumax|sscanf|fscanf|scanf|vsscanf|vfscanf|stoi|stol|stoul|stoll|stoull|stof|stod|stold|"
                  r"from_chars|LeadingIntClamped|ReadInt)\s*\(|\b(?:istringstream|stringstream)\b")


def casts(top):
    """The casts to an integer type in the files that read a number as a
    real, {file: [line of each cast]}."""
    readers = listed_calls.find_calls(top, REAL_READ)
    return {name: lines for name, lines in listed_calls.find_calls(top, CAST).items() if name in readers}


def wrong_casts(found):
    """Prints a line for each file of found ({file: [lines]}) whose casts
    differ in number from CASTS, and for each file of CASTS not found. The
    number of such lines."""
    wrong = 0
    for name in sorted(set(found) | set(CASTS)):
        lines, listed = found.get(name, []), CASTS.get(name, ("", 0))[1]
        if len(lines) != listed:
            print("WRONG %-45s %d cast(s), %d listed: line %s" % (name, len(lines), listed,
                                                                 ", ".join(map(str, lines)) or "none"))
            wrong += 1
    return wrong


def main():
    status = listed_calls.check(sys.argv, __file__, CALL, ALLOWED,
                                "numbers of records and style fields are read with "
                                "vek::ReadRanged, vek::RecordValue or vek::RecordInt under their table's range")
    wrong = wrong_casts(casts(listed_calls.top_folder(sys.argv, __file__)))
    if wrong:
        print("%d file(s) differ from the casts' list: a real read from a record is cast to an integer only "
              "within its type's range (a row whose range fits the type, k_ConvertedValue, "
              "vek::TruncateInRange)" % wrong)
    return 1 if status or wrong else 0


if __name__ == "__main__":
    sys.exit(main())
