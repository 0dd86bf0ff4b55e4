#pragma once

#include "platform/UniqueFd.h"

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace nicfw {

// Takes the end signals (EndSignals) through the event loop: the window ends
// a run cleanly instead of dying in the middle of it. The signals must be
// blocked in every thread before the application starts its own
// (BlockEndSignals first thing in main).
class SignalWatcher final : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(std::function<void(int signal)> onSignal);
    ~SignalWatcher() override;
    bool Watching() const { return fd_.Valid(); }

private:
    void Take();

    UniqueFd fd_;
    QSocketNotifier* notifier_ = nullptr;
    std::function<void(int)> onSignal_;
};

// Blocks the end signals in the calling thread, and so in every thread it
// starts later. False when they could not be blocked.
bool BlockEndSignals();

} // namespace nicfw
