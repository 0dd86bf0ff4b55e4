/*
 * Serializes a card's settings into the bytes of its reply datagram. The datagram is the reply
 * magic followed by items, each a tag byte, a one-byte length and the value. ItemWriter appends to
 * the buffer that BuildReply seeds with the magic, and BuildReply fixes the item order.
 * ReplyOptions sets the hardware-type tag, whether the hardware type and version items appear, and
 * any zero padding at the end.
 */
#include "ReplyBuilder.h"

#include "protocol/Datagram.h"

#include <cstring>

namespace nicfw::cardsim {
namespace {

class ItemWriter {
public:
    explicit ItemWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void Bytes(std::uint8_t tag, const std::uint8_t* value, std::size_t n)
    {
        out_.push_back(tag);
        out_.push_back(static_cast<std::uint8_t>(n));
        out_.insert(out_.end(), value, value + n);
    }
    void Byte(std::uint8_t tag, std::uint8_t value) { Bytes(tag, &value, 1); }
    // A text with its terminating zero, the length counting it. A field that
    // the text fills completely (item 0xF6) goes out without the zero.
    void Text(std::uint8_t tag, const char* field, std::size_t width)
    {
        const std::size_t length = strnlen(field, width);
        std::vector<std::uint8_t> value(field, field + length);
        // Example: width 16 holding "ABC" gives the value A, B, C, 0, with length 4.
        if (length < width)
            value.push_back(0);
        Bytes(tag, value.data(), value.size());
    }

private:
    std::vector<std::uint8_t>& out_;
};

std::uint8_t WireMode05(std::uint8_t mode)
{
    switch (mode) {
    case 0: return 0x80;
    case 1: return 0xFF;
    // Values other than 0 and 1 go out as zero.
    default: return 0x00;
    }
}

} // namespace

std::vector<std::uint8_t> BuildReply(const CardParameters& s, const ReplyOptions& options)
{
    std::vector<std::uint8_t> out(std::begin(kReplyMagic), std::end(kReplyMagic));
    ItemWriter items(out);
    items.Bytes(0x00, s.macAddress, 6);
    items.Bytes(0x01, s.ipAddress, 4);
    items.Bytes(0x1D, s.subnetMask, 4);
    items.Byte(0x02, s.baudCode1);
    items.Byte(0x03, s.baudCode2);
    // The baud rate goes out low byte first.
    const std::uint8_t rate[2] = {static_cast<std::uint8_t>(s.baudRate & 0xFF),
                                  static_cast<std::uint8_t>((s.baudRate >> 8) & 0xFF)};
    items.Bytes(0x04, rate, 2);
    items.Text(0x07, s.cardName, sizeof s.cardName);
    items.Text(0x0F, s.name0F, sizeof s.name0F);
    items.Text(0x15, s.name15, sizeof s.name15);
    items.Byte(0x05, WireMode05(s.mode05));
    items.Text(0x06, s.text06, sizeof s.text06);
    items.Byte(0x08, s.option08);
    items.Byte(0x09, s.option09);
    items.Byte(0x0A, s.option0A);
    items.Byte(0x0B, s.option0B);
    items.Byte(0x0C, s.option0C);
    items.Byte(0x18, s.option18);
    items.Byte(0x19, s.option19);
    items.Text(0x10, s.text10, sizeof s.text10);
    for (int i = 0; i < 4; ++i)
        items.Text(static_cast<std::uint8_t>(0x11 + i), s.shortTexts[i], sizeof s.shortTexts[i]);
    std::uint8_t scrambled[33];
    ScrambleText(scrambled, reinterpret_cast<const std::uint8_t*>(s.scrambledText), 32);
    items.Bytes(0x17, scrambled, 32);
    items.Byte(0x0D, s.info0D);
    items.Byte(0x0E, s.info0E);
    // Item 0xF6 appears only when its text is not empty.
    if (s.textF6[0] != 0)
        items.Text(0xF6, s.textF6, sizeof s.textF6);
    items.Byte(0xF9, s.infoF9);
    items.Byte(0xFC, s.infoFC);
    items.Byte(0xFD, s.infoFD);
    // The hardware type goes out under the tag the options name, so one builder serves both tag
    // forms.
    if (!options.omitHardwareType)
        items.Text(options.hardwareTypeTag, s.hardwareType, sizeof s.hardwareType);
    if (!options.omitVersion)
        items.Text(0xFB, s.firmwareVersion, sizeof s.firmwareVersion);
    items.Byte(0xFE, s.infoFE);
    // Padding only lengthens the datagram: a padTo at or below the built size, including the
    // default 0, leaves it as it is.
    if (options.padTo > static_cast<int>(out.size()))
        out.resize(static_cast<std::size_t>(options.padTo), 0);
    return out;
}

} // namespace nicfw::cardsim
