#include "ui/QtEventPump.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <optional>

namespace nicfw {

void QtEventPump::DispatchPending()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtEventPump::WaitForActivity(int timeoutMs, int fd)
{
    // The timer and the notifier only wake the dispatcher; their events need no handler.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    deadline.start(timeoutMs > 0 ? timeoutMs : 0);
    std::optional<QSocketNotifier> readable;
    if (fd >= 0)
        readable.emplace(static_cast<qintptr>(fd), QSocketNotifier::Read);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace nicfw
