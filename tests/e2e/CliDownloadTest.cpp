// nicfw-cli on the virtual LAN: in-process through its swappable streams,
// and once as the built program.
#include "DownloadScratch.h"

#include "cli/CliApp.h"
#include "history/HistoryLog.h"
#include "support/NetNamespace.h"
#include "support/ScopedEnv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace nicfw::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

// The event words every run here shares until dialog 149 opens; each test appends its own ending,
// which depends on the card and the outcome.
const std::vector<std::string> kUntilRestart = {
    "dialog 134", "close 134", "dialog 132", "answer 132 1", "dialog 133", "progress", "close 133",
    "dialog 1",   "close 1",   "dialog 149",
};

// Takes the prefix by value, so the shared constant stays unchanged.
std::vector<std::string> Then(std::vector<std::string> words, const std::vector<std::string>& more)
{
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

TEST(CliLab, ListShowsEveryCardAsTheWindowDoes)
{
    Lab lab({ForeignSubnetCard(), OfficeCard(), PowerCycleCard()});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());

    // Rows come in order of arrival, which the LAN decides.
    const CliResult text = RunCliInProcess({"list"});
    ASSERT_EQ(text.exit, 0) << text.err;
    std::vector<std::string> lines;
    std::istringstream stream(text.out);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    // One header and one row per card.
    ASSERT_EQ(lines.size(), 4u) << text.out;
    EXPECT_EQ(lines[0], "LAN Card Name     IP Address       Firmware Version");
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end()),
                UnorderedElementsAreArray({"LAB-COLOR         192.168.1.20          1.01",
                                           "OFFICE-LASER      10.77.1.20            1.02",
                                           "WAREHOUSE         10.77.2.30            1.02"}));

    const CliResult json = RunCliInProcess({"list", "--json"});
    ASSERT_EQ(json.exit, 0) << json.err;
    // With allow_exceptions false, a parse error gives a discarded value instead of throwing, and
    // is_array then rejects it.
    const auto cards = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(cards.is_array()) << json.out;
    // The MAC is printed dash-separated, the form later tests use to name a card.
    EXPECT_THAT(std::vector<nlohmann::json>(cards.begin(), cards.end()),
                UnorderedElementsAreArray({
                    nlohmann::json::parse(R"({"ip":"192.168.1.20","name":"LAB-COLOR","firmwareVersion":"1.01",
                                              "mac":"02-00-00-ab-cd-01"})"),
                    nlohmann::json::parse(R"({"ip":"10.77.1.20","name":"OFFICE-LASER","firmwareVersion":"1.02",
                                              "mac":"02-00-00-12-34-56"})"),
                    nlohmann::json::parse(R"({"ip":"10.77.2.30","name":"WAREHOUSE","firmwareVersion":"1.02",
                                              "mac":"02-00-00-ab-cd-02"})"),
                }));
    // Two listings ran above, text and JSON, so each card heard two queries.
    for (int card = 0; card < 3; ++card)
        EXPECT_EQ(lab.Events(card, "query").size(), 2u) << "one broadcast per listing, card " << card;
}

TEST(CliLab, DownloadWithYesRestoresTheCardAndReportsEachDialog)
{
    const LabCard card = OfficeCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());

    // Counted around the run, so a descriptor left open by the in-process download shows up as a
    // difference.
    const int fds = CountOpenFds();
    const CliResult run = RunCliInProcess({"download", card.ip.c_str(), "--yes", "--json"});
    EXPECT_EQ(CountOpenFds(), fds);

    EXPECT_EQ(run.exit, 0) << run.err;
    // After 149 closes come dialog 150, then 139, which --yes answers with 1, and the run ends
    // with exit 0.
    EXPECT_THAT(EventWords(run.out),
                ElementsAreArray(Then(kUntilRestart, {"close 149", "dialog 150", "close 150", "dialog 139",
                                                      "answer 139 1", "end 0"})))
        << run.out;
    // The transfer reports end with the whole image.
    nlohmann::json lastProgress;
    // The last progress event wins, so sent and total must both equal the image size at the end.
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_discarded() && event.value("event", "") == "progress")
            lastProgress = event;
    }
    // The -1 defaults make a missing field fail the comparison.
    EXPECT_EQ(lastProgress.value("sent", -1), static_cast<std::int64_t>(scratch.ImageSize()));
    EXPECT_EQ(lastProgress.value("total", -1), static_cast<std::int64_t>(scratch.ImageSize()));

    const auto stored = lab.Events(0, "image_stored");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at("sha256"), scratch.ImageSha256());
    // Two equal settings writes that carry the card's own values, such as text06 and baud_rate,
    // show that the card ends with the settings it had.
    const auto written = WrittenSettings(lab, 0);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1], written[0]);
    EXPECT_EQ(written[1].at("text06"), "2nd floor");
    EXPECT_EQ(written[1].at("baud_rate"), 9600);
}

// The addresses that `list --json` shows, sorted.
std::vector<std::string> ListedAddresses()
{
    // Failures are recorded with EXPECT and ADD_FAILURE instead of ASSERT, so the helper can still
    // return; output that is not a list gives an empty vector.
    const CliResult run = RunCliInProcess({"list", "--json"});
    EXPECT_EQ(run.exit, 0) << run.err;
    const auto cards = nlohmann::json::parse(run.out, nullptr, false);
    std::vector<std::string> addresses;
    if (!cards.is_array()) {
        ADD_FAILURE() << "list --json: " << run.out;
        return addresses;
    }
    for (const auto& card : cards)
        addresses.push_back(card.value("ip", ""));
    // Sorted because discovery order follows the order of arrival.
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

// `doctor --json`: its exit and each check's object by the check's name.
struct DoctorRun {
    int exit = -1;
    // Keyed by check name; a later event with the same name replaces an earlier one.
    std::map<std::string, nlohmann::json> checks;
    // Standard output and error joined together, used only in failure messages.
    std::string out;
};

DoctorRun RunDoctorJson()
{
    const CliResult run = RunCliInProcess({"doctor", "--json"});
    DoctorRun doctor{run.exit, {}, run.out + run.err};
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        // Only check events are kept; other events and lines that are not JSON are skipped.
        if (!event.is_discarded() && event.value("event", "") == "check")
            doctor.checks[event.value("check", "")] = event;
    }
    return doctor;
}

