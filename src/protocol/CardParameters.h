#pragma once

#include <array>
#include <cstdint>

namespace nicfw {

// The settings of one card, decoded from reply datagrams and encoded into
// settings writes. A plain value record: texts are zero-terminated bytes in
// fixed arrays, and no decode ever writes past a field.
struct CardParameters {
    std::uint8_t leadByte;
    std::uint8_t ipAddress[4];    // network order, first octet first
    std::uint8_t subnetMask[4];
    std::uint8_t baudCode1;
    std::uint8_t baudCode2;
    std::uint8_t spareByte;
    std::uint8_t option09;
    std::uint8_t option0C;
    std::uint8_t option08;
    std::uint8_t option0A;
    std::uint8_t option0B;
    std::uint8_t mode05;          // 0, 1 or 2 (wire 0x80, 0xFF, 0x00)
    std::uint8_t infoFC;
    std::uint8_t infoFE;
    std::uint8_t infoFD;
    std::uint8_t info0D;
    std::uint8_t info0E;
    std::int32_t baudRate;
    std::int32_t baudIndex;       // row of BaudRateTable
    char cardName[49];
    char text06[49];
    char spareText6[6];
    char spareText16[16];
    char firmwareVersion[6];
    std::uint8_t macAddress[6];
    char name0F[49];
    char text10[49];
    char shortTexts[4][33];
    char name15[49];
    std::int32_t has15;
    char scrambledText[33];       // plain form; scrambled on the wire
    char hardwareType[49];
    std::int32_t hasHardwareType;
    std::uint8_t option18;
    std::uint8_t option19;
    std::uint8_t infoF9;
    std::uint8_t hasF8;
    char textF6[80];              // may fill the field without a terminator
};

struct BaudRateRow {
    std::uint8_t code1;
    std::uint8_t code2;
    std::int32_t rate;
};

inline constexpr int kBaudRateRows = 9;
extern const std::array<BaudRateRow, kBaudRateRows> BaudRateTable;

// Largest settings write that EncodeSettingsWrite produces ("HBM" .. item 0x17).
inline constexpr int kMaxSettingsWrite = 482;
inline constexpr int kMinSettingsWrite = 114;

void ClearCardParameters(CardParameters& record);

// Applies the item list of one reply (the datagram after "hbm") to `record`.
void DecodeCardReply(CardParameters& record, const std::uint8_t* items, int length);

// Writes "HBM", 0x02 and the 24 settings items into `out` and returns their
// length. Rewrites the record's baud fields from its baudIndex first. `out`
// needs room for the result plus one byte.
int EncodeSettingsWrite(CardParameters& record, std::uint8_t* out);

// Chained XOR with the start byte shared with the card firmware.
void ScrambleText(std::uint8_t* dst, const std::uint8_t* src, int n);   // also writes dst[n] = 0
void DescrambleText(std::uint8_t* dst, const std::uint8_t* src, int n);

} // namespace nicfw

namespace nicfw {

// A settings write as it goes on the wire: 0x21 0x03, then the encoded items.
struct SettingsWriteDatagram {
    // The prefix, the longest write and the zero byte the encoder leaves after it.
    std::uint8_t bytes[2 + kMaxSettingsWrite + 1];
    int length;
};

// Encodes `record` (rewriting its baud fields, as EncodeSettingsWrite does).
SettingsWriteDatagram BuildSettingsWrite(CardParameters& record);

} // namespace nicfw
