/*
 * Catches the end signals while host routes are changed. The constructor blocks them on the
 * calling thread, and a watcher thread reads them through a signalfd, undoes the host changes and
 * exits with 128 plus the signal number. The destructor wakes the watcher through an eventfd,
 * joins it and restores the old signal mask.
 */
#include "cli/InterruptGuard.h"

#include "platform/EndSignals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace nicfw::cli {
namespace {

// Straight to the descriptor: the main thread may hold the stream's lock.
void Say(const char* text)
{
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

} // namespace

InterruptGuard::InterruptGuard(HostChangeRunner& changes) : changes_(changes)
{
    const sigset_t interrupts = EndSignals();
    // Blocked before the thread starts, so the new thread inherits the mask and the signals reach
    // only the signalfd.
    pthread_sigmask(SIG_BLOCK, &interrupts, &previousMask_);
    signalFd_ = signalfd(-1, &interrupts, SFD_CLOEXEC);
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    if (signalFd_ < 0 || stopFd_ < 0) {
        // Without the watcher the signals keep their usual effect.
        pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
        return;
    }
    watcher_ = std::thread([this] { Watch(); });
}

InterruptGuard::~InterruptGuard()
{
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
        const ssize_t ignored = write(stopFd_, &one, sizeof one);
        (void)ignored;
        watcher_.join();
        // A signal that came meanwhile is delivered here, with its usual effect.
        pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    }
    if (signalFd_ >= 0)
        close(signalFd_);
    if (stopFd_ >= 0)
        close(stopFd_);
}

void InterruptGuard::Watch()
{
    pollfd watched[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    signalfd_siginfo info{};
    for (;;) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The stop request is checked first, so a signal and a stop that arrive together end the
        // watcher without an undo.
        if (watched[1].revents != 0)
            return;
        if (watched[0].revents != 0 && read(signalFd_, &info, sizeof info) == sizeof info)
            break;
    }
    Say("nicfw-cli: interrupted; putting back the host's routes and neighbour entries\n");
    if (!changes_.UndoAndClose())
        Say("nicfw-cli: the route helper did not confirm its undo in time; `nicfw-cli recover` finishes it\n");
    // _exit skips destructors and exit handlers; SIGINT, signal 2, gives 130.
    _exit(128 + static_cast<int>(info.ssi_signo));
}

} // namespace nicfw::cli
