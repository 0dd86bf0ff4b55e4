/*
 * Exercises the nicfw-cli command line in-process, together with its terminal dialog host. The
 * CliRun fixture moves into a per-process scratch folder and optionally writes nicfw.inf there. It
 * then calls cli::RunCli with string streams, so each test reads the exit code and the exact text
 * of standard output and standard error; out and err keep growing across calls until a test clears
 * them. Tests that broadcast or change routes run inside a private network namespace, where
 * LoopbackCards plays cards on loopback by answering each query from a thread. The
 * TerminalDialogHost tests drive dialogs, progress and waits directly, and the wait tests advance
 * a FakeClock by hand.
 */
#include "cli/CliApp.h"
#include "cli/TerminalDialogHost.h"
#include "support/FakeClock.h"
#include "support/MountNamespace.h"
#include "support/NetNamespace.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/UniqueFd.h"
#include "trace/Ipv4Packet.h"
#include "trace/PcapngFormat.h"
#include "trace/PcapngReader.h"
#include "trace/PcapngWriter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace nicfw::test {
namespace {

namespace fs = std::filesystem;
using cli::AnswerPolicy;
using cli::CliStreams;
using cli::TerminalDialogHost;

// Runs nicfw-cli in-process in a scratch directory that holds `inf` as
// nicfw.inf (none when empty).
struct CliRun : ::testing::Test {
    // The name carries the process id, so two test processes running at once get different
    // folders; tests in one process reuse the same folder, which works because TearDown removes it
    // after each test.
    fs::path dir = fs::temp_directory_path() / ("nicfw-cli-test-" + std::to_string(getpid()));
    // Captured when the fixture is built, before SetUp changes directory, so TearDown can return
    // here.
    fs::path previous = fs::current_path();
    std::ostringstream out, err;
    std::istringstream in;

