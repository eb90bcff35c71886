// cuebatch of the older configuration: builds the tags waiting in "/adtag"
// with the older ad-tag builder, which opens the record database itself and
// reads this unit's address from it. No arguments; always status 0.
#include "foundation/core/Confinement.h"
#include "foundation/core/FloorPaths.h"
#include "update/adtag/older/CueBatch.h"

int main()
{
    vek::ConfineProgram();
    older::CUEBATCH builder;
    if (builder.Initialize() != 0)
        builder.ProcessTagDir(vek::k_szAdTagFolder);
    return 0;
}
