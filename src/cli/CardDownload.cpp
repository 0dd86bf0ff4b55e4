#include "cli/CardDownload.h"

#include "cli/ExitCodes.h"
#include "cli/FleetChecks.h"
#include "cli/InterruptGuard.h"
#include "cli/JsonOutput.h"
#include "cli/ParameterListing.h"
#include "cli/Session.h"
#include "history/DialogTrail.h"
#include "history/DownloadRecorder.h"
#include "history/HistoryLog.h"
#include "platform/FixedText.h"
#include "trace/TracedDialogs.h"
#include "workflow/DownloadOperations.h"

#include <iomanip>
#include <ostream>
#include <sstream>

namespace nicfw::cli {
namespace {

// The card came back with its factory settings and they were not restored:
// what it had before is the administrator's only record of them.
void PrintSavedSettings(CliStreams& streams, const MainDialogState& state)
{
    streams.err << "nicfw-cli: the card's settings were not restored; before the download they were:" << '\n';
    WriteParameters(streams.err, state.savedSettings, "  ");
    if (!state.settingsBackup.empty()) {
        char mac[20];
        FormatMacText(state.savedSettings.macAddress, mac);
        streams.err << "nicfw-cli: they are saved in " << state.settingsBackup << "; `nicfw-cli restore " << mac
                    << "` puts them back" << std::endl;
    }
}

// A card left with factory settings is worse than one that failed, and that
// is worse than one refused before it was touched.
int Severity(int exit)
{
    switch (exit) {
    case kExitSettingsNotRestored:
        return 3;
    case kExitFailure:
        return 2;
    case kExitUsage:
        return 1;
    default:
        return 0;
    }
}

std::string CardLabel(const CardEntry& card)
{
    return Printable(FieldText(card.name)) + " (" + std::string(FieldText(card.ipText)) + ")";
}

nlohmann::json CardJson(const CardEntry& card)
{
    return {{"name", Printable(FieldText(card.name))},
            {"ip", std::string(FieldText(card.ipText))},
            {"mac", std::string(FieldText(card.macText))}};
}

std::string Reasons(const std::vector<std::string>& reasons)
{
    std::string text;
    for (std::size_t i = 0; i < reasons.size(); ++i)
        text += (i > 0 ? "; " : "") + Printable(reasons[i]);
    return text;
}

StateCounts CountsOf(const BatchPlan& plan)
{
    StateCounts counts;
    counts.ready = static_cast<int>(plan.ready.size());
    counts.current = static_cast<int>(plan.current.size());
    counts.notReady = static_cast<int>(plan.notRun.size());
    return counts;
}

void PrintSummary(CliStreams& streams, const std::vector<CardRun>& runs, const BatchPlan& plan,
                  const std::vector<NotRun>& stopped)
{
    const StateCounts counts = CountsOf(plan);
    std::ostream& out = streams.out;
    out << "\nSummary\n"
        << std::left << std::setw(18) << "card" << ' ' << std::setw(18) << "MAC" << ' ' << std::setw(14)
        << "version" << ' ' << std::setw(22) << "result" << ' ' << std::setw(6) << "dialog" << ' ' << std::setw(8)
        << "time" << " backup\n";
    for (const CardRun& run : runs) {
        const HistoryEntry& e = run.entry;
        const std::string versions
            = Printable(e.versionBefore) + " -> " + (e.versionAfter.empty() ? "?" : Printable(e.versionAfter));
        out << std::setw(18) << Printable(e.name) << ' ' << std::setw(18) << e.mac << ' ' << std::setw(14) << versions
            << ' ' << std::setw(22) << e.result << ' ' << std::setw(6)
            << (e.endDialog != 0 ? std::to_string(e.endDialog) : "-") << ' ' << std::setw(8) << Seconds(e.wallMs)
            << ' ' << (e.backupFile.empty() ? "-" : Printable(e.backupFile)) << '\n';
    }
    for (const CardEntry& card : plan.current) {
        out << std::setw(18) << Printable(FieldText(card.name)) << ' ' << std::setw(18) << FieldText(card.macText)
            << ' ' << std::setw(14) << Printable(FieldText(card.firmwareVersion)) << ' ' << "current\n";
    }
    for (const auto* list : {&plan.notRun, &stopped}) {
        for (const NotRun& card : *list) {
            out << std::setw(18) << Printable(FieldText(card.card.name)) << ' ' << std::setw(18)
                << FieldText(card.card.macText) << ' ' << "not run: " << Reasons(card.reasons) << '\n';
        }
    }
    out << "ready " << counts.ready << ", current " << counts.current << ", not ready " << counts.notReady << '\n';
    if (!plan.none.empty())
        out << plan.none << '\n';
    out << std::flush;
}

nlohmann::json NotRunJson(const NotRun& card)
{
    nlohmann::json object = CardJson(card.card);
    auto reasons = nlohmann::json::array();
    for (const std::string& reason : card.reasons)
        reasons.push_back(Printable(reason));
    object["state"] = FleetStateName(card.state);
    object["reasons"] = reasons;
    return object;
}

nlohmann::json SummaryJson(const std::vector<CardRun>& runs, const BatchPlan& plan,
                           const std::vector<NotRun>& stopped, int exit)
{
    auto cards = nlohmann::json::array();
    for (const CardRun& run : runs) {
        const HistoryEntry& e = run.entry;
        cards.push_back({{"name", Printable(e.name)},
                         {"ip", e.ip},
                         {"mac", e.mac},
                         {"state", FleetStateName(FleetState::Ready)},
                         {"versionBefore", Printable(e.versionBefore)},
                         {"versionAfter", Printable(e.versionAfter)},
                         {"result", e.result},
                         {"endDialog", e.endDialog},
                         {"wallMs", e.wallMs},
                         {"backupFile", Printable(e.backupFile)},
                         {"exit", run.exit}});
    }
    for (const CardEntry& card : plan.current) {
        nlohmann::json object = CardJson(card);
        const std::string version = Printable(FieldText(card.firmwareVersion));
        object.update({{"state", FleetStateName(FleetState::Current)},
                       {"versionBefore", version},
                       {"versionAfter", version},
                       {"result", "current"},
                       {"exit", 0}});
        cards.push_back(object);
    }
    auto left = nlohmann::json::array();
    for (const auto* list : {&plan.notRun, &stopped}) {
        for (const NotRun& card : *list)
            left.push_back(NotRunJson(card));
    }
    nlohmann::json summary
        = {{"event", "summary"}, {"exit", exit}, {"counts", CountsJson(CountsOf(plan))}, {"cards", cards}, {"notRun", left}};
    if (!plan.none.empty())
        summary["reason"] = plan.none;
    return summary;
}

} // namespace

std::string Seconds(std::int64_t ms)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << static_cast<double>(ms) / 1000.0 << " s";
    return text.str();
}

