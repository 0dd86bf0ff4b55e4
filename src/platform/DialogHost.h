#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nicfw {

// Dialog template numbers of a download, as the resources name them.
enum class DialogId : int {
    DownloadComplete = 1,
    ConfirmDownload = 132,
    Downloading = 133,
    GettingInformation = 134,
    ParameterError = 138,
    RestoreComplete = 139,
    DownloadFailed = 140,
    CannotDownload = 141,
    PowerCycleWait = 143,
    PowerCycleNotice = 144,
    DownloadStopped = 145,
    PowerCycleQuestion = 147,
    WaitMore = 148,
    RestartWait = 149,
    Restoring = 150,
    Detail = 155,
    ResponseError = 156,
    CommandFailure = 158,
};

// Progress windows that never close before 5 seconds after they opened.
constexpr bool IsTimedProgressWindow(DialogId id)
{
    return id == DialogId::GettingInformation || id == DialogId::PowerCycleWait
        || id == DialogId::RestartWait || id == DialogId::Restoring;
}

// How a long wait under a progress window ends: after its time, or at the
// latest then, when the card's answer ends it sooner.
enum class WaitLength { Exactly, AtMost };

// Another run holds this host's routes to the cards (one run per host at a
// time); this run waits for it. As the route helper names the holder.
struct HostWait {
    std::string user;
    std::string pid;     // of the holder's program
    std::string address; // the holder's card, or "-" while unknown
    std::string mac;
    std::string since;   // ISO 8601 UTC
};

// How the core reaches the user. The Qt face shows real dialogs built from
// the templates, the command-line face writes lines and asks on the terminal,
// tests record the numbers and answer as scripted.
class DialogHost {
public:
    virtual ~DialogHost() = default;
    // Runs message dialog `id` modally; 1 or 2 (2 also for Escape).
    virtual int RunMessageDialog(DialogId id) = 0;
    // Creates modeless progress window `id`; false when it cannot be created.
    virtual bool OpenProgressWindow(DialogId id) = 0;
    // Destroys progress window `id` at once (the 5-second rule is ProgressWindow's).
    virtual void DestroyProgressWindow(DialogId id) = 0;
    // A message box with a single OK button, owned by the main window.
    virtual void ShowMessageBox(std::string_view caption, std::string_view text) = 0;
    virtual void SetMainWindowEnabled(bool enabled) = 0;
    // Bytes of the image sent so far, for the bar of dialog 133.
    virtual void ReportTransfer(std::int64_t sent, std::int64_t total) = 0;
    // A wait of `seconds` begins now under open progress window `id`, so a
    // face can show that the tool is working. Reporting only: the wait is
    // the same whatever the face does.
    virtual void ReportWait(DialogId /*id*/, int /*seconds*/, WaitLength /*length*/) {}
    // The run waits for another one that holds the host (`wait`), or no
    // longer does (nullptr). Reporting only, like ReportWait.
    virtual void ReportHostWait(const HostWait* /*wait*/) {}
    // Asked while the run waits for the host: true once the user gave up.
    virtual bool HostWaitCancelled() { return false; }
};

} // namespace nicfw
