/*
 * Brings the virtual LAN up and down through scripts/netlab. It writes one config file per card,
 * parses the key=value lines netlab prints, and moves this process into the lab's host namespace.
 * The destructor undoes these steps in reverse: it returns to the saved namespace, runs netlab
 * down and removes the config folder. Card events are read back from each card's JSON-lines log,
 * and WaitForEvent polls that log.
 */
#include "support/Lab.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace nicfw::test {
namespace {

// Value after "key=" on the first line starting with it, e.g. "lab" in "lab=7\nhost=x" gives "7";
// no match gives empty, the same as an empty value.
std::string ValueOf(const std::string& text, const std::string& key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    }
    return {};
}

} // namespace

int RunProgram(std::vector<std::string> args, std::string* out)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    // argv points into the by-value copy `args`, which lives until the spawn is done.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on stdout drops close-on-exec, while both pipe ends carry O_CLOEXEC, so only stdout
    // reaches the program.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must close here, or the read loop would never see end of file.
    close(pipeFds[1]);
    std::string collected;
    char buffer[4096];
    // Reads until end of file, retrying only on EINTR; if the spawn failed, no writer is left and
    // the loop ends at once.
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            collected.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(pipeFds[0]);
    // A failed spawn is reported only after both pipe ends are closed, so neither leaks.
    if (started != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (out != nullptr)
        *out = collected;
    // A child ended by a signal gives -1, like a spawn failure; `out` is filled only when the
    // child was reaped.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

LabCard LabCard::Numbered(int n)
{
    LabCard card;
    char text[32];
    std::snprintf(text, sizeof text, "CARD%02d", n);
    card.name = text;
    std::snprintf(text, sizeof text, "10.77.%d.%d", 10 + n / 200, 10 + n % 200);
    card.ip = text;
    // The last two MAC bytes are n in hex, e.g. n = 300 gives 01:2c.
    std::snprintf(text, sizeof text, "02:00:00:77:%02x:%02x", (n >> 8) & 0xFF, n & 0xFF);
    card.mac = text;
    return card;
}

std::string LabCard::ConfigText() const
{
    std::ostringstream out;
    out << "name=" << name << "\n"
        << "ip=" << ip << "\n"
        << "mask=" << mask << "\n"
        << "mac=" << mac << "\n"
        << "hwtype=" << hardwareType << "\n"
        << "hwtype_item=" << (hardwareTypeAsFA ? "0xFA" : "0x16") << "\n"
        << "version=" << version << "\n"
        << "restart_silence_ms=" << restartSilenceMs << "\n"
        << "image_mode=" << (powerCycleAfterImage ? "powercycle" : "auto") << "\n"
        << "image_restart_delay_ms=" << imageRestartDelayMs << "\n";
    // Extra keys follow the standard ones, so a key repeating one of them appears twice in the
    // file.
    for (const auto& [key, value] : extra)
        out << key << "=" << value << "\n";
    return out.str();
}

std::string Lab::NetlabPath()
{
    return std::string(NICFW_SOURCE_DIR) + "/scripts/netlab";
}

std::string Lab::CardsimPath()
{
    return std::string(NICFW_BINARY_DIR) + "/tools/cardsim/nicfw-cardsim";
}

int Lab::RunNetlab(const std::vector<std::string>& args, std::string* out)
{
    // Every netlab call gets the built simulator's path before the caller's arguments.
    std::vector<std::string> all{NetlabPath(), "--cardsim", CardsimPath()};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all, out);
}

