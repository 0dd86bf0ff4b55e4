#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nicfw {

// The ports the PORT listener may bind, first to last. A fixed range lets a
// host firewall name the card's data connection in a rule.
struct DataPortRange {
    std::uint16_t first = 50100;
    std::uint16_t last = 50199;
    friend bool operator==(const DataPortRange&, const DataPortRange&) = default;
};

inline constexpr char kDataPortsVariable[] = "NICFW_DATA_PORTS";
inline constexpr DataPortRange kDefaultDataPorts{};

// "A-B" in decimal, 1024 <= A <= B <= 65535, nothing else (no sign, space or
// leading zero); nullopt otherwise.
std::optional<DataPortRange> ParseDataPorts(std::string_view text);

// NICFW_DATA_PORTS when set and valid; the default when unset or empty, and with a
// warning on standard error naming the variable when set and invalid.
DataPortRange DataPortsFromEnvironment();

} // namespace nicfw
