/*
 * Tests the settings backup module. One test sends a fake card's replies through the real read,
 * write and backup code and checks that a restore from the backup sends the download's write-back
 * datagram byte for byte. Others check what the JSON names and hides, which damaged or foreign
 * files ParseBackup refuses and with what one-line reason, and the size limit on backup files. The
 * rest cover file naming, permissions and never overwriting, a symlinked folder being refused, and
 * the order of listing and of the newest lookup. Edited and HexOf build the damaged inputs from
 * one whole backup.
 */
#include "backup/SettingsBackup.h"
#include "protocol/CardSettings.h"
#include "protocol/Datagram.h"
#include "protocol/FakeCard.h"
#include "support/MountNamespace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

namespace nicfw::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A fixed save time, so file names and the savedAt text are the same on every run.
constexpr std::int64_t kSavedAt = 1797157500; // 2026-12-13T10:25:00Z

// A card's reply with every kind of item the write-back carries, the secret
// among them, no subnet mask (so the write-back's mask is the fixed-up one)
// and a baud rate that names a row of the table.
Bytes Scrambled(const char* secret)
{
    // The secret is placed in a zeroed 32-byte buffer; the scrambled buffer has one byte more than
    // the 32 that are kept.
    std::uint8_t plain[32] = {};
    std::memcpy(plain, secret, std::strlen(secret));
    std::uint8_t wire[33];
    ScrambleText(wire, plain, 32);
    return Bytes(wire, wire + 32);
}

// The order and set of items here are what the round-trip and naming tests below check against.
Bytes RichReply()
{
    return ReplyBuilder()
        .Mac({0x02, 0x00, 0x00, 0x12, 0x34, 0x56})
        .Ip(192, 168, 7, 20)
        .Item(0x04, {0x80, 0x25})
        .Item(0x05, {0xFF})
        .Text(0x06, "text six")
        .Name("PRINTER-7")
        .Item(0x08, {1})
        .Item(0x09, {2})
        .Item(0x0A, {3})
        .Item(0x0B, {4})
        .Item(0x0C, {5})
        .Item(0x18, {6})
        .Item(0x19, {7})
        .Text(0x10, "ten")
        .Text(0x11, "short one")
        .Text(0x14, "short four")
        .Text(0x15, "fifteen")
        .Item(0x17, Scrambled("hunter2-secret"))
        .HardwareType("TYPEA")
        .Version("1.02")
        .End();
}

// Builds the JSON with fixed facts: save time, tool version "1.0" and new version "1.03".
std::string BackupText(const ReplyDatagrams& replies)
{
    return BackupJson(replies, DecodedReplies(replies), BackupFacts{kSavedAt, "1.0", "1.03"});
}

// The bytes the record would be written as, for comparing against what the fake card received.
Bytes WriteBytes(CardParameters record)
{
    const SettingsWriteDatagram write = BuildSettingsWrite(record);
    return Bytes(write.bytes, write.bytes + write.length);
}