// Applies an nftables rule set (a file) to the lab host's namespace, the
// one this process sits in.
bool ApplyNft(const std::string& path)
{
    // Success means RunProgram returned 0 for nft reading the file.
    return RunProgram({"/usr/sbin/nft", "-f", path}) == 0;
}

TEST(CliLab, StatefulFirewallHidesTheCardsUntilTheShippedRulesAreApplied)
{
    const LabCard office = OfficeCard();
    const LabCard foreign = ForeignSubnetCard();
    Lab lab({office, foreign});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());

    // The host's own firewall: only traffic of known connections comes in.
    const std::string hostRules = (scratch.Path() / "host.nft").string();
    {
        // The stream closes at the end of this block, so the file is complete before nft reads it.
        std::ofstream file(hostRules);
        file << "table inet filter {\n"
                "  chain input {\n"
                "    type filter hook input priority filter; policy drop;\n"
                "    ct state established,related accept\n"
                "  }\n"
                "}\n";
    }
    ASSERT_TRUE(ApplyNft(hostRules));
    // No card is listed, even though the cards received the query.
    EXPECT_THAT(ListedAddresses(), ::testing::IsEmpty());
    // The cards were asked and answered; the firewall dropped the answers.
    EXPECT_EQ(lab.Events(0, "query").size(), 1u);
    EXPECT_EQ(lab.Events(1, "query").size(), 1u);
    // doctor names the firewall, the chain that drops, and the fix.
    DoctorRun doctor = RunDoctorJson();
    // Exit 1, since discovery and the nftables check both fail.
    EXPECT_EQ(doctor.exit, 1) << doctor.out;
    EXPECT_EQ(doctor.checks["discovery"].value("verdict", ""), "fail") << doctor.out;
    const nlohmann::json& firewall = doctor.checks["firewall nftables"];
    EXPECT_EQ(firewall.value("verdict", ""), "fail") << doctor.out;
    EXPECT_EQ(firewall.value("line", ""),
              "drops the cards' answers (UDP from port 8450 to 8451) and their data connections (TCP to "
              "50100-50199): chain inet filter input, policy drop");
    EXPECT_EQ(firewall.value("fix", ""),
              "nft -f /usr/share/doc/nicfw/nicfw.nft; nft insert rule inet filter input meta mark and 0x4e460000 == "
              "0x4e460000 accept (and the same in /etc/nftables.conf to keep it)");

    // The shipped table alone: its accept does not undo the host's drop.
    const std::string shipped = std::string(NICFW_SOURCE_DIR) + "/packaging/firewall/nicfw.nft";
    ASSERT_TRUE(ApplyNft(shipped));
    EXPECT_THAT(ListedAddresses(), ::testing::IsEmpty());

    // As the README says: the host's input chain accepts the table's mark.
    const std::string markRule = (scratch.Path() / "mark.nft").string();
    {
        std::ofstream file(markRule);
        file << "insert rule inet filter input meta mark and 0x4e460000 == 0x4e460000 accept\n";
    }
    // The rule goes into the host's own input chain, which re-applying the shipped file does not
    // replace.
    ASSERT_TRUE(ApplyNft(markRule));
    // Applying the file again replaces its table, and the mark still works.
    ASSERT_TRUE(ApplyNft(shipped));
    EXPECT_EQ(ListedAddresses(), (std::vector<std::string>{office.ip, foreign.ip}));
    doctor = RunDoctorJson();
    EXPECT_EQ(doctor.checks["firewall nftables"].value("verdict", ""), "pass") << doctor.out;
    // Both cards now answer, and both are of a listed type.
    EXPECT_EQ(doctor.checks["discovery"].value("line", ""),
              "2 cards answered on " + lab.Bridge() + " (2 of a type nicfw.inf lists)");
    EXPECT_EQ(doctor.exit, 0) << doctor.out;

    const CliResult run = RunCliInProcess({"download", office.ip.c_str(), "--yes", "--json"});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_THAT(EventWords(run.out),
                ElementsAreArray(Then(kUntilRestart, {"close 149", "dialog 150", "close 150", "dialog 139",
                                                      "answer 139 1", "end 0"})))
        << run.out;
    const auto stored = lab.Events(0, "image_stored");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at("sha256"), scratch.ImageSha256());
    // The card connected back to the default range.
    const auto port = lab.Events(0, "ftp_command");
    // The card's PORT command says where it connects back for data.
    const auto portLine = std::find_if(port.begin(), port.end(), [](const nlohmann::json& event) {
        return event.value("line", std::string()).rfind("PORT ", 0) == 0;
    });
    ASSERT_NE(portLine, port.end());
    const std::string line = portLine->value("line", std::string());
    int a, b, c, d, high, low;
    // PORT gives four address numbers and the port as two bytes; for example, 195,212 is
    // 195*256+212 = 50132, inside 50100-50199.
    ASSERT_EQ(std::sscanf(line.c_str(), "PORT %d,%d,%d,%d,%d,%d", &a, &b, &c, &d, &high, &low), 6) << line;
    EXPECT_GE(high * 256 + low, 50100) << line;
    EXPECT_LE(high * 256 + low, 50199) << line;
}

TEST(CliLab, PowerCycleCardIsWaitedForAfterDialog144)
{
    const LabCard card = PowerCycleCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());

    bool powerCycled = false;
    // The card is named by its MAC address as the list shows it.
    const CliResult run = RunCliInProcess({"download", "02-00-00-ab-cd-02", "--yes", "--json"},
                                          [&](const std::string& line) {
                                              const auto event = nlohmann::json::parse(line, nullptr, false);
                                              if (!event.is_discarded() && event.value("event", "") == "dialog"
                                                  && event.value("number", -1) == 144)
                                                  powerCycled = lab.PowerCycle(0);
                                          });

    EXPECT_TRUE(powerCycled);
    EXPECT_EQ(run.exit, 0) << run.err;
    // After 144 the run goes through 147 and 143, then opens 149 again before the usual ending.
    EXPECT_THAT(EventWords(run.out),
                ElementsAreArray(Then(kUntilRestart,
                                      {"close 149", "dialog 144", "answer 144 1", "dialog 147", "answer 147 1",
                                       "dialog 143", "close 143", "dialog 149", "close 149", "dialog 150",
                                       "close 150", "dialog 139", "answer 139 1", "end 0"})))
        << run.out;
    // Two writes, the same as an undisturbed download.
    EXPECT_EQ(WrittenSettings(lab, 0).size(), 2u);
}

