#pragma once

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nicfw::test {

// One simulated card as a test wants it: the usual settings with defaults,
// and any other key of the simulator's config file (fault switches, texts)
// in `extra`.
struct LabCard {
    std::string name = "PRINTER1";
    std::string ip = "10.77.1.20";
    std::string mask = "255.255.0.0";
    std::string mac = "02:00:00:12:34:56";
    std::string hardwareType = "HW-100";
    bool hardwareTypeAsFA = false;   // item 0xFA instead of 0x16
    std::string version = "1.02";
    int restartSilenceMs = 1500;
    bool powerCycleAfterImage = false;
    int imageRestartDelayMs = 1000;
    // The LAN segment the card is on: 1 (bridge br0) or 2 (br1, 10.78.0.1/16).
    int segment = 1;
    std::map<std::string, std::string> extra;

    // Card number n of a crowd: distinct name, address and MAC.
    static LabCard Numbered(int n);
    std::string ConfigText() const;
};

// A virtual LAN (scripts/netlab) with the given cards. While it lives, this
// process sits in the lab's host namespace, so every socket that the test or
// the code under test opens, and every child process, is on the lab's
// bridge; the destructor returns to the original namespace and removes the
// lab. If the test process dies, netlab's watchdog removes it.
// Needs root: Ok() is false (and Error() says why) when it could not start.
class Lab {
public:
    explicit Lab(const std::vector<LabCard>& cards);
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;
    ~Lab();

    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }

    const std::string& Id() const { return id_; }
    const std::string& HostNamespace() const { return hostNamespace_; }
    const std::string& Bridge() const { return bridge_; }
    const std::string& HostAddress() const { return hostAddress_; }
    // The host's side of the second LAN segment.
    const std::string& SecondBridge() const { return bridge2_; }
    const std::string& SecondHostAddress() const { return hostAddress2_; }
    std::string CardNamespace(int card) const;
    std::string CardLogPath(int card) const;

    // Switches card `card` off and on; true when netlab could signal it.
    bool PowerCycle(int card);

    // Every event that card `card` has logged so far, in order.
    std::vector<nlohmann::json> Events(int card) const;
    // Events of one kind ("query", "ftp_command", ...).
    std::vector<nlohmann::json> Events(int card, const std::string& event) const;
    // Polls the card's log until an event of this kind (and, if given,
    // matching `match`) is there, for at most `timeout`.
    std::optional<nlohmann::json> WaitForEvent(
        int card, const std::string& event, std::chrono::milliseconds timeout,
        const std::function<bool(const nlohmann::json&)>& match = {}) const;

    // Runs scripts/netlab with these arguments; its exit status, its stdout in `out`.
    static int RunNetlab(const std::vector<std::string>& args, std::string* out = nullptr);
    static std::string NetlabPath();
    static std::string CardsimPath();

private:
    bool ok_ = false;
    std::string error_;
    std::string configDir_;
    std::string id_;
    std::string hostNamespace_;
    std::string bridge_;
    std::string hostAddress_;
    std::string bridge2_;
    std::string hostAddress2_;
    std::vector<std::string> cardNamespaces_;
    std::vector<std::string> cardLogs_;
    int originalNamespace_ = -1;
};

// Runs argv[0] with these arguments, no shell, stdin from /dev/null; its exit
// status (-1 when it could not run or was killed), its stdout in `out`.
int RunProgram(std::vector<std::string> argv, std::string* out = nullptr);

// Names of the network namespaces that exist now (`ip netns list`).
std::vector<std::string> NetworkNamespaces();

// Skips the calling test when the lab could not be made for lack of root;
// fails it when root could not make it.
#define NICFW_REQUIRE_LAB(lab)                                                  \
    do {                                                                        \
        if (geteuid() != 0)                                                     \
            GTEST_SKIP() << "the virtual LAN needs root";                       \
        ASSERT_TRUE((lab).Ok()) << (lab).Error();                               \
    } while (0)

} // namespace nicfw::test
