#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nicfw::pcapng {

// One packet of a capture, as an IPv4 packet (link-layer headers taken off).
struct CapturedPacket {
    std::int64_t microseconds = 0;    // since the epoch
    std::vector<std::uint8_t> data;   // from the IPv4 header on
    std::size_t originalLength = 0;   // on the wire, link-layer header taken off
    std::vector<std::string> comments;
};

struct Capture {
    std::vector<CapturedPacket> packets;
    // The section headers' comments: notes of a run that sent nothing.
    std::vector<std::string> sectionComments;
    // Empty when the file was read; else why it was refused, with the offset.
    std::string error;
};

// The largest file the reader takes in; a trace of one run is far smaller.
inline constexpr std::size_t kMaxCaptureFile = 256u << 20;

// Reads a pcapng file in either byte order: section headers, interface
// descriptions (raw IPv4, raw IP or Ethernet links) and enhanced or simple
// packet blocks; other blocks are skipped by their length. Refuses a file
// that is not pcapng, a block whose length is short, not a multiple of 4,
// runs past the end of the file or disagrees with its trailer, a packet
// that runs past its block or names an interface that was not described,
// and an interface of another link type. Never reads past a block.
Capture ReadPcapng(std::span<const std::uint8_t> file);

// The file at `path`, read whole and then as ReadPcapng does.
Capture ReadPcapngFile(const std::string& path);

} // namespace nicfw::pcapng
