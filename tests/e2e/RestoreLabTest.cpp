// Backups and restore on the virtual LAN: the card's own event log says
// which settings it held and which writes it took.
#include "DownloadScratch.h"

#include "backup/SettingsBackup.h"
#include "cli/CliApp.h"
#include "history/HistoryLog.h"
#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "protocol/CardSettings.h"
#include "support/MountNamespace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// The test's own environment, which Start hands unchanged to posix_spawn so the spawned nicfw-cli
// inherits it.
extern char** environ;

namespace nicfw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What one in-process run left behind: RunCli's exit code and all it wrote to standard output and
// standard error; exit stays -1 only until RunCliInProcess sets it.
struct CliRun {
    int exit = -1;
    std::string out;
    std::string err;
};

// `input`: what the administrator types, on a terminal; none: no terminal.
CliRun RunCliInProcess(std::vector<const char*> args, const std::optional<std::string>& input = std::nullopt)
{
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in(input.value_or(""));
    // input.has_value() tells the CLI whether a terminal is there. With no input the stream is
    // empty, so any read hits end-of-input at once; the tests that decline pass "n\n".
    cli::CliStreams streams{out, err, in, input.has_value()};
    // A program name in front, as a shell gives it, so the subcommand sits at index 1. The
    // pointers in args must stay valid for the whole call.
    args.insert(args.begin(), "nicfw-cli");
    CliRun run;
    run.exit = cli::RunCli(static_cast<int>(args.size()), args.data(), streams);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Every entry of the state folder's backups folder, with no filter by extension, in directory
// order. When the folder is missing, the error ends the loop and the result is empty instead of an
// exception. The tests rely on the order only when there is a single file.
std::vector<fs::path> BackupFiles(const DownloadScratch& scratch)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(scratch.StateDir() / "backups", error), end; !error && it != end; ++it)
        files.push_back(it->path());
    return files;
}

std::vector<HistoryEntry> History(const DownloadScratch& scratch)
{
    return HistoryLog(scratch.StateDir()).Read().entries;
}

// An office card whose lab double ignores one settings write after it has taken the image, here
// the download's write-back; the count works as in the failed-restore test below, where "2" also
// swallows the first restore.
LabCard IgnoresTheWriteBack()
{
    LabCard card = OfficeCard();
    card.extra["ignore_writes_after_image"] = "1";
    return card;
}

