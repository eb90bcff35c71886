// A record file of the previous build's layout (each of its data file and
// indexes an environment file of its own) turned into this build's, in place,
// for the tables no dump and load of the record tool reach (the
// configuration table, the event-log tables) and the record database alike.
#pragma once

#include <string>

// Converts the record file named name (as its table names it). The copy is
// made under the scratch name, wholly on the disk, then exchanged with the
// earlier data file in one rename; the earlier files stay beside it as
// N.earlier.dat, N.earlier.idx and N.earlier.idx2, and their lock files go.
// Run with no process of the unit using the file. 0; otherwise a kit error
// number (ISAM_NO_FILE: no record file of the previous build's layout), with
// nothing changed.
int ConvertEarlierRecordFile(const std::string& name);
