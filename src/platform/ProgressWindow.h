#pragma once

#include "platform/DialogHost.h"
#include "platform/Services.h"

#include <cstdint>

namespace nicfw {

// One modeless progress window. Timed ones (134, 143, 149, 150) record the
// second at which they opened and their Close() waits, dispatching UI events,
// until the whole-second clock has advanced by 5 since then. Destroying the
// object of an open window destroys the window at once.
class ProgressWindow {
public:
    ProgressWindow(DialogId id, DialogHost& host, Services& services);
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;
    ~ProgressWindow();

    // False when the window cannot be created.
    bool Open();
    // Timed: waits for the 5 seconds first. Plain: destroys at once.
    void Close();
    bool IsOpen() const { return open_; }
    std::int32_t OpenedAt() const { return openedAt_; }

private:
    DialogId id_;
    DialogHost& host_;
    Services& services_;
    bool open_ = false;
    std::int32_t openedAt_ = 0;
};

} // namespace nicfw
