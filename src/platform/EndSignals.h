#pragma once

#include <signal.h>

namespace nicfw {

// The signals that end a run cleanly in both faces: a hang-up (a dropped SSH
// session, a closed terminal), Ctrl-C, Ctrl-\ and a plain kill. Each ends
// the run's route helper session, so the host is left as it was found, and
// the process then exits with 128 + the signal's number.
inline sigset_t EndSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace nicfw