// The download reads the card, fixes the mask up after the reset and writes
// back to 11.22.33.44; the backup of what it read, as text and back, must
// give the same datagram byte for byte, and a restore sends exactly that.
TEST(SettingsBackupRoundTrip, RebuildsTheDownloadsWriteBackByteForByte)
{
    FakeClock clock;
    FakePump pump{clock};
    Services services{clock, pump};
    PrivateLan lan;
    NICFW_REQUIRE_LAN(lan);
    // Each case is a list of the datagrams the fake card sends back to one query.
    const std::vector<ReplyDatagrams> cases = {
        {RichReply()},
        {CardReply(3)},
        // Two datagrams to one query: the later one's items win in both.
        {RichReply(), ReplyBuilder().Mac({0x02, 0x00, 0x00, 0x12, 0x34, 0x56}).Ip(10, 9, 8, 7).Name("LATER").End()},
    };
    for (const ReplyDatagrams& sent : cases) {
        SCOPED_TRACE(sent.size());
        // A fresh card per case answers only queries, with the case's datagrams; every other
        // request gets no reply.
        FakeCard card(pump, clock, "0.0.0.0", [&](const CardRequest& request) {
            return IsQuery(request.bytes) ? std::vector<Bytes>(sent.begin(), sent.end()) : std::vector<Bytes>{};
        });
        ASSERT_TRUE(card.Ok());
        CardParameters saved;
        ClearCardParameters(saved);
        ReplyDatagrams received;
        // The read must succeed and keep the replies exactly as sent, in the same order.
        ASSERT_EQ(ReadCardSettings(services, "127.0.0.1", saved, received), 1);
        EXPECT_EQ(received, sent);
        // These two calls do what the download does after the reset; the write becomes the card's
        // second request.
        AdjustRestoreAddress(saved);
        WriteCardSettings(services, saved);

        // The backup is built, without a new version, from what the read received and decoded,
        // then parsed back as text.
        const BackupRead read = ParseBackup(BackupJson(received, DecodedReplies(received), BackupFacts{kSavedAt, "1.0", ""}));
        ASSERT_TRUE(read.backup) << read.reason;
        CardParameters restored = WriteBackRecord(*read.backup);
        // The restore writes the rebuilt record to the card's own address and becomes the third
        // request.
        WriteCardSettingsTo(services, "127.0.0.1", restored);

        // Exactly the query, the download's write-back and the restore's write.
        ASSERT_EQ(card.Requests().size(), 3u);
        EXPECT_TRUE(IsSettingsWrite(card.Requests()[1].bytes));
        EXPECT_EQ(card.Requests()[1].destination, "11.22.33.44");
        EXPECT_EQ(card.Requests()[2].destination, "127.0.0.1");
        // The restore must send exactly what the download sent.
        EXPECT_EQ(card.Requests()[2].bytes, card.Requests()[1].bytes);
        // The record rebuilt from the backup must also produce the download's datagram when built
        // directly.
        EXPECT_EQ(WriteBytes(WriteBackRecord(*read.backup)), card.Requests()[1].bytes);
    }
}

