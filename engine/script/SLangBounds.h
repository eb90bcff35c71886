// What one script call may cost: its processor time and the interpreter's
// memory. A call past its time is interrupted through the interpreter's own
// error flag, raised from a timer on the calling thread's processor clock;
// an allocation that would take the interpreter's live memory past either of
// its bounds fails. The interpreter is linked with its allocation calls turned to the
// counting allocator below, and its catching and clearing of errors to a
// check that lets a stopped call catch nothing: once stopped, the call ends
// with an error whatever the script does.
#pragma once

#include <chrono>
#include <cstddef>

namespace slangbounds {

// What one run may add to the interpreter's live memory (the few scripts of
// a page use a small part of it), and the most the interpreter may hold in
// all, whatever its scripts' variables kept from earlier runs.
constexpr std::size_t k_uiRunMemory = std::size_t{32} << 20;
constexpr std::size_t k_uiMemory = std::size_t{128} << 20;

enum class Stop { None, Time, Memory };

// Bounds the interpreter's code run while this lives. Only the outermost
// bound counts; one made while another lives bounds nothing of its own.
class CallBound {
public:
    explicit CallBound(std::chrono::milliseconds time);
    ~CallBound();
    CallBound(const CallBound&) = delete;
    CallBound& operator=(const CallBound&) = delete;

    // Why the call was stopped so far, if it was.
    Stop Stopped() const;

private:
    bool m_bOwner = false;
    bool m_bTimed = false;
};

// The bytes the interpreter holds now.
std::size_t LiveBytes();

}  // namespace slangbounds

// The interpreter's library is linked with these in place of the C library's
// functions of the same names without the prefix (and, for the last, of its
// own function that clears an error).
extern "C" {
void* VekSLangMalloc(std::size_t uiSize);
void* VekSLangCalloc(std::size_t uiCount, std::size_t uiSize);
void* VekSLangRealloc(void* pBlock, std::size_t uiSize);
void VekSLangFree(void* pBlock);
void VekSLangClearError(int iSetErrno);
}