TEST(CliLab, ProgramReportsAVersionMismatchWithDialog140AndExitOne)
{
    const LabCard card = OfficeCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch("2.01");
    ASSERT_TRUE(scratch.Ok());

    // The built program, started in the lab's host namespace and the scratch directory.
    std::string out;
    StartJustAfterAWholeSecond();
    // The built binary from NICFW_BINARY_DIR is run, so this checks the real entry point and its
    // exit code, not RunCliInProcess.
    const int exit = RunProgram({std::string(NICFW_BINARY_DIR) + "/src/cli/nicfw-cli", "download", card.ip, "--yes",
                                 "--json"},
                                &out);

    EXPECT_EQ(exit, 1);
    EXPECT_THAT(EventWords(out),
                ElementsAreArray(Then(kUntilRestart, {"close 149", "dialog 140", "answer 140 1", "end 1"})))
        << out;
    EXPECT_EQ(WrittenSettings(lab, 0).size(), 1u) << "no write-back after a failed download";
}

// The image is stored but the settings do not come back: exit 3, and what
// the card had before is printed on standard error, the only record of it.
TEST(CliLab, CardThatIgnoresTheWriteBackEndsWithDialog138ExitThreeAndTheSavedSettings)
{
    LabCard card = OfficeCard();
    // The card's extra map carries the virtual card's fault switches; this one makes the card
    // ignore the settings written back.
    card.extra["ignore_write_back"] = "1";
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());

    const CliResult run = RunCliInProcess({"download", card.ip.c_str(), "--yes", "--json"});

    EXPECT_EQ(run.exit, 3) << run.err;
    // Dialog 138 replaces 139 as the last dialog, and the run ends with 3.
    EXPECT_THAT(EventWords(run.out), ElementsAreArray(Then(kUntilRestart, {"close 149", "dialog 150", "close 150",
                                                                           "dialog 138", "answer 138 1", "end 3"})))
        << run.out;
    EXPECT_NE(run.err.find("the card's settings were not restored"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("2nd floor"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(card.name), std::string::npos) << run.err;
    // The card logged the ignored write once.
    EXPECT_EQ(lab.Events(0, "settings_ignored").size(), 1u);
}

// The image is read before the card is touched: without it the card logs
// no FTP session and no settings write, and the run ends as a failed upload.
TEST(CliLab, MissingImageLeavesTheCardUntouched)
{
    const LabCard card = OfficeCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    // Only the image is removed; nicfw.inf stays, so the run gets past reading the description.
    std::filesystem::remove(scratch.Path() / kImageFile);

    const CliResult run = RunCliInProcess({"download", card.ip.c_str(), "--yes", "--json"});

    EXPECT_EQ(run.exit, 1) << run.err;
    // The image check shows a message box inside dialog 134, then dialog 145 ends the run with
    // exit 1.
    EXPECT_THAT(EventWords(run.out),
                ElementsAreArray({"dialog 134", "messagebox", "close 134", "dialog 145", "answer 145 1", "end 1"}))
        << run.out;
    // The message sits inside JSON output, so its quotes are searched for in escaped form.
    EXPECT_NE(run.out.find(std::string("Cannot find \\\"") + kImageFile + "\\\" file."), std::string::npos) << run.out;
    EXPECT_EQ(lab.Events(0, "query").size(), 1u) << "the discovery only";
    EXPECT_TRUE(lab.Events(0, "ftp_command").empty());
    EXPECT_TRUE(lab.Events(0, "settings_written").empty());
}

TEST(CliLab, UnknownAddressIsAUsageErrorAndLeavesTheCardsAlone)
{
    const LabCard card = OfficeCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());

    const CliResult run = RunCliInProcess({"download", "10.77.9.99", "--yes"});

    // An address that no discovered card has gives exit 2 and nothing on standard output.
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("10.77.9.99"), std::string::npos) << run.err;
    EXPECT_EQ(lab.Events(0, "query").size(), 1u) << "the discovery only";
    EXPECT_TRUE(lab.Events(0, "settings_written").empty());
    EXPECT_TRUE(lab.Events(0, "ftp_command").empty());
}

// Every line of `out` that is a JSON object with "event": `kind`.
std::vector<nlohmann::json> Events(const std::string& out, const std::string& kind)
{
    std::vector<nlohmann::json> events;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        // is_object guards value(), which throws on JSON that is not an object, such as a bare
        // number line.
        if (!event.is_discarded() && event.is_object() && event.value("event", "") == kind)
            events.push_back(event);
    }
    return events;
}

// A card of the batches: a listed type, a version that OLDVER allows.
LabCard BatchCard(int n, std::map<std::string, std::string> faults = {})
{
    LabCard card = LabCard::Numbered(n);
    // Assigned, not merged, so the faults given are the card's whole extra map.
    card.extra = std::move(faults);
    return card;
}

// What the card's own log says that a run did to it: the settings writes, the
// image stored.
struct CardLog {
    std::size_t settingsWrites;
    std::size_t imagesStored;
    std::size_t ftpCommands;
};
CardLog LogOf(const Lab& lab, int card)
{
    // A sum of zero over these three counts means a run never wrote to the card or talked FTP with
    // it.
    return {lab.Events(card, "settings_written").size(), lab.Events(card, "image_stored").size(),
            lab.Events(card, "ftp_command").size()};
}

