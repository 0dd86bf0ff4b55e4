#include "WindowFakes.h"

#include "platform/Wait.h"

#include <QCoreApplication>

#include <cstdio>

namespace nicfw::test {

void VirtualQtPump::DispatchPending()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    scheduled_.DispatchPending();
}

void VirtualQtPump::WaitForActivity(int timeoutMs, int /*fd*/)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    scheduled_.WaitForActivity(timeoutMs);
}

int InstantDownload::Note(const char* name)
{
    const std::int64_t now = services_.clock.TickMs();
    if (!firstTick_)
        firstTick_ = now;
    steps.push_back(std::string(name) + "@" + std::to_string(now - *firstTick_));
    return 1;
}

int InstantDownload::ReadFirmwareImage(MainDialogState&, FirmwareImage& image)
{
    image = {0x4e, 0x49, 0x43};
    return Note("ReadFirmwareImage");
}

int InstantDownload::UploadFirmware(MainDialogState&, const FirmwareImage&)
{
    Note("UploadFirmware");
    if (dialogs_.RunMessageDialog(DialogId::ConfirmDownload) != 1)
        return 0;
    dialogs_.OpenProgressWindow(DialogId::Downloading);
    dialogs_.DestroyProgressWindow(DialogId::Downloading);
    return 1;
}

int InstantDownload::WaitForRestartedCard(MainDialogState&, const char*, CardParameters& record)
{
    Note("WaitForRestartedCard");
    dialogs_.OpenProgressWindow(DialogId::PowerCycleWait);
    WaitPumping(services_, 10);
    dialogs_.DestroyProgressWindow(DialogId::PowerCycleWait);
    std::snprintf(record.firmwareVersion, sizeof record.firmwareVersion, "%s", restartedVersion);
    return Note("the card is back");
}

bool FakeRestoreSteps::CheckHostChangeRight()
{
    script_.calls.push_back("CheckHostChangeRight");
    return script_.right;
}

std::optional<CardParameters> FakeRestoreSteps::FindByMac(const std::string& macText, const char*)
{
    script_.calls.push_back("FindByMac " + macText);
    if (script_.found.empty())
        return std::nullopt;
    std::optional<CardParameters> card = script_.found.front();
    if (script_.found.size() > 1)
        script_.found.erase(script_.found.begin());
    return card;
}

RestoreResult FakeRestoreSteps::Restore(const char*, const SettingsBackup& backup, const CardParameters&)
{
    script_.calls.push_back("Restore " + backup.macText);
    if (script_.results.empty())
        return RestoreResult::Verified;
    const RestoreResult result = script_.results.front();
    script_.results.erase(script_.results.begin());
    return result;
}

} // namespace nicfw::test
