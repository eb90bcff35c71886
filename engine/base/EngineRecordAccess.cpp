#include "engine/base/EngineRecordAccess.h"

#include "engine/base/EngineTrace.h"
#include "foundation/difaccess/DIFAccess.h"

#include <mutex>

namespace {

std::mutex g_RecordAccessMutex;

}  // namespace

void OpenEngineRecordAccess(const char* pszCaller, const char* pszValidLine)
{
    std::lock_guard<std::mutex> lock(g_RecordAccessMutex);
    if (_DIFAccess != nullptr) {
        if (pszValidLine != nullptr)
            engine::Trace("%s\n", pszValidLine);
        else
            engine::Trace("%s_DIFAccess already valid\n", pszCaller);
        return;
    }
    _DIFAccess = new DIFAccess("/zdn/dif/vek_dif");
    engine::Trace("%sCalling _DIFAccess->InitDif\n", pszCaller);
    _DIFAccess->InitDif("/zdn/dif/vek_dif");
}

void CloseEngineRecordAccess()
{
    std::lock_guard<std::mutex> lock(g_RecordAccessMutex);
    delete _DIFAccess;
    _DIFAccess = nullptr;
}