TEST(CliLab, CheckGivesEachCardItsReasonsAndSendsOnlyTheQuery)
{
    LabCard ready = BatchCard(1);
    LabCard oldVersion = BatchCard(2);
    oldVersion.version = "0.99";
    LabCard otherType = BatchCard(3);
    otherType.hardwareType = "HW-999";
    Lab lab({ready, oldVersion, otherType});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());

    // Cards are named by IP, by MAC in dash form, and by IP again, and the rows come in that
    // order.
    const CliResult named = RunCliInProcess({"check", ready.ip.c_str(), "02-00-00-77-00-02", otherType.ip.c_str()});
    // Exit 1, since two of the three cards are not ready.
    EXPECT_EQ(named.exit, 1) << named.err;
    EXPECT_EQ(named.out, "CARD01             10.77.10.11      02-00-00-77-00-01  1.02 -> 2.00  ready\n"
                         "CARD02             10.77.10.12      02-00-00-77-00-02  0.99 -> 2.00  not ready: version "
                         "\"0.99\" is not one that OLDVER in nicfw.inf allows\n"
                         "CARD03             10.77.10.13      02-00-00-77-00-03  1.02 -> 2.00  not ready: hardware "
                         "type \"HW-999\" is not listed in nicfw.inf\n");

    const CliResult all = RunCliInProcess({"check", "--all", "--json"});
    EXPECT_EQ(all.exit, 1) << all.err;
    std::map<std::string, nlohmann::json> byIp;
    std::istringstream lines(all.out);
    for (std::string line; std::getline(lines, line);) {
        const auto card = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(card.is_object()) << line;
        // Card lines are the objects without an event key; the summary and the other events have
        // one.
        if (!card.contains("event"))
            byIp[card.value("ip", "")] = card;
    }
    // --all leaves out the HW-999 card, whose type nicfw.inf does not list, even though naming it
    // above did check it.
    ASSERT_EQ(byIp.size(), 2u) << "the listed types only: " << all.out;
    EXPECT_EQ(byIp[ready.ip], nlohmann::json::parse(R"({"ip":"10.77.10.11","mac":"02-00-00-77-00-01","name":"CARD01",
        "firmwareVersion":"1.02","hardwareType":"HW-100","newVersion":"2.00","state":"ready","ready":true,"reasons":[]})"));
    EXPECT_EQ(byIp[oldVersion.ip].value("state", ""), "not-ready");
    const auto summary = Events(all.out, "summary");
    ASSERT_EQ(summary.size(), 1u) << all.out;
    // The other-type card is in no count, so ready 1 plus not-ready 1 covers the two rows.
    EXPECT_EQ(summary[0].at("counts"), nlohmann::json::parse(R"({"ready":1,"current":0,"not-ready":1})"));
    EXPECT_EQ(summary[0].value("exit", -1), 1);

    // Naming only the ready card gives exit 0.
    const CliResult readyOnly = RunCliInProcess({"check", "02-00-00-77-00-01"});
    EXPECT_EQ(readyOnly.exit, 0) << readyOnly.err;
    const CliResult unknown = RunCliInProcess({"check", ready.ip.c_str(), "10.77.9.99"});
    // One unknown address makes the whole check a usage error, exit 2, even though the other card
    // answered.
    EXPECT_EQ(unknown.exit, 2);
    EXPECT_NE(unknown.err.find("10.77.9.99"), std::string::npos) << unknown.err;

    for (int card = 0; card < 3; ++card) {
        // Four check runs above, so four queries per card.
        EXPECT_EQ(lab.Events(card, "query").size(), 4u) << "one broadcast per check, card " << card;
        const CardLog log = LogOf(lab, card);
        EXPECT_EQ(log.settingsWrites + log.imagesStored + log.ftpCommands, 0u) << "card " << card;
    }
}

// The second card never falls silent after its reset: it fails with dialog
// 156 after three 30-second attempts, before any image goes out.
TEST(CliLab, BatchWithKeepGoingRunsEveryCardAndTheSummaryLogsAndHistoryAgree)
{
    const std::vector<LabCard> cards = {BatchCard(1), BatchCard(2, {{"never_silent", "1"}}), BatchCard(3)};
    Lab lab(cards);
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());

    const CliResult run = RunCliInProcess({"download", cards[0].ip.c_str(), cards[1].ip.c_str(), cards[2].ip.c_str(),
                                           "--yes", "--json", "--keep-going"});

    // Exit 1, since one card failed, even though --keep-going ran all three.
    EXPECT_EQ(run.exit, 1) << run.err;
    // A card event comes before each card's run, with index from 1 and count 3.
    const auto between = Events(run.out, "card");
    ASSERT_EQ(between.size(), 3u) << run.out;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(between[i].value("index", 0), i + 1);
        EXPECT_EQ(between[i].value("count", 0), 3);
        EXPECT_EQ(between[i].value("ip", ""), cards[i].ip);
    }
    const auto summaries = Events(run.out, "summary");
    ASSERT_EQ(summaries.size(), 1u) << run.out;
    const nlohmann::json& summary = summaries[0];
    EXPECT_EQ(summary.value("exit", -1), 1);
    // Empty, because --keep-going left no card unrun.
    EXPECT_TRUE(summary.at("notRun").empty());
    const auto& rows = summary.at("cards");
    ASSERT_EQ(rows.size(), 3u);
    const std::vector<std::string> results = {"complete", "failed", "complete"};
    const std::vector<int> endDialogs = {139, 156, 139};
    // The failed card keeps 1.02, since no image reached it.
    const std::vector<std::string> versionsAfter = {"2.00", "1.02", "2.00"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].value("ip", ""), cards[i].ip);
        EXPECT_EQ(rows[i].value("result", ""), results[i]) << "card " << i;
        EXPECT_EQ(rows[i].value("endDialog", 0), endDialogs[i]) << "card " << i;
        EXPECT_EQ(rows[i].value("versionBefore", ""), "1.02");
        EXPECT_EQ(rows[i].value("versionAfter", ""), versionsAfter[i]) << "card " << i;
    }
    EXPECT_EQ(Events(run.out, "end").back().value("exit", -1), 1);

    // Each card's own log: the good ones took the image and their settings
    // back; the other was reset three times and never got an image.
    for (const int good : {0, 2}) {
        const CardLog log = LogOf(lab, good);
        EXPECT_EQ(log.imagesStored, 1u) << "card " << good;
        EXPECT_EQ(log.settingsWrites, 2u) << "card " << good;
    }
    const CardLog failed = LogOf(lab, 1);
    // Each of its three attempts wrote settings, and no FTP command means each failure came before
    // any image.
    EXPECT_EQ(failed.settingsWrites, 3u);
    EXPECT_EQ(failed.imagesStored, 0u);
    EXPECT_EQ(failed.ftpCommands, 0u);

    // The history in the state directory holds one entry per card, in run order.
    const auto history = HistoryLog(scratch.StateDir()).Read();
    EXPECT_TRUE(history.warnings.empty());
    ASSERT_EQ(history.entries.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const HistoryEntry& entry = history.entries[i];
        EXPECT_EQ(entry.face, "cli");
        EXPECT_EQ(entry.ip, cards[i].ip);
        EXPECT_EQ(entry.result, results[i]);
        EXPECT_EQ(entry.endDialog, endDialogs[i]);
        // The history's wall time equals the summary row's, so both record the same measure.
        EXPECT_EQ(entry.wallMs, rows[i].value("wallMs", -1));
    }
    // The failed card's dialogs stop at 156 right after the opening 134.
    EXPECT_EQ(history.entries[1].dialogs, (std::vector<int>{134, 156}));
    EXPECT_EQ(history.entries[0].dialogs, (std::vector<int>{134, 132, 133, 1, 149, 150, 139}));

    // history prints them newest first.
    const CliResult listed = RunCliInProcess({"history", "--json", "--card", cards[1].ip.c_str()});
    EXPECT_EQ(listed.exit, 0) << listed.err;
    const auto line = nlohmann::json::parse(listed.out, nullptr, false);
    ASSERT_TRUE(line.is_object()) << listed.out;
    EXPECT_EQ(line.value("result", ""), "failed");
    const CliResult text = RunCliInProcess({"history"});
    // Newest first puts CARD03, the last one run, before CARD01.
    EXPECT_LT(text.out.find("CARD03"), text.out.find("CARD01")) << text.out;
}

