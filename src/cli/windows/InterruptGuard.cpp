/*
 * Handles Windows console control events for a download run. The constructor publishes the
 * HostChangeRunner in an atomic pointer and installs OnControlEvent. On an event, the handler
 * undoes the host changes, flushes stdio and exits with a Linux-style status.
 */
#include "cli/InterruptGuard.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace nicfw::cli {
namespace {

std::atomic<HostChangeRunner*> guarded{nullptr};

BOOL WINAPI OnControlEvent(DWORD event)
{
    HostChangeRunner* changes = guarded.load();
    // Returning FALSE when no guard is live passes the event on to the next handler, normally the
    // default termination.
    if (changes == nullptr)
        return FALSE;
    changes->UndoAndClose();
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(static_cast<UINT>(ExitStatusForControlEvent(event)));
}

} // namespace

int ExitStatusForControlEvent(unsigned long event)
{
    switch (event) {
    case CTRL_C_EVENT:
        return 128 + 2; // SIGINT
    case CTRL_BREAK_EVENT:
        return 128 + 3; // SIGQUIT
    case CTRL_CLOSE_EVENT:
        return 128 + 1; // SIGHUP
    default:
        return 128 + 15; // SIGTERM: logoff, shutdown
    }
}

InterruptGuard::InterruptGuard(HostChangeRunner& changes)
{
    guarded.store(&changes);
    SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

InterruptGuard::~InterruptGuard()
{
    // The handler is removed before the pointer is cleared, so a late event finds either a live
    // runner or no handler at all.
    SetConsoleCtrlHandler(OnControlEvent, FALSE);
    guarded.store(nullptr);
}

} // namespace nicfw::cli
