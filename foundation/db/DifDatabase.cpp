#include "foundation/db/DifDatabase.h"

#include "foundation/core/VekPaths.h"
#include "foundation/db/RecordFolder.h"
#include "foundation/log/Console.h"
#include "platform/isam/IsamKit.h"

#include <unistd.h>

#include <memory>
#include <new>

DifTablePointer g_pDifTable;

DifTable<DB_CTree>* OpenDifDatabase()
{
    const std::string path = vek::FixedPath(k_szDifDatabase);
    return new (std::nothrow) DifTable<DB_CTree>(path.c_str());
}

// A refusal the next try may not meet: the record file is there, and the kit
// refused it for anything but another build's layout (which stays until the
// file is converted). The kit's answer is the last of the opening thread's.
bool DifDatabaseRefusedForAWhile(const DifTable<DB_CTree>& table)
{
    return table.Error() != k_iDbOk && uerr_cod != ISAM_OTHER_PROTOCOL &&
           RecordFolder(vek::FixedPath(k_szDifDatabase)).Has(".dat");
}

DifTable<DB_CTree>* OpenDifDatabaseUntilOpen()
{
    return OpenDifDatabaseUntilOpen(
        [] {
            sleep(1);
            return true;
        },
        0);
}

DifTable<DB_CTree>* OpenDifDatabaseUntilOpen(const std::function<bool()>& waitASecond, int iRefusedBefore)
{
    int iTry = iRefusedBefore + 1;
    std::unique_ptr<DifTable<DB_CTree>> table(OpenDifDatabase());
    for (; table && DifDatabaseRefusedForAWhile(*table); ++iTry) {
        // Said at the first refusal seen here and then once a minute.
        if ((iTry - iRefusedBefore - 1) % k_iDifOpenTriesSaid == 0)
            vek::ConsoleOut("%s: the record database could not be opened (%d); trying again each second until it "
                            "opens\n",
                            k_szDifDatabase, table->Error());
        vek::ConsoleFlush();
        table.reset();
        if (!waitASecond())
            return nullptr;
        table.reset(OpenDifDatabase());
    }
    if (table && table->Error() == k_iDbOk && iTry > 1) {
        vek::ConsoleOut("%s: the record database opened after %d tries\n", k_szDifDatabase, iTry);
        vek::ConsoleFlush();
    }
    return table.release();
}
