/*
 * Runs DownloadWorkflow::RunFirmwareDownload against scripted fakes and checks what the user sees,
 * in what order and at what time. Each test builds a Harness, whose FakeOperations answer every
 * card and host step as its fields say and note each call with the clock's second and whether the
 * main window was enabled, and whose DialogHostUnderTest records progress windows, message dialogs
 * and announced waits on the same FakeClock. The kRuns table gives one setup per way a run can
 * end, with the dialogs, refresh and result it must produce, and three tests replay that table for
 * different checks. The fakes take no time, so any time that passes comes from the workflow's own
 * waits.
 */
#include "workflow/DownloadWorkflow.h"

#include "support/FakeClock.h"
#include "support/RecordingDialogHost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace nicfw::test {
namespace {

using Event = RecordingDialogHost::Event;
// The card's MAC as bytes, the same address as row 0's text "00-00-4c-01-02-03"; ReadCardSettings
// and Restarted copy it into the records they fill.
constexpr std::uint8_t kCardMac[6] = {0x00, 0x00, 0x4c, 0x01, 0x02, 0x03};

// Fails chosen openings (1st, 2nd, ...) of a progress window, and notes when
// each window opened and went and each message dialog came up.
class DialogHostUnderTest final : public RecordingDialogHost {
public:
    explicit DialogHostUnderTest(FakeClock& clock) : clock_(clock) {}

    // Openings are counted per dialog from 1; a chosen opening returns false before the timeline
    // or the base host sees it, so the failed window appears neither here nor in Shown(). For
    // example FailOpening(RestartWait, 2) lets the first 149 open and fails the second.
    bool OpenProgressWindow(DialogId id) override
    {
        const int opening = ++openings_[static_cast<int>(id)];
        if (failing_[static_cast<int>(id)].count(opening) != 0)
            return false;
        timeline.push_back({Event::Open, static_cast<int>(id), clock_.WallMs()});
        return RecordingDialogHost::OpenProgressWindow(id);
    }
    int RunMessageDialog(DialogId id) override
    {
        // Messages go into the timeline with their wall time, so a test can place them against
        // when windows closed.
        timeline.push_back({Event::Message, static_cast<int>(id), clock_.WallMs()});
        return RecordingDialogHost::RunMessageDialog(id);
    }
    // Takes the same 1-based opening count that OpenProgressWindow compares against.
    void FailOpening(DialogId id, int opening) { failing_[static_cast<int>(id)].insert(opening); }
    void DestroyProgressWindow(DialogId id) override
    {
        timeline.push_back({Event::Destroy, static_cast<int>(id), clock_.WallMs()});
        // Notes the destroy in whole seconds from clock, and with the number of events recorded
        // before the base host records this destroy, so a wait can be tied to the destroy that
        // follows it.
        destroyedAt.push_back({static_cast<int>(id), clock->Seconds(), Events().size()});
        RecordingDialogHost::DestroyProgressWindow(id);
    }
    void ReportWait(DialogId id, int seconds, WaitLength length) override
    {
        // One second per ReportWait call, in call order, so entry i belongs to the i-th wait
        // announced.
        waitedFrom.push_back(clock->Seconds());
        RecordingDialogHost::ReportWait(id, seconds, length);
    }

    // Must point at a clock before any window is destroyed or any wait reported, since both read
    // it; Harness sets it to its own FakeClock.
    Clock* clock = nullptr;
    struct Destroyed {
        int number;
        // Whole seconds from clock at the destroy.
        std::int64_t second;
        std::size_t event; // its index among the events
    };
    std::vector<Destroyed> destroyedAt;
    std::vector<std::int64_t> waitedFrom;                  // second of each announced wait

    // One timeline entry: what happened, to which dialog, at which wall time in milliseconds; the
    // defaulted == lets a whole timeline be compared in one assertion.
    struct Moment {
        Event::Kind kind;
        int number;
        std::int64_t ms;
        bool operator==(const Moment&) const = default;
    };
    std::vector<Moment> timeline;

private:
    // Gives the millisecond wall time for the timeline, while clock gives whole seconds.
    FakeClock& clock_;
    // Openings so far per dialog number.
    std::map<int, int> openings_;
    // Per dialog number, the opening counts that are to fail.
    std::map<int, std::set<int>> failing_;
};

// A card list whose selection a test sets directly; ShowCards draws nothing.
class FakeList final : public CardListView {
public:
    int CurrentSelection() override { return selection; }
    void ShowCards(const CardTable&, int) override {}
    int selection = 0;
};

// How the fake UploadFirmware ends: before the confirmation dialog, right after it (Cancelled),
// after the transfer window opened and closed (FailsDuringTransfer), or with success.
enum class Upload { Succeeds, FailsBeforeConfirmation, Cancelled, FailsDuringTransfer };

// Operations that answer as set and note when and how they were called.
class FakeOperations final : public DownloadOperations {
public:
    // Keeps the services to stamp each call with the clock's second, and the dialog host to show
    // the boxes and dialogs the real steps would.
    FakeOperations(Services& services, RecordingDialogHost& dialogs) : services_(services), dialogs_(dialogs) {}

    // Each int is what the matching step returns; 1 means success everywhere, so an untouched
    // harness runs to a complete download.
    int oldVersion = 1;
    int hostChangeRight = 1;
    int imageRead = 1;
    int prepare = 1;
    // Each attempt takes the value at the front; once the deque is empty every further attempt
    // succeeds, so {0, 1} fails the first attempt and passes the second.
    std::deque<int> reads, resets; // per attempt; 1 once they run out
    int savedMacMatches = 1;
    int restartMacMatches = 1;
    Upload upload = Upload::Succeeds;
    int probe = 1;
    int waitForCard = 1;
    int cardAtAddress = 1;
    // Same rule per pin: {1, 0} lets the first pin through and fails the second.
    std::deque<int> pins; // per call; 1 once they run out
    int verify = 1;
    int write = 1;
    std::string backupRefusal; // empty: the backup is written
    std::string hostChangeRefusal; // the route helper's reason, "" when it refused nothing
    std::string sessionLost;       // why the route helper session is gone, "" while it is there
    // Written into the restarted card's record; tests change it to make the version check after
    // the restart fail.
    char restartVersion[6] = "2.00";
    // Called first thing in WaitForRestartedCard, while the run is inside its longest step; a test
    // uses it to click again mid-run.
    std::function<void()> duringWait = [] {};

