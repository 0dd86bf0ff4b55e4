#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nicfw {

// A trace as a report carries it: every packet written again as raw IPv4,
// with the value of each secret item (0x17) of a card datagram written as
// '*', whatever the file held. nicfw's own traces are masked already; a
// trace from elsewhere, or one edited by hand, may not be.
struct MaskedTrace {
    std::vector<std::uint8_t> bytes;
    int packets = 0;
    int maskedDatagrams = 0;   // datagrams that held a secret in clear
    std::string error;         // why the file was refused; bytes empty then
};

MaskedTrace MaskTraceFile(const std::string& path);

} // namespace nicfw
