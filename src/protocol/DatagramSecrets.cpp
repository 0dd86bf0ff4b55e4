/*
 * Finds the value bytes of scrambled-secret items in a card reply or a settings write, and makes a
 * copy with those bytes hidden. FindSecretItems works out where the items start from the
 * datagram's header, then walks the tag-length items. MaskSecretItems copies the datagram and
 * passes those ranges to MaskHiddenBytes.
 */
#include "protocol/DatagramSecrets.h"

#include "protocol/Datagram.h"
#include "protocol/ItemTable.h"

#include <algorithm>

namespace nicfw {

std::vector<HiddenRange> FindSecretItems(const std::uint8_t* data, std::size_t length)
{
    std::size_t offset;
    if (IsReply(data, static_cast<std::ptrdiff_t>(length))) {
        offset = sizeof kReplyMagic;
    } else if (length >= 2 + kSettingsWriteHeaderSize && data[0] == kRequestPrefix[0] && data[1] == kRequestPrefix[1]
               && data[2] == kSettingsWriteMagic[0] && data[3] == kSettingsWriteMagic[1]
               && data[4] == kSettingsWriteMagic[2] && data[5] == static_cast<std::uint8_t>(Command::SettingsWrite)) {
        // The 2-byte prefix, "HBM" and the command byte put the first item at offset 6. The length
        // check comes first, so data[5] exists before it is read.
        offset = 2 + kSettingsWriteHeaderSize;
    } else {
        return {};
    }
    std::vector<HiddenRange> secrets;
    // Walks every item to the end, past a closing item too: hiding more than
    // the decoder reads costs nothing.
    while (offset + kItemHeaderSize <= length) {
        const std::uint8_t tag = data[offset];
        const std::size_t first = offset + kItemHeaderSize;
        // The end is clamped to the datagram, so a cut-off last item still gives its partial
        // value. For example, a tag at 40 with n = 32 in a 60-byte datagram gives the range
        // 42..60.
        const std::size_t end = std::min(first + data[offset + 1], length);
        if (tag == static_cast<std::uint8_t>(ItemTag::ScrambledText) && first < end)
            secrets.emplace_back(first, end);
        // end is never less than offset + 2, so each pass moves forward and the loop ends.
        offset = end;
    }
    return secrets;
}

std::vector<std::uint8_t> MaskSecretItems(const std::uint8_t* data, std::size_t length)
{
    std::vector<std::uint8_t> masked(data, data + length);
    MaskHiddenBytes(masked, FindSecretItems(data, length));
    return masked;
}

} // namespace nicfw
