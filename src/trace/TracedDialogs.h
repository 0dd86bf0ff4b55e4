#pragma once

#include "platform/DialogHost.h"
#include "platform/TraceSink.h"

namespace nicfw {

// Passes every dialog on to the face's host and notes it in the trace, so
// the packets show where the user saw what: "dialog 132", its answer,
// progress windows opening and closing, message boxes. Without a trace it
// only passes them on.
class TracedDialogs final : public DialogHost {
public:
    TracedDialogs(DialogHost& inner, TraceSink* trace) : inner_(inner), trace_(trace) {}

    int RunMessageDialog(DialogId id) override;
    bool OpenProgressWindow(DialogId id) override;
    void DestroyProgressWindow(DialogId id) override;
    void ShowMessageBox(std::string_view caption, std::string_view text) override;
    void SetMainWindowEnabled(bool enabled) override { inner_.SetMainWindowEnabled(enabled); }
    void ReportTransfer(std::int64_t sent, std::int64_t total) override { inner_.ReportTransfer(sent, total); }
    void ReportWait(DialogId id, int seconds, WaitLength length) override { inner_.ReportWait(id, seconds, length); }
    void ReportHostWait(const HostWait* wait) override;
    bool HostWaitCancelled() override { return inner_.HostWaitCancelled(); }

private:
    void Note(const std::string& text);

    DialogHost& inner_;
    TraceSink* trace_;
};

} // namespace nicfw
