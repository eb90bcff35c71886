#include "WriteTurns.h"

#include "IsamKit.h"
#include "IsamStore.h"

#include <algorithm>
#include <vector>

namespace isam {
namespace {

// What the calling thread holds: the depth of its operation and of its
// group, the files whose turn it holds, and whether a transaction of its
// operation or group was lost.
struct ThreadTurns {
    int iOperationDepth = 0;
    int iGroupDepth = 0;
    std::vector<std::shared_ptr<Store>> held;
    bool bLost = false;
};

thread_local ThreadTurns t_turns;
// The lock of the kit call under way in this thread.
thread_local std::unique_lock<std::mutex>* t_pCallLock = nullptr;

std::condition_variable& TurnLetGo()
{
    static std::condition_variable* pTurnLetGo = new std::condition_variable;
    return *pTurnLetGo;
}

// Commits the turns held for which keep() is false.
template <typename Keep>
int CommitHeld(Keep keep)
{
    int iResult = 0;
    // Each commit takes the store off the list: a copy is walked.
    const std::vector<std::shared_ptr<Store>> held = t_turns.held;
    for (const std::shared_ptr<Store>& store : held)
        if (!keep(*store) && store->CommitTurn() != 0)
            iResult = ISAM_STORE_FAILED;
    return iResult;
}

// The thread's lost transaction, reported once.
int TakeLost()
{
    const bool bLost = t_turns.bLost;
    t_turns.bLost = false;
    return bLost ? static_cast<int>(ISAM_STORE_FAILED) : 0;
}

// Commits every turn the thread holds: the commit's failure, or else a lost
// transaction, reported once.
int CommitAll()
{
    const int iCommitted = CommitHeld([](const Store&) { return false; });
    const int iLost = TakeLost();
    return iCommitted != 0 ? iCommitted : iLost;
}

}  // namespace

std::mutex& KitMutex()
{
    // Never destroyed: the kit's files close at process exit, after every
    // other static object may already be gone.
    static std::mutex* pMutex = new std::mutex;
    return *pMutex;
}

KitCall::KitCall() : m_lock(KitMutex()), m_pOuter(t_pCallLock) { t_pCallLock = &m_lock; }

KitCall::~KitCall()
{
    if (t_turns.iOperationDepth == 0 && t_turns.iGroupDepth > 0)
        CallEnded();
    t_pCallLock = m_pOuter;
}

KitMutexLetGo::KitMutexLetGo() : m_pLock(t_pCallLock)
{
    if (m_pLock != nullptr)
        m_pLock->unlock();
}

KitMutexLetGo::~KitMutexLetGo()
{
    if (m_pLock != nullptr)
        m_pLock->lock();
}

void WaitForAnyTurn()
{
    if (t_pCallLock != nullptr)
        TurnLetGo().wait(*t_pCallLock);
}

void TellTurnLetGo() { TurnLetGo().notify_all(); }

bool InOperation() { return t_turns.iOperationDepth > 0; }
bool InGroup() { return t_turns.iGroupDepth > 0; }
bool KeepsTurns() { return InOperation() || InGroup(); }

void Holding(const std::shared_ptr<Store>& store) { t_turns.held.push_back(store); }

void NotHolding(const Store* store)
{
    auto& held = t_turns.held;
    held.erase(std::remove_if(held.begin(), held.end(),
                              [store](const std::shared_ptr<Store>& s) { return s.get() == store; }),
               held.end());
}

void Lost() { t_turns.bLost = true; }

int CommitAllBut(const Store* store)
{
    const int iResult = CommitHeld([store](const Store& s) { return &s == store; });
    if (iResult != 0)
        Lost();
    return iResult;
}

int BeginOperation()
{
    if (t_turns.iOperationDepth++ == 0 && !InGroup())
        t_turns.bLost = false;
    return 0;
}

// The end of the outermost operation commits what the thread holds, but in a
// group what has been open for less than the group's slice.
int EndOperation()
{
    if (t_turns.iOperationDepth == 0 || --t_turns.iOperationDepth > 0)
        return 0;
    if (InGroup())
        return CallEnded();
    return CommitAll();
}

int BeginGroup()
{
    if (t_turns.iGroupDepth++ == 0 && !InOperation())
        t_turns.bLost = false;
    return 0;
}

int EndGroup()
{
    if (t_turns.iGroupDepth == 0 || --t_turns.iGroupDepth > 0)
        return 0;
    return InOperation() ? 0 : CommitAll();
}

int CallEnded()
{
    if (InOperation())
        return 0;
    const int iResult = CommitHeld([](const Store& store) { return !store.HeldLongerThan(k_GroupSlice); });
    if (iResult != 0)
        Lost();
    return iResult;
}

void ForgetTurnsInChild()
{
    for (const std::shared_ptr<Store>& store : t_turns.held)
        store->ForgetInChild();
    t_turns = ThreadTurns{};
}

}  // namespace isam
