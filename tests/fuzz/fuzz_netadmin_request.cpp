// A session's standard input, cut into lines as the session cuts it. Every
// line is refused with one line naming a rule, or taken as one of the four
// requests and written back byte for byte: nothing of a request is dropped,
// reinterpreted or longer than a line may be.
#include "FuzzChecks.h"
#include "netadmin/RequestLine.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace nicfw;
using netadmin::LineReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    LineReader reader;
    // Fed in two pieces, as reads may split it.
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    reader.Feed(input.substr(0, cut));
    std::size_t lines = 0;
    bool fedRest = false;
    for (;;) {
        const LineReader::Item item = reader.Next();
        if (item.kind == LineReader::Kind::None) {
            if (fedRest)
                break;
            reader.Feed(input.substr(cut));
            fedRest = true;
            continue;
        }
        ++lines;
        if (item.kind == LineReader::Kind::TooLong)
            continue;
        fuzz::Require(item.text.size() < netadmin::kMaxRequestLine && item.text.find('\n') == std::string::npos);
        std::string why;
        const std::optional<netadmin::Request> request = netadmin::ParseRequest(item.text, &why);
        if (!request) {
            fuzz::Require(!why.empty() && why.find('\n') == std::string::npos);
            continue;
        }
        fuzz::Require(netadmin::RequestText(*request) == item.text);
        if (request->verb == netadmin::Request::Verb::Neigh)
            fuzz::Require(UnicastMac(request->mac));
    }
    // Never more requests than newlines.
    std::size_t newlines = 0;
    for (const char c : input)
        newlines += c == '\n';
    fuzz::Require(lines <= newlines + 1);
    return 0;
}
