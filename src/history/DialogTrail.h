#pragma once

#include "platform/DialogHost.h"

#include <vector>

namespace nicfw {

// Passes every dialog on to the face's own host and keeps the numbers of
// those shown, in order, for the history: progress windows as they open,
// message dialogs as they run. The face hands this to the workflow and to the
// operations, so the dialogs the operations show themselves count too.
class DialogTrail final : public DialogHost {
public:
    explicit DialogTrail(DialogHost& inner) : inner_(inner) {}

    int RunMessageDialog(DialogId id) override;
    bool OpenProgressWindow(DialogId id) override;
    void DestroyProgressWindow(DialogId id) override { inner_.DestroyProgressWindow(id); }
    void ShowMessageBox(std::string_view caption, std::string_view text) override
    {
        inner_.ShowMessageBox(caption, text);
    }
    void SetMainWindowEnabled(bool enabled) override { inner_.SetMainWindowEnabled(enabled); }
    void ReportTransfer(std::int64_t sent, std::int64_t total) override { inner_.ReportTransfer(sent, total); }
    void ReportWait(DialogId id, int seconds, WaitLength length) override { inner_.ReportWait(id, seconds, length); }
    void ReportHostWait(const HostWait* wait) override { inner_.ReportHostWait(wait); }
    bool HostWaitCancelled() override { return inner_.HostWaitCancelled(); }

    void Clear();
    const std::vector<int>& Shown() const { return shown_; }
    // The last message dialog run, 0 when there was none.
    int LastMessageDialog() const { return lastMessage_; }
    // Dialog 1 opened: the card took the image.
    bool ImageStored() const { return imageStored_; }

private:
    DialogHost& inner_;
    std::vector<int> shown_;
    int lastMessage_ = 0;
    bool imageStored_ = false;
};

} // namespace nicfw