    // One noted step: its name, the clock's second, whether the main window was enabled, and the
    // text it was given.
    struct Call {
        std::string name;
        std::int64_t second;
        bool mainWindowEnabled;
        std::string text; // the row's text an operation was given
    };
    std::vector<Call> calls;
    // The steps called, in order.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const Call& c : calls)
            names.push_back(c.name);
        return names;
    }
    // Counts calls by name, 0 when the step never ran.
    int Count(const std::string& name) const
    {
        int n = 0;
        for (const Call& c : calls)
            n += c.name == name;
        return n;
    }
    // Searches from the end, so the latest call of that name wins; with none it returns a static
    // entry named "none" with second -1, so a test's comparison fails instead of reading a
    // dangling reference.
    const Call& Last(const std::string& name) const
    {
        for (auto c = calls.rbegin(); c != calls.rend(); ++c) {
            if (c->name == name)
                return *c;
        }
        static const Call none{"none", -1, false, ""};
        return none;
    }

    // Each override notes the call and then, through the comma operator, returns the configured
    // value.
    int CheckOldVersion(const char* version) override { return Note("CheckOldVersion", version), oldVersion; }
    int CheckHostChangeRight() override { return Note("CheckHostChangeRight"), hostChangeRight; }
    int ReadFirmwareImage(MainDialogState&, FirmwareImage& image) override
    {
        Note("ReadFirmwareImage");
        // Shows the error box itself, as the real step would, so the workflow must end the run
        // without a box of its own.
        if (!imageRead) {
            dialogs_.ShowMessageBox("Error", "Cannot find \"fw.bin\" file.");
            return 0;
        }
        // Any readable image is these three bytes; the upload notes them as text, which
        // ASuccessfulRunUsesTheSelectedRow compares.
        image = {0x4e, 0x49, 0x43};
        return 1;
    }
    int PrepareCardRoute(MainDialogState&, int row) override
    {
        // Notes the row index as text, so a test can see which row the workflow prepared.
        return Note("PrepareCardRoute", std::to_string(row)), prepare;
    }
    int ReadCardSettings(MainDialogState& state) override
    {
        Note("ReadCardSettings", state.selectedAddress);
        // Fills in the card's own MAC as a real read would, whatever this attempt's result is.
        std::memcpy(state.savedSettings.macAddress, kCardMac, 6);
        return Next(reads);
    }
    int MacMatches(const char* macText, const CardParameters& record) override
    {
        // The saved record is the one with the card's own address (10.x).
        const bool againstSaved = record.ipAddress[0] == 10;
        // The two names keep the saved-record check and the restart check apart in call lists; the
        // text is the MAC text the workflow passed in.
        Note(againstSaved ? "MacMatches saved" : "MacMatches restart", macText);
        return againstSaved ? savedMacMatches : restartMacMatches;
    }
    std::string BackUpSettings(MainDialogState& state) override
    {
        Note("BackUpSettings");
        // Only a backup that is written names a file; a refusal leaves settingsBackup untouched,
        // so an empty value after a refused run shows the workflow cleared it.
        if (backupRefusal.empty())
            state.settingsBackup = "/state/backups/00-00-4c-01-02-03_20261213T101500Z.json";
        return backupRefusal;
    }
    std::string HostChangeRefusal() override { return hostChangeRefusal; }
    std::string HostSessionLost() override { return sessionLost; }
    int ResetNic(MainDialogState& state) override { return Note("ResetNic", state.selectedAddress), Next(resets); }
    // Always succeeds and has no setting.
    int AdjustRestoreAddress(MainDialogState&) override { return Note("AdjustRestoreAddress"), 1; }
    int UploadFirmware(MainDialogState& state, const FirmwareImage& image) override
    {
        // Notes the address and the image bytes as text, so a test sees which card got which
        // image.
        Note("UploadFirmware", std::string(state.selectedAddress) + " " + std::string(image.begin(), image.end()));
        if (upload == Upload::FailsBeforeConfirmation)
            return 0;
        // The answer comes from the recording host; any answer but 1, or Cancelled, ends the
        // upload right after the confirmation with no transfer window.
        if (dialogs_.RunMessageDialog(DialogId::ConfirmDownload) != 1 || upload == Upload::Cancelled)
            return 0;
        // The transfer window opens and closes at once, so FailsDuringTransfer still shows it
        // before returning 0.
        dialogs_.OpenProgressWindow(DialogId::Downloading);
        dialogs_.DestroyProgressWindow(DialogId::Downloading);
        return upload == Upload::Succeeds;
    }
    int ProbeRestartedCard(MainDialogState&, CardParameters& record) override
    {
        // Notes whether the workflow handed over a cleared record; the record is filled only when
        // the probe succeeds.
        Note("ProbeRestartedCard", Cleared(record) ? "cleared" : "dirty");
        if (probe)
            Restarted(record);
        return probe;
    }
    int WaitForRestartedCard(MainDialogState&, const char* address, CardParameters& record) override
    {
        Note("WaitForRestartedCard", address);
        duringWait();
        // Shows the notice, then the question, then opens the wait window, the order the power
        // cycle runs expect.
        dialogs_.RunMessageDialog(DialogId::PowerCycleNotice);
        dialogs_.RunMessageDialog(DialogId::PowerCycleQuestion);
        dialogs_.OpenProgressWindow(DialogId::PowerCycleWait);
        // Giving up shows WaitMore before the wait window goes and leaves the main window as it
        // was.
        if (!waitForCard) {
            dialogs_.RunMessageDialog(DialogId::WaitMore);
            dialogs_.DestroyProgressWindow(DialogId::PowerCycleWait);
            return 0;
        }
        // On success the main window is enabled before the wait window is destroyed.
        dialogs_.SetMainWindowEnabled(true);
        dialogs_.DestroyProgressWindow(DialogId::PowerCycleWait);
        Restarted(record);
        return 1;
    }
    int PinTemporaryAddress(MainDialogState&, const char* macText) override
    {
        return Note("PinTemporaryAddress", macText), Next(pins);
    }
    int QueryCardAtAddress(int mode, const char* macText) override
    {
        return Note("QueryCardAtAddress", std::to_string(mode) + " " + macText), cardAtAddress;
    }
    int WriteCardSettings(MainDialogState&) override { return Note("WriteCardSettings"), write; }
    int VerifyCardSettings(MainDialogState&, CardParameters& fresh) override
    {
        return Note("VerifyCardSettings", Cleared(fresh) ? "cleared" : "dirty"), verify;
    }
    void RefreshCardList(MainDialogState&) override { Note("RefreshCardList"); }
    // Notes how many message dialogs had come up by then.
    void UndoHostChanges() override
    {
        // The count lets EveryEndShowsItsDialogsInOrder prove this step ran after every dialog of
        // the run.
        Note("UndoHostChanges", std::to_string(static_cast<RecordingDialogHost&>(dialogs_).Shown().size()));
    }

private:
    void Note(const char* name, std::string text = {})
    {
        // Reads mainWindowEnabled from the recording host at the moment of the call.
        calls.push_back({name, services_.clock.Seconds(), static_cast<RecordingDialogHost&>(dialogs_).mainWindowEnabled,
                         std::move(text)});
    }
    // Pops the next scripted result, or gives 1 when none are left.
    static int Next(std::deque<int>& results)
    {
        if (results.empty())
            return 1;
        const int result = results.front();
        results.pop_front();
        return result;
    }
    static bool Cleared(const CardParameters& record)
    {
        // Compares byte for byte with a freshly cleared record, so any field set since clearing
        // reads "dirty".
        CardParameters cleared;
        ClearCardParameters(cleared);
        return std::memcmp(&record, &cleared, sizeof record) == 0;
    }
    void Restarted(CardParameters& record)
    {
        const std::uint8_t temporary[4] = {11, 22, 33, 44};
        std::memcpy(record.ipAddress, temporary, 4);
        std::memcpy(record.macAddress, kCardMac, 6);
        std::snprintf(record.firmwareVersion, sizeof record.firmwareVersion, "%s", restartVersion);
    }

