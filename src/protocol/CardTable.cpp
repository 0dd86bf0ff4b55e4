#include "protocol/CardTable.h"

#include <cstdio>

namespace nicfw {

namespace {
// Both forms fit in the 20 bytes that every caller provides.
constexpr std::size_t kTextRoom = 20;
} // namespace

void FormatIpText(const std::uint8_t address[4], char* out)
{
    std::snprintf(out, kTextRoom, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
}

void FormatMacText(const std::uint8_t mac[6], char* out)
{
    std::snprintf(out, kTextRoom, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

} // namespace nicfw
