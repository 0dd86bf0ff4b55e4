#include "protocol/Discovery.h"

#include "platform/FixedText.h"
#include "platform/UdpSocket.h"
#include "platform/Wait.h"
#include "protocol/CardParameters.h"
#include "protocol/Datagram.h"

#include <algorithm>
#include <cstring>
#include <string_view>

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
    const int count = std::clamp(description.hardwareTypeCount, 0, 5);
    const std::string_view type = FieldText(record.hardwareType);
    for (int i = 0; i < count; ++i) {
        if (FieldText(description.hardwareTypes[i]) == type)
            return true;
    }
    return false;
}

// Takes what arrived without waiting: up to 64 reads; a non-reply's slot is
// reused by the next read. Returns the number of replies kept.
int CollectReplies(UdpSocket& socket, ReplyStore& replies)
{
    int kept = 0;
    for (int reads = 0; reads < kReplySlots; ++reads) {
        std::uint8_t* slot = replies.replyBuffers[kept];
        const long got = socket.Receive(slot, kMaxDatagram);
        // A datagram cut at 500 bytes counts as a failed read.
        const bool failed = got <= 0 || got > kMaxDatagram;
        replies.replyLengths[kept] = static_cast<std::int16_t>(failed ? std::min(got, 0L) : got);
        if (failed)
            break;
        if (IsReply(slot, got))
            ++kept;
    }
    return kept;
}

} // namespace

std::int16_t DiscoverCards(Services& services, const FirmwareDescription& description, ReplyStore& replies,
                           CardTable& table, const char* interfaceName)
{
    UdpSocket socket(kCategory, kLocalPort);
    if (!socket.Ok())
        return 0;
    if (interfaceName != nullptr && interfaceName[0] != '\0' && !socket.BindToDevice(interfaceName))
        return 0;
    if (!socket.EnableBroadcast())
        return 0;
    if (!socket.SendTo(kBroadcastAddress, kCardPort, kQueryDatagram, sizeof kQueryDatagram))
        return 0;
    WaitPumping(services, 1);
    const int kept = CollectReplies(socket, replies);
    return static_cast<std::int16_t>(FillCardTable(description, replies, kept, table));
}

int FillCardTable(const FirmwareDescription& description, const ReplyStore& replies, int replyCount,
                  CardTable& table)
{
    // One working record for the whole pass: a reply that lacks an item keeps
    // the value an earlier reply gave it.
    CardParameters record;
    ClearCardParameters(record);
    std::uint8_t macs[kCardTableRows][6];
    int count = 0;
    replyCount = std::clamp(replyCount, 0, kReplySlots);
    for (int i = 0; i < replyCount && count < kCardTableRows; ++i) {
        const int length = std::clamp<int>(replies.replyLengths[i], 3, kMaxDatagram);
        DecodeCardReply(record, replies.replyBuffers[i] + 3, length - 3);
        if (!ListsHardwareType(description, record))
            continue;
        const bool seen = std::any_of(macs, macs + count,
                                      [&](const std::uint8_t* mac) { return std::memcmp(mac, record.macAddress, 6) == 0; });
        if (seen)
            continue;
        WriteEntry(table[count], record);
        std::memcpy(macs[count], record.macAddress, 6);
        ++count;
    }
    return count;
}

int MakeCardEntry(CardEntry& entry, const std::uint8_t* items, int length)
{
    CardParameters record;
    ClearCardParameters(record);
    DecodeCardReply(record, items, length);
    WriteEntry(entry, record);
    return 1;
}

} // namespace nicfw
