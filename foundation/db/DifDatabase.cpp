#include "foundation/db/DifDatabase.h"

#include "foundation/core/VekPaths.h"
#include "foundation/db/RecordFolder.h"
#include "foundation/log/Console.h"
#include "platform/isam/IsamKit.h"

#include <unistd.h>

#include <memory>
#include <new>

DifTable<DB_CTree>* g_pDifTable = nullptr;

DifTable<DB_CTree>* OpenDifDatabase()
{
    const std::string path = vek::FixedPath(k_szDifDatabase);
    return new (std::nothrow) DifTable<DB_CTree>(path.c_str());
}

namespace {

// A refusal the next try may not meet: the record file is there, and the kit
// refused it for anything but another build's layout (which stays until the
// file is converted). The kit's answer is the last of the opening thread's.
bool RefusedForAWhile(const DifTable<DB_CTree>& table)
{
    return table.Error() != k_iDbOk && uerr_cod != ISAM_OTHER_PROTOCOL &&
           RecordFolder(vek::FixedPath(k_szDifDatabase)).Has(".dat");
}

}  // namespace

DifTable<DB_CTree>* OpenDifDatabaseUntilOpen()
{
    std::unique_ptr<DifTable<DB_CTree>> table(OpenDifDatabase());
    for (int iTry = 1; table && RefusedForAWhile(*table); ++iTry) {
        // Said at the first refusal and then once a minute.
        if (iTry % k_iDifOpenTriesSaid == 1)
            vek::ConsoleOut("%s: the record database could not be opened (%d); trying again each second until it "
                            "opens\n",
                            k_szDifDatabase, table->Error());
        vek::ConsoleFlush();
        table.reset();
        sleep(1);
        table.reset(OpenDifDatabase());
        if (table && table->Error() == k_iDbOk) {
            vek::ConsoleOut("%s: the record database opened after %d tries\n", k_szDifDatabase, iTry + 1);
            vek::ConsoleFlush();
        }
    }
    return table.release();
}
