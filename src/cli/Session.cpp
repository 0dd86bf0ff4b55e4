/*
 * Holds what each command shares: the streams, the dialog state, the socket library, the clock and
 * pump, and the card list that discovery fills. Start() runs the application's start-up checks and
 * then the interface check. PrepareInterface() alone starts only the socket library, for commands
 * that skip those checks, and the destructor undoes whichever of the two ran. Discover() refreshes
 * the card table through the services and reports a held port or clashing addresses on standard
 * error. FindRow() and DiscoverCard() then turn an address typed by the user into a table row,
 * which callers use to index cardTable.
 */
#include "cli/Session.h"

#include "cli/DialogCatalog.h"
#include "cli/ExitCodes.h"
#include "config/Startup.h"
#include "fleet/Readiness.h"
#include "hostnet/HostCommands.h"
#include "platform/HostAddress.h"
#include "history/HistoryLog.h"
#include "protocol/CardSettings.h"

#include <ostream>

namespace nicfw::cli {
namespace {

// Printed by both Discover() and NoSuchCard(): while the reply port is held no reply can be heard,
// so a missing card says nothing about the card itself.
constexpr char kPortInUseText[] =
    "nicfw-cli: no card could be asked: another program (another nicfw run?) holds the reply port 8451; "
    "try again when it ends";

} // namespace
namespace {

constexpr int kPlatformRefusalDialog = 159;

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

} // namespace

Session::Session(CliStreams& streams) : streams_(streams), state_(std::make_unique<MainDialogState>()) {}

Session::~Session()
{
    // started_ is set as soon as Start() begins, even if its checks then refuse, so the full
    // shutdown gets the sockets; socketsOnly_ covers a PrepareInterface() that ran on its own.
    if (started_)
        ShutDownApplication(sockets_);
    else if (socketsOnly_)
        sockets_.Cleanup();
}

bool Session::StartTrace(const std::string& path)
{
    std::string error;
    trace_ = OpenTraceFile(path, error);
    if (!trace_) {
        streams_.err << "nicfw-cli: cannot write the trace " << path << ": " << error << std::endl;
        return false;
    }
    services_.trace = trace_.get();
    return true;
}

bool Session::Start()
{
    // Set before the checks so that PrepareInterface() below does not start the socket library a
    // second time.
    started_ = true;
    StderrReporter reporter(streams_.err);
    StartupPlatform platform{sockets_, hostFacts_, reporter};
    // The interface is checked only after the application's checks returned non-zero.
    return PrepareApplication(platform, state_->description) != 0 && PrepareInterface();
}

bool Session::PrepareInterface()
{
    // The commands that skip the window's start-up checks still need the
    // socket library: Winsock's WSAStartup (nothing on Linux).
    if (!started_ && !socketsOnly_) {
        std::uint16_t offered = 0;
        if (sockets_.Startup(kSocketVersion11, offered) != 0) {
            streams_.err << "nicfw-cli: the socket library cannot be started" << std::endl;
            return false;
        }
        // Set only after a successful start, so the destructor never cleans up a start that
        // failed.
        socketsOnly_ = true;
    }
    StderrReporter reporter(streams_.err);
    return PrepareNetworkInterface(reporter, interfaceName_, *state_) != 0;
}

void Session::Discover()
{
    RefreshCardList(services_, *state_, list_);
    if (state_->discoveryNotes.portInUse)
        streams_.err << kPortInUseText << std::endl;
    // A download would pin such an address to one of the cards: say why it is missing.
    for (const std::string& address : state_->discoveryNotes.conflictingAddresses)
        streams_.err << "nicfw-cli: warning: cards with different MAC addresses answer as " << address
                     << "; none of them is listed" << std::endl;
}

int Session::FindRow(const std::string& address) const
{
    // list_.Count() limits the search to the rows the last discovery reported; the first row whose
    // IP or MAC text equals `address` exactly wins.
    for (int row = 0; row < list_.Count(); ++row) {
        const CardEntry& entry = state_->cardTable[row];
        if (address == entry.ipText || address == entry.macText)
            return row;
    }
    return -1;
}

std::string Session::NoCardsText() const
{
    std::string where = interfaceName_;
    if (where.empty()) {
        // The address a download would use: the one the broadcast leaves from.
        char host[kHostAddressSize] = {};
        if (LookUpHostAddress(host, sizeof host) != 0) {
            if (const auto address = ParseIpv4(host))
                where = InterfaceHoldingAddress(address->data());
        }
    }
    if (where.empty())
        where = "this host's network";
    // Counts the cards among the stored replies; with 2 such cards the text ends "(2 cards of
    // other types did)", and with none it only says where nothing answered.
    const auto others = AnsweredCards(state_->replies, StoredReplyCount(state_->replies),
                                      state_->discoveryNotes.cardReplies)
                            .size();
    if (others == 0)
        return "no card answered on " + where;
    return "no card of a type that nicfw.inf lists answered on " + where + " ("
           + (others == 1 ? std::string("1 card of another type did)")
                          : std::to_string(others) + " cards of other types did)");
}

int Session::NoSuchCard(const std::string& address)
{
    if (state_->discoveryNotes.portInUse) {
        streams_.err << kPortInUseText << std::endl;
        return kExitUsage;
    }
    streams_.err << "nicfw-cli: no card with the address " << address
                 << " answered; `nicfw-cli list` shows the cards found" << std::endl;
    return kExitUsage;
}

int Session::DiscoverCard(const std::string& address)
{
    Discover();
    const int row = FindRow(address);
    // The exit code from NoSuchCard is not passed on; callers see -1 and return their own code.
    if (row < 0)
        NoSuchCard(address);
    return row;
}

void Session::AddToHistory(const HistoryEntry& entry)
{
    std::string error;
    if (!AppendToHistory(entry, error))
        streams_.err << "nicfw-cli: warning: the run was not added to the history: " << error << std::endl;
}

} // namespace nicfw::cli
