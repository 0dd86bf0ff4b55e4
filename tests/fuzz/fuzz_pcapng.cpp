// Trace files as nicfw-cardsim --replay reads them: the pcapng reader, the
// packets it gives, and the replay script built from them.
#include "FuzzChecks.h"
#include "ReplayScript.h"
#include "trace/Ipv4Packet.h"
#include "trace/PcapngReader.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace nicfw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size copy, so that ASan sees any read past the file's end.
    const std::vector<std::uint8_t> file(data, data + size);
    const pcapng::Capture capture = pcapng::ReadPcapng(file);
    fuzz::Require(capture.error.empty() || capture.packets.empty());
    std::size_t total = 0;
    for (const pcapng::CapturedPacket& packet : capture.packets) {
        total += packet.data.size();
        if (const auto parsed = trace::ParseIpv4Packet(packet.data))
            fuzz::Require(parsed->payload.size() <= packet.data.size());
    }
    fuzz::Require(total <= size);

    // The card of the seed traces, and one no trace holds.
    std::string error;
    for (const cardsim::Mac& mac : {cardsim::Mac{0x02, 0x00, 0x00, 0x12, 0x34, 0x56}, cardsim::Mac{}}) {
        const auto script = cardsim::BuildReplayScript(capture, mac, error);
        fuzz::Require(script.has_value() || !error.empty());
        if (script) {
            for (const cardsim::ReplayExchange& exchange : script->exchanges) {
                for (const cardsim::ReplayDatagram& datagram : exchange.answer)
                    fuzz::Require(datagram.delayMs >= 0 && datagram.delayMs <= cardsim::kMaxReplayDelayMs);
            }
        }
    }
    return 0;
}
