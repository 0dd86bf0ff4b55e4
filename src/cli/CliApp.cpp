#include "cli/CliApp.h"

#include "cli/DialogCatalog.h"
#include "cli/ParameterListing.h"
#include "config/Startup.h"
#include "platform/EventPump.h"
#include "platform/FixedText.h"
#include "protocol/CardSettings.h"
#include "workflow/CardList.h"
#include "workflow/DownloadOperations.h"
#include "workflow/DownloadWorkflow.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <ostream>
#include <string>

namespace nicfw::cli {
namespace {

constexpr int kPlatformRefusalDialog = 159;

std::string Dump(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Start-up refusals go to standard error with the texts of the GUI.
class StderrReporter final : public StartupReporter {
public:
    explicit StderrReporter(std::ostream& err) : err_(err) {}
    void ShowMessageBox(std::string_view caption, std::string_view text) override
    {
        err_ << caption << ": " << text << std::endl;
    }
    void RunPlatformRefusal() override
    {
        const DialogText& dialog = LookUpDialog(static_cast<DialogId>(kPlatformRefusalDialog));
        err_ << dialog.caption << ": " << OneLine(dialog.text) << std::endl;
    }

private:
    std::ostream& err_;
};

// The card list of a face without a window: rows as discovery left them, and
// the one row that the command line named as the selection.
class CommandLineCardList final : public CardListView {
public:
    int CurrentSelection() override { return selection_; }
    void ShowCards(const CardTable&, int count) override
    {
        count_ = count;
        selection_ = -1;
    }
    void Select(int row) { selection_ = row; }
    int Count() const { return count_; }

private:
    int count_ = 0;
    int selection_ = -1;
};

struct Options {
    bool json = false;
    bool yes = false;
    int maxWaits = 2;
    std::string address;
};

class Session {
public:
    explicit Session(CliStreams& streams) : streams_(streams), state_(std::make_unique<MainDialogState>()) {}

    // The same checks, in the same order, as the GUI's start-up.
    bool Start()
    {
        StderrReporter reporter(streams_.err);
        StartupPlatform platform{sockets_, hostFacts_, reporter};
        return PrepareApplication(platform, state_->description) != 0;
    }
    ~Session() { ShutDownApplication(sockets_); }

    int List(const Options& options);
    int Describe(const Options& options);
    int Show(const Options& options);
    int Download(const Options& options);

private:
    void Discover() { RefreshCardList(services_, *state_, list_); }
    // The table row whose IP or MAC text is `address`, or -1.
    int FindRow(const std::string& address) const;
    int NoSuchCard(const std::string& address);
    void PrintSavedSettings();

    CliStreams& streams_;
    std::unique_ptr<MainDialogState> state_;
    PosixSocketLibrary sockets_;
    LinuxHostFacts hostFacts_;
    SystemClock clock_;
    HeadlessPump pump_;
    Services services_{clock_, pump_};
    CommandLineCardList list_;
};

int Session::FindRow(const std::string& address) const
{
    for (int row = 0; row < list_.Count(); ++row) {
        const CardEntry& entry = state_->cardTable[row];
        if (address == entry.ipText || address == entry.macText)
            return row;
    }
    return -1;
}

int Session::NoSuchCard(const std::string& address)
{
    streams_.err << "nicfw-cli: no card with the address " << address
                 << " answered; `nicfw-cli list` shows the cards found" << std::endl;
    return kExitUsage;
}

int Session::List(const Options& options)
{
    Discover();
    if (options.json) {
        auto cards = nlohmann::json::array();
        for (int row = 0; row < list_.Count(); ++row) {
            const CardEntry& entry = state_->cardTable[row];
            cards.push_back({{"ip", entry.ipText},
                             {"name", entry.name},
                             {"firmwareVersion", entry.firmwareVersion},
                             {"mac", entry.macText}});
        }
        streams_.out << Dump(cards) << std::endl;
        return kExitSuccess;
    }
    streams_.out << kCardListHeader << std::endl;
    for (int row = 0; row < list_.Count(); ++row)
        streams_.out << FormatCardListLine(state_->cardTable[row]) << std::endl;
    return kExitSuccess;
}

int Session::Describe(const Options& options)
{
    const FirmwareDescription& description = state_->description;
    auto types = nlohmann::json::array();
    for (int i = 0; i < description.hardwareTypeCount; ++i)
        types.push_back(description.hardwareTypes[i]);
    if (options.json) {
        streams_.out << Dump({{"newVersion", description.newVersion},
                              {"firmwareFile", description.firmwareFile},
                              {"hardwareTypes", types}})
                     << std::endl;
        return kExitSuccess;
    }
    streams_.out << "NEWVER " << description.newVersion << '\n' << "FWFILE " << description.firmwareFile << '\n';
    for (int i = 0; i < description.hardwareTypeCount; ++i)
        streams_.out << "HWTYPE " << description.hardwareTypes[i] << '\n';
    streams_.out << std::flush;
    return kExitSuccess;
}

int Session::Show(const Options& options)
{
    Discover();
    const int row = FindRow(options.address);
    if (row < 0)
        return NoSuchCard(options.address);
    CopyText(state_->selectedAddress, state_->cardTable[row].ipText);
    ClearCardParameters(state_->savedSettings);
    if (ReadCardSettings(services_, state_->selectedAddress, state_->savedSettings) == 0) {
        streams_.err << "nicfw-cli: the card at " << state_->selectedAddress << " did not answer" << std::endl;
        return kExitFailure;
    }
    const auto fields = ListParameters(state_->savedSettings);
    if (options.json) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& field : fields)
            object[field.name] = field.value;
        streams_.out << Dump(object) << std::endl;
        return kExitSuccess;
    }
    WriteParameters(streams_.out, state_->savedSettings, "");
    return kExitSuccess;
}

// The card came back with its factory settings and they were not restored:
// what it had before is the administrator's only record of them.
void Session::PrintSavedSettings()
{
    streams_.err << "nicfw-cli: the card's settings were not restored; before the download they were:" << '\n';
    WriteParameters(streams_.err, state_->savedSettings, "  ");
}

int Session::Download(const Options& options)
{
    Discover();
    const int row = FindRow(options.address);
    if (row < 0)
        return NoSuchCard(options.address);
    InitializeDownloadState(*state_);
    list_.Select(row);

    TerminalDialogHost dialogs(streams_, AnswerPolicy{options.yes, options.maxWaits, options.json});
    NetworkDownloadOperations operations(services_, dialogs, list_);
    DownloadWorkflow workflow(services_, dialogs, list_, *state_, operations);
    int exit = kExitFailure;
    switch (workflow.RunFirmwareDownload()) {
    case DownloadResult::Complete:
        exit = kExitSuccess;
        break;
    case DownloadResult::SettingsNotConfirmed:
        exit = kExitSettingsNotRestored;
        break;
    default:
        break;
    }
    if (exit != kExitSuccess && dialogs.ImageStored())
        PrintSavedSettings();
    if (options.json)
        streams_.out << Dump({{"event", "end"}, {"exit", exit}}) << std::endl;
    return exit;
}

} // namespace

