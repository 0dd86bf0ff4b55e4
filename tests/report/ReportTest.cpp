/*
 * Tests the report feature end to end. A trace is built in memory as another tool might write it,
 * with a UDP card reply holding a secret item and a TCP packet beside it. It is written to a
 * scratch directory and run through MaskTraceFile, AssembleReport and PackReport. The helpers
 * unpack a gzip tar with libarchive and pick a member's text by name, so the checks read the
 * output the way an outside tool would. The checks cover four things: only the secret's bytes
 * change, masking a masked trace changes nothing, archive members are 0600, and the report keeps
 * the last history lines and says what it lacks.
 */
#include "history/HistoryEntry.h"
#include "protocol/FakeCard.h"
#include "report/MaskedTrace.h"
#include "report/Report.h"
#include "report/ReportArchive.h"
#include "trace/Ipv4Packet.h"
#include "trace/PcapngFormat.h"
#include "trace/PcapngReader.h"
#include "trace/PcapngWriter.h"
#include "transfer/ScratchDirectory.h"

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace nicfw {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ReplyBuilder;
using test::ScratchDirectory;

// Builds an IPv4 socket address with the port in network byte order. The result of inet_pton is
// ignored, so callers must pass a valid dotted address.
sockaddr_in Endpoint(const char* address, std::uint16_t port)
{
    sockaddr_in end{};
    end.sin_family = AF_INET;
    end.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &end.sin_addr);
    return end;
}

// The value every test searches for. No member or masked trace may still contain this exact run of
// 32 bytes.
const Bytes kSecret(32, 0x5A);

// A card reply whose item 0x17 carries kSecret. The masking tests expect only that item's value to
// turn into stars, with the MAC and name left as they are.
Bytes ReplyWithSecret()
{
    return ReplyBuilder().Mac({0x02, 0, 0, 0x12, 0x34, 0x56}).Name("OFFICE").Item(0x17, kSecret).End();
}

// True when needle occurs as one contiguous run in haystack. This is how the tests prove that no
// copy of kSecret survived.
bool Contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

void Append(Bytes& to, const std::vector<std::uint8_t>& block)
{
    to.insert(to.end(), block.begin(), block.end());
}

// A trace as another tool might have written it: the secret in clear.
Bytes TraceWithSecretInClear(Bytes& tcpPacket)
{
    // tcpPacket is an out-parameter, so a test can compare the second packet of the masked trace
    // byte for byte with what went in.
    Bytes file;
    // A section comment that the masked trace must carry over unchanged.
    Append(file, pcapng::SectionHeaderBlock("elsewhere", {"a note of the section"}));
    Append(file, pcapng::InterfaceDescriptionBlock(pcapng::kLinkTypeIpv4, "eth0"));
    const Bytes reply = ReplyWithSecret();
    // The UDP datagram goes from port 8450 to 8451 at one second. Its captured length is both
    // header sizes plus the reply, so the whole datagram is in the block. Its packet comment must
    // survive masking.
    Append(file, pcapng::EnhancedPacketBlock(
                     1'000'000, trace::BuildUdpPacket(Endpoint("10.77.1.20", 8450), Endpoint("10.77.0.1", 8451), reply,
                                                      reply.size(), 1),
                     trace::kIpv4HeaderSize + trace::kUdpHeaderSize + reply.size(), {"dialog 134"}));
    const std::string user = "USER (none)\r\n";
    // A TCP packet to port 21 carrying a text line. It is not a card datagram, so masking must
    // pass it through untouched.
    tcpPacket = trace::BuildTcpPacket(Endpoint("10.77.0.1", 40000), Endpoint("10.77.1.20", 21),
                                      {1, 1, trace::kTcpAck | trace::kTcpPsh}, Bytes(user.begin(), user.end()), 2);
    Append(file, pcapng::EnhancedPacketBlock(2'000'000, tcpPacket, tcpPacket.size(), {}));
    return file;
}

