#pragma once

#include "hostjournal/HostJournal.h"

#include <signal.h>

#include <thread>

namespace nicfw::cli {

// While it lives, SIGHUP, SIGINT, SIGQUIT and SIGTERM do not kill the
// process at once: a thread of its own takes them, ends the run's route
// helper session (which puts back the host's routes and neighbour entries
// that the run changed), and ends the process with the signal's
// conventional status (128 + its number). Whatever ends the process without
// a signal it can catch, the helper sees as end-of-file and undoes the same. Create it on the thread that runs
// the download, before any other thread exists.
class InterruptGuard {
public:
    explicit InterruptGuard(HostChangeRunner& changes);
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
    ~InterruptGuard();

private:
    void Watch();

    HostChangeRunner& changes_;
    sigset_t previousMask_{};
    int signalFd_ = -1;
    int stopFd_ = -1;
    std::thread watcher_;
};

} // namespace nicfw::cli