int RunCli(int argc, const char* const* argv, CliStreams& streams)
{
    CLI::App app{"Replaces the firmware of printer LAN cards. Reads nicfw.inf and the image it names "
                 "from the current directory.",
                 "nicfw-cli"};
    app.require_subcommand(1, 1);
    Options options;

    auto* list = app.add_subcommand("list", "Find the cards and list them as the window does");
    auto* describe = app.add_subcommand("describe", "Show what nicfw.inf says about the image");
    auto* show = app.add_subcommand("show", "Read and print every setting of one card");
    auto* download = app.add_subcommand("download", "Store the image on one card and restore its settings");
    for (auto* command : {list, describe, show, download})
        command->add_flag("--json", options.json, "Machine-readable output");
    for (auto* command : {show, download})
        command->add_option("ADDRESS", options.address, "The card's IP or MAC address as `list` shows it")->required();
    download->add_flag("--yes,-y", options.yes, "Answer every question as a confirming user would");
    download->add_option("--max-waits", options.maxWaits, "With --yes: how often to wait again for the card")
        ->check(CLI::NonNegativeNumber)
        ->default_val(2);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error, streams.out, streams.err);
        return code == 0 ? kExitSuccess : kExitUsage;
    }

    Session session(streams);
    if (!session.Start())
        return kExitUsage;
    if (*list)
        return session.List(options);
    if (*describe)
        return session.Describe(options);
    if (*show)
        return session.Show(options);
    return session.Download(options);
}

} // namespace nicfw::cli
