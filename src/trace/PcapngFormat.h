#pragma once

#include <cstddef>
#include <cstdint>

namespace nicfw::pcapng {

// The pcapng blocks and options this tool writes and reads. Every block:
// type (4 bytes), total length (4), body, total length again (4); lengths
// count the whole block and are multiples of 4.
enum class BlockType : std::uint32_t {
    InterfaceDescription = 0x00000001,
    SimplePacket = 0x00000003,
    EnhancedPacket = 0x00000006,
    SectionHeader = 0x0A0D0D0A,
};

inline constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
inline constexpr std::uint16_t kMajorVersion = 1;
inline constexpr std::uint16_t kMinorVersion = 0;

inline constexpr std::size_t kBlockHeaderSize = 8;   // type, total length
inline constexpr std::size_t kBlockTrailerSize = 4;  // total length
inline constexpr std::size_t kMinBlockSize = kBlockHeaderSize + kBlockTrailerSize;
// Section header body: magic, major, minor, section length (64 bits).
inline constexpr std::size_t kSectionHeaderBody = 16;
// Interface description body: link type, reserved, snap length.
inline constexpr std::size_t kInterfaceBody = 8;
// Enhanced packet body: interface, timestamp high and low, captured and original length.
inline constexpr std::size_t kEnhancedPacketBody = 20;
// Simple packet body: original length.
inline constexpr std::size_t kSimplePacketBody = 4;

// Options: code (2 bytes), length (2), value padded to 4.
inline constexpr std::uint16_t kOptEnd = 0;
inline constexpr std::uint16_t kOptComment = 1;
inline constexpr std::uint16_t kShbUserApplication = 4;
inline constexpr std::uint16_t kIfName = 2;
inline constexpr std::uint16_t kIfTsResolution = 9;

// Link types: raw IPv4 (what this tool writes), and two it also reads.
inline constexpr std::uint16_t kLinkTypeEthernet = 1;
inline constexpr std::uint16_t kLinkTypeRaw = 101;
inline constexpr std::uint16_t kLinkTypeIpv4 = 228;

inline constexpr std::size_t PaddedTo4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

} // namespace nicfw::pcapng
