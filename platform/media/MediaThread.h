// Threads of the media layers (device clocks, writers, converter workers).
#pragma once

#include <functional>
#include <thread>

namespace vek::media {

// Device threads stand in for hardware, which keeps time whatever the
// programs do: they ask for a real-time priority above any the programs use
// (and run at the normal one where that is not allowed). Their work in each
// period is short and bounded.
enum class ThreadKind { Worker, Device };

// Starts body on a thread with every signal blocked, so the program's
// signals are always handled on its own threads, never in the middle of a
// media layer's work.
std::thread StartMediaThread(std::function<void()> body, ThreadKind kind = ThreadKind::Worker);

}  // namespace vek::media
