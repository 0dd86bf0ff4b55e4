// nicfw-cli on the virtual LAN: in-process through its swappable streams,
// and once as the built program.
#include "DownloadScratch.h"

#include "cli/CliApp.h"
#include "support/NetNamespace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace nicfw::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

// Output that hands each complete line to `onLine` as it is written, so a
// test can act in the middle of a run (switch a card off and on).
class LineHook : public std::streambuf {
public:
    std::function<void(const std::string&)> onLine;
    const std::string& Text() const { return text_; }

protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        text_ += static_cast<char>(c);
        if (c == '\n') {
            if (onLine)
                onLine(line_);
            line_.clear();
        } else {
            line_ += static_cast<char>(c);
        }
        return c;
    }

private:
    std::string text_;
    std::string line_;
};

struct CliResult {
    int exit = -1;
    std::string out;
    std::string err;
};

CliResult RunCliInProcess(std::vector<const char*> args, std::function<void(const std::string&)> onLine = {})
{
    LineHook hook;
    hook.onLine = std::move(onLine);
    std::ostream out(&hook);
    std::ostringstream err;
    std::istringstream in;
    cli::CliStreams streams{out, err, in, false};
    args.insert(args.begin(), "nicfw-cli");
    CliResult result;
    result.exit = cli::RunCli(static_cast<int>(args.size()), args.data(), streams);
    result.out = hook.Text();
    result.err = err.str();
    return result;
}

// The JSON events of a download as short words: "dialog 134", "close 134",
// "answer 132 1", "progress" for each run of transfer reports, "end 0".
std::vector<std::string> EventWords(const std::string& out)
{
    std::vector<std::string> words;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_discarded()) {
            words.push_back("not JSON: " + line);
            continue;
        }
        const std::string kind = event.value("event", "");
        if (kind == "dialog" || kind == "close")
            words.push_back(kind + " " + std::to_string(event.value("number", -1)));
        else if (kind == "answer")
            words.push_back("answer " + std::to_string(event.value("number", -1)) + " "
                            + std::to_string(event.value("button", -1)));
        else if (kind == "progress" && (words.empty() || words.back() != "progress"))
            words.push_back("progress");
        else if (kind == "end")
            words.push_back("end " + std::to_string(event.value("exit", -1)));
        else if (kind != "progress")
            words.push_back(kind);
    }
    return words;
}

const std::vector<std::string> kUntilRestart = {
    "dialog 134", "close 134", "dialog 132", "answer 132 1", "dialog 133", "progress", "close 133",
    "dialog 1",   "close 1",   "dialog 149",
};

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
    ASSERT_EQ(lines.size(), 4u) << text.out;
    EXPECT_EQ(lines[0], "LAN Card Name     IP Address       Firmware Version");
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end()),
                UnorderedElementsAreArray({"LAB-COLOR         192.168.1.20          1.01",
                                           "OFFICE-LASER      10.77.1.20            1.02",
                                           "WAREHOUSE         10.77.2.30            1.02"}));

    const CliResult json = RunCliInProcess({"list", "--json"});
    ASSERT_EQ(json.exit, 0) << json.err;
    const auto cards = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(cards.is_array()) << json.out;
    EXPECT_THAT(std::vector<nlohmann::json>(cards.begin(), cards.end()),
                UnorderedElementsAreArray({
                    nlohmann::json::parse(R"({"ip":"192.168.1.20","name":"LAB-COLOR","firmwareVersion":"1.01",
                                              "mac":"02-00-00-ab-cd-01"})"),
                    nlohmann::json::parse(R"({"ip":"10.77.1.20","name":"OFFICE-LASER","firmwareVersion":"1.02",
                                              "mac":"02-00-00-12-34-56"})"),
                    nlohmann::json::parse(R"({"ip":"10.77.2.30","name":"WAREHOUSE","firmwareVersion":"1.02",
                                              "mac":"02-00-00-ab-cd-02"})"),
                }));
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

    const int fds = CountOpenFds();
    const CliResult run = RunCliInProcess({"download", card.ip.c_str(), "--yes", "--json"});
    EXPECT_EQ(CountOpenFds(), fds);

    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_THAT(EventWords(run.out),
                ElementsAreArray(Then(kUntilRestart, {"close 149", "dialog 150", "close 150", "dialog 139",
                                                      "answer 139 1", "end 0"})))
        << run.out;
    // The transfer reports end with the whole image.
    nlohmann::json lastProgress;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_discarded() && event.value("event", "") == "progress")
            lastProgress = event;
    }
    EXPECT_EQ(lastProgress.value("sent", -1), static_cast<std::int64_t>(scratch.ImageSize()));
    EXPECT_EQ(lastProgress.value("total", -1), static_cast<std::int64_t>(scratch.ImageSize()));

    const auto stored = lab.Events(0, "image_stored");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at("sha256"), scratch.ImageSha256());
    const auto written = WrittenSettings(lab, 0);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1], written[0]);
    EXPECT_EQ(written[1].at("text06"), "2nd floor");
    EXPECT_EQ(written[1].at("baud_rate"), 9600);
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
    EXPECT_THAT(EventWords(run.out),
                ElementsAreArray(Then(kUntilRestart,
                                      {"close 149", "dialog 144", "answer 144 1", "dialog 147", "answer 147 1",
                                       "dialog 143", "close 143", "dialog 149", "close 149", "dialog 150",
                                       "close 150", "dialog 139", "answer 139 1", "end 0"})))
        << run.out;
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
    const int exit = RunProgram({std::string(NICFW_BINARY_DIR) + "/src/cli/nicfw-cli", "download", card.ip, "--yes",
                                 "--json"},
                                &out);

    EXPECT_EQ(exit, 1);
    EXPECT_THAT(EventWords(out),
                ElementsAreArray(Then(kUntilRestart, {"close 149", "dialog 140", "answer 140 1", "end 1"})))
        << out;
    EXPECT_EQ(WrittenSettings(lab, 0).size(), 1u) << "no write-back after a failed download";
}

TEST(CliLab, UnknownAddressIsAUsageErrorAndLeavesTheCardsAlone)
{
    const LabCard card = OfficeCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());

    const CliResult run = RunCliInProcess({"download", "10.77.9.99", "--yes"});

    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("10.77.9.99"), std::string::npos) << run.err;
    EXPECT_EQ(lab.Events(0, "query").size(), 1u) << "the discovery only";
    EXPECT_TRUE(lab.Events(0, "settings_written").empty());
    EXPECT_TRUE(lab.Events(0, "ftp_command").empty());
}

} // namespace
} // namespace nicfw::test
