#!/usr/bin/env python3
"""check-number-readers.py [TOP]: no bare number conversion outside its places.

The numbers of records and style-record fields are read by one reader
(foundation/core/NumberText.cpp) under the ranges of their tables. This
check finds every reader of a number from text (the C conversions atoi,
atol, atoll, atof, the strto* family with strtoimax and strtoumax, sscanf,
fscanf and the other scanf calls, the std::sto* family, from_chars,
vek::LeadingIntClamped, vek::ReadInt, and string streams, whose >> reads numbers) in the
sources under TOP (default: the tree this script lies in), tests left out,
each by the function it stands in, and compares them with ALLOWED (the
places that read no record or style field, with their reasons). A call in
a place not listed, or more or fewer calls than a place is listed with,
fails the check, so a new reader cannot come in unseen, not even in place of a
listed one in another function.

A number read as a real is within its row's range, but a cast of it, or of
a value worked out from it, to an integer type is undefined past that
type's range. So in every file that reads a number of a record or style
field as a real (vek::RecordValue, vek::ReadRanged) the check also finds
each cast to an integer type (static_cast, a C-style or functional cast,
lround, lrint, llround, llrint and their float forms), by function, and
compares them with CASTS, each file with the reason its casts stay within
their types (the row's range fits the type, the value is no record's). A
cast elsewhere takes no real from a record in its own file; one of a value
handed on from another file is not seen.

Prints one line per function with calls or casts; exit status 1 on any
difference.
"""

import re
import sys

import listed_calls

# file: (why a bare conversion is right there, {function: calls})
ALLOWED = {
    "foundation/core/NumberText.cpp": ("the reader itself, and the definitions of LeadingIntClamped and ReadInt",
                                       {"NumberRefusal": 1, "ScanReal": 1, "ScanInt": 1}),
    "foundation/core/RecordNumbers.cpp": ("whether a record's text begins with a number at all (no value taken)",
                                          {"RecordIntGiven": 1}),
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
                                         "stored whole as it came; the type and sub-priority of its group field",
                                         {"Bulletin::parseRawData": 1, "Bulletin::readGroupNumber": 1}),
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
    "foundation/core/NumberText.h": ("the declarations of LeadingIntClamped and ReadInt",
                                     {"NumberRefusal": 1, "<file scope>": 1}),
    "engine/derived/TideTime.cpp": ("the fixed digit fields of a tide's time text (yyyymmddhhmm)", {"Digits": 1}),
    "update/daemon/Flavors.cpp": ("the numbers of a CS_CREATE_MV command's words", {"VEKUpdate::_FlavorCommand": 2}),
    "update/ski/VEKSkiDataAppClass.cpp": ("the region codes of a delivered ski file's lines",
                                          {"VEKSkiDataAppClass::_ReadRegionCode": 1}),
}

# Record values still read with LeadingIntClamped, each by its place: they are
# to be read under a row of the table of record numbers. Listed so that no
# new one comes in unseen and none moves: {function: calls} by file.

