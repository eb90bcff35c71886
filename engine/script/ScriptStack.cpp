#include "engine/script/ScriptStack.h"

#include "engine/base/EngineTrace.h"
#include "engine/script/DroppedValues.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_ASAN_FIBERS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VEK_ASAN_FIBERS)
#define VEK_ASAN_FIBERS 1
#endif

#ifdef VEK_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// What stays touched of the stack between runs: the few frames every run
// takes.
constexpr std::size_t k_uiKept = std::size_t{256} << 10;

// The mapped stack (its guard page first), made on the first run.
struct ScriptStack {
    unsigned char* pBase = nullptr;
    std::size_t uiSize = 0;
    bool bTried = false;

    bool Mapped()
    {
        if (bTried)
            return pBase != nullptr;
        bTried = true;
        const std::size_t uiPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t uiSpan = slangbounds::k_uiScriptStack + uiPage;
        void* pMap = mmap(nullptr, uiSpan, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                          -1, 0);
        if (pMap == MAP_FAILED) {
            engine::TraceError("No stack of its own for S-Lang script runs: %s\n", std::strerror(errno));
            return false;
        }
        if (mprotect(pMap, uiPage, PROT_NONE) != 0) {
            engine::TraceError("No guard page under the S-Lang script stack: %s\n", std::strerror(errno));
            munmap(pMap, uiSpan);
            return false;
        }
        pBase = static_cast<unsigned char*>(pMap) + uiPage;
        uiSize = slangbounds::k_uiScriptStack;
        return true;
    }

    // The pages a run touched below the kept top are given back.
    void HandBack() { madvise(pBase, uiSize - k_uiKept, MADV_DONTNEED); }
};

ScriptStack s_Stack;
// A run goes on on the stack (on any thread: the interpreter's exit
// cleanup may come from another).
std::atomic<bool> s_bOnStack{false};

// The run in progress, for the entry point (makecontext passes only ints).
struct Switch {
    const std::function<void()>* pfn = nullptr;
    std::exception_ptr thrown;
    ucontext_t caller{};
#ifdef VEK_ASAN_FIBERS
    const void* pCallerBottom = nullptr;
    std::size_t uiCallerSize = 0;
#endif
};

Switch* s_pSwitch = nullptr;

void Entry()
{
    Switch& run = *s_pSwitch;
#ifdef VEK_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(nullptr, &run.pCallerBottom, &run.uiCallerSize);
#endif
    try {
        (*run.pfn)();
    } catch (...) {
        run.thrown = std::current_exception();
    }
#ifdef VEK_ASAN_FIBERS
    // The run's stack ends here: its fake frames go with it.
    __sanitizer_start_switch_fiber(nullptr, run.pCallerBottom, run.uiCallerSize);
#endif
    // Returning resumes the caller (uc_link).
}

}  // namespace

namespace slangbounds {

void OnScriptStack(const std::function<void()>& fn)
{
    if (s_bOnStack.exchange(true)) {
        fn();
        return;
    }
    if (!s_Stack.Mapped()) {
        s_bOnStack = false;
        fn();
        return;
    }
    Switch run;
    run.pfn = &fn;
    ucontext_t context;
    if (getcontext(&context) != 0) {
        engine::TraceError("No switch to the S-Lang script stack: %s\n", std::strerror(errno));
        s_bOnStack = false;
        fn();
        return;
    }
    context.uc_stack.ss_sp = s_Stack.pBase;
    context.uc_stack.ss_size = s_Stack.uiSize;
    context.uc_link = &run.caller;
    makecontext(&context, Entry, 0);
    s_pSwitch = &run;
#ifdef VEK_ASAN_FIBERS
    void* pFakeStack = nullptr;
    __sanitizer_start_switch_fiber(&pFakeStack, s_Stack.pBase, s_Stack.uiSize);
#endif
    const int iSwapped = swapcontext(&run.caller, &context);
#ifdef VEK_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(pFakeStack, nullptr, nullptr);
#endif
    s_pSwitch = nullptr;
    s_bOnStack = false;
    if (iSwapped != 0) {
        engine::TraceError("No switch to the S-Lang script stack: %s\n", std::strerror(errno));
        fn();
        return;
    }
    s_Stack.HandBack();
    if (run.thrown)
        std::rethrow_exception(run.thrown);
}

}  // namespace slangbounds

namespace {

// The interpreter's exit cleanups (it registers one, which frees every
// variable of every namespace: a chain a script kept would be freed level
// by level on the exiting thread's stack), run in the reverse order of
// their registration, on the script stack.
std::array<void (*)(), 8> s_Cleanups{};
std::size_t s_uiCleanups = 0;

void RunCleanups()
{
    slangbounds::OnScriptStack([] {
        slangdrops::FreeAtOnce();
        while (s_uiCleanups > 0)
            s_Cleanups[--s_uiCleanups]();
    });
}

}  // namespace

extern "C" int VekSLangAtexit(void (*pfnCleanup)())
{
    if (s_uiCleanups == s_Cleanups.size())
        return -1;
    if (s_uiCleanups == 0 && std::atexit(RunCleanups) != 0)
        return -1;
    s_Cleanups[s_uiCleanups++] = pfnCleanup;
    return 0;
}
