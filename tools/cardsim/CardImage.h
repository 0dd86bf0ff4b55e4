#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace nicfw::cardsim {

// What the first line of a stored image says: "NICFW-IMAGE version=V hwtype=T".
struct ImageHeader {
    std::string version;
    std::string hardwareType;
};

// Reads the header from the start of an image; nullopt when the first line
// is not a header. The hardware type is the rest of the line, so it may hold
// spaces.
std::optional<ImageHeader> ParseImageHeader(const std::string& firstBytes);

// Takes the bytes of one upload as they arrive: counts them, hashes them
// (SHA-256) and keeps the first line for the header.
class ImageReceiver {
public:
    ImageReceiver();
    ~ImageReceiver();
    ImageReceiver(const ImageReceiver&) = delete;
    ImageReceiver& operator=(const ImageReceiver&) = delete;

    void Add(const std::uint8_t* data, std::size_t length);
    // Ends the upload; the hex digest of everything added.
    std::string FinishSha256();
    std::size_t Size() const { return size_; }
    const std::string& Head() const { return head_; }

private:
    struct Digest;
    std::unique_ptr<Digest> digest_;
    std::size_t size_ = 0;
    std::string head_;
};

} // namespace nicfw::cardsim
