// Whole downloads with --trace on the virtual LAN: the trace as tshark and
// the card protocol's dissector read it, and the simulated card replaying it.
#include "DownloadScratch.h"

#include "protocol/CardParameters.h"
#include "report/MaskedTrace.h"
#include "trace/PcapngReader.h"
#include "trace/PcapngWriter.h"
#include "trace/PcapngFormat.h"
#include "trace/Ipv4Packet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace nicfw::test {
namespace {

using ::testing::ElementsAreArray;

// tshark is looked up at this fixed path, and the first test fails outright, rather than skipping,
// when it is not executable there.
constexpr char kTshark[] = "/usr/bin/tshark";
// The first test copies these six characters (sizeof less the terminating NUL) into a zeroed
// 32-byte field before scrambling them, then searches the trace for both the scrambled and the
// plain form.
constexpr char kSecret[] = "s3cret";
// The Lua dissector is loaded into tshark with -X lua_script, which is what makes the nicfw.*
// field names in the query resolve.
const std::string kDissector = std::string(NICFW_SOURCE_DIR) + "/resources/wireshark/nicfw.lua";

// Splits the tshark "-T fields" output into one row per packet line and one entry per
// '|'-separated field.
std::vector<std::vector<std::string>> FieldRows(const std::string& out)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> row;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');)
            row.push_back(field);
        row.resize(std::max<std::size_t>(row.size(), 14));
        rows.push_back(row);
    }
    return rows;
}

// The dialog notes of a trace, as the words of the command line's JSON events.
std::vector<std::string> DialogWordsOf(const pcapng::Capture& capture)
{
    std::vector<std::string> words;
    for (const auto& packet : capture.packets) {
        for (const std::string& comment : packet.comments) {
            int number = 0;
            char rest[32] = {};
            // The scan set takes lowercase letters and spaces. "dialog 7 answered 1" gives number
            // 7 and rest "answered " with its trailing space, because the scan stops at the digit.
            // "dialog 7" alone returns 1 with rest empty, and a note not starting "dialog N"
            // returns 0 and is skipped.
            if (std::sscanf(comment.c_str(), "dialog %d %31[a-z ]", &number, rest) < 1)
                continue;
            // The answer's value is taken from after the note's last space, so "dialog 7 answered
            // 1" becomes "answer 7 1". Any other word after the number pushes nothing.
            const std::string what = rest;
            if (what.empty())
                words.push_back("dialog " + std::to_string(number));
            else if (what == "opened")
                words.push_back("dialog " + std::to_string(number));
            else if (what == "closed")
                words.push_back("close " + std::to_string(number));
            else if (what == "answered ")
                words.push_back("answer " + std::to_string(number) + " " + comment.substr(comment.rfind(' ') + 1));
        }
    }
    return words;
}

// Keeps only the dialog, close and answer words, the three kinds DialogWordsOf produces, so the
// two lists can be compared entry by entry.
std::vector<std::string> DialogsOnly(const std::vector<std::string>& words)
{
    std::vector<std::string> dialogs;
    std::copy_if(words.begin(), words.end(), std::back_inserter(dialogs), [](const std::string& word) {
        return word.rfind("dialog ", 0) == 0 || word.rfind("close ", 0) == 0 || word.rfind("answer ", 0) == 0;
    });
    return dialogs;
}

nlohmann::json BackupFields(const DownloadScratch& scratch)
{
    // Only the first entry in the backups folder is read. The function returns null JSON when the
    // folder has no entries.
    for (const auto& entry : std::filesystem::directory_iterator(scratch.StateDir() / "backups")) {
        std::ifstream file(entry.path());
        return nlohmann::json::parse(file, nullptr, false).value("fields", nlohmann::json());
    }
    return {};
}

