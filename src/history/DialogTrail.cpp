/*
 * Records the dialogs shown while forwarding every call to the wrapped host, so Clear must run
 * before each run whose trail is wanted.
 */
#include "history/DialogTrail.h"

namespace nicfw {

int DialogTrail::RunMessageDialog(DialogId id)
{
    shown_.push_back(static_cast<int>(id));
    lastMessage_ = static_cast<int>(id);
    return inner_.RunMessageDialog(id);
}

bool DialogTrail::OpenProgressWindow(DialogId id)
{
    // A progress window counts only once the inner host has really opened it.
    const bool opened = inner_.OpenProgressWindow(id);
    if (opened) {
        shown_.push_back(static_cast<int>(id));
        if (id == DialogId::DownloadComplete)
            imageStored_ = true;
    }
    return opened;
}

void DialogTrail::Clear()
{
    shown_.clear();
    lastMessage_ = 0;
    imageStored_ = false;
}

} // namespace nicfw