TEST(CliLab, BatchStopsAtTheFirstCardThatFailsAndLeavesTheRestAlone)
{
    // The first card's FTP server closes right after its greeting, so its download fails quickly.
    const std::vector<LabCard> cards = {BatchCard(1, {{"ftp_close_after_greeting", "1"}}), BatchCard(2)};
    Lab lab(cards);
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());

    const CliResult run = RunCliInProcess({"download", cards[0].ip.c_str(), cards[1].mac.c_str(), "--yes"});

    // The MAC in the colon form of ip(8) names no card: nothing runs.
    EXPECT_EQ(run.exit, 2);
    EXPECT_NE(run.err.find(cards[1].mac), std::string::npos) << run.err;
    // The first card was not written, so every name is resolved before any card is touched.
    EXPECT_EQ(LogOf(lab, 0).settingsWrites, 0u);

    // The dash form names the second card, so this batch does run.
    const CliResult stopped = RunCliInProcess({"download", cards[0].ip.c_str(), "02-00-00-77-00-02", "--yes"});
    EXPECT_EQ(stopped.exit, 1) << stopped.err;
    EXPECT_NE(stopped.out.find("card 1 of 2: CARD01 (10.77.10.11)\n"), std::string::npos) << stopped.out;
    EXPECT_EQ(stopped.out.find("card 2 of 2"), std::string::npos) << stopped.out;
    // The failed card shows 1.02 on both sides of the arrow.
    EXPECT_THAT(stopped.out, ::testing::HasSubstr("\nCARD01             02-00-00-77-00-01  1.02 -> 1.02   failed"));
    EXPECT_THAT(stopped.out, ::testing::HasSubstr(
                                 "\nCARD02             02-00-00-77-00-02  not run: the batch stopped after a card "
                                 "that failed\n"));
    EXPECT_EQ(LogOf(lab, 0).imagesStored, 0u);
    const CardLog untouched = LogOf(lab, 1);
    EXPECT_EQ(untouched.settingsWrites + untouched.imagesStored + untouched.ftpCommands, 0u);
    // Only the first card, the one that ran, has a history entry.
    EXPECT_EQ(HistoryLog(scratch.StateDir()).Read().entries.size(), 1u);
}

// What an orchestrator's second run needs: the card the first run upgraded
// is current, nothing is touched, and the run is a success.
TEST(CliLab, DownloadAllTwiceUpgradesOnceAndTheSecondRunOnlyAsks)
{
    LabCard current = BatchCard(2);
    current.version = "2.00";
    const std::vector<LabCard> cards = {BatchCard(1), current};
    Lab lab(cards);
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());

    const CliResult first = RunCliInProcess({"download", "--all", "--yes", "--json"});

    EXPECT_EQ(first.exit, 0) << first.err;
    // Only one card event, since the current card is not run.
    ASSERT_EQ(Events(first.out, "card").size(), 1u) << first.out;
    const auto summaries = Events(first.out, "summary");
    ASSERT_EQ(summaries.size(), 1u) << first.out;
    const nlohmann::json& summary = summaries[0];
    EXPECT_EQ(summary.at("counts"), nlohmann::json::parse(R"({"ready":1,"current":1,"not-ready":0})"));
    ASSERT_EQ(summary.at("cards").size(), 2u);
    EXPECT_EQ(summary.at("cards")[0].value("mac", ""), "02-00-00-77-00-01");
    EXPECT_EQ(summary.at("cards")[0].value("state", ""), "ready");
    EXPECT_EQ(summary.at("cards")[0].value("endDialog", 0), 139);
    EXPECT_EQ(summary.at("cards")[1].value("mac", ""), "02-00-00-77-00-02");
    EXPECT_EQ(summary.at("cards")[1].value("state", ""), "current");
    // The current card's result is "current" as well, and it counts toward a successful run.
    EXPECT_EQ(summary.at("cards")[1].value("result", ""), "current");
    EXPECT_TRUE(summary.at("notRun").empty());
    EXPECT_EQ(LogOf(lab, 0).imagesStored, 1u);
    const CardLog untouched = LogOf(lab, 1);
    EXPECT_EQ(untouched.settingsWrites + untouched.imagesStored + untouched.ftpCommands, 0u);

    // Each card's log sizes are recorded before the second run, so its additions can be counted.
    std::vector<std::size_t> queries;
    std::vector<std::size_t> events;
    for (int card = 0; card < 2; ++card) {
        queries.push_back(lab.Events(card, "query").size());
        events.push_back(lab.Events(card).size());
    }
    const CliResult second = RunCliInProcess({"download", "--all", "--yes"});

    EXPECT_EQ(second.exit, 0) << second.err;
    // No "card 1 of" line, since no card needed a download.
    EXPECT_EQ(second.out.find("card 1 of"), std::string::npos) << second.out;
    EXPECT_THAT(second.out, ::testing::HasSubstr("\nCARD01             02-00-00-77-00-01  2.00           current\n"));
    EXPECT_THAT(second.out, ::testing::HasSubstr("ready 0, current 2, not ready 0\n"));
    for (int card = 0; card < 2; ++card) {
        EXPECT_EQ(lab.Events(card, "query").size(), queries[card] + 1) << "card " << card;
        // Exactly one new event per card, the query, so the second run touched nothing else.
        EXPECT_EQ(lab.Events(card).size(), events[card] + 1) << "only the discovery query, card " << card;
    }
    // Still one entry: a current card adds none to the history.
    EXPECT_EQ(HistoryLog(scratch.StateDir()).Read().entries.size(), 1u);
}