    Services& services_;
    RecordingDialogHost& dialogs_;
};

// A card list row with a fixed name; snprintf keeps each text within its field.
CardEntry Row(const char* ip, const char* mac, const char* version)
{
    CardEntry entry{};
    std::snprintf(entry.ipText, sizeof entry.ipText, "%s", ip);
    std::snprintf(entry.name, sizeof entry.name, "PRINTER");
    std::snprintf(entry.firmwareVersion, sizeof entry.firmwareVersion, "%s", version);
    std::snprintf(entry.macText, sizeof entry.macText, "%s", mac);
    return entry;
}

// Members are built in declaration order: the clock before the pump, services and dialogs that use
// it, and the workflow last, holding references to all the others.
struct Harness {
    FakeClock clock;
    FakePump pump{clock};
    Services services{clock, pump};
    DialogHostUnderTest dialogs{clock};
    FakeList list;
    MainDialogState state{};
    FakeOperations operations{services, dialogs};
    DownloadWorkflow workflow{services, dialogs, list, state, operations};

    Harness()
    {
        // DialogHostUnderTest reads this pointer on every destroy and announced wait.
        dialogs.clock = &clock;
        // Two rows with different MACs, so a test can tell which row a run used; row 0's MAC is
        // kCardMac.
        state.cardTable[0] = Row("10.77.0.5", "00-00-4c-01-02-03", "1.00");
        state.cardTable[1] = Row("10.77.0.6", "00-00-4c-0a-0b-0c", "1.00");
        // The version the card must report after its restart; it equals the default
        // restartVersion, so untouched runs pass the check.
        std::snprintf(state.description.newVersion, sizeof state.description.newVersion, "2.00");
        // The settings the card reports before the download.
        state.savedSettings.ipAddress[0] = 10;
    }

    // Whether the main window was enabled when each message dialog came up.
    std::vector<std::pair<int, bool>> MessagesWithMainWindow() const
    {
        std::vector<std::pair<int, bool>> shown;
        // The main window counts as enabled until the first Disable event.
        bool enabled = true;
        for (const Event& e : dialogs.Events()) {
            if (e.kind == Event::Enable || e.kind == Event::Disable)
                enabled = e.kind == Event::Enable;
            else if (e.kind == Event::Message)
                shown.push_back({e.number, enabled});
        }
        return shown;
    }
};

// One way a run ends: its setup, the dialog numbers Shown() must list, whether the card list is
// refreshed, and the result.
struct RunCase {
    const char* name;
    std::function<void(Harness&)> setUp;
    std::vector<int> shown;
    bool refreshed;
    DownloadResult result;
};

// The dialogs of an untroubled run up to the restart wait: 134, the confirmation 132, the transfer
// 133, dialog 1 and the restart wait 149.
const std::vector<int> kUntilRestartWait = {134, 132, 133, 1, 149};

// Takes head by value, so kUntilRestartWait itself is never changed.
std::vector<int> Then(std::vector<int> head, std::initializer_list<int> tail)
{
    head.insert(head.end(), tail);
    return head;
}

