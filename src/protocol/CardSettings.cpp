#include "protocol/CardSettings.h"

#include "platform/UdpSocket.h"
#include "platform/Wait.h"
#include "protocol/CardTable.h"
#include "protocol/Datagram.h"
#include "protocol/DatagramSecrets.h"
#include "protocol/Discovery.h"

#include <cstring>

namespace nicfw {
namespace {

constexpr char kCategory[] = "settings";
constexpr int kDatagramsPerExchange = 4;
constexpr int kVerifyLimitSeconds = 30;

// What one exchange took in within its second, in order of arrival.
struct Received {
    std::uint8_t data[kDatagramsPerExchange][kMaxDatagram];
    long length[kDatagramsPerExchange];
    int count = 0;
};

// Up to 4 receives of what `peer` (the address queried, port 8450) sent,
// stopping at the first that yields no datagram. A datagram from anyone else
// is neither an answer nor a failure: it is dropped and takes no receive.
// With `repliesOnly` a datagram that is not a reply gives its slot to the
// next receive.
void ReceiveDatagrams(UdpSocket& socket, const char* peer, Received& received, bool repliesOnly)
{
    for (int i = 0; i < kDatagramsPerExchange; ++i) {
        std::uint8_t* slot = received.data[received.count];
        const long got = socket.ReceiveFrom(peer, kCardPort, slot, kMaxDatagram);
        // A datagram longer than a slot counts as none, as in discovery.
        if (got <= 0 || got > kMaxDatagram)
            return;
        if (repliesOnly && !IsReply(slot, got))
            continue;
        received.length[received.count++] = got;
    }
}

struct QueryOutcome {
    int result = 0;
    bool socketReady = false;   // false: nothing was sent and no time passed
};

QueryOutcome QueryExchange(Services& services, const char* address, CardParameters& record,
                           ReplyDatagrams* decoded = nullptr)
{
    if (decoded != nullptr)
        decoded->clear();
    QueryOutcome outcome;
    UdpSocket socket(kCategory, kLocalPort, FindSecretItems, services.trace);
    if (!socket.Ok())
        return outcome;
    outcome.socketReady = true;
    const bool sent = socket.SendTo(address, kCardPort, kQueryDatagram, sizeof kQueryDatagram);
    WaitPumping(services, 1);
    Received received;
    ReceiveDatagrams(socket, address, received, false);
    if (received.count == 0)
        return outcome;
    // Every reply goes into the same record: a later reply's items win.
    for (int i = 0; i < received.count; ++i) {
        if (!IsReply(received.data[i], received.length[i]))
            continue;
        DecodeCardReply(record, received.data[i] + 3, static_cast<int>(received.length[i]) - 3);
        if (decoded != nullptr)
            decoded->emplace_back(received.data[i], received.data[i] + received.length[i]);
    }
    outcome.result = sent ? 1 : 0;
    return outcome;
}

template <std::size_t width>
bool SameText(const char (&a)[width], const char (&b)[width])
{
    return std::strncmp(a, b, width) == 0;
}

// The fields that a settings write carries back, plus info0E.
bool SameWrittenSettings(const CardParameters& a, const CardParameters& b)
{
    const bool bytes = a.leadByte == b.leadByte && a.spareByte == b.spareByte && a.option09 == b.option09
        && a.option08 == b.option08 && a.option0A == b.option0A && a.option0B == b.option0B
        && a.mode05 == b.mode05 && a.info0E == b.info0E && a.option18 == b.option18 && a.option19 == b.option19;
    const bool addresses = std::memcmp(a.ipAddress, b.ipAddress, sizeof a.ipAddress) == 0
        && std::memcmp(a.macAddress, b.macAddress, sizeof a.macAddress) == 0;
    const bool numbers = a.baudRate == b.baudRate && a.baudIndex == b.baudIndex;
    bool texts = SameText(a.cardName, b.cardName) && SameText(a.text06, b.text06)
        && SameText(a.spareText6, b.spareText6) && SameText(a.spareText16, b.spareText16)
        && SameText(a.name0F, b.name0F) && SameText(a.text10, b.text10) && SameText(a.name15, b.name15)
        && SameText(a.scrambledText, b.scrambledText);
    for (int i = 0; i < 4; ++i)
        texts = texts && SameText(a.shortTexts[i], b.shortTexts[i]);
    return bytes && addresses && numbers && texts;
}

} // namespace

int SendQueryPacket(Services& services, const char* address, CardParameters& record)
{
    return QueryExchange(services, address, record).result;
}

int ReadCardSettings(Services& services, const char* selectedAddress, CardParameters& savedSettings)
{
    // Each read starts empty: an item that this card's reply lacks must not
    // keep the value of a card read earlier in the session, or the reset and
    // the write-back would give it to this card.
    ClearCardParameters(savedSettings);
    return SendQueryPacket(services, selectedAddress, savedSettings);
}

int ReadCardSettings(Services& services, const char* selectedAddress, CardParameters& savedSettings,
                     ReplyDatagrams& decoded)
{
    // Starts empty, so the record is what these replies give and nothing of
    // a card read earlier: the replies kept must rebuild the same write-back.
    ClearCardParameters(savedSettings);
    return QueryExchange(services, selectedAddress, savedSettings, &decoded).result;
}

int ReadBackCardSettings(Services& services, const char* selectedAddress, CardParameters& record)
{
    return SendQueryPacket(services, selectedAddress, record);
}

int QueryRestartedCard(Services& services, const char* address, CardParameters& record)
{
    return SendQueryPacket(services, address, record);
}

int QueryCardAtAddress(Services& services, int mode, const char* macText)
{
    UdpSocket socket(kCategory, kLocalPort, FindSecretItems, services.trace);
    if (!socket.Ok())
        return 0;
    socket.SendTo(TemporaryAddress, kCardPort, kQueryDatagram, sizeof kQueryDatagram);
    WaitPumping(services, 1);
    Received replies;
    ReceiveDatagrams(socket, TemporaryAddress, replies, true);

    if (mode == 0) {
        if (replies.count == 0)
            return 0;
        CardEntry entry;
        for (int i = 0; i < replies.count; ++i)
            MakeCardEntry(entry, replies.data[i] + 3, static_cast<int>(replies.length[i]) - 3);
        const bool atTemporaryAddress = std::strcmp(entry.ipText, TemporaryAddress) == 0;
        const bool sameCard = macText != nullptr && std::strcmp(entry.macText, macText) == 0;
        return atTemporaryAddress && sameCard ? 1 : 0;
    }
    if (mode == 1)
        return replies.count > 0 ? 2 : 1;
    return 1;
}

int WriteCardSettings(Services& services, CardParameters& savedSettings)
{
    // The restarted card holds its factory settings and answers at the temporary address.
    return WriteCardSettingsTo(services, TemporaryAddress, savedSettings);
}

int WriteCardSettingsTo(Services& services, const char* address, CardParameters& settings)
{
    UdpSocket socket(kCategory, kLocalPort, FindSecretItems, services.trace);
    if (!socket.Ok())
        return 0;
    const SettingsWriteDatagram write = BuildSettingsWrite(settings);
    socket.SendTo(address, kCardPort, write.bytes, write.length);
    WaitPumping(services, 1);
    // Whatever the card answers is taken off the socket and not looked at.
    Received ignored;
    ReceiveDatagrams(socket, address, ignored, false);
    return 1;
}

int AdjustRestoreAddress(CardParameters& savedSettings)
{
    std::uint8_t* mask = savedSettings.subnetMask;
    if (mask[0] != 0 || mask[1] != 0 || mask[2] != 0 || mask[3] != 0)
        return 1;
    // The default masks of the classful address classes.
    const std::uint8_t first = savedSettings.ipAddress[0];
    mask[0] = 255;
    if ((first & 0x80) == 0)
        return 1;
    if ((first & 0xC0) == 0x80) {
        mask[1] = 255;
        return 1;
    }
    if ((first & 0xE0) == 0xC0) {
        mask[1] = 255;
        mask[2] = 255;
        return 1;
    }
    return 0;
}

int MacMatches(const char* macText, const CardParameters& record)
{
    char text[20];
    FormatMacText(record.macAddress, text);
    return macText != nullptr && std::strcmp(macText, text) == 0 ? 1 : 0;
}

int VerifyCardSettings(Services& services, const char* selectedAddress, const CardParameters& saved,
                       CardParameters& fresh)
{
    const std::int64_t start = services.clock.Seconds();
    while (services.clock.Seconds() < start + kVerifyLimitSeconds) {
        const QueryOutcome outcome = QueryExchange(services, selectedAddress, fresh);
        if (outcome.result != 0 && fresh.ipAddress[0] != 0)
            return SameWrittenSettings(saved, fresh) ? 1 : 0;
        // A socket that cannot be set up fails at once; pause as a query
        // would instead of spinning until the limit.
        if (!outcome.socketReady)
            WaitPumping(services, 1);
    }
    return 0;
}

} // namespace nicfw