    void SetUp() override
    {
        fs::create_directories(dir);
        // Working from the scratch folder makes relative names such as nicfw.inf, the trace files
        // and report.tar.gz land inside it.
        fs::current_path(dir);
    }
    void TearDown() override
    {
        // Leaves the folder before removing it, so the process is never left in a deleted working
        // directory.
        fs::current_path(previous);
        fs::remove_all(dir);
    }
    // Opens, writes and closes the file in one expression, so the file is complete before the next
    // Run reads it.
    void WriteInf(const std::string& text) { std::ofstream(dir / "nicfw.inf") << text; }
    // Builds argv with the program name first, as a shell would, and takes argc from the vector's
    // size. The fourth CliStreams field is false, so the input does not count as a terminal.
    int Run(std::vector<const char*> args)
    {
        args.insert(args.begin(), "nicfw-cli");
        CliStreams streams{out, err, in, false};
        return cli::RunCli(static_cast<int>(args.size()), args.data(), streams);
    }
};

// The two HWTYPE lines give a list of two hardware types. OLDVER is in the file, but describe's
// expected output holds only the NEWVER, FWFILE and HWTYPE lines.
constexpr char kInf[] = "NEWVER \"2.00\"\nFWFILE \"nicfw200.bin\"\nHWTYPE \"HW-100\"\nHWTYPE \"HW-200\"\nOLDVER \"1.00\"\n";

TEST_F(CliRun, RefusesToStartWithoutTheDescriptionFile)
{
    // A missing description file exits with 2, the same code as a usage error, and nothing reaches
    // standard output.
    EXPECT_EQ(Run({"list"}), 2);
    EXPECT_NE(err.str().find("LAN Card Firmware Download Tool Error: Cannot read \"nicfw.inf\" file. Exit this utility.\n"),
              std::string::npos)
        << err.str();
    EXPECT_EQ(out.str(), "");
}

TEST_F(CliRun, UsageErrorsExitWithTwo)
{
    // Every case has a readable nicfw.inf, so each exit of 2 comes from the arguments alone. The
    // cases are an unknown command, download or check without an address, a negative wait count,
    // --all together with an address, doctor given an address or --yes, an empty interface name,
    // and no command at all.
    WriteInf(kInf);
    EXPECT_EQ(Run({"frobnicate"}), 2);
    EXPECT_EQ(Run({"download"}), 2);
    EXPECT_EQ(Run({"download", "10.77.0.20", "--max-waits", "-1"}), 2);
    EXPECT_EQ(Run({"download", "--all", "10.77.0.20"}), 2);
    EXPECT_EQ(Run({"check"}), 2);
    EXPECT_EQ(Run({"check", "--all", "10.77.0.20"}), 2);
    EXPECT_EQ(Run({"doctor", "10.77.0.20"}), 2);
    EXPECT_EQ(Run({"doctor", "--yes"}), 2);
    EXPECT_EQ(Run({"doctor", "--interface", ""}), 2);
    EXPECT_EQ(Run({}), 2);
}

TEST_F(CliRun, TraceOptionWritesAPrivateFileOnlyWhenGivenAndRefusesWhatItCannotWrite)
{
    WriteInf(kInf);
    ASSERT_EQ(Run({"describe"}), 0);
    // The scratch folder holds only nicfw.inf, so a count of one shows that describe created no
    // trace file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1) << "no file without --trace";

    // Before or after the command alike.
    ASSERT_EQ(Run({"--trace", "before.pcapng", "describe"}), 0);
    ASSERT_EQ(Run({"describe", "--trace", "after.pcapng"}), 0);
    for (const char* name : {"before.pcapng", "after.pcapng"}) {
        SCOPED_TRACE(name);
        // An empty error from the reader means the file parses as pcapng; the mode must be owner
        // read and write only (0600).
        EXPECT_EQ(pcapng::ReadPcapngFile((dir / name).string()).error, "");
        EXPECT_EQ(fs::status(dir / name).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }

    err.str("");
    // A folder path that does not exist makes the trace unwritable, so the command is refused with
    // 2 and the message quotes the path.
    EXPECT_EQ(Run({"--trace", "no/such/folder/t.pcapng", "describe"}), 2);
    EXPECT_NE(err.str().find("nicfw-cli: cannot write the trace no/such/folder/t.pcapng: "), std::string::npos)
        << err.str();
    // An empty trace name is refused as well.
    EXPECT_EQ(Run({"--trace", "", "describe"}), 2);
}

// A trace as another tool might have written it: a card's reply with its
// secret item (0x17) in clear.
std::vector<std::uint8_t> TraceWithSecretInClear(const std::vector<std::uint8_t>& secret)
{
    // The length byte is secret.size() cast to one byte, so the secret must be at most 255 bytes
    // long; the test passes 32.
    std::vector<std::uint8_t> reply{'h', 'b', 'm', 0x07, 7, 'O', 'F', 'F', 'I', 'C', 'E', 0, 0x17,
                                    static_cast<std::uint8_t>(secret.size())};
    reply.insert(reply.end(), secret.begin(), secret.end());
    reply.insert(reply.end(), {0xFE, 1, 0});
    sockaddr_in card{}, host{};
    // The ports match the doctor's firewall line: card replies come from 8450 and go to the host's
    // 8451.
    card.sin_family = host.sin_family = AF_INET;
    card.sin_port = htons(8450);
    host.sin_port = htons(8451);
    ::inet_pton(AF_INET, "10.77.1.20", &card.sin_addr);
    ::inet_pton(AF_INET, "10.77.0.1", &host.sin_addr);
    const auto packet = trace::BuildUdpPacket(card, host, reply, reply.size(), 1);
    std::vector<std::uint8_t> file;
    // The blocks come in the order pcapng requires: the section header, then the interface
    // description, then the packet block that refers to that interface. Each block is a byte
    // vector, and the vectors are appended into one file.
    for (const auto& block : {pcapng::SectionHeaderBlock("elsewhere"),
                              pcapng::InterfaceDescriptionBlock(pcapng::kLinkTypeIpv4, "eth0"),
                              pcapng::EnhancedPacketBlock(1'000'000, packet, packet.size(), {})})
        file.insert(file.end(), block.begin(), block.end());
    return file;
}

std::string FileText(const fs::path& path)
{
    // Binary mode keeps bytes such as escapes and the secret exactly as they are; a file that
    // cannot be opened gives an empty string.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

TEST_F(CliRun, ReportHoldsItsFilesAndNoSecretAndRefusesWhatIsNotATrace)
{
    ScopedNetNamespace ns; // doctor's discovery must not leave the machine
    NICFW_REQUIRE_NETNS(ns);
    // ScopedEnv points the state folder into the scratch tree for the test's scope, so the report
    // picks up the history line written below.
    ScopedEnv state("NICFW_STATE_DIR", (dir / "state").c_str());
    fs::create_directories(dir / "state");
    std::ofstream(dir / "state" / "history.jsonl")
        << R"({"format":1,"time":"2026-12-13T02:40:00Z","face":"cli","action":"download","mac":"02-00-00-00-00-01",)"
        << R"("ip":"10.77.1.20","name":"OFFICE","versionBefore":"1.00","versionAfter":"2.00","newVersion":"2.00",)"
        << R"("dialogs":[134,139],"result":"complete","endDialog":139,"wallMs":41230,"backupFile":""})" << "\n";
    WriteInf(kInf);
    // Thirty-two 'Q' bytes are easy to search for as one run in every extracted file.
    const std::vector<std::uint8_t> secret(32, 'Q');
    {
        const auto trace = TraceWithSecretInClear(secret);
        std::ofstream(dir / "field.pcapng", std::ios::binary)
            .write(reinterpret_cast<const char*>(trace.data()), static_cast<std::streamsize>(trace.size()));
    }

    // Here --trace names an input trace to include, as the refusal below shows, and -o names the
    // archive to write.
    ASSERT_EQ(Run({"report", "--trace", "field.pcapng", "-o", "report.tar.gz"}), 0) << err.str();
    EXPECT_NE(out.str().find("Report written to report.tar.gz"), std::string::npos) << out.str();
    EXPECT_EQ(fs::status(dir / "report.tar.gz").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(dir / "unpacked");
    // Unpacking with tar checks that the output is a real gzip tar archive and not just a file
    // with that name.
    ASSERT_EQ(std::system(("tar -xzf report.tar.gz -C " + (dir / "unpacked").string()).c_str()), 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "unpacked")) {
        names.push_back(entry.path().filename().string());
        // Each extracted file is searched for the secret as raw bytes.
        EXPECT_EQ(FileText(entry.path()).find(std::string(secret.begin(), secret.end())), std::string::npos)
            << entry.path().filename() << " holds the secret";
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"doctor.json", "history.jsonl", "nicfw.inf", "report.txt",
                                               "trace.pcapng", "versions.txt"}));
    EXPECT_EQ(FileText(dir / "unpacked" / "nicfw.inf"), kInf);
    EXPECT_NE(FileText(dir / "unpacked" / "history.jsonl").find("\"name\":\"OFFICE\""), std::string::npos);
    EXPECT_NE(FileText(dir / "unpacked" / "doctor.json").find("\"event\":\"summary\""), std::string::npos);
    // The trace still holds its one packet, so the secret is kept out of the packet rather than
    // the packet being dropped.
    EXPECT_EQ(pcapng::ReadPcapngFile((dir / "unpacked" / "trace.pcapng").string()).packets.size(), 1u);

    // What is not a trace is refused, and nothing is written.
    err.str("");
    // nicfw.inf is plain text, so the reader fails on the very first block; the command exits with
    // 2 and quotes the reader's error.
    EXPECT_EQ(Run({"report", "--trace", "nicfw.inf", "-o", "refused.tar.gz"}), 2);
    EXPECT_NE(err.str().find("nicfw.inf is not a trace nicfw can read: block at offset 0: not a pcapng file"), std::string::npos)
        << err.str();
    EXPECT_EQ(Run({"report", "--trace", "missing.pcapng", "-o", "refused.tar.gz"}), 2);
    // Neither refusal leaves a partial archive behind.
    EXPECT_FALSE(fs::exists(dir / "refused.tar.gz"));
}

// doctor in a namespace with only loopback: no interface the routes pick,
// no card, and without nicfw.inf. Each check is one line, or one JSON object.
TEST_F(CliRun, DoctorPrintsALinePerCheckOrAJsonObjectPerCheckAndASummary)
{
    ScopedNetNamespace ns; // the broadcast must not leave the machine
    NICFW_REQUIRE_NETNS(ns);
    // This is the order in which doctor reports its checks; the events below are matched to it by
    // index.
    const std::vector<std::string> checks = {"interface", "route changes", "state folder", "nicfw.inf", "image",
                                             "discovery", "firewall nftables", "firewall iptables"};
    // The exit is 1 because at least one check fails here, among them the interface check.
    ASSERT_EQ(Run({"doctor", "--json"}), 1) << err.str();
    std::vector<nlohmann::json> events;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);)
        events.push_back(nlohmann::json::parse(line, nullptr, false));
    // One event per check, plus the closing summary.
    ASSERT_EQ(events.size(), checks.size() + 1) << out.str();
    std::map<std::string, int> counts;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        SCOPED_TRACE(events[i].dump());
        ASSERT_TRUE(events[i].is_object());
        EXPECT_EQ(events[i].value("event", ""), "check");
        EXPECT_EQ(events[i].value("check", ""), checks[i]);
        const std::string verdict = events[i].value("verdict", "");
        ++counts[verdict];
        EXPECT_TRUE(verdict == "pass" || verdict == "warn" || verdict == "fail" || verdict == "unknown");
        EXPECT_FALSE(events[i].value("line", "").empty());
        // A check that did not pass says how to fix it.
        EXPECT_EQ(events[i].value("fix", "").empty(), verdict == "pass");
    }
    // Index 1 is "route changes", index 0 "interface", index 3 "nicfw.inf" and index 5
    // "discovery".
    EXPECT_EQ(events[1].value("verdict", ""), "pass") << "the route helper sits beside the tests";
    EXPECT_EQ(events[0].value("verdict", ""), "fail");
    // The message names the full path of nicfw.inf in the current folder, which here is the
    // scratch folder.
    EXPECT_EQ(events[3].value("line", ""),
              "cannot read NEWVER, FWFILE and HWTYPE from " + fs::current_path().string() + "/nicfw.inf");
    EXPECT_EQ(events[5].value("line", ""), "no query sent: the broadcast could not leave");
    const nlohmann::json summary = events.back();
    EXPECT_EQ(summary.value("event", ""), "summary");
    EXPECT_EQ(summary.value("exit", -1), 1);
    // The summary must hold all four keys, even at zero, because reading counts[...] inserts zero
    // for a verdict that never occurred.
    EXPECT_EQ(summary["counts"], nlohmann::json({{"pass", counts["pass"]}, {"warn", counts["warn"]},
                                                 {"fail", counts["fail"]}, {"unknown", counts["unknown"]}}));

    // The same checks as lines: the verdict's word, the check, and the fix of one that fails.
    out.str("");
    WriteInf(kInf);
    // The image file only needs to exist and be readable; the image line claims no more than that.
    std::ofstream(dir / "nicfw200.bin") << "NICFW-IMAGE version=2.00 hwtype=HW-100\n";
    // With a readable nicfw.inf and image, and the interface forced to lo, text mode prints one
    // line per check and no summary. Discovery still fails, so the exit stays 1.
    EXPECT_EQ(Run({"doctor", "--interface", "lo"}), 1);
    std::vector<std::string> text;
    std::istringstream textLines(out.str());
    for (std::string line; std::getline(textLines, line);)
        text.push_back(line);
    ASSERT_EQ(text.size(), checks.size()) << out.str();
    // Passing lines start with "ok" padded to the width of "FAIL", so the check names line up; a
    // failing line adds " fix: " and the remedy.
    EXPECT_EQ(text[0], "ok   interface: lo 127.0.0.1/8");
    EXPECT_EQ(text[3], "ok   nicfw.inf: NEWVER 2.00, FWFILE nicfw200.bin, HWTYPE HW-100, HW-200");
    EXPECT_EQ(text[4], "ok   image: nicfw200.bin is a readable file");
    EXPECT_EQ(text[5], "FAIL discovery: no card answered on lo fix: check that the cards are on and on this LAN, and "
                       "what the firewall line says");
    EXPECT_EQ(text[6], "ok   firewall nftables: lets in the cards' answers (UDP from port 8450 to 8451) and their "
                       "data connections (TCP to 50100-50199)");
}