// One entry per ending; each setup changes one or two fake answers or dialog openings and leaves
// the rest at success. In this table refreshed is true exactly for the runs that show 150.
const RunCase kRuns[] = {
    {"card answers by itself", [](Harness&) {}, Then(kUntilRestartWait, {150, 139}), true, DownloadResult::Complete},
    {"power cycle", [](Harness& h) { h.operations.probe = 0; },
     Then(kUntilRestartWait, {144, 147, 143, 149, 150, 139}), true, DownloadResult::Complete},
    {"version may not be replaced", [](Harness& h) { h.operations.oldVersion = 0; }, {134, 141}, false,
     DownloadResult::Failed},
    {"no right to change routes", [](Harness& h) { h.operations.hostChangeRight = 0; }, {}, false,
     DownloadResult::Refused},
    {"image cannot be read", [](Harness& h) { h.operations.imageRead = 0; }, {134, 145}, false,
     DownloadResult::Failed},
    {"no response before the download", [](Harness& h) { h.operations.prepare = 0; }, {134, 156}, false,
     DownloadResult::Failed},
    {"temporary address taken", [](Harness& h) { h.operations.prepare = 2; }, {134, 158}, false,
     DownloadResult::Failed},
    {"settings unreadable", [](Harness& h) { h.operations.reads = {0, 0, 0}; }, {134, 156}, false,
     DownloadResult::Failed},
    {"settings of another card", [](Harness& h) { h.operations.savedMacMatches = 0; }, {134, 156}, false,
     DownloadResult::Failed},
    {"reset failed", [](Harness& h) { h.operations.resets = {0, 0, 0}; }, {134, 156}, false,
     DownloadResult::Failed},
    {"backup cannot be written", [](Harness& h) { h.operations.backupRefusal = "cannot save"; }, {134}, false,
     DownloadResult::Refused},
    {"transfer failed before confirmation",
     [](Harness& h) { h.operations.upload = Upload::FailsBeforeConfirmation; }, {134, 145}, false,
     DownloadResult::Failed},
    {"cancel in 132", [](Harness& h) { h.dialogs.Answer(DialogId::ConfirmDownload, {2}); }, {134, 132, 145}, false,
     DownloadResult::Failed},
    {"transfer failed", [](Harness& h) { h.operations.upload = Upload::FailsDuringTransfer; },
     {134, 132, 133, 145}, false, DownloadResult::Failed},
    {"user gave up waiting",
     [](Harness& h) {
         // The card needs a power cycle and the user then gives up, so the run ends after 148 with
         // 145.
         h.operations.probe = 0;
         h.operations.waitForCard = 0;
     },
     Then(kUntilRestartWait, {144, 147, 143, 148, 145}), false, DownloadResult::Failed},
    {"version is not NEWVER", [](Harness& h) { std::strcpy(h.operations.restartVersion, "1.00"); },
     Then(kUntilRestartWait, {140}), false, DownloadResult::Failed},
    {"version differs only in case",
     [](Harness& h) {
         // These differ only in letter case; the expected 140 shows the version comparison is case
         // sensitive.
         std::strcpy(h.state.description.newVersion, "2.00A");
         std::strcpy(h.operations.restartVersion, "2.00a");
     },
     Then(kUntilRestartWait, {140}), false, DownloadResult::Failed},
    {"version is a prefix of NEWVER", [](Harness& h) { std::strcpy(h.state.description.newVersion, "2.001"); },
     Then(kUntilRestartWait, {140}), false, DownloadResult::Failed},
    {"another card at the temporary address", [](Harness& h) { h.operations.restartMacMatches = 0; },
     Then(kUntilRestartWait, {150, 156, 138}), true, DownloadResult::SettingsNotConfirmed},
    {"card does not answer at the temporary address", [](Harness& h) { h.operations.cardAtAddress = 0; },
     Then(kUntilRestartWait, {150, 156, 138}), true, DownloadResult::SettingsNotConfirmed},
    {"settings not confirmed", [](Harness& h) { h.operations.verify = 0; }, Then(kUntilRestartWait, {150, 138}),
     true, DownloadResult::SettingsNotConfirmed},
    // The verification alone decides.
    {"write-back failed, settings confirmed", [](Harness& h) { h.operations.write = 0; },
     Then(kUntilRestartWait, {150, 139}), true, DownloadResult::Complete},
    {"write-back failed, settings not confirmed",
     [](Harness& h) {
         // Write-back and verification both failing ends as SettingsNotConfirmed, as a failed
         // verification alone does.
         h.operations.write = 0;
         h.operations.verify = 0;
     },
     Then(kUntilRestartWait, {150, 138}), true, DownloadResult::SettingsNotConfirmed},
    {"temporary address cannot be pinned before the query", [](Harness& h) { h.operations.pins = {0}; },
     Then(kUntilRestartWait, {150, 156, 138}), true, DownloadResult::SettingsNotConfirmed},
    {"temporary address cannot be pinned before the write-back", [](Harness& h) { h.operations.pins = {1, 0}; },
     Then(kUntilRestartWait, {150, 156, 138}), true, DownloadResult::SettingsNotConfirmed},
    {"dialog 134 cannot be created", [](Harness& h) { h.dialogs.FailOpening(DialogId::GettingInformation, 1); }, {},
     false, DownloadResult::Failed},
    {"dialog 1 cannot be created", [](Harness& h) { h.dialogs.FailOpening(DialogId::DownloadComplete, 1); },
     {134, 132, 133}, false, DownloadResult::Failed},
    {"dialog 149 cannot be created", [](Harness& h) { h.dialogs.FailOpening(DialogId::RestartWait, 1); },
     {134, 132, 133, 1, 145}, false, DownloadResult::Failed},
    {"dialog 149 cannot be created again",
     [](Harness& h) {
         // The first 149 opens and only the one after the power cycle fails, yet the run still
         // completes.
         h.operations.probe = 0;
         h.dialogs.FailOpening(DialogId::RestartWait, 2);
     },
     Then(kUntilRestartWait, {144, 147, 143, 150, 139}), true, DownloadResult::Complete},
    {"dialog 150 cannot be created", [](Harness& h) { h.dialogs.FailOpening(DialogId::Restoring, 1); },
     kUntilRestartWait, false, DownloadResult::Failed},
};

TEST(DownloadWorkflow, EveryEndShowsItsDialogsInOrder)
{
    // Dialogs that end a run; each must come up over an enabled main window.
    const std::set<int> endDialogs = {138, 139, 140, 141, 145, 156, 158};
    for (const RunCase& run : kRuns) {
        SCOPED_TRACE(run.name);
        // A fresh harness per ending, so no state carries from one run to the next.
        Harness h;
        run.setUp(h);
        EXPECT_EQ(h.workflow.RunFirmwareDownload(), run.result);
        EXPECT_EQ(h.dialogs.Shown(), run.shown);
        EXPECT_EQ(h.operations.Count("RefreshCardList"), run.refreshed ? 1 : 0);
        // The host is put back once, as the run's last step, after all its dialogs.
        EXPECT_EQ(h.operations.Count("UndoHostChanges"), 1);
        ASSERT_FALSE(h.operations.calls.empty());
        EXPECT_EQ(h.operations.calls.back().name, "UndoHostChanges");
        // UndoHostChanges notes Shown().size() when it runs, so matching the expected count proves
        // it came after every dialog.
        EXPECT_EQ(h.operations.calls.back().text, std::to_string(run.shown.size()));
        // The end's messages come up over an enabled main window, which stays enabled.
        for (const auto& [dialog, enabled] : h.MessagesWithMainWindow()) {
            if (endDialogs.count(dialog) != 0) {
                EXPECT_TRUE(enabled) << "dialog " << dialog;
            }
        }
        EXPECT_TRUE(h.dialogs.mainWindowEnabled);
        EXPECT_FALSE(h.workflow.IsRunning());
        // Every progress window opened is gone again.
        int open = 0;
        for (const Event& e : h.dialogs.Events())
            open += e.kind == Event::Open ? 1 : e.kind == Event::Destroy ? -1 : 0;
        EXPECT_EQ(open, 0);
    }
}

