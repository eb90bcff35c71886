#include "engine/core/StatusChild.h"

#include "engine/base/EngineGlobals.h"
#include "engine/base/EngineTrace.h"
#include "engine/core/EngineOptions.h"
#include "engine/core/ShareGroup.h"
#include "engine/core/TestProduct.h"
#include "engine/render/EventList.h"

#include <atomic>
#include <map>
#include <mutex>

namespace {

// The status callback's entry of the display list's thread table.
constexpr int k_iStatusSlot = 0;
constexpr int k_iNoProductStatus = 3;

std::mutex g_ProductsMutex;
std::map<int, StatusProductBody> g_Products;

// Status children started so far: a child's status calls end once a later
// one has started, so that one child at a time runs them.
std::atomic<int> g_iStarted{0};
// Status children started and not ended yet.
std::atomic<int> g_iRunning{0};

StatusProductBody _BodyOf(int product)
{
    std::lock_guard<std::mutex> lock(g_ProductsMutex);
    auto found = g_Products.find(product);
    return found != g_Products.end() ? found->second : nullptr;
}

// The test product is built by the first child; a later one plays it again,
// as setting the display list up anew would pull its graphics from under
// the frame loop.
void _TestProduct(int iChild)
{
    if (iChild == 1)
        MovieTest();
    else
        _MainEventList->UnLockList(_MainEventList->m_EndFrame + 1);
}

}  // namespace

void SetStatusProduct(int product, StatusProductBody body)
{
    std::lock_guard<std::mutex> lock(g_ProductsMutex);
    g_Products[product] = body;
}

int StatusThread(void*)
{
    const int iChild = ++g_iStarted;
    engine::Trace("TH|Status Thread|In\n");
    ThreadRunning = 1;
    if (StatusProductBody body = _BodyOf(_Product)) {
        body();
    } else if (_Product == k_iProductTest) {
        _TestProduct(iChild);
    } else {
        engine::Trace("  | No product defined - exiting\n");
        ThreadRunning = 0;
        return k_iNoProductStatus;
    }
    engine::Trace("TH|Status Thread|Inititalization Done..\n");
    tagThreadStruct& slot = _MainEventList->m_ThreadArray[k_iStatusSlot];
    if (slot.AssignedFlag != 0 && slot.threadFunction != nullptr) {
        while (_ExitFlag == 0 && g_iStarted == iChild) {
            engine::Trace("TH|Status Thread|Executing..\n");
            slot.threadFunction(nullptr);
            // A period of no ticks still gives the frame loop its turn.
            const int iPeriod = slot.ExecutePeriod;
            NapTicks(iPeriod > 0 ? iPeriod : 1);
        }
    } else {
        engine::Trace("TH|Status Thread|CB_STATUS Callback NULL is OK..\n");
    }
    ThreadRunning = 0;
    return 0;
}

void CreateThreads()
{
    ++g_iRunning;
    if (!StartChild("StatusThread", [] {
            // Counted down however the body ends.
            struct Ended {
                ~Ended() { --g_iRunning; }
            } ended;
            return StatusThread(nullptr);
        })) {
        --g_iRunning;
        engine::Trace("TH|CreateThreads|pthread_create( failed\n");
    }
}

int StatusChildrenRunning() { return g_iRunning; }

void KillThreads() { engine::Trace("PE|Kill Threads = %d\n", ThreadRunning); }

void CleanUp()
{
    delete _MainEventList;
    _MainEventList = nullptr;
    engine::Trace("PE|Successful Exit!.$\n");
}
