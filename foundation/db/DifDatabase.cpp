#include "foundation/db/DifDatabase.h"

#include "foundation/core/VekPaths.h"

#include <new>

DifTable<DB_CTree>* g_pDifTable = nullptr;

DifTable<DB_CTree>* OpenDifDatabase()
{
    const std::string path = vek::FixedPath(k_szDifDatabase);
    return new (std::nothrow) DifTable<DB_CTree>(path.c_str());
}