# Casts to an integer type in the files that read a record's or style
# field's number as a real, each file with why its casts stay within their
# types: {function: casts} by file.
CASTS = {
    "foundation/core/NumberText.cpp": ("the reader itself: integers scanned within int, reals within their range",
                                       {"ReadInt": 1, "LeadingIntClamped": 1, "TruncateInRange": 1,
                                        "ReadRanged": 1}),
    "foundation/bulletin/BulletinStore.cpp": ("the clock's seconds; a stamp under its row (0 to 2^32-1) to "
                                              "uint32_t; a priority widened",
                                              {"Bulletin::store": 1, "Bulletin::load": 2}),
    "dispctl/Preload.cpp": ("a movie's expiry hours under their row (to 87600) in seconds",
                            {"Preload::UpdateMovieLinks": 1}),
    "dispctl/SEQBuilder.cpp": ("a page's length under its row (to a day) in fields; a character and a length; "
                               "atol's long of a sequence line's field taken unsigned",
                               {"ReadPageLine": 1, "SEQBuilder::DebugTrace": 1, "SEQBuilder::_DurationFields": 2,
                                "SEQBuilder::GetPageStartTime": 1, "SEQBuilder::GetPageDuration": 1}),
    "update/adtag/AdTagExpiry.cpp": ("an ad tag's hours under their row (to 87600) in seconds; a file's age",
                                     {"SearchTAGInventory": 2}),
    "update/daemon/UpdateImages.cpp": ("a movie's expiry hours under their row (to 87600) in seconds",
                                       {"VEKUpdate::_UpdateImage": 1}),
    "feed/VEKDeframerClass.cpp": ("a capture packet's checked length and its payload's size",
                                  {"VEKDeframerClass::DoRawCapture": 1, "VEKDeframerClass::GetCapturePkt": 1}),
    "engine/derived/Astro.cpp": ("the clock's seconds and event times made from it; a sun event's hour of the "
                                 "day from the ephemeris, from degrees under their rows",
                                 {"Astro::UpdateRegionalAlmanac": 1, "Astro::_WriteNextSun": 2, "Astro::LocalTime": 4,
                                  "Astro::getDayOffset": 1}),
    "engine/derived/TideTime.cpp": ("lengths, a character, the clock's seconds and mktime's times",
                                    {"Digits": 1, "TideTime::ReadAndWrite": 1, "TideTime::_WriteSlot": 1,
                                     "TideTime::ConvertToUTC": 3}),
    "engine/manual/TideTime.cpp": ("lengths of texts and records, the clock's seconds",
                                   {"TideTime::ReadAndWrite": 3, "TideTime::CalculateValidTimes": 1,
                                    "TideTime::InsertSpace": 1}),
    "engine/manual/ResolveQuery.cpp": ("values converted to other units only from -10^7 to 10^7 "
                                       "(k_ConvertedValue): within int", {"Resolve::QueryDatabase": 3}),
    "engine/resolve/Resolve.cpp": ("values converted to other units only from -10^7 to 10^7 (k_ConvertedValue); "
                                   "stamps under their row (0 to 2^32-1) to time_t; the clock; a character",
                                   {"Resolve::_setToExpiration": 1, "Resolve::TempConvFilter": 1,
                                    "Resolve::SpeedConvFilter": 1, "Resolve::PresConvFilter": 1,
                                    "Resolve::DistConvFilter": 2, "Resolve::ToUpperFilter": 1, "Resolve::_ifAppend": 1,
                                    "Resolve::StrfTime": 1}),
    "engine/product/ProdStyler.cpp": ("a style field of type int under its option's range; a colour's byte; an enum",
                                      {"LowByte": 1, "ProdStyler::PrintStyleInfo": 1, "ProdStyler::AddData": 1}),
    "engine/satrad/SatRadMaps.cpp": ("the frames' expiry hours under their row (to 87600) in seconds; a loop's "
                                     "fields, checked against the longest time line", {"CopyField": 3}),
    "engine/shell/FlavorTimeLine.cpp": ("the rows' ends in their refusals; slot counts under their row (to 1000)",
                                        {"CheckFlavor": 3, "VEKVroClass::LoadCommand": 1}),
    "engine/shell/RenderPass.cpp": ("hours under their rows (to 87600) in seconds, stamps (to 2^32-1) to long, "
                                    "slot counts and rates under their rows (to 1000); the clock's seconds and "
                                    "a movie's time; a text's width in pixels",
                                    {"RenderLoop": 4, "VEKVroClass::RenderProduct": 3, "VEKVroClass::IsPageExpired": 3,
                                     "VEKVroClass::BulletinsChanged": 1, "VEKVroClass::CreatePERMFlavor": 7,
                                     "VEKVroClass::GetStringLength": 1}),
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
    real, {file: {function: casts}}."""
    readers = listed_calls.find_calls(top, REAL_READ)
    return {name: places for name, places in listed_calls.find_calls(top, CAST).items() if name in readers}


def main():
    status = listed_calls.check(sys.argv, __file__, CALL, ALLOWED,
                                "numbers of records and style fields are read with "
                                "vek::ReadRanged, vek::RecordValue or vek::RecordInt under their table's range")
    wrong = listed_calls.compare(casts(listed_calls.top_folder(sys.argv, __file__)),
                                 {name: places for name, (_, places) in CASTS.items()},
                                 lambda name: CASTS[name][0] if name in CASTS else None)
    if wrong:
        print("%d place(s) differ from the casts' list: a real read from a record is cast to an integer only "
              "within its type's range (a row whose range fits the type, k_ConvertedValue, "
              "vek::TruncateInRange)" % wrong)
    return 1 if status or wrong else 0


if __name__ == "__main__":
    sys.exit(main())
