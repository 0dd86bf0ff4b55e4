/*
 * Parses session request lines and cuts the input stream into them. LineReader buffers the bytes
 * it is fed and hands out whole lines, ParseRequest checks one line against the four exact forms,
 * and RequestText writes a request back in the form ParseRequest accepts.
 */
#include "netadmin/RequestLine.h"

#include "netadmin/Words.h"

#include <vector>

namespace nicfw::netadmin {
namespace {

constexpr std::size_t kMaxWords = 3;

std::optional<Request> Refuse(std::string* why, const char* rule)
{
    if (why != nullptr)
        *why = rule;
    return std::nullopt;
}

} // namespace

std::optional<Request> ParseRequest(std::string_view line, std::string* why)
{
    // The limit counts the newline, so the line itself may be at most 127 bytes.
    if (line.size() + 1 > kMaxRequestLine)
        return Refuse(why, "a request line is at most 128 bytes");
    const std::optional<std::vector<std::string_view>> split = SplitWords(line);
    if (!split || split->empty())
        return Refuse(why, "a request is printable ASCII words separated by one space");
    const std::vector<std::string_view>& words = *split;
    if (words.size() > kMaxWords)
        return Refuse(why, "a request has at most 3 words");

    Request request;
    // Each verb fixes its word count. The count is checked only once the verb is known, so the
    // refusal can show that verb's form.
    std::size_t expected = 0;
    if (words[0] == "route") {
        request.verb = Request::Verb::Route;
        expected = 2;
    } else if (words[0] == "neigh") {
        request.verb = Request::Verb::Neigh;
        expected = 3;
    } else if (words[0] == "del-neigh") {
        request.verb = Request::Verb::DelNeigh;
        expected = 2;
    } else if (words[0] == "end") {
        request.verb = Request::Verb::End;
        expected = 1;
    } else {
        return Refuse(why, "unknown verb; the verbs are route, neigh, del-neigh and end");
    }
    if (words.size() != expected) {
        static const char* const kForms[] = {"the form is: route ADDRESS", "the form is: neigh ADDRESS MAC",
                                             "the form is: del-neigh ADDRESS", "the form is: end"};
        return Refuse(why, kForms[static_cast<int>(request.verb)]);
    }
    if (request.verb == Request::Verb::End)
        return request;

    const std::optional<Ipv4Bytes> address = ParseAddressWord(words[1]);
    if (!address)
        return Refuse(why, "the address is not an IPv4 address in dotted decimal without leading zeros");
    request.address = *address;
    if (request.verb == Request::Verb::Neigh) {
        // The std::string copy gives the word the terminating NUL that c_str needs.
        const std::optional<MacBytes> mac = ParseMacWithColons(std::string(words[2]).c_str());
        if (!mac)
            return Refuse(why, "the MAC is not written xx:xx:xx:xx:xx:xx in lower case");
        if (!UnicastMac(*mac))
            return Refuse(why, "the MAC is not a unicast MAC");
        request.mac = *mac;
    }
    return request;
}

std::string RequestText(const Request& request)
{
    switch (request.verb) {
    case Request::Verb::Route:
        return "route " + Ipv4Text(request.address);
    case Request::Verb::Neigh:
        return "neigh " + Ipv4Text(request.address) + " " + MacWithColons(request.mac);
    case Request::Verb::DelNeigh:
        return "del-neigh " + Ipv4Text(request.address);
    case Request::Verb::End:
        break;
    }
    // Both End and any value outside the enum give "end".
    return "end";
}

LineReader::Item LineReader::Next()
{
    // After an overlong line, bytes are dropped up to and including its newline. If no newline has
    // come yet, everything buffered goes and Next waits for more.
    if (discarding_) {
        const std::size_t newline = buffer_.find('\n');
        if (newline == std::string::npos) {
            buffer_.clear();
            return {};
        }
        buffer_.erase(0, newline + 1);
        discarding_ = false;
    }
    const std::size_t newline = buffer_.find('\n');
    if (newline == std::string::npos) {
        // Without a newline, fewer than 128 bytes may still become a line. At 128 or more none
        // can, so TooLong is reported at once and discarding starts.
        if (buffer_.size() < kMaxRequestLine)
            return {};
        buffer_.clear();
        discarding_ = true;
        return {Kind::TooLong, {}};
    }
    // Example: a newline at offset 127 makes 128 bytes with it, a 127-byte line; at offset 128 it
    // makes 129 and the line is refused.
    if (newline + 1 > kMaxRequestLine) {
        buffer_.erase(0, newline + 1);
        return {Kind::TooLong, {}};
    }
    Item item{Kind::Line, buffer_.substr(0, newline)};
    buffer_.erase(0, newline + 1);
    return item;
}

} // namespace nicfw::netadmin
