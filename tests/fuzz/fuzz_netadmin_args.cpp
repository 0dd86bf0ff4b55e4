// The privileged helper's command line: words split at NUL bytes. Whatever
// is taken is exactly one of the three commands, with the session's values
// copied from the words after their options; anything else is refused with
// one line.
#include "FuzzChecks.h"
#include "netadmin/Arguments.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace nicfw;
using netadmin::Arguments;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kMaxWords = 16;
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size && words.size() <= kMaxWords; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += static_cast<char>(data[i]);
    }
    const Arguments arguments = netadmin::ParseArguments(words);
    switch (arguments.verb) {
    case Arguments::Verb::Usage:
        fuzz::Require(!arguments.problem.empty() && arguments.problem.find('\n') == std::string::npos);
        return 0;
    case Arguments::Verb::Check:
        fuzz::Require(words == std::vector<std::string>{"check"});
        return 0;
    case Arguments::Verb::Recover:
        fuzz::Require(words == std::vector<std::string>{"recover"});
        return 0;
    case Arguments::Verb::Session:
        break;
    }
    fuzz::Require(words.front() == "session" && (words.size() == 3 || words.size() == 5));
    std::string interfaceName;
    std::string source;
    for (std::size_t i = 1; i + 1 < words.size(); i += 2) {
        fuzz::Require(words[i] == "--interface" || words[i] == "--source");
        (words[i] == "--interface" ? interfaceName : source) = words[i + 1];
    }
    fuzz::Require(arguments.interfaceName == interfaceName && arguments.source == source);
    return 0;
}
