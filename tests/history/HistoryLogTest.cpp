/*
 * Tests the run history: entries written as one JSON line each and parsed back, bad lines refused,
 * and entries matched to a card by MAC, address or name. HistoryLog appends to a file in a given
 * folder, and the tests check the file's mode and the refusal of links, folders and other users'
 * files. A group-shared folder, a missing state folder and the NICFW_STATE_DIR variable are
 * covered. Reading yields the entries that parse, with a warning for each bad line. The
 * HistoryFolder fixture gives each test a fresh temporary folder and removes it afterwards.
 */
#include "history/HistoryLog.h"
#include "support/AsUser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace nicfw::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every field gets a distinct value, so a round trip that drops or swaps one shows up; only the
// MAC varies between entries written to one file.
HistoryEntry Sample(const std::string& mac = "02-00-00-12-34-56")
{
    HistoryEntry entry;
    entry.time = "2026-12-13T02:40:00Z";
    entry.face = "cli";
    entry.action = "download";
    entry.mac = mac;
    entry.ip = "10.77.1.20";
    entry.name = "PRINTER1";
    entry.versionBefore = "1.02";
    entry.versionAfter = "2.00";
    entry.newVersion = "2.00";
    entry.dialogs = {134, 132, 133, 1, 149, 150, 139};
    entry.result = kHistoryResultComplete;
    entry.endDialog = 139;
    entry.wallMs = 46'512;
    entry.backupFile = "/var/lib/nicfw/backups/x.json";
    entry.knownName = "PRINTER1-OLD";
    entry.knownIp = "10.77.1.21";
    return entry;
}

class HistoryFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the six X's in place and creates the folder with mode 0700, so each
        // test gets its own.
        char pattern[] = "/tmp/nicfw-history-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path File() const { return dir_ / kHistoryFileName; }
    std::string Text() const
    {
        std::ifstream in(File(), std::ios::binary);
        // Reads the bytes untranslated; a file that does not exist yields an empty string.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void WriteText(const std::string& text) const
    {
        std::ofstream out(File(), std::ios::binary);
        out << text;
    }

    fs::path dir_;
};

TEST(HistoryEntryTest, LineRoundTripsEveryField)
{
    const HistoryEntry entry = Sample();
    const std::string line = HistoryLine(entry);
    // The line must hold no newline, because the file keeps one entry per line.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const auto back = HistoryFromLine(line);
    ASSERT_TRUE(back.has_value());
    // Compares the JSON forms, so every field that is serialised counts.
    EXPECT_EQ(HistoryToJson(*back), HistoryToJson(entry));
}

TEST(HistoryEntryTest, NameThatIsNotUtf8StaysOneReadableLine)
{
    HistoryEntry entry = Sample();
    // Seven bytes: two that are not valid UTF-8 and a trailing newline; the line must still carry
    // no raw newline and parse back.
    entry.name = std::string("PR\xff\xfeNT\n", 7);
    const std::string line = HistoryLine(entry);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    ASSERT_TRUE(HistoryFromLine(line).has_value());
}

TEST(HistoryEntryTest, ALineWithoutTheKnownNameAndAddressKnowsTheCardAsItAnswered)
{
    // Drops both known fields; parsing then fills them from the name and address the card answered
    // with.
    nlohmann::json older = HistoryToJson(Sample());
    older.erase("knownName");
    older.erase("knownIp");
    const auto back = HistoryFromLine(older.dump());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->knownName, Sample().name);
    EXPECT_EQ(back->knownIp, Sample().ip);
}

TEST(HistoryEntryTest, IsOfTheCardByMacAnyAddressOrAnyName)
{
    HistoryEntry restore = Sample();
    restore.mac = "02-00-00-12-34-56";
    restore.ip = "11.22.33.44";
    restore.name = "NICFW-CARD";
    restore.knownIp = "10.77.1.20";
    restore.knownName = "OFFICE-LASER";
    // Matches are exact: the MAC in either separator form, the address or known address, and the
    // name or known name. A shorter address, a trailing space, another letter case or an empty
    // text does not match.
    const std::pair<const char*, bool> cases[] = {
        {"02-00-00-12-34-56", true}, {"02:00:00:12:34:56", true}, {"02-00-00-12-34-5", false},
        {"02-00-00-12-34-56 ", false}, {"11.22.33.44", true},    {"10.77.1.20", true},
        {"10.77.1.2", false},        {"OFFICE-LASER", true},      {"office-laser", false},
        {"NICFW-CARD", true},        {"", false},
    };
    for (const auto& [card, expected] : cases)
        EXPECT_EQ(HistoryEntryIsOfCard(restore, card), expected) << card;
}

struct BadLine {
    const char* name;
    std::string line;
};