TEST(MaskedTrace, WritesTheSecretOfACardDatagramAsStarsAndKeepsEverythingElse)
{
    ScratchDirectory scratch;
    Bytes tcpPacket;
    scratch.Write("field.pcapng", TraceWithSecretInClear(tcpPacket));

    // The relative name is resolved in the scratch directory the test works in, where the trace
    // was just written.
    const MaskedTrace masked = MaskTraceFile("field.pcapng");
    ASSERT_EQ(masked.error, "");
    EXPECT_EQ(masked.packets, 2);
    // Both packets are read, but only the UDP card datagram counts as masked.
    EXPECT_EQ(masked.maskedDatagrams, 1);
    EXPECT_FALSE(Contains(masked.bytes, kSecret)) << "the secret left in clear";

    const pcapng::Capture again = pcapng::ReadPcapng(masked.bytes);
    ASSERT_EQ(again.error, "");
    ASSERT_EQ(again.packets.size(), 2u);
    EXPECT_THAT(again.sectionComments, testing::ElementsAre("a note of the section"));
    EXPECT_THAT(again.packets[0].comments, testing::ElementsAre("dialog 134"));
    EXPECT_EQ(again.packets[0].microseconds, 1'000'000);
    // The masked packet must still parse as IPv4 with a UDP payload, so the lengths in its headers
    // stay consistent.
    const auto udp = trace::ParseIpv4Packet(again.packets[0].data);
    ASSERT_TRUE(udp);
    // The expected payload is the original reply with exactly the kSecret run overwritten by '*'.
    // The length is the same, so a change to any other byte fails the comparison.
    const Bytes expected = [] {
        Bytes reply = ReplyWithSecret();
        const auto at = std::search(reply.begin(), reply.end(), kSecret.begin(), kSecret.end());
        std::fill(at, at + static_cast<std::ptrdiff_t>(kSecret.size()), '*');
        return reply;
    }();
    EXPECT_EQ(udp->payload, expected) << "only the secret's value changes";
    EXPECT_EQ(udp->sourcePort, 8450);
    // No checksum over bytes that were never sent.
    EXPECT_EQ(again.packets[0].data[trace::kIpv4HeaderSize + 6], 0);
    EXPECT_EQ(again.packets[0].data[trace::kIpv4HeaderSize + 7], 0);
    // The TCP packet is copied byte for byte, checksum included.
    EXPECT_EQ(again.packets[1].data, tcpPacket);

    // A masked trace masks to itself.
    scratch.Write("again.pcapng", masked.bytes);
    const MaskedTrace twice = MaskTraceFile("again.pcapng");
    // Stars are not taken as a secret, so nothing is counted as masked. Identical output bytes
    // show that blocks, options and comments round-trip exactly.
    EXPECT_EQ(twice.maskedDatagrams, 0);
    EXPECT_EQ(twice.bytes, masked.bytes);
}