TEST(TraceLab, DownloadTraceReadsInTsharkInOrderWithTheValuesNicfwDecoded)
{
    ASSERT_EQ(::access(kTshark, X_OK), 0) << "tshark is missing: scripts/setup installs it";
    LabCard card = OfficeCard();
    // Giving the card a secret makes the trace carry a secret field, which the dissector reports
    // in column 13.
    card.extra["scrambled"] = kSecret;
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    const std::string trace = (scratch.Path() / "download.pcapng").string();

    // The command line runs in this process, with the global --trace option placed before the
    // command.
    const CliResult run = RunCliInProcess({"--trace", trace.c_str(), "download", card.ip.c_str(), "--yes", "--json"});
    ASSERT_EQ(run.exit, 0) << run.err;

    // Read without a warning, checksums checked too.
    std::string expert;
    // Checksum checks are switched on, so a packet the writer built with a wrong checksum shows up
    // in the expert summary.
    ASSERT_EQ(RunProgram({kTshark, "-r", trace, "-q", "-z", "expert", "-o", "ip.check_checksum:TRUE", "-o",
                          "udp.check_checksum:TRUE", "-o", "tcp.check_checksum:TRUE"},
                         &expert),
              0);
    EXPECT_EQ(expert.find("Errors"), std::string::npos) << expert;
    EXPECT_EQ(expert.find("Warns"), std::string::npos) << expert;
    // "alformed" matches both "Malformed" and "malformed".
    EXPECT_EQ(expert.find("alformed"), std::string::npos) << expert;

    std::string out;
    // The order of the -e options fixes the row indices. They are kind 0, source 1, destination 2,
    // FTP command 3, FTP data 4, the eight settings fields 5 to 12, and the secret 13.
    ASSERT_EQ(RunProgram({kTshark, "-X", "lua_script:" + kDissector, "-r", trace, "-T", "fields", "-E", "separator=|",
                          "-e", "nicfw.kind", "-e", "ip.src", "-e", "ip.dst", "-e", "ftp.request.command", "-e",
                          "ftp-data", "-e", "nicfw.cardName", "-e", "nicfw.ipAddress", "-e", "nicfw.subnetMask", "-e",
                          "nicfw.macAddress", "-e", "nicfw.baudRate", "-e", "nicfw.text06", "-e",
                          "nicfw.firmwareVersion", "-e", "nicfw.hardwareType", "-e", "nicfw.secret"},
                         &out),
              0);
    // The steps of the download, each where it first shows.
    std::vector<std::string> steps;
    std::vector<std::string> readReply;
    bool settingsQueried = false;
    for (const auto& row : FieldRows(out)) {
        const std::string& kind = row[0];
        std::string step;
        if (kind == "1" && row[2] == "255.255.255.255")
            step = "discovery";
        else if (kind == "1" && row[2] == card.ip)
            step = "settings read";
        else if (kind == "2" && row[2] == card.ip)
            step = "reset";
        else if (kind == "2" && row[2] == "11.22.33.44")
            step = "write-back";
        else if (!row[3].empty())
            step = "FTP " + row[3];
        else if (!row[4].empty())
            step = "FTP data";
        // A step is recorded only where it first appears, so repeated packets such as many FTP
        // data segments add one entry.
        if (!step.empty() && std::find(steps.begin(), steps.end(), step) == steps.end())
            steps.push_back(step);
        if (step == "settings read")
            settingsQueried = true;
        // The reply is taken as the first kind "3" packet from the card after the first
        // settings-read packet. Kind "3" packets from the card before that point are passed over.
        if (settingsQueried && readReply.empty() && kind == "3" && row[1] == card.ip)
            readReply = row;
        if (!row[13].empty()) {
            EXPECT_EQ(row[13], "masked in this trace (32 bytes)");
        }
    }
    // ElementsAreArray demands exactly these steps, in this order, with none extra.
    EXPECT_THAT(steps, ElementsAreArray({"discovery", "settings read", "reset", "FTP USER", "FTP TYPE", "FTP PORT",
                                         "FTP STOR", "FTP data", "FTP QUIT", "write-back"}));

    // The reply of the settings read, as the dissector reads it and as nicfw kept it.
    ASSERT_FALSE(readReply.empty()) << out;
    const nlohmann::json fields = BackupFields(scratch);
    ASSERT_TRUE(fields.is_object());
    std::string mac = fields.value("macAddress", "");
    // The backup stores the MAC with dashes, while tshark prints it with colons.
    std::replace(mac.begin(), mac.end(), '-', ':');
    EXPECT_EQ(readReply[5], fields.value("cardName", "?"));
    EXPECT_EQ(readReply[6], fields.value("ipAddress", "?"));
    EXPECT_EQ(readReply[7], fields.value("subnetMask", "?"));
    EXPECT_EQ(readReply[8], mac);
    // baudRate is a number in the backup, so it is compared as text. The -1 default makes a
    // missing key mismatch any real rate.
    EXPECT_EQ(readReply[9], std::to_string(fields.value("baudRate", -1)));
    EXPECT_EQ(readReply[10], fields.value("text06", "?"));
    EXPECT_EQ(readReply[11], fields.value("firmwareVersion", "?"));
    EXPECT_EQ(readReply[12], fields.value("hardwareType", "?"));

    // Every dialog of the run is a note in the trace, in the order the command line showed them.
    const pcapng::Capture capture = pcapng::ReadPcapngFile(trace);
    ASSERT_EQ(capture.error, "");
    // The notes read back from the file must equal the dialog events the command line printed, in
    // the same order.
    EXPECT_EQ(DialogWordsOf(capture), DialogsOnly(EventWords(run.out)));

    // The secret is in the file neither as the card scrambles it nor in the clear.
    std::uint8_t field[33] = {};
    std::memcpy(field, kSecret, sizeof kSecret - 1);
    std::uint8_t scrambled[33];
    ScrambleText(scrambled, field, 32);
    std::ifstream file(trace, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    // Only the first six scrambled bytes are searched for, the length of the secret itself.
    EXPECT_EQ(bytes.find(std::string(reinterpret_cast<char*>(scrambled), 6)), std::string::npos);
    EXPECT_EQ(bytes.find(kSecret), std::string::npos);
}

// The card's log, one event a line, with what changes from run to run taken
// out: times, process ids, the host's port numbers, the replay's own events,
// and whether a secret was written back: the trace masks the card's secret,
// so a replayed run reads and writes back the masked one.
std::vector<std::string> ComparableLog(const Lab& lab)
{
    std::vector<std::string> events;
    for (nlohmann::json event : lab.Events(0)) {
        const std::string kind = event.value("event", "");
        if (kind.rfind("replay", 0) == 0)
            continue;
        event.erase("ms");
        event.erase("pid");
        for (const char* key : {"peer", "to"}) {
            if (kind.rfind("ftp", 0) == 0 && event.contains(key))
                event[key] = event[key].get<std::string>().substr(0, event[key].get<std::string>().find(':'));
        }
        // The PORT argument carries the host's data port, so only the command word is kept.
        if (kind == "ftp_command" && event.value("line", "").rfind("PORT ", 0) == 0)
            event["line"] = "PORT";
        // The replayed run writes back the masked secret, so the scrambled value is dropped from
        // both logs.
        if (kind == "settings_written")
            event["settings"].erase("scrambled");
        events.push_back(event.dump());
    }
    return events;
}

struct LabRun {
    CliResult result;
    std::vector<std::string> log;
    // Unlike log, nothing is removed from it, so a mismatch message shows the full events of both
    // runs.
    std::string rawLog;   // every event as the card wrote it, for a failure's message
};

// A whole download of `card` alone on the LAN, with --trace when `trace` is
// given, switched off and on when it asks for that.
LabRun Download(const LabCard& card, const std::string& trace = {})
{
    // The lab lives only inside this call. Its events are copied out before it is torn down at
    // return.
    Lab lab({card});
    if (!lab.Ok()) {
        ADD_FAILURE() << lab.Error();
        return {};
    }
    std::string mac = card.mac;
    // The card is named by MAC with dashes on the command line, the form the backup also uses.
    std::replace(mac.begin(), mac.end(), ':', '-');
    std::vector<const char*> args = {"download", mac.c_str(), "--yes", "--json"};
    if (!trace.empty())
        args.insert(args.begin(), {"--trace", trace.c_str()});
    LabRun run;
    // The callback sees each output line as it is printed. A dialog 144 event switches card 0 off
    // and on while the download waits.
    run.result = RunCliInProcess(args, [&lab](const std::string& line) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_discarded() && event.value("event", "") == "dialog" && event.value("number", -1) == 144)
            lab.PowerCycle(0);
    });
    run.log = ComparableLog(lab);
    for (const nlohmann::json& event : lab.Events(0))
        run.rawLog += event.dump() + "\n";
    // gtest evaluates the streamed message only when the expectation fails, so the [0] index runs
    // only when the list is non-empty.
    EXPECT_TRUE(lab.Events(0, "replay_divergence").empty()) << lab.Events(0, "replay_divergence")[0].dump();
    return run;
}

