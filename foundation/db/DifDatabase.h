// The shared record database "/zdn/dif/vek_dif" and the process-wide table on it.
#pragma once

#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifTable.h"

inline constexpr char k_szDifDatabase[] = "/zdn/dif/vek_dif";
// The folder that holds it: its data, indexes and lock files, nothing else.
inline constexpr char k_szDifFolder[] = "/zdn/dif";

// The process's open table on the record database; each program sets it
// when it opens the database at start-up.
extern DifTable<DB_CTree>* g_pDifTable;

// Opens (or, when none of its files exists, creates) the record database at
// its fixed path. The caller owns the table and tests its Error().
DifTable<DB_CTree>* OpenDifDatabase();

// Opens the record database as OpenDifDatabase does, for a program that runs
// on without end (a daemon): an open the record kit refused while the file
// is there (a neighbour stopped where an open waits for it past the kit's
// bound, most often) is tried again each second, with a line, until it
// opens. A file of another build's layout, and a file that could not be
// made, are not waited for: the table is returned with its error.
DifTable<DB_CTree>* OpenDifDatabaseUntilOpen();
// How many tries one line about the refusals speaks for.
inline constexpr int k_iDifOpenTriesSaid = 60;