// Without and With change one key of a good sample line, so each bad-line case differs from a
// valid line in that one place only.
std::string Without(const char* key)
{
    nlohmann::json object = HistoryToJson(Sample());
    object.erase(key);
    return object.dump();
}

std::string With(const char* key, nlohmann::json value)
{
    nlohmann::json object = HistoryToJson(Sample());
    object[key] = std::move(value);
    return object.dump();
}

class HistoryBadLineTest : public ::testing::TestWithParam<BadLine> {};

TEST_P(HistoryBadLineTest, IsRefused)
{
    EXPECT_FALSE(HistoryFromLine(GetParam().line).has_value()) << GetParam().line;
}

// The format must be the number 1: a later number and the text "1" are both refused, and a wrong
// type in any one field refuses the whole line.
INSTANTIATE_TEST_SUITE_P(
    Lines, HistoryBadLineTest,
    ::testing::Values(BadLine{"not_json", "{\"format\":1,"}, BadLine{"array", "[1,2]"},
                      BadLine{"empty_object", "{}"}, BadLine{"later_format", With("format", 2)},
                      BadLine{"format_as_text", With("format", "1")}, BadLine{"no_mac", Without("mac")},
                      BadLine{"no_result", Without("result")}, BadLine{"no_dialogs", Without("dialogs")},
                      BadLine{"dialog_as_text", With("dialogs", nlohmann::json::array({134, "139"}))},
                      BadLine{"wall_as_text", With("wallMs", "46")}, BadLine{"name_as_number", With("name", 7)},
                      BadLine{"no_end_dialog", Without("endDialog")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryEntryTest, UtcTime)
{
    EXPECT_EQ(FormatUtcTime(0), "1970-01-01T00:00:00Z");
    // The milliseconds below a second are dropped, not rounded: 599'999 still prints as second 59.
    EXPECT_EQ(FormatUtcTime(1'797'129'599'999), "2026-12-13T02:39:59Z");
}

TEST_F(HistoryFolder, AppendsWholeLinesInOrderToAPrivateFile)
{
    const HistoryLog log(dir_);
    std::string error;
    // The first append creates the file under a umask of 0, so the 0600 mode checked below comes
    // from the log and not from the process's mask.
    const ::mode_t previous = ::umask(0);
    const bool first = log.Append(Sample("02-00-00-00-00-01"), error);
    ::umask(previous);
    ASSERT_TRUE(first) << error;
    ASSERT_TRUE(log.Append(Sample("02-00-00-00-00-02"), error)) << error;

    struct stat status {};
    ASSERT_EQ(::stat(File().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const std::string text = Text();
    // Two appends give two newlines: each entry is a whole line ending in a newline.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    const auto contents = log.Read();
    EXPECT_TRUE(contents.warnings.empty());
    ASSERT_EQ(contents.entries.size(), 2u);
    EXPECT_EQ(contents.entries[0].mac, "02-00-00-00-00-01");
    EXPECT_EQ(contents.entries[1].mac, "02-00-00-00-00-02");
}

TEST_F(HistoryFolder, NarrowsAnOlderFileThatOthersCouldRead)
{
    WriteText("");
    // An existing file with mode 0644 is narrowed to 0600 by the next append.
    ASSERT_EQ(::chmod(File().c_str(), 0644), 0);
    std::string error;
    ASSERT_TRUE(HistoryLog(dir_).Append(Sample(), error)) << error;
    struct stat status {};
    ASSERT_EQ(::stat(File().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(HistoryFolder, RefusesASymbolicLinkAndLeavesItsTargetAlone)
{
    const fs::path target = dir_ / "elsewhere";
    {
        std::ofstream out(target);
        out << "untouched\n";
    }
    // The history file name is a link to another file: the append must fail with an error, and the
    // target's contents must stay as they were.
    fs::create_symlink(target, File());
    std::string error;
    EXPECT_FALSE(HistoryLog(dir_).Append(Sample(), error));
    EXPECT_FALSE(error.empty());
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched\n");
}

TEST_F(HistoryFolder, RefusesAFolderInItsPlace)
{
    fs::create_directory(File());
    std::string error;
    EXPECT_FALSE(HistoryLog(dir_).Append(Sample(), error));
    EXPECT_THAT(error, HasSubstr(File().string()));
}

TEST_F(HistoryFolder, RefusesAFileOfAnotherUser)
{
    // Only root can give a file to another owner, so the test is skipped otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file away needs root";
    WriteText("");
    ASSERT_EQ(::chown(File().c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(HistoryLog(dir_).Append(Sample(), error));
    EXPECT_THAT(error, HasSubstr("not a regular file of this user"));
    // The refused append wrote nothing into the file.
    EXPECT_EQ(Text(), "");
}

// The fleet's folder: members of the group and root append to one file.
TEST_F(HistoryFolder, EveryMemberAndRootAppendToTheHistoryOfASharedFolder)
{
    // AsUser switches to other uids, which needs root, so this test asserts root instead of
    // skipping.
    ASSERT_EQ(::geteuid(), 0u) << "needs root to act as two members";
    constexpr gid_t kGroup = 4343;
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const fs::path shared = dir_ / "nicfw";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chown(shared.c_str(), 0, kGroup), 0);
    // 02770 sets the set-group-ID bit, so files made in the folder take the folder's group; group
    // members may write, and others have no access.
    ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
    const auto append = [&](const char* mac) {
        std::string error;
        return HistoryLog(shared).Append(Sample(mac), error) ? std::string("ok") : error;
    };

    // Two members and root append; the uid without the group is denied by the folder's mode, and
    // the error carries the system's message.
    EXPECT_EQ(AsUser(4344, {kGroup}, [&] { return append("02-00-00-00-00-01"); }), "ok");
    EXPECT_EQ(append("02-00-00-00-00-02"), "ok");
    EXPECT_EQ(AsUser(4345, {kGroup}, [&] { return append("02-00-00-00-00-03"); }), "ok");
    EXPECT_THAT(AsUser(4346, {}, [&] { return append("02-00-00-00-00-04"); }), HasSubstr("Permission denied"));

    const auto entries = HistoryLog(shared).Read().entries;
    // Three entries in append order: the denied append left nothing behind.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].mac, "02-00-00-00-00-03");
    struct stat status {};
    ASSERT_EQ(::stat((shared / kHistoryFileName).c_str(), &status), 0);
    // The file belongs to whoever created it first. The folder gives it its group, and mode 0660
    // lets the other members append.
    EXPECT_EQ(status.st_uid, 4344u) << "the first member made it";
    EXPECT_EQ(status.st_gid, kGroup);
    EXPECT_EQ(status.st_mode & 07777, 0660u);
}

TEST_F(HistoryFolder, CreatesAMissingStateFolderPrivate)
{
    // Neither level exists yet; the append creates both, and the last one gets mode 0700.
    const fs::path folder = dir_ / "state" / "nicfw";
    std::string error;
    ASSERT_TRUE(HistoryLog(folder).Append(Sample(), error)) << error;
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(HistoryLog(folder).Read().entries.size(), 1u);
}

TEST_F(HistoryFolder, ThisProcessWritesWhereNicfwStateDirSays)
{
    // The value is kept so that it can be restored, because the environment is shared with later
    // tests in this process.
    const char* previous = std::getenv("NICFW_STATE_DIR");
    const std::string kept = previous != nullptr ? previous : "";
    ::setenv("NICFW_STATE_DIR", dir_.c_str(), 1);
    std::string error;
    const bool appended = AppendToHistory(Sample("02-00-00-00-00-07"), error);
    const auto contents = ReadHistory();
    if (previous != nullptr)
        ::setenv("NICFW_STATE_DIR", kept.c_str(), 1);
    else
        ::unsetenv("NICFW_STATE_DIR");
    // The assertions come after the restore, so that a failing ASSERT cannot return early and
    // leave the variable pointing at the removed folder.
    ASSERT_TRUE(appended) << error;
    ASSERT_EQ(contents.entries.size(), 1u);
    EXPECT_EQ(contents.entries[0].mac, "02-00-00-00-00-07");
    EXPECT_TRUE(fs::exists(File()));
}

TEST_F(HistoryFolder, MissingFileIsAnEmptyHistory)
{
    const auto contents = HistoryLog(dir_).Read();
    EXPECT_TRUE(contents.entries.empty());
    EXPECT_TRUE(contents.warnings.empty());
}

TEST_F(HistoryFolder, SkipsLinesThatDoNotParseWithAWarningEach)
{
    // A torn last line is what a crash in the middle of a write leaves.
    WriteText(HistoryLine(Sample("02-00-00-00-00-01")) + "\n" + "garbage\n" + "\n"
              + HistoryLine(Sample("02-00-00-00-00-02")) + "\n" + With("format", 9) + "\n"
              + HistoryLine(Sample("02-00-00-00-00-03")).substr(0, 40));
    const auto contents = HistoryLog(dir_).Read();
    ASSERT_EQ(contents.entries.size(), 2u);
    EXPECT_EQ(contents.entries[0].mac, "02-00-00-00-00-01");
    EXPECT_EQ(contents.entries[1].mac, "02-00-00-00-00-02");
    ASSERT_EQ(contents.warnings.size(), 3u);
    EXPECT_THAT(contents.warnings[0], HasSubstr("line 2"));
    EXPECT_THAT(contents.warnings[1], HasSubstr("line 5"));
    EXPECT_THAT(contents.warnings[2], HasSubstr("line 6"));
}

} // namespace
} // namespace nicfw::test