// The card is taken by value, so the caller's card stays unchanged and can be reused for the
// recording.
LabCard Replaying(LabCard card, const std::string& trace)
{
    card.extra["replay"] = trace;
    return card;
}

void RecordAndReplay(const LabCard& card)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the virtual LAN needs root";
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    const std::string trace = (scratch.Path() / "field.pcapng").string();
    const LabRun recorded = Download(card, trace);
    ASSERT_EQ(recorded.result.exit, 0) << recorded.result.err;

    // Replayed as the administrator sends it: the copy in nicfw-cli report.
    const MaskedTrace reported = MaskTraceFile(trace);
    // An empty error means the masking succeeded; its bytes are then written to a new file that
    // the card replays.
    ASSERT_EQ(reported.error, "");
    const std::string copy = (scratch.Path() / "reported.pcapng").string();
    std::ofstream(copy, std::ios::binary)
        .write(reinterpret_cast<const char*>(reported.bytes.data()), static_cast<std::streamsize>(reported.bytes.size()));
    const LabRun replayed = Download(Replaying(card, copy));
    EXPECT_EQ(replayed.result.exit, 0) << replayed.result.err;
    // Both runs must print the same sequence of event words, including dialogs, answers and the
    // end code.
    EXPECT_EQ(EventWords(replayed.result.out), EventWords(recorded.result.out));
    // One text, so that a difference shows as the lines that differ.
    const auto lines = [](const std::vector<std::string>& log) {
        std::string text;
        for (const std::string& line : log)
            text += line + "\n";
        return text;
    };
    EXPECT_EQ(lines(replayed.log), lines(recorded.log)) << "recorded:\n" << recorded.rawLog << "replayed:\n"
                                                         << replayed.rawLog;
}

