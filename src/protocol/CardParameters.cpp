/*
 * Decodes the item lists of card replies into a CardParameters record and encodes that record into
 * settings writes, both driven by kItemTable, which gives each item tag a rule, a field accessor,
 * a size and whether it is written back. DecodeCardReply walks tag, length and value items, finds
 * each row with FindItem, bounds the read with ReadExtent and hands the bytes to ApplyItem, which
 * can end the walk. EncodeSettingsWrite first rewrites the record's baud fields from
 * BaudRateTable, then puts the prefix and every written row in table order through ItemWriter.
 * ScrambleText and DescrambleText are the chained XOR pair behind the scrambled text item.
 */
#include "protocol/CardParameters.h"

#include "protocol/Datagram.h"
#include "protocol/ItemTable.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace nicfw {

// The memset clears and the raw byte spans that FieldOf hands out are only sound on a trivially
// copyable record.
static_assert(std::is_trivially_copyable_v<CardParameters>);

// Each row is code1, code2 and rate. Encoding copies the row at baudIndex into the record, and
// decoding searches the rates to set baudIndex.
const std::array<BaudRateRow, kBaudRateRows> BaudRateTable = {{
    {0x04, 0x0E, 150},
    {0x04, 0x0D, 300},
    {0x04, 0x0C, 600},
    {0x04, 0x0B, 1200},
    {0x04, 0x0A, 2400},
    {0x04, 0x09, 4800},
    {0x04, 0x08, 9600},
    {0x04, 0x01, 19200},
    {0x04, 0x00, 38400},
}};

namespace {

// A span over the raw bytes of one member, sized by sizeof. An array member gives its whole array
// (49 bytes for cardName), and baudRate gives 4.
template <auto Member>
std::span<std::uint8_t> FieldOf(CardParameters& record)
{
    auto& field = record.*Member;
    return {reinterpret_cast<std::uint8_t*>(&field), sizeof field};
}

// The same for one of the four 33-byte shortTexts rows, which a member pointer cannot pick out.
template <int Index>
std::span<std::uint8_t> ShortTextOf(CardParameters& record)
{
    auto& field = record.shortTexts[Index];
    return {reinterpret_cast<std::uint8_t*>(&field), sizeof field};
}

// Item 0xF8 carries the last three bytes of the MAC address.
std::span<std::uint8_t> MacTailOf(CardParameters& record)
{
    // The last kMacTailSize bytes of the 6-byte macAddress, so this item overwrites only the end
    // of the address that the full items fill.
    return FieldOf<&CardParameters::macAddress>(record).last(kMacTailSize);
}

} // namespace