TEST(DownloadWorkflow, EveryLongWaitIsAnnouncedUnderItsOpenWindow)
{
    using W = RecordingDialogHost::Wait;
    // Exactly waits last their full length; AtMost waits may end early.
    constexpr auto kExactly = WaitLength::Exactly;
    constexpr auto kAtMost = WaitLength::AtMost;
    struct Case {
        const char* name;
        std::function<void(Harness&)> setUp;
        std::vector<W> waits; // number, seconds, length
    };
    // The fake operations take no time, so each timed window's close waits
    // its whole 5 seconds and says so.
    const Case cases[] = {
        {"card answers by itself", [](Harness&) {},
         {{134, 30, kAtMost}, {134, 5, kExactly}, {1, 20, kExactly}, {149, 30, kAtMost}, {149, 5, kExactly},
          {150, 5, kExactly}}},
        {"power cycle", [](Harness& h) { h.operations.probe = 0; },
         {{134, 30, kAtMost}, {134, 5, kExactly}, {1, 20, kExactly}, {149, 30, kAtMost}, {149, 5, kExactly},
          {149, 5, kExactly}, {150, 5, kExactly}}},
        {"version may not be replaced", [](Harness& h) { h.operations.oldVersion = 0; }, {{134, 5, kExactly}}},
        {"reset failed", [](Harness& h) { h.operations.resets = {0, 0, 0}; },
         {{134, 30, kAtMost}, {134, 5, kExactly}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.setUp(h);
        h.workflow.RunFirmwareDownload();
        const auto& waits = h.dialogs.Waits();
        // Every announced wait is compared in order, so an extra or missing wait fails the case.
        ASSERT_EQ(waits.size(), c.waits.size());
        for (std::size_t i = 0; i < waits.size(); ++i) {
            SCOPED_TRACE("wait " + std::to_string(i));
            EXPECT_EQ(waits[i].number, c.waits[i].number);
            EXPECT_EQ(waits[i].seconds, c.waits[i].seconds);
            EXPECT_EQ(waits[i].length, c.waits[i].length);
            // Its window is open: the last event of that number before it is an opening.
            int lastKind = -1;
            // afterEvents is how many events were recorded when the wait was announced; scanning
            // those finds the window's last open or destroy before it.
            for (std::size_t e = 0; e < waits[i].afterEvents; ++e) {
                const Event& event = h.dialogs.Events()[e];
                if (event.number == waits[i].number && (event.kind == Event::Open || event.kind == Event::Destroy))
                    lastKind = event.kind;
            }
            EXPECT_EQ(lastKind, Event::Open);
            // A wait of a fixed length lasts at least that long before its window goes.
            if (waits[i].length == kExactly) {
                std::int64_t destroyed = -1;
                for (const auto& d : h.dialogs.destroyedAt) {
                    // The first destroy of the same dialog at or after the wait's position is the
                    // one that ends that wait.
                    if (d.number == waits[i].number && d.event >= waits[i].afterEvents) {
                        destroyed = d.second;
                        break;
                    }
                }
                // For example, a 5-second wait announced at second 12 needs its window destroyed
                // at second 17 or later.
                EXPECT_GE(destroyed, h.dialogs.waitedFrom[i] + waits[i].seconds);
            }
        }
    }
}

// Checked first: the card is never asked, and the refusal comes before any
// progress window (a user outside the group does not wait through 134's 5 seconds).
TEST(DownloadWorkflow, WithoutTheRightToChangeRoutesTheRefusalComesBeforeAnyWindow)
{
    Harness h;
    h.operations.hostChangeRight = 0;
    EXPECT_EQ(h.workflow.RunFirmwareDownload(), DownloadResult::Refused);
    const std::vector<std::string> names = h.operations.Names();
    // Only the check and the final undo run: no version check, no card step.
    EXPECT_EQ(names, (std::vector<std::string>{"CheckHostChangeRight", "UndoHostChanges"}));
    // A single box and no Disable/Enable pair around it.
    ASSERT_EQ(h.dialogs.Events().size(), 1u) << "no window, no change of the main window";
    const Event& box = h.dialogs.Events()[0];
    EXPECT_EQ(box.kind, Event::Box);
    // The platform's own way to the right: the nicfw group on Linux, an
    // elevated prompt on Windows.
    EXPECT_NE(box.text.find(kNoHostChangeRightText), std::string::npos) << box.text;
    EXPECT_TRUE(h.dialogs.mainWindowEnabled);
}

// At every end the phase's progress window has had its 5 seconds and is gone
// before the end's first dialog comes up.
TEST(DownloadWorkflow, EachProgressWindowGoesAfterItsFiveSecondsBeforeTheEndsDialogs)
{
    const std::set<int> endDialogs = {138, 139, 140, 141, 145, 156, 158};
    // Only windows the workflow times itself are held to 5 seconds; 133 and the power cycle window
    // are opened and closed at once by the fakes.
    const std::set<int> workflowTimed = {134, 149, 150};
    for (const RunCase& run : kRuns) {
        SCOPED_TRACE(run.name);
        Harness h;
        run.setUp(h);
        h.workflow.RunFirmwareDownload();
        std::map<int, std::int64_t> openSince;
        for (const auto& moment : h.dialogs.timeline) {
            if (moment.kind == Event::Open) {
                openSince[moment.number] = moment.ms;
            } else if (moment.kind == Event::Destroy) {
                // Every destroy must follow an opening of the same dialog.
                ASSERT_EQ(openSince.count(moment.number), 1u) << "dialog " << moment.number;
                // Five steps of the whole-second clock.
                if (workflowTimed.count(moment.number) != 0) {
                    // Compared in whole seconds: opened at 12'400 ms and destroyed at 17'000 ms
                    // gives 17 - 12 = 5, which passes.
                    EXPECT_GE(moment.ms / 1000 - openSince[moment.number] / 1000, 5) << "dialog " << moment.number;
                }
                openSince.erase(moment.number);
            } else if (endDialogs.count(moment.number) != 0) {
                // An end dialog while any progress window is still open fails.
                EXPECT_TRUE(openSince.empty()) << "dialog " << moment.number << " over an open progress window";
            }
        }
    }
}

TEST(DownloadWorkflow, AVersionThatMayNotBeReplacedShows141AfterDialog134sFiveSeconds)
{
    using Moment = DialogHostUnderTest::Moment;
    Harness h;
    h.operations.oldVersion = 0;
    // The start is read before the run, and the timeline must be exactly these three entries: 134
    // opens, closes 5 seconds later, and 141 comes up at that same moment.
    const std::int64_t start = h.clock.WallMs();
    h.workflow.RunFirmwareDownload();
    EXPECT_EQ(h.dialogs.timeline, (std::vector<Moment>{{Event::Open, 134, start},
                                                       {Event::Destroy, 134, start + 5'000},
                                                       {Event::Message, 141, start + 5'000}}));
}

TEST(DownloadWorkflow, BacksTheSettingsUpAfterTheMacCheckAndBeforeTheReset)
{
    Harness h;
    EXPECT_EQ(h.workflow.RunFirmwareDownload(), DownloadResult::Complete);
    const std::vector<std::string> names = h.operations.Names();
    // Only the first eight steps are fixed here; later steps are checked by other tests.
    ASSERT_GE(names.size(), 8u);
    const std::vector<std::string> head(names.begin(), names.begin() + 8);
    EXPECT_EQ(head, (std::vector<std::string>{"CheckHostChangeRight", "CheckOldVersion", "ReadFirmwareImage",
                                              "PrepareCardRoute", "ReadCardSettings", "MacMatches saved",
                                              "BackUpSettings", "ResetNic"}));
    // The path the fake writes when the backup succeeds.
    EXPECT_EQ(h.state.settingsBackup, "/state/backups/00-00-4c-01-02-03_20261213T101500Z.json");

    // Settings of another card are not backed up.
    Harness other;
    // A failed check of the saved record's MAC means no backup call at all.
    other.operations.savedMacMatches = 0;
    other.workflow.RunFirmwareDownload();
    EXPECT_EQ(other.operations.Count("BackUpSettings"), 0);
}

TEST(DownloadWorkflow, ABackupThatCannotBeWrittenStopsTheRunBeforeTheCardIsTouched)
{
    Harness h;
    h.operations.backupRefusal = "The card's settings cannot be saved in \"/x\": No space left on device.";
    EXPECT_EQ(h.workflow.RunFirmwareDownload(), DownloadResult::Refused);
    EXPECT_EQ(h.operations.Count("ResetNic"), 0);
    EXPECT_EQ(h.operations.Count("UploadFirmware"), 0);
    // A run refused before the transfer leaves no unconfirmed settings.
    EXPECT_FALSE(h.workflow.SettingsLeftUnconfirmed());
    // 134 closes after its 5 seconds, then the box comes up over an enabled window.
    const std::vector<Event>& events = h.dialogs.Events();
    ASSERT_GE(events.size(), 2u);
    const Event& box = events.back();
    EXPECT_EQ(box.kind, Event::Box);
    EXPECT_NE(box.text.find(h.operations.backupRefusal), std::string::npos) << box.text;
    // The box names the backup step as well as the reason.
    EXPECT_NE(box.text.find("Settings Backup"), std::string::npos) << box.text;
    // The event just before the box is 134 closing, so the box never stands over the progress
    // window.
    const Event& before = events[events.size() - 2];
    EXPECT_EQ(before.kind, Event::Destroy);
    EXPECT_EQ(before.number, 134);
    EXPECT_TRUE(h.dialogs.mainWindowEnabled);
}

// A route helper that said no, or went away, ends the run before the card
// changes, with the helper's reason in a box instead of a card's error.
TEST(DownloadWorkflow, TheRouteHelpersRefusalOrLossEndsTheRunBeforeTheCardChanges)
{
    // prepare is the route step's result, refusal and lost the helper's texts, boxPart the text
    // the single box must hold (empty: no box), endDialogs the message dialogs expected.
    struct Case {
        const char* name;
        int prepare;
        const char* refusal;
        const char* lost;
        const char* boxPart;
        std::vector<int> endDialogs;
        DownloadResult result;
    };
    const Case cases[] = {
        {"a refused route", 0, "10.77.255.254 is a gateway of the host (table main)", "",
         "refused a change of this host's routes: 10.77.255.254 is a gateway", {}, DownloadResult::Refused},
        {"a failed route the helper did not refuse", 0, "", "", "", {156}, DownloadResult::Failed},
        {"the helper gone before the reset", 1, "", "the route helper ended in the middle of the run",
         "the route helper ended in the middle of the run. Nothing was changed on the card.", {},
         DownloadResult::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // prepare 0 with a refusal gives a Refused box; 0 without one falls back to the card error
        // 156; 1 with a lost session stops before the reset.
        h.operations.prepare = c.prepare;
        h.operations.hostChangeRefusal = c.refusal;
        h.operations.sessionLost = c.lost;
        EXPECT_EQ(h.workflow.RunFirmwareDownload(), c.result);
        EXPECT_EQ(h.operations.Count("ResetNic"), 0);
        std::vector<std::string> boxes;
        std::vector<int> messages;
        for (const Event& e : h.dialogs.Events()) {
            if (e.kind == Event::Box)
                boxes.push_back(e.text);
            if (e.kind == Event::Message)
                messages.push_back(e.number);
        }
        EXPECT_EQ(messages, c.endDialogs);
        // An empty boxPart means no box may appear at all.
        if (c.boxPart[0] != '\0') {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_NE(boxes[0].find(c.boxPart), std::string::npos) << boxes[0];
            EXPECT_NE(boxes[0].find("Route Helper"), std::string::npos) << boxes[0];
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        // Even a refused run ends with the host put back.
        EXPECT_EQ(h.operations.Names().back(), "UndoHostChanges");
    }
}

TEST(DownloadWorkflow, TellsTheFaceWhenTheImageWasStoredButTheSettingsNotConfirmed)
{
    // Dialog 138, or 145 once the image is stored; not 145 before it.
    const std::set<std::string> unconfirmed = {
        "user gave up waiting",
        "another card at the temporary address",
        "card does not answer at the temporary address",
        "settings not confirmed",
        "write-back failed, settings not confirmed",
        "temporary address cannot be pinned before the query",
        "temporary address cannot be pinned before the write-back",
        "dialog 149 cannot be created",
    };
    for (const RunCase& run : kRuns) {
        SCOPED_TRACE(run.name);
        Harness h;
        run.setUp(h);
        h.workflow.RunFirmwareDownload();
        // Only the endings named in the set leave the flag set.
        EXPECT_EQ(h.workflow.SettingsLeftUnconfirmed(), unconfirmed.count(run.name) != 0);
    }
    // A later run that completes clears it.
    Harness h;
    // The flag is kept across runs on the same harness: set by an unconfirmed run, cleared by the
    // next one that completes.
    h.operations.verify = 0;
    h.workflow.RunFirmwareDownload();
    ASSERT_TRUE(h.workflow.SettingsLeftUnconfirmed());
    h.operations.verify = 1;
    h.workflow.RunFirmwareDownload();
    EXPECT_FALSE(h.workflow.SettingsLeftUnconfirmed());
    // So does one that ends with 145 before the transfer, and a refused one
    // names no backup: the earlier run's file is not this run's.
    h.operations.verify = 0;
    h.workflow.RunFirmwareDownload();
    ASSERT_TRUE(h.workflow.SettingsLeftUnconfirmed());
    // This run fails before the confirmation, so it ends with 145 before any transfer and clears
    // the flag.
    h.operations.upload = Upload::FailsBeforeConfirmation;
    h.workflow.RunFirmwareDownload();
    EXPECT_FALSE(h.workflow.SettingsLeftUnconfirmed());
    h.operations.backupRefusal = "no room";
    EXPECT_EQ(h.workflow.RunFirmwareDownload(), DownloadResult::Refused);
    // Empty although the earlier runs on this harness named a backup file.
    EXPECT_EQ(h.state.settingsBackup, "");
}

TEST(DownloadWorkflow, WithoutASelectionNothingHappens)
{
    Harness h;
    // -1 means no row is selected; the preset address must survive.
    h.list.selection = -1;
    std::strcpy(h.state.selectedAddress, "10.1.1.1");
    EXPECT_EQ(h.workflow.RunFirmwareDownload(), DownloadResult::NothingSelected);
    EXPECT_TRUE(h.dialogs.Events().empty());
    // Not even the final undo step runs.
    EXPECT_TRUE(h.operations.calls.empty());
    EXPECT_STREQ(h.state.selectedAddress, "10.1.1.1");
}

TEST(DownloadWorkflow, ASuccessfulRunUsesTheSelectedRow)
{
    Harness h;
    h.list.selection = 1;
    EXPECT_EQ(h.workflow.RunFirmwareDownload(), DownloadResult::Complete);
    EXPECT_STREQ(h.state.selectedAddress, "10.77.0.6");
    // The route is prepared for row index 1.
    EXPECT_EQ(h.operations.Last("PrepareCardRoute").text, "1");
    EXPECT_EQ(h.operations.Last("CheckOldVersion").text, "1.00");
    EXPECT_EQ(h.operations.Last("MacMatches restart").text, "00-00-4c-0a-0b-0c");
    // Mode 0 with row 1's MAC.
    EXPECT_EQ(h.operations.Last("QueryCardAtAddress").text, "0 00-00-4c-0a-0b-0c");
    // The bytes read at the start are the ones sent.
    EXPECT_EQ(h.operations.Last("UploadFirmware").text, "10.77.0.6 NIC");
}

// The image is read right after the version check; when it cannot be, the
// card is not touched at all, and the message comes before dialog 145.
TEST(DownloadWorkflow, AnUnreadableImageEndsTheRunBeforeTheCardIsTouched)
{
    Harness h;
    h.operations.imageRead = 0;
    EXPECT_EQ(h.workflow.RunFirmwareDownload(), DownloadResult::Failed);
    const std::vector<std::string> names = h.operations.Names();
    // The run stops right after the failed read, and the host is still put back.
    EXPECT_EQ(names, (std::vector<std::string>{"CheckHostChangeRight", "CheckOldVersion", "ReadFirmwareImage",
                                               "UndoHostChanges"}));
    std::vector<Event::Kind> kinds;
    for (const Event& e : h.dialogs.Events())
        kinds.push_back(e.kind);
    // 134 opens, the main window is disabled, the fake's error box comes up while it is disabled,
    // then the window is enabled again, 134 closes and 145 follows.
    EXPECT_EQ(kinds, (std::vector<Event::Kind>{Event::Open, Event::Disable, Event::Box, Event::Enable,
                                               Event::Destroy, Event::Message}));
}

TEST(DownloadWorkflow, PinsTheTemporaryAddressToTheCardRightBeforeTheQueryAndTheWriteBack)
{
    struct Case {
        const char* title;
        std::deque<int> pins;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        // Every end undoes the run's host changes, the pins among them.
        {"both pins set", {},
         {"MacMatches restart", "PinTemporaryAddress", "QueryCardAtAddress", "PinTemporaryAddress",
          "WriteCardSettings", "VerifyCardSettings", "UndoHostChanges"}},
        {"first pin fails: nothing goes to 11.22.33.44", {0},
         {"MacMatches restart", "PinTemporaryAddress", "UndoHostChanges"}},
        {"second pin fails: no settings go out", {1, 0},
         {"MacMatches restart", "PinTemporaryAddress", "QueryCardAtAddress", "PinTemporaryAddress",
          "UndoHostChanges"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Harness h;
        h.list.selection = 1;
        h.operations.pins = c.pins;
        h.workflow.RunFirmwareDownload();
        std::vector<std::string> steps;
        bool after = false;
        // Collects the steps from the restart MAC check on; RefreshCardList is left out of the
        // comparison.
        for (const auto& call : h.operations.calls) {
            after = after || call.name == "MacMatches restart";
            if (after && call.name != "RefreshCardList")
                steps.push_back(call.name);
            if (call.name == "PinTemporaryAddress") {
                // Each pin is for row 1's MAC, the selected card.
                EXPECT_EQ(call.text, "00-00-4c-0a-0b-0c");
            }
        }
        EXPECT_EQ(steps, c.steps);
    }
}

TEST(DownloadWorkflow, RetriesSettingsReadAndResetThreeTimesBackToBack)
{
    struct Case {
        std::deque<int> reads;
        std::deque<int> resets;
        int readCalls;
        int resetCalls;
    };
    // Reads {0,0,0} give three reads and no reset; {1} with resets {0,0,0} gives one read and
    // three resets; {0,0,1} with {0,1} succeeds on the third read and the second reset.
    const Case cases[] = {
        {{0, 0, 0}, {}, 3, 0},
        {{1}, {0, 0, 0}, 1, 3},
        {{0, 0, 1}, {0, 1}, 3, 2},
    };
    for (const Case& c : cases) {
        Harness h;
        h.operations.reads = c.reads;
        h.operations.resets = c.resets;
        h.workflow.RunFirmwareDownload();
        EXPECT_EQ(h.operations.Count("ReadCardSettings"), c.readCalls);
        EXPECT_EQ(h.operations.Count("ResetNic"), c.resetCalls);
        std::set<std::int64_t> seconds;
        for (const auto& call : h.operations.calls) {
            if (call.name == "ReadCardSettings" || call.name == "ResetNic")
                seconds.insert(call.second);
        }
        // All attempts share one clock second, so none waited between attempts.
        EXPECT_EQ(seconds.size(), 1u) << "a pause between attempts";
    }
}

TEST(DownloadWorkflow, TheMainWindowTakesInputOnlyWhereTheRunAllowsIt)
{
    Harness h;
    h.operations.probe = 0;
    bool enabledDuringRestartWait = true;
    // Ten seconds after dialog 1 shows, inside the 20-second restart wait, samples the main
    // window; it must be disabled then.
    h.dialogs.OnShow(DialogId::DownloadComplete,
                     [&] { h.pump.After(10'000, [&] { enabledDuringRestartWait = h.dialogs.mainWindowEnabled; }); });
    EXPECT_EQ(h.workflow.RunFirmwareDownload(), DownloadResult::Complete);
    EXPECT_FALSE(enabledDuringRestartWait);

    // In this power cycle run only the right check, the power cycle wait, the list refresh and the
    // final undo see the main window enabled; every other step runs with it disabled.
    const std::map<std::string, bool> expected = {
        {"CheckOldVersion", false},   {"CheckHostChangeRight", true}, {"ReadFirmwareImage", false},
        {"PrepareCardRoute", false},  {"ReadCardSettings", false},
        {"MacMatches saved", false},  {"BackUpSettings", false},      {"ResetNic", false},
        {"AdjustRestoreAddress", false},
        {"UploadFirmware", false},    {"ProbeRestartedCard", false},  {"WaitForRestartedCard", true},
        {"MacMatches restart", false}, {"QueryCardAtAddress", false}, {"WriteCardSettings", false},
        {"VerifyCardSettings", false}, {"RefreshCardList", true},      {"UndoHostChanges", true},
        {"PinTemporaryAddress", false},
    };
    // expected.at throws for a step missing from the map, so any new step must be added to it.
    for (const auto& call : h.operations.calls)
        EXPECT_EQ(call.mainWindowEnabled, expected.at(call.name)) << call.name;
}

TEST(DownloadWorkflow, WaitsTwentySecondsForTheRestartAndFiveBeforeVerifying)
{
    Harness h;
    std::vector<std::int64_t> opened;
    // Records the wall time at which each of the three is shown.
    for (const DialogId id : {DialogId::DownloadComplete, DialogId::RestartWait, DialogId::Restoring})
        h.dialogs.OnShow(id, [&] { opened.push_back(h.clock.WallMs()); });
    h.workflow.RunFirmwareDownload();
    ASSERT_EQ(opened.size(), 3u);
    // Dialog 1 to 149 is the 20-second restart wait.
    EXPECT_EQ(opened[1] - opened[0], 20'000);
    // Seconds from the call notes: the write-back and the verification are 5 apart.
    EXPECT_EQ(h.operations.Last("VerifyCardSettings").second - h.operations.Last("WriteCardSettings").second, 5);
    // 149 and 150 each stay up their 5 seconds.
    EXPECT_EQ(opened[2] - opened[1], 5'000);
}

TEST(DownloadWorkflow, After_A_Power_Cycle_Dialog149ComesBackForAnotherFiveSeconds)
{
    Harness h;
    h.operations.probe = 0;
    std::vector<std::int64_t> restartWaitOpened;
    std::int64_t restoringOpened = 0;
    h.dialogs.OnShow(DialogId::RestartWait, [&] { restartWaitOpened.push_back(h.clock.WallMs()); });
    h.dialogs.OnShow(DialogId::Restoring, [&] { restoringOpened = h.clock.WallMs(); });
    EXPECT_EQ(h.workflow.RunFirmwareDownload(), DownloadResult::Complete);
    // 149 shows twice, before and after the power cycle.
    ASSERT_EQ(restartWaitOpened.size(), 2u);
    EXPECT_EQ(restoringOpened - restartWaitOpened[1], 5'000);
    // The wait is for the card at the temporary address 11.22.33.44.
    EXPECT_EQ(h.operations.Last("WaitForRestartedCard").text, "11.22.33.44");
}

TEST(DownloadWorkflow, TheRestartRecordIsClearedBeforeEachUse)
{
    Harness h;
    h.workflow.RunFirmwareDownload();
    // Both records the workflow hands over arrive cleared.
    EXPECT_EQ(h.operations.Last("ProbeRestartedCard").text, "cleared");
    EXPECT_EQ(h.operations.Last("VerifyCardSettings").text, "cleared");
}

TEST(DownloadWorkflow, ASecondRunOrARefreshDuringARunIsIgnored)
{
    Harness h;
    h.operations.probe = 0;
    DownloadResult nested = DownloadResult::Complete;
    bool refreshed = true;
    bool clicked = false;
    h.operations.duringWait = [&] {
        // std::exchange returns the old flag, so only the first call does the nested clicks; a
        // nested run that was not ignored would reach this hook again and stop here.
        if (std::exchange(clicked, true))
            return; // a nested run that was not ignored ends here
        EXPECT_TRUE(h.workflow.IsRunning());
        // Changing the selection checks that the outer run keeps the row it started with.
        h.list.selection = 1; // the user picks another line meanwhile
        nested = h.workflow.RunFirmwareDownload();
        refreshed = h.workflow.RefreshScreen();
    };
    EXPECT_EQ(h.workflow.RunFirmwareDownload(), DownloadResult::Complete);
    EXPECT_EQ(nested, DownloadResult::AlreadyRunning);
    EXPECT_FALSE(refreshed);
    // Only the outer run checked the version.
    EXPECT_EQ(h.operations.Count("CheckOldVersion"), 1);
    EXPECT_EQ(h.operations.Count("RefreshCardList"), 1); // the run's own, at its end
    // The run kept its row.
    EXPECT_STREQ(h.state.selectedAddress, "10.77.0.5");
    // The restart query still used row 0's MAC.
    EXPECT_EQ(h.operations.Last("QueryCardAtAddress").text, "0 00-00-4c-01-02-03");

    // Once it has ended, both work again.
    EXPECT_TRUE(h.workflow.RefreshScreen());
    // The refresh after the run is the second list refresh, after the run's own.
    EXPECT_EQ(h.operations.Count("RefreshCardList"), 2);
}

} // namespace
} // namespace nicfw::test
