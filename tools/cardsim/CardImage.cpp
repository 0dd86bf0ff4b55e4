/*
 * Parses the first line of an uploaded image into a version and a hardware type, and takes the
 * bytes of one upload as they arrive, feeding them to an OpenSSL SHA-256 context while keeping the
 * first 256 bytes for that parse. An ImageReceiver gets any number of Add calls and then one
 * FinishSha256, which returns the digest as lowercase hex.
 */
#include "CardImage.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

namespace nicfw::cardsim {
namespace {

constexpr std::size_t kHeadBytes = 256;
constexpr char kMagic[] = "NICFW-IMAGE ";

} // namespace

std::optional<ImageHeader> ParseImageHeader(const std::string& firstBytes)
{
    std::string line = firstBytes.substr(0, firstBytes.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.rfind(kMagic, 0) != 0)
        return std::nullopt;
    // sizeof kMagic counts the terminating NUL, so subtracting one skips exactly the magic text
    // and its trailing space.
    const std::string rest = line.substr(sizeof kMagic - 1);
    const auto versionAt = rest.find("version=");
    const auto typeAt = rest.find(" hwtype=");
    // "version=" must come straight after the magic; the hardware type is found by its leading
    // space, so a version can never contain " hwtype=".
    if (versionAt != 0 || typeAt == std::string::npos)
        return std::nullopt;
    ImageHeader header;
    // Both offsets are eight, the length of "version=" and of " hwtype=". For "version=1.2
    // hwtype=X", typeAt is 11, the version is the 3 characters from 8 ("1.2") and the type starts
    // at 19 ("X").
    header.version = rest.substr(8, typeAt - 8);
    header.hardwareType = rest.substr(typeAt + 8);
    // An empty version ("version= hwtype=X", typeAt 8) and a version with spaces are both
    // rejected.
    if (header.version.empty() || header.version.find(' ') != std::string::npos)
        return std::nullopt;
    return header;
}

struct ImageReceiver::Digest {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Digest() { EVP_MD_CTX_free(context); }
};

ImageReceiver::ImageReceiver() : digest_(std::make_unique<Digest>())
{
    EVP_DigestInit_ex(digest_->context, EVP_sha256(), nullptr);
}

ImageReceiver::~ImageReceiver() = default;

void ImageReceiver::Add(const std::uint8_t* data, std::size_t length)
{
    EVP_DigestUpdate(digest_->context, data, length);
    size_ += length;
    // Only the first kHeadBytes of the whole upload are kept, however the bytes are split across
    // calls; the hash and the size still cover everything.
    if (head_.size() < kHeadBytes)
        head_.append(reinterpret_cast<const char*>(data), std::min(length, kHeadBytes - head_.size()));
}

std::string ImageReceiver::FinishSha256()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest_->context, digest, &length);
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

} // namespace nicfw::cardsim
