// The zone values a record may hand to the C library. The library takes TZ
// first as the name of a file, under its zone folder unless the text begins
// with '/', and only when no file opens does it read the text as a rule; so
// an unchecked value from a record opens any file by its path, and a FIFO at
// it holds the conversion and the process-wide zone lock with it. A value is
// taken only when whatever the library opens for it is a plain file inside
// the zone folder:
// - a zone name: letters, digits and "_+-." in "/"-separated components,
//   none of them empty, "." or "..", whose file under the zone folder, with
//   every link resolved (the system ships many names as links to others),
//   is a plain file inside that folder that begins with the zone-file magic
//   "TZif" (the folder also holds tables and lists, "zone1970.tab" or
//   "leapseconds", which the library would read as a rule or as UTC);
// - a rule of the standard form "std offset [dst [offset] [,date[/time],
//   date[/time]]]" (names of three or more letters or "<...>" quoted,
//   offsets of 0 to 24 hours, 24 only as 24:00:00, dates "Jn", "n" or
//   "Mm.w.d", times of up to 167 hours), which the library reads as a rule;
//   under the zone folder the rule's text must name no file, or a plain file
//   inside the folder ("EST5EDT" is both), and a rule with a daylight name
//   and no dates, for which the library reads the folder's default rules
//   file, needs that file missing or plain inside it.
// The only file the check opens is such a plain file, to read its first
// bytes: without following a link or waiting.
// Anything else is refused: the empty text, a path ("/etc/..." or one with a
// ".." component), a value beginning with ':' and one longer than 255
// characters among them.
#pragma once

#include <string>
#include <string_view>

namespace vek {

// Longest zone value taken from a record.
constexpr size_t k_iMaxZoneLength = 255;

// The folder the C library reads zone files from: TZDIR when the process is
// started with it set and not empty (the library itself takes it so), else
// the system's zone folder.
std::string ZoneFolder();

// Whether the value may be handed to the C library as TZ (see above).
bool IsZoneValue(std::string_view zone);

// The line that reports a record whose zone value was refused, naming the
// record; the unit's own zone is used in its place.
std::string ZoneRefusedNote(std::string_view record);

}  // namespace vek