// (a) The card takes the image but not the write-back: dialog 138, exit 3.
// The backup written before the reset puts the settings back.
TEST(RestoreLab, RestoreAfterAnIgnoredWriteBackGivesTheCardItsSettingsAgain)
{
    const LabCard card = IgnoresTheWriteBack();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    const std::vector<std::string> tablesBefore = HostTableLines();

    // Exit 3 is the ignored write-back of case (a).
    const CliRun download = RunCliInProcess({"download", card.ip.c_str(), "--yes"});
    ASSERT_EQ(download.exit, 3) << download.out << download.err;
    EXPECT_EQ(lab.Events(0, "settings_ignored").size(), 1u);
    const std::vector<fs::path> files = BackupFiles(scratch);
    ASSERT_EQ(files.size(), 1u);
    // rfind(prefix, 0) == 0 is a starts-with test: the file name begins with the card's MAC in
    // dashed form followed by an underscore.
    EXPECT_EQ(files[0].filename().string().rfind("02-00-00-12-34-56_", 0), 0u) << files[0];
    EXPECT_NE(download.err.find(files[0].string()), std::string::npos) << download.err;

    // Declined at the question: the card is not written, the question went
    // to standard error and standard output holds only JSON.
    const CliRun declined = RunCliInProcess({"restore", card.ip.c_str(), "--json"}, "n\n");
    // Exit 1 for a declined question, and the card stays unwritten.
    EXPECT_EQ(declined.exit, 1) << declined.out << declined.err;
    EXPECT_THAT(declined.err, ::testing::HasSubstr("Write these settings to the card? [y/N] "));
    std::istringstream lines(declined.out);
    std::vector<nlohmann::json> events;
    for (std::string line; std::getline(lines, line);) {
        // Parsing with exceptions off gives a discarded value for a line that is not JSON, so
        // is_object fails the check instead of throwing out of the test.
        events.push_back(nlohmann::json::parse(line, nullptr, false));
        EXPECT_TRUE(events.back().is_object()) << line;
    }
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().value("event", ""), "end");
    EXPECT_EQ(events.back().value("exit", -1), 1);
    // The one write so far is the reset before the download; the ignored write-back is not among
    // the written settings.
    EXPECT_EQ(WrittenSettings(lab, 0).size(), 1u) << "only the reset before the download";

    // The card is at 11.22.33.44 now; the old address finds its backup.
    const CliRun restore = RunCliInProcess({"restore", card.ip.c_str(), "--yes"});
    ASSERT_EQ(restore.exit, 0) << restore.out << restore.err;
    // The restore prints each changed field as "field: what the card holds -> what the backup
    // holds".
    EXPECT_NE(restore.out.find("cardName: NICFW-CARD -> OFFICE-LASER"), std::string::npos) << restore.out;
    EXPECT_NE(restore.out.find("ipAddress: 11.22.33.44 -> 10.77.1.20"), std::string::npos) << restore.out;

    // The first write is the reset before the download, with the card's own
    // settings; the restore's write carries the same.
    const auto written = WrittenSettings(lab, 0);
    ASSERT_EQ(written.size(), 2u);
    // The restore wrote exactly what the reset wrote, the card's own settings taken from its
    // backup.
    EXPECT_EQ(written[1], written[0]);
    EXPECT_EQ(written[1].at("name"), "OFFICE-LASER");
    EXPECT_EQ(written[1].at("text06"), "2nd floor");
    EXPECT_EQ(written[1].at("baud_rate"), 9600);

    // The restore's route and neighbour entries are gone again.
    EXPECT_EQ(HostTableLines(), tablesBefore);
    // One line each, both naming the backup; the restore's card as it answered.
    const std::vector<HistoryEntry> history = History(scratch);
    // Three lines, oldest first: the download, the declined restore and the restore that
    // completed.
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].action, "download");
    EXPECT_EQ(history[0].result, "settings-not-confirmed");
    EXPECT_EQ(history[0].backupFile, files[0].string());
    EXPECT_EQ(history[1].action, "restore");
    EXPECT_EQ(history[1].result, "declined");
    const HistoryEntry& restored = history[2];
    EXPECT_EQ(restored.action, "restore");
    EXPECT_EQ(restored.face, "cli");
    EXPECT_EQ(restored.result, "complete");
    EXPECT_EQ(restored.mac, "02-00-00-12-34-56");
    // ip is where the card answered during the restore, the temporary address; knownIp below is
    // the address from the backup.
    EXPECT_EQ(restored.ip, "11.22.33.44");
    EXPECT_EQ(restored.versionBefore, kNewVersion);
    EXPECT_EQ(restored.versionAfter, kNewVersion);
    EXPECT_EQ(restored.backupFile, files[0].string());
    EXPECT_TRUE(restored.dialogs.empty());
    EXPECT_GE(restored.wallMs, 5'000) << "the write's 5 seconds";
    // ... and as the administrator knows it: the backup's name and address.
    EXPECT_EQ(restored.knownIp, card.ip);
    EXPECT_EQ(restored.knownName, "OFFICE-LASER");

    // history --card finds the card by any of its names and addresses.
    const std::pair<std::string, std::vector<std::string>> searches[] = {
        {"02-00-00-12-34-56", {"restore", "restore", "download"}},
        {"02:00:00:12:34:56", {"restore", "restore", "download"}},
        {card.ip, {"restore", "restore", "download"}},
        {"OFFICE-LASER", {"restore", "restore", "download"}},
        {"11.22.33.44", {"restore", "restore"}},
        {"NICFW-CARD", {"restore", "restore"}},
        {"10.77.1.21", {}},
    };
    for (const auto& [key, actions] : searches) {
        const CliRun found = RunCliInProcess({"history", "--json", "--card", key.c_str()});
        EXPECT_EQ(found.exit, 0) << found.err;
        std::vector<std::string> seen;
        std::istringstream foundLines(found.out);
        for (std::string line; std::getline(foundLines, line);)
            seen.push_back(nlohmann::json::parse(line, nullptr, false).value("action", "?"));
        EXPECT_EQ(seen, actions) << key;
    }
}

