/*
 * Turns the download workflow's dialogs into terminal output: each dialog becomes a numbered line
 * or a JSON event, and questions are answered by the policy, typed in on the terminal, or given
 * the Escape button. Two in-place lines share the terminal: transfer progress on standard output
 * and the long-wait counter on standard error. Every other output first closes both with
 * EndProgressLine() and EndWaitLine(), so no text lands in the middle of one. The open window's
 * opening time and expected end, set by OpenProgressWindow() and ReportWait(), drive the wait
 * line, which Tick() redraws when the second changes.
 */
#include "cli/TerminalDialogHost.h"

#include "cli/DialogCatalog.h"
#include "cli/JsonOutput.h"
#include "cli/ParameterListing.h"

#include <istream>
#include <ostream>
#include <string>

namespace nicfw::cli {
namespace {

// The button given to a question nobody answers, as the Escape key would answer it.
constexpr int kEscape = 2;
// Waits this long or shorter pass without a line of their own.
constexpr int kShortWaitSeconds = 2;

// Only these four dialogs wait for a choice; Answer() acknowledges every other one with 1 without
// asking.
bool IsQuestion(DialogId id)
{
    return id == DialogId::ConfirmDownload || id == DialogId::PowerCycleNotice
        || id == DialogId::PowerCycleQuestion || id == DialogId::WaitMore;
}

std::string ButtonLabel(const DialogText& dialog, int button)
{
    for (const auto& [id, label] : dialog.buttons) {
        if (id == button)
            return label;
    }
    // Falls back to a name for Escape, or to the bare number, when the dialog lists no such
    // button.
    return button == kEscape ? "Escape" : std::to_string(button);
}

} // namespace

TerminalDialogHost::TerminalDialogHost(CliStreams& streams, const AnswerPolicy& policy, Clock* clock)
    : streams_(streams), policy_(policy), clock_(clock)
{
}

void TerminalDialogHost::ShowDialog(DialogId id)
{
    EndProgressLine();
    EndWaitLine();
    const DialogText& dialog = LookUpDialog(id);
    const int number = static_cast<int>(id);
    if (policy_.json) {
        streams_.out << Dump(nlohmann::json{{"event", "dialog"},
                                       {"number", number},
                                       {"kind", dialog.isMessage ? "message" : "progress"},
                                       {"caption", dialog.caption},
                                       {"text", dialog.text}})
                     << std::endl;
        return;
    }
    streams_.out << '[' << number << "] ";
    if (!dialog.caption.empty())
        streams_.out << dialog.caption << ": ";
    streams_.out << OneLine(dialog.text) << std::endl;
}

int TerminalDialogHost::RunMessageDialog(DialogId id)
{
    ShowDialog(id);
    const int button = Answer(id);
    const DialogText& dialog = LookUpDialog(id);
    if (policy_.json) {
        streams_.out << Dump(nlohmann::json{{"event", "answer"}, {"number", static_cast<int>(id)}, {"button", button}})
                     << std::endl;
    } else if (IsQuestion(id)) {
        streams_.out << "    -> " << ButtonLabel(dialog, button) << std::endl;
    }
    // The window's "Detail" button has no terminal twin: its text follows at once.
    if (id == DialogId::CannotDownload)
        ShowDialog(DialogId::Detail);
    return button;
}

int TerminalDialogHost::Answer(DialogId id)
{
    // A dialog that is not a question needs no choice, so 1 is taken as the acknowledging button.
    if (!IsQuestion(id))
        return 1;
    // With --yes every question is confirmed except WaitMore, which is confirmed maxWaits times
    // over this host's life and then gets Escape; with maxWaits 2 the third WaitMore is cancelled.
    if (policy_.yes) {
        if (id != DialogId::WaitMore)
            return 1;
        if (waitsGiven_ < policy_.maxWaits) {
            ++waitsGiven_;
            return 1;
        }
        return kEscape;
    }
    // Without --yes and without a terminal nobody can answer, so Escape is taken.
    if (streams_.terminal)
        return AskOnTerminal(id);
    return kEscape;
}

int TerminalDialogHost::AskOnTerminal(DialogId id)
{
    const DialogText& dialog = LookUpDialog(id);
    // With --json standard output carries JSON lines only.
    std::ostream& prompt = policy_.json ? streams_.err : streams_.out;
    for (;;) {
        prompt << "    ";
        for (const auto& [button, label] : dialog.buttons)
            prompt << '[' << button << "] " << label << "  ";
        prompt << "? " << std::flush;
        std::string reply;
        // End of input counts as Escape, so a closed standard input cannot keep the prompt
        // looping.
        if (!std::getline(streams_.in, reply))
            return kEscape;
        if (reply.empty()) {
            // Enter takes the default button of the template.
            return id == DialogId::PowerCycleQuestion ? 2 : 1;
        }
        // A number or a whole label is one button; a prefix only when it
        // fits a single label ("C" fits both "Continue" and "Cancel").
        int byPrefix = 0;
        int prefixMatches = 0;
        for (const auto& [button, label] : dialog.buttons) {
            if (reply == std::to_string(button) || reply == label)
                return button;
            // rfind at position 0 is a starts-with test; an empty reply never gets here because it
            // returned above.
            if (label.rfind(reply, 0) == 0) {
                byPrefix = button;
                ++prefixMatches;
            }
        }
        // A reply that fits no button falls through and the prompt is shown again without a
        // message.
        if (prefixMatches == 1)
            return byPrefix;
        if (prefixMatches > 1)
            prompt << "    \"" << reply << "\" fits more than one button; type more of it." << std::endl;
    }
}

bool TerminalDialogHost::OpenProgressWindow(DialogId id)
{
    // Never reset, so ImageStored() stays true for the rest of this host's life.
    if (id == DialogId::DownloadComplete)
        imageStored_ = true;
    ShowDialog(id);
    openWindow_ = static_cast<int>(id);
    // Without a clock the opening time stays 0 and ReportWait() ignores this window.
    openedMs_ = clock_ != nullptr ? clock_->TickMs() : 0;
    // Each opening starts a fresh wait: the expected end and the one-plain-line flag are cleared.
    expectedSeconds_ = 0;
    waitAnnounced_ = false;
    return true;
}

void TerminalDialogHost::DestroyProgressWindow(DialogId id)
{
    // Only when the window being closed is the one that was opened: a last Tick() brings the wait
    // line to the final second before it is ended.
    if (openWindow_ == static_cast<int>(id)) {
        Tick();
        openWindow_ = 0;
    }
    EndWaitLine();
    EndProgressLine();
    if (policy_.json)
        streams_.out << Dump(nlohmann::json{{"event", "close"}, {"number", static_cast<int>(id)}}) << std::endl;
}

void TerminalDialogHost::ShowMessageBox(std::string_view caption, std::string_view text)
{
    EndProgressLine();
    EndWaitLine();
    if (policy_.json) {
        streams_.out << Dump(nlohmann::json{{"event", "messagebox"}, {"caption", caption}, {"text", text}})
                     << std::endl;
        return;
    }
    // The text can carry a file's own bytes (the image's name from nicfw.inf).
    streams_.out << caption << ": " << Printable(OneLine(std::string(text))) << std::endl;
}

void TerminalDialogHost::ReportTransfer(std::int64_t sent, std::int64_t total)
{
    // One report per percent is plenty; a megabyte is 3,500 chunks.
    const int percent = total > 0 ? static_cast<int>(sent * 100 / total) : 100;
    // Repeats of a percent are dropped, but the last chunk (sent == total) always reports, so the
    // line ends at the full size.
    if (percent == lastPercent_ && sent != total)
        return;
    lastPercent_ = percent;
    if (policy_.json) {
        streams_.out << Dump(nlohmann::json{{"event", "progress"}, {"sent", sent}, {"total", total}}) << std::endl;
        return;
    }
    // Plain output without a terminal leaves progress out; only JSON carries it then.
    if (!streams_.terminal)
        return;
    EndWaitLine();
    // The carriage return moves back to the start of the line so each report overwrites the last;
    // the line ends only in EndProgressLine().
    streams_.out << "\r    " << sent << " of " << total << " bytes sent (" << percent << "%)" << std::flush;
    progressLineOpen_ = true;
}

void TerminalDialogHost::EndProgressLine()
{
    if (progressLineOpen_) {
        streams_.out << std::endl;
        progressLineOpen_ = false;
    }
}

} // namespace nicfw::cli

