#pragma once

#include "netadmin/IpRunner.h"
#include "netadmin/RunFolder.h"

#include <functional>
#include <string>

namespace nicfw::netadmin {

// Undoes the journals of dead sessions in the run folder (a journal whose
// lock can be taken), all but `own`: each entry's last state, only while
// the host still holds exactly what that session made, then the journal
// goes. A journal that is cut short before its session line, of another
// format or version, not root's, not a regular file, or that names an
// interface whose index has another name now, is left alone. Every entry
// undone, already gone or left alone, and every journal left alone, is one
// line to `say`. False when an undo failed (that journal stays).
bool RecoverDeadJournals(const RunFolder& folder, const std::string& own, const IpRunner& ip,
                         const std::function<void(const std::string&)>& say);

} // namespace nicfw::netadmin
