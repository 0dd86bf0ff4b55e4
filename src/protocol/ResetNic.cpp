#include "protocol/ResetNic.h"

#include "platform/UdpSocket.h"
#include "protocol/Datagram.h"
#include "protocol/DatagramSecrets.h"

#include <cstring>

namespace nicfw {
namespace {

constexpr char kCategory[] = "reset";
constexpr int kWindowMs = 1000;

// One polling window of 1000 ms on the tick, counted from now: reads
// datagrams as they come and dispatches UI events in between, sleeping until
// either arrives. True when a datagram of at least one byte came from the
// card (its address, port 8450), whatever its content; another host's
// datagrams are dropped, so they cannot hide the card's silence.
bool WindowAnswered(Services& services, UdpSocket& socket, const char* card)
{
    const std::int64_t end = services.clock.TickMs() + kWindowMs;
    std::uint8_t buffer[kMaxDatagram];
    bool answered = false;
    for (;;) {
        const long got = socket.ReceiveFrom(card, kCardPort, buffer, sizeof buffer);
        if (got >= 1)
            answered = true;
        const std::int64_t left = end - services.clock.TickMs();
        if (left <= 0)
            return answered;
        // Only sleep when the socket is drained; a pending datagram is read at once.
        if (got < 0)
            services.pump.WaitForActivity(static_cast<int>(left), socket.Fd());
        services.pump.DispatchPending();
    }
}

} // namespace

int ResetNic(Services& services, const char* selectedAddress, CardParameters& savedSettings)
{
    UdpSocket socket(kCategory, kLocalPort, FindSecretItems, services.trace);
    if (!socket.Ok())
        return 0;

    const SettingsWriteDatagram write = BuildSettingsWrite(savedSettings);
    // Not checked: a lost write shows as a card that never falls silent.
    socket.SendTo(selectedAddress, kCardPort, write.bytes, write.length);

    const std::int64_t start = services.clock.Seconds();
    bool silent = false;
    for (;;) {
        if (services.clock.Seconds() - start >= kResetLimitSeconds)
            return 0;
        socket.SendTo(selectedAddress, kCardPort, kQueryDatagram, sizeof kQueryDatagram);
        if (!WindowAnswered(services, socket, selectedAddress))
            silent = true;
        else if (silent)
            return 1;   // restarted: silent for a whole window, then back
        // Answered before any silence: the card has not begun to restart yet.
    }
}

} // namespace nicfw
