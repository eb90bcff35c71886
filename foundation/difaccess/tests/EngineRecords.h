// The engine's record file for a test: "/zdn/dif/vek_dif" under the test's
// VEK_ROOT, opened through the process-wide record access object.
#pragma once

#include "foundation/difaccess/DIFAccess.h"

namespace enginetest {

// VEK_ROOT must name the test's root, which holds the folder "zdn/dif".
inline void OpenEngineRecords()
{
    _DIFAccess = new DIFAccess("/zdn/dif/vek_dif");
    _DIFAccess->InitDif(nullptr);
}

// Deletes the access object and closes the record file.
inline void CloseEngineRecords()
{
    delete _DIFAccess;
    _DIFAccess = nullptr;
    delete g_pDifTable;
    g_pDifTable = nullptr;
}

}  // namespace enginetest
