#pragma once

#include "platform/Clock.h"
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
    // Standard error is a terminal: a long wait is one line there that
    // updates in place; otherwise each wait gets one plain line.
    bool errTerminal = false;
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
    // `clock` times the long waits; without it they are not shown.
    TerminalDialogHost(CliStreams& streams, const AnswerPolicy& policy, Clock* clock = nullptr);

    int RunMessageDialog(DialogId id) override;
    bool OpenProgressWindow(DialogId id) override;
    void DestroyProgressWindow(DialogId id) override;
    void ShowMessageBox(std::string_view caption, std::string_view text) override;
    void SetMainWindowEnabled(bool) override {}
    void ReportTransfer(std::int64_t sent, std::int64_t total) override;
    void ReportWait(DialogId id, int seconds, WaitLength length) override;
    // One line (a `wait` event with --json) per holder; Ctrl-C gives up.
    void ReportHostWait(const HostWait* wait) override;
    // Brings the line of a long wait up to the current second; the pump
    // calls it whenever a wait wakes.
    void Tick();

    // Dialog 1 has opened: the card took the image and returns with its
    // factory settings.
    bool ImageStored() const { return imageStored_; }

private:
    int Answer(DialogId id);
    int AskOnTerminal(DialogId id);
    void ShowDialog(DialogId id);
    void EndProgressLine();
    void DrawWaitLine();
    void EndWaitLine();
    std::int64_t SecondsSinceOpened() const;

    CliStreams& streams_;
    AnswerPolicy policy_;
    int waitsGiven_ = 0;
    int lastPercent_ = -1;
    bool progressLineOpen_ = false;
    bool imageStored_ = false;
    // The open progress window and its long wait.
    Clock* clock_ = nullptr;
    int openWindow_ = 0;
    std::int64_t openedMs_ = 0;
    std::int64_t expectedSeconds_ = 0; // from the window's opening
    WaitLength waitLength_ = WaitLength::Exactly;
    bool waitAnnounced_ = false;   // a plain line went out for this opening
    bool waitLineOpen_ = false;
    std::int64_t shownSecond_ = -1;
    std::size_t shownWidth_ = 0;
};

} // namespace nicfw::cli
