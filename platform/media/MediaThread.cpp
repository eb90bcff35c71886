#include "platform/media/MediaThread.h"

#include <csignal>
#include <pthread.h>
#include <sched.h>

namespace vek::media {
namespace {

// SCHED_FIFO priority of the device threads.
constexpr int k_iDevicePriority = 80;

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

}  // namespace vek::media
