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
