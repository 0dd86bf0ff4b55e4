#pragma once

#include "cli/TerminalDialogHost.h"
#include "cli/TickingPump.h"
#include "history/HistoryEntry.h"
#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "platform/HostFacts.h"
#include "platform/Services.h"
#include "platform/SocketLibrary.h"
#include "platform/System.h"
#include "trace/TraceFileOpen.h"
#include "workflow/CardList.h"
#include "workflow/MainDialogState.h"

#include <functional>
#include <memory>
#include <string>

namespace nicfw::cli {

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

// What every command works with: the streams, the state the window would
// own, and the platform services. Start() runs the window's start-up checks.
class Session {
public:
    explicit Session(CliStreams& streams);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // The network interface named by --interface or NICFW_INTERFACE ("":
    // none); Start() checks it after the window's own checks.
    void SetInterface(std::string name) { interfaceName_ = std::move(name); }
    const std::string& InterfaceName() const { return interfaceName_; }
    // The same checks, in the same order, as the GUI's start-up, then the
    // interface; false (the refusal on standard error) when the tool may not
    // start.
    bool Start();
    // Only the interface check of Start(), for the commands that reach cards
    // without reading nicfw.inf.
    bool PrepareInterface();
    // Records every packet of the command in a pcapng file at `path`
    // (--trace); false after saying why it cannot be written.
    bool StartTrace(const std::string& path);
    // Runs `tick` each time a wait wakes (the terminal's line of a long
    // wait); an empty function stops it.
    void SetTick(std::function<void()> tick) { pump_.SetTick(std::move(tick)); }

    CliStreams& Streams() { return streams_; }
    MainDialogState& State() { return *state_; }
    Services& GetServices() { return services_; }
    CommandLineCardList& List() { return list_; }

    // A discovery that fills the card table.
    void Discover();
    // The table row whose IP or MAC text is `address`, or -1.
    int FindRow(const std::string& address) const;
    // Why `--all` found nothing after the last discovery: "no card answered
    // on br0", or that only cards of types nicfw.inf does not list did.
    std::string NoCardsText() const;
    // Says that no card answers at `address`; the usage exit code.
    int NoSuchCard(const std::string& address);
    // A discovery, then the row of `address`; -1 after saying that no card
    // answers there.
    int DiscoverCard(const std::string& address);
    // Adds a run to the history; a history that cannot be written is a
    // warning, never the run's failure.
    void AddToHistory(const HistoryEntry& entry);

private:
    CliStreams& streams_;
    // Outlives everything below that reports to it.
    std::unique_ptr<TraceSink> trace_;
    std::unique_ptr<MainDialogState> state_;
    SystemSocketLibrary sockets_;
    SystemHostFacts hostFacts_;
    SystemClock clock_;
    TickingPump pump_;
    Services services_{clock_, pump_};
    CommandLineCardList list_;
    std::string interfaceName_;
    bool started_ = false;
    bool socketsOnly_ = false; // started by PrepareInterface() alone
};

} // namespace nicfw::cli
