#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nicfw::cardsim {

// Runs ip(8) with `args` (argv without the program name) and waits for it.
// No shell: the arguments reach ip exactly as given. Returns ip's exit
// status, or -1 when it could not be started.
int RunIp(const std::vector<std::string>& args);

// Gives the card's interface exactly `address`/`mask` (plus `extra`/32 when
// not empty) and an on-link default route, so the card reaches hosts on any
// subnet as it would through a LAN's router. 0 when every step worked.
int SetInterfaceAddress(const std::string& interface, const std::uint8_t address[4], const std::uint8_t mask[4],
                        const std::string& extra);

// Leading one bits of a mask; a hole ends the count.
int PrefixLength(const std::uint8_t mask[4]);

} // namespace nicfw::cardsim
