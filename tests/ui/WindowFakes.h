#pragma once

#include "backup/SettingsBackup.h"
#include "platform/DialogHost.h"
#include "platform/EventPump.h"
#include "platform/Services.h"
#include "restore/CardRestore.h"
#include "support/FakeClock.h"
#include "workflow/CardList.h"
#include "workflow/DownloadOperations.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nicfw::test {

// The window's own events on virtual time: Qt's pending events are
// dispatched as the real pump does, but a wait moves the fake clock instead
// of sleeping, to the next scheduled event or to its end.
class VirtualQtPump final : public EventPump {
public:
    explicit VirtualQtPump(FakeClock& clock) : clock_(clock), scheduled_(clock) {}
    void At(std::int64_t tickMs, std::function<void()> event) { scheduled_.At(tickMs, std::move(event)); }
    void DispatchPending() override;
    void WaitForActivity(int timeoutMs, int fd = -1) override;

private:
    FakeClock& clock_;
    FakePump scheduled_;
};

// A whole download in which every step succeeds at once, through the
// power-cycle wait: the card is not back by itself, and its wait keeps
// dialog 143 open for 10 seconds with the main window enabled, as the real
// one does. Each step notes its name and the virtual tick.
class InstantDownload final : public DownloadOperations {
public:
    InstantDownload(Services& services, DialogHost& dialogs) : services_(services), dialogs_(dialogs) {}

    // "name@ms since the first step" of every step, in order.
    std::vector<std::string> steps;
    const char* restartedVersion = "1.05";

    int CheckOldVersion(const char*) override { return Note("CheckOldVersion"); }
    int CheckHostChangeRight() override { return Note("CheckHostChangeRight"); }
    int ReadFirmwareImage(MainDialogState&, FirmwareImage& image) override;
    int PrepareCardRoute(MainDialogState&, int) override { return Note("PrepareCardRoute"); }
    int ReadCardSettings(MainDialogState&) override { return Note("ReadCardSettings"); }
    int MacMatches(const char*, const CardParameters&) override { return Note("MacMatches"); }
    std::string BackUpSettings(MainDialogState&) override { return Note("BackUpSettings"), std::string(); }
    int ResetNic(MainDialogState&) override { return Note("ResetNic"); }
    int AdjustRestoreAddress(MainDialogState&) override { return Note("AdjustRestoreAddress"); }
    int UploadFirmware(MainDialogState&, const FirmwareImage&) override;
    int ProbeRestartedCard(MainDialogState&, CardParameters&) override { return Note("ProbeRestartedCard"), 0; }
    int WaitForRestartedCard(MainDialogState&, const char*, CardParameters& record) override;
    int PinTemporaryAddress(MainDialogState&, const char*) override { return Note("PinTemporaryAddress"); }
    int QueryCardAtAddress(int, const char*) override { return Note("QueryCardAtAddress"); }
    int WriteCardSettings(MainDialogState&) override { return Note("WriteCardSettings"); }
    int VerifyCardSettings(MainDialogState&, CardParameters&) override { return Note("VerifyCardSettings"); }
    void RefreshCardList(MainDialogState&) override { Note("RefreshCardList"); }
    void UndoHostChanges() override { Note("UndoHostChanges"); }

private:
    int Note(const char* name);

    Services& services_;
    DialogHost& dialogs_;
    std::optional<std::int64_t> firstTick_;
};

// A restore against a card that exists only here: it answers with the
// settings given, and notes every step that would reach the host or the card.
class FakeRestoreSteps final : public RestoreSteps {
public:
    struct Script {
        bool right = true;
        // The card as each look-up finds it, in turn; the last one stays.
        std::vector<std::optional<CardParameters>> found;
        // The outcome of each restore, in turn; Verified once they run out.
        std::vector<RestoreResult> results;
        std::vector<std::string> calls; // "FindByMac MAC", "Restore MAC", ...
    };
    explicit FakeRestoreSteps(Script& script) : script_(script) {}

    bool CheckHostChangeRight() override;
    std::optional<CardParameters> FindByMac(const std::string& macText, const char* interfaceName,
                                            const std::string& hostAddress = {},
                                            const std::string& savedAddress = {}) override;
    RestoreResult Restore(const char* hostAddress, const SettingsBackup& backup, const CardParameters& found) override;
    std::string Refusal() const override { return {}; }
    void UndoAndClose() override { script_.calls.push_back("UndoAndClose"); }

private:
    Script& script_;
};

// The settings replies of a card with these items, as a card sends them.
ReplyDatagrams CardSettingsReplies(const std::array<std::uint8_t, 6>& mac, const std::array<std::uint8_t, 4>& ip,
                                   const char* name, const char* version);

// A folder of backups of its own, removed at the end.
class BackupsFolder {
public:
    BackupsFolder();
    ~BackupsFolder();
    BackupsFolder(const BackupsFolder&) = delete;
    BackupsFolder& operator=(const BackupsFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    // A backup file of these replies, saved at `savedAt` before a download
    // to `newVersion` (empty: a plain backup).
    std::filesystem::path Add(const ReplyDatagrams& replies, std::int64_t savedAt, const char* newVersion);

private:
    std::filesystem::path path_;
};

} // namespace nicfw::test