// A restore that the card ignores too: exit 1, the card named as its backup
// names it, where it answers now, and the command that tries again, which
// then gives the card its settings.
TEST(RestoreLab, AFailedRestoreNamesTheCardAndPrintsTheCommandThatTriesAgain)
{
    LabCard card = OfficeCard();
    card.extra["ignore_writes_after_image"] = "2"; // the write-back and the first restore
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    const std::vector<std::string> tablesBefore = HostTableLines();
    ASSERT_EQ(RunCliInProcess({"download", card.ip.c_str(), "--yes"}).exit, 3);
    const std::vector<fs::path> files = BackupFiles(scratch);
    ASSERT_EQ(files.size(), 1u);

    // Restore by the dashed MAC, with no --from; the file is found from the card.
    const CliRun failed = RunCliInProcess({"restore", "02-00-00-12-34-56", "--yes"});
    EXPECT_EQ(failed.exit, 1) << failed.out << failed.err;
    // Two ignored writes now: the download's write-back and this restore.
    EXPECT_EQ(lab.Events(0, "settings_ignored").size(), 2u);
    // The message names the card as its backup does (name and MAC) and then where and under which
    // name it answers now.
    EXPECT_NE(failed.err.find("nicfw-cli: The settings of OFFICE-LASER (02-00-00-12-34-56) were written but not "
                              "confirmed. It answers now at 11.22.33.44 as NICFW-CARD.\n"),
              std::string::npos)
        << failed.err;
    // The retry command names the backup explicitly with --from, so it does not depend on looking
    // the card up again.
    const std::string retry = "nicfw-cli restore 02-00-00-12-34-56 --from " + files[0].string();
    EXPECT_NE(failed.err.find("To try again: " + retry + "\n"), std::string::npos) << failed.err;
    EXPECT_EQ(HostTableLines(), tablesBefore);

    // The command as printed (with --yes, as a script runs it).
    const CliRun again = RunCliInProcess({"restore", "02-00-00-12-34-56", "--from", files[0].c_str(), "--yes"});
    ASSERT_EQ(again.exit, 0) << again.out << again.err;
    const auto written = WrittenSettings(lab, 0);
    // The two ignored writes are not counted, so the ones left are the reset and this retry, and
    // they must match.
    ASSERT_EQ(written.size(), 2u) << "the reset's write and the restore's";
    EXPECT_EQ(written[1], written[0]);
    EXPECT_EQ(HostTableLines(), tablesBefore);
}

// Starts the built nicfw-cli with its standard output on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child Start(std::vector<std::string> args)
{
    Child child;
    // With O_CLOEXEC both pipe ends close at exec in the child. The copy made on standard output
    // by dup2 does not carry the flag, so that is the child's only write end.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return child;
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    // Standard input is /dev/null; standard error is inherited from the test.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's own write end must close, or read would never return 0 after the child ends and
    // ReadUntilDialog would block for good.
    close(pipeFds[1]);
    child.out = pipeFds[0];
    return child;
}

// Reads the child's JSON events until dialog `number` opens or the output ends.
bool ReadUntilDialog(int fd, int number)
{
    std::string line;
    char c = 0;
    for (;;) {
        // One byte per read, so no data is buffered beyond the line being built.
        const ssize_t n = read(fd, &c, 1);
        // A read interrupted by a signal is retried rather than taken as the end.
        if (n < 0 && errno == EINTR)
            continue;
        // End of output (0) or a read error: the dialog never came.
        if (n <= 0)
            return false;
        if (c != '\n') {
            line += c;
            continue;
        }
        // Lines that are not JSON come back discarded and are skipped.
        // {"event":"dialog","number":1} ends the wait when number is 1. A last line with no
        // newline is never parsed.
        const auto event = nlohmann::json::parse(line, nullptr, false);
        line.clear();
        if (!event.is_discarded() && event.value("event", "") == "dialog" && event.value("number", -1) == number)
            return true;
    }
}

