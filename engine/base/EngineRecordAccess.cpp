#include "engine/base/EngineRecordAccess.h"

#include "engine/base/EngineTrace.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/difaccess/DIFAccess.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Tries the record database again each second, on a thread of its own, while
// the engine goes on with it refused (its video passing through, its pages
// without records), and puts the table in place once it opens.
class RecordFileRetry {
public:
    RecordFileRetry() : m_thread([this] { Retry(); }) {}
    ~RecordFileRetry()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    RecordFileRetry(const RecordFileRetry&) = delete;
    RecordFileRetry& operator=(const RecordFileRetry&) = delete;

private:
    void Retry()
    {
        // The engine's own open was the first try.
        DifTable<DB_CTree>* pOpened = OpenDifDatabaseUntilOpen(
            [this] {
                std::unique_lock<std::mutex> lock(m_mutex);
                return !m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_bStop; });
            },
            1);
        if (pOpened == nullptr)
            return;
        if (pOpened->Error() != k_iDbOk) {  // another build's layout: not waited for
            delete pOpened;
            return;
        }
        // The refused table is kept, never deleted: a thread of the engine may
        // be in a call on it.
        s_pRefused = g_pDifTable;
        g_pDifTable = pOpened;
    }

    static DifTable<DB_CTree>* s_pRefused;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bStop = false;
    std::thread m_thread;  // last: started once the rest is made
};

DifTable<DB_CTree>* RecordFileRetry::s_pRefused = nullptr;

std::mutex g_RecordAccessMutex;
std::unique_ptr<RecordFileRetry> g_pRecordFileRetry;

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
    if (g_pDifTable != nullptr && DifDatabaseRefusedForAWhile(*g_pDifTable))
        g_pRecordFileRetry = std::make_unique<RecordFileRetry>();
}

void CloseEngineRecordAccess()
{
    std::lock_guard<std::mutex> lock(g_RecordAccessMutex);
    g_pRecordFileRetry.reset();
    delete _DIFAccess;
    _DIFAccess = nullptr;
}