namespace nicfw::cli {

std::int64_t TerminalDialogHost::SecondsSinceOpened() const
{
    // Whole seconds, rounded down: 2999 ms gives 2.
    return clock_ != nullptr ? (clock_->TickMs() - openedMs_) / 1000 : 0;
}

void TerminalDialogHost::ReportWait(DialogId id, int seconds, WaitLength length)
{
    // Only waits of the open window are timed; a report for another window, or one without a
    // clock, is ignored.
    if (clock_ == nullptr || openWindow_ != static_cast<int>(id))
        return;
    const std::int64_t elapsed = SecondsSinceOpened();
    // Measured from the window's opening: a 10 s wait reported 5 s in is expected to end at 15 s.
    expectedSeconds_ = elapsed + seconds;
    waitLength_ = length;
    const bool atMost = length == WaitLength::AtMost;
    if (policy_.json) {
        streams_.out << Dump(nlohmann::json{{"event", "wait"},
                                            {"number", openWindow_},
                                            {"elapsed", elapsed},
                                            {"expected", expectedSeconds_},
                                            {"atMost", atMost}})
                     << std::endl;
        return;
    }
    // JSON gets every wait, but plain output skips waits of kShortWaitSeconds or less.
    if (seconds <= kShortWaitSeconds)
        return;
    if (streams_.errTerminal) {
        EndProgressLine();
        waitLineOpen_ = true;
        shownSecond_ = -1;
        DrawWaitLine();
        return;
    }
    // One plain line per window: a log shows what the tool is waiting for.
    if (waitAnnounced_)
        return;
    waitAnnounced_ = true;
    streams_.err << "    [" << openWindow_ << "] waiting " << (atMost ? "at most " : "") << seconds << " s"
                 << std::endl;
}

void TerminalDialogHost::ReportHostWait(const HostWait* wait)
{
    if (wait == nullptr)
        return;
    if (policy_.json) {
        streams_.out << Dump(nlohmann::json{{"event", "wait"},
                                            {"for", "host"},
                                            {"user", Printable(wait->user)},
                                            {"pid", Printable(wait->pid)},
                                            {"address", Printable(wait->address)},
                                            {"mac", Printable(wait->mac)},
                                            {"since", Printable(wait->since)}})
                     << std::endl;
        return;
    }
    EndProgressLine();
    EndWaitLine();
    std::string card;
    // "-" marks an unknown field, which is left out of the sentence instead of being printed.
    if (wait->address != "-")
        card = " for the card " + Printable(wait->address) + (wait->mac != "-" ? " " + Printable(wait->mac) : "");
    streams_.err << "nicfw-cli: waiting: another run (user " << Printable(wait->user) << ", pid "
                 << Printable(wait->pid) << card << ", since " << Printable(wait->since)
                 << ") holds this host's routes to the cards; this run goes on when it ends (Ctrl-C gives up)"
                 << std::endl;
}

void TerminalDialogHost::Tick()
{
    // The pump calls this at every wake, but the line is redrawn only when the whole second has
    // changed.
    if (waitLineOpen_ && SecondsSinceOpened() != shownSecond_)
        DrawWaitLine();
}

void TerminalDialogHost::DrawWaitLine()
{
    shownSecond_ = SecondsSinceOpened();
    std::string line = "    [" + std::to_string(openWindow_) + "] " + std::to_string(shownSecond_) + " s";
    // Past the expected end only the elapsed time shows, for example "[7] 12 s" after an
    // expectation of 10 s.
    if (shownSecond_ <= expectedSeconds_)
        line += (waitLength_ == WaitLength::AtMost ? ", at most " : " of ") + std::to_string(expectedSeconds_) + " s";
    const std::size_t width = line.size();
    // Blank out what is left of a longer line before.
    if (width < shownWidth_)
        line.append(shownWidth_ - width, ' ');
    // The unpadded width is kept, because the next padding only has to cover text that is actually
    // visible.
    shownWidth_ = width;
    streams_.err << '\r' << line << std::flush;
}

void TerminalDialogHost::EndWaitLine()
{
    if (!waitLineOpen_)
        return;
    waitLineOpen_ = false;
    // Reset so the next wait line starts without padding.
    shownWidth_ = 0;
    streams_.err << std::endl;
}

} // namespace nicfw::cli