TEST(TraceLab, ReplayedOfficeCardGivesTheSameDialogsAndCardLog)
{
    RecordAndReplay(OfficeCard());
}

TEST(TraceLab, ReplayedForeignSubnetCardGivesTheSameDialogsAndCardLog)
{
    RecordAndReplay(ForeignSubnetCard());
}

TEST(TraceLab, ReplayedPowerCycleCardGivesTheSameDialogsAndCardLog)
{
    RecordAndReplay(PowerCycleCard());
}

// The trace less the card's answer to the read-back after the write-back:
// replayed, the card never confirms its settings.
TEST(TraceLab, TraceWithoutTheWriteBackAcknowledgementReplaysToDialog138)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the virtual LAN needs root";
    const LabCard card = OfficeCard();
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    const std::string trace = (scratch.Path() / "field.pcapng").string();
    ASSERT_EQ(Download(card, trace).result.exit, 0);

    const pcapng::Capture capture = pcapng::ReadPcapngFile(trace);
    ASSERT_EQ(capture.error, "");
    const std::string edited = (scratch.Path() / "edited.pcapng").string();
    std::ofstream out(edited, std::ios::binary);
    const auto put = [&out](const std::vector<std::uint8_t>& block) {
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    };
    // The edited file gets its own section header and an IPv4 interface block, and the copied
    // packets follow them.
    put(pcapng::SectionHeaderBlock("edited"));
    put(pcapng::InterfaceDescriptionBlock(pcapng::kLinkTypeIpv4, "edited"));
    bool writtenBack = false;
    bool dropped = false;
    for (const auto& packet : capture.packets) {
        const auto parsed = trace::ParseIpv4Packet(packet.data);
        ASSERT_TRUE(parsed);
        const bool toTemporary = trace::AddressText(parsed->destination) == "11.22.33.44";
        // This marks the first packet sent to the temporary address on port 8450 whose payload
        // byte 5 is 2. Packets after it become candidates for dropping.
        if (toTemporary && parsed->destinationPort == 8450 && parsed->payload.size() > 6 && parsed->payload[5] == 2)
            writtenBack = true;
        // Exactly one packet is dropped: the first one after that mark that comes from the card's
        // address and port 8450.
        if (writtenBack && !dropped && parsed->sourcePort == 8450 && trace::AddressText(parsed->source) == card.ip) {
            dropped = true;
            continue;
        }
        // Timestamps, original lengths and comments are copied as they were, so the dialog notes
        // and timing stay intact.
        put(pcapng::EnhancedPacketBlock(packet.microseconds, packet.data, packet.originalLength, packet.comments));
    }
    out.close();
    // This confirms the edit took effect. Otherwise the replay would succeed and the test would
    // prove nothing.
    ASSERT_TRUE(dropped);

    const LabRun replayed = Download(Replaying(card, edited));
    // The exit code 3 must agree with the "end 3" event checked below.
    EXPECT_EQ(replayed.result.exit, 3) << replayed.result.err;
    const std::vector<std::string> words = EventWords(replayed.result.out);
    ASSERT_GE(words.size(), 3u);
    // Only the last three words are checked, the final dialog, its answer and the end. Everything
    // before them matches a normal download.
    EXPECT_THAT(std::vector<std::string>(words.end() - 3, words.end()),
                ElementsAreArray({"dialog 138", "answer 138 1", "end 3"}))
        << replayed.result.out;
}

} // namespace
} // namespace nicfw::test
