// The shared record database "/zdn/dif/vek_dif" and the process-wide table on it.
#pragma once

#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifTable.h"

#include <atomic>
#include <functional>

inline constexpr char k_szDifDatabase[] = "/zdn/dif/vek_dif";
// The folder that holds it: its data, indexes and lock files, nothing else.
inline constexpr char k_szDifFolder[] = "/zdn/dif";

// A pointer to the process's table, read and set whole by any thread: a
// program may put in place a table it opened later while its other threads
// still use the one before.
class DifTablePointer {
public:
    DifTablePointer& operator=(DifTable<DB_CTree>* pTable)
    {
        m_pTable.store(pTable);
        return *this;
    }
    operator DifTable<DB_CTree>*() const { return m_pTable.load(); }
    DifTable<DB_CTree>* operator->() const { return m_pTable.load(); }

private:
    std::atomic<DifTable<DB_CTree>*> m_pTable{nullptr};
};

// The process's open table on the record database; each program sets it
// when it opens the database at start-up.
extern DifTablePointer g_pDifTable;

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
// The same, waiting each second by waitASecond, for a caller whose own
// tries were refused iRefusedBefore times (counted in the lines): when
// waitASecond answers false (its caller ends), null is returned.
DifTable<DB_CTree>* OpenDifDatabaseUntilOpen(const std::function<bool()>& waitASecond, int iRefusedBefore);
// True when the table's open was refused in a way a later try may not meet
// (see OpenDifDatabaseUntilOpen); asked on the thread that opened it.
bool DifDatabaseRefusedForAWhile(const DifTable<DB_CTree>& table);
// How many tries one line about the refusals speaks for.
inline constexpr int k_iDifOpenTriesSaid = 60;
