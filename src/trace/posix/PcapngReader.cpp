/*
 * Parses a pcapng capture held in memory into IPv4 packets. Reader walks the file block by block
 * from offset 0. Block checks the common header and trailer, then hands the body to the handler
 * for its type, and every handler reads through U16 and U32 so the byte order of the latest
 * section header applies. Interface blocks append to interfaces_, which packet blocks index into
 * and each new section clears; Keep strips any Ethernet header before storing a packet. The first
 * failure sets error_ through Fail, and Read then discards everything kept so far.
 */
#include "trace/PcapngReader.h"

#include "platform/UniqueFd.h"
#include "trace/PcapngFormat.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

namespace nicfw::pcapng {
namespace {

// Two 6-byte addresses and then the 2-byte EtherType at offset 12.
constexpr std::size_t kEthernetHeader = 14;
constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
// An 802.1Q tag inserts 4 bytes before the EtherType that follows it.
constexpr std::uint16_t kEtherTypeVlan = 0x8100;
constexpr std::size_t kVlanTag = 4;

// Reverses byte order: 0x1A2B3C4D becomes 0x4D3C2B1A.
std::uint32_t Swap32(std::uint32_t v)
{
    return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

std::uint16_t Swap16(std::uint16_t v)
{
    return static_cast<std::uint16_t>((v << 8) | (v >> 8));
}

// Without an if_tsresol option an interface counts microseconds, 1,000,000 units per second.
struct Interface {
    std::uint16_t linkType = 0;
    // Timestamp units per second, and whether that is a power of 2.
    std::uint64_t unitsPerSecond = 1'000'000;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> file) : file_(file) {}

    Capture Read()
    {
        Capture capture;
        std::size_t offset = 0;
        // Block returns the next block's offset, or the file size after a failure, so the loop
        // ends either way.
        while (offset < file_.size() && error_.empty())
            offset = Block(offset, capture);
        // A zero-byte file never enters the loop and is refused here.
        if (error_.empty() && !sawSection_)
            error_ = "not a pcapng file: it is empty";
        // Refusal is all or nothing: packets and comments read before the failure are dropped.
        if (!error_.empty()) {
            capture.packets.clear();
            capture.sectionComments.clear();
            capture.error = error_;
        }
        return capture;
    }

private:
    // Unaligned read through memcpy, swapped when the section's byte order differs from this
    // host's; callers keep at+4 within the file.
    std::uint32_t U32(std::size_t at) const
    {
        std::uint32_t value;
        std::memcpy(&value, file_.data() + at, sizeof value);
        return swap_ ? Swap32(value) : value;
    }
    std::uint16_t U16(std::size_t at) const
    {
        std::uint16_t value;
        std::memcpy(&value, file_.data() + at, sizeof value);
        return swap_ ? Swap16(value) : value;
    }

    // Returns the file size so that Block's caller stops the loop.
    std::size_t Fail(std::size_t offset, const std::string& why)
    {
        error_ = "block at offset " + std::to_string(offset) + ": " + why;
        return file_.size();
    }

    // Reads the block at `offset`; the offset of the next one.
    std::size_t Block(std::size_t offset, Capture& capture)
    {
        // The loop guarantees offset < size, so this cannot underflow.
        const std::size_t left = file_.size() - offset;
        if (left < kBlockHeaderSize)
            return Fail(offset, "the file ends inside a block header (truncated)");
        std::uint32_t type;
        // Read raw before any swap: the section header type reads the same in either byte order,
        // since its bytes mirror each other.
        std::memcpy(&type, file_.data() + offset, sizeof type);
        if (type == static_cast<std::uint32_t>(BlockType::SectionHeader)) {
            // The byte order of a section comes from its own header.
            if (left < kBlockHeaderSize + 4)
                return Fail(offset, "the file ends inside a section header (truncated)");
            std::uint32_t magic;
            std::memcpy(&magic, file_.data() + offset + kBlockHeaderSize, sizeof magic);
            // swap_ is set here, before any U32 of this block, so the length below already uses
            // the new section's order.
            if (magic == kByteOrderMagic)
                swap_ = false;
            else if (magic == Swap32(kByteOrderMagic))
                swap_ = true;
            else
                return Fail(offset, "not a pcapng file: no byte-order magic in the section header");
        } else if (!sawSection_) {
            return Fail(offset, "not a pcapng file: it does not begin with a section header");
        }
        const std::size_t length = U32(offset + 4);
        // At least 12 bytes (header and trailer) and a multiple of 4; a length of 0 would
        // otherwise never advance the offset.
        if (length < kMinBlockSize || length % 4 != 0)
            return Fail(offset, "block length " + std::to_string(length) + " is not a whole block");
        if (length > left)
            return Fail(offset, "block length " + std::to_string(length) + " runs past the end of the file ("
                                    + std::to_string(left) + " bytes left; truncated)");
        // The trailer sits at offset+length-4, inside the file because length <= left.
        if (U32(offset + length - kBlockTrailerSize) != length)
            return Fail(offset, "the block's trailing length disagrees with its header");
        const std::span<const std::uint8_t> body =
            file_.subspan(offset + kBlockHeaderSize, length - kMinBlockSize);
        const std::size_t bodyAt = offset + kBlockHeaderSize;
        switch (static_cast<BlockType>(U32(offset))) {
        case BlockType::SectionHeader:
            if (body.size() < kSectionHeaderBody)
                return Fail(offset, "section header too short");
            // The major version follows the 4-byte magic; the minor version is not checked.
            if (U16(bodyAt + 4) != kMajorVersion)
                return Fail(offset, "pcapng major version " + std::to_string(U16(bodyAt + 4)) + " is not 1");
            sawSection_ = true;
            // Interface ids restart at 0 in each section.
            interfaces_.clear();
            // Section options start after the 16 fixed bytes; only comments are kept.
            if (!Options(offset, bodyAt + kSectionHeaderBody, bodyAt + body.size(),
                         [&](std::uint16_t code, std::size_t at, std::size_t length) {
                             if (code == kOptComment)
                                 capture.sectionComments.emplace_back(
                                     reinterpret_cast<const char*>(file_.data() + at), length);
                         }))
                return file_.size();
            break;
        case BlockType::InterfaceDescription:
            if (!Describe(offset, bodyAt, body.size()))
                return file_.size();
            break;
        case BlockType::EnhancedPacket:
            if (!EnhancedPacket(offset, bodyAt, body.size(), capture))
                return file_.size();
            break;
        case BlockType::SimplePacket:
            if (!SimplePacket(offset, bodyAt, body.size(), capture))
                return file_.size();
            break;
        default:
            break; // name resolution, statistics, custom blocks: nothing to replay
        }
        return offset + length;
    }

    // Options from `at` to `end`; calls `take(code, valueAt, length)` for each.
    template <typename Take>
    bool Options(std::size_t blockOffset, std::size_t at, std::size_t end, Take take)
    {
        // Needs room for a code and a length. Reaching `end` without an end marker is accepted.
        while (at + 4 <= end) {
            const std::uint16_t code = U16(at);
            const std::size_t length = U16(at + 2);
            if (code == kOptEnd)
                return true;
            // Cannot underflow because at+4 <= end. The padded value must fit: length 5 needs 8
            // bytes.
            if (PaddedTo4(length) > end - at - 4) {
                Fail(blockOffset, "an option runs past its block");
                return false;
            }
            take(code, at + 4, length);
            at += 4 + PaddedTo4(length);
        }
        return true;
    }

    bool Describe(std::size_t offset, std::size_t bodyAt, std::size_t bodySize)
    {
        if (bodySize < kInterfaceBody) {
            Fail(offset, "interface description too short");
            return false;
        }
        Interface described;
        // The link type is the first 2 bytes; the reserved field and snap length are ignored.
        described.linkType = U16(bodyAt);
        if (described.linkType != kLinkTypeIpv4 && described.linkType != kLinkTypeRaw
            && described.linkType != kLinkTypeEthernet) {
            Fail(offset, "interface " + std::to_string(interfaces_.size()) + " has link type "
                             + std::to_string(described.linkType) + ", not IPv4, raw IP or Ethernet");
            return false;
        }
        bool ok = true;
        const bool read = Options(offset, bodyAt + kInterfaceBody, bodyAt + bodySize,
                                  [&](std::uint16_t code, std::size_t at, std::size_t length) {
                                      // In if_tsresol, the high bit picks base 2 over base 10 and
                                      // the low 7 bits give the exponent. 6 gives 10^6 units per
                                      // second and 0x8A gives 2^10 = 1024.
                                      if (code != kIfTsResolution || length < 1)
                                          return;
                                      const std::uint8_t resolution = file_[at];
                                      const unsigned exponent = resolution & 0x7Fu;
                                      // Finer than a nanosecond (or 2^-30 s) has no use here.
                                      if (((resolution & 0x80u) != 0 && exponent > 30) || ((resolution & 0x80u) == 0 && exponent > 9)) {
                                          // The lambda cannot fail Options itself, so it records
                                          // the rejection in `ok` for the check below.
                                          ok = false;
                                          return;
                                      }
                                      // The caps keep units at most 10^9 or 2^30, so the loop
                                      // cannot overflow.
                                      std::uint64_t units = 1;
                                      for (unsigned i = 0; i < exponent; ++i)
                                          units *= (resolution & 0x80u) != 0 ? 2 : 10;
                                      described.unitsPerSecond = units;
                                  });
        if (!read)
            return false;
        if (!ok) {
            Fail(offset, "timestamp resolution finer than a nanosecond");
            return false;
        }
        // Added only once its options are accepted, so its index is its interface id.
        interfaces_.push_back(described);
        return true;
    }

    // Never negative; a time past the year 292277 is taken as that year.
    std::int64_t Microseconds(const Interface& described, std::uint64_t units) const
    {
        // Caps the whole seconds so that seconds * 10^6 plus a fraction below 10^6 still fits
        // int64.
        constexpr std::uint64_t kLastSecond = std::numeric_limits<std::int64_t>::max() / 1'000'000 - 1;
        const std::uint64_t seconds = std::min(units / described.unitsPerSecond, kLastSecond);
        const std::uint64_t rest = units % described.unitsPerSecond;
        // At 1024 units per second, 1536 units gives 1 s plus 512*10^6/1024 = 500000, so
        // 1,500,000. rest is below 10^9, so rest * 10^6 stays below 10^15.
        return static_cast<std::int64_t>(seconds * 1'000'000 + rest * 1'000'000 / described.unitsPerSecond);
    }

    // The packet's IPv4 bytes, link-layer header taken off; nullopt for a
    // frame that carries no IPv4 (it is left out, not refused).
    std::optional<std::span<const std::uint8_t>> Ipv4Of(const Interface& described,
                                                         std::span<const std::uint8_t> frame) const
    {
        // Raw IPv4 and raw IP frames are returned unchanged.
        if (described.linkType != kLinkTypeEthernet)
            return frame;
        if (frame.size() < kEthernetHeader)
            return std::nullopt;
        // Reads the EtherType big-endian, whatever the section's byte order.
        std::size_t at = 12;
        std::uint16_t etherType = static_cast<std::uint16_t>((frame[at] << 8) | frame[at + 1]);
        if (etherType == kEtherTypeVlan) {
            // A tagged frame needs 18 bytes before its inner EtherType can be read.
            if (frame.size() < kEthernetHeader + kVlanTag)
                return std::nullopt;
            at += kVlanTag;
            etherType = static_cast<std::uint16_t>((frame[at] << 8) | frame[at + 1]);
        }
        if (etherType != kEtherTypeIpv4)
            return std::nullopt;
        // Only one VLAN tag is stripped; a second 0x8100 fails the IPv4 test above and the frame
        // is left out.
        return frame.subspan(at + 2);
    }

    void Keep(const Interface& described, std::int64_t microseconds, std::span<const std::uint8_t> frame,
              std::size_t originalLength, std::vector<std::string> comments, Capture& capture) const
    {
        const auto ip = Ipv4Of(described, frame);
        if (!ip)
            return;
        CapturedPacket packet;
        packet.microseconds = microseconds;
        packet.data.assign(ip->begin(), ip->end());
        // The bytes taken off: 14 or 18 for Ethernet, 0 for raw links.
        const std::size_t header = frame.size() - ip->size();
        // The wire length without the link header, floored at 0; an original 60 with a 14-byte
        // header gives 46.
        packet.originalLength = originalLength > header ? originalLength - header : 0;
        packet.comments = std::move(comments);
        capture.packets.push_back(std::move(packet));
    }

    bool EnhancedPacket(std::size_t offset, std::size_t bodyAt, std::size_t bodySize, Capture& capture)
    {
        if (bodySize < kEnhancedPacketBody) {
            Fail(offset, "enhanced packet block too short");
            return false;
        }
        // An index into the current section's interfaces_.
        const std::size_t interface = U32(bodyAt);
        if (interface >= interfaces_.size()) {
            Fail(offset, "packet of interface " + std::to_string(interface) + ", which no block described");
            return false;
        }
        // The timestamp is stored as high then low 32-bit halves.
        const std::uint64_t units = (std::uint64_t{U32(bodyAt + 4)} << 32) | U32(bodyAt + 8);
        const std::size_t captured = U32(bodyAt + 12);
        const std::size_t original = U32(bodyAt + 16);
        // The captured data and its padding must fit in the body before the options, since the
        // options begin after the padding.
        if (captured > bodySize - kEnhancedPacketBody || PaddedTo4(captured) > bodySize - kEnhancedPacketBody) {
            Fail(offset, "captured length " + std::to_string(captured) + " runs past its block");
            return false;
        }
        std::vector<std::string> comments;
        const std::size_t dataAt = bodyAt + kEnhancedPacketBody;
        // Options begin after the padded data and run to the end of the body.
        const bool read = Options(offset, dataAt + PaddedTo4(captured), bodyAt + bodySize,
                                  [&](std::uint16_t code, std::size_t at, std::size_t length) {
                                      if (code == kOptComment)
                                          comments.emplace_back(reinterpret_cast<const char*>(file_.data() + at), length);
                                  });
        if (!read)
            return false;
        const Interface& described = interfaces_[interface];
        Keep(described, Microseconds(described, units), file_.subspan(dataAt, captured), original,
             std::move(comments), capture);
        return true;
    }

    bool SimplePacket(std::size_t offset, std::size_t bodyAt, std::size_t bodySize, Capture& capture)
    {
        if (bodySize < kSimplePacketBody) {
            Fail(offset, "simple packet block too short");
            return false;
        }
        if (interfaces_.empty()) {
            Fail(offset, "packet before any interface was described");
            return false;
        }
        // A simple packet holds only its original length. The captured bytes are what fits in the
        // block, so original 1500 with 100 bytes of room keeps 100, while original 3 with room 4
        // keeps 3 and leaves out the padding.
        const std::size_t original = U32(bodyAt);
        const std::size_t room = bodySize - kSimplePacketBody;
        const std::size_t captured = std::min(original, room);
        // No timestamp: it takes the last packet's.
        const std::int64_t microseconds = capture.packets.empty() ? 0 : capture.packets.back().microseconds;
        // Simple packets always belong to interface 0.
        Keep(interfaces_[0], microseconds, file_.subspan(bodyAt + kSimplePacketBody, captured), original, {},
             capture);
        return true;
    }

    std::span<const std::uint8_t> file_;
    bool swap_ = false;
    bool sawSection_ = false;
    std::vector<Interface> interfaces_;
    std::string error_;
};

} // namespace

Capture ReadPcapng(std::span<const std::uint8_t> file)
{
    return Reader(file).Read();
}

Capture ReadPcapngFile(const std::string& path)
{
    Capture capture;
    // O_CLOEXEC keeps the descriptor out of any child process started later.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat facts{};
    // fstat on the open descriptor, so the checks apply to the same file that is read.
    if (!fd || ::fstat(fd.Get(), &facts) != 0) {
        capture.error = "cannot open it: " + std::string(std::strerror(errno));
        return capture;
    }
    // Only a regular file has a size that can be trusted for the read loop below.
    if (!S_ISREG(facts.st_mode)) {
        capture.error = "not a regular file";
        return capture;
    }
    // The size is checked before anything is allocated.
    if (static_cast<std::uint64_t>(facts.st_size) > kMaxCaptureFile) {
        capture.error = "larger than " + std::to_string(kMaxCaptureFile >> 20) + " MiB";
        return capture;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(facts.st_size));
    std::size_t got = 0;
    // Retries short reads and EINTR; a 0 before st_size bytes means the file shrank. Bytes added
    // after fstat are not read.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.Get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            capture.error = n < 0 ? "cannot read it: " + std::string(std::strerror(errno)) : "it shrank while read";
            return capture;
        }
        got += static_cast<std::size_t>(n);
    }
    // The buffer stays alive through the parse, and the packets are copied out of it.
    return ReadPcapng(bytes);
}

} // namespace nicfw::pcapng
