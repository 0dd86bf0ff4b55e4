#pragma once

#include "hostjournal/HostJournal.h"

namespace nicfw::cli {

// While it lives, Ctrl-C, Ctrl-Break and the console's closing, logoff or
// shutdown do not end the process at once: the console's control handler
// (a thread of its own) undoes the run's route and ARP changes and ends the
// process with the status the matching signal gives on Linux (Ctrl-C 130,
// closing 129, Ctrl-Break 131, logoff or shutdown 143). One at a time.
class InterruptGuard {
public:
    explicit InterruptGuard(HostChangeRunner& changes);
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
    ~InterruptGuard();
};

// The exit status for a console control event, as for the Linux signal.
int ExitStatusForControlEvent(unsigned long event);

} // namespace nicfw::cli