Lab::Lab(const std::vector<LabCard>& cards)
{
    // Without root the lab stays not Ok; NICFW_REQUIRE_LAB then skips the test instead of failing
    // it.
    if (geteuid() != 0) {
        error_ = "the virtual LAN needs root";
        return;
    }
    char pattern[] = "/tmp/nicfw-labcards.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        error_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    configDir_ = pattern;
    std::vector<std::string> args{"up", "--owner-pid", std::to_string(getpid())};
    for (std::size_t i = 0; i < cards.size(); ++i) {
        // Card i is written as card<i>.conf, and netlab's reply names it card<i>.ns and
        // card<i>.log, so the output order follows the `cards` vector.
        const std::string path = configDir_ + "/card" + std::to_string(i) + ".conf";
        std::ofstream(path) << cards[i].ConfigText();
        // --lan2 comes just before the path of the card it moves; any segment but 2 stays on the
        // first.
        if (cards[i].segment == 2)
            args.push_back("--lan2");
        args.push_back(path);
    }
    std::string out;
    const int status = RunNetlab(args, &out);
    // The id is kept even when the status is bad, so the destructor still takes down a lab that
    // came half up.
    id_ = ValueOf(out, "lab");
    if (status != 0 || id_.empty()) {
        error_ = "netlab up failed with status " + std::to_string(status);
        return;
    }
    hostNamespace_ = ValueOf(out, "host");
    bridge_ = ValueOf(out, "bridge");
    hostAddress_ = ValueOf(out, "address");
    bridge2_ = ValueOf(out, "bridge2");
    hostAddress2_ = ValueOf(out, "address2");
    // A missing key leaves an empty path, and Events then reads nothing for that card.
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const std::string prefix = "card" + std::to_string(i);
        cardNamespaces_.push_back(ValueOf(out, prefix + ".ns"));
        cardLogs_.push_back(ValueOf(out, prefix + ".log"));
    }

    // The current namespace is held open so the destructor can return to it.
    originalNamespace_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int lab = open(("/var/run/netns/" + hostNamespace_).c_str(), O_RDONLY | O_CLOEXEC);
    // The lab descriptor is closed whether or not setns worked, since the process stays in the
    // namespace without it.
    const bool entered = originalNamespace_ >= 0 && lab >= 0 && setns(lab, CLONE_NEWNET) == 0;
    if (lab >= 0)
        close(lab);
    if (!entered) {
        error_ = "cannot enter the lab's host namespace " + hostNamespace_;
        return;
    }
    ok_ = true;
}

Lab::~Lab()
{
    // Returns to the saved namespace before netlab takes the lab down.
    if (originalNamespace_ >= 0) {
        setns(originalNamespace_, CLONE_NEWNET);
        close(originalNamespace_);
    }
    // Down runs whenever an id was read, even if the lab never became Ok; its status is ignored.
    if (!id_.empty())
        RunNetlab({"down", id_});
    if (!configDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(configDir_, ignored);
    }
}

std::string Lab::CardNamespace(int card) const
{
    // An index out of range gives an empty string.
    return card >= 0 && card < static_cast<int>(cardNamespaces_.size()) ? cardNamespaces_[card] : std::string();
}

std::string Lab::CardLogPath(int card) const
{
    return card >= 0 && card < static_cast<int>(cardLogs_.size()) ? cardLogs_[card] : std::string();
}

bool Lab::PowerCycle(int card)
{
    return ok_ && RunNetlab({"power-cycle", id_, std::to_string(card)}) == 0;
}

std::vector<nlohmann::json> Lab::Events(int card) const
{
    std::vector<nlohmann::json> events;
    std::ifstream log(CardLogPath(card));
    std::string line;
    while (std::getline(log, line)) {
        // Parsed without exceptions; a line that is not valid JSON, such as a half-written one, is
        // skipped.
        auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_discarded())
            events.push_back(std::move(event));
    }
    return events;
}

std::vector<nlohmann::json> Lab::Events(int card, const std::string& event) const
{
    std::vector<nlohmann::json> selected;
    for (auto& e : Events(card)) {
        if (e.value("event", "") == event)
            selected.push_back(std::move(e));
    }
    return selected;
}

std::optional<nlohmann::json> Lab::WaitForEvent(int card, const std::string& event,
                                                std::chrono::milliseconds timeout,
                                                const std::function<bool(const nlohmann::json&)>& match) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Each round rereads the whole log and returns the first match in log order, so events
        // logged before the wait began count too.
        for (auto& e : Events(card, event)) {
            if (!match || match(e))
                return e;
        }
        // The deadline is checked after a scan, so even a zero timeout scans once.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> NetworkNamespaces()
{
    std::vector<std::string> names;
    std::error_code error;
    // The error_code form keeps a missing /var/run/netns from throwing at the start, giving an
    // empty list.
    for (const auto& entry : std::filesystem::directory_iterator("/var/run/netns", error))
        names.push_back(entry.path().filename().string());
    return names;
}

} // namespace nicfw::test