// Row order is the order of the write, and FindItem takes the first row with a tag. Some rows
// share a field: both HardwareType tags fill hardwareType, and MacAddress, MacAddressFull and
// MacAddressTail all land in macAddress.
const std::array<ItemRow, 36> kItemTable = {{
    // Written, in the order of the settings write.
    {ItemTag::MacAddress, ItemRule::MacAddress, FieldOf<&CardParameters::macAddress>, kMacAddressSize, true},
    {ItemTag::IpAddress, ItemRule::Fixed, FieldOf<&CardParameters::ipAddress>, kIpAddressSize, true},
    {ItemTag::SubnetMask, ItemRule::Fixed, FieldOf<&CardParameters::subnetMask>, kIpAddressSize, true},
    {ItemTag::BaudCode1, ItemRule::Byte, FieldOf<&CardParameters::baudCode1>, 1, true},
    {ItemTag::BaudCode2, ItemRule::Byte, FieldOf<&CardParameters::baudCode2>, 1, true},
    {ItemTag::BaudRate, ItemRule::BaudRate, FieldOf<&CardParameters::baudRate>, kBaudRateReadSize, true},
    {ItemTag::Mode05, ItemRule::Mode05, FieldOf<&CardParameters::mode05>, 1, true},
    {ItemTag::Text06, ItemRule::Text, FieldOf<&CardParameters::text06>, kLongTextLimit, true},
    {ItemTag::CardName, ItemRule::CardName, FieldOf<&CardParameters::cardName>, kLongTextLimit, true},
    {ItemTag::Option08, ItemRule::Byte, FieldOf<&CardParameters::option08>, 1, true},
    {ItemTag::Option09, ItemRule::Byte, FieldOf<&CardParameters::option09>, 1, true},
    {ItemTag::Option0A, ItemRule::Byte, FieldOf<&CardParameters::option0A>, 1, true},
    {ItemTag::Option0B, ItemRule::Byte, FieldOf<&CardParameters::option0B>, 1, true},
    {ItemTag::Option0C, ItemRule::Byte, FieldOf<&CardParameters::option0C>, 1, true},
    {ItemTag::Option18, ItemRule::Byte, FieldOf<&CardParameters::option18>, 1, true},
    {ItemTag::Option19, ItemRule::Byte, FieldOf<&CardParameters::option19>, 1, true},
    {ItemTag::Name0F, ItemRule::Name0F, FieldOf<&CardParameters::name0F>, kLongTextLimit, true},
    {ItemTag::Text10, ItemRule::Text, FieldOf<&CardParameters::text10>, kLongTextLimit, true},
    {ItemTag::ShortText0, ItemRule::Text, ShortTextOf<0>, kShortTextLimit, true},
    {ItemTag::ShortText1, ItemRule::Text, ShortTextOf<1>, kShortTextLimit, true},
    {ItemTag::ShortText2, ItemRule::Text, ShortTextOf<2>, kShortTextLimit, true},
    {ItemTag::ShortText3, ItemRule::Text, ShortTextOf<3>, kShortTextLimit, true},
    {ItemTag::Name15, ItemRule::Name15, FieldOf<&CardParameters::name15>, kLongTextLimit, true},
    {ItemTag::ScrambledText, ItemRule::Scrambled, FieldOf<&CardParameters::scrambledText>, kScrambledLength, true},
    // Reported by the card, never written back.
    {ItemTag::Info0D, ItemRule::Byte, FieldOf<&CardParameters::info0D>, 1, false},
    {ItemTag::Info0E, ItemRule::Byte, FieldOf<&CardParameters::info0E>, 1, false},
    {ItemTag::HardwareType, ItemRule::HardwareType, FieldOf<&CardParameters::hardwareType>, kLongTextLimit, false},
    {ItemTag::HardwareTypeAlt, ItemRule::HardwareType, FieldOf<&CardParameters::hardwareType>, kLongTextLimit, false},
    {ItemTag::TextF6, ItemRule::Text, FieldOf<&CardParameters::textF6>, kTextF6Limit, false},
    {ItemTag::MacAddressFull, ItemRule::Copy, FieldOf<&CardParameters::macAddress>, kMacAddressSize, false},
    {ItemTag::MacAddressTail, ItemRule::MacTail, MacTailOf, kMacTailSize, false},
    {ItemTag::InfoF9, ItemRule::Byte, FieldOf<&CardParameters::infoF9>, 1, false},
    {ItemTag::FirmwareVersion, ItemRule::Text, FieldOf<&CardParameters::firmwareVersion>, kVersionLimit, false},
    {ItemTag::InfoFC, ItemRule::Byte, FieldOf<&CardParameters::infoFC>, 1, false},
    {ItemTag::InfoFD, ItemRule::Byte, FieldOf<&CardParameters::infoFD>, 1, false},
    {ItemTag::Closing, ItemRule::Closing, FieldOf<&CardParameters::infoFE>, 1, false},
}};

// A linear search over the table. An unknown tag gives nullptr, and the decoder then skips that
// item by its length.
const ItemRow* FindItem(std::uint8_t tag)
{
    const auto row = std::find_if(kItemTable.begin(), kItemTable.end(),
                                  [tag](const ItemRow& candidate) { return static_cast<std::uint8_t>(candidate.tag) == tag; });
    return row == kItemTable.end() ? nullptr : &*row;
}

