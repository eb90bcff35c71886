#!/usr/bin/env python3
"""check-number-readers.py [TOP]: no bare number conversion outside its places.

The numbers of records and style-record fields are read by one reader
(foundation/core/NumberText.cpp) under the ranges of their tables. This
check finds every reader of a number from text (the C conversions atoi,
atol, atoll, atof, the strto* family with strtoimax and strtoumax, sscanf,
fscanf and the other scanf calls, the std::sto* family, from_chars,
vek::LeadingIntClamped, and string streams, whose >> reads numbers) in the
sources under TOP (default: the tree this script lies in), tests left out,
each by the function it stands in, and compares them with ALLOWED (the
places that read no record or style field, with their reasons) and PENDING
(record values still read outside the table). A call in a place not
listed, or more or fewer calls than a place is listed with, fails the
check, so a new reader cannot come in unseen, not even in place of a
listed one in another function.

Prints one line per function with calls; exit status 1 on any difference.
"""

import re
import sys

import listed_calls

# file: (why a bare conversion is right there, {function: calls})
ALLOWED = {
    "foundation/core/NumberText.cpp": ("the reader itself, and LeadingIntClamped's definition",
                                       {"NumberRefusal": 1, "ScanReal": 1}),
    "engine/core/EngineOptions.cpp": ("the engine's command-line options and /proc/meminfo",
                                      {"ReadEngineOptions": 5, "MainMemoryMegabytes": 1}),
    "engine/older/OlderOptions.cpp": ("the older engine's command-line options", {"ReadOlderOptions": 1}),
    "engine/core/FrameLoop.cpp": ("/proc/self/maps lines", {"LockProgramText": 1}),
    "feed/main.cpp": ("the feed receiver's command-line options", {"main": 3}),
    "tools/fontmake/FontMake.cpp": ("the font maker's command-line options", {"main": 2}),
    "tools/imagetools/ToolCommandLine.cpp": ("the image tools' command-line options", {"ToolCommandLine::Option": 1}),
    "tools/imagetools/ToolSupport.cpp": ("the image tools' command-line numbers", {"ParseField": 1}),
    "tools/difrec/difrec.cpp": ("the record tool's command line (type and expiry)", {"ParseNumber": 1}),
    "dispctl/VEKVroDovAppClass.cpp": ("the controller's command-line tag", {"VEKVroDovAppClass::Run": 1}),
    "engine/shell/VroShell.cpp": ("the engine's identity, given on its command line", {"VEKVroClass::Run": 1}),
    "engine/shell/FlavorCommands.cpp": ("the tag length a LOAD TGUP or TGAD command gives (seconds.frames)",
                                        {"VEKVroClass::framesToSeconds": 2}),
    "hwd/base/VEKHalAppClass.cpp": ("a hardware daemon's identity, given on its command line", {"_Identity": 1}),
    "foundation/bulletin/Bulletin.cpp": ("a raw bulletin's valid time: the first field of the feed's message, "
                                         "stored whole as it came", {"Bulletin::parseRawData": 1}),
    "platform/media/MediaFaults.cpp": ("the media layers' fault settings (environment)", {"ReadCount": 1}),
    "platform/video/VideoSources.cpp": ("the video source setting (environment)", {"ReadFrames": 1}),
    "platform/video/VideoSinks.cpp": ("the video sink setting (environment)", {"Png": 1}),
    "peers/commgr/CommManager.cpp": ("the stand-in manager's port", {"CommManager::Open": 1}),
    "peers/logagent/logagent.cpp": ("the stand-in log agent's command-line options", {"_ParseOptions": 1}),
    "peers/dispeng/dispeng.cpp": ("the stand-in display engine's fault options", {"ReadFaults": 2, "main": 1}),
    "peers/carddrv/carddrv.cpp": ("the stand-in card driver's options", {"_ParseSizes": 1, "main": 1}),
    "bench/feed_bench.cpp": ("the benchmark's /proc/net lines", {"RxQueue": 2}),
    "bench/EngineBench.cpp": ("the benchmark's duration setting", {"BM_PassThroughRun": 1}),
    "platform/testsupport/TestSupport.cpp": ("test support: netpbm headers of pictures under test, ffprobe's lines",
                                             {"ProbeStream": 1, "ReadNetpbm": 7}),
    "foundation/core/VekServices.cpp": ("a service given as a port number; the fields of a services file",
                                        {"ParsePortNumber": 1, "LookupInFile": 1}),
    "foundation/net/InSocket.cpp": ("a service given as a port number", {"ServicePort": 1}),
    "foundation/sync/SYSocket.cpp": ("the number of a serial-line device name", {"_PortNumber": 1}),
    "foundation/db/RecordText.cpp": ("the record text line's type field and expiry comment",
                                     {"ParseShort": 1, "ParseExpiry": 1}),
    "imageio/ImageFormat.cpp": ("the numbers of an image file's text header", {"IsVekTextHeader": 1}),
    "imageio/TextHeader.cpp": ("the numbers of an image file's text header", {"ReadHeaderNumbers": 1}),
    "feed/TransferName.cpp": ("the digits of a transfer file's name", {"DescriptionNumber": 1}),
    "foundation/bulletin/BulletinStore.cpp": ("two digits of a storage key", {"TwoDigits": 1}),
    "update/ingest/PrsUtils.cpp": ("fixed columns and numbers of delivered product files",
                                   {"FieldValue": 1, "StampAndNow": 3, "PrsUtils::RangeCheck": 1}),
    "update/ingest/USTabParser.cpp": ("the columns of delivered tables", {"IntOf": 1, "FloatOf": 1}),
    "update/adtag/CueBatch.cpp": ("the fields of delivered cue batches",
                                  {"IdNumber": 1, "CUEBATCH::GetHeight": 1, "CUEBATCH::ProcessTagFile": 2}),
    "update/adtag/older/CueBatch.cpp": ("the fixed columns of older cue batches", {"CUEBATCH::ProcessTagFile": 2}),
    "engine/script/SLangAdapter.cpp": ("the digits of a date text the script language hands over", {"Field": 1}),
    "dispctl/FormatDateTime.cpp": ("two-digit parts of a formatted date", {"NumberOf": 1, "FormatTime": 1}),
    "dispctl/SEQBuilder.cpp": ("the start and duration fields of sequence page lines",
                               {"SEQBuilder::GetPageStartTime": 1, "SEQBuilder::GetPageDuration": 1}),
    "dispctl/SSRuleCompiler.cpp": ("a rule file's page seconds, written again as their record's text",
                                   {"SSRuleCompiler::_ReadEntries": 1}),
    "hwd/sensors/CSENSORS.cpp": ("the fixed columns of the weather sensors' replies", {"_Int": 1, "_Float": 1}),
    "update/adtag/AdTagShared.cpp": ("the three-digit sizes of an ad-tag picture's header", {"DigitsValue": 1}),
    "engine/format/DisplayFormat.cpp": ("the digits of a display format's field widths", {"SplitPair": 3}),
    "engine/derived/VEKSkiDisplayRotation.cpp": ("the words (resort codes) of a ski list, read as words",
                                                 {"CodesOf": 1}),
    "engine/manual/Paginate36.cpp": ("the words of a forecast paragraph, read as words", {"VEK36HrFcst::split": 1}),
    "foundation/core/NumberText.h": ("LeadingIntClamped's declaration", {"NumberRefusal": 1}),
}

