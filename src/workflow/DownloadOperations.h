#pragma once

#include "hostjournal/HostJournal.h"
#include "hostnet/CardQueries.h"
#include "hostnet/CardRoutes.h"
#include "hostnet/InterfaceLookup.h"
#include "platform/DialogHost.h"
#include "platform/ProcessRunner.h"
#include "platform/Services.h"
#include "platform/System.h"
#include "protocol/CardParameters.h"
#include "transfer/Upload.h"
#include "workflow/CardList.h"
#include "workflow/MainDialogState.h"

#include <string>

namespace nicfw {

// Every operation the download calls, in its calling order, behind one seam
// so the story can be run against fakes. Results are those of the modules:
// 1 (or non-zero) success, 0 failure, PrepareCardRoute also 2.
class DownloadOperations {
public:
    virtual ~DownloadOperations() = default;
    virtual int CheckOldVersion(const char* firmwareVersion) = 0;
    // 1 when this process may have the host's routes and neighbour entries
    // changed (itself, or through the helper); 0 when not.
    virtual int CheckHostChangeRight() = 0;
    // The FWFILE image, whole, into `image`; 0 (after its message box) when
    // it cannot be read.
    virtual int ReadFirmwareImage(MainDialogState& state, FirmwareImage& image) = 0;
    virtual int PrepareCardRoute(MainDialogState& state, int selectedRow) = 0;
    virtual int ReadCardSettings(MainDialogState& state) = 0;
    virtual int MacMatches(const char* macText, const CardParameters& record) = 0;
    // Keeps the read settings in a new backup file (its path goes to
    // state.settingsBackup) before anything changes the card. Empty when
    // written; else the message that names the folder and the reason.
    virtual std::string BackUpSettings(MainDialogState& state) = 0;
    virtual int ResetNic(MainDialogState& state) = 0;
    virtual int AdjustRestoreAddress(MainDialogState& state) = 0;
    virtual int UploadFirmware(MainDialogState& state, const FirmwareImage& image) = 0;
    virtual int ProbeRestartedCard(MainDialogState& state, CardParameters& record) = 0;
    virtual int WaitForRestartedCard(MainDialogState& state, const char* address, CardParameters& record) = 0;
    // Sets the static ARP entry 11.22.33.44 -> `macText` again; 1 when it is set.
    virtual int PinTemporaryAddress(MainDialogState& state, const char* macText) = 0;
    virtual int QueryCardAtAddress(int mode, const char* macText) = 0;
    virtual int WriteCardSettings(MainDialogState& state) = 0;
    virtual int VerifyCardSettings(MainDialogState& state, CardParameters& fresh) = 0;
    virtual void RefreshCardList(MainDialogState& state) = 0;
    // After the run's end dialogs: the host's routes and neighbour entries
    // as they were before the run.
    virtual void UndoHostChanges() = 0;
    // For a face that ends the process on a signal in the middle of a run:
    // the changes undone now, none made after.
    virtual void UndoHostChangesAndClose() { UndoHostChanges(); }
    // Why the route helper refused a change of this run, "" when it did not.
    virtual std::string HostChangeRefusal() { return {}; }
    // Why the run has lost its route helper session, "" while it has it.
    virtual std::string HostSessionLost() { return {}; }
};

// The operations of the config, protocol, transfer and hostnet modules, on
// the real network and the host's own commands.
class NetworkDownloadOperations final : public DownloadOperations {
public:
    NetworkDownloadOperations(Services& services, DialogHost& dialogs, CardListView& list);

    int CheckOldVersion(const char* firmwareVersion) override;
    int CheckHostChangeRight() override;
    int ReadFirmwareImage(MainDialogState& state, FirmwareImage& image) override;
    int PrepareCardRoute(MainDialogState& state, int selectedRow) override;
    int ReadCardSettings(MainDialogState& state) override;
    int MacMatches(const char* macText, const CardParameters& record) override;
    std::string BackUpSettings(MainDialogState& state) override;
    int ResetNic(MainDialogState& state) override;
    int AdjustRestoreAddress(MainDialogState& state) override;
    int UploadFirmware(MainDialogState& state, const FirmwareImage& image) override;
    int ProbeRestartedCard(MainDialogState& state, CardParameters& record) override;
    int WaitForRestartedCard(MainDialogState& state, const char* address, CardParameters& record) override;
    int PinTemporaryAddress(MainDialogState& state, const char* macText) override;
    int QueryCardAtAddress(int mode, const char* macText) override;
    int WriteCardSettings(MainDialogState& state) override;
    int VerifyCardSettings(MainDialogState& state, CardParameters& fresh) override;
    void RefreshCardList(MainDialogState& state) override;
    void UndoHostChanges() override;
    void UndoHostChangesAndClose() override { hostChanges_.UndoAndClose(); }
    std::string HostChangeRefusal() override;
    std::string HostSessionLost() override;

    // For a face that ends the process on a signal in the middle of a run.
    HostChangeRunner& HostChanges() { return hostChanges_; }

private:
    Services& services_;
    DialogHost& dialogs_;
    CardListView& list_;
    SystemProcessRunner processes_;
    HostChangeRunner hostChanges_{processes_};
    SystemInterfaceLookup interfaces_;
    NetworkCardQueries queries_;
    HostNet net_;
};

} // namespace nicfw
