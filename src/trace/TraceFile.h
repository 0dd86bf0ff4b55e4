#pragma once

#include "platform/TraceSink.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nicfw {

// The --trace file: pcapng with one raw-IPv4 interface, one enhanced
// packet block per packet. Datagrams are written with the ends the socket
// layer saw; TCP connections as segments synthesized from what was sent and
// received (handshake at the open, FIN at each side's close, sequence
// numbers that add up), so that Wireshark's FTP and FTP-DATA dissectors
// follow them. Notes go on the next packet as comments; those left at the
// end are added to the last packet. Each block is written as it comes, so
// a run that dies leaves a file that readers take up to its last packet.
class TraceFile final : public TraceSink {
public:
    using MicrosecondClock = std::function<std::int64_t()>;

    // Creates the file at `path` (0600) and writes its header. The name is
    // taken over atomically: a temporary file in the same folder is renamed
    // onto it, so a symbolic link there is replaced, never followed. nullptr
    // with the reason in `error` when it cannot be written.
    static std::unique_ptr<TraceFile> Create(const std::string& path, std::string& error,
                                             MicrosecondClock clock = {});
    ~TraceFile() override;

    void Datagram(const sockaddr_in& from, const sockaddr_in& to, std::span<const std::uint8_t> bytes,
                  std::size_t originalLength, std::int64_t at) override;
    void StreamOpened(int fd, bool openedHere) override;
    void StreamSent(int fd, std::span<const std::uint8_t> bytes) override;
    void StreamReceived(int fd, std::span<const std::uint8_t> bytes) override;
    void StreamClosed(int fd) override;
    void Note(std::string_view text) override;

    // Puts the notes left over on the last packet; later calls write nothing.
    void Close();
    // The first write that failed, "" while every one worked.
    std::string WriteError() const;

private:
    struct Stream {
        sockaddr_in local{};
        sockaddr_in peer{};
        std::uint32_t localNext = 0;
        std::uint32_t peerNext = 0;
    };

    TraceFile(UniqueFd fd, MicrosecondClock clock);
    bool WriteHeader();
    void Packet(const std::vector<std::uint8_t>& packet, std::size_t originalLength, std::int64_t at = 0);
    void Segment(Stream& stream, bool fromHere, std::uint8_t flags, std::span<const std::uint8_t> payload);
    void Write(const std::vector<std::uint8_t>& block);
    void CloseStream(int fd);

    mutable std::mutex mutex_;
    UniqueFd fd_;
    // While one socket asks for receive times, the kernel stamps every
    // datagram as it arrives; without it, a socket that asks only for its
    // own life may get the time of its read (the kernel starts stamping
    // some time after the request). Never bound, never read.
    UniqueFd stampKeeper_;
    MicrosecondClock clock_;
    std::uint64_t offset_ = 0;
    // The last packet, kept to add the notes left at the end.
    std::uint64_t lastOffset_ = 0;
    std::int64_t lastTime_ = 0;
    std::vector<std::uint8_t> lastPacket_;
    std::size_t lastOriginalLength_ = 0;
    std::vector<std::string> lastComments_;
    std::vector<std::string> notes_;
    std::map<int, Stream> streams_;
    std::uint16_t nextId_ = 1;
    std::uint32_t nextIsn_ = 0x4E494300;
    bool closed_ = false;
    std::string writeError_;
};

} // namespace nicfw
