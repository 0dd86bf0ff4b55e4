#pragma once

#include <string>
#include <vector>

namespace nicfw::netadmin {

// What one command line of nicfw-netadmin asks for.
struct Arguments {
    enum class Verb { Usage, Check, Recover, Session } verb = Verb::Usage;
    // Session: the words as given; their values are checked when the
    // session starts, so that a bad one is still answered over the pipe.
    std::string interfaceName;
    std::string source; // "" when not given
    std::string problem; // Usage: one line for standard error
};

// The words after the program name: "check", "recover", or
// "session --interface IF [--source ADDR]" (the options in either order,
// each once). Anything else is Usage.
Arguments ParseArguments(const std::vector<std::string>& words);

} // namespace nicfw::netadmin