// The history needs no nicfw.inf; a line it cannot read is a warning.
TEST_F(CliRun, HistoryPrintsNewestFirstAndSkipsWhatItCannotRead)
{
    // The variable is saved and restored by hand. The restore runs before any assertion, because a
    // failed ASSERT returns from the test and would skip it.
    const char* previousState = std::getenv("NICFW_STATE_DIR");
    const std::string kept = previousState != nullptr ? previousState : "";
    ::setenv("NICFW_STATE_DIR", (dir / "state").c_str(), 1);
    fs::create_directories(dir / "state");
    // Builds one history entry as compact JSON. The name carries a control byte, so the test can
    // check that it is printed through the filter; the time defaults to the later of the two
    // timestamps used.
    const auto line = [](const char* mac, const char* result, const char* time = "2026-12-13T02:40:00Z") {
        return nlohmann::json{{"format", 1}, {"time", time}, {"face", "gui"},
                              {"action", "download"}, {"mac", mac}, {"ip", "10.77.1.20"},
                              {"name", "PRINTER\x01"}, {"versionBefore", "1.02"}, {"versionAfter", "2.00"},
                              {"newVersion", "2.00"}, {"dialogs", {134, 139}}, {"result", result},
                              {"endDialog", 139}, {"wallMs", 41230}, {"backupFile", ""}}
            .dump();
    };
    // The file holds, in order: an older complete entry, a newer complete one, a truncated line
    // that is not JSON, and a failed entry with the same time as the second.
    std::ofstream(dir / "state" / "history.jsonl")
        << line("02-00-00-00-00-03", "complete", "2026-12-01T23:59:59Z") << '\n'
        << line("02-00-00-00-00-01", "complete") << "\n{\"format\":1,\n" << line("02-00-00-00-00-02", "failed") << "\n";

    // The date is later than the oldest entry, so only the two newer valid entries are listed.
    const int listed = Run({"history", "--since", "2026-12-02"});
    const std::string text = out.str();
    out.str("");
    // A since time equal to the oldest entry includes it, so all three valid entries come out, one
    // JSON object per line.
    const int sinceTime = Run({"history", "--json", "--since", "2026-12-01T23:59:59Z"});
    const std::string since = out.str();
    const auto sinceLines = std::count(since.begin(), since.end(), '\n');
    out.str("");
    // A since value that is not a date is a usage error.
    const int badDate = Run({"history", "--since", "yesterday"});
    out.str("");
    // The card filter takes a MAC written with colons and matches the entry stored with dashes.
    // Only one entry matches, so the whole output parses as one object.
    const int filtered = Run({"history", "--json", "--card", "02:00:00:00:00:01"});
    if (previousState != nullptr)
        ::setenv("NICFW_STATE_DIR", kept.c_str(), 1);
    else
        ::unsetenv("NICFW_STATE_DIR");

    EXPECT_EQ(listed, 0);
    EXPECT_EQ(sinceTime, 0);
    EXPECT_EQ(sinceLines, 3) << "the oldest line is at the very second";
    EXPECT_EQ(badDate, 2);
    // Both entries share a time, and the failed one, last in the file, is printed first. The
    // columns are: padded name, padded address, MAC, the two versions, the result with endDialog
    // in parentheses, wallMs 41230 shown as 41.2 s, and the dialogs.
    EXPECT_EQ(text,
              "2026-12-13T02:40:00Z  gui  download  PRINTER\\x01        10.77.1.20       02-00-00-00-00-02  "
              "1.02 -> 2.00  failed (139)  41.2 s  dialogs 134 139\n"
              "2026-12-13T02:40:00Z  gui  download  PRINTER\\x01        10.77.1.20       02-00-00-00-00-01  "
              "1.02 -> 2.00  complete (139)  41.2 s  dialogs 134 139\n");
    // The warning names the unreadable entry by its position in the file, counting from one.
    EXPECT_NE(err.str().find("line 3"), std::string::npos) << err.str();
    EXPECT_EQ(filtered, 0);
    const auto object = nlohmann::json::parse(out.str(), nullptr, false);
    ASSERT_TRUE(object.is_object()) << out.str();
    EXPECT_EQ(object.value("result", ""), "complete");
    // Unlike list --json, the history's JSON carries the name as filtered text with the backslash
    // escape.
    EXPECT_EQ(object.value("name", ""), "PRINTER\\x01");
}

