#pragma once

#include <array>
#include <cstdint>

namespace nicfw {

// One discovered card, as the list shows it.
struct CardEntry {
    char ipText[20];
    char name[49];
    char firmwareVersion[6];
    char macText[20];
};

inline constexpr int kCardTableRows = 32;
using CardTable = std::array<CardEntry, kCardTableRows>;

// The datagrams that one discovery accepted, with the address each came from.
inline constexpr int kReplySlots = 64;
struct ReplyStore {
    std::uint8_t replyBuffers[kReplySlots][500];
    std::int16_t replyLengths[kReplySlots];
    std::uint8_t replySenders[kReplySlots][4];
};

// Dotted decimal, no leading zeros. `out` holds at least 20 bytes.
void FormatIpText(const std::uint8_t address[4], char* out);
// Six lower-case two-digit hex bytes joined by hyphens. `out` holds at least 20 bytes.
void FormatMacText(const std::uint8_t mac[6], char* out);

} // namespace nicfw
