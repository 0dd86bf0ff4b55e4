/*
 * Checks the history entry that DownloadRecorder::Run makes of one download: the dialogs shown in
 * order, the result, the end dialog, the card's identity, the versions before and after, the start
 * time and the wall time. Harness wires a fake clock, a recording face wrapped in a DialogTrail, a
 * one-row card list and ScriptedOperations into a DownloadWorkflow and a recorder. The operations
 * show their dialogs through the trail and advance the same clock. Each case flips flags on the
 * operations before the run to steer it to one outcome. Further tests cover wall time, reports
 * sent outside a run, a list that changes mid-run, an empty selection and a nested run.
 */
#include "history/DownloadRecorder.h"

#include "support/FakeClock.h"
#include "support/RecordingDialogHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace nicfw::test {
namespace {

using ::testing::ElementsAreArray;

// The selection is whatever the test sets, and ShowCards ignores the table, so a refresh during
// the run never changes which row is selected.
class OneRowList final : public CardListView {
public:
    int CurrentSelection() override { return selection; }
    void ShowCards(const CardTable&, int) override {}
    int selection = 0;
};

// Operations that succeed unless told otherwise and show the dialogs their
// real twins show, through the host they were given.
class ScriptedOperations final : public DownloadOperations {
public:
    // The trail and the clock are the harness's own, so dialogs shown here land in the recorded
    // entry and time advanced here counts toward wallMs.
    ScriptedOperations(DialogHost& dialogs, FakeClock& clock) : dialogs_(dialogs), clock_(clock) {}

    // Each flag is returned by its matching step, with 1 for success and 0 for failure; a case
    // sets one or more of them to 0 to steer the run.
    int oldVersion = 1;
    int upload = 1;
    int probe = 1;
    int waitForCard = 1;
    int verify = 1;
    // Written into the record when the card comes back; the other_version_after case shows that a
    // value other than the description's new version makes the run end as failed.
    const char* restartVersion = "2.00";
    // Called from RefreshCardList, so a test can change the card table while the run is under way.
    std::function<void()> onRefresh = [] {};

