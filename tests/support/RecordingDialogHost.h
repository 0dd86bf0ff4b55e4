#pragma once

#include "platform/DialogHost.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace nicfw::test {

// Records every dialog the core shows, in order, and answers message dialogs
// from a script: per-dialog queues of answers, else the default answer 1.
class RecordingDialogHost : public DialogHost {
public:
    struct Event {
        enum Kind { Message, Open, Destroy, Box, Enable, Disable } kind;
        int number = 0;
        std::string text;
    };

    int RunMessageDialog(DialogId id) override;
    bool OpenProgressWindow(DialogId id) override;
    void DestroyProgressWindow(DialogId id) override;
    void ShowMessageBox(std::string_view caption, std::string_view text) override;
    void SetMainWindowEnabled(bool enabled) override;
    void ReportTransfer(std::int64_t sent, std::int64_t total) override;
    void ReportWait(DialogId id, int seconds, WaitLength length) override;

    // Answers for dialog `id`, used in order; after they run out, 1.
    void Answer(DialogId id, std::vector<int> answers);
    // Runs `hook` when dialog `id` is shown or opened, before it answers.
    void OnShow(DialogId id, std::function<void()> hook) { hooks_[static_cast<int>(id)] = std::move(hook); }
    // Progress window `id` fails to open.
    void FailOpen(DialogId id) { failOpen_.push_back(static_cast<int>(id)); }

    // Message dialogs and opened progress windows, by number, in order.
    std::vector<int> Shown() const;
    const std::vector<Event>& Events() const { return events_; }
    // Waits the core announced, with the number of events recorded before each.
    struct Wait {
        int number = 0;
        int seconds = 0;
        WaitLength length = WaitLength::Exactly;
        std::size_t afterEvents = 0;
    };
    const std::vector<Wait>& Waits() const { return waits_; }
    bool mainWindowEnabled = true;
    std::int64_t lastSent = -1;
    std::int64_t lastTotal = -1;

private:
    void RunHook(DialogId id);

    std::vector<Event> events_;
    std::vector<Wait> waits_;
    std::map<int, std::deque<int>> answers_;
    std::map<int, std::function<void()>> hooks_;
    std::vector<int> failOpen_;
};

} // namespace nicfw::test
