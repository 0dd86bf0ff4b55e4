// The journal and holder files: written and read back the same, cut-short
// and foreign ones refused, and the entries a journal leaves to undo.
#include "netadmin/JournalText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nicfw::netadmin {
namespace {

using ::testing::HasSubstr;

// The fields appear in the session line in this order, as the expected text of
// ReadsBackWhatItWrote shows. The last field is the UTC time in its Z form.
const JournalHeader kHeader{"alice", 1000, 4242, 4200, "br0", 3, "2026-12-13T10:00:00Z"};
// The two MACs differ only in their last byte, so the neighbour checks can tell which value was
// kept and in what order.
constexpr MacBytes kFirstMac{0x02, 0, 0, 0x12, 0x34, 0x56};
constexpr MacBytes kSecondMac{0x02, 0, 0, 0x12, 0x34, 0x57};

// This builds a journal the way the writer appends one: the header text first, then one ChangeLine
// per change.
std::string Text(const std::vector<Change>& changes)
{
    std::string text = JournalHeaderText(kHeader);
    for (const Change& change : changes)
        text += ChangeLine(change);
    return text;
}

const std::vector<Change> kChanges = {
    {Change::Kind::AddRoute, {10, 77, 1, 20}, {10, 77, 0, 1}, {}},
    {Change::Kind::AddNeighbour, {11, 22, 33, 44}, {}, kFirstMac},
    {Change::Kind::AddNeighbour, {11, 22, 33, 44}, {}, kSecondMac},
    {Change::Kind::AddNeighbour, {10, 77, 1, 20}, {}, kFirstMac},
    {Change::Kind::DeleteNeighbour, {11, 22, 33, 44}, {}, {}},
};

TEST(JournalText, ReadsBackWhatItWrote)
{
    const std::string text = Text(kChanges);
    // The format is a magic line with its version, the session line, and then one change per line.
    // MACs are lower-case hex with colons, and a delete carries only the address.
    EXPECT_EQ(text, "nicfw-netadmin-journal 1\n"
                    "session alice 1000 4242 4200 br0 3 2026-12-13T10:00:00Z\n"
                    "add route 10.77.1.20 10.77.0.1\n"
                    "add neigh 11.22.33.44 02:00:00:12:34:56\n"
                    "add neigh 11.22.33.44 02:00:00:12:34:57\n"
                    "add neigh 10.77.1.20 02:00:00:12:34:56\n"
                    "del neigh 11.22.33.44\n");
    std::string why;
    // On failure, why receives the reason, which is shown as the assertion's message.
    const std::optional<Journal> journal = ParseJournal(text, &why);
    ASSERT_TRUE(journal) << why;
    EXPECT_EQ(journal->header, kHeader);
    EXPECT_EQ(journal->changes, kChanges);
}

// A write cut short by a crash leaves a last line without its newline: the
// lines before it still count.
TEST(JournalText, IgnoresALastLineWithoutItsNewline)
{
    const std::string text = Text(kChanges) + "add route 10.77.1.";
    // Passing nullptr for the reason is accepted. The unfinished "add route" fragment is dropped,
    // not reported.
    const std::optional<Journal> journal = ParseJournal(text, nullptr);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->changes, kChanges);
}

struct Foreign {
    const char* name;
    std::string text;
    const char* reason;
};

TEST(JournalText, RefusesWhatIsNotAWholeJournalOfThisVersion)
{
    const std::string header = JournalHeaderText(kHeader);
    const std::string magic = "nicfw-netadmin-journal 1\n";
    const Foreign cases[] = {
        {"empty", "", "not a journal of this version"},
        {"magic cut short", "nicfw-netadmin-jour", "not a journal of this version"},
        {"another version", "nicfw-netadmin-journal 2\n" + header.substr(magic.size()), "not a journal"},
        {"no session line", magic, "cut short before its session line"},
        {"session line cut short", magic + "session alice 1000", "cut short before its session line"},
        {"session line without index", magic + "session alice 1000 4242 4200 br0 2026-12-13T10:00:00Z\n",
         "its second line"},
        {"index zero", magic + "session alice 1000 4242 4200 br0 0 2026-12-13T10:00:00Z\n", "out of form"},
        {"bad interface", magic + "session alice 1000 4242 4200 -br0 3 2026-12-13T10:00:00Z\n", "out of form"},
        {"bad time", magic + "session alice 1000 4242 4200 br0 3 2026-12-13 10:00:00\n", "its second line"},
        {"unknown line", header + "add link 10.77.1.20\n", "line 3 is no change"},
        {"route without source", header + "add route 10.77.1.20\n", "line 3 is no change"},
        {"MAC in capitals", header + "add neigh 10.77.1.20 02:00:00:AB:CD:EF\n", "line 3 is no change"},
        {"delete with more", header + "del route 10.77.1.20 10.77.0.1\n", "line 3 is no change"},
        {"blank line", header + "\n", "line 3 is no change"},
    };
    // Each case must return no journal and give a reason that contains the expected words.
    for (const Foreign& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_FALSE(ParseJournal(c.text, &why));
        EXPECT_THAT(why, HasSubstr(c.reason));
    }
}

