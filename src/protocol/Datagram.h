#pragma once

#include <cstddef>
#include <cstdint>

namespace nicfw {

inline constexpr std::uint16_t kCardPort = 8450;
inline constexpr std::uint16_t kLocalPort = 8451;
// Receivers take at most this much of one datagram.
inline constexpr int kMaxDatagram = 500;

// The two bytes 0x21 0x03 (8451 in network order) that open a query and a
// settings write.
inline constexpr std::uint8_t kRequestPrefix[2] = {0x21, 0x03};
inline constexpr std::uint8_t kQueryDatagram[7] = {0x21, 0x03, 'H', 'B', 'M', 0x01, 0x00};
inline constexpr std::uint8_t kReplyMagic[3] = {'h', 'b', 'm'};

enum class Command : std::uint8_t {
    Query = 0x01,
    SettingsWrite = 0x02,
};

// A reply is at least 3 bytes long and begins with "hbm".
inline bool IsReply(const std::uint8_t* data, std::ptrdiff_t length)
{
    return length >= 3 && data[0] == kReplyMagic[0] && data[1] == kReplyMagic[1] && data[2] == kReplyMagic[2];
}

inline constexpr char TemporaryAddress[] = "11.22.33.44";

} // namespace nicfw