namespace {

// Put into firmwareVersion before each decode without its terminator, so a reply without a version
// item shows these five characters.
constexpr char kNoVersion[] = "-----";

// Set per reply: whether items 0x00, 0x0F and 0x15 have been seen.
struct ReplyMarkers {
    bool macAddress = false;
    bool name0F = false;
    bool name15 = false;
};

// How many value bytes an item's action reads, whatever is left of the
// datagram: the decoder stops before an item whose bytes are not all there.
std::size_t ReadExtent(const ItemRow& row, int n)
{
    switch (row.rule) {
    case ItemRule::Byte:
    case ItemRule::Mode05:
    case ItemRule::Closing:
        return 1;
    case ItemRule::Fixed:
    case ItemRule::MacAddress:
        return static_cast<std::size_t>(row.size);
    default:
        return static_cast<std::size_t>(std::min(n, row.size));
    }
}

// The value's bytes up to its first zero, then zeros; the field beyond the
// value's m bytes keeps its content.
void ApplyText(std::span<std::uint8_t> field, std::span<const std::uint8_t> value)
{
    // Example: value 'A','B',0,'x','y','z' leaves 'A','B' and four zeros in the field. This needs
    // a value no longer than the field.
    const auto zero = std::find(value.begin(), value.end(), 0);
    const auto copied = std::copy(value.begin(), zero, field.begin());
    std::fill_n(copied, value.end() - zero, 0);
}

void ApplyBaudRate(CardParameters& record, std::span<const std::uint8_t> value)
{
    // Replaces the low bytes of the stored rate with the value's bytes, least significant first,
    // and keeps the higher bytes. Example: rate 0 and value 0x80, 0x25 give 0x2580 = 9600, which
    // matches row 6, so baudIndex becomes 6. When no row matches, baudIndex keeps its old value.
    auto rate = static_cast<std::uint32_t>(record.baudRate);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const unsigned shift = 8 * static_cast<unsigned>(i);
        rate = (rate & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(value[i]) << shift);
    }
    record.baudRate = static_cast<std::int32_t>(rate);
    for (int row = 0; row < kBaudRateRows; ++row) {
        if (BaudRateTable[row].rate == record.baudRate) {
            record.baudIndex = row;
            break;
        }
    }
}

// A wire byte outside the three known ones is stored as it came.
std::uint8_t DecodeMode05(std::uint8_t wire)
{
    switch (wire) {
    case kMode05Wire0: return 0;
    case kMode05Wire1: return 1;
    case kMode05Wire2: return 2;
    default: return wire;
    }
}

// Any mode other than 0 or 1 goes out as the wire form of 2, so an unknown byte kept by
// DecodeMode05 does not go back unchanged.
std::uint8_t EncodeMode05(std::uint8_t mode)
{
    switch (mode) {
    case 0: return kMode05Wire0;
    case 1: return kMode05Wire1;
    default: return kMode05Wire2;
    }
}

// Applies one item whose bytes are all there; false when decoding stops here.
bool ApplyItem(CardParameters& record, const ItemRow& row, std::span<const std::uint8_t> value,
               ReplyMarkers& markers)
{
    // Every case relies on ReadExtent having sized value, so value[0] exists wherever it is read.
    const auto field = row.field(record);
    switch (row.rule) {
    case ItemRule::Byte:
        field[0] = value[0];
        break;
    case ItemRule::Fixed:
    case ItemRule::Copy:
        std::copy(value.begin(), value.end(), field.begin());
        break;
    case ItemRule::Text:
        ApplyText(field, value);
        break;
    case ItemRule::MacAddress:
        markers.macAddress = true;
        std::copy(value.begin(), value.end(), field.begin());
        record.leadByte = value[0];
        break;
    case ItemRule::BaudRate:
        ApplyBaudRate(record, value);
        break;
    case ItemRule::Mode05:
        field[0] = DecodeMode05(value[0]);
        break;
    // The card name also fills name15 and name0F unless this reply has already carried their own
    // items. An own item that comes later still overwrites the copy.
    case ItemRule::CardName:
        ApplyText(field, value);
        if (!markers.name15)
            ApplyText(FieldOf<&CardParameters::name15>(record), value);
        if (!markers.name0F)
            ApplyText(FieldOf<&CardParameters::name0F>(record), value);
        break;
    case ItemRule::Name0F:
        ApplyText(field, value);
        markers.name0F = true;
        break;
    case ItemRule::Name15:
        ApplyText(field, value);
        markers.name15 = true;
        record.has15 = 1;
        break;
    case ItemRule::HardwareType:
        ApplyText(field, value);
        record.hasHardwareType = 1;
        break;
    case ItemRule::MacTail:
        std::copy(value.begin(), value.end(), field.begin());
        record.hasF8 = 1;
        break;
    case ItemRule::Scrambled:
        // The field gets exactly value.size() plain bytes. Bytes beyond them keep their content.
        DescrambleText(field.data(), value.data(), static_cast<int>(value.size()));
        break;
    case ItemRule::Closing:
        // The closing item is stored, and returning false ends the decode, so any bytes after it
        // are ignored.
        field[0] = value[0];
        return false;
    }
    return true;
}

