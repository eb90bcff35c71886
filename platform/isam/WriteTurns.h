// The writers' turns a thread holds, and the kit's one mutex.
//
// A write outside an operation and a group is one transaction, on the disk
// before the call returns. Between LKISAM(2) and LKISAM(0) a thread's calls
// on a record file are one operation: its first call, a find too, takes the
// file's writers' turn and begins a write transaction, which every later call
// of the operation reads and writes in (a find and the append that follows it
// see one state, and no other writer comes between them); LKISAM(0) commits
// it. Between BeginGroup and EndGroup a thread's writes are one group: a
// file's transaction is kept open from operation to operation and committed
// when the group ends, or at the end of a call once it has been open for the
// group's slice of time, so that other writers never wait long. A group's
// thread that works elsewhere between its calls (outside an operation)
// holds the turn no longer either when another writer waits for it: the
// process's keeper of turns, a thread of the kit's own, commits what it holds
// once the slice has passed and a writer waits (a thread of the process, or
// a writer of another marked waiting), and its next call takes the turn
// anew. Each commit is wholly on the disk when it
// returns; a group's last one before EndGroup returns.
//
// A thread waits for a turn holding no other: before it waits, it commits
// the transactions it holds (whole operations only), so two writers never
// wait for each other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace isam {

class Store;

// How long a group keeps a file's transaction open before it lets other
// writers in at the end of an operation.
inline constexpr std::chrono::milliseconds k_GroupSlice{250};

// The kit's mutex, held for the length of each call; a thread that waits for
// another's turn, for the disk or for another process lets go of it.
std::mutex& KitMutex();

// Holds the kit's mutex for one call of the kit.
class KitCall {
public:
    KitCall();
    ~KitCall();
    KitCall(const KitCall&) = delete;
    KitCall& operator=(const KitCall&) = delete;

private:
    std::unique_lock<std::mutex> m_lock;
    std::unique_lock<std::mutex>* m_pOuter;
};

// Lets go of the kit's mutex held by the call under way for its scope.
class KitMutexLetGo {
public:
    KitMutexLetGo();
    ~KitMutexLetGo();
    KitMutexLetGo(const KitMutexLetGo&) = delete;
    KitMutexLetGo& operator=(const KitMutexLetGo&) = delete;

private:
    std::unique_lock<std::mutex>* m_pLock;
};

// Waits, without the kit's mutex, until another thread lets a turn go.
void WaitForAnyTurn();
void TellTurnLetGo();

// The calling thread's operation and group.
bool InOperation();
bool InGroup();
// True when the thread keeps its turns after a call (an operation or a group).
bool KeepsTurns();
// The thread took store's turn; it holds it until it commits.
void Holding(const std::shared_ptr<Store>& store);
void NotHolding(const Store* store);
// A transaction of the thread's operation or group was lost (aborted): the
// end of the operation and of the group report it.
void Lost();
// Commits every turn the thread holds but store's (whole operations only):
// before the thread waits for store's turn. 0 or ISAM_STORE_FAILED.
int CommitAllBut(const Store* store);

int BeginOperation();
int EndOperation();
int BeginGroup();
int EndGroup();
// After a call outside an operation: commits what the thread's group has
// held longer than its slice.
int CallEnded();

// In a child of fork: the turns are the parent's.
void ForgetTurnsInChild();

}  // namespace isam
