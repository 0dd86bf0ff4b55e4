/*
 * Wraps a DialogHost so that traced calls forward to inner_ and also write a note through Note,
 * which does nothing without a trace sink. Message dialogs are noted before and after, so the
 * trace shows the dialog appearing and then its answer. Progress windows are noted after the
 * result is known, while message boxes and host waits are noted before being handed on.
 */
#include "trace/TracedDialogs.h"

#include <string>

namespace nicfw {
namespace {

// The dialog id is written as its integer value.
std::string Number(DialogId id)
{
    return std::to_string(static_cast<int>(id));
}

} // namespace

void TracedDialogs::Note(const std::string& text)
{
    if (trace_ != nullptr)
        trace_->Note(text);
}

int TracedDialogs::RunMessageDialog(DialogId id)
{
    Note("dialog " + Number(id));
    const int answer = inner_.RunMessageDialog(id);
    Note("dialog " + Number(id) + " answered " + std::to_string(answer));
    return answer;
}

bool TracedDialogs::OpenProgressWindow(DialogId id)
{
    const bool opened = inner_.OpenProgressWindow(id);
    Note("dialog " + Number(id) + (opened ? " opened" : " could not be opened"));
    return opened;
}

void TracedDialogs::DestroyProgressWindow(DialogId id)
{
    inner_.DestroyProgressWindow(id);
    Note("dialog " + Number(id) + " closed");
}

void TracedDialogs::ShowMessageBox(std::string_view caption, std::string_view text)
{
    Note("message box \"" + std::string(caption) + "\": " + std::string(text));
    inner_.ShowMessageBox(caption, text);
}

void TracedDialogs::ReportHostWait(const HostWait* wait)
{
    if (wait != nullptr)
        Note("waiting for the run of " + wait->user + " (pid " + wait->pid + "), which holds the host");
    else
        Note("no longer waiting for another run");
    inner_.ReportHostWait(wait);
}

} // namespace nicfw
