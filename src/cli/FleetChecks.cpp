/*
 * Decides which cards a fleet check or batch covers and how each is reported. SelectCards gathers
 * the host-wide problems once through HostProblems, then assesses each chosen card with AssessCard
 * against the firmware description, taking its hardware type from the replies that discovery
 * believed. A card named by address is looked up first in the card list and then among those
 * answered cards, so a card of an unlisted type still gets a reason. ReadinessLine and
 * ReadinessJson turn one assessment into text or JSON, and StateCounts with CountsJson tally the
 * states.
 */
#include "cli/FleetChecks.h"

#include "cli/ParameterListing.h"
#include "cli/Session.h"
#include "hostjournal/HostRights.h"
#include "platform/FixedText.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace nicfw::cli {
namespace {

// True when `address` equals the entry's IP text or its MAC text exactly; no case or separator
// differences are forgiven here.
bool AtAddress(const CardEntry& entry, const std::string& address)
{
    return address == FieldText(entry.ipText) || address == FieldText(entry.macText);
}

} // namespace

std::vector<std::string> HostProblems(Session& session)
{
    // Each problem here applies to every card alike, so SelectCards computes the list once and
    // hands the same list to each assessment.
    std::vector<std::string> problems;
    if (auto image = ImageProblem(session.State().description.firmwareFile))
        problems.push_back(*image);
    if (auto backups = BackupFolderProblem(CurrentStateEnvironment()))
        problems.push_back(*backups);
    SystemProcessRunner processes;
    const HostChangeRight right = FindHostChangeRight(session.GetServices(), processes);
    // A missing right becomes one problem, prefixed so that it reads as a problem of the host
    // rather than of a card.
    if (!right.granted)
        problems.push_back("no right to change the host's routes: " + right.problem);
    return problems;
}

FleetSelection SelectCards(Session& session, const std::vector<std::string>& addresses, bool all)
{
    const MainDialogState& state = session.State();
    const std::vector<std::string> hostProblems = HostProblems(session);
    // Only the cards that discovery believed, as the list does.
    const std::vector<AnsweredCard> answered
        = AnsweredCards(state.replies, StoredReplyCount(state.replies), state.discoveryNotes.cardReplies);
    // Copies the hardware type from the answered card with the same MAC text, if there is one; a
    // row with no matching reply keeps an empty type.
    const auto assess = [&](const CardEntry& entry) {
        AnsweredCard card{entry, {}};
        const auto same = std::find_if(answered.begin(), answered.end(), [&](const AnsweredCard& other) {
            return FieldText(other.entry.macText) == FieldText(entry.macText);
        });
        if (same != answered.end())
            card.hardwareType = same->hardwareType;
        return AssessCard(card, state.description, hostProblems);
    };

    FleetSelection selection;
    std::vector<std::string> seen;
    // Skips a card whose MAC text has already been added, so a card named twice, or by both its IP
    // and its MAC, appears once, at the first place it was named.
    const auto add = [&](const CardReadiness& card) {
        const std::string mac(FieldText(card.card.entry.macText));
        if (std::find(seen.begin(), seen.end(), mac) != seen.end())
            return;
        seen.push_back(mac);
        selection.cards.push_back(card);
    };
    // With `all`, the addresses are ignored and the rows are taken in list order, up to the list's
    // count.
    if (all) {
        for (int row = 0; row < session.List().Count(); ++row)
            add(assess(state.cardTable[row]));
        return selection;
    }
    for (const std::string& address : addresses) {
        // A negative row means the list has no card at this address.
        const int row = session.FindRow(address);
        if (row >= 0) {
            add(assess(state.cardTable[row]));
            continue;
        }
        // Not in the list: a card of a type that nicfw.inf does not name
        // still answered, and is worth a reason rather than "no such card".
        const auto other = std::find_if(answered.begin(), answered.end(),
                                        [&](const AnsweredCard& card) { return AtAddress(card.entry, address); });
        if (other != answered.end())
            add(AssessCard(*other, state.description, hostProblems));
        else
            selection.unknown.push_back(address);
    }
    return selection;
}

std::string ReadinessLine(const CardReadiness& card, const FirmwareDescription& description)
{
    const CardEntry& entry = card.card.entry;
    std::ostringstream line;
    line << std::left << std::setw(18) << Printable(FieldText(entry.name)) << ' ' << std::setw(16)
         << FieldText(entry.ipText) << ' ' << std::setw(18) << FieldText(entry.macText) << ' '
         << Printable(FieldText(entry.firmwareVersion)) << " -> " << Printable(FieldText(description.newVersion))
         << "  ";
    // Ready and current cards end with their state name; only a not-ready card lists its reasons,
    // joined by semicolons.
    if (card.state != FleetState::NotReady)
        return line.str() + FleetStateName(card.state);
    line << "not ready: ";
    for (std::size_t i = 0; i < card.reasons.size(); ++i)
        line << (i > 0 ? "; " : "") << Printable(card.reasons[i]);
    return line.str();
}

nlohmann::json ReadinessJson(const CardReadiness& card, const FirmwareDescription& description)
{
    const CardEntry& entry = card.card.entry;
    auto reasons = nlohmann::json::array();
    for (const std::string& reason : card.reasons)
        reasons.push_back(Printable(reason));
    return {{"ip", std::string(FieldText(entry.ipText))},
            {"mac", std::string(FieldText(entry.macText))},
            {"name", Printable(FieldText(entry.name))},
            {"firmwareVersion", Printable(FieldText(entry.firmwareVersion))},
            {"hardwareType", Printable(card.card.hardwareType)},
            {"newVersion", Printable(FieldText(description.newVersion))},
            {"state", FleetStateName(card.state)},
            {"ready", card.Ready()},
            {"reasons", reasons}};
}

// Each named state increments exactly one counter.
void StateCounts::Add(FleetState state)
{
    switch (state) {
    case FleetState::Ready:
        ++ready;
        break;
    case FleetState::Current:
        ++current;
        break;
    case FleetState::NotReady:
        ++notReady;
        break;
    }
}

// The keys come from FleetStateName, so they match the state texts used in the lines and in the
// per-card JSON.
nlohmann::json CountsJson(const StateCounts& counts)
{
    return {{FleetStateName(FleetState::Ready), counts.ready},
            {FleetStateName(FleetState::Current), counts.current},
            {FleetStateName(FleetState::NotReady), counts.notReady}};
}

} // namespace nicfw::cli
