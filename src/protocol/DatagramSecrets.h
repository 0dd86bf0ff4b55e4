#pragma once

#include "platform/Log.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nicfw {

// The value bytes of every item 0x17 (the card's scrambled secret) in a
// reply ("hbm" ...) or a settings write (0x21 0x03 "HBM" 0x02 ...), so that
// hex dumps can hide them. Scrambling is no protection: anyone can undo it.
// Other datagrams have none.
std::vector<HiddenRange> FindSecretItems(const std::uint8_t* data, std::size_t length);

// The datagram as files that leave the machine hold it (a trace): the
// bytes that FindSecretItems finds written as '*'.
std::vector<std::uint8_t> MaskSecretItems(const std::uint8_t* data, std::size_t length);

} // namespace nicfw