// (b) The tool is killed while the card initialises under dialog 1: the card
// comes back at 11.22.33.44 with factory settings, and restore finds it by
// its MAC address.
TEST(RestoreLab, RestoreFindsACardLeftOnFactorySettingsByAKilledDownload)
{
    const LabCard card = OfficeCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());

    // --json puts the events on standard output, where ReadUntilDialog reads them.
    Child child = Start({std::string(NICFW_BINARY_DIR) + "/src/cli/nicfw-cli", "download", card.ip, "--yes", "--json"});
    ASSERT_GT(child.pid, 0);
    const bool atDialog1 = ReadUntilDialog(child.out, 1);
    // The kill, reap and close come before the assertion, so the child is never left running when
    // the dialog did not come and ASSERT returns early.
    kill(child.pid, SIGKILL);
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(child.out);
    ASSERT_TRUE(atDialog1);
    ASSERT_TRUE(lab.WaitForEvent(0, "restarted", 20s, [](const nlohmann::json& e) {
        return e.value("ip", "") == "11.22.33.44";
    })) << "the card did not come back on factory settings";
    // The backup was already written before the kill, which is what the restore needs.
    ASSERT_EQ(BackupFiles(scratch).size(), 1u);

    const CliRun restore = RunCliInProcess({"restore", "02-00-00-12-34-56", "--yes", "--json"});
    ASSERT_EQ(restore.exit, 0) << restore.out << restore.err;
    const auto written = WrittenSettings(lab, 0);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1], written[0]);
    // The restore wrote to the card where it answered.
    EXPECT_EQ(lab.Events(0, "settings_written").back().at("from").get<std::string>().find(lab.HostAddress()), 0u);
}

// (c) A backup without a download only asks the card.
// Two failed cards wait at 11.22.33.44 on factory settings: discovery
// lists neither, and restoring each from its backup by MAC finds it through
// a neighbour entry pinned to that MAC.
TEST(RestoreLab, TwoCardsSharing11_22_33_44AreEachRestoredByMac)
{
    const LabCard first = OfficeCard();
    LabCard second = OfficeCard();
    second.name = "SECOND-LASER";
    second.ip = "10.77.1.21";
    second.mac = "02:00:00:12:34:57";
    Lab lab({first, second});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    const std::vector<std::string> tablesBefore = HostTableLines();
    // Each card is backed up while it still holds its own settings and address.
    for (const LabCard* card : std::initializer_list<const LabCard*>{&first, &second}) {
        const CliRun backup = RunCliInProcess({"backup", card->ip.c_str()});
        ASSERT_EQ(backup.exit, 0) << backup.out << backup.err;
    }
    // Both sent to 11.22.33.44 as a failed download leaves them.
    SystemClock clock;
    HeadlessPump pump;
    Services services{clock, pump};
    for (const LabCard* card : std::initializer_list<const LabCard*>{&first, &second}) {
        CardParameters settings;
        ClearCardParameters(settings);
        // ReadCardSettings returns 1 when it has the settings.
        ASSERT_EQ(ReadCardSettings(services, card->ip.c_str(), settings), 1);
        const std::uint8_t temporary[4] = {11, 22, 33, 44};
        std::memcpy(settings.ipAddress, temporary, 4);
        std::strcpy(settings.cardName, "NICFW-CARD");
        WriteCardSettingsTo(services, card->ip.c_str(), settings);
    }
    // The unchecked writes are confirmed here: each card restarts at the temporary address.
    for (int card : {0, 1}) {
        ASSERT_TRUE(lab.WaitForEvent(card, "restarted", 10s, [](const nlohmann::json& e) {
            return e.value("ip", "") == "11.22.33.44";
        }));
    }

    const CliRun list = RunCliInProcess({"list"});
    // list reports the shared address as one line for two cards instead of listing either card.
    EXPECT_NE(list.out.find("11.22.33.44 (shared by 2 cards: restore each from its backup)"), std::string::npos)
        << list.out << list.err;
    for (int i : {0, 1}) {
        const LabCard& card = i == 0 ? first : second;
        std::string mac = card.mac;
        // Colons become dashes, the MAC form that backups use.
        std::replace(mac.begin(), mac.end(), ':', '-');
        const CliRun restore = RunCliInProcess({"restore", mac.c_str(), "--yes"});
        ASSERT_EQ(restore.exit, 0) << restore.out << restore.err;
        const auto written = WrittenSettings(lab, i);
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(written.back().at("ip"), card.ip);
        EXPECT_EQ(written.back().at("name"), card.name);
    }
    // Checked again after both restores, so the second restore did not also write to the first
    // card.
    EXPECT_TRUE(WrittenSettings(lab, 0).size() == 2u && WrittenSettings(lab, 1).size() == 2u)
        << "each restore wrote to its own card only";
    EXPECT_EQ(HostTableLines(), tablesBefore);
}

