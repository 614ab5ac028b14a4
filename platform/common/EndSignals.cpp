/*
 * Takes SIGINT, SIGTERM and SIGHUP out of asynchronous handling and hands them to one detached
 * thread, which runs the callback as ordinary code.
 */
#include "platform/common/EndSignals.h"

#include <csignal>
#include <pthread.h>
#include <thread>

void WatchEndSignals(std::function<void(int signal)> onSignal)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // The thread inherits the blocked mask, which sigwait needs: the signals stay pending until it
    // takes them.
    std::thread([signals, onSignal = std::move(onSignal)] {
        for (;;) {
            int received = 0;
            if (sigwait(&signals, &received) == 0) {
                onSignal(received);
            }
        }
    }).detach();
}
