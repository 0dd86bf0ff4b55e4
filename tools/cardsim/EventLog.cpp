#include "EventLog.h"

#include <fcntl.h>
#include <unistd.h>

namespace nicfw::cardsim {

bool EventLog::Open(const std::string& path)
{
    fd_.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    return fd_.Valid();
}

void EventLog::Write(const std::string& event, nlohmann::json fields)
{
    if (!fd_)
        return;
    fields["event"] = event;
    fields["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    const std::string line = fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // O_APPEND keeps each write in one piece; a short write on a full disk is
    // not worth retrying for a diagnostic log.
    [[maybe_unused]] const ssize_t written = ::write(fd_.Get(), line.data(), line.size());
}

} // namespace nicfw::cardsim
