/*
 * Serializes pcapng blocks as byte vectors in host byte order. Each public function creates a
 * BlockBuilder for its block type, appends the fixed body fields and then any options, and ends
 * with Finish. Finish patches the total length into the slot the constructor reserved and appends
 * it again as the trailer. Padding after each variable-length value keeps every block a multiple
 * of 4 bytes.
 */
#include "trace/PcapngWriter.h"

#include "trace/PcapngFormat.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace nicfw::pcapng {
namespace {

// An option value is at most 65535 bytes long.
constexpr std::size_t kMaxOptionValue = std::numeric_limits<std::uint16_t>::max();

// Appends a block's bytes in order; Finish must be the last call, since it moves bytes_ out.
class BlockBuilder {
public:
    // Reserves the 8-byte header: type, then a zero length slot at offset 4.
    explicit BlockBuilder(BlockType type)
    {
        Put32(static_cast<std::uint32_t>(type));
        Put32(0); // total length, filled in by Finish()
    }

    // Each value is copied in host order, which is why SectionHeaderBlock writes kByteOrderMagic:
    // readers compare it to learn the order.
    void Put16(std::uint16_t value) { PutRaw(&value, sizeof value); }
    void Put32(std::uint32_t value) { PutRaw(&value, sizeof value); }
    void Put64(std::uint64_t value) { PutRaw(&value, sizeof value); }
    // Pads the whole vector with zeros up to a multiple of 4. This lines up the value itself only
    // because every block is 4-aligned before it. For example, a 5-byte value at size 28 grows the
    // vector to 33 and then to 36.
    void PutPadded(const void* data, std::size_t length)
    {
        PutRaw(data, length);
        bytes_.resize(PaddedTo4(bytes_.size()), 0);
    }
    void Option(std::uint16_t code, std::string_view value)
    {
        // The option length field has 16 bits, so a longer value is truncated to 65535 bytes.
        const std::size_t length = std::min(value.size(), kMaxOptionValue);
        Put16(code);
        Put16(static_cast<std::uint16_t>(length));
        PutPadded(value.data(), length);
    }
    // The 4-byte end-of-options marker: code 0 with length 0.
    void EndOptions()
    {
        Put16(kOptEnd);
        Put16(0);
    }
    std::vector<std::uint8_t> Finish()
    {
        // Counts the trailer not yet appended. An enhanced packet with 5 data bytes and no
        // comments gives 8+20+8+4 = 40.
        const auto total = static_cast<std::uint32_t>(bytes_.size() + kBlockTrailerSize);
        // Offset 4 is the length slot reserved by the constructor.
        std::memcpy(bytes_.data() + 4, &total, sizeof total);
        Put32(total);
        return std::move(bytes_);
    }

private:
    void PutRaw(const void* data, std::size_t length)
    {
        const auto* first = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), first, first + length);
    }

    std::vector<std::uint8_t> bytes_;
};

} // namespace

std::vector<std::uint8_t> SectionHeaderBlock(std::string_view application, const std::vector<std::string>& comments)
{
    BlockBuilder block(BlockType::SectionHeader);
    block.Put32(kByteOrderMagic);
    block.Put16(kMajorVersion);
    block.Put16(kMinorVersion);
    block.Put64(std::numeric_limits<std::uint64_t>::max()); // section length not given
    for (const std::string& comment : comments)
        block.Option(kOptComment, comment);
    block.Option(kShbUserApplication, application);
    block.EndOptions();
    return block.Finish();
}

std::vector<std::uint8_t> InterfaceDescriptionBlock(std::uint16_t linkType, std::string_view name)
{
    BlockBuilder block(BlockType::InterfaceDescription);
    block.Put16(linkType);
    block.Put16(0);
    block.Put32(0); // no snap length
    block.Option(kIfName, name);
    // An if_tsresol value of 6, high bit clear, means 10^-6 seconds, so the enhanced packet
    // timestamps count microseconds.
    const char microseconds = 6;
    block.Option(kIfTsResolution, std::string_view(&microseconds, 1));
    block.EndOptions();
    return block.Finish();
}

std::vector<std::uint8_t> EnhancedPacketBlock(std::int64_t microseconds, std::span<const std::uint8_t> data,
                                              std::size_t originalLength, const std::vector<std::string>& comments)
{
    BlockBuilder block(BlockType::EnhancedPacket);
    // Negative times are written as 0; the 64-bit count is split into high and low 32-bit halves.
    const auto stamp = static_cast<std::uint64_t>(std::max<std::int64_t>(microseconds, 0));
    block.Put32(0); // interface 0
    block.Put32(static_cast<std::uint32_t>(stamp >> 32));
    block.Put32(static_cast<std::uint32_t>(stamp & 0xFFFFFFFFu));
    // The captured length, followed by the original length, which is raised to at least the
    // captured length.
    block.Put32(static_cast<std::uint32_t>(data.size()));
    block.Put32(static_cast<std::uint32_t>(std::max(originalLength, data.size())));
    block.PutPadded(data.data(), data.size());
    for (const std::string& comment : comments)
        block.Option(kOptComment, comment);
    // The end marker is written only after options; without comments the block ends right after
    // the padded data.
    if (!comments.empty())
        block.EndOptions();
    return block.Finish();
}

} // namespace nicfw::pcapng
