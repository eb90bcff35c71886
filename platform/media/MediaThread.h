// Threads of the media layers (device clocks, writers, converter workers).
#pragma once

#include <atomic>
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

// The thread of a device, which runs until asked to stop. At program exit
// (exit or quick_exit) it is asked to stop and given half a second: the
// program may be exiting from a signal handler that interrupted a call of the
// device's layer with a lock held, so a thread that does not stop is left
// behind.
class DeviceThread {
public:
    // Starts body, which returns soon after StopAsked() turns true. At exit,
    // atExit runs once the thread has stopped (to close the device's files).
    void Start(std::function<void()> body, std::function<void()> atExit);
    bool StopAsked() const { return m_bStop; }
    // Asks the thread to stop and waits for it.
    void Stop();

private:
    static void StopAllAtExit();

    std::thread m_Thread;
    std::function<void()> m_AtExit;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bDone{false};
    bool m_bRegistered = false;
};

}  // namespace vek::media
