#include "platform/media/MediaThread.h"

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace vek::media {
namespace {

// SCHED_FIFO priority of the device threads.
constexpr int k_iDevicePriority = 80;
// How long a device thread is given to stop at exit, in milliseconds.
constexpr int k_iExitWaitMs = 500;

// The device threads ever started; their devices live as long as the
// program.
std::mutex& RegistryMutex()
{
    static std::mutex* s_pMutex = new std::mutex;
    return *s_pMutex;
}

std::vector<DeviceThread*>& Registry()
{
    static auto* s_pThreads = new std::vector<DeviceThread*>;
    return *s_pThreads;
}

}  // namespace

std::thread StartMediaThread(std::function<void()> body, ThreadKind kind)
{
    // The new thread inherits the mask in force when it is made.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread thread([body = std::move(body), kind] {
        if (kind == ThreadKind::Device) {
            sched_param param{};
            param.sched_priority = k_iDevicePriority;
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);  // refused: the normal priority stays
        }
        body();
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

void DeviceThread::Start(std::function<void()> body, std::function<void()> atExit)
{
    m_AtExit = std::move(atExit);
    m_bStop = false;
    m_bDone = false;
    m_Thread = StartMediaThread(
        [this, body = std::move(body)] {
            body();
            m_bDone = true;
        },
        ThreadKind::Device);
    std::lock_guard<std::mutex> lock(RegistryMutex());
    if (!m_bRegistered) {
        if (Registry().empty()) {
            std::atexit(StopAllAtExit);
            std::at_quick_exit(StopAllAtExit);
        }
        Registry().push_back(this);
        m_bRegistered = true;
    }
}

void DeviceThread::Stop()
{
    m_bStop = true;
    if (m_Thread.joinable())
        m_Thread.join();
}

void DeviceThread::StopAllAtExit()
{
    std::vector<DeviceThread*> threads;
    {
        // Not waited for: the exit may have interrupted a start.
        std::unique_lock<std::mutex> lock(RegistryMutex(), std::try_to_lock);
        if (!lock)
            return;
        threads = Registry();
    }
    for (DeviceThread* t : threads)
        t->m_bStop = true;
    for (DeviceThread* t : threads) {
        if (!t->m_Thread.joinable())
            continue;
        for (int i = 0; i < k_iExitWaitMs && !t->m_bDone; ++i)
            usleep(1000);
        if (!t->m_bDone)
            continue;
        t->m_Thread.join();
        if (t->m_AtExit)
            t->m_AtExit();
    }
}

}  // namespace vek::media