// The states and exit codes that an orchestrator acts on, over one lab: a
// current card, two ready cards whose FTP server closes after its greeting
// (a quick failure), a card whose version OLDVER does not allow, and a
// second segment (br1) where no card answers.
struct StateCase {
    // Used as the SCOPED_TRACE label.
    const char* name;
    // The loop adds --json to check commands.
    std::vector<std::string> args;
    std::function<void(const DownloadScratch&)> host; // spoils the host side
    // Expected process exit; for check it must also match the summary's exit.
    int exit;
    std::map<std::string, std::string> states; // check's JSON: IP -> state, every card it printed
    std::string err;          // a line the run must print on standard error
    std::vector<int> touched; // cards whose settings the run wrote
};

// Without the image, check finds a card that needs a download not ready, while a current card
// stays current.
void NoImage(const DownloadScratch& scratch) { std::filesystem::remove(scratch.Path() / kImageFile); }
// perms::all gives the backups folder mode 0777; the check_with_backups_others_write case expects
// that to make a ready card not ready.
void BackupsEveryoneWrites(const DownloadScratch& scratch)
{
    std::filesystem::create_directories(scratch.StateDir() / "backups");
    std::filesystem::permissions(scratch.StateDir() / "backups", std::filesystem::perms::all);
}

TEST(CliLab, StatesAndExitCodesTellDoneFromCannotBeDone)
{
    LabCard current = BatchCard(1);
    current.version = "2.00";
    LabCard notReady = BatchCard(4);
    notReady.version = "0.99";
    // Index 0 is current, indexes 1 and 2 fail quickly in FTP, and index 3 has a version OLDVER
    // does not allow.
    const std::vector<LabCard> cards = {current, BatchCard(2, {{"ftp_close_after_greeting", "1"}}),
                                        BatchCard(3, {{"ftp_close_after_greeting", "1"}}), notReady};
    // One lab serves every case and its card logs carry over, which is why the loop compares
    // against a snapshot taken before each case.
    Lab lab(cards);
    NICFW_REQUIRE_LAB(lab);
    const std::string C = cards[0].ip, F1 = cards[1].ip, F2 = cards[2].ip, N = cards[3].ip;
    const std::string none = "no card answered on br1";
    // batch_stops_at_a_failure touches only card 1, since F1 fails and F2 and C never run.
    // all_keeps_going_none_allowed touches 1 and 2, the only ready cards that --all picks.
    const StateCase table[] = {
        {"check_current", {"check", C}, {}, 0, {{C, "current"}}, "", {}},
        {"check_current_and_ready", {"check", C, F1}, {}, 0, {{C, "current"}, {F1, "ready"}}, "", {}},
        {"check_all_with_a_card_not_ready", {"check", "--all"}, {}, 1,
         {{C, "current"}, {F1, "ready"}, {F2, "ready"}, {N, "not-ready"}}, "", {}},
        {"check_without_image", {"check", F1, C}, NoImage, 1, {{F1, "not-ready"}, {C, "current"}}, "", {}},
        {"check_current_without_image", {"check", C}, NoImage, 0, {{C, "current"}}, "", {}},
        {"check_with_backups_others_write", {"check", F1}, BackupsEveryoneWrites, 1, {{F1, "not-ready"}}, "", {}},
        {"check_no_card", {"check", "--all", "--interface", "br1"}, {}, 1, {}, none, {}},
        {"check_no_card_allowed", {"check", "--all", "--interface", "br1", "--allow-none"}, {}, 0, {}, none, {}},
        {"check_unknown_address", {"check", C, "10.77.9.99"}, {}, 2, {{C, "current"}}, "10.77.9.99", {}},
        {"download_current", {"download", C, "--yes"}, {}, 0, {}, "", {}}, // says "nothing to do"
        {"download_current_forced", {"download", C, "--yes", "--force"}, {}, 1, {}, "", {}},
        {"download_no_card", {"download", "--all", "--yes", "--interface", "br1"}, {}, 1, {}, none, {}},
        {"download_no_card_allowed", {"download", "--all", "--yes", "--interface", "br1", "--allow-none"}, {}, 0, {},
         none, {}},
        {"batch_without_image_touches_nothing", {"download", F1, F2, "--yes"}, NoImage, 1, {}, "", {}},
        {"batch_current_and_not_ready", {"download", C, N, "--yes"}, {}, 1, {}, "", {}},
        {"batch_stops_at_a_failure", {"download", F1, F2, C, "--yes"}, {}, 1, {}, "", {1}},
        {"batch_keeps_going", {"download", F1, F2, "--yes", "--keep-going"}, {}, 1, {}, "", {1, 2}},
        {"all_keeps_going_none_allowed", {"download", "--all", "--yes", "--keep-going", "--allow-none"}, {}, 1, {}, "",
         {1, 2}},
    };
    for (const StateCase& c : table) {
        SCOPED_TRACE(c.name);
        // A fresh scratch per case, so one case's missing image or open backups never reach the
        // next.
        DownloadScratch scratch;
        ASSERT_TRUE(scratch.Ok());
        if (c.host)
            c.host(scratch);
        std::vector<std::size_t> writes;
        for (int card = 0; card < 4; ++card)
            writes.push_back(LogOf(lab, card).settingsWrites);
        std::vector<const char*> args;
        for (const std::string& arg : c.args)
            args.push_back(arg.c_str());
        // States are parsed only for check runs; --json makes each card print as one object.
        const bool check = c.args.front() == "check";
        if (check)
            args.push_back("--json");

        const CliResult run = RunCliInProcess(args);

        EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
        if (!c.err.empty()) {
            EXPECT_THAT(run.err, ::testing::HasSubstr(c.err));
        }
        if (check) {
            const auto summary = Events(run.out, "summary");
            ASSERT_EQ(summary.size(), 1u) << run.out;
            EXPECT_EQ(summary[0].value("exit", -1), c.exit);
            std::map<std::string, std::string> states;
            std::istringstream lines(run.out);
            for (std::string line; std::getline(lines, line);) {
                const auto card = nlohmann::json::parse(line, nullptr, false);
                if (card.is_object() && !card.contains("event"))
                    states[card.value("ip", "")] = card.value("state", "");
            }
            // Every card that check printed must be in the table, so an extra row fails as well.
            EXPECT_EQ(states, c.states) << run.out;
        }
        for (int card = 0; card < 4; ++card) {
            // A write counts only if it came after the snapshot taken for this case.
            const bool wrote = LogOf(lab, card).settingsWrites > writes[card];
            const bool expected = std::find(c.touched.begin(), c.touched.end(), card) != c.touched.end();
            EXPECT_EQ(wrote, expected) << "card " << card;
        }
    }
}

