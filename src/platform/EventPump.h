#pragma once

namespace nicfw {

// The UI event loop as the core sees it. The Qt face dispatches real window
// events; the command-line face has none; tests move virtual time.
class EventPump {
public:
    virtual ~EventPump() = default;
    // Dispatches every UI event that is pending now. Never blocks.
    virtual void DispatchPending() = 0;
    // Sleeps until a UI event arrives, `fd` (when >= 0) becomes readable, or
    // `timeoutMs` has passed, whichever comes first. May dispatch the events
    // that woke it; callers dispatch the rest with DispatchPending().
    virtual void WaitForActivity(int timeoutMs, int fd = -1) = 0;
};

// A pump for programs without windows: it only sleeps, in poll().
class HeadlessPump final : public EventPump {
public:
    void DispatchPending() override {}
    void WaitForActivity(int timeoutMs, int fd = -1) override;
};

} // namespace nicfw