TEST(RestoreLab, BackupChangesNothingOnTheCard)
{
    const LabCard card = OfficeCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());

    // Backup found by MAC alone, with no address given.
    const CliRun backup = RunCliInProcess({"backup", "02-00-00-12-34-56"});
    ASSERT_EQ(backup.exit, 0) << backup.err;
    const std::vector<fs::path> files = BackupFiles(scratch);
    ASSERT_EQ(files.size(), 1u);
    // ReadBackupFile gives either a backup or, when it has none, a reason shown on failure.
    const BackupRead read = ReadBackupFile(files[0]);
    ASSERT_TRUE(read.backup) << read.reason;
    EXPECT_STREQ(read.backup->settings.cardName, "OFFICE-LASER");
    EXPECT_STREQ(read.backup->settings.text06, "2nd floor");
    // Each event the card logged is a query, ready or address event; nothing in the list writes.
    for (const auto& event : lab.Events(0))
        EXPECT_TRUE(event.at("event") == "query" || event.at("event") == "ready" || event.at("event") == "address")
            << event.dump();

    // backups --json prints one JSON document, parsed whole, unlike the line-per-event output of
    // history and restore.
    const CliRun list = RunCliInProcess({"backups", "--json"});
    ASSERT_EQ(list.exit, 0) << list.err;
    const auto listed = nlohmann::json::parse(list.out, nullptr, false);
    ASSERT_TRUE(listed.is_object()) << list.out;
    ASSERT_EQ(listed["backups"].size(), 1u);
    EXPECT_EQ(listed["backups"][0]["mac"], "02-00-00-12-34-56");
    EXPECT_EQ(listed["backups"][0]["name"], "OFFICE-LASER");
    EXPECT_EQ(listed["backups"][0]["path"], files[0].string());

    // One history line, whose versions match because nothing was flashed.
    const std::vector<HistoryEntry> history = History(scratch);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].action, "backup");
    EXPECT_EQ(history[0].result, "complete");
    EXPECT_EQ(history[0].mac, "02-00-00-12-34-56");
    EXPECT_EQ(history[0].ip, card.ip);
    EXPECT_EQ(history[0].name, "OFFICE-LASER");
    EXPECT_EQ(history[0].versionBefore, history[0].versionAfter);
    EXPECT_EQ(history[0].backupFile, files[0].string());
}

// Every refusal ends before a datagram leaves: the card logs nothing new.
TEST(RestoreLab, RefusalsSendNothing)
{
    const LabCard card = OfficeCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    // A valid backup from which each bad file below is built.
    ASSERT_EQ(RunCliInProcess({"backup", card.ip.c_str()}).exit, 0);
    const std::vector<fs::path> files = BackupFiles(scratch);
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0]);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each edit starts again from the untouched good text: parse it, apply the change, dump it.
    auto edited = [&](const std::function<void(nlohmann::json&)>& edit) {
        nlohmann::json document = nlohmann::json::parse(good);
        edit(document);
        return document.dump();
    };

    struct Case {
        const char* title;
        std::string text;
        const char* reason;
    };
    // Cutting the last 40 bytes breaks the JSON. Appending 1000 '0' characters makes a reply too
    // long. kMaxBackupFileBytes + 1 spaces is one byte over the file limit.
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() - 40), "not JSON, or cut short"},
        {"not JSON", "hello", "not JSON"},
        {"unknown version", edited([](auto& d) { d["version"] = 7; }), "format version 7 is not 1"},
        {"reply does not decode", edited([](auto& d) { d["replies"][0] = "68626d"; }), "does not decode"},
        {"MAC differs", edited([](auto& d) { d["mac"] = "02-00-00-12-34-57"; }), "is not the reply's"},
        {"reply too large",
         edited([](auto& d) { d["replies"][0] = d["replies"][0].template get<std::string>() + std::string(1000, '0'); }),
         "larger than a card's reply can be"},
        {"file too large", std::string(kMaxBackupFileBytes + 1, ' '), "larger than a settings backup can be"},
    };
    // Counted after the backup, so only traffic from the refused restores could raise it.
    const std::size_t eventsBefore = lab.Events(0).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const fs::path file = scratch.Path() / "bad.json";
        // The same file is truncated and rewritten for each case.
        std::ofstream(file, std::ios::trunc) << c.text;
        const CliRun run = RunCliInProcess({"restore", card.ip.c_str(), "--from", file.c_str(), "--yes"});
        EXPECT_EQ(run.exit, 2);
        // Standard error is exactly one line: the program prefix, the path, and the reason
        // ReadBackupFile gives for that same file, which ties the CLI's message to the reader.
        EXPECT_EQ(run.err, "nicfw-cli: " + file.string() + ": " + ReadBackupFile(file).reason + "\n");
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
    // None of the seven cases made the card log anything.
    EXPECT_EQ(lab.Events(0).size(), eventsBefore);
}