// --system keeps state in /var/lib/nicfw, here a tmpfs of the test's own
// mount namespace: refused while the package has not made it shared, used
// once it has, whatever NICFW_STATE_DIR says.
TEST_F(CliRun, SystemOptionUsesTheSharedFolderOnlyWhenThePackageMadeIt)
{
    // The lambda runs with a tmpfs over /var/lib in the helper's own mount namespace. It returns
    // the collected exit codes and messages as one string, so the checks happen outside it.
    const std::string result = RunWithTmpfs("/var/lib", "mode=0755", [&] {
        ::setenv("NICFW_STATE_DIR", (dir / "private").c_str(), 1);
        std::string seen;
        const int missing = Run({"--system", "history"});
        seen += std::to_string(missing) + " " + err.str();
        err.str("");
        // A plain folder now exists, with the tmpfs's mode 0755, but it is not yet shared.
        fs::create_directory("/var/lib/nicfw");
        const int notShared = Run({"--system", "history"});
        seen += std::to_string(notShared) + " " + err.str();
        err.str("");
        // Owner root, a group and mode 02770 (setgid, group may write) make the shared folder the
        // message asks for.
        if (::chown("/var/lib/nicfw", 0, 4443) != 0 || ::chmod("/var/lib/nicfw", 02770) != 0)
            return std::string("cannot share the folder");
        std::ofstream("/var/lib/nicfw/history.jsonl")
            << R"({"format":1,"time":"2026-12-13T02:40:00Z","face":"cli","action":"download","mac":"02-00-00-00-00-01",)"
            << R"("ip":"10.77.1.20","name":"P1","versionBefore":"1.02","versionAfter":"2.00","newVersion":"2.00",)"
            << R"("dialogs":[139],"result":"complete","endDialog":139,"wallMs":1,"backupFile":""})" << '\n';
        const int shared = Run({"--system", "history"});
        seen += std::to_string(shared) + " " + err.str() + out.str();
        // A successful run under --system also creates the backups subfolder.
        seen += fs::exists("/var/lib/nicfw/backups") ? "backups made" : "no backups";
        return seen;
    });
    // Skips the test when the mount could not be made, before the string is compared.
    NICFW_SKIP_WITHOUT_MOUNT(result);
    // wallMs 1 is printed as 0.0 s, seconds with one decimal place.
    EXPECT_EQ(result,
              "2 nicfw-cli: the shared state folder \"/var/lib/nicfw\" is missing: install the nicfw package, or run "
              "\"sudo install -d -o root -g nicfw -m 2770 /var/lib/nicfw /var/lib/nicfw/backups\"\n"
              "2 nicfw-cli: \"/var/lib/nicfw\" is not a shared folder (mode 0755): run \"sudo chown root:nicfw "
              "/var/lib/nicfw && sudo chmod 2770 /var/lib/nicfw\"\n"
              "0 2026-12-13T02:40:00Z  cli  download  P1                 10.77.1.20       02-00-00-00-00-01  "
              "1.02 -> 2.00  complete (139)  0.0 s  dialogs 139\n"
              "backups made");
    EXPECT_FALSE(fs::exists(dir / "private")) << "NICFW_STATE_DIR was not used";
}

TEST_F(CliRun, DescribeShowsTheDescriptionAsRead)
{
    WriteInf(kInf);
    ASSERT_EQ(Run({"describe"}), 0);
    // The quotes around the values are dropped, and the HWTYPE lines keep their order.
    EXPECT_EQ(out.str(), "NEWVER 2.00\nFWFILE nicfw200.bin\nHWTYPE HW-100\nHWTYPE HW-200\n");

    out.str("");
    ASSERT_EQ(Run({"describe", "--json"}), 0);
    const auto json = nlohmann::json::parse(out.str());
    // The JSON names differ from the file's keywords, and the hardware types form an array in file
    // order.
    EXPECT_EQ(json, nlohmann::json::parse(R"({"newVersion":"2.00","firmwareFile":"nicfw200.bin",
                                              "hardwareTypes":["HW-100","HW-200"]})"));
}

TEST_F(CliRun, ListWithoutCardsPrintsTheHeaderAndAnUnknownAddressIsAUsageError)
{
    ScopedNetNamespace ns; // the broadcast must not leave the machine
    NICFW_REQUIRE_NETNS(ns);
    WriteInf(kInf);
    ASSERT_EQ(Run({"list"}), 0);
    // With no card answering, the header is still printed and the exit is 0.
    EXPECT_EQ(out.str(), "LAN Card Name     IP Address       Firmware Version\n");

    out.str("");
    ASSERT_EQ(Run({"list", "--json"}), 0);
    // JSON mode prints an empty array instead of the header.
    EXPECT_EQ(out.str(), "[]\n");

    // An address that no card answered for is a usage error, even with --yes.
    EXPECT_EQ(Run({"download", "10.77.0.20", "--yes"}), 2);
    EXPECT_NE(err.str().find("no card with the address 10.77.0.20"), std::string::npos) << err.str();
}

