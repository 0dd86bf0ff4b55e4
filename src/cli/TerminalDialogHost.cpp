#include "cli/TerminalDialogHost.h"

#include "cli/DialogCatalog.h"
#include "cli/JsonOutput.h"

#include <istream>
#include <ostream>
#include <string>

namespace nicfw::cli {
namespace {

constexpr int kEscape = 2;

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
    return button == kEscape ? "Escape" : std::to_string(button);
}

} // namespace

TerminalDialogHost::TerminalDialogHost(CliStreams& streams, const AnswerPolicy& policy)
    : streams_(streams), policy_(policy)
{
}

void TerminalDialogHost::ShowDialog(DialogId id)
{
    EndProgressLine();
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
    if (!IsQuestion(id))
        return 1;
    if (policy_.yes) {
        if (id != DialogId::WaitMore)
            return 1;
        if (waitsGiven_ < policy_.maxWaits) {
            ++waitsGiven_;
            return 1;
        }
        return kEscape;
    }
    if (streams_.terminal)
        return AskOnTerminal(id);
    return kEscape;
}

int TerminalDialogHost::AskOnTerminal(DialogId id)
{
    const DialogText& dialog = LookUpDialog(id);
    for (;;) {
        streams_.out << "    ";
        for (const auto& [button, label] : dialog.buttons)
            streams_.out << '[' << button << "] " << label << "  ";
        streams_.out << "? " << std::flush;
        std::string reply;
        if (!std::getline(streams_.in, reply))
            return kEscape;
        for (const auto& [button, label] : dialog.buttons) {
            if (reply == std::to_string(button) || (!reply.empty() && label.rfind(reply, 0) == 0))
                return button;
        }
        if (reply.empty()) {
            // Enter takes the default button of the template.
            return id == DialogId::PowerCycleQuestion ? 2 : 1;
        }
    }
}

bool TerminalDialogHost::OpenProgressWindow(DialogId id)
{
    if (id == DialogId::DownloadComplete)
        imageStored_ = true;
    ShowDialog(id);
    return true;
}

void TerminalDialogHost::DestroyProgressWindow(DialogId id)
{
    EndProgressLine();
    if (policy_.json)
        streams_.out << Dump(nlohmann::json{{"event", "close"}, {"number", static_cast<int>(id)}}) << std::endl;
}

void TerminalDialogHost::ShowMessageBox(std::string_view caption, std::string_view text)
{
    EndProgressLine();
    if (policy_.json) {
        streams_.out << Dump(nlohmann::json{{"event", "messagebox"}, {"caption", caption}, {"text", text}})
                     << std::endl;
        return;
    }
    streams_.out << caption << ": " << OneLine(std::string(text)) << std::endl;
}

void TerminalDialogHost::ReportTransfer(std::int64_t sent, std::int64_t total)
{
    // One report per percent is plenty; a megabyte is 3,500 chunks.
    const int percent = total > 0 ? static_cast<int>(sent * 100 / total) : 100;
    if (percent == lastPercent_ && sent != total)
        return;
    lastPercent_ = percent;
    if (policy_.json) {
        streams_.out << Dump(nlohmann::json{{"event", "progress"}, {"sent", sent}, {"total", total}}) << std::endl;
        return;
    }
    if (!streams_.terminal)
        return;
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
