// What script runs may cost: their processor time and the interpreter's
// memory. The runs made while one SharedBound lives (those of one command)
// share it: a run past its time is interrupted through the interpreter's own
// error flag, raised from a timer on the calling thread's processor clock
// that counts only while a run goes on; an allocation that would take the
// interpreter's live memory past the bound fails. The interpreter is linked
// with its allocation calls turned to the counting allocator below, and
// every setting or clearing of its error, and every error it reports, to a
// check that keeps a stopped run's error: once stopped, the run ends with
// its error whatever the script catches, clears, retries or calls back, and
// the report of a refused allocation asks for no memory.
#pragma once

#include <chrono>
#include <cstddef>

namespace slangbounds {

// What the runs of one bound may add to the interpreter's live memory (the
// few scripts of a page use a small part of it; what freeing gives back
// meanwhile adds no room), and the most the interpreter may hold in all,
// whatever its scripts' variables kept from earlier runs.
constexpr std::size_t k_uiRunMemory = std::size_t{32} << 20;
constexpr std::size_t k_uiMemory = std::size_t{128} << 20;

enum class Stop { None, Time, Memory };

// The processor time a bound gives freeing what scripts dropped
// (DroppedValues), apart from its runs' own: freeing neither spends the
// scripts' time nor stops them, and what it leaves is freed after the next
// runs.
constexpr std::chrono::milliseconds k_FreeTime{500};

// What a bounded run is charged to: the time of the bound's script runs, or
// the bound's time for freeing what scripts dropped.
enum class Account { Scripts, Freeing };

// Bounds together the runs made while this lives: their processor time in
// all, and what they add to the interpreter's memory. Only the outermost
// bound counts; one made while another lives bounds nothing of its own.
class SharedBound {
public:
    explicit SharedBound(std::chrono::milliseconds time);
    ~SharedBound();
    SharedBound(const SharedBound&) = delete;
    SharedBound& operator=(const SharedBound&) = delete;

    // True for the bound that counts.
    bool Counts() const { return m_bOwner; }

private:
    bool m_bOwner = false;
};

// Why the runs of the living bound were stopped so far (None when no bound
// lives or none was stopped): once stopped, its time or memory is spent.
Stop Spent();

// The processor time of the living bound.
std::chrono::milliseconds BoundTime();

// One run of the interpreter's code, charged to the SharedBound that lives
// (one must). A run made while another goes on is part of that one. A run
// of freeing has its stop of its own: it never stops the bound's scripts.
class BoundedRun {
public:
    explicit BoundedRun(Account eAccount = Account::Scripts);
    ~BoundedRun();
    BoundedRun(const BoundedRun&) = delete;
    BoundedRun& operator=(const BoundedRun&) = delete;

    // Why this run was stopped so far, if it was.
    Stop Stopped() const;

private:
    bool m_bOwner = false;
    bool m_bTimed = false;
    Account m_eAccount;
    // The scripts' stop, kept aside while freeing runs.
    int m_iScriptsStop = 0;
    std::chrono::nanoseconds m_Start{0};
    std::size_t m_uiStartLive = 0;
};

// The bytes the interpreter holds now.
std::size_t LiveBytes();

}  // namespace slangbounds

// The interpreter's library is linked with these in place of the C library's
// functions of the same names without the prefix, of its SLang_set_error,
// and of its error reports SLang_verror and _pSLang_verror.
extern "C" {
void* VekSLangMalloc(std::size_t uiSize);
void* VekSLangCalloc(std::size_t uiCount, std::size_t uiSize);
void* VekSLangRealloc(void* pBlock, std::size_t uiSize);
void VekSLangFree(void* pBlock);
int VekSLangSetError(int iError);
void VekSLangVerror(int iError, const char* pszFormat, ...);
void VekSLangInternalVerror(int iError, const char* pszFormat, ...);
}
