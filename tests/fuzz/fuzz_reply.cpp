// Reply datagrams (after "hbm") into DecodeCardReply, then the settings
// write built from what they gave.
#include "FuzzChecks.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace nicfw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size copy, so that ASan sees any read past `length`.
    const std::vector<std::uint8_t> items(data, data + size);
    CardParameters record;
    ClearCardParameters(record);
    DecodeCardReply(record, items.data(), static_cast<int>(items.size()));
    fuzz::RequireRecordInvariants(record);

    // The settings reads decode several replies into one record.
    DecodeCardReply(record, items.data(), static_cast<int>(items.size()));
    fuzz::RequireRecordInvariants(record);

    std::vector<std::uint8_t> out(kMaxSettingsWrite + 1);
    const int length = EncodeSettingsWrite(record, out.data());
    fuzz::Require(length >= kMinSettingsWrite && length <= kMaxSettingsWrite);
    fuzz::Require(out[static_cast<std::size_t>(length)] == 0);
    return 0;
}
