#pragma once

#include <functional>

// SIGINT, SIGTERM and SIGHUP are blocked in the calling thread and in every thread started
// after it, and taken instead by one thread of ours, which calls `onSignal` with the signal's
// number each time one arrives. A program calls this first, before it starts any thread (a
// library's too), so that no signal ends it half-way: the work cancels through its own request.
void WatchEndSignals(std::function<void(int signal)> onSignal);