// Without the right to change the host's routes every card that needs a
// download is not ready; a current one stays done.
TEST(CliLab, WithoutTheRouteRightOnlyCurrentCardsPass)
{
    LabCard current = BatchCard(1);
    current.version = "2.00";
    Lab lab({current, BatchCard(2)});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    ASSERT_EQ(access("/usr/bin/setpriv", X_OK), 0) << "setpriv (util-linux) is missing";
    // Lets other users enter and read the scratch directory, so the run under another uid can read
    // nicfw.inf there.
    std::filesystem::permissions(scratch.Path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_read
                                                     | std::filesystem::perms::others_exec);
    const std::filesystem::path state = scratch.Path() / "nobody-state";
    std::filesystem::create_directory(state);
    // The state directory belongs to uid and gid 65534, the ids the runs switch to, so the program
    // can write its state there.
    ASSERT_EQ(::chown(state.c_str(), 65534, 65534), 0);
    ScopedEnv stateDir("NICFW_STATE_DIR", state.c_str());
    const auto check = [&](const std::string& address) {
        std::string out;
        // setpriv switches to 65534 with no groups and clears the inheritable and bounding
        // capabilities before starting the built program.
        const int exit = RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "--inh-caps=-all", "--bounding-set=-all",
                                     std::string(NICFW_BINARY_DIR) + "/src/cli/nicfw-cli", "check", address},
                                    &out);
        return std::make_pair(exit, out);
    };

    const auto [readyExit, readyOut] = check(BatchCard(2).ip);
    // The ready card becomes not ready, exit 1, for lack of the route right.
    EXPECT_EQ(readyExit, 1) << readyOut;
    EXPECT_THAT(readyOut, ::testing::HasSubstr("not ready: no right to change the host's routes"));
    const auto [currentExit, currentOut] = check(current.ip);
    // A current card needs no download, so the missing right does not change its state.
    EXPECT_EQ(currentExit, 0) << currentOut;
    EXPECT_THAT(currentOut, ::testing::EndsWith("  current\n"));
}

// Other hosts answer the discovery: one at the gateway of the host's default
// route, one from another address than the one it gives, two MAC addresses on
// one address. `check` and `download --all` see none of them, whatever its
// hardware type; an honest card of an unlisted type is still checked.
TEST(CliLab, CheckAndDownloadAllBelieveOnlyThePlausibleCards)
{
    LabCard atGateway = BatchCard(1);
    // The card sits at the gateway address.
    atGateway.ip = "10.77.255.254";
    atGateway.hardwareType = "HW-999";
    // claim_ip makes the card answer with an address other than its own.
    LabCard elsewhere = BatchCard(2, {{"claim_ip", "10.77.10.50"}});
    elsewhere.hardwareType = "HW-999";
    LabCard shared = BatchCard(3);
    LabCard sharing = BatchCard(4);
    // Two cards with different MACs share one address.
    sharing.ip = shared.ip;
    LabCard otherType = BatchCard(5);
    otherType.hardwareType = "HW-999";
    Lab lab({atGateway, elsewhere, shared, sharing, otherType});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    const std::string warning
        = "nicfw-cli: warning: cards with different MAC addresses answer as " + shared.ip + "; none of them is listed\n";

    // Of five names, only the honest card of an unlisted type is found.
    const CliResult named = RunCliInProcess({"check", otherType.ip.c_str(), atGateway.ip.c_str(), "10.77.10.50",
                                             shared.ip.c_str(), "02-00-00-77-00-02"});
    // Exit 2, since four of the names found no card that is believed.
    EXPECT_EQ(named.exit, 2);
    EXPECT_EQ(named.out, "CARD05             10.77.10.15      02-00-00-77-00-05  1.02 -> 2.00  not ready: hardware "
                         "type \"HW-999\" is not listed in nicfw.inf\n");
    EXPECT_THAT(named.err, ::testing::HasSubstr(warning));
    for (const std::string& address : {atGateway.ip, std::string("10.77.10.50"), shared.ip, std::string("02-00-00-77-00-02")})
        EXPECT_THAT(named.err, ::testing::HasSubstr("no card with the address " + address + " answered")) << address;

    // No card of a listed type is left: an --all that found nothing to do.
    const CliResult all = RunCliInProcess({"download", "--all", "--yes", "--json"});
    // Exit 1: the only card that is believed is of an unlisted type, so --all found nothing to do.
    EXPECT_EQ(all.exit, 1) << all.err;
    EXPECT_THAT(all.err, ::testing::HasSubstr(warning));
    const std::string none = "no card of a type that nicfw.inf lists answered on br0 (1 card of another type did)";
    EXPECT_THAT(all.err, ::testing::HasSubstr(none));
    const auto summaries = Events(all.out, "summary");
    ASSERT_EQ(summaries.size(), 1u) << all.out;
    EXPECT_TRUE(summaries[0].at("cards").empty()) << all.out;
    EXPECT_TRUE(summaries[0].at("notRun").empty()) << all.out;
    // The summary's reason repeats the line printed on standard error.
    EXPECT_EQ(summaries[0].value("reason", ""), none);
    for (int card = 0; card < 5; ++card) {
        const CardLog log = LogOf(lab, card);
        EXPECT_EQ(log.settingsWrites + log.imagesStored + log.ftpCommands, 0u) << "card " << card;
    }
}

// The names of the cards that `list --json` printed.
std::vector<std::string> ListedNames(const std::string& out)
{
    // Output that is not a list comes back as a single name carrying the text, so the comparison
    // fails and shows it.
    std::vector<std::string> names;
    const auto cards = nlohmann::json::parse(out, nullptr, false);
    if (!cards.is_array())
        return {"not a list: " + out};
    for (const auto& card : cards)
        names.push_back(card.value("name", ""));
    return names;
}

