/*
 * Builds a scratch download directory and helpers for end-to-end download tests. The
 * DownloadScratch constructor makes a temporary directory and writes nicfw.inf and a generated
 * image into it. It then points NICFW_STATE_DIR at the directory's state folder and makes the
 * directory current; the destructor undoes these steps and deletes the directory. The free helpers
 * read the host's `ip` tables, poll a condition until a deadline, and run the CLI in-process. That
 * run captures output through LineHook, and EventWords reduces the CLI's JSON event lines to short
 * words for comparison.
 */
#include "DownloadScratch.h"

#include "cli/CliApp.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <thread>

namespace nicfw::test {

namespace fs = std::filesystem;

namespace {

// Output that hands each complete line to `onLine` as it is written, so a
// test can act in the middle of a run (switch a card off and on).
class LineHook : public std::streambuf {
public:
    // Called with each line without its '\n', before the line buffer is cleared; when empty, lines
    // are only collected.
    std::function<void(const std::string&)> onLine;
    const std::string& Text() const { return text_; }

protected:
    // No put area is ever set, so every character written arrives here one at a time. text_ keeps
    // all output, newlines included. A last line with no '\n' stays in text_ but never reaches
    // onLine.
    int overflow(int c) override
    {
        // EOF is the stream's flush or sync signal, not a character: report success and store
        // nothing.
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

} // namespace

// On a failed current_path or mkdtemp it returns early with dir_ empty and ok_ false, so the
// environment is untouched and the destructor removes nothing.
DownloadScratch::DownloadScratch(const std::string& imageVersion, std::size_t bodyBytes)
{
    std::error_code error;
    previous_ = fs::current_path(error);
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array; dir_ takes
    // the resulting name.
    char pattern[] = "/tmp/nicfw-e2e.XXXXXX";
    if (error || mkdtemp(pattern) == nullptr)
        return;
    dir_ = pattern;
    std::ofstream(dir_ / "nicfw.inf") << "NEWVER \"" << kNewVersion << "\"\n"
                                      << "FWFILE \"" << kImageFile << "\"\n"
                                      << "HWTYPE \"HW-100\"\n"
                                      << "OLDVER \"1.01\"\n"
                                      << "OLDVER \"1.02\"\n";
    std::string image = "NICFW-IMAGE version=" + imageVersion + " hwtype=HW-100\n";
    // Byte i is (i*31+7) mod 256, for example 7, 38, 69 for i = 0, 1, 2. The bytes are
    // deterministic, so the image and its hash repeat from run to run.
    for (std::size_t i = 0; i < bodyBytes; ++i)
        image += static_cast<char>((i * 31 + 7) & 0xFF);
    std::ofstream(dir_ / kImageFile, std::ios::binary) << image;
    // The size counts the header line plus bodyBytes.
    imageSize_ = image.size();
    // Keeps any earlier value so the destructor can put it back; when it was unset, the destructor
    // unsets it instead.
    if (const char* stateDir = std::getenv("NICFW_STATE_DIR"))
        previousStateDir_ = stateDir;
    ::setenv("NICFW_STATE_DIR", StateDir().c_str(), 1);
    // ok_ depends only on this change of directory; the variable is already set even if it fails.
    fs::current_path(dir_, error);
    ok_ = !error;
}

// Restores the variable and the old current directory before removing dir_, so the process is no
// longer inside the tree being deleted.
DownloadScratch::~DownloadScratch()
{
    std::error_code ignored;
    if (previousStateDir_)
        ::setenv("NICFW_STATE_DIR", previousStateDir_->c_str(), 1);
    else if (!dir_.empty())
        ::unsetenv("NICFW_STATE_DIR");
    if (!previous_.empty())
        fs::current_path(previous_, ignored);
    if (!dir_.empty())
        fs::remove_all(dir_, ignored);
}

std::string DownloadScratch::ImageSha256() const
{
    std::string out;
    // Empty when sha256sum exits non-zero. Its output is "hash  path", so the text up to the first
    // space is the hash.
    if (RunProgram({"/usr/bin/sha256sum", (dir_ / kImageFile).string()}, &out) != 0)
        return {};
    return out.substr(0, out.find(' '));
}

LabCard OfficeCard()
{
    LabCard card;
    card.name = "OFFICE-LASER";
    card.ip = "10.77.1.20";
    card.mask = "255.255.0.0";
    card.mac = "02:00:00:12:34:56";
    card.version = "1.02";
    card.extra = {{"baud", "9600"}, {"text06", "2nd floor"}};
    return card;
}

LabCard ForeignSubnetCard()
{
    LabCard card;
    card.name = "LAB-COLOR";
    card.ip = "192.168.1.20";
    card.mask = "255.255.255.0";
    card.mac = "02:00:00:ab:cd:01";
    card.hardwareTypeAsFA = true;
    card.version = "1.01";
    card.extra = {{"baud", "19200"}, {"text06", "lab bench"}};
    return card;
}

LabCard SecondSegmentCard()
{
    LabCard card;
    card.name = "BRANCH-LASER";
    card.ip = "10.78.1.40";
    card.mask = "255.255.0.0";
    card.mac = "02:00:00:78:01:40";
    card.version = "1.02";
    card.segment = 2;
    card.extra = {{"text06", "annex"}};
    return card;
}

LabCard PowerCycleCard()
{
    LabCard card;
    card.name = "WAREHOUSE";
    card.ip = "10.77.2.30";
    card.mask = "255.255.0.0";
    card.mac = "02:00:00:ab:cd:02";
    card.version = "1.02";
    card.powerCycleAfterImage = true;
    return card;
}

std::vector<std::string> IpLines(const std::vector<std::string>& args)
{
    // The exit status is ignored; a failed run yields whatever output it left, possibly no lines.
    std::vector<std::string> argv{"/usr/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    RunProgram(argv, &out);
    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) {
        // Strips trailing spaces so that before-and-after table comparisons do not depend on them.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> HostTableLines()
{
    std::vector<std::string> lines = IpLines({"-4", "route", "show", "table", "main"});
    const std::vector<std::string> neighbours = IpLines({"-4", "neigh", "show", "nud", "permanent"});
    lines.insert(lines.end(), neighbours.begin(), neighbours.end());
    return lines;
}

std::vector<nlohmann::json> WrittenSettings(const Lab& lab, int card)
{
    std::vector<nlohmann::json> settings;
    for (const auto& event : lab.Events(card, "settings_written"))
        settings.push_back(event.at("settings"));
    return settings;
}

void StartJustAfterAWholeSecond()
{
    using namespace std::chrono;
    // Milliseconds into the current second. For example, at 730 it sleeps 275 ms and lands 5 ms
    // past the next whole second; at 50 or less it does not wait.
    const auto intoSecond = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() % 1000;
    if (intoSecond > 50)
        std::this_thread::sleep_for(milliseconds(1000 - intoSecond + 5));
}

bool HasLineWith(const std::vector<std::string>& lines, const std::string& part)
{
    for (const std::string& line : lines) {
        if (line.find(part) != std::string::npos)
            return true;
    }
    return false;
}

bool TemporaryEntryIsThere()
{
    return HasLineWith(IpLines({"-4", "neigh", "show", "nud", "permanent"}), "11.22.33.44");
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the deadline, so a condition that already holds returns true
    // even with a zero limit.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

CliResult RunCliInProcess(std::vector<const char*> args, std::function<void(const std::string&)> onLine)
{
    LineHook hook;
    hook.onLine = std::move(onLine);
    std::ostream out(&hook);
    std::ostringstream err;
    std::istringstream in;
    cli::CliStreams streams{out, err, in, false};
    // Adds the program name as argv[0]; args is taken by value, so the caller's vector is
    // unchanged.
    args.insert(args.begin(), "nicfw-cli");
    StartJustAfterAWholeSecond();
    CliResult result;
    // The outputs are read only after RunCli returns; onLine meanwhile sees each line live.
    result.exit = cli::RunCli(static_cast<int>(args.size()), args.data(), streams);
    result.out = hook.Text();
    result.err = err.str();
    return result;
}

std::vector<std::string> EventWords(const std::string& out)
{
    std::vector<std::string> words;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // The non-throwing parse yields a discarded value for a line that is not JSON, so such a
        // line is reported instead of aborting.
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
        // How long each wait lasts is the LAN's business; the waits' own test looks at them.
        else if (kind != "progress" && kind != "wait")
            words.push_back(kind);
    }
    return words;
}

} // namespace nicfw::test
