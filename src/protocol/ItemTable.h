#pragma once

#include "protocol/CardParameters.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace nicfw {

// Tags of the items that replies and settings writes carry. Tags not listed
// have no action and are skipped by their length.
enum class ItemTag : std::uint8_t {
    MacAddress = 0x00,
    IpAddress = 0x01,
    BaudCode1 = 0x02,
    BaudCode2 = 0x03,
    BaudRate = 0x04,
    Mode05 = 0x05,
    Text06 = 0x06,
    CardName = 0x07,
    Option08 = 0x08,
    Option09 = 0x09,
    Option0A = 0x0A,
    Option0B = 0x0B,
    Option0C = 0x0C,
    Info0D = 0x0D,
    Info0E = 0x0E,
    Name0F = 0x0F,
    Text10 = 0x10,
    ShortText0 = 0x11,
    ShortText1 = 0x12,
    ShortText2 = 0x13,
    ShortText3 = 0x14,
    Name15 = 0x15,
    HardwareType = 0x16,
    ScrambledText = 0x17,
    Option18 = 0x18,
    Option19 = 0x19,
    SubnetMask = 0x1D,
    TextF6 = 0xF6,
    MacAddressFull = 0xF7,
    MacAddressTail = 0xF8,
    InfoF9 = 0xF9,
    HardwareTypeAlt = 0xFA,
    FirmwareVersion = 0xFB,
    InfoFC = 0xFC,
    InfoFD = 0xFD,
    Closing = 0xFE,
};

// Item layout: tag, length n, n value bytes.
inline constexpr int kItemHeaderSize = 2;

// Settings write: "HBM", command byte, items.
inline constexpr std::uint8_t kSettingsWriteMagic[3] = {'H', 'B', 'M'};
inline constexpr int kSettingsWriteHeaderSize = 4;
inline constexpr int kSettingsWriteItems = 24;

// Text limits: the most characters that decoding stores.
inline constexpr int kLongTextLimit = 48;
inline constexpr int kShortTextLimit = 32;
inline constexpr int kVersionLimit = 5;
inline constexpr int kTextF6Limit = 80;
inline constexpr int kScrambledLength = 32;

inline constexpr int kIpAddressSize = 4;
inline constexpr int kMacAddressSize = 6;
inline constexpr int kMacTailSize = 3;
inline constexpr int kBaudRateWireSize = 2; // written: low 16 bits
inline constexpr int kBaudRateReadSize = 4; // read: up to the whole 32 bits

// mode05 on the wire.
inline constexpr std::uint8_t kMode05Wire0 = 0x80;
inline constexpr std::uint8_t kMode05Wire1 = 0xFF;
inline constexpr std::uint8_t kMode05Wire2 = 0x00;

// Start byte of the chained XOR of item 0x17, shared with the card firmware.
inline constexpr std::uint8_t kScrambleStart = 0x5C;

// What an item does to the record when decoded, and how it is written.
enum class ItemRule {
    Byte,          // field takes the first value byte, whatever n says
    Fixed,         // field takes the first `size` value bytes, whatever n says
    Copy,          // field takes the first min(n, size) value bytes
    Text,          // text, limit `size`
    MacAddress,    // item 0x00: fixed 6 bytes into macAddress, leadByte the first; written as leadByte
    BaudRate,      // copy up to 4 bytes into baudRate's low end, then baudIndex
    Mode05,        // byte mapped through the mode05 wire values
    CardName,      // text, also into name0F and name15 unless their own items came first
    Name0F,        // text, sets the 0x0F marker
    Name15,        // text, sets the 0x15 marker and has15
    HardwareType,  // text, sets hasHardwareType
    MacTail,       // copy, sets hasF8
    Scrambled,     // descrambled copy of up to 32 bytes; written scrambled, always 32 bytes
    Closing,       // byte, then decoding stops
};

struct ItemRow {
    ItemTag tag;
    ItemRule rule;
    std::span<std::uint8_t> (*field)(CardParameters&);
    int size;     // byte count of Fixed/Copy/Scrambled rules, text limit of text rules
    bool written; // part of the settings write
};

// The one item table. Rows that are written stand first, in the order of the
// settings write.
extern const std::array<ItemRow, 36> kItemTable;

// The table row of `tag`, if the tag has an action.
const ItemRow* FindItem(std::uint8_t tag);

} // namespace nicfw
