#pragma once

#include "platform/DialogHost.h"

#include <iosfwd>
#include <string>

namespace nicfw::cli {

// Where the command-line twin reads and writes; swappable so that tests run
// it in-process.
struct CliStreams {
    std::ostream& out;
    std::ostream& err;
    std::istream& in;
    // Standard input and output are a terminal: questions are asked there and
    // the transfer is one line that updates in place.
    bool terminal = false;
};

struct AnswerPolicy {
    // Answer the questions as a confirming user would.
    bool yes = false;
    // With `yes`: how often dialog 148 is answered "Wait" before "Cancel".
    int maxWaits = 2;
    bool json = false;
};

// The dialogs of a download as lines on the terminal, or JSON events.
// Questions are asked on the terminal, answered by the policy, or, with
// neither, answered as the Escape key would (2).
class TerminalDialogHost final : public DialogHost {
public:
    TerminalDialogHost(CliStreams& streams, const AnswerPolicy& policy);

    int RunMessageDialog(DialogId id) override;
    bool OpenProgressWindow(DialogId id) override;
    void DestroyProgressWindow(DialogId id) override;
    void ShowMessageBox(std::string_view caption, std::string_view text) override;
    void SetMainWindowEnabled(bool) override {}
    void ReportTransfer(std::int64_t sent, std::int64_t total) override;

    // Dialog 1 has opened: the card took the image and returns with its
    // factory settings.
    bool ImageStored() const { return imageStored_; }

private:
    int Answer(DialogId id);
    int AskOnTerminal(DialogId id);
    void ShowDialog(DialogId id);
    void EndProgressLine();

    CliStreams& streams_;
    AnswerPolicy policy_;
    int waitsGiven_ = 0;
    int lastPercent_ = -1;
    bool progressLineOpen_ = false;
    bool imageStored_ = false;
};

} // namespace nicfw::cli
