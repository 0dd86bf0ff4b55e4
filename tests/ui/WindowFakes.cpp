/*
 * Test fakes for the main window. VirtualQtPump runs Qt's pending events and then the events
 * scheduled on a fake clock. InstantDownload reports success from each download step and records
 * each step with its virtual time since the first one. FakeRestoreSteps answers from a Script that
 * the test owns and shares, appending each call to it. BackupsFolder writes backup files into a
 * temporary folder of its own.
 */
#include "WindowFakes.h"

#include "platform/Wait.h"
#include "protocol/CardSettings.h"
#include "protocol/FakeCard.h"

#include <QCoreApplication>

#include <stdlib.h>

#include <cstdio>
#include <fstream>

namespace nicfw::test {

void VirtualQtPump::DispatchPending()
{
    // Qt's queued events run first, so zero-delay timers such as those from WhenModal fire before
    // the events scheduled on the fake clock.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    scheduled_.DispatchPending();
}

void VirtualQtPump::WaitForActivity(int timeoutMs, int /*fd*/)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The file descriptor is ignored: the wait only advances the fake clock through FakePump,
    // after Qt's pending events.
    scheduled_.WaitForActivity(timeoutMs);
}

int InstantDownload::Note(const char* name)
{
    const std::int64_t now = services_.clock.TickMs();
    // The first noted step sets the origin. If it is noted at tick 5000 and a later step at 15000,
    // they read "name@0" and "name@10000".
    if (!firstTick_)
        firstTick_ = now;
    steps.push_back(std::string(name) + "@" + std::to_string(now - *firstTick_));
    // 1 is what the int-returning steps give back, so each step noted this way reports success.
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
    // Only an answer of 1 from the confirmation dialog goes on; any other answer ends the upload
    // with 0 and no progress window.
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
    // The power-cycle window stays up while the services are pumped, so a test can act on the main
    // window and the dialog during the wait.
    WaitPumping(services_, 10);
    dialogs_.DestroyProgressWindow(DialogId::PowerCycleWait);
    // snprintf cuts the version to the field's size and always ends it with a terminator.
    std::snprintf(record.firmwareVersion, sizeof record.firmwareVersion, "%s", restartedVersion);
    // The two notes mark the start and end of the wait, so the difference between their ticks
    // shows how long it lasted.
    return Note("the card is back");
}

bool FakeRestoreSteps::CheckHostChangeRight()
{
    script_.calls.push_back("CheckHostChangeRight");
    return script_.right;
}

std::optional<CardParameters> FakeRestoreSteps::FindByMac(const std::string& macText, const char*,
                                                          const std::string&, const std::string&)
{
    script_.calls.push_back("FindByMac " + macText);
    // With no scripted card, every look-up finds nothing.
    if (script_.found.empty())
        return std::nullopt;
    std::optional<CardParameters> card = script_.found.front();
    // The front entry is consumed only while more follow, so the last one answers every later
    // look-up.
    if (script_.found.size() > 1)
        script_.found.erase(script_.found.begin());
    return card;
}

RestoreResult FakeRestoreSteps::Restore(const char*, const SettingsBackup& backup, const CardParameters&)
{
    script_.calls.push_back("Restore " + backup.macText);
    // Once the scripted outcomes run out, every further restore reports Verified.
    if (script_.results.empty())
        return RestoreResult::Verified;
    const RestoreResult result = script_.results.front();
    script_.results.erase(script_.results.begin());
    return result;
}

ReplyDatagrams CardSettingsReplies(const std::array<std::uint8_t, 6>& mac, const std::array<std::uint8_t, 4>& ip,
                                   const char* name, const char* version)
{
    return {ReplyBuilder()
                .Mac(mac)
                .Ip(ip[0], ip[1], ip[2], ip[3])
                .Name(name)
                .Text(0x06, "2nd floor")
                .HardwareType("TYPEA")
                .Version(version)
                .End()};
}

BackupsFolder::BackupsFolder()
{
    char pattern[] = "/tmp/nicfw-backups-XXXXXX";
    // If mkdtemp fails, path_ stays empty and the destructor removes nothing.
    if (mkdtemp(pattern) != nullptr)
        path_ = pattern;
}

BackupsFolder::~BackupsFolder()
{
    // The error_code overload keeps remove_all from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path BackupsFolder::Add(const ReplyDatagrams& replies, std::int64_t savedAt, const char* newVersion)
{
    // The replies are decoded once: the settings give the file name and also go into the JSON
    // beside the raw replies.
    const CardParameters settings = DecodedReplies(replies);
    const std::filesystem::path file = path_ / BackupFileName(settings, savedAt);
    std::ofstream(file) << BackupJson(replies, settings, BackupFacts{savedAt, "1.0", newVersion});
    return file;
}

} // namespace nicfw::test