TEST_F(CliRun, InterfaceOptionOrVariableIsCheckedAtStartUpAndTheOptionWins)
{
    ScopedNetNamespace ns; // only lo exists here, and nothing can leave
    NICFW_REQUIRE_NETNS(ns);
    WriteInf(kInf);
    const char* saved = std::getenv("NICFW_INTERFACE");
    const std::string restore = saved == nullptr ? "" : saved;
    // One run: its arguments, the NICFW_INTERFACE value, the expected exit code and the exact
    // standard error.
    struct Case {
        std::vector<const char*> args;
        const char* variable;
        int exit;
        std::string err;
    };
    const std::string caption = "LAN Card Firmware Download Tool Error: ";
    // The cases cover the option before and after the command, the variable alone, the option
    // winning over a bad variable, an empty variable meaning none is set, and a name with a slash
    // that is refused as not an interface name rather than as missing.
    const Case cases[] = {
        {{"list", "--interface", "nicfwnone0"}, "", 2, caption + "No network interface \"nicfwnone0\" on this host.\n"},
        {{"--interface", "nicfwnone0", "list"}, "", 2, caption + "No network interface \"nicfwnone0\" on this host.\n"},
        {{"list"}, "nicfwnone0", 2, caption + "No network interface \"nicfwnone0\" on this host.\n"},
        {{"list", "--interface", "lo"}, "nicfwnone0", 0, ""},
        {{"--interface", "lo", "list"}, "", 0, ""},
        {{"list"}, "", 0, ""},
        {{"show", "10.77.0.20", "--interface", "bad/name"}, "", 2, caption + "\"bad/name\" is not a network interface name.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " NICFW_INTERFACE=" + c.variable);
        // setenv with an empty value still sets the variable; the cases with "" expect the tool to
        // treat it as not given.
        setenv("NICFW_INTERFACE", c.variable, 1);
        out.str("");
        err.str("");
        EXPECT_EQ(Run(c.args), c.exit);
        EXPECT_EQ(err.str(), c.err);
        // Every failing case prints nothing on standard output and every passing one prints only
        // the list header, since no card runs in this test.
        EXPECT_EQ(out.str(), c.exit == 0 ? "LAN Card Name     IP Address       Firmware Version\n" : "");
    }
    // An empty name is a usage error, not "no interface".
    EXPECT_EQ(Run({"list", "--interface", ""}), 2);
    // Restores the variable, or removes it when it was not set before the test.
    if (saved == nullptr)
        unsetenv("NICFW_INTERFACE");
    else
        setenv("NICFW_INTERFACE", restore.c_str(), 1);
}

// Cards on loopback of a private namespace: each answers the broadcast with
// its reply, from the address that the reply gives (10.0.0.0/24 sits on lo).
class LoopbackCards {
public:
    // One simulated card: the address it replies from, its one varying MAC byte, its name and its
    // firmware version text.
    struct Card {
        std::string ip;
        std::uint8_t macLast;
        std::string name;
        std::string version;
    };

    // If the route, the loopback address or the socket setup fails, ok_ stays false and no thread
    // starts, so tests assert Ok() before relying on any answers.
    explicit LoopbackCards(std::vector<Card> cards) : cards_(std::move(cards))
    {
        // A default route through lo lets the tool's broadcast go out on loopback. The /24 address
        // on lo is what the bind to each card's address in Serve depends on.
        if (!RunIp({"route", "add", "default", "dev", "lo", "src", "127.0.0.1"})
            || !RunIp({"addr", "add", "10.0.0.254/24", "dev", "lo"}))
            return;
        fd_.Reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        sockaddr_in any{};
        any.sin_family = AF_INET;
        // The socket is bound on any address at port 8450, the port the cards listen on, and
        // broadcast is enabled for it.
        any.sin_port = htons(8450);
        // A 100 ms receive timeout makes recvfrom return regularly so that Serve sees stop_.
        // Without it, the destructor's join could wait forever for a query.
        timeval wait{0, 100'000};
        if (setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0
            || setsockopt(fd_.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0
            || bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
            return;
        ok_ = true;
        // The thread starts only after every setup step has succeeded; Serve uses fd_ and cards_,
        // which are both set before this point.
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackCards()
    {
        // The thread notices stop_ within one receive timeout. fd_ closes the socket only after
        // the join, because members are destroyed after the destructor body has run.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool Ok() const { return ok_; }

private:
    // Each text item is a tag, a length that counts the text plus its trailing zero, the text, and
    // the zero; "1.00" gives length 5. The last-list test expects card 5 to appear with a MAC
    // ending in 05.
    static std::vector<std::uint8_t> Reply(const Card& card)
    {
        std::vector<std::uint8_t> reply{'h', 'b', 'm', 0x00, 6, 0x02, 0, 0, 0, 0, card.macLast, 0x01, 4};
        std::uint8_t ip[4];
        // The card's address is copied into the reply as four bytes in network order, so the reply
        // gives the same address the card sends from.
        inet_pton(AF_INET, card.ip.c_str(), ip);
        reply.insert(reply.end(), ip, ip + 4);
        for (const auto& [tag, text] :
             {std::pair<int, std::string>{0x07, card.name}, {0x16, "HW-100"}, {0xFB, card.version}}) {
            reply.push_back(static_cast<std::uint8_t>(tag));
            reply.push_back(static_cast<std::uint8_t>(text.size() + 1));
            reply.insert(reply.end(), text.begin(), text.end());
            reply.push_back(0);
        }
        return reply;
    }

    void Serve()
    {
        // Any datagram counts as a query; its content is never read, and a longer one is cut to 64
        // bytes.
        while (!stop_) {
            std::uint8_t query[64];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            // A timeout or other receive error just loops back to check stop_.
            if (recvfrom(fd_.Get(), query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &length) < 0)
                continue;
            // Every card answers every query, so two cards given one address both answer; that is
            // how the shared-address warning is provoked.
            for (const Card& card : cards_) {
                // Sent from the card's own address.
                UniqueFd sender(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
                sockaddr_in own{};
                own.sin_family = AF_INET;
                inet_pton(AF_INET, card.ip.c_str(), &own.sin_addr);
                const auto reply = Reply(card);
                // Port 0 in own lets the kernel pick a free source port. If the card's address is
                // not local, the bind fails and that card stays silent. The reply goes back to the
                // query's source address and port.
                if (bind(sender.Get(), reinterpret_cast<const sockaddr*>(&own), sizeof own) == 0)
                    sendto(sender.Get(), reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                           sizeof from);
            }
        }
    }

    std::vector<Card> cards_;
    UniqueFd fd_;
    bool ok_ = false;
    // Atomic because the destructor writes it while Serve reads it on the other thread.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(CliRun, ListPrintsCardTextsThroughThePrintableFilterAndWarnsOfSharedAddresses)
{
    ScopedNetNamespace ns;
    NICFW_REQUIRE_NETNS(ns);
    WriteInf(kInf);
    // An escape sequence that would clear the screen, and a line break that
    // would forge a row for scripts; two cards with one address.
    LoopbackCards cards({{"10.0.0.5", 5, "EVIL\x1b[2J\nFAKE", "1\x1b[m"},
                         {"10.0.0.7", 7, "FIRST", "1.00"},
                         {"10.0.0.7", 8, "SECOND", "1.00"}});
    ASSERT_TRUE(cards.Ok());
    ASSERT_EQ(Run({"list"}), 0);
    const std::string text = out.str();
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    // Two lines means the header and card 5 only: the line break in the name is escaped rather
    // than starting a new row, and both cards at the shared address are left out.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << "the header and one card: " << text;
    EXPECT_NE(text.find("EVIL\\x1b[2J\\x0aFAKE"), std::string::npos) << text;
    EXPECT_NE(text.find("1\\x1b[m"), std::string::npos) << text;
    EXPECT_EQ(text.find("FIRST"), std::string::npos) << text;
    EXPECT_EQ(text.find("SECOND"), std::string::npos) << text;
    // The warning goes to standard error, so the list on standard output stays one row per card.
    EXPECT_NE(err.str().find("warning: cards with different MAC addresses answer as 10.0.0.7; none of them is listed"),
              std::string::npos)
        << err.str();

    // JSON escapes by itself, and names the same single card.
    out.str("");
    ASSERT_EQ(Run({"list", "--json"}), 0);
    const auto json = nlohmann::json::parse(out.str());
    ASSERT_EQ(json.size(), 1u);
    // The JSON keeps the raw name with its escape and line break, since the JSON encoder escapes
    // them itself; the cards at the shared address are left out here too.
    EXPECT_EQ(json[0]["name"], "EVIL\x1b[2J\nFAKE");

    // check shows the same card through the same filter, and warns alike.
    out.str("");
    err.str("");
    // check --all exits with 1 in this setup; its one line begins with the filtered name, then the
    // address.
    EXPECT_EQ(Run({"check", "--all"}), 1);
    const std::string checked = out.str();
    EXPECT_EQ(checked.find('\x1b'), std::string::npos) << checked;
    EXPECT_EQ(std::count(checked.begin(), checked.end(), '\n'), 1) << checked;
    // rfind from position 0 tests that the output starts with this text.
    EXPECT_EQ(checked.rfind("EVIL\\x1b[2J\\x0aFAKE 10.0.0.5 ", 0), 0u) << checked;
    EXPECT_NE(err.str().find("answer as 10.0.0.7; none of them is listed"), std::string::npos) << err.str();
}

// `list` keeps what it showed in last-list for the shell's completion: the
// listed cards only, the card's name through the filter, the file private
// and replaced whole; a folder it may not write is a warning, not a failure.
TEST_F(CliRun, ListKeepsTheAddressesItShowedInLastList)
{
    ScopedNetNamespace ns;
    NICFW_REQUIRE_NETNS(ns);
    WriteInf(kInf);
    // Card 5's name holds an escape, a line break and an address-like word; card 6's holds a shell
    // substitution that must stay plain text. Cards 7 and 8 share an address and must not be kept.
    LoopbackCards cards({{"10.0.0.5", 5, "EVIL\x1b[2J\nFAKE 1.1.1.1", "1.00"},
                         {"10.0.0.6", 6, "$(touch x)", "1.00"},
                         {"10.0.0.7", 7, "FIRST", "1.00"},
                         {"10.0.0.7", 8, "SECOND", "1.00"}});
    ASSERT_TRUE(cards.Ok());
    const fs::path state = dir / "state";
    const ScopedEnv folder("NICFW_STATE_DIR", state.c_str());
    // A header line with a format number, then one line per listed card: the address, the MAC with
    // dashes, and the name through the filter.
    const std::string expected = "# nicfw last-list 1\n"
                                 "10.0.0.5 02-00-00-00-00-05 EVIL\\x1b[2J\\x0aFAKE 1.1.1.1\n"
                                 "10.0.0.6 02-00-00-00-00-06 $(touch x)\n";
    // Plain and JSON listing must write the same file.
    for (const std::vector<const char*>& args : {std::vector<const char*>{"list"}, {"list", "--json"}}) {
        SCOPED_TRACE(args.back());
        fs::remove_all(state);
        fs::create_directories(state);
        // A stale entry is seeded so the test can see that the file is replaced whole rather than
        // appended to.
        std::ofstream(state / "last-list") << "10.0.0.99 02-00-00-00-00-99 GONE\n";
        out.str("");
        err.str("");
        ASSERT_EQ(Run(args), 0);
        EXPECT_EQ(FileText(state / "last-list"), expected);
        struct stat status {};
        ASSERT_EQ(::stat((state / "last-list").c_str(), &status), 0);
        // Masking with 07777 also keeps the setuid, setgid and sticky bits, which must all be
        // clear for the mode to equal 0600.
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        // A successful write prints no warning that mentions last-list.
        EXPECT_EQ(err.str().find("last-list"), std::string::npos) << err.str();
    }

    // Writable by others: refused, the list as before, one warning line.
    fs::remove_all(state);
    fs::create_directories(state);
    // perms::all is 0777 and, unlike the mode given at creation, is not reduced by the umask, so
    // the folder really is writable by others.
    fs::permissions(state, fs::perms::all);
    out.str("");
    err.str("");
    ASSERT_EQ(Run({"list"}), 0);
    EXPECT_NE(out.str().find("10.0.0.6"), std::string::npos) << out.str();
    EXPECT_FALSE(fs::exists(state / "last-list"));
    const std::string warning = "nicfw-cli: warning: the listed addresses were not kept for completion: ";
    const std::size_t at = err.str().find(warning);
    ASSERT_NE(at, std::string::npos) << err.str();
    EXPECT_NE(err.str().find("may be written by others", at), std::string::npos) << err.str();
    // The warning's first newline is the last character of standard error, so the warning is a
    // single line and nothing follows it.
    EXPECT_EQ(err.str().find('\n', at), err.str().size() - 1) << "one line, the last: " << err.str();
}

TEST_F(CliRun, DescribePrintsTheFilesTextsThroughThePrintableFilter)
{
    // The escape sequences and the carriage return in the values must come out as \x escapes with
    // two lower-case hex digits.
    WriteInf("NEWVER \"2\x1b]0;x\x07\"\nFWFILE \"fw\x1b[31m.bin\"\nHWTYPE \"HW\r-100\"\n");
    ASSERT_EQ(Run({"describe"}), 0);
    EXPECT_EQ(out.str(), "NEWVER 2\\x1b]0;x\\x07\nFWFILE fw\\x1b[31m.bin\nHWTYPE HW\\x0d-100\n");
}

// Answers of the terminal face to a sequence of dialogs.
struct AnswerCase {
    // The test name, shown by PrintTo and used as the instance name.
    const char* name;
    // The cases show the first field answering yes, the second limiting how many waits yes
    // accepts, and the third choosing JSON events.
    AnswerPolicy policy;
    // Whether the input counts as a terminal that can be asked; every case with false has nothing
    // typed.
    bool terminal;
    // The lines fed to the host's input, one reply per line.
    std::string typed;
    std::vector<DialogId> dialogs;
    // The expected button for each dialog, in the same order.
    std::vector<int> answers;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, FollowThePolicy)
{
    const AnswerCase& c = GetParam();
    std::ostringstream out, err;
    std::istringstream in(c.typed);
    CliStreams streams{out, err, in, c.terminal};
    TerminalDialogHost host(streams, c.policy);
    std::vector<int> answers;
    for (DialogId id : c.dialogs)
        answers.push_back(host.RunMessageDialog(id));
    EXPECT_EQ(answers, c.answers) << out.str();
}

using D = DialogId;
// With yes and a budget of 2, WaitMore gets 1 twice and then 2; with a budget of 0 it gets 2 at
// once. Notices get 1 even without a terminal. A typed "2" picks by number, "Con" by a label
// prefix, and an empty line takes the default, which is 1 for ConfirmDownload and 2 for
// PowerCycleQuestion. "maybe" is asked again, and the end of input answers 2.
INSTANTIATE_TEST_SUITE_P(
    Terminal, Answers,
    ::testing::Values(
        AnswerCase{"yes_waits_twice_then_cancels", {true, 2, false}, false, "",
                   {D::ConfirmDownload, D::PowerCycleNotice, D::PowerCycleQuestion, D::WaitMore, D::WaitMore, D::WaitMore},
                   {1, 1, 1, 1, 1, 2}},
        AnswerCase{"yes_with_no_waits", {true, 0, false}, false, "", {D::WaitMore}, {2}},
        AnswerCase{"no_terminal_answers_as_escape", {false, 2, false}, false, "",
                   {D::ConfirmDownload, D::PowerCycleNotice, D::PowerCycleQuestion, D::WaitMore}, {2, 2, 2, 2}},
        AnswerCase{"notices_are_acknowledged", {false, 2, false}, false, "",
                   {D::RestoreComplete, D::ParameterError, D::ResponseError}, {1, 1, 1}},
        AnswerCase{"typed_by_id_label_and_enter", {false, 2, false}, true, "2\nCon\n\n\n",
                   {D::ConfirmDownload, D::ConfirmDownload, D::ConfirmDownload, D::PowerCycleQuestion}, {2, 1, 1, 2}},
        AnswerCase{"unknown_reply_asks_again_and_end_of_input_is_escape", {false, 2, false}, true, "maybe\nYes\n",
                   {D::PowerCycleQuestion, D::ConfirmDownload}, {1, 2}},
        // "C" fits "Continue" and "Cancel": asked again, never the first.
        AnswerCase{"ambiguous_prefix_asks_again", {false, 2, false}, true, "C\nCa\nC\nCancel\nC\nCo\n",
                   {D::ConfirmDownload, D::ConfirmDownload, D::ConfirmDownload}, {2, 2, 1}},
        AnswerCase{"ambiguous_prefix_then_end_of_input_is_escape", {false, 2, false}, true, "C\n",
                   {D::ConfirmDownload}, {2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalDialogs, WithJsonAQuestionIsAskedOnStandardErrorAndOnlyJsonGoesOut)
{
    std::ostringstream out, err;
    // "C" fits both buttons and is asked again, then "Co" picks Continue.
    std::istringstream in("C\nCo\n");
    CliStreams streams{out, err, in, true};
    TerminalDialogHost host(streams, AnswerPolicy{false, 2, true});
    EXPECT_EQ(host.RunMessageDialog(DialogId::ConfirmDownload), 1);
    host.ShowMessageBox("Error", "Cannot find \"x.bin\" file.");
    std::istringstream lines(out.str());
    int events = 0;
    for (std::string line; std::getline(lines, line); ++events)
        EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
    EXPECT_EQ(events, 3); // dialog, answer, messagebox
    // The button prompt and the ambiguity notice go to standard error, which keeps standard output
    // pure JSON.
    EXPECT_NE(err.str().find("[1] Continue  [2] Cancel  ? "), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("fits more than one button"), std::string::npos) << err.str();
}

TEST(TerminalDialogs, LinesAndJsonEventsCarryNumberCaptionAndText)
{
    std::ostringstream out, err;
    std::istringstream in;
    CliStreams streams{out, err, in, false};
    {
        // The host lives in its own block, which ends before out is compared.
        TerminalDialogHost host(streams, AnswerPolicy{});
        // Opening the progress window prints its numbered line; closing it adds nothing.
        host.OpenProgressWindow(DialogId::GettingInformation);
        host.DestroyProgressWindow(DialogId::GettingInformation);
        // This one message dialog prints two numbered lines: its own line, and a detail line with
        // a number of its own.
        host.RunMessageDialog(DialogId::CannotDownload);
        host.ShowMessageBox("Error", "Cannot find \"x.bin\" file.");
        // The name came from nicfw.inf.
        host.ShowMessageBox("Error", "Cannot find \"x\x1b[2J.bin\" file.");
    }
    EXPECT_EQ(out.str(),
              "[134] Getting printer information. Please wait for a while...\n"
              "[141] Error: Cannot download firmware.\n"
              "[155] Detail: This file cannot be downloaded because it contains an older version of firmware or "
              "firmware for a different printer model.\n"
              "Error: Cannot find \"x.bin\" file.\n"
              "Error: Cannot find \"x\\x1b[2J.bin\" file.\n");

    out.str("");
    // Answers yes and emits JSON events instead of lines.
    TerminalDialogHost json(streams, AnswerPolicy{true, 2, true});
    json.RunMessageDialog(DialogId::ConfirmDownload);
    json.ReportTransfer(0, 600);
    json.ReportTransfer(3, 600); // same percent: no event
    json.ReportTransfer(600, 600);
    // A byte that is not valid UTF-8 must still yield a line that parses, since parse here throws
    // on bad input.
    json.ShowMessageBox("Info", std::string("bad \xff byte"));
    std::vector<nlohmann::json> events;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);)
        events.push_back(nlohmann::json::parse(line));
    // Five events: the dialog, its answer, two progress events at 0 and 600 of 600, and the
    // message box.
    ASSERT_EQ(events.size(), 5u) << out.str();
    EXPECT_EQ(events[0], nlohmann::json::parse(R"({"event":"dialog","number":132,"kind":"message",
                                                   "caption":"Confirm","text":"Confirm download."})"));
    EXPECT_EQ(events[1], nlohmann::json::parse(R"({"event":"answer","number":132,"button":1})"));
    EXPECT_EQ(events[2], nlohmann::json::parse(R"({"event":"progress","sent":0,"total":600})"));
    EXPECT_EQ(events[3], nlohmann::json::parse(R"({"event":"progress","sent":600,"total":600})"));
    EXPECT_EQ(events[4]["event"], "messagebox");
}

// The long waits of one run as a face sees them, on virtual time: 149 for
// 7 seconds of at most 30, then the 3 left of its 5 seconds; 1 for 20
// seconds; 150 with a wait of 2 seconds, too short for a line.
void ShowWaits(CliStreams& streams, const AnswerPolicy& policy)
{
    // The clock moves only through Advance, so each Tick sees exact times.
    FakeClock clock;
    TerminalDialogHost host(streams, policy, &clock);
    // Advances time in half-second steps with a Tick after each step, two per second.
    auto pass = [&](int seconds) {
        for (int i = 0; i < seconds * 2; ++i) {
            clock.Advance(500);
            host.Tick();
        }
    };
    host.OpenProgressWindow(DialogId::RestartWait);
    host.ReportWait(DialogId::RestartWait, 30, WaitLength::AtMost);
    pass(7);
    // Re-estimates wait 149 after 7 seconds as exactly 3 more, so the faces then show 7 of 10
    // seconds.
    host.ReportWait(DialogId::RestartWait, 3, WaitLength::Exactly);
    pass(3);
    host.DestroyProgressWindow(DialogId::RestartWait);
    host.OpenProgressWindow(DialogId::DownloadComplete);
    host.ReportWait(DialogId::DownloadComplete, 20, WaitLength::Exactly);
    pass(20);
    host.DestroyProgressWindow(DialogId::DownloadComplete);
    host.OpenProgressWindow(DialogId::Restoring);
    host.ReportWait(DialogId::Restoring, 2, WaitLength::Exactly);
    pass(2);
    host.DestroyProgressWindow(DialogId::Restoring);
    // No window is open: nothing to report under.
    host.ReportWait(DialogId::Restoring, 30, WaitLength::Exactly);
}

TEST(TerminalDialogs, LongWaitsAreOneUpdatingLineOnATerminalAndOneLineInALog)
{
    std::istringstream in;
    {
        std::ostringstream out, err;
        // With the fifth CliStreams field true, the expected output is one line rewritten in place
        // with carriage returns; with it false, there is one plain line per wait.
        CliStreams streams{out, err, in, false, true};
        ShowWaits(streams, AnswerPolicy{});
        std::string expected;
        // One update when the wait is reported at 0 s, then one per whole second through 7.
        for (int second = 0; second <= 7; ++second)
            expected += "\r    [149] " + std::to_string(second) + " s, at most 30 s";
        // The rest of its 5 seconds: a shorter line blanks out the longer one.
        expected += "\r    [149] 7 s of 10 s      ";
        // The padding above is six spaces, because "7 s, at most 30 s" has 17 characters and "7 s
        // of 10 s" has 11.
        for (int second = 8; second <= 10; ++second)
            expected += "\r    [149] " + std::to_string(second) + " s of 10 s";
        // Closing the window ends the line. Wait 150's two seconds print nothing, and the report
        // made after every window has closed adds nothing either.
        expected += "\n";
        for (int second = 0; second <= 20; ++second)
            expected += "\r    [1] " + std::to_string(second) + " s of 20 s";
        expected += "\n";
        EXPECT_EQ(err.str(), expected);
    }
    {
        std::ostringstream out, err;
        CliStreams streams{out, err, in, false, false};
        ShowWaits(streams, AnswerPolicy{});
        // In a log, each long wait is one line when it starts; the re-estimate of 149 and the
        // two-second wait 150 add no lines.
        EXPECT_EQ(err.str(), "    [149] waiting at most 30 s\n    [1] waiting 20 s\n");
        EXPECT_EQ(out.str().find('\r'), std::string::npos);
    }
}

TEST(TerminalDialogs, LongWaitsAreJsonEventsWithElapsedAndExpectedSeconds)
{
    std::ostringstream out, err;
    std::istringstream in;
    CliStreams streams{out, err, in, false, true};
    ShowWaits(streams, AnswerPolicy{true, 2, true});
    // In JSON mode nothing goes to standard error.
    EXPECT_EQ(err.str(), "");
    std::vector<nlohmann::json> waits;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        auto event = nlohmann::json::parse(line);
        if (event["event"] == "wait")
            waits.push_back(event);
    }
    // Unlike the text faces, wait 150 still gets an event and the re-estimate of 149 is an event
    // of its own. No per-second events appear, so there are four in all.
    ASSERT_EQ(waits.size(), 4u) << out.str();
    EXPECT_EQ(waits[0], nlohmann::json::parse(R"({"event":"wait","number":149,"elapsed":0,"expected":30,"atMost":true})"));
    EXPECT_EQ(waits[1], nlohmann::json::parse(R"({"event":"wait","number":149,"elapsed":7,"expected":10,"atMost":false})"));
    EXPECT_EQ(waits[2], nlohmann::json::parse(R"({"event":"wait","number":1,"elapsed":0,"expected":20,"atMost":false})"));
    EXPECT_EQ(waits[3], nlohmann::json::parse(R"({"event":"wait","number":150,"elapsed":0,"expected":2,"atMost":false})"));
}

} // namespace
} // namespace nicfw::test