    int CheckOldVersion(const char*) override { return oldVersion; }
    int CheckHostChangeRight() override { return 1; }
    int ReadFirmwareImage(MainDialogState&, FirmwareImage& image) override
    {
        // A one-byte image is enough, since no scripted step reads its contents.
        image = {0x01};
        return 1;
    }
    int PrepareCardRoute(MainDialogState&, int) override { return 1; }
    int ReadCardSettings(MainDialogState&) override { return 1; }
    int MacMatches(const char*, const CardParameters&) override { return 1; }
    std::string BackUpSettings(MainDialogState&) override { return {}; }
    int ResetNic(MainDialogState&) override { return 1; }
    int AdjustRestoreAddress(MainDialogState&) override { return 1; }
    int UploadFirmware(MainDialogState&, const FirmwareImage&) override
    {
        dialogs_.RunMessageDialog(DialogId::ConfirmDownload);
        dialogs_.OpenProgressWindow(DialogId::Downloading);
        // Three seconds of upload time, one of the parts of the wall time that
        // CountsTheWaitsOfTheRun adds up.
        clock_.Advance(3'000);
        dialogs_.DestroyProgressWindow(DialogId::Downloading);
        return upload;
    }
    int ProbeRestartedCard(MainDialogState&, CardParameters& record) override
    {
        // The probe costs four seconds whether or not the card answers; with probe at 0 it returns
        // 0 and leaves the record untouched.
        clock_.Advance(4'000);
        return probe ? Restarted(record) : 0;
    }
    int WaitForRestartedCard(MainDialogState&, const char*, CardParameters& record) override
    {
        dialogs_.RunMessageDialog(DialogId::PowerCycleNotice);
        dialogs_.RunMessageDialog(DialogId::PowerCycleQuestion);
        dialogs_.OpenProgressWindow(DialogId::PowerCycleWait);
        dialogs_.DestroyProgressWindow(DialogId::PowerCycleWait);
        // Without waitForCard the wait ends with the WaitMore message and 0; never_came_back
        // records this as failed with an empty version after.
        if (!waitForCard) {
            dialogs_.RunMessageDialog(DialogId::WaitMore);
            return 0;
        }
        return Restarted(record);
    }
    int PinTemporaryAddress(MainDialogState&, const char*) override { return 1; }
    int QueryCardAtAddress(int, const char*) override { return 1; }
    int WriteCardSettings(MainDialogState&) override { return 1; }
    int VerifyCardSettings(MainDialogState&, CardParameters&) override { return verify; }
    void RefreshCardList(MainDialogState&) override { onRefresh(); }
    void UndoHostChanges() override {}

private:
    // Both ways a card comes back pass through here, so the record's firmwareVersion is what the
    // run sees as the version after.
    int Restarted(CardParameters& record)
    {
        std::snprintf(record.firmwareVersion, sizeof record.firmwareVersion, "%s", restartVersion);
        return 1;
    }

    DialogHost& dialogs_;
    FakeClock& clock_;
};

// Members are declared in dependency order because each initializer uses those above it; moving
// one up would hand it a reference to a member not yet constructed. The clock starts at a fixed
// millisecond count so that entry.time has a known text.
struct Harness {
    FakeClock clock{1'797'129'599'000};
    FakePump pump{clock};
    Services services{clock, pump};
    RecordingDialogHost face;
    DialogTrail trail{face};
    OneRowList list;
    MainDialogState state{};
    ScriptedOperations operations{trail, clock};
    DownloadWorkflow workflow{services, trail, list, state, operations};
    DownloadRecorder recorder{clock, trail, kFaceCli};

    // Row 0 is the card the run picks, since the list's selection starts at 0; its fields are the
    // identity and version before that every entry must carry.
    Harness()
    {
        CardEntry& card = state.cardTable[0];
        std::snprintf(card.ipText, sizeof card.ipText, "10.77.1.20");
        std::snprintf(card.name, sizeof card.name, "PRINTER1");
        std::snprintf(card.firmwareVersion, sizeof card.firmwareVersion, "1.02");
        std::snprintf(card.macText, sizeof card.macText, "02-00-00-12-34-56");
        std::snprintf(state.description.newVersion, sizeof state.description.newVersion, "2.00");
    }
};

// One parameterised run: setUp changes the harness before the run, and the other fields are what
// the recorded entry must hold.
struct RecordCase {
    const char* name;
    std::function<void(Harness&)> setUp;
    std::vector<int> dialogs;
    const char* result;
    int endDialog;
    const char* versionAfter;
};

// Dialogs are listed by the numbers the entry records. Runs that stop at or before the upload keep
// the old version after, and a card that never returns leaves it empty.
const RecordCase kCases[] = {
    {"complete", [](Harness&) {}, {134, 132, 133, 1, 149, 150, 139}, kHistoryResultComplete, 139, "2.00"},
    {"after_a_power_cycle", [](Harness& h) { h.operations.probe = 0; },
     {134, 132, 133, 1, 149, 144, 147, 143, 149, 150, 139}, kHistoryResultComplete, 139, "2.00"},
    {"not_confirmed", [](Harness& h) { h.operations.verify = 0; }, {134, 132, 133, 1, 149, 150, 138},
     kHistoryResultNotRestored, 138, "2.00"},
    {"old_version_refused", [](Harness& h) { h.operations.oldVersion = 0; }, {134, 141}, kHistoryResultFailed, 141,
     "1.02"},
    {"transfer_failed", [](Harness& h) { h.operations.upload = 0; }, {134, 132, 133, 145}, kHistoryResultFailed, 145,
     "1.02"},
    {"never_came_back", [](Harness& h) { h.operations.probe = 0, h.operations.waitForCard = 0; },
     {134, 132, 133, 1, 149, 144, 147, 143, 148, 145}, kHistoryResultFailed, 145, ""},
    {"other_version_after", [](Harness& h) { h.operations.restartVersion = "2.01"; },
     {134, 132, 133, 1, 149, 140}, kHistoryResultFailed, 140, "2.01"},
};

class DownloadRecorderTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(DownloadRecorderTest, DescribesTheRun)
{
    const RecordCase& c = GetParam();
    Harness h;
    c.setUp(h);
    const RecordedDownload recorded = h.recorder.Run(h.workflow, h.state, h.list);
    ASSERT_TRUE(recorded.entry.has_value());
    const HistoryEntry& entry = *recorded.entry;
    EXPECT_THAT(entry.dialogs, ElementsAreArray(c.dialogs));
    // Comparing with the face's own list shows that the trail passes on every dialog and records
    // none that the face did not show.
    EXPECT_EQ(entry.dialogs, h.face.Shown()) << "the trail saw other dialogs than the face";
    EXPECT_EQ(entry.result, c.result);
    EXPECT_EQ(entry.endDialog, c.endDialog);
    EXPECT_EQ(entry.versionAfter, c.versionAfter);
    EXPECT_EQ(entry.versionBefore, "1.02");
    EXPECT_EQ(entry.newVersion, "2.00");
    EXPECT_EQ(entry.mac, "02-00-00-12-34-56");
    EXPECT_EQ(entry.ip, "10.77.1.20");
    EXPECT_EQ(entry.name, "PRINTER1");
    EXPECT_EQ(entry.face, "cli");
    EXPECT_EQ(entry.action, "download");
    // This is the clock's start value formatted, even though the run advances the clock by tens of
    // seconds, so the time is taken before any Advance.
    EXPECT_EQ(entry.time, "2026-12-13T02:39:59Z");
}

// The generator makes each case name the test name, which is why the names use only letters and
// underscores.
INSTANTIATE_TEST_SUITE_P(Runs, DownloadRecorderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadRecorderWallTest, CountsTheWaitsOfTheRun)
{
    Harness h;
    const RecordedDownload recorded = h.recorder.Run(h.workflow, h.state, h.list);
    ASSERT_TRUE(recorded.entry.has_value());
    // Dialog 134's 5 seconds, the upload's 3, dialog 1's 20, the probe's 4,
    // dialog 149 already past its 5, the 5-second settle; dialog 150 waits for
    // its own 5 seconds only if they have not passed (they have).
    EXPECT_GE(recorded.entry->wallMs, 37'000);
    // A range rather than an exact value: the listed waits sum to 37 seconds, and the bound allows
    // up to three more.
    EXPECT_LE(recorded.entry->wallMs, 40'000);
}

// A user who leaves the end dialog (or a refusal's message box) open for a
// minute does not make the run a minute longer.
TEST(DownloadRecorderWallTest, EndsWithTheLastExchangeNotWithTheEndDialog)
{
    struct Case {
        const char* name;
        std::function<void(Harness&)> setUp;
        DialogId endDialog;
    };
    const Case cases[] = {
        {"complete", [](Harness&) {}, DialogId::RestoreComplete},
        {"not confirmed", [](Harness& h) { h.operations.verify = 0; }, DialogId::ParameterError},
        {"old version", [](Harness& h) { h.operations.oldVersion = 0; }, DialogId::CannotDownload},
    };
    // Each case runs in two fresh harnesses. In the second, a callback moves the clock a minute
    // when the end dialog is shown. Equal wall times show the run's end is taken before that
    // dialog.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness quick;
        c.setUp(quick);
        const RecordedDownload closedAtOnce = quick.recorder.Run(quick.workflow, quick.state, quick.list);
        Harness slow;
        c.setUp(slow);
        slow.face.OnShow(c.endDialog, [&slow] { slow.clock.Advance(60'000); });
        const RecordedDownload leftOpen = slow.recorder.Run(slow.workflow, slow.state, slow.list);
        ASSERT_TRUE(closedAtOnce.entry.has_value());
        ASSERT_TRUE(leftOpen.entry.has_value());
        EXPECT_EQ(leftOpen.entry->endDialog, static_cast<int>(c.endDialog));
        EXPECT_EQ(leftOpen.entry->wallMs, closedAtOnce.entry->wallMs);
    }
}

TEST(DownloadRecorderWallTest, TheFaceStillHearsEveryReportThroughTheTrail)
{
    Harness h;
    // Reports sent straight to the trail, outside any run, must reach the face unchanged; the
    // first wait reported carries the number 1.
    h.trail.ReportTransfer(10, 20);
    h.trail.ReportWait(DialogId::DownloadComplete, 20, WaitLength::Exactly);
    h.trail.SetMainWindowEnabled(false);
    EXPECT_EQ(h.face.lastSent, 10);
    EXPECT_EQ(h.face.lastTotal, 20);
    ASSERT_EQ(h.face.Waits().size(), 1u);
    EXPECT_EQ(h.face.Waits()[0].number, 1);
    EXPECT_EQ(h.face.Waits()[0].seconds, 20);
    EXPECT_FALSE(h.face.mainWindowEnabled);
    // The workflow's own 20-second wait reaches the face too.
    Harness run;
    run.recorder.Run(run.workflow, run.state, run.list);
    EXPECT_FALSE(run.face.Waits().empty());
}

TEST(DownloadRecorderWallTest, KeepsTheCardSelectedAtTheStartWhenTheListChanges)
{
    Harness h;
    // Renames row 0 during the refresh; an entry that still holds the old name shows the card was
    // copied when the run began.
    h.operations.onRefresh = [&h] { std::snprintf(h.state.cardTable[0].name, 49, "SOMEONE ELSE"); };
    const RecordedDownload recorded = h.recorder.Run(h.workflow, h.state, h.list);
    ASSERT_TRUE(recorded.entry.has_value());
    EXPECT_EQ(recorded.entry->name, "PRINTER1");
}

TEST(DownloadRecorderWallTest, NothingSelectedIsNoRun)
{
    Harness h;
    // -1 means no selection: Run returns before the workflow starts, so the face shows nothing and
    // no entry is made.
    h.list.selection = -1;
    const RecordedDownload recorded = h.recorder.Run(h.workflow, h.state, h.list);
    EXPECT_EQ(recorded.result, DownloadResult::NothingSelected);
    EXPECT_FALSE(recorded.entry.has_value());
    EXPECT_TRUE(h.face.Shown().empty());
}

TEST(DownloadRecorderWallTest, AClickDuringARunLeavesItsTrailAlone)
{
    Harness h;
    RecordedDownload nested;
    // The nested Run fires when PowerCycleNotice appears in the middle of the outer run, and probe
    // = 0 makes the outer run reach that dialog.
    h.face.OnShow(DialogId::PowerCycleNotice, [&] { nested = h.recorder.Run(h.workflow, h.state, h.list); });
    h.operations.probe = 0;
    const RecordedDownload recorded = h.recorder.Run(h.workflow, h.state, h.list);
    EXPECT_EQ(nested.result, DownloadResult::AlreadyRunning);
    EXPECT_FALSE(nested.entry.has_value());
    ASSERT_TRUE(recorded.entry.has_value());
    // The outer entry equals the after_a_power_cycle list, so the refused nested run added nothing
    // to it.
    EXPECT_THAT(recorded.entry->dialogs, ElementsAreArray({134, 132, 133, 1, 149, 144, 147, 143, 149, 150, 139}));
}

} // namespace
} // namespace nicfw::test
