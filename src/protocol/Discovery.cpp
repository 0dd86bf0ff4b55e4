/*
 * Broadcasts one card query and turns the replies into CardTable rows. DiscoverCards opens the
 * local port and sends the query. It then waits while pumping events, and CollectReplies packs
 * whatever has arrived into the ReplyStore. FillCardTable decodes each stored reply into one
 * shared CardParameters record and drops implausible replies, repeats, and addresses that several
 * MACs claim. It writes rows only for hardware types the description lists. DiscoveryNotes, when
 * given, records why the list may be short.
 */
#include "protocol/Discovery.h"

#include "platform/FixedText.h"
#include "platform/Log.h"
#include "platform/UdpSocket.h"
#include "platform/Wait.h"
#include "protocol/CardParameters.h"
#include "protocol/Datagram.h"
#include "protocol/DatagramSecrets.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace nicfw {
namespace {

constexpr char kCategory[] = "discovery";
constexpr char kBroadcastAddress[] = "255.255.255.255";

void WriteEntry(CardEntry& entry, const CardParameters& record)
{
    FormatIpText(record.ipAddress, entry.ipText);
    CopyText(entry.name, record.cardName);
    CopyText(entry.firmwareVersion, record.firmwareVersion);
    FormatMacText(record.macAddress, entry.macText);
}

bool ListsHardwareType(const FirmwareDescription& description, const CardParameters& record)
{
    // The description's count is held to 0..5, so a negative count checks nothing.
    const int count = std::clamp(description.hardwareTypeCount, 0, 5);
    const std::string_view type = FieldText(record.hardwareType);
    for (int i = 0; i < count; ++i) {
        if (FieldText(description.hardwareTypes[i]) == type)
            return true;
    }
    return false;
}

std::string TextOf(const std::uint8_t address[4])
{
    char text[20];
    FormatIpText(address, text);
    return text;
}

// Takes what arrived without waiting: up to 64 reads; the slot of a
// non-reply, or of a reply sent from this host itself, is reused by the next
// read. Returns the number of replies kept.
int CollectReplies(UdpSocket& socket, const HostNetworks& host, ReplyStore& replies)
{
    int kept = 0;
    for (int reads = 0; reads < kReplySlots; ++reads) {
        // Each read lands in slot `kept`. A rejected datagram is overwritten by the next read, so
        // kept replies stay packed in slots 0..kept-1.
        std::uint8_t* slot = replies.replyBuffers[kept];
        sockaddr_in from{};
        const long got = socket.Receive(slot, kMaxDatagram, &from);
        // A datagram cut at 500 bytes counts as a failed read.
        const bool failed = got <= 0 || got > kMaxDatagram;
        // On failure the length stored is got when negative, otherwise 0. For example, -1 stays -1
        // and 600 becomes 0.
        replies.replyLengths[kept] = static_cast<std::int16_t>(failed ? std::min(got, 0L) : got);
        if (failed)
            break;
        if (!IsReply(slot, got))
            continue;
        Ipv4Address sender;
        std::memcpy(sender.data(), &from.sin_addr, sender.size());
        if (host.IsLocal(sender)) {
            LogFailure(kCategory, "ignored a card reply sent from this host's own address %s",
                       TextOf(sender.data()).c_str());
            continue;
        }
        std::memcpy(replies.replySenders[kept], sender.data(), sender.size());
        ++kept;
    }
    return kept;
}

// Why a decoded reply cannot be a card, or nullptr when it can.
const char* Implausible(const HostNetworks& host, const std::uint8_t sender[4], const CardParameters& record)
{
    Ipv4Address claimed;
    std::memcpy(claimed.data(), record.ipAddress, claimed.size());
    // A card answers from its own address, so the sender must equal the address the reply claims.
    if (std::memcmp(sender, record.ipAddress, 4) != 0)
        return "it came from another address";
    if (host.IsReserved(claimed))
        return "the address is this host's, a local subnet's network or broadcast address, or a gateway";
    return nullptr;
}

} // namespace

std::int16_t DiscoverCards(Services& services, const FirmwareDescription& description, ReplyStore& replies,
                           CardTable& table, const char* interfaceName, DiscoveryNotes* notes)
{
    // The host's networks are read here, just before the broadcast is sent.
    return DiscoverCards(services, ReadHostNetworks(), description, replies, table, interfaceName, notes);
}

std::int16_t DiscoverCards(Services& services, const HostNetworks& host, const FirmwareDescription& description,
                           ReplyStore& replies, CardTable& table, const char* interfaceName, DiscoveryNotes* notes)
{
    // Notes are reset first, so an early socket failure leaves no values from a previous run.
    if (notes != nullptr) {
        notes->conflictingAddresses.clear();
        notes->conflictingCounts.clear();
        notes->cardReplies.clear();
        notes->portInUse = false;
        notes->querySent = false;
    }
    // The socket is given FindSecretItems, the ranges that hex dumps hide.
    UdpSocket socket(kCategory, kLocalPort, FindSecretItems, services.trace);
    if (!socket.Ok()) {
        if (notes != nullptr)
            notes->portInUse = socket.PortInUse();
        return 0;
    }
    // A null or empty interface name skips binding and leaves the choice to the routes.
    if (interfaceName != nullptr && interfaceName[0] != '\0' && !socket.BindToDevice(interfaceName))
        return 0;
    if (!socket.EnableBroadcast())
        return 0;
    if (!socket.SendTo(kBroadcastAddress, kCardPort, kQueryDatagram, sizeof kQueryDatagram))
        return 0;
    if (notes != nullptr)
        notes->querySent = true;
    // One second of event pumping lets the replies queue up before CollectReplies reads them
    // without waiting.
    WaitPumping(services, 1);
    const int kept = CollectReplies(socket, host, replies);
    // The count is at most kCardTableRows (32), so it fits in int16.
    return static_cast<std::int16_t>(FillCardTable(description, host, replies, kept, table, notes));
}