TEST(CliLab, InterfacePicksTheSegmentThatDiscoveryReaches)
{
    Lab lab({OfficeCard(), SecondSegmentCard()});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    ScopedEnv unset("NICFW_INTERFACE", "");

    struct Case {
        std::vector<const char*> args;
        const char* environment;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {{"list", "--json"}, "", {"OFFICE-LASER"}}, // the routes pick br0
        {{"list", "--json", "--interface", "br0"}, "", {"OFFICE-LASER"}},
        {{"list", "--json", "--interface", "br1"}, "", {"BRANCH-LASER"}},
        {{"list", "--json"}, "br1", {"BRANCH-LASER"}},
        {{"list", "--json", "--interface", "br0"}, "br1", {"OFFICE-LASER"}}, // the option wins
    };
    for (const Case& c : cases) {
        // The label shows the last argument and the environment value of each case.
        SCOPED_TRACE(std::string(c.args.back()) + " / NICFW_INTERFACE=" + c.environment);
        ScopedEnv environment("NICFW_INTERFACE", c.environment);
        const CliResult run = RunCliInProcess(c.args);
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(ListedNames(run.out), c.names);
    }
    // The second segment's card heard the query from the host's address there.
    const auto queries = lab.Events(1, "query");
    ASSERT_EQ(queries.size(), 2u);
    // Two of the five listings used br1, so the second card heard two queries; the first came from
    // 10.78.0.1.
    EXPECT_EQ(queries[0].value("from", "").rfind("10.78.0.1:", 0), 0u) << queries[0];
}

TEST(CliLab, AnInterfaceThatCannotBeUsedIsRefusedBeforeAnythingIsSent)
{
    Lab lab({OfficeCard()});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    // A link of the lab's host namespace without an IPv4 address.
    ASSERT_EQ(RunProgram({"/usr/sbin/ip", "link", "add", "nicfwdown0", "type", "bridge"}), 0);

    struct Case {
        const char* interfaceName;
        const char* environment;
        const char* message;
    };
    // An option with a bad name, and the environment naming a bad interface when no option is
    // given, are refused alike.
    const Case cases[] = {
        {"nicfwnone0", "", "No network interface \"nicfwnone0\" on this host."},
        {"nicfwdown0", "", "Network interface \"nicfwdown0\" has no IPv4 address."},
        {"a/b", "", "\"a/b\" is not a network interface name."},
        {nullptr, "nicfwnone0", "No network interface \"nicfwnone0\" on this host."},
    };
    // The commands that reach a card without nicfw.inf check the name alike.
    for (const char* command : {"download", "backup", "restore"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(command) + ": " + c.message);
            ScopedEnv environment("NICFW_INTERFACE", c.environment);
            std::vector<const char*> args{command, "10.77.1.20"};
            // backup is run without --yes.
            if (std::string(command) != "backup")
                args.push_back("--yes");
            if (c.interfaceName != nullptr) {
                args.push_back("--interface");
                args.push_back(c.interfaceName);
            }
            const CliResult run = RunCliInProcess(args);
            EXPECT_EQ(run.exit, 2);
            EXPECT_EQ(run.out, "");
            // Exit 2, the caption and the message on standard error, and nothing on standard
            // output.
            EXPECT_EQ(run.err, std::string("LAN Card Firmware Download Tool Error: ") + c.message + "\n");
        }
    }
    // None of the twelve refused runs sent a query.
    EXPECT_TRUE(lab.Events(0, "query").empty());
}

TEST(CliLab, UnprivilegedProgramBroadcastsOutOfTheNamedInterface)
{
    Lab lab({OfficeCard(), SecondSegmentCard()});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    if (access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs setpriv (util-linux)";
    // nobody must be able to read nicfw.inf there.
    std::filesystem::permissions(scratch.Path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                                     | std::filesystem::perms::group_exec
                                                     | std::filesystem::perms::others_read
                                                     | std::filesystem::perms::others_exec);
    std::string out;
    const int exit = RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 "--inh-caps=-all", "--bounding-set=-all", std::string(NICFW_BINARY_DIR) + "/src/cli/nicfw-cli",
                                 "list", "--json", "--interface", "br1"},
                                &out);
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(ListedNames(out), std::vector<std::string>{"BRANCH-LASER"});
    // The br1 listing found only the second card, and the first card heard nothing.
    EXPECT_TRUE(lab.Events(0, "query").empty()) << "nothing went out of br0";
}

TEST(CliLab, DownloadOverTheSecondSegmentUsesThatInterfacesAddress)
{
    const LabCard card = SecondSegmentCard();
    Lab lab({OfficeCard(), card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());

    const CliResult run = RunCliInProcess({"download", card.ip.c_str(), "--interface", "br1", "--yes", "--json"});

    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_THAT(EventWords(run.out),
                ElementsAreArray(Then(kUntilRestart, {"close 149", "dialog 150", "close 150", "dialog 139",
                                                      "answer 139 1", "end 0"})))
        << run.out;
    // The image was fetched from the host's address on br1.
    int ports = 0;
    // Every PORT address must be 10,78,0,1, the host's address on br1, so the card connects back
    // there.
    for (const auto& e : lab.Events(1, "ftp_command")) {
        const std::string line = e.at("line");
        if (line.rfind("PORT ", 0) == 0) {
            ++ports;
            EXPECT_EQ(line.rfind("PORT 10,78,0,1,", 0), 0u) << line;
        }
    }
    // Exactly one PORT command, so one data connection.
    EXPECT_EQ(ports, 1);
    const auto written = WrittenSettings(lab, 1);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1], written[0]);
    EXPECT_TRUE(lab.Events(0, "settings_written").empty()) << "the first segment's card was left alone";
    // Each long wait was announced under its window.
    std::vector<int> waited;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        // Only waits whose expected value is above 2 count, and repeats for the same window in a
        // row collapse into one entry.
        if (!event.is_discarded() && event.value("event", "") == "wait" && event.value("expected", 0) > 2
            && (waited.empty() || waited.back() != event.value("number", 0)))
            waited.push_back(event.value("number", 0));
    }
    // Four windows each announced a long wait: 134, 1, 149 and 150.
    EXPECT_EQ(waited, (std::vector<int>{134, 1, 149, 150}));
}

} // namespace
} // namespace nicfw::test
