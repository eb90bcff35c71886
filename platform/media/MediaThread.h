// Threads of the media layers (device clocks, writers, converter workers).
#pragma once

#include <functional>
#include <thread>

namespace vek::media {

// Starts body on a thread with every signal blocked, so the program's
// signals are always handled on its own threads, never in the middle of a
// media layer's work.
std::thread StartMediaThread(std::function<void()> body);

}  // namespace vek::media
