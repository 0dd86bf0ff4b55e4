#pragma once

#include "protocol/CardParameters.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace nicfw::cardsim {

enum class ImageMode { Auto, PowerCycle };

// Fault switches: each one makes the card misbehave in one way that the
// tool must survive.
struct CardFaults {
    bool neverSilent = false;        // a settings write takes effect without a quiet restart
    bool neverReturn = false;        // after a settings write it stays silent until a power cycle
    int repliesPerQuery = 1;         // "answer_twice" sets 2
    int ignoreWritesAfterImage = 0;  // this many settings writes after an image are logged, not taken
    bool oversizedReply = false;     // the reply is padded past 500 bytes
    bool junkBeforeReply = false;    // a datagram without "hbm" goes out first
    bool shortBeforeReply = false;   // a 2-byte datagram goes out first
    bool omitVersion = false;        // no item 0xFB
    bool omitHardwareType = false;   // no item 0x16 / 0xFA
    bool ftpCloseAfterGreeting = false;
    bool ftpSilent = false;          // accepts the connection, never says anything
    bool ignoreWriteBack = false;    // once it has taken an image, a settings write changes nothing
    // Another device answers unicast queries to 11.22.33.44 with this MAC.
    std::optional<std::array<std::uint8_t, 6>> otherCardMac;
    // An intruder: its replies give this address instead of its own.
    std::optional<std::array<std::uint8_t, 4>> claimedIp;
    // An intruder: sends its reply unasked to port 8451 of this address
    // every `sprayEveryMs`, as if answering queries meant for other cards.
    std::optional<std::array<std::uint8_t, 4>> sprayTo;
    int sprayEveryMs = 50;
};

struct CardConfig {
    // The card's settings as it boots with this file, in the codec's record.
    CardParameters settings{};
    // Tag of the hardware-type item: 0x16 or 0xFA.
    std::uint8_t hardwareTypeTag = 0x16;
    // Name that the card reports after a restart with factory settings.
    std::string factoryName = "NICFW-CARD";
    int restartSilenceMs = 1500;
    ImageMode imageMode = ImageMode::Auto;
    int imageRestartDelayMs = 2000;
    CardFaults faults;
    // A trace (nicfw --trace) whose card this one answers as; empty: none.
    std::string replayPath;
};

// Reads a key=value file ('#' starts a comment). Unknown keys, bad values and
// texts longer than their field are errors, so a typo in a test's card
// cannot pass unnoticed. `error` names the line.
std::optional<CardConfig> ParseCardConfig(const std::string& text, std::string& error);
std::optional<CardConfig> LoadCardConfig(const std::string& path, std::string& error);

// The record a card holds after a restart with factory settings: 11.22.33.44,
// mask 255.0.0.0, its own MAC, hardware type and the given version.
CardParameters FactorySettings(const CardConfig& config, const char* version);

bool ParseIpv4(const std::string& text, std::uint8_t out[4]);
bool ParseMac(const std::string& text, std::uint8_t out[6]);
std::string Ipv4Text(const std::uint8_t address[4]);
std::string MacText(const std::uint8_t mac[6]);   // colon form, as ip(8) writes it

} // namespace nicfw::cardsim
