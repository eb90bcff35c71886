// Start-up switches of the ingest and the names of its readable dump files.
#pragma once

#include <string>

// Nonzero: parsed data is to be sent to the configured host.
extern int PostData;
// Nonzero: the parsers append readable dumps to the dump files.
extern int DumpData;
// Dump files, relative to the working folder; null until Initialize.
extern char* pHOExpFile;
extern char* pTIExpFile;
extern char* pF5ExpFile;
extern char* pFEExpFile;
extern char* pFKExpFile;
extern char* pFZExpFile;
extern char* pNarExpFile;

// Turns posting off, dumping on and names the dump files usHO.txt ... usNAR.txt.
void Initialize();

// Appends text to a dump file, the unit's own (a link or anything else
// planted at its name is replaced, never written through); a null name
// writes nothing.
void AppendDump(const char* pszFile, const std::string& text);
