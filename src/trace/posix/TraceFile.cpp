#include "trace/TraceFile.h"

#include "trace/Ipv4Packet.h"
#include "trace/PcapngFormat.h"
#include "trace/PcapngWriter.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace nicfw {
namespace {

constexpr char kApplication[] = "nicfw 1.0";
constexpr char kInterfaceName[] = "nicfw sockets";

std::int64_t SystemMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1000;
}

bool EndsOf(int fd, sockaddr_in& local, sockaddr_in& peer)
{
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
        return false;
    length = sizeof peer;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET;
}

} // namespace

std::unique_ptr<TraceFile> TraceFile::Create(const std::string& path, std::string& error, MicrosecondClock clock)
{
    if (path.empty()) {
        error = "no file name";
        return nullptr;
    }
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkostemp creates the file with O_EXCL and mode 0600.
    UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        error = std::string(std::strerror(errno));
        return nullptr;
    }
    std::unique_ptr<TraceFile> file(new TraceFile(std::move(fd), clock ? std::move(clock) : SystemMicroseconds));
    // rename() replaces whatever has the name, a symbolic link included, without following it.
    if (!file->WriteHeader() || std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = file->writeError_.empty() ? std::string(std::strerror(errno)) : file->writeError_;
        ::unlink(temporary.c_str());
        return nullptr;
    }
    return file;
}

