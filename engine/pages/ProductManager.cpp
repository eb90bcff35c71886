/*
 * Hands out one page object per name from a single registry made on first use; the registry owns
 * the pages it returns.
 */
#include "engine/pages/ProductManager.h"

#include "engine/base/EngineTrace.h"
#include "foundation/core/ProcessEnd.h"

#include <cstdlib>
#include <new>

ProductManager* ProductManager::_instance = nullptr;

ProductManager* ProductManager::instance()
{
    if (_instance == nullptr) {
        _instance = new (std::nothrow) ProductManager();
        // The process ends here rather than hand a null registry to callers.
        if (_instance == nullptr) {
            engine::TraceError("ProductManager::instance(): No memory for the page registry.\n");
            vek::EndProcess(1);
        }
    }
    return _instance;
}

ProductManager::~ProductManager() { m_Pages.clear(); }

ProductPage* ProductManager::getPage(const char* pszPageName)
{
    // A null name shares the page of the empty name.
    const std::string name = pszPageName != nullptr ? pszPageName : "";
    auto it = m_Pages.find(name);
    if (it == m_Pages.end())
        it = m_Pages.emplace(name, std::make_unique<ProductPage>(name.c_str())).first;
    return it->second.get();
}