int ExitCodeOf(DownloadResult result)
{
    switch (result) {
    case DownloadResult::Complete:
        return kExitSuccess;
    case DownloadResult::SettingsNotConfirmed:
        return kExitSettingsNotRestored;
    case DownloadResult::Refused:
        return kExitUsage;
    default:
        return kExitFailure;
    }
}

CardRun DownloadCard(Session& session, int row, const AnswerPolicy& policy)
{
    CliStreams& streams = session.Streams();
    MainDialogState& state = session.State();
    Services& services = session.GetServices();
    session.List().Select(row);

    TerminalDialogHost dialogs(streams, policy, &services.clock);
    TracedDialogs traced(dialogs, services.trace);
    DialogTrail trail(traced);
    NetworkDownloadOperations operations(services, trail, session.List());
    const InterruptGuard interrupts(operations.HostChanges());
    DownloadWorkflow workflow(services, trail, session.List(), state, operations);
    DownloadRecorder recorder(services.clock, trail, kFaceCli);
    session.SetTick([&dialogs] { dialogs.Tick(); });
    const RecordedDownload recorded = recorder.Run(workflow, state, session.List());
    session.SetTick({});

    CardRun run;
    run.result = recorded.result;
    run.exit = ExitCodeOf(recorded.result);
    if (run.exit != kExitSuccess && trail.ImageStored())
        PrintSavedSettings(streams, state);
    if (recorded.entry) {
        run.entry = *recorded.entry;
        session.AddToHistory(run.entry);
    }
    return run;
}

int DownloadBatch(Session& session, const BatchPlan& plan, const BatchOptions& options)
{
    CliStreams& streams = session.Streams();
    if (!plan.none.empty())
        streams.err << "nicfw-cli download: " << plan.none << std::endl;
    std::vector<CardRun> runs;
    std::vector<NotRun> stopped;
    int exit = kExitSuccess;
    const int count = static_cast<int>(plan.ready.size());
    for (int i = 0; i < count; ++i) {
        const CardEntry& card = plan.ready[i];
        if (exit != kExitSuccess && !options.keepGoing) {
            stopped.push_back({card, {"the batch stopped after a card that failed"}, FleetState::Ready});
            continue;
        }
        if (options.policy.json) {
            nlohmann::json event = CardJson(card);
            event["event"] = "card";
            event["index"] = i + 1;
            event["count"] = count;
            streams.out << Dump(event) << std::endl;
        } else {
            streams.out << "card " << i + 1 << " of " << count << ": " << CardLabel(card) << std::endl;
        }
        // The list was refreshed after the last card: find this one again by its MAC.
        int row = session.FindRow(std::string(FieldText(card.macText)));
        if (row < 0) {
            session.Discover();
            row = session.FindRow(std::string(FieldText(card.macText)));
        }
        CardRun run;
        if (row < 0) {
            streams.err << "nicfw-cli: " << CardLabel(card) << " no longer answers; not downloaded" << std::endl;
            run.exit = kExitFailure;
            run.entry.name = std::string(FieldText(card.name));
            run.entry.ip = std::string(FieldText(card.ipText));
            run.entry.mac = std::string(FieldText(card.macText));
            run.entry.versionBefore = std::string(FieldText(card.firmwareVersion));
            run.entry.versionAfter = run.entry.versionBefore;
            run.entry.result = "not-found";
        } else {
            run = DownloadCard(session, row, options.policy);
        }
        if (Severity(run.exit) > Severity(exit))
            exit = run.exit;
        runs.push_back(std::move(run));
    }
    // A card that could not be run, or a segment where nothing answered,
    // is work that was asked for and not done.
    const bool leftUndone = !plan.notRun.empty() || (!plan.none.empty() && !options.allowNone);
    if (leftUndone && Severity(kExitFailure) > Severity(exit))
        exit = kExitFailure;
    if (options.policy.json)
        streams.out << Dump(SummaryJson(runs, plan, stopped, exit)) << std::endl;
    else
        PrintSummary(streams, runs, plan, stopped);
    return exit;
}

} // namespace nicfw::cli
