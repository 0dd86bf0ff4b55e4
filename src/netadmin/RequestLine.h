#pragma once

#include "hostnet/HostCommands.h"

#include <optional>
#include <string>
#include <string_view>

namespace nicfw::netadmin {

// Bytes of one request line, its newline included.
inline constexpr std::size_t kMaxRequestLine = 128;

// One request of a session, parsed to bytes:
//   route ADDRESS        the /32 host route through the session's interface
//   neigh ADDRESS MAC    the permanent neighbour entry
//   del-neigh ADDRESS    removal of a neighbour entry the session made
//   end                  undo everything and end
struct Request {
    enum class Verb { Route, Neigh, DelNeigh, End };
    Verb verb = Verb::End;
    Ipv4Bytes address{};
    MacBytes mac{}; // Neigh only
};

// One line without its newline. nullopt with the rule it breaks in `why`
// (one line, none of the request's bytes) for anything but the four forms
// written exactly: single spaces, dotted decimal without leading zeros, a
// unicast MAC in lower case with colons.
std::optional<Request> ParseRequest(std::string_view line, std::string* why);

// The line of a request, as ParseRequest takes it.
std::string RequestText(const Request& request);

// Cuts a byte stream into request lines of at most kMaxRequestLine bytes.
// A longer line is reported once and its bytes up to the next newline are
// dropped, so nothing of it is ever read as a request. Bytes after the last
// newline at the end of the stream are no request.
class LineReader {
public:
    enum class Kind { None, Line, TooLong };
    struct Item {
        Kind kind = Kind::None;
        std::string text; // Line: without the newline
    };

    void Feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole line, or None until more bytes come.
    Item Next();

private:
    std::string buffer_;
    bool discarding_ = false;
};

} // namespace nicfw::netadmin