// Writes items into a buffer that the caller sized for the largest write.
class ItemWriter {
public:
    // Nothing is bounds-checked. Room for the largest write is the caller's promise.
    explicit ItemWriter(std::uint8_t* out) : out_(out) {}

    void Put(std::uint8_t byte) { out_[length_++] = byte; }
    void Put(std::span<const std::uint8_t> bytes)
    {
        std::memcpy(out_ + length_, bytes.data(), bytes.size());
        length_ += static_cast<int>(bytes.size());
    }
    void Header(ItemTag tag, int n)
    {
        Put(static_cast<std::uint8_t>(tag));
        Put(static_cast<std::uint8_t>(n));
    }
    // Tag, character count + 1, the characters and their zero byte. A text
    // that is not terminated within its limit is cut there.
    void Text(ItemTag tag, std::span<const std::uint8_t> field, int limit)
    {
        // Example: limit 49 and field "ABC" then a zero give tag, 4, 'A', 'B', 'C', 0, which is
        // six bytes. With no zero in the first 49 bytes, the count is 50 and 49 characters go out.
        const auto end = field.first(static_cast<std::size_t>(limit));
        const auto length = static_cast<std::size_t>(std::find(end.begin(), end.end(), 0) - end.begin());
        Header(tag, static_cast<int>(length) + 1);
        Put(field.first(length));
        Put(0);
    }
    // Position and Advance let ScrambleText write straight into the buffer. The zero it leaves
    // after the item is not counted, so the next item overwrites it.
    std::uint8_t* Position() { return out_ + length_; }
    void Advance(int n) { length_ += n; }
    int Length() const { return length_; }

private:
    std::uint8_t* out_;
    int length_ = 0;
};

void EncodeItem(ItemWriter& writer, CardParameters& record, const ItemRow& row)
{
    const auto field = row.field(record);
    switch (row.rule) {
    case ItemRule::Byte:
    case ItemRule::Closing:
        writer.Header(row.tag, 1);
        writer.Put(field[0]);
        break;
    case ItemRule::Fixed:
    case ItemRule::Copy:
    case ItemRule::MacTail:
        writer.Header(row.tag, row.size);
        writer.Put(field.first(static_cast<std::size_t>(row.size)));
        break;
    case ItemRule::MacAddress:
        // The card takes only the lead byte of its MAC address back.
        writer.Header(row.tag, 1);
        writer.Put(record.leadByte);
        break;
    case ItemRule::BaudRate: {
        // Only the two low bytes of the rate go out, least significant first. Example: 38400 =
        // 0x9600 is sent as 0x00, 0x96.
        const auto rate = static_cast<std::uint32_t>(record.baudRate);
        writer.Header(row.tag, kBaudRateWireSize);
        writer.Put(static_cast<std::uint8_t>(rate & 0xFF));
        writer.Put(static_cast<std::uint8_t>((rate >> 8) & 0xFF));
        break;
    }
    case ItemRule::Mode05:
        writer.Header(row.tag, 1);
        writer.Put(EncodeMode05(field[0]));
        break;
    case ItemRule::Text:
    case ItemRule::CardName:
    case ItemRule::Name0F:
    case ItemRule::Name15:
    case ItemRule::HardwareType:
        writer.Text(row.tag, field, row.size);
        break;
    case ItemRule::Scrambled:
        writer.Header(row.tag, kScrambledLength);
        ScrambleText(writer.Position(), field.data(), kScrambledLength); // also the zero byte after the item
        writer.Advance(kScrambledLength);
        break;
    }
}

} // namespace

