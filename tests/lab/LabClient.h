#pragma once

// A minimal host side for talking to simulated cards in the lab, written
// independently of the tool's own sockets so that the simulator is tested
// against the wire formats, not against the code that it will test.

#include "platform/UniqueFd.h"
#include "protocol/CardParameters.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nicfw::test {

struct ReceivedDatagram {
    std::vector<std::uint8_t> bytes;   // at most 2048 of them
    std::size_t wireLength = 0;        // the datagram's real length
    std::string from;
};

// UDP port 8451 with broadcast allowed.
class HostPort {
public:
    HostPort();
    bool Ok() const { return fd_.Valid(); }
    bool Send(const std::string& address, const std::uint8_t* data, std::size_t length);
    bool Query(const std::string& address);
    // Everything that arrives within `ms`.
    std::vector<ReceivedDatagram> Collect(int ms);
    // One query and the first "hbm" reply within `ms`, decoded into a cleared record.
    std::optional<CardParameters> Ask(const std::string& address, int ms = 1000);
    // Asks every `everyMs` until an answer comes or `timeoutMs` has passed.
    std::optional<CardParameters> AskUntilAnswer(const std::string& address, int timeoutMs, int everyMs = 250);

private:
    UniqueFd fd_;
};

// Settings write datagram for `settings`: 0x21 0x03 and the codec's encoding.
std::vector<std::uint8_t> SettingsWriteDatagram(CardParameters settings);

// One active-mode FTP session that stores `image` as tmp.bin, the way the
// tool's upload does: a command, one reply read, the next command.
struct FtpResult {
    bool completed = false;
    std::vector<std::string> replies;
};
FtpResult UploadImage(const std::string& address, const std::string& image);

// Connects to port 21 with receive timeouts of `timeoutMs`.
UniqueFd ConnectFtp(const std::string& address, int timeoutMs);

// ip(8) in this process's namespace, e.g. {"route", "replace", ...}; true on success.
bool Ip(const std::vector<std::string>& args);

std::string IpText(const std::uint8_t address[4]);
std::string MacColons(const std::uint8_t mac[6]);

} // namespace nicfw::test