# Record values still read with LeadingIntClamped, each by its place: they are
# to be read under a row of the table of record numbers. Listed so that no
# new one comes in unseen and none moves: {function: calls} by file.
PENDING = {}

CALL = re.compile(r"\b(?:atoi|atol|atoll|atof|strtol|strtoul|strtoll|strtoull|strtod|strtof|strtold|strtoimax|"
                  r"strtoumax|sscanf|fscanf|scanf|vsscanf|vfscanf|stoi|stol|stoul|stoll|stoull|stof|stod|stold|"
                  r"from_chars|LeadingIntClamped)\s*\(|\b(?:istringstream|stringstream)\b")


def listed():
    """ALLOWED and PENDING in one list, file: (why, {function: calls})."""
    places = {name: (why, dict(calls)) for name, (why, calls) in ALLOWED.items()}
    for name, calls in PENDING.items():
        why, known = places.get(name, ("", {}))
        places[name] = ((why + "; " if why else "") + "record values read outside the table", {**known, **calls})
    return places


def main():
    return listed_calls.check(sys.argv, __file__, CALL, listed(),
                              "numbers of records and style fields are read with "
                              "vek::ReadRanged, vek::RecordValue or vek::RecordInt under their table's range")


if __name__ == "__main__":
    sys.exit(main())
