#pragma once

#include "hostnet/HostCommands.h"

#include <string>
#include <string_view>
#include <vector>

namespace nicfw::netadmin {

inline constexpr char kConfFolder[] = "/etc/nicfw";
inline constexpr char kConfName[] = "netadmin.conf";

struct Prefix {
    Ipv4Bytes network{};
    int length = 32;
    bool Contains(const Ipv4Bytes& address) const;
    std::string Text() const; // "10.0.0.0/8"
    bool operator==(const Prefix&) const = default;
};

// Where a card's address may lie without an administrator's word: the
// private ranges and link-local.
const std::vector<Prefix>& DefaultRanges();

// The administrator's additions: "allow A.B.C.D/N" lines (the network
// address itself, N from 0 to 32), blank lines and "#" comments. Every
// other line is ignored with one line of `problems` naming it by number.
struct AllowLines {
    std::vector<Prefix> prefixes;
    std::vector<std::string> problems;
};
AllowLines ParseAllowLines(std::string_view text);

// Reads `path` (/etc/nicfw/netadmin.conf) when it is a regular file that
// root owns and neither group nor others may write, in a folder of the
// same kind; else nothing of it, with one line of `problems` saying why.
// A file that is not there is no problem.
AllowLines ReadAllowFile(const std::string& folder, const std::string& name);

} // namespace nicfw::netadmin
