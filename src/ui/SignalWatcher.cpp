/*
 * Turns the end signals into Qt events. They stay blocked and are read instead from a signalfd
 * watched by a socket notifier, so the callback runs inside the event loop rather than in a signal
 * handler.
 */
#include "ui/SignalWatcher.h"

#include "platform/EndSignals.h"
#include "platform/Log.h"

#include <QSocketNotifier>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace nicfw {

bool BlockEndSignals()
{
    const sigset_t ends = EndSignals();
    return pthread_sigmask(SIG_BLOCK, &ends, nullptr) == 0;
}

SignalWatcher::SignalWatcher(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal))
{
    const sigset_t ends = EndSignals();
    fd_.Reset(signalfd(-1, &ends, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd_) {
        LogFailure("ui", "signalfd: the end signals keep their usual effect");
        return;
    }
    notifier_ = new QSocketNotifier(fd_.Get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalWatcher::Take);
}

SignalWatcher::~SignalWatcher() = default;

void SignalWatcher::Take()
{
    signalfd_siginfo info{};
    // A short or failed read, as when nothing is pending on the non-blocking descriptor, is
    // skipped without a callback.
    if (read(fd_.Get(), &info, sizeof info) != sizeof info)
        return;
    LogDebug("ui", "signal %u", info.ssi_signo);
    onSignal_(static_cast<int>(info.ssi_signo));
}

} // namespace nicfw
