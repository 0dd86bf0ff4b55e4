#pragma once

#include "protocol/CardParameters.h"

#include <cstdlib>
#include <cstring>

namespace nicfw::fuzz {

// A fuzz target's own check: abort, so that libFuzzer keeps the input.
inline void Require(bool condition)
{
    if (!condition)
        std::abort();
}

template <std::size_t N>
bool Terminated(const char (&text)[N])
{
    return std::memchr(text, 0, N) != nullptr;
}

// What every decode keeps for a record that was cleared once.
inline void RequireRecordInvariants(const CardParameters& r)
{
    Require(Terminated(r.cardName) && Terminated(r.text06) && Terminated(r.firmwareVersion) &&
            Terminated(r.name0F) && Terminated(r.text10) && Terminated(r.name15) && Terminated(r.scrambledText) &&
            Terminated(r.hardwareType));
    for (const auto& text : r.shortTexts)
        Require(Terminated(text));
    Require(r.spareText6[0] == 0 && r.spareText16[0] == 0 && r.spareByte == 0);
    Require(r.baudIndex >= 0 && r.baudIndex < kBaudRateRows);
    Require(r.has15 == 0 || r.has15 == 1);
    Require(r.hasHardwareType == 0 || r.hasHardwareType == 1);
    Require(r.hasF8 == 0 || r.hasF8 == 1);
}

} // namespace nicfw::fuzz
