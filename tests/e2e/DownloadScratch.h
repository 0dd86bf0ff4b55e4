#pragma once

#include "support/Lab.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nicfw::test {

inline constexpr char kNewVersion[] = "2.00";
inline constexpr char kImageFile[] = "nicfw200.bin";

// A scratch directory made the current one for the life of the object, with
// nicfw.inf (NEWVER 2.00, HWTYPE HW-100, OLDVER 1.01 and 1.02) and an image
// in the simulator's format that claims `imageVersion`. The programs read
// both from the current directory. Its "state" folder is the state folder
// meanwhile (NICFW_STATE_DIR), so runs never write the machine's own.
class DownloadScratch {
public:
    explicit DownloadScratch(const std::string& imageVersion = kNewVersion, std::size_t bodyBytes = 20'000);
    DownloadScratch(const DownloadScratch&) = delete;
    DownloadScratch& operator=(const DownloadScratch&) = delete;
    ~DownloadScratch();

    bool Ok() const { return ok_; }
    const std::filesystem::path& Path() const { return dir_; }
    std::filesystem::path StateDir() const { return dir_ / "state"; }
    std::size_t ImageSize() const { return imageSize_; }
    // SHA-256 of the image as sha256sum(1) computes it, lower-case hex.
    std::string ImageSha256() const;

private:
    std::filesystem::path previous_;
    std::optional<std::string> previousStateDir_;
    std::filesystem::path dir_;
    std::size_t imageSize_ = 0;
    bool ok_ = false;
};

// The lab cards of the downloads: listed type HW-100, a version that OLDVER
// allows, quick restarts.
LabCard OfficeCard();                  // on the host's own subnet
LabCard ForeignSubnetCard();           // 192.168.1.20/24: reachable only through host routes
LabCard PowerCycleCard();              // back after an image only when switched off and on
LabCard SecondSegmentCard();           // on the lab's second segment (br1), 10.78.1.40/16

// The discovery's one-second wait ends at the next whole second of the wall
// clock: started just after one, the cards have nearly a second to answer,
// also when another real-time test loads the machine.
void StartJustAfterAWholeSecond();

// Lines of `ip ARGS...` in this process's (the lab host's) namespace.
std::vector<std::string> IpLines(const std::vector<std::string>& args);
// The lab host's main routing table, then its static neighbour entries.
std::vector<std::string> HostTableLines();

// Whether a line of `lines` holds `part`.
bool HasLineWith(const std::vector<std::string>& lines, const std::string& part);
// A static neighbour entry of 11.22.33.44 is in the lab host's table: a
// download's route preparation has reached its last change.
bool TemporaryEntryIsThere();
// Polls `condition` every 20 ms for at most `limit`; whether it held.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// The card's settings as its "settings_written" events give them, in order.
std::vector<nlohmann::json> WrittenSettings(const Lab& lab, int card);

// What nicfw-cli said and how it ended, run in-process through its streams.
struct CliResult {
    int exit = -1;
    std::string out;
    std::string err;
};

// Runs nicfw-cli with `args` (after the program name), started just after a
// whole second; `onLine` gets each line of standard output as it is written,
// so a test can act in the middle of a run (switch a card off and on).
CliResult RunCliInProcess(std::vector<const char*> args, std::function<void(const std::string&)> onLine = {});

// The JSON events of a download as short words: "dialog 134", "close 134",
// "answer 132 1", "progress" for each run of transfer reports, "end 0".
std::vector<std::string> EventWords(const std::string& out);

} // namespace nicfw::test