TEST(SettingsBackup, NamesTheCardAndKeepsTheSecretScrambled)
{
    const std::string text = BackupText({RichReply()});
    const json document = json::parse(text);
    EXPECT_EQ(document["format"], "nicfw-settings-backup");
    EXPECT_EQ(document["version"], 1);
    EXPECT_EQ(document["mac"], "02-00-00-12-34-56");
    EXPECT_EQ(document["ip"], "192.168.7.20");
    EXPECT_EQ(document["name"], "PRINTER-7");
    EXPECT_EQ(document["firmwareVersion"], "1.02");
    EXPECT_EQ(document["hardwareType"], "TYPEA");
    EXPECT_EQ(document["savedAt"], "2026-12-13T10:25:00Z");
    EXPECT_EQ(document["toolVersion"], "1.0");
    EXPECT_EQ(document["newVersion"], "1.03");
    ASSERT_EQ(document["replies"].size(), 1u);
    EXPECT_EQ(document["replies"][0].get<std::string>().substr(0, 6), "68626d");
    // The scrambled item is shown only as set, not by its value.
    EXPECT_EQ(document["fields"]["scrambledText"], "(set)");
    // The secret's plain form appears nowhere in the file.
    EXPECT_STREQ(DecodedReplies({RichReply()}).scrambledText, "hunter2-secret");
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

std::string Edited(const std::function<void(json&)>& edit)
{
    // Each damaged case starts from a whole backup and changes one thing, so its refusal comes
    // from that change.
    json document = json::parse(BackupText({RichReply()}));
    edit(document);
    return document.dump();
}

std::string HexOf(const Bytes& bytes)
{
    std::ostringstream text;
    // Two lower-case hex digits per byte, high nibble first: 0x4A gives "4a".
    for (const std::uint8_t b : bytes)
        text << std::hex << (b >> 4) << (b & 0xF);
    return text.str();
}

// Every way a file can fail to be ours: one line naming the reason, no
// backup handed on.
TEST(SettingsBackup, RefusesAnythingThatIsNotAWholeBackupOfOurs)
{
    // The whole text is checked at the end to parse, so each refusal below comes from its own
    // edit.
    const std::string whole = BackupText({RichReply()});
    Bytes longReply = RichReply();
    // One byte longer than the largest datagram.
    longReply.resize(kMaxDatagram + 1, 0);
    struct Case {
        const char* title;
        std::string text;
        const char* reasonPart;
    };
    const Case cases[] = {
        {"truncated", whole.substr(0, whole.size() / 2), "not JSON, or cut short"},
        {"empty", "", "not JSON, or cut short"},
        {"not JSON", "MAC=02-00-00-12-34-56\n", "not JSON"},
        {"JSON but no object", "[1, 2]", "not a settings backup"},
        {"another format", Edited([](json& d) { d["format"] = "something-else"; }), "not a settings backup"},
        {"no version", Edited([](json& d) { d.erase("version"); }), "no format version"},
        {"newer version", Edited([](json& d) { d["version"] = 2; }), "format version 2 is not 1"},
        {"version as text", Edited([](json& d) { d["version"] = "1"; }), "no format version"},
        {"MAC differs from the reply", Edited([](json& d) { d["mac"] = "02-00-00-12-34-57"; }),
         "its MAC address 02-00-00-12-34-57 is not the reply's 02-00-00-12-34-56"},
        {"MAC in capitals", Edited([](json& d) { d["mac"] = "02-00-00-12-34-5A"; }), "is not the reply's"},
        {"no MAC", Edited([](json& d) { d.erase("mac"); }), "no text \"mac\""},
        {"no replies", Edited([](json& d) { d["replies"] = json::array(); }), "no settings reply"},
        {"reply not text", Edited([](json& d) { d["replies"][0] = 5; }), "not hex text"},
        {"reply odd hex", Edited([](json& d) { d["replies"][0] = "68626"; }), "not hex text"},
        {"reply upper-case hex", Edited([](json& d) { d["replies"][0] = "68626D"; }), "not hex text"},
        {"reply without hbm", Edited([](json& d) { d["replies"][0] = "48424d0200"; }), "lacks the \"hbm\" mark"},
        {"reply without MAC", Edited([](json& d) { d["replies"][0] = HexOf(ReplyBuilder().Name("X").End()); }),
         "gives no MAC or IP address"},
        {"reply without IP",
         Edited([](json& d) { d["replies"][0] = HexOf(ReplyBuilder().Mac({2, 0, 0, 0x12, 0x34, 0x56}).End()); }),
         "gives no MAC or IP address"},
        {"reply larger than a datagram", Edited([&](json& d) { d["replies"][0] = HexOf(longReply); }),
         "larger than a card's reply can be"},
        {"five replies", Edited([](json& d) { d["replies"] = json::array({d["replies"][0], d["replies"][0],
                                                                           d["replies"][0], d["replies"][0],
                                                                           d["replies"][0]}); }),
         "more replies than a settings read takes"},
        {"bad time", Edited([](json& d) { d["savedAt"] = "yesterday"; }), "not a UTC time"},
        {"no fields", Edited([](json& d) { d.erase("fields"); }), "no \"fields\""},
    };
    // Each case must yield no backup and a reason that contains its expected part and stays on one
    // line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const BackupRead read = ParseBackup(c.text);
        EXPECT_FALSE(read.backup);
        EXPECT_NE(read.reason.find(c.reasonPart), std::string::npos) << read.reason;
        EXPECT_EQ(read.reason.find('\n'), std::string::npos);
    }
    EXPECT_TRUE(ParseBackup(whole).backup);
}

TEST(SettingsBackup, RefusesAFileLargerThanABackupBeforeReadingIt)
{
    TemporaryFolder scratch;
    const fs::path big = scratch.Path() / "big.json";
    // kMaxBackupFileBytes + 1 spaces is refused by its size alone, without being parsed; a missing
    // file gives its own reason.
    std::ofstream(big) << std::string(kMaxBackupFileBytes + 1, ' ');
    EXPECT_NE(ReadBackupFile(big).reason.find("larger than a settings backup can be"), std::string::npos);
    EXPECT_NE(ReadBackupFile(scratch.Path() / "missing.json").reason.find("cannot read it"), std::string::npos);
}

mode_t ModeOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // Only the permission and special bits are compared.
    return status.st_mode & 07777;
}

