// cuebatch: builds this unit's ad tags from every ad-tag record file waiting
// in "/adtag", with the update daemon's ad-tag builder. It reads no
// arguments and always ends with status 0.
#include "foundation/core/Confinement.h"
#include "foundation/core/FloorPaths.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/log/Console.h"
#include "update/adtag/CueBatch.h"

#include <memory>

int main()
{
    vek::ConfineProgram();
    std::unique_ptr<DifTable<DB_CTree>> pDifs(OpenDifDatabase());
    if (pDifs == nullptr || pDifs->Error() != k_iDbOk) {
        vek::ConsoleOut("cuebatch: cannot open the record database %s\n", k_szDifDatabase);
        return 0;
    }
    g_pDifTable = pDifs.get();
    CUEBATCH builder;
    if (builder.Initialize() != 0)
        builder.ProcessTagDir(vek::k_szAdTagFolder);
    g_pDifTable = nullptr;
    return 0;
}
