#pragma once

#include "hostnet/HostCommands.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace nicfw::netadmin {

// The words of a line of the session's own texts (requests, journal, holder
// file): printable ASCII split at single spaces. nullopt for any other
// byte, or a space that is leading, trailing or doubled.
std::optional<std::vector<std::string_view>> SplitWords(std::string_view line);

// Dotted decimal exactly as Ipv4Text writes it.
std::optional<Ipv4Bytes> ParseAddressWord(std::string_view word);

// A decimal number of at most 10 digits, without a leading zero, that fits
// 32 bits.
std::optional<std::uint32_t> ParseNumberWord(std::string_view word);

} // namespace nicfw::netadmin
