#include "WriteTurns.h"

#include "IsamKit.h"
#include "IsamStore.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace isam {
namespace {

// What a thread holds: the depth of its operation and of its group, the
// files whose turn it holds, and whether a transaction of its operation or
// group was lost. Shared with the keeper of turns, which may commit what
// the thread holds while it is outside the kit's calls.
struct ThreadTurns {
    int iOperationDepth = 0;
    int iGroupDepth = 0;
    std::vector<std::shared_ptr<Store>> held;
    bool bLost = false;
};

// A thread's turns live as long as the thread may call the kit: a table
// closed by a static object's destructor or an exit handler calls it after
// the thread's own thread_local objects are gone. The thread's share is kept
// under a key of the threads library, whose destructors run after those of
// every thread_local object of the ending thread, and never for the thread
// that ends the process: its turns end with the process.
using TurnsShare = std::shared_ptr<ThreadTurns>;

void EndShare(void* pShare) { delete static_cast<TurnsShare*>(pShare); }

pthread_key_t TurnsKey()
{
    static const pthread_key_t key = [] {
        pthread_key_t made{};
        if (pthread_key_create(&made, EndShare) != 0)
            std::abort();
        return made;
    }();
    return key;
}

// The calling thread's share of its turns, made with its first use (and made
// again if a destructor of the threads library's keys calls the kit after
// this key's own ran: the library runs the new one too).
const TurnsShare& ThisThreadsShare()
{
    auto* pShare = static_cast<TurnsShare*>(pthread_getspecific(TurnsKey()));
    if (pShare == nullptr) {
        pShare = new TurnsShare(std::make_shared<ThreadTurns>());
        if (pthread_setspecific(TurnsKey(), pShare) != 0)
            std::abort();
    }
    return *pShare;
}

ThreadTurns& Turns() { return *ThisThreadsShare(); }

// The lock of the kit call under way in this thread.
thread_local std::unique_lock<std::mutex>* t_pCallLock = nullptr;

// A turn a thread in a group holds while it is outside the kit's calls.
struct IdleTurn {
    std::shared_ptr<Store> store;
    std::thread::id holder;
    std::shared_ptr<ThreadTurns> holdersTurns;
};

// The keeper of turns: a thread that commits the turns groups hold outside
// the kit's calls once they have been held for the slice. Under the kit's
// mutex, as everything here.
struct Keeper {
    std::vector<IdleTurn> idle;
    bool bStarted = false;
    // When the keeper next looks (the end of time while it waits for a turn
    // to look after).
    std::chrono::steady_clock::time_point nextLook = std::chrono::steady_clock::time_point::max();
    std::condition_variable* pWake = new std::condition_variable;
};

Keeper& TheKeeper()
{
    static Keeper* pKeeper = new Keeper;
    return *pKeeper;
}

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
    const std::vector<std::shared_ptr<Store>> held = Turns().held;
    for (const std::shared_ptr<Store>& store : held)
        if (!keep(*store) && store->CommitTurn() != 0)
            iResult = ISAM_STORE_FAILED;
    return iResult;
}

// The thread's lost transaction, reported once.
int TakeLost()
{
    const bool bLost = Turns().bLost;
    Turns().bLost = false;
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

// Commits a turn its holder left to the keeper, unless the holder has taken
// it back meanwhile; a failure is its group's, reported at its end.
void CommitFor(const IdleTurn& turn)
{
    if (!turn.store->HeldBy(turn.holder))
        return;
    auto& held = turn.holdersTurns->held;
    std::erase(held, turn.store);
    turn.store->TakeOverTurn();
    if (turn.store->CommitTurn() != 0)
        turn.holdersTurns->bLost = true;
}

// How often the keeper looks for writers waiting on a turn held past the
// slice while nobody waited.
constexpr auto k_KeeperLooks = std::chrono::milliseconds(20);

// The keeper's thread: commits each turn left to it once it has been held
// for the slice and another writer waits for it (a group nobody waits for
// keeps its transaction until its end), and sleeps until the next is due.
// One at a time, the list looked at anew after each: a commit lets go of the
// kit's mutex while it waits for the disk, and a holder whose call began
// meanwhile has taken its other turns back (its operation may be reading and
// writing in them).
void KeepTurns()
{
    Keeper& keeper = TheKeeper();
    std::unique_lock<std::mutex> lock(KitMutex());
    t_pCallLock = &lock;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        auto next = std::chrono::steady_clock::time_point::max();
        auto due = keeper.idle.end();
        for (auto it = keeper.idle.begin(); it != keeper.idle.end() && due == keeper.idle.end(); ++it) {
            const auto dueAt = it->store->TxnBegan() + k_GroupSlice;
            if (dueAt <= now && it->store->OthersWait())
                due = it;
            else
                next = std::min(next, std::max(dueAt, now + k_KeeperLooks));
        }
        if (due != keeper.idle.end()) {
            const IdleTurn turn = *due;
            keeper.idle.erase(due);
            CommitFor(turn);
            continue;
        }
        keeper.nextLook = next;
        if (next == std::chrono::steady_clock::time_point::max())
            keeper.pWake->wait(lock);
        else
            keeper.pWake->wait_until(lock, next);
    }
}

