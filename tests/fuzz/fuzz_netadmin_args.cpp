// The privileged helper's arguments: words split at NUL bytes. Whatever is
// accepted must build an ip command line that reads back as the same change,
// with no word that ip could take for an option.
#include "FuzzChecks.h"
#include "netadmin/Netadmin.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace nicfw;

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
    const netadmin::Request request = netadmin::ParseArguments(words);
    if (request.kind == netadmin::Request::Kind::Refused) {
        fuzz::Require(!request.reason.empty());
        return 0;
    }
    if (request.kind == netadmin::Request::Kind::Check) {
        fuzz::Require(words.size() == 1 && words[0] == "check");
        return 0;
    }
    const CommandLine command = HostChangeCommand(request.change);
    fuzz::Require(!command.empty() && command.front() == "ip");
    const CommandLine after(command.begin() + 1, command.end());
    fuzz::Require(after == words); // nothing of the input is dropped or reinterpreted
    for (const std::string& word : after)
        fuzz::Require(!word.empty() && word.front() != '-' && word.find_first_of(" \t\n") == std::string::npos);
    const std::optional<HostChange> again = ParseHostChange(after);
    fuzz::Require(again && again->kind == request.change.kind && again->address == request.change.address
                  && again->interfaceName == request.change.interfaceName);
    return 0;
}
