#pragma once

#include "platform/Services.h"
#include "protocol/CardTable.h"
#include "workflow/MainDialogState.h"

#include <string>

namespace nicfw {

// The card list of the main window as the core sees it.
class CardListView {
public:
    virtual ~CardListView() = default;
    // The selected row, or -1 when no line is selected.
    virtual int CurrentSelection() = 0;
    // Replaces the list by rows 0..count-1; afterwards no line is selected.
    virtual void ShowCards(const CardTable& table, int count) = 0;
};

inline constexpr char kCardListHeader[] = "LAN Card Name     IP Address       Firmware Version";

// One list line: name in columns 0-17, IP address from 18, version from 40.
std::string FormatCardListLine(const CardEntry& entry);

// Runs a discovery and shows its rows; returns their count.
int RefreshCardList(Services& services, MainDialogState& state, CardListView& view);

} // namespace nicfw
