#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace nicfw::cli {

// One JSON value on one line. Texts from nicfw.inf or a card may hold bytes
// that are not UTF-8; they are replaced rather than allowed to end the run.
inline std::string Dump(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace nicfw::cli