// A download whose backup cannot be written stops before the card is
// touched: exit 2, the folder and reason on the terminal, no write.
TEST(RestoreLab, DownloadIsRefusedWhenItsBackupCannotBeWritten)
{
    const LabCard card = OfficeCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    const fs::path state = scratch.StateDir();

    struct Case {
        const char* title;
        std::function<void()> setUp;
        // Options for a tmpfs mounted over the state folder; an empty string means no mount.
        std::string tmpfs; // mount options, or empty
        const char* reason;
    };
    const Case cases[] = {
        {"backups folder is a symbolic link owned by someone else",
         [&] {
             fs::create_directories(state);
             fs::create_directory_symlink(scratch.Path(), state / "backups");
             // lchown changes the link itself and not its target, so the link is owned by another
             // user.
             lchown((state / "backups").c_str(), 4242, 4242);
         },
         "", "is a symbolic link"},
        {"backups folder is a file", [&] { fs::create_directories(state); std::ofstream(state / "backups") << "x"; },
         "", "is not a folder"},
        {"full disk", [] {}, "size=4k", "No space left on device"},
        {"read-only disk", [] {}, "ro", "Read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::error_code ignored;
        // Each case starts with no state folder, so earlier setups do not carry over.
        fs::remove_all(state, ignored);
        c.setUp();
        // Counted per case, so each case is judged only by its own writes.
        const std::size_t writesBefore = WrittenSettings(lab, 0).size();
        std::string result;
        // `check` first: it tests the folder that the download's backup uses.
        std::string checked;
        // check runs first, on the same folder the download's backup would use.
        auto download = [&] {
            const CliRun check = RunCliInProcess({"check", card.ip.c_str()});
            checked = std::to_string(check.exit) + "\n" + check.out + check.err;
            const CliRun run = RunCliInProcess({"download", card.ip.c_str(), "--yes"});
            // Both results packed into one string, the value the body gives back through
            // RunWithTmpfs. Example: check exit 1 with "X", download exit 2 with "Y" gives
            // "2\nY\x1e1\nX".
            return std::to_string(run.exit) + "\n" + run.out + run.err + "\x1e" + checked;
        };
        if (c.tmpfs.empty()) {
            result = download();
        } else {
            fs::create_directories(state);
            // The tmpfs covers the state folder only while the body runs.
            result = RunWithTmpfs(state, c.tmpfs, [&] {
                // On the 4k tmpfs a 4096-byte filler uses the space, so the backup's write fails
                // for lack of space.
                if (c.tmpfs != "ro") // fill it up to its last block
                    std::ofstream(state / "filler") << std::string(4096, 'x');
                return download();
            });
            // The case is skipped when the mount cannot be made; the macro judges that from
            // result.
            NICFW_SKIP_WITHOUT_MOUNT(result);
        }
        // checked keeps the separator at its front. With no separator, find gives npos, std::min
        // picks size() and checked is empty; result then keeps the whole text.
        checked = result.substr(std::min(result.find('\x1e'), result.size()));
        result = result.substr(0, result.find('\x1e'));
        // A full disk is the one thing a check without writing cannot see.
        if (c.tmpfs != "size=4k") {
            // The literal is split in two because "\x1e1" would be read as one hex escape. It
            // means check exited 1 and named the backups folder and the reason.
            EXPECT_EQ(checked.rfind("\x1e" "1\n", 0), 0u) << checked;
            EXPECT_NE(checked.find((state / "backups").string()), std::string::npos) << checked;
            EXPECT_NE(checked.find(c.reason), std::string::npos) << checked;
        }
        // The download itself exits 2.
        EXPECT_EQ(result.rfind("2\n", 0), 0u) << result;
        EXPECT_NE(result.find("The card's settings cannot be saved in \"" + (state / "backups").string()),
                  std::string::npos)
            << result;
        EXPECT_NE(result.find(c.reason), std::string::npos) << result;
        EXPECT_EQ(WrittenSettings(lab, 0).size(), writesBefore) << "the card was written to";
        // No image was stored, so the card was never flashed.
        EXPECT_TRUE(lab.Events(0, "image_stored").empty());
    }
}

} // namespace
} // namespace nicfw::test
