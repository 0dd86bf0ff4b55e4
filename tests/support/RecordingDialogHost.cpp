/*
 * Fakes the dialog host for tests. Each call appends an Event to one ordered log, and
 * ReportTransfer updates the public last-sent fields. Message dialogs take their answer from a
 * per-dialog queue that Answer fills. Hooks registered with OnShow run after the event is logged
 * but before the queue is read, so a hook may still add answers for the dialog that is showing.
 */
#include "support/RecordingDialogHost.h"

#include <algorithm>

namespace nicfw::test {

void RecordingDialogHost::RunHook(DialogId id)
{
    const auto hook = hooks_.find(static_cast<int>(id));
    if (hook != hooks_.end())
        hook->second();
}

int RecordingDialogHost::RunMessageDialog(DialogId id)
{
    events_.push_back({Event::Message, static_cast<int>(id), {}});
    RunHook(id);
    // operator[] creates an empty queue for a dialog never answered, and an empty queue gives the
    // default answer 1.
    auto& queue = answers_[static_cast<int>(id)];
    if (queue.empty())
        return 1;
    const int answer = queue.front();
    queue.pop_front();
    return answer;
}

bool RecordingDialogHost::OpenProgressWindow(DialogId id)
{
    // A dialog listed by FailOpen is refused before anything is logged or its hook runs, so
    // Shown() never includes it.
    if (std::find(failOpen_.begin(), failOpen_.end(), static_cast<int>(id)) != failOpen_.end())
        return false;
    events_.push_back({Event::Open, static_cast<int>(id), {}});
    RunHook(id);
    return true;
}

void RecordingDialogHost::DestroyProgressWindow(DialogId id)
{
    events_.push_back({Event::Destroy, static_cast<int>(id), {}});
}

void RecordingDialogHost::ShowMessageBox(std::string_view caption, std::string_view text)
{
    events_.push_back({Event::Box, 0, std::string(caption) + ": " + std::string(text)});
}

void RecordingDialogHost::SetMainWindowEnabled(bool enabled)
{
    mainWindowEnabled = enabled;
    events_.push_back({enabled ? Event::Enable : Event::Disable, 0, {}});
}

void RecordingDialogHost::ReportTransfer(std::int64_t sent, std::int64_t total)
{
    lastSent = sent;
    lastTotal = total;
}

void RecordingDialogHost::ReportWait(DialogId id, int seconds, WaitLength length)
{
    // Stores the number of events logged so far. A test can then tell which dialog each announced
    // wait came after.
    waits_.push_back({static_cast<int>(id), seconds, length, events_.size()});
}

void RecordingDialogHost::Answer(DialogId id, std::vector<int> answers)
{
    auto& queue = answers_[static_cast<int>(id)];
    queue.insert(queue.end(), answers.begin(), answers.end());
}

std::vector<int> RecordingDialogHost::Shown() const
{
    // Keeps only Message and Open events. Destroy, Box, Enable and Disable entries are left out.
    std::vector<int> shown;
    for (const Event& event : events_) {
        if (event.kind == Event::Message || event.kind == Event::Open)
            shown.push_back(event.number);
    }
    return shown;
}

} // namespace nicfw::test
