#pragma once

#include "fleet/Readiness.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace nicfw::cli {

class Session;

// The cards that a check or a batch works on, after a discovery.
struct FleetSelection {
    std::vector<CardReadiness> cards; // in the order named, or of the list
    std::vector<std::string> unknown; // named addresses that no card answered at
};

// With `all`: every row of the card list. Otherwise the cards at `addresses`
// (IP or MAC text as `list` shows them), each once, in the order named; a
// card of a type that nicfw.inf does not list is found too, and not ready.
FleetSelection SelectCards(Session& session, const std::vector<std::string>& addresses, bool all);

// What stands in the way of every card alike: the image, the host's side.
std::vector<std::string> HostProblems(Session& session);

// One line per card: name, IP, MAC, version -> NEWVER, and "ready",
// "current" or "not ready: " and the reasons.
std::string ReadinessLine(const CardReadiness& card, const FirmwareDescription& description);
nlohmann::json ReadinessJson(const CardReadiness& card, const FirmwareDescription& description);

// How many cards are in each state: {"ready": N, "current": N, "not-ready": N}.
struct StateCounts {
    int ready = 0;
    int current = 0;
    int notReady = 0;
    void Add(FleetState state);
};
nlohmann::json CountsJson(const StateCounts& counts);

} // namespace nicfw::cli
