// The session's request lines and command line: what is taken, exactly,
// and the rule named for everything else.
#include "netadmin/Arguments.h"
#include "netadmin/RequestLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nicfw::netadmin {
namespace {

using ::testing::HasSubstr;

// Each bad line holds the text given to ParseRequest and a part of the rule that its reason must
// name.
struct BadLine {
    const char* name;
    std::string line;
    const char* rule;
};

// "too long" is 6 + 122 = 128 bytes, one more than the 127 that fit alongside a newline. "NUL" is
// the 16 characters of the route line, then a NUL and an x, 18 bytes in all. The hexadecimal case
// uses the del-neigh verb, so the address check is reached.
const BadLine kBadLines[] = {
    {"empty", "", "printable ASCII words separated by one space"},
    {"too long", "route " + std::string(122, '1'), "at most 128 bytes"},
    {"too many words", "neigh 10.77.1.20 02:00:00:12:34:56 now", "at most 3 words"},
    {"unknown verb", "link 10.77.1.20", "unknown verb"},
    {"verb in capitals", "ROUTE 10.77.1.20", "unknown verb"},
    {"old one-shot form", "route replace 10.77.1.20/32", "the form is: route ADDRESS"},
    {"route without address", "route", "the form is: route ADDRESS"},
    {"neigh without MAC", "neigh 10.77.1.20", "the form is: neigh ADDRESS MAC"},
    {"end with more", "end now", "the form is: end"},
    {"two spaces", "route  10.77.1.20", "separated by one space"},
    {"leading space", " route 10.77.1.20", "separated by one space"},
    {"trailing space", "route 10.77.1.20 ", "separated by one space"},
    {"tab", "route\t10.77.1.20", "separated by one space"},
    {"carriage return", "end\r", "separated by one space"},
    {"NUL", std::string("route 10.77.1.20\0x", 18), "printable ASCII"},
    {"high byte", "route 10.77.1.2\xc3\xa9", "printable ASCII"},
    {"with prefix", "route 10.77.1.20/32", "not an IPv4 address"},
    {"leading zero", "route 10.77.01.20", "not an IPv4 address"},
    {"three parts", "route 10.77.20", "not an IPv4 address"},
    {"five parts", "route 10.77.1.20.5", "not an IPv4 address"},
    {"a name", "route printer", "not an IPv4 address"},
    {"hexadecimal", "del-neigh 0x0a4d0114", "not an IPv4 address"},
    {"MAC in capitals", "neigh 10.77.1.20 02:00:00:AB:34:56", "lower case"},
    {"MAC with dashes", "neigh 10.77.1.20 02-00-00-12-34-56", "lower case"},
    {"short MAC", "neigh 10.77.1.20 02:00:00:12:34", "lower case"},
    {"MAC with one-digit byte", "neigh 10.77.1.20 2:00:00:12:34:56", "lower case"},
    {"multicast MAC", "neigh 10.77.1.20 01:00:5e:00:00:01", "not a unicast MAC"},
    {"broadcast MAC", "neigh 10.77.1.20 ff:ff:ff:ff:ff:ff", "not a unicast MAC"},
    {"zero MAC", "neigh 10.77.1.20 00:00:00:00:00:00", "not a unicast MAC"},
};

TEST(RequestLine, RefusesEachMalformedLineNamingTheRule)
{
    // Every line is refused, and the reason names its rule on a single line, with no newline
    // anywhere in it.
    for (const BadLine& bad : kBadLines) {
        SCOPED_TRACE(bad.name);
        std::string why;
        EXPECT_FALSE(ParseRequest(bad.line, &why));
        EXPECT_THAT(why, HasSubstr(bad.rule));
        EXPECT_EQ(why.find('\n'), std::string::npos);
    }
}

TEST(RequestLine, TakesTheFourFormsAndWritesThemBackTheSame)
{
    const std::string longest = "neigh 255.255.255.255 02:00:00:12:34:56"; // checked by the policy, not here
    // line is a std::string, so the C strings and longest.c_str() all become copies. Each of the
    // four verbs must be written back byte for byte by RequestText.
    for (const std::string line : {"route 10.77.1.20", "neigh 11.22.33.44 02:00:00:12:34:56",
                                   "del-neigh 11.22.33.44", "end", longest.c_str()}) {
        SCOPED_TRACE(line);
        std::string why;
        const std::optional<Request> request = ParseRequest(line, &why);
        ASSERT_TRUE(request) << why;
        EXPECT_EQ(RequestText(*request), line);
    }
    // The parsed request holds the verb and the raw address and MAC bytes, not the text.
    const std::optional<Request> neigh = ParseRequest("neigh 10.77.1.20 02:00:00:12:34:56", nullptr);
    ASSERT_TRUE(neigh);
    EXPECT_EQ(neigh->verb, Request::Verb::Neigh);
    EXPECT_EQ(neigh->address, (Ipv4Bytes{10, 77, 1, 20}));
    EXPECT_EQ(neigh->mac, (MacBytes{0x02, 0, 0, 0x12, 0x34, 0x56}));
}

// A line of 128 bytes with its newline is the longest taken; a longer one is
// reported once, and nothing of it is read as a request, however it is cut.
TEST(LineReader, ReportsATooLongLineOnceAndDropsItWhole)
{
    // 127 bytes plus the newline make 128, the longest line taken. The 200 bytes that follow
    // already pass the limit, so TooLong is reported before their newline arrives. After that,
    // None says there is nothing more until more input is fed.
    const std::string longest(127, 'x');
    LineReader reader;
    reader.Feed(longest + "\n" + std::string(200, 'y'));
    LineReader::Item item = reader.Next();
    EXPECT_EQ(item.kind, LineReader::Kind::Line);
    EXPECT_EQ(item.text, longest);
    EXPECT_EQ(reader.Next().kind, LineReader::Kind::TooLong);
    EXPECT_EQ(reader.Next().kind, LineReader::Kind::None);
    // The rest of the long line, up to its newline, is dropped: " end" is no request.
    reader.Feed(std::string(300, 'z') + " end\nend\n");
    item = reader.Next();
    EXPECT_EQ(item.kind, LineReader::Kind::Line);
    EXPECT_EQ(item.text, "end");
    EXPECT_EQ(reader.Next().kind, LineReader::Kind::None);

    LineReader fresh;
    fresh.Feed(std::string(128, 'x') + "\nend\nrou");
    EXPECT_EQ(fresh.Next().kind, LineReader::Kind::TooLong);
    item = fresh.Next();
    EXPECT_EQ(item.kind, LineReader::Kind::Line);
    EXPECT_EQ(item.text, "end");
    EXPECT_EQ(fresh.Next().kind, LineReader::Kind::None) << "a line without its newline is no request yet";
    fresh.Feed("te 10.77.1.20\n");
    item = fresh.Next();
    EXPECT_EQ(item.text, "route 10.77.1.20");
}

// Each case gives the expected verb and the option values. Both values are empty for every verb
// that takes no options.
struct CommandCase {
    const char* name;
    std::vector<std::string> words;
    Arguments::Verb verb;
    std::string interfaceName;
    std::string source;
};

// Only the exact words are taken: one option and one value per word, each option at most once, and
// --interface required before --source counts.
const CommandCase kCommands[] = {
    {"check", {"check"}, Arguments::Verb::Check, "", ""},
    {"recover", {"recover"}, Arguments::Verb::Recover, "", ""},
    {"session", {"session", "--interface", "br0"}, Arguments::Verb::Session, "br0", ""},
    {"session with source", {"session", "--interface", "br0", "--source", "10.77.0.1"}, Arguments::Verb::Session,
     "br0", "10.77.0.1"},
    {"options swapped", {"session", "--source", "10.77.0.1", "--interface", "br0"}, Arguments::Verb::Session, "br0",
     "10.77.0.1"},
    // Values are checked by the session, which answers every request with the reason.
    {"odd interface value", {"session", "--interface", "br0:1"}, Arguments::Verb::Session, "br0:1", ""},
    {"nothing", {}, Arguments::Verb::Usage, "", ""},
    {"unknown command", {"link", "del", "lo"}, Arguments::Verb::Usage, "", ""},
    {"old one-shot route", {"route", "replace", "10.77.1.20/32", "dev", "lo", "src", "127.0.0.1"},
     Arguments::Verb::Usage, "", ""},
    {"old one-shot neigh", {"neigh", "del", "10.77.1.20", "dev", "lo"}, Arguments::Verb::Usage, "", ""},
    {"check with more", {"check", "now"}, Arguments::Verb::Usage, "", ""},
    {"recover with more", {"recover", "--all"}, Arguments::Verb::Usage, "", ""},
    {"session alone", {"session"}, Arguments::Verb::Usage, "", ""},
    {"source without interface", {"session", "--source", "10.77.0.1"}, Arguments::Verb::Usage, "", ""},
    {"interface twice", {"session", "--interface", "br0", "--interface", "br1"}, Arguments::Verb::Usage, "", ""},
    {"option without value", {"session", "--interface"}, Arguments::Verb::Usage, "", ""},
    {"unknown option", {"session", "--interface", "br0", "--table", "5"}, Arguments::Verb::Usage, "", ""},
    {"option joined to value", {"session", "--interface=br0"}, Arguments::Verb::Usage, "", ""},
};

TEST(Arguments, TakesTheThreeCommandsAndNothingElse)
{
    for (const CommandCase& c : kCommands) {
        SCOPED_TRACE(c.name);
        // The problem text must be empty exactly for an accepted command, and it must stay on one
        // line.
        const Arguments arguments = ParseArguments(c.words);
        EXPECT_EQ(arguments.verb, c.verb);
        EXPECT_EQ(arguments.interfaceName, c.interfaceName);
        EXPECT_EQ(arguments.source, c.source);
        EXPECT_EQ(arguments.problem.empty(), c.verb != Arguments::Verb::Usage);
        EXPECT_EQ(arguments.problem.find('\n'), std::string::npos);
    }
}

} // namespace
} // namespace nicfw::netadmin