int FillCardTable(const FirmwareDescription& description, const HostNetworks& host, const ReplyStore& replies,
                  int replyCount, CardTable& table, DiscoveryNotes* notes)
{
    if (notes != nullptr) {
        notes->conflictingAddresses.clear();
        notes->cardReplies.clear();
    }
    // One working record for the whole pass: a reply that lacks an item keeps
    // the value an earlier reply gave it.
    CardParameters record;
    ClearCardParameters(record);
    // Every card that passed, of any type, in order of arrival; the rows are
    // written once all are known, since a later reply can put an earlier
    // card's address in doubt.
    struct Candidate {
        CardEntry entry;
        std::uint8_t mac[6];
        std::uint8_t ip[4];
        bool listed;
        int reply;
    };
    std::vector<Candidate> candidates;
    std::vector<std::string> conflicts;
    // The count is held to the store's 64 slots.
    replyCount = std::clamp(replyCount, 0, kReplySlots);
    for (int i = 0; i < replyCount; ++i) {
        // The length is held to 3..500, so the decode gets 0..497 item bytes after skipping "hbm".
        // A stored length below 3 decodes nothing and leaves the record as it was.
        const int length = std::clamp<int>(replies.replyLengths[i], 3, kMaxDatagram);
        DecodeCardReply(record, replies.replyBuffers[i] + 3, length - 3);
        if (const char* reason = Implausible(host, replies.replySenders[i], record)) {
            LogFailure(kCategory, "left out a reply from %s claiming %s: %s",
                       TextOf(replies.replySenders[i]).c_str(), TextOf(record.ipAddress).c_str(), reason);
            continue;
        }
        // A card's first reply of a listed type gets its row, even after
        // one of another type.
        const bool listed = ListsHardwareType(description, record);
        // Only a repeat with the same MAC and the same listed flag is skipped. So a card can
        // appear twice, once listed and once not.
        const bool seen = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
            return std::memcmp(c.mac, record.macAddress, 6) == 0 && c.listed == listed;
        });
        if (seen)
            continue;
        // Two cards on one address cannot be told apart by any later
        // exchange, whichever of them the list would show.
        const bool clash = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
            return std::memcmp(c.ip, record.ipAddress, 4) == 0 && std::memcmp(c.mac, record.macAddress, 6) != 0;
        });
        const std::string address = TextOf(record.ipAddress);
        // Each clashing address is logged and noted only once. The candidate is still kept, so it
        // counts toward conflictingCounts.
        if (clash && std::find(conflicts.begin(), conflicts.end(), address) == conflicts.end()) {
            LogFailure(kCategory, "cards with different MAC addresses answer as %s; listing none of them",
                       address.c_str());
            conflicts.push_back(address);
        }
        Candidate candidate;
        WriteEntry(candidate.entry, record);
        std::memcpy(candidate.mac, record.macAddress, 6);
        std::memcpy(candidate.ip, record.ipAddress, 4);
        candidate.listed = listed;
        candidate.reply = i;
        candidates.push_back(candidate);
    }
    int count = 0;
    // Rows are written in arrival order, and rows from count onward keep their old contents.
    for (const Candidate& candidate : candidates) {
        if (std::find(conflicts.begin(), conflicts.end(), TextOf(candidate.ip)) != conflicts.end())
            continue;
        if (notes != nullptr)
            notes->cardReplies.push_back(candidate.reply);
        // Listed cards beyond 32 get no row but are still in cardReplies.
        if (candidate.listed && count < kCardTableRows)
            table[count++] = candidate.entry;
    }
    if (notes != nullptr) {
        notes->conflictingAddresses = conflicts;
        notes->conflictingCounts.clear();
        for (const std::string& address : conflicts) {
            // Distinct MACs are counted per conflicting address. For example, replies from MACs A,
            // B, A all claiming one address give 2.
            std::vector<const std::uint8_t*> macs;
            for (const Candidate& candidate : candidates) {
                const bool known = std::any_of(macs.begin(), macs.end(), [&](const std::uint8_t* mac) {
                    return std::memcmp(mac, candidate.mac, 6) == 0;
                });
                if (TextOf(candidate.ip) == address && !known)
                    macs.push_back(candidate.mac);
            }
            notes->conflictingCounts.push_back(static_cast<int>(macs.size()));
        }
    }
    return count;
}

int MakeCardEntry(CardEntry& entry, const std::uint8_t* items, int length)
{
    CardParameters record;
    ClearCardParameters(record);
    DecodeCardReply(record, items, length);
    WriteEntry(entry, record);
    // Decoding starts from a cleared record, so fields the items lack stay at their cleared
    // values.
    return 1;
}

} // namespace nicfw