void ClearCardParameters(CardParameters& record)
{
    // Zeroes everything, including baudIndex, which then points at row 0 of the table.
    std::memset(&record, 0, sizeof record);
}

void DecodeCardReply(CardParameters& record, const std::uint8_t* items, int length)
{
    // These resets happen for every reply, so an absent version, name15, hardware type or tail
    // shows as absent. Other fields keep earlier values, and that lets several replies merge into
    // one record.
    std::memset(record.firmwareVersion, 0, sizeof record.firmwareVersion);
    std::memcpy(record.firmwareVersion, kNoVersion, sizeof kNoVersion - 1);
    record.has15 = 0;
    record.hasHardwareType = 0;
    record.hasF8 = 0;
    record.option18 = 0;

    if (items == nullptr || length <= 0)
        return;
    const auto end = static_cast<std::size_t>(length);
    ReplyMarkers markers;
    std::size_t position = 0;
    // The loop needs both header bytes. The next item starts n bytes past the value whatever was
    // read, so a Byte item with n = 3 skips two bytes. Example: tag, 2, a, b moves position from 0
    // to 4.
    while (position + kItemHeaderSize <= end) {
        const std::uint8_t tag = items[position];
        const int n = items[position + 1];
        const std::size_t valueStart = position + kItemHeaderSize;
        if (const ItemRow* row = FindItem(tag)) {
            // A second item 0x00 ends the reply, whatever its length.
            if (row->rule == ItemRule::MacAddress && markers.macAddress)
                return;
            const std::size_t extent = ReadExtent(*row, n);
            // The loop condition keeps valueStart at or below end, so this subtraction cannot
            // wrap. A truncated item ends the decode instead of being read in part.
            if (extent > end - valueStart)
                return;
            if (!ApplyItem(record, *row, {items + valueStart, extent}, markers))
                return;
        }
        position = valueStart + static_cast<std::size_t>(n);
    }
}

int EncodeSettingsWrite(CardParameters& record, std::uint8_t* out)
{
    // baudIndex is a valid row unless the record was filled by hand; fall
    // back to row 0 rather than read outside the table.
    if (record.baudIndex < 0 || record.baudIndex >= kBaudRateRows)
        record.baudIndex = 0;
    const BaudRateRow& row = BaudRateTable[static_cast<std::size_t>(record.baudIndex)];
    // All three baud fields come from one row, so EncodeItem emits a rate that is consistent with
    // its codes.
    record.baudRate = row.rate;
    record.baudCode1 = row.code1;
    record.baudCode2 = row.code2;

    ItemWriter writer(out);
    // The magic bytes and the command byte come first, then only the rows marked written, in table
    // order.
    writer.Put(kSettingsWriteMagic);
    writer.Put(static_cast<std::uint8_t>(Command::SettingsWrite));
    for (const ItemRow& row : kItemTable) {
        if (row.written)
            EncodeItem(writer, record, row);
    }
    return writer.Length();
}

void ScrambleText(std::uint8_t* dst, const std::uint8_t* src, int n)
{
    // Each output byte becomes the next key (output feedback), so the same plain byte scrambles
    // differently from one position to the next. dst needs n + 1 bytes for the zero, and when n is
    // 0 only that zero is written.
    std::uint8_t state = kScrambleStart;
    int i = 0;
    for (; i < n; ++i) {
        dst[i] = static_cast<std::uint8_t>(src[i] ^ state);
        state = dst[i];
    }
    dst[i] = 0;
}

void DescrambleText(std::uint8_t* dst, const std::uint8_t* src, int n)
{
    // The key here is the previous scrambled input byte, which is exactly the state ScrambleText
    // used, so this undoes it. No terminator is written.
    std::uint8_t state = kScrambleStart;
    for (int i = 0; i < n; ++i) {
        const std::uint8_t in = src[i];
        dst[i] = static_cast<std::uint8_t>(in ^ state);
        state = in;
    }
}

} // namespace nicfw