TEST(SettingsBackup, WritesANewPrivateFileForEachBackupAndNeverReplacesOne)
{
    TemporaryFolder scratch;
    const fs::path backups = scratch.Path() / "state" / "backups";
    const ReplyDatagrams replies{RichReply()};
    const CardParameters settings = DecodedReplies(replies);
    std::vector<fs::path> written;
    // Three writes with the same save time: the second and third get the suffixes -2 and -3 in
    // place of replacing the first.
    for (int i = 0; i < 3; ++i) {
        const BackupWritten result = WriteBackup(backups, ::geteuid(), {}, replies, settings, {kSavedAt, "1.0", ""});
        ASSERT_FALSE(result.path.empty()) << result.reason;
        written.push_back(result.path);
    }
    EXPECT_EQ(written[0].filename(), "02-00-00-12-34-56_20261213T102500Z.json");
    EXPECT_EQ(written[1].filename(), "02-00-00-12-34-56_20261213T102500Z-2.json");
    EXPECT_EQ(written[2].filename(), "02-00-00-12-34-56_20261213T102500Z-3.json");
    // The folder is created private to the user, and each file is readable and writable only by
    // the user.
    EXPECT_EQ(ModeOf(backups), 0700);
    EXPECT_EQ(ModeOf(written[0]), 0600);
    const BackupRead read = ReadBackupFile(written[0]);
    ASSERT_TRUE(read.backup) << read.reason;
    EXPECT_EQ(read.backup->replies, replies);
    // The settings read back must match the decoded record byte for byte.
    EXPECT_EQ(std::memcmp(&read.backup->settings, &settings, sizeof settings), 0);
    EXPECT_EQ(read.backup->facts.savedAt, kSavedAt);
}

TEST(SettingsBackup, NamesTheFolderAndReasonWhenItCannotWrite)
{
    TemporaryFolder scratch;
    const fs::path link = scratch.Path() / "backups";
    // The backups folder is a symbolic link, so the write must be refused; the folder is reported
    // as given.
    fs::create_directory_symlink(scratch.Path(), link);
    const BackupWritten result =
        WriteBackup(link, ::geteuid(), {}, {RichReply()}, DecodedReplies({RichReply()}), {kSavedAt, "1.0", ""});
    EXPECT_TRUE(result.path.empty());
    EXPECT_EQ(result.folder, link.string());
    EXPECT_NE(result.reason.find("is a symbolic link"), std::string::npos) << result.reason;
}

TEST(SettingsBackup, ListsNewestFirstAndFindsTheNewestOfACard)
{
    TemporaryFolder scratch;
    const fs::path backups = scratch.Path();
    const ReplyDatagrams first{RichReply()};
    const ReplyDatagrams other{CardReply(4)};
    auto write = [&](const ReplyDatagrams& replies, std::int64_t at) {
        return WriteBackup(backups, ::geteuid(), {}, replies, DecodedReplies(replies), {at, "1.0", ""}).path;
    };
    // newest and sameSecond share one time; sameSecond is written later, gets the -2 name, and is
    // expected to list before newest.
    const fs::path oldest = write(first, kSavedAt - 100);
    const fs::path otherCard = write(other, kSavedAt);
    const fs::path newest = write(first, kSavedAt - 10);
    const fs::path sameSecond = write(first, kSavedAt - 10);
    std::ofstream(backups / "broken.json") << "{";
    std::ofstream(backups / "notes.txt") << "not listed";

    // Five entries: the four backups newest first, then broken.json with its problem; notes.txt is
    // not listed.
    const std::vector<BackupListEntry> entries = ListBackups(backups);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].path, otherCard);
    EXPECT_EQ(entries[1].path, sameSecond);
    EXPECT_EQ(entries[2].path, newest);
    EXPECT_EQ(entries[3].path, oldest);
    EXPECT_EQ(entries[4].path.filename(), "broken.json");
    EXPECT_FALSE(entries[4].backup);
    EXPECT_FALSE(entries[4].problem.empty());

    // The newest backup of the first card is sameSecond; an unknown MAC gives nullopt, and a
    // missing folder lists nothing.
    EXPECT_EQ(NewestBackupFor(backups, "02-00-00-12-34-56"), sameSecond);
    EXPECT_EQ(NewestBackupFor(backups, "00-00-4c-00-00-04"), otherCard);
    EXPECT_EQ(NewestBackupFor(backups, "00-00-4c-00-00-09"), std::nullopt);
    EXPECT_TRUE(ListBackups(backups / "missing").empty());
}

} // namespace
} // namespace nicfw::test
