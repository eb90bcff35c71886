#!/usr/bin/env python3
"""check-number-readers.py [TOP]: no bare number conversion outside its places.

The numbers of records and style-record fields are read by one reader
(foundation/core/NumberText.cpp) under the ranges of their tables. This
check lists every call of a C number conversion (atoi, atol, atoll, atof,
strtol, strtoul, strtoll, strtoull, strtod, strtof, strtold, sscanf, the
std::sto* family, from_chars) in the sources under TOP (default: the tree
this script lies in), tests left out, and compares the count in each file
with the list below, ALLOWED: the places where such a call reads no record
or style field, each with its reason. A call in a file not listed, or more
calls than a file is listed with, fails the check, so a new bare conversion
cannot come in unseen; fewer calls than listed fail it too, so that the list
stays exact.

Prints one line per file with calls; exit status 1 on any difference.
"""

import re
import sys

import listed_calls

# file: (calls, why a bare conversion is right there)
ALLOWED = {
    "foundation/core/NumberText.cpp": (1, "the reader itself"),
    # Command lines and environment settings of programs, tools and peers.
    "engine/core/EngineOptions.cpp": (6, "the engine's command-line options and /proc/meminfo"),
    "engine/older/OlderOptions.cpp": (1, "the older engine's command-line options"),
    "engine/core/FrameLoop.cpp": (1, "/proc/self/maps lines"),
    "feed/main.cpp": (3, "the feed receiver's command-line options"),
    "tools/fontmake/FontMake.cpp": (2, "the font maker's command-line options"),
    "tools/imagetools/ToolCommandLine.cpp": (1, "the image tools' command-line options"),
    "tools/imagetools/ToolSupport.cpp": (1, "the image tools' command-line numbers"),
    "tools/difrec/difrec.cpp": (1, "the record tool's command line (type and expiry)"),
    "dispctl/VEKVroDovAppClass.cpp": (1, "the controller's command-line tag"),
    "engine/shell/VroShell.cpp": (1, "the engine's identity, given on its command line"),
    "platform/media/MediaFaults.cpp": (1, "the media layers' fault settings (environment)"),
    "platform/video/VideoSources.cpp": (1, "the video source setting (environment)"),
    "platform/video/VideoSinks.cpp": (1, "the video sink setting (environment)"),
    "peers/commgr/CommManager.cpp": (1, "the stand-in manager's port"),
    "peers/logagent/logagent.cpp": (1, "the stand-in log agent's command-line options"),
    "peers/dispeng/dispeng.cpp": (3, "the stand-in display engine's fault options"),
    "peers/carddrv/carddrv.cpp": (2, "the stand-in card driver's options"),
    "bench/feed_bench.cpp": (2, "the benchmark's /proc/net lines"),
    "bench/EngineBench.cpp": (1, "the benchmark's duration setting"),
    "platform/testsupport/TestSupport.cpp": (7, "test support: netpbm headers of pictures under test"),
    # Service names, ports and file formats.
    "foundation/core/VekServices.cpp": (1, "a service given as a port number"),
    "foundation/net/InSocket.cpp": (1, "a service given as a port number"),
    "foundation/sync/SYSocket.cpp": (1, "the number of a serial-line device name"),
    "foundation/db/RecordText.cpp": (2, "the record text line's type field and expiry comment"),
    "imageio/ImageFormat.cpp": (1, "the numbers of an image file's text header"),
    "imageio/TextHeader.cpp": (1, "the numbers of an image file's text header"),
    "feed/TransferName.cpp": (1, "the digits of a transfer file's name"),
    "foundation/bulletin/BulletinStore.cpp": (1, "two digits of a storage key"),
    "update/ingest/PrsUtils.cpp": (5, "fixed columns and numbers of delivered product files"),
    "update/ingest/USTabParser.cpp": (2, "the columns of delivered tables"),
    "update/adtag/CueBatch.cpp": (4, "the fields of delivered cue batches"),
    "update/adtag/older/CueBatch.cpp": (2, "the fixed columns of older cue batches"),
    "engine/script/SLangAdapter.cpp": (1, "the digits of a date text the script language hands over"),
    "dispctl/FormatDateTime.cpp": (2, "two-digit parts of a formatted date"),
    "dispctl/SEQBuilder.cpp": (2, "the start and duration fields of sequence page lines"),
    "dispctl/SSRuleCompiler.cpp": (1, "a rule file's page seconds, written again as their record's text"),
    "hwd/sensors/CSENSORS.cpp": (2, "the fixed columns of the weather sensors' replies"),
    "update/adtag/AdTagShared.cpp": (1, "the three-digit sizes of an ad-tag picture's header"),
    "engine/format/DisplayFormat.cpp": (3, "the digits of a display format's field widths"),
}

CALL = re.compile(r"\b(?:atoi|atol|atoll|atof|strtol|strtoul|strtoll|strtoull|strtod|strtof|strtold|sscanf|"
                  r"stoi|stol|stoul|stoll|stoull|stof|stod|stold|from_chars)\s*\(")


def main():
    return listed_calls.check(sys.argv, __file__, CALL, ALLOWED,
                              "numbers of records and style fields are read with "
                              "vek::ReadRanged, vek::RecordValue or vek::RecordInt under their table's range")


if __name__ == "__main__":
    sys.exit(main())
