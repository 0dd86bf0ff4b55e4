#include "transfer/DataPorts.h"

#include "platform/Log.h"

#include <cstdlib>
#include <string>

namespace nicfw {
namespace {

constexpr unsigned kLowest = 1024;
constexpr unsigned kHighest = 65535;

std::optional<unsigned> ParsePort(std::string_view text)
{
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < kLowest || value > kHighest)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<DataPortRange> ParseDataPorts(std::string_view text)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto first = ParsePort(text.substr(0, dash));
    const auto last = ParsePort(text.substr(dash + 1));
    if (!first || !last || *first > *last)
        return std::nullopt;
    return DataPortRange{static_cast<std::uint16_t>(*first), static_cast<std::uint16_t>(*last)};
}

DataPortRange DataPortsFromEnvironment()
{
    const char* value = std::getenv(kDataPortsVariable);
    if (value == nullptr || *value == '\0')
        return kDefaultDataPorts;
    if (const auto range = ParseDataPorts(value))
        return *range;
    LogFailure("ftp", "%s is not A-B with 1024 <= A <= B <= 65535; using %u-%u", kDataPortsVariable,
               static_cast<unsigned>(kDefaultDataPorts.first), static_cast<unsigned>(kDefaultDataPorts.last));
    return kDefaultDataPorts;
}

} // namespace nicfw