// What a journal leaves to undo: per entry, every value set since its last
// delete (an add that crashed before ip ran leaves the older one possible).
TEST(MadeEntries, KeepsEveryValueSinceTheLastDeleteInTheOrderFirstMade)
{
    MadeEntries made;
    for (const Change& change : kChanges)
        made.Apply(change);
    ASSERT_EQ(made.Entries().size(), 2u);
    EXPECT_TRUE(made.Entries()[0].route);
    EXPECT_EQ(made.Entries()[0].sources, (std::vector<Ipv4Bytes>{{10, 77, 0, 1}}));
    EXPECT_FALSE(made.Entries()[1].route);
    EXPECT_EQ(made.Entries()[1].address, (Ipv4Bytes{10, 77, 1, 20}));
    EXPECT_EQ(made.Neighbour({11, 22, 33, 44}), nullptr);

    // The first MAC is already held from kChanges, so the second MAC is appended after it. Adding
    // the first MAC again neither duplicates it nor moves it to the end.
    made.Apply({Change::Kind::AddNeighbour, {10, 77, 1, 20}, {}, kSecondMac});
    made.Apply({Change::Kind::AddNeighbour, {10, 77, 1, 20}, {}, kFirstMac});
    EXPECT_EQ(made.Neighbour({10, 77, 1, 20})->macs, (std::vector<MacBytes>{kFirstMac, kSecondMac}));
    // Once the route and then the neighbour of the last address are deleted, nothing is left to
    // undo.
    made.Apply({Change::Kind::DeleteRoute, {10, 77, 1, 20}, {}, {}});
    made.Apply({Change::Kind::DeleteNeighbour, {10, 77, 1, 20}, {}, {}});
    EXPECT_TRUE(made.Empty());
}

TEST(HolderText, ReadsBackWhatItWroteAndShowsItAsAWaitLine)
{
    const Holder known{"alice", 4200, Ipv4Bytes{10, 77, 1, 20}, kFirstMac, "2026-12-13T10:00:00Z"};
    // A holder whose name is not known carries the numeric user id in its place. It has no address
    // or MAC, which the text writes as "-".
    const Holder unknown{"1000", 4200, std::nullopt, std::nullopt, "2026-12-13T10:00:00Z"};
    EXPECT_EQ(HolderText(known), "nicfw-netadmin-holder 1\nalice 4200 10.77.1.20 02:00:00:12:34:56 2026-12-13T10:00:00Z\n");
    EXPECT_EQ(WaitLine(known), "wait alice 4200 10.77.1.20 02:00:00:12:34:56 2026-12-13T10:00:00Z");
    EXPECT_EQ(WaitLine(unknown), "wait 1000 4200 - - 2026-12-13T10:00:00Z");
    for (const Holder& holder : {known, unknown}) {
        const std::optional<Holder> back = ParseHolder(HolderText(holder), nullptr);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, holder);
    }
    // Refused forms are: empty text, a record without its final newline, a name split by a space
    // (one field too many), a line after the record, and a leading zero in the process number.
    for (const std::string bad : {"", "nicfw-netadmin-holder 1\nalice 4200 - - 2026-12-13T10:00:00Z",
                                  "nicfw-netadmin-holder 1\nal ice 4200 - - - 2026-12-13T10:00:00Z\n",
                                  "nicfw-netadmin-holder 1\nalice 4200 - - 2026-12-13T10:00:00Z\nmore\n",
                                  "nicfw-netadmin-holder 1\nalice 04200 - - 2026-12-13T10:00:00Z\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseHolder(bad, nullptr));
    }
}

TEST(JournalText, WritesTimesInUtc)
{
    // SinceText turns seconds since the epoch into UTC text ending in Z, so 0 gives the epoch
    // itself. ValidSince takes only that Z form, not a numeric offset.
    EXPECT_EQ(SinceText(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(SinceText(1797156000), "2026-12-13T10:00:00Z");
    EXPECT_TRUE(ValidSince("2026-12-13T10:00:00Z"));
    EXPECT_FALSE(ValidSince("2026-12-13T10:00:00+01"));
}

} // namespace
} // namespace nicfw::netadmin
