// One process, many operations back to back, against simulated cards that
// come back by themselves: whatever a run leaks (descriptors, children,
// memory, host routes or neighbour entries) shows up as a difference between
// the end of the first round and the end of the last.
#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "platform/HostAddress.h"
#include "protocol/CardSettings.h"
#include "support/Lab.h"
#include "support/NetNamespace.h"
#include "support/RecordingDialogHost.h"
#include "workflow/DownloadOperations.h"
#include "workflow/DownloadWorkflow.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace nicfw::test {
namespace {

constexpr int kRounds = 5;
constexpr int kDiscoveriesPerRound = 10;
constexpr int kReadsPerRound = 4;
constexpr long kResidentAllowanceKb = 1024;

// The list of the main window, as the workflow sees it.
class SoakList final : public CardListView {
public:
    int CurrentSelection() override { return selection; }
    void ShowCards(const CardTable&, int count) override
    {
        rows = count;
        selection = -1;
    }
    int rows = 0;
    int selection = -1;
};

// nicfw.inf and the image, in a directory of their own that is the current
// one while the soak runs. The card already runs NEWVER after the first
// download; OLDVER lists it too, so every round downloads again.
class DownloadDirectory {
public:
    DownloadDirectory() : previous_(std::filesystem::current_path())
    {
        char pattern[] = "/tmp/nicfw-soak.XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        path_ = pattern;
        std::filesystem::current_path(path_);
        std::ofstream("nicfw.inf") << "NEWVER \"2.00\"\nFWFILE \"soak.bin\"\nHWTYPE \"HW-100\"\n"
                                      "OLDVER \"1.02\"\nOLDVER \"2.00\"\n";
        std::string image = "NICFW-IMAGE version=2.00 hwtype=HW-100\n";
        for (std::size_t i = image.size(); i < 30'000; ++i)
            image.push_back(static_cast<char>(i * 7 % 251));
        std::ofstream("soak.bin", std::ios::binary) << image;
    }
    ~DownloadDirectory()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    bool Ok() const { return !path_.empty(); }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

// Children of this process, zombies included.
int CountChildren()
{
    int children = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text))
            continue;
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid())
            ++children;
    }
    return children;
}

long ResidentKb()
{
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::set<std::string> Lines(const std::vector<std::string>& argv)
{
    std::string out;
    EXPECT_EQ(RunProgram(argv, &out), 0) << argv[0];
    std::set<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        const auto end = out.find('\n', start);
        const std::string line = out.substr(start, end - start);
        if (!line.empty())
            lines.insert(line.substr(0, line.find_last_not_of(' ') + 1));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

std::set<std::string> Routes()
{
    return Lines({"/usr/sbin/ip", "-4", "route", "show"});
}

std::set<std::string> PermanentNeighbours()
{
    return Lines({"/usr/sbin/ip", "-4", "neigh", "show", "nud", "permanent"});
}

// netlab's names: "nl", six hex digits, "-h" or "-c" and a card number.
bool IsLabNamespace(const std::string& name)
{
    const auto dash = name.find('-');
    if (name.rfind("nl", 0) != 0 || dash != 8 || name.find_first_not_of("0123456789abcdef", 2) != dash)
        return false;
    const std::string role = name.substr(dash + 1);
    if (role == "h")
        return true;
    return role.size() > 1 && role[0] == 'c' && role.find_first_not_of("0123456789", 1) == std::string::npos;
}

struct Snapshot {
    int fds = 0;
    int children = 0;
    long residentKb = 0;
    std::vector<std::string> namespaces;

    // Labs of tests that run beside this one come and go; they are left out.
    static Snapshot Take(const Lab& lab)
    {
        Snapshot s{CountOpenFds(), CountChildren(), ResidentKb(), {}};
        const std::string ours = lab.HostNamespace().substr(0, lab.HostNamespace().find('-') + 1);
        for (const std::string& name : NetworkNamespaces()) {
            if (name.rfind(ours, 0) == 0 || !IsLabNamespace(name))
                s.namespaces.push_back(name);
        }
        std::sort(s.namespaces.begin(), s.namespaces.end());
        return s;
    }
};

// The whole-second waits end at the next boundary: a discovery that starts
// just before one would have almost no window for the replies.
void AwayFromASecondsEnd(Clock& clock)
{
    const std::int64_t intoSecond = clock.WallMs() % 1000;
    if (intoSecond > 900)
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 - intoSecond + 5));
}