TEST(MaskedTrace, RefusesWhatIsNotATraceWithTheReason)
{
    ScratchDirectory scratch;
    Bytes tcpPacket;
    const Bytes whole = TraceWithSecretInClear(tcpPacket);
    // A short file of text, which is not a pcapng section at all.
    scratch.Write("text.pcapng", Bytes{'h', 'e', 'l', 'l', 'o', '\n', 0, 0, 0, 0, 0, 0});
    // The full trace minus its last 10 bytes, so the final block ends before its stated length.
    scratch.Write("cut.pcapng", Bytes(whole.begin(), whole.end() - 10));
    // Each file name maps to a phrase the error must contain. missing.pcapng is never written.
    const std::map<std::string, std::string> cases{
        {"text.pcapng", "not a pcapng file"},
        {"cut.pcapng", "truncated"},
        {"missing.pcapng", "cannot open it"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        const MaskedTrace masked = MaskTraceFile(name);
        EXPECT_THAT(masked.error, testing::HasSubstr(reason));
        // On refusal no bytes come back at all, not even a partial trace.
        EXPECT_TRUE(masked.bytes.empty());
    }
}

// Reads a .tar.gz back with libarchive: name -> (mode, bytes).
std::map<std::string, std::pair<int, std::string>> Unpack(const Bytes& archiveBytes)
{
    std::map<std::string, std::pair<int, std::string>> members;
    archive* reader = archive_read_new();
    archive_read_support_filter_gzip(reader);
    archive_read_support_format_tar(reader);
    // EXPECT is used here because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(archive_read_open_memory(reader, archiveBytes.data(), archiveBytes.size()), ARCHIVE_OK);
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        // Each buffer is sized from the member's header, so an empty member gives an empty string.
        std::string bytes(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
        archive_read_data(reader, bytes.data(), bytes.size());
        // archive_entry_perm gives only the permission bits, which the tests compare with 0600.
        members[archive_entry_pathname(entry)] = {archive_entry_perm(entry), bytes};
    }
    archive_read_free(reader);
    return members;
}

// Returns a member's bytes as text, or "(missing)" when no member has that name. A missing member
// then fails the expectations that follow instead of ending the test.
std::string Text(const std::vector<ReportMember>& members, const std::string& name)
{
    for (const ReportMember& member : members) {
        if (member.name == name)
            return {member.bytes.begin(), member.bytes.end()};
    }
    return "(missing)";
}

TEST(ReportArchive, PacksPrivateMembersThatTarReadsBack)
{
    std::string error;
    // An empty member is included to check that a zero-length file still becomes an entry.
    const Bytes packed = PackReport({{"report.txt", {'h', 'i', '\n'}}, {"empty.txt", {}}}, 1'800'000'000, error);
    ASSERT_EQ(error, "");
    const auto members = Unpack(packed);
    ASSERT_EQ(members.size(), 2u);
    // Each member is packed owner-only, 0600, whatever its content.
    EXPECT_EQ(members.at("report.txt"), std::make_pair(0600, std::string("hi\n")));
    EXPECT_EQ(members.at("empty.txt"), std::make_pair(0600, std::string()));
}

TEST(ReportArchive, TheFileIsPrivateAndReplacesASymlinkWithoutFollowingIt)
{
    ScratchDirectory scratch;
    // The file the symlink points at. It must still read "kept" afterwards, which shows the write
    // replaced the link instead of writing through it.
    std::ofstream("target") << "kept";
    fs::create_symlink("target", "report.tar.gz");
    std::string error;
    ASSERT_TRUE(WritePrivateFile("report.tar.gz", {1, 2, 3}, error)) << error;
    EXPECT_FALSE(fs::is_symlink("report.tar.gz"));
    EXPECT_EQ(fs::file_size("report.tar.gz"), 3u);
    // Exactly owner read and write, that is 0600, with no group or other bits.
    EXPECT_EQ(fs::status("report.tar.gz").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream target("target");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "kept");
    // A missing parent folder fails, and the error carries the system's message text.
    EXPECT_FALSE(WritePrivateFile("no/such/folder/r.tar.gz", {1}, error));
    EXPECT_THAT(error, testing::HasSubstr("No such file"));
}

// A complete history entry whose only varying field is the name CARD<n>, so a test can tell which
// entries the report kept.
HistoryEntry Entry(int n)
{
    HistoryEntry entry;
    entry.time = "2026-12-13T02:40:00Z";
    entry.face = "cli";
    entry.action = "download";
    entry.mac = "02-00-00-00-00-01";
    entry.ip = "10.77.1.20";
    entry.name = "CARD" + std::to_string(n);
    entry.result = kHistoryResultComplete;
    return entry;
}

TEST(Report, HoldsTheLastHistoryLinesNicfwInfAndTheMaskedTraceAndSaysWhatIsMissing)
{
    ScratchDirectory scratch;
    Bytes tcpPacket;
    scratch.Write("field.pcapng", TraceWithSecretInClear(tcpPacket));
    ReportSources sources;
    sources.madeAt = "2026-12-13T20:00:00Z";
    sources.tracePath = "field.pcapng";
    // There are 60 entries, ten more than the report keeps, so CARD0 through CARD9 must be
    // dropped.
    for (int n = 0; n < 60; ++n)
        sources.history.push_back(Entry(n));
    sources.historyPath = "/state/history.jsonl";
    sources.description = "NEWVER=2.00\n";
    sources.folder = "/images";
    // The versions member is built from the given ip utility version line.
    sources.versions = VersionsText("ip utility, iproute2-6.1.0");
    sources.doctorJson = "{\"event\":\"summary\",\"exit\":0}\n";

    const Report report = AssembleReport(sources);
    ASSERT_EQ(report.error, "");
    std::vector<std::string> names;
    for (const ReportMember& member : report.members)
        names.push_back(member.name);
    // The member order is fixed: manifest first, then versions, doctor output, history, nicfw.inf
    // and the masked trace last.
    EXPECT_THAT(names, testing::ElementsAre("report.txt", "versions.txt", "doctor.json", "history.jsonl", "nicfw.inf",
                                            "trace.pcapng"));
    const std::string history = Text(report.members, "history.jsonl");
    // 50 newline-terminated lines remain, CARD10 through CARD59.
    EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 50);
    EXPECT_THAT(history, testing::HasSubstr("\"CARD10\""));
    // The quotes make the match exact, so only a name field equal to CARD9 counts.
    EXPECT_THAT(history, testing::Not(testing::HasSubstr("\"CARD9\"")));
    // versions.txt starts with "nicfw <version>", followed by a kernel line.
    EXPECT_THAT(Text(report.members, "versions.txt"), testing::ContainsRegex("^nicfw [0-9.]+\nkernel Linux "));
    EXPECT_THAT(Text(report.members, "versions.txt"), testing::HasSubstr("iproute2 ip utility, iproute2-6.1.0\n"));
    const std::string manifest = Text(report.members, "report.txt");
    EXPECT_THAT(manifest, testing::HasSubstr("the last 50 of 60 lines of /state/history.jsonl"));
    EXPECT_THAT(manifest, testing::HasSubstr("field.pcapng: 2 packets, 1 of them with a card's secret that is now masked"));
    // The secret may not appear in any member, not only in the trace.
    for (const ReportMember& member : report.members)
        EXPECT_FALSE(Contains(member.bytes, kSecret)) << member.name;

    // Without a trace or nicfw.inf, the report says so; a bad trace is refused.
    sources.tracePath.clear();
    // With no description, the manifest reports descriptionProblem together with the folder: "(no
    // nicfw.inf: <problem> in /images)".
    sources.description.reset();
    sources.descriptionProblem = "nicfw.inf cannot be opened as a regular file";
    const Report without = AssembleReport(sources);
    EXPECT_THAT(Text(without.members, "report.txt"),
                testing::HasSubstr("(no nicfw.inf: nicfw.inf cannot be opened as a regular file in /images)"));
    EXPECT_THAT(Text(without.members, "report.txt"), testing::HasSubstr("(no trace: "));
    // Without a trace and nicfw.inf, four members remain.
    EXPECT_EQ(without.members.size(), 4u);

    // A file given as the trace that holds JSON makes the whole report fail with no members,
    // instead of a report shipped without its trace.
    sources.tracePath = "history.jsonl-not-a-trace";
    std::ofstream(sources.tracePath) << "{}\n";
    const Report refused = AssembleReport(sources);
    EXPECT_THAT(refused.error, testing::HasSubstr("history.jsonl-not-a-trace is not a trace nicfw can read: "));
    EXPECT_TRUE(refused.members.empty());
}

} // namespace
} // namespace nicfw