// At the start of a thread's call: it takes back what it left to the keeper.
void TakeBackFromKeeper()
{
    auto& idle = TheKeeper().idle;
    const std::thread::id self = std::this_thread::get_id();
    idle.erase(std::remove_if(idle.begin(), idle.end(), [self](const IdleTurn& turn) { return turn.holder == self; }),
               idle.end());
}

// At the end of a thread's call in a group, outside an operation: it leaves
// the turns it holds to the keeper (started with the first), waking it when
// one is due before it would look.
void LeaveToKeeper()
{
    if (!InGroup() || InOperation() || Turns().held.empty())
        return;
    Keeper& keeper = TheKeeper();
    if (!keeper.bStarted) {
        try {
            std::thread(KeepTurns).detach();
            keeper.bStarted = true;
        } catch (const std::system_error&) {
            return;  // no thread: the group commits at its calls' ends only
        }
    }
    auto firstDue = std::chrono::steady_clock::time_point::max();
    for (const std::shared_ptr<Store>& store : Turns().held) {
        keeper.idle.push_back(IdleTurn{store, std::this_thread::get_id(), ThisThreadsShare()});
        firstDue = std::min(firstDue, store->TxnBegan() + k_GroupSlice);
    }
    if (firstDue < keeper.nextLook) {
        keeper.nextLook = firstDue;
        keeper.pWake->notify_one();
    }
}

}  // namespace

std::mutex& KitMutex()
{
    // Never destroyed: the kit's files close at process exit, after every
    // other static object may already be gone.
    static std::mutex* pMutex = new std::mutex;
    return *pMutex;
}

KitCall::KitCall() : m_lock(KitMutex()), m_pOuter(t_pCallLock)
{
    t_pCallLock = &m_lock;
    if (m_pOuter == nullptr)
        TakeBackFromKeeper();
}

KitCall::~KitCall()
{
    if (Turns().iOperationDepth == 0 && Turns().iGroupDepth > 0)
        CallEnded();
    if (m_pOuter == nullptr)
        LeaveToKeeper();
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

bool InOperation() { return Turns().iOperationDepth > 0; }
bool InGroup() { return Turns().iGroupDepth > 0; }
bool KeepsTurns() { return InOperation() || InGroup(); }

void Holding(const std::shared_ptr<Store>& store) { Turns().held.push_back(store); }

void NotHolding(const Store* store)
{
    auto& held = Turns().held;
    held.erase(std::remove_if(held.begin(), held.end(),
                              [store](const std::shared_ptr<Store>& s) { return s.get() == store; }),
               held.end());
}

void Lost() { Turns().bLost = true; }

int CommitAllBut(const Store* store)
{
    const int iResult = CommitHeld([store](const Store& s) { return &s == store; });
    if (iResult != 0)
        Lost();
    return iResult;
}

int BeginOperation()
{
    if (Turns().iOperationDepth++ == 0 && !InGroup())
        Turns().bLost = false;
    return 0;
}

// The end of the outermost operation commits what the thread holds, but in a
// group what has been open for less than the group's slice.
int EndOperation()
{
    if (Turns().iOperationDepth == 0 || --Turns().iOperationDepth > 0)
        return 0;
    if (InGroup())
        return CallEnded();
    return CommitAll();
}

int BeginGroup()
{
    if (Turns().iGroupDepth++ == 0 && !InOperation())
        Turns().bLost = false;
    return 0;
}

int EndGroup()
{
    if (Turns().iGroupDepth == 0 || --Turns().iGroupDepth > 0)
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
    for (const std::shared_ptr<Store>& store : Turns().held)
        store->ForgetInChild();
    Turns() = ThreadTurns{};
    // The keeper is its parent's thread: a call of the child's starts its own.
    Keeper& keeper = TheKeeper();
    keeper.idle.clear();
    keeper.bStarted = false;
    keeper.nextLook = std::chrono::steady_clock::time_point::max();
    keeper.pWake = new std::condition_variable;
}

}  // namespace isam
