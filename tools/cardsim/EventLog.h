#pragma once

#include "platform/UniqueFd.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace nicfw::cardsim {

// One JSON object per line, written whole with one write() so a reader that
// polls the file never sees half an event. Each line carries "event" and
// "ms", the milliseconds since the card started.
class EventLog {
public:
    bool Open(const std::string& path);
    void Write(const std::string& event, nlohmann::json fields = nlohmann::json::object());

private:
    UniqueFd fd_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace nicfw::cardsim
