#include "platform/ProgressWindow.h"

#include "platform/Wait.h"

namespace nicfw {

constexpr int kMinimumShownSeconds = 5;

ProgressWindow::ProgressWindow(DialogId id, DialogHost& host, Services& services)
    : id_(id), host_(host), services_(services)
{
}

ProgressWindow::~ProgressWindow()
{
    if (open_)
        host_.DestroyProgressWindow(id_);
}

bool ProgressWindow::Open()
{
    if (open_)
        host_.DestroyProgressWindow(id_);
    open_ = host_.OpenProgressWindow(id_);
    if (open_)
        openedAt_ = static_cast<std::int32_t>(services_.clock.Seconds());
    return open_;
}

void ProgressWindow::Close()
{
    // A window whose last opening failed still waits for the 5 seconds of
    // its last successful opening, then has nothing to destroy.
    if (IsTimedProgressWindow(id_)) {
        const std::int64_t until = std::int64_t{openedAt_} + kMinimumShownSeconds;
        const std::int64_t left = until - services_.clock.Seconds();
        if (open_ && left > 0)
            host_.ReportWait(id_, static_cast<int>(left), WaitLength::Exactly);
        WaitPumpingUntilSecond(services_, until);
    }
    if (open_) {
        open_ = false;
        host_.DestroyProgressWindow(id_);
    }
}

} // namespace nicfw
