#pragma once

#include "protocol/CardParameters.h"

#include <cstdint>
#include <vector>

namespace nicfw::cardsim {

struct ReplyOptions {
    std::uint8_t hardwareTypeTag = 0x16;   // 0x16 or 0xFA
    bool omitVersion = false;
    bool omitHardwareType = false;
    int padTo = 0;                          // pads the datagram after the closing item
};

// "hbm" and the card's full item list: 0x00 (MAC) first, then address, mask,
// baud items, the names and text settings, options, the scrambled text,
// reported-only items, hardware type, version, and the closing item 0xFE.
std::vector<std::uint8_t> BuildReply(const CardParameters& settings, const ReplyOptions& options);

} // namespace nicfw::cardsim