TEST(Soak, ManyOperationsInOneProcessLeaveNothingBehind)
{
    std::vector<LabCard> cards{LabCard::Numbered(1), LabCard::Numbered(2)};
    for (LabCard& card : cards) {
        card.imageRestartDelayMs = 1000;
        card.restartSilenceMs = 1200;
    }
    DownloadDirectory directory;
    ASSERT_TRUE(directory.Ok());
    Lab lab(cards);
    NICFW_REQUIRE_LAB(lab);
    const std::set<std::string> routesBefore = Routes();
    const std::set<std::string> neighboursBefore = PermanentNeighbours();

    SystemClock clock;
    HeadlessPump pump;
    Services services{clock, pump};
    auto state = std::make_unique<MainDialogState>(); // value-initialised: zeroed
    ASSERT_EQ(ReadDescriptionFile(state->description), 1);
    ASSERT_EQ(LookUpHostAddress(state->hostAddress, sizeof state->hostAddress), 1);
    ASSERT_STREQ(state->hostAddress, lab.HostAddress().c_str());
    ClearCardParameters(state->savedSettings);
    RecordingDialogHost dialogs;
    SoakList list;
    NetworkDownloadOperations operations(services, dialogs, list);
    DownloadWorkflow workflow(services, dialogs, list, *state, operations);

    Snapshot afterFirstRound;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        const auto roundStart = std::chrono::steady_clock::now();

        AwayFromASecondsEnd(clock);
        for (int i = 0; i < kDiscoveriesPerRound; ++i) {
            ASSERT_TRUE(workflow.RefreshScreen());
            ASSERT_EQ(list.rows, 2) << "discovery " << i;
        }
        for (int i = 0; i < kReadsPerRound; ++i) {
            const LabCard& card = cards[i % cards.size()];
            CardParameters record;
            ClearCardParameters(record);
            ASSERT_EQ(ReadCardSettings(services, card.ip.c_str(), record), 1) << card.ip;
            EXPECT_STREQ(record.cardName, card.name.c_str());
        }

        // Alternate the cards, so the temporary address moves between MACs.
        const LabCard& target = cards[round % cards.size()];
        list.selection = -1;
        for (int row = 0; row < list.rows; ++row) {
            if (target.ip == state->cardTable[row].ipText)
                list.selection = row;
        }
        ASSERT_GE(list.selection, 0) << target.ip << " not listed";
        const std::size_t shownBefore = dialogs.Shown().size();
        ASSERT_EQ(workflow.RunFirmwareDownload(), DownloadResult::Complete);
        const std::vector<int> shown = dialogs.Shown();
        EXPECT_EQ(std::vector<int>(shown.begin() + static_cast<std::ptrdiff_t>(shownBefore), shown.end()),
                  (std::vector<int>{134, 132, 133, 1, 149, 150, 139}));

        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - roundStart).count();
        const Snapshot now = Snapshot::Take(lab);
        std::printf("soak round %d: %.1f s, %d descriptors, %d children, %ld kB resident\n", round + 1, seconds,
                    now.fds, now.children, now.residentKb);
        if (round == 0)
            afterFirstRound = now;
    }

    const Snapshot atEnd = Snapshot::Take(lab);
    EXPECT_EQ(atEnd.fds, afterFirstRound.fds);
    EXPECT_EQ(atEnd.children, afterFirstRound.children);
    // Not under AddressSanitizer: its quarantine keeps freed blocks resident.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(atEnd.residentKb, afterFirstRound.residentKb + kResidentAllowanceKb);
#endif
    EXPECT_EQ(atEnd.namespaces, afterFirstRound.namespaces);
    RecordProperty("resident_growth_kb", static_cast<int>(atEnd.residentKb - afterFirstRound.residentKb));

    // Every run put the host's routes and neighbour entries back as it found them.
    EXPECT_EQ(Routes(), routesBefore);
    EXPECT_EQ(PermanentNeighbours(), neighboursBefore);

    for (std::size_t card = 0; card < cards.size(); ++card) {
        const std::size_t downloads = (kRounds + cards.size() - 1 - card) / cards.size();
        EXPECT_EQ(lab.Events(static_cast<int>(card), "image_stored").size(), downloads) << "card " << card;
    }
}

} // namespace
} // namespace nicfw::test
