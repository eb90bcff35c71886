#include "platform/media/MediaThread.h"

#include <csignal>
#include <pthread.h>

namespace vek::media {

std::thread StartMediaThread(std::function<void()> body)
{
    // The new thread inherits the mask in force when it is made.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

}  // namespace vek::media
