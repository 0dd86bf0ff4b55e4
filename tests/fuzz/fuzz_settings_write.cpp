// Settings writes: an item list decoded, encoded, decoded and encoded again.
// The second write must equal the first: everything a write carries comes
// back from it.
#include "FuzzChecks.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace nicfw;

namespace {

// Encode requires the write to start with these four bytes, and the second decode skips them so
// only the item list is read back.
constexpr int kHeader = 4; // "HBM", command byte

// The buffer is one byte longer than the largest write. The length must lie in range, and a zero
// byte must follow the last byte written. The buffer is then trimmed, so writes compare as whole
// vectors.
std::vector<std::uint8_t> Encode(CardParameters& record)
{
    std::vector<std::uint8_t> out(kMaxSettingsWrite + 1);
    const int length = EncodeSettingsWrite(record, out.data());
    fuzz::Require(length >= kMinSettingsWrite && length <= kMaxSettingsWrite);
    fuzz::Require(std::memcmp(out.data(), "HBM\x02", kHeader) == 0);
    fuzz::Require(out[static_cast<std::size_t>(length)] == 0);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

CardParameters Decode(const std::uint8_t* items, std::size_t size)
{
    const std::vector<std::uint8_t> copy(items, items + size);
    CardParameters record;
    ClearCardParameters(record);
    DecodeCardReply(record, copy.data(), static_cast<int>(copy.size()));
    fuzz::RequireRecordInvariants(record);
    return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CardParameters first = Decode(data, size);
    const std::vector<std::uint8_t> write = Encode(first);

    // The bytes after the header are fed back in as a reply, so the encoder and the decoder must
    // agree on the item format.
    CardParameters second = Decode(write.data() + kHeader, write.size() - kHeader);
    fuzz::Require(std::strcmp(second.cardName, first.cardName) == 0);
    fuzz::Require(std::strcmp(second.name0F, first.name0F) == 0);
    fuzz::Require(std::strcmp(second.name15, first.name15) == 0);
    fuzz::Require(std::memcmp(second.scrambledText, first.scrambledText, sizeof first.scrambledText) == 0);
    fuzz::Require(second.baudIndex == first.baudIndex && second.baudRate == first.baudRate);
    fuzz::Require(Encode(second) == write);
    return 0;
}