TraceFile::TraceFile(UniqueFd fd, MicrosecondClock clock)
    : fd_(std::move(fd)), stampKeeper_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), clock_(std::move(clock))
{
    const int on = 1;
    if (stampKeeper_)
        ::setsockopt(stampKeeper_.Get(), SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
}

TraceFile::~TraceFile()
{
    Close();
}

bool TraceFile::WriteHeader()
{
    Write(pcapng::SectionHeaderBlock(kApplication));
    Write(pcapng::InterfaceDescriptionBlock(pcapng::kLinkTypeIpv4, kInterfaceName));
    return writeError_.empty();
}

void TraceFile::Write(const std::vector<std::uint8_t>& block)
{
    if (!writeError_.empty())
        return;
    std::size_t done = 0;
    while (done < block.size()) {
        const ssize_t n = ::pwrite(fd_.Get(), block.data() + done, block.size() - done,
                                   static_cast<off_t>(offset_ + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            writeError_ = n < 0 ? std::strerror(errno) : "nothing written";
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    offset_ += block.size();
}

void TraceFile::Packet(const std::vector<std::uint8_t>& packet, std::size_t originalLength, std::int64_t at)
{
    if (closed_)
        return;
    const std::int64_t now = at != 0 ? at : clock_();
    std::vector<std::string> comments = std::move(notes_);
    notes_.clear();
    lastOffset_ = offset_;
    Write(pcapng::EnhancedPacketBlock(now, packet, originalLength, comments));
    lastTime_ = now;
    lastPacket_ = packet;
    lastOriginalLength_ = originalLength;
    lastComments_ = std::move(comments);
}

void TraceFile::Datagram(const sockaddr_in& from, const sockaddr_in& to, std::span<const std::uint8_t> bytes,
                         std::size_t originalLength, std::int64_t at)
{
    const std::lock_guard lock(mutex_);
    const std::vector<std::uint8_t> packet = trace::BuildUdpPacket(from, to, bytes, originalLength, nextId_++);
    const std::size_t wire = trace::kIpv4HeaderSize + trace::kUdpHeaderSize
        + std::min(std::max(originalLength, bytes.size()), trace::kMaxUdpPayload);
    Packet(packet, wire, at);
}

void TraceFile::Segment(Stream& stream, bool fromHere, std::uint8_t flags, std::span<const std::uint8_t> payload)
{
    trace::TcpHeader header;
    header.flags = flags;
    header.seq = fromHere ? stream.localNext : stream.peerNext;
    header.ack = fromHere ? stream.peerNext : stream.localNext;
    const sockaddr_in& from = fromHere ? stream.local : stream.peer;
    const sockaddr_in& to = fromHere ? stream.peer : stream.local;
    const std::vector<std::uint8_t> packet = trace::BuildTcpPacket(from, to, header, payload, nextId_++);
    Packet(packet, packet.size());
    std::uint32_t& next = fromHere ? stream.localNext : stream.peerNext;
    next += static_cast<std::uint32_t>(payload.size()) + ((flags & (trace::kTcpSyn | trace::kTcpFin)) != 0 ? 1 : 0);
}

void TraceFile::StreamOpened(int fd, bool openedHere)
{
    const std::lock_guard lock(mutex_);
    CloseStream(fd); // a descriptor number used again
    Stream stream;
    if (!EndsOf(fd, stream.local, stream.peer))
        return;
    stream.localNext = nextIsn_;
    stream.peerNext = nextIsn_ + 0x01000000u;
    nextIsn_ += 0x00100000u;
    if (openedHere) {
        Segment(stream, true, trace::kTcpSyn, {});
        // The SYN-ACK acknowledges the SYN before this host's ACK is written.
        Segment(stream, false, trace::kTcpSyn | trace::kTcpAck, {});
        Segment(stream, true, trace::kTcpAck, {});
    } else {
        Segment(stream, false, trace::kTcpSyn, {});
        Segment(stream, true, trace::kTcpSyn | trace::kTcpAck, {});
        Segment(stream, false, trace::kTcpAck, {});
    }
    streams_[fd] = stream;
}

void TraceFile::StreamSent(int fd, std::span<const std::uint8_t> bytes)
{
    const std::lock_guard lock(mutex_);
    const auto found = streams_.find(fd);
    if (found == streams_.end())
        return;
    for (std::size_t at = 0; at < bytes.size(); at += trace::kTcpSegmentPayload)
        Segment(found->second, true, trace::kTcpPsh | trace::kTcpAck,
                bytes.subspan(at, std::min(trace::kTcpSegmentPayload, bytes.size() - at)));
}

void TraceFile::StreamReceived(int fd, std::span<const std::uint8_t> bytes)
{
    const std::lock_guard lock(mutex_);
    const auto found = streams_.find(fd);
    if (found == streams_.end())
        return;
    if (bytes.empty()) {
        Segment(found->second, false, trace::kTcpFin | trace::kTcpAck, {});
        return;
    }
    for (std::size_t at = 0; at < bytes.size(); at += trace::kTcpSegmentPayload)
        Segment(found->second, false, trace::kTcpPsh | trace::kTcpAck,
                bytes.subspan(at, std::min(trace::kTcpSegmentPayload, bytes.size() - at)));
}

void TraceFile::StreamClosed(int fd)
{
    const std::lock_guard lock(mutex_);
    CloseStream(fd);
}

void TraceFile::CloseStream(int fd)
{
    const auto found = streams_.find(fd);
    if (found == streams_.end())
        return;
    Segment(found->second, true, trace::kTcpFin | trace::kTcpAck, {});
    streams_.erase(found);
}

void TraceFile::Note(std::string_view text)
{
    const std::lock_guard lock(mutex_);
    if (!closed_)
        notes_.emplace_back(text);
}

void TraceFile::Close()
{
    const std::lock_guard lock(mutex_);
    if (closed_)
        return;
    // Connections still open end here, as the process closes them.
    while (!streams_.empty())
        CloseStream(streams_.begin()->first);
    closed_ = true;
    if (notes_.empty())
        return;
    // The last block is written again with the notes that no packet
    // followed; without any packet, the section header takes them.
    std::vector<std::string> comments = lastComments_;
    comments.insert(comments.end(), notes_.begin(), notes_.end());
    notes_.clear();
    const std::uint64_t from = lastPacket_.empty() ? 0 : lastOffset_;
    if (::ftruncate(fd_.Get(), static_cast<off_t>(from)) != 0 && writeError_.empty())
        writeError_ = std::strerror(errno);
    offset_ = from;
    if (lastPacket_.empty()) {
        Write(pcapng::SectionHeaderBlock(kApplication, comments));
        Write(pcapng::InterfaceDescriptionBlock(pcapng::kLinkTypeIpv4, kInterfaceName));
        return;
    }
    Write(pcapng::EnhancedPacketBlock(lastTime_, lastPacket_, lastOriginalLength_, comments));
}

std::string TraceFile::WriteError() const
{
    const std::lock_guard lock(mutex_);
    return writeError_;
}

} // namespace nicfw
