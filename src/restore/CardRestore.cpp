/*
 * Finds a card on the network and writes a saved settings backup back to it, with the host routes
 * and neighbour entries that this needs. FindCard runs one discovery and matches the replies by
 * MAC or IP text. RestoreCardSettings prepares the route to where the card answers now, adds one
 * for its restored address when that differs, then writes, waits and verifies. RestoreHost owns
 * the runner, journal and network handles those functions use. It checks the route right once and
 * undoes the journaled changes after each restore, after FindByMac's probing, and in its
 * destructor.
 */
#include "restore/CardRestore.h"

#include "config/FirmwareDescription.h"
#include "hostjournal/HostRights.h"
#include "hostnet/HostCommands.h"
#include "hostnet/RunHidden.h"
#include "platform/FixedText.h"
#include "platform/Log.h"
#include "platform/Wait.h"
#include "protocol/CardSettings.h"
#include "protocol/CardTable.h"
#include "protocol/Datagram.h"
#include "protocol/Discovery.h"
#include "protocol/ParameterListing.h"

#include <cstring>
#include <memory>

namespace nicfw {
namespace {

constexpr char kCategory[] = "restore";
// This is the pause between the settings write and the verification query.
constexpr int kSettleSeconds = 5;

std::string IpText(const std::uint8_t (&address)[4])
{
    char text[20];
    FormatIpText(address, text);
    return text;
}

std::string MacText(const CardParameters& record)
{
    char text[20];
    FormatMacText(record.macAddress, text);
    return text;
}

std::string ValueText(const nlohmann::json& value)
{
    // Strings are shown bare and anything else as its JSON text, so a name reads NICFW rather than
    // "NICFW", while numbers keep their dump form.
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// The fields that the settings write carries back, by their listing names.
bool WrittenBack(const std::string& name)
{
    // A listed field not named here is left out of SettingsChanges, even when it differs.
    static const char* const kWritten[] = {
        "leadByte", "ipAddress", "subnetMask", "baudRate", "mode05", "text06", "cardName", "option08",
        "option09", "option0A", "option0B", "option0C", "option18", "option19", "name0F", "text10",
        "shortTexts[0]", "shortTexts[1]", "shortTexts[2]", "shortTexts[3]", "name15", "scrambledText",
    };
    for (const char* written : kWritten) {
        if (name == written)
            return true;
    }
    return false;
}

// The host route and static neighbour entry of `card`'s address and MAC, as
// the download sets them for a card's own address at its start.
bool RouteToAddress(HostNet& net, const char* hostAddress, const CardParameters& card)
{
    const std::optional<Ipv4Bytes> host = ParseIpv4(hostAddress);
    // Nothing is run when the host address does not parse or no interface holds it, since both
    // commands need that interface.
    if (!host)
        return false;
    const std::string interfaceName = net.interfaces.InterfaceHolding(*host);
    if (interfaceName.empty())
        return false;
    Ipv4Bytes address;
    std::memcpy(address.data(), card.ipAddress, address.size());
    MacBytes mac;
    std::memcpy(mac.data(), card.macAddress, mac.size());
    // The route goes in before the neighbour entry. The first command that exits non-zero stops
    // the pair, and its command line and error output are logged.
    for (const CommandLine& argv :
         {HostRouteCommand(address, *host, interfaceName), ArpEntryCommand(address, mac, interfaceName)}) {
        std::string errorOutput;
        const int exitCode = RunHidden(net.services, net.processes, argv, &errorOutput);
        if (exitCode != 0) {
            LogFailure(kCategory, "%s: exit %d: %s", JoinCommandLine(argv).c_str(), exitCode, errorOutput.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<CardParameters> FindCard(Services& services, const std::string& address, const char* interfaceName,
                                       DiscoveryNotes* notes)
{
    // Every card that discovery believes, whatever hardware type it names:
    // a restore does not depend on nicfw.inf.
    const auto replies = std::make_unique<ReplyStore>();
    const auto table = std::make_unique<CardTable>();
    FirmwareDescription anyType{};
    DiscoveryNotes own;
    DiscoveryNotes& found = notes != nullptr ? *notes : own;
    DiscoverCards(services, anyType, *replies, *table, interfaceName, &found);
    for (const int i : found.cardReplies) {
        // found.cardReplies holds indices into the reply store. Indices out of range, bad lengths
        // and buffers that are not replies are skipped.
        if (i < 0 || i >= kReplySlots)
            continue;
        const int length = replies->replyLengths[i];
        if (length <= 0 || length > static_cast<int>(sizeof replies->replyBuffers[i])
            || !IsReply(replies->replyBuffers[i], length))
            continue;
        CardParameters record;
        ClearCardParameters(record);
        // The first three bytes of the reply are passed over, and the record is decoded from the
        // rest.
        DecodeCardReply(record, replies->replyBuffers[i] + 3, length - 3);
        // The first match in the order of found.cardReplies is returned.
        if (MacText(record) == address || IpText(record.ipAddress) == address)
            return record;
    }
    return std::nullopt;
}

std::vector<FieldChange> SettingsChanges(const CardParameters& now, const CardParameters& restored)
{
    const std::vector<ParameterField> before = ListParameters(now);
    const std::vector<ParameterField> after = ListParameters(restored);
    std::vector<FieldChange> changes;
    // Fields are paired by index, up to the shorter listing.
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (!WrittenBack(before[i].name) || before[i].value == after[i].value)
            continue;
        changes.push_back({before[i].name, ValueText(before[i].value), ValueText(after[i].value)});
    }
    return changes;
}

RestoreResult RestoreCardSettings(HostNet& net, const char* hostAddress, const SettingsBackup& backup,
                                  const CardParameters& found)
{
    CardEntry card{};
    FormatIpText(found.ipAddress, card.ipText);
    FormatMacText(found.macAddress, card.macText);
    CopyText(card.name, found.cardName);
    CopyText(card.firmwareVersion, found.firmwareVersion);
    std::int32_t pingDone = 0;
    std::int32_t lastPingTime = 0;
    // 2 says that something answers at 11.22.33.44 besides a card on its
    // own address; the write goes to that address, so it does not matter.
    if (PrepareCardRoute(net, &card, hostAddress, pingDone, lastPingTime) == 0)
        return RestoreResult::Unreachable;

    CardParameters restored = WriteBackRecord(backup);
    // The card answers at restoredAddress once the write takes effect, so verification goes there,
    // while the write itself goes to card.ipText.
    const std::string restoredAddress = IpText(restored.ipAddress);
    // A card found elsewhere (at 11.22.33.44) needs them for the address it returns to.
    if (restoredAddress != card.ipText && !RouteToAddress(net, hostAddress, restored))
        return RestoreResult::Unreachable;

    // As the download's write-back: the entry of 11.22.33.44 is set again
    // right before the settings go there.
    if (std::strcmp(card.ipText, TemporaryAddress) == 0 && !PinTemporaryAddress(net, hostAddress, card.macText))
        return RestoreResult::Unreachable;
    WriteCardSettingsTo(net.services, card.ipText, restored);
    WaitPumping(net.services, kSettleSeconds);
    CardParameters fresh;
    ClearCardParameters(fresh);
    // VerifyCardSettings fills fresh from the card; any non-zero return counts as Verified.
    return VerifyCardSettings(net.services, restoredAddress.c_str(), restored, fresh) != 0
        ? RestoreResult::Verified
        : RestoreResult::NotVerified;
}

RestoreHost::RestoreHost(Services& services, DialogHost& dialogs)
    : services_(services), queries_(services), net_{services, dialogs, changes_, interfaces_, queries_}
{
    changes_.NoteChangesTo(services.trace);
}

RestoreHost::~RestoreHost()
{
    // Any route or neighbour entry still in the journal is undone when the object goes.
    changes_.Undo();
}

bool RestoreHost::CheckHostChangeRight()
{
    const HostChangeRight right = FindHostChangeRight(services_, processes_);
    if (!right.granted) {
        LogFailure(kCategory, "%s", right.problem.c_str());
        return false;
    }
    // Later host changes go through the helper that came with the right, and the check is not
    // repeated once it has passed.
    changes_.UseHelper(right.helper);
    mayChangeRoutes_ = true;
    return true;
}

std::optional<CardParameters> RestoreHost::FindByMac(const std::string& macText, const char* interfaceName,
                                                     const std::string& hostAddress, const std::string& savedAddress)
{
    // Plain discovery comes first; the pinned probing below runs only when it misses the MAC.
    if (std::optional<CardParameters> card = FindCard(services_, macText, interfaceName))
        return card;
    const std::optional<MacBytes> mac = ParseMacText(macText.c_str());
    // Without a parseable MAC or a host address nothing can be pinned. The route right is checked
    // only once probing is needed.
    if (!mac || hostAddress.empty() || (!mayChangeRoutes_ && !CheckHostChangeRight()))
        return std::nullopt;
    // Discovery lists no card at an address that several cards give; with
    // the neighbour entry pinned to this MAC only this card gets the query.
    std::vector<std::string> addresses{TemporaryAddress};
    // The temporary address is always tried first. savedAddress is added only when it differs, so
    // no address is probed twice.
    if (!savedAddress.empty() && savedAddress != TemporaryAddress)
        addresses.push_back(savedAddress);
    std::optional<CardParameters> found;
    for (const std::string& address : addresses) {
        const std::optional<Ipv4Bytes> ip = ParseIpv4(address.c_str());
        if (!ip)
            continue;
        CardParameters pinned;
        ClearCardParameters(pinned);
        std::memcpy(pinned.ipAddress, ip->data(), ip->size());
        std::memcpy(pinned.macAddress, mac->data(), mac->size());
        if (!RouteToAddress(net_, hostAddress.c_str(), pinned))
            continue;
        CardParameters record;
        ClearCardParameters(record);
        // A reply counts only with a non-zero first address byte and the same MAC text, so another
        // card answering at the pinned address is not taken.
        if (queries_.QueryRestartedCard(address.c_str(), record) != 0 && record.ipAddress[0] != 0
            && MacText(record) == macText) {
            LogDebug(kCategory, "%s answers at %s, which discovery does not list", macText.c_str(), address.c_str());
            found = record;
            break;
        }
    }
    // Every pinned route is undone whether or not a card answered, and the refusal is kept for
    // Refusal().
    EndRoutes();
    return found;
}

RestoreResult RestoreHost::Restore(const char* hostAddress, const SettingsBackup& backup, const CardParameters& found)
{
    if (!mayChangeRoutes_ && !CheckHostChangeRight())
        return RestoreResult::Refused;
    lastRefusal_.clear();
    RestoreResult result = RestoreCardSettings(net_, hostAddress, backup, found);
    // Unreachable with a refusal on record means the helper declined a change, which callers
    // report on its own.
    if (result == RestoreResult::Unreachable && !changes_.Refusal().empty())
        result = RestoreResult::RouteRefused;
    // The refusal outlives the undo, for the face's message.
    const std::string refusal = changes_.Refusal();
    changes_.Undo();
    lastRefusal_ = refusal;
    return result;
}

bool RestoreHost::RouteToCard(const char* hostAddress, const CardParameters& found)
{
    if (!mayChangeRoutes_ && !CheckHostChangeRight())
        return false;
    lastRefusal_.clear();
    // Unlike Restore, the routes made here stay until EndRoutes or destruction.
    return RouteToAddress(net_, hostAddress, found);
}

void RestoreHost::EndRoutes()
{
    // The refusal is taken before Undo so Refusal() still reports it afterwards.
    lastRefusal_ = changes_.Refusal();
    changes_.Undo();
}

} // namespace nicfw
