/*
 * Reads the administrator's allowed address ranges. ParsePrefix checks one "A.B.C.D/N", and
 * ParseAllowLines applies it line by line, collecting prefixes and numbered problems.
 * ReadAllowFile opens the file through its folder without following links. It accepts the file
 * only when root owns both the folder and the file and neither is writable by group or others. A
 * refusal gives no prefixes and one problem line; a missing folder or file gives nothing at all.
 */
#include "netadmin/AllowedRanges.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace nicfw::netadmin {
namespace {

// The cap is checked against st_size and also sizes the read buffer.
constexpr std::size_t kMaxFile = 64 * 1024;

// "A.B.C.D/N" with the host bits clear.
std::optional<Prefix> ParsePrefix(std::string_view text)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string address(text.substr(0, slash));
    const std::string_view length = text.substr(slash + 1);
    Prefix prefix;
    const std::optional<Ipv4Bytes> network = ParseIpv4(address.c_str());
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), prefix.length);
    // The address must round-trip through Ipv4Text. The length must be all digits, with no leading
    // zero ("08" is refused), from 0 to 32; from_chars takes a '-', which the < 0 test catches.
    if (!network || Ipv4Text(*network) != address || error != std::errc() || end != length.data() + length.size()
        || length.empty() || (length.size() > 1 && length.front() == '0') || prefix.length < 0
        || prefix.length > 32)
        return std::nullopt;
    prefix.network = *network;
    for (int bit = prefix.length; bit < 32; ++bit) {
        if (prefix.network[bit / 8] & (0x80 >> (bit % 8)))
            return std::nullopt;
    }
    return prefix;
}

bool SafeOwner(const struct stat& info)
{
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

bool Prefix::Contains(const Ipv4Bytes& address) const
{
    for (int bit = 0; bit < length; ++bit) {
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
        if ((address[bit / 8] & mask) != (network[bit / 8] & mask))
            return false;
    }
    return true;
}

std::string Prefix::Text() const
{
    return Ipv4Text(network) + "/" + std::to_string(length);
}

const std::vector<Prefix>& DefaultRanges()
{
    // The three private ranges and link-local, in that order.
    static const std::vector<Prefix> kRanges = {
        {{10, 0, 0, 0}, 8}, {{172, 16, 0, 0}, 12}, {{192, 168, 0, 0}, 16}, {{169, 254, 0, 0}, 16}};
    return kRanges;
}

AllowLines ParseAllowLines(std::string_view text)
{
    AllowLines result;
    int number = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // A last line with no newline is still read, and a final newline leaves the text empty, so
        // it adds no extra line.
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        ++number;
        // Stripping '\r' lets files with CRLF line ends parse.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#')
            continue;
        constexpr std::string_view kAllow = "allow ";
        std::optional<Prefix> prefix;
        // Exactly one space must follow "allow". With two spaces, the address keeps a leading
        // space, inet_pton refuses it, and the line becomes a problem.
        if (line.starts_with(kAllow))
            prefix = ParsePrefix(line.substr(kAllow.size()));
        if (prefix)
            result.prefixes.push_back(*prefix);
        else
            result.problems.push_back("line " + std::to_string(number)
                                      + " ignored: not \"allow A.B.C.D/N\" with the network address");
    }
    return result;
}

AllowLines ReadAllowFile(const std::string& folder, const std::string& name)
{
    const std::string path = folder + "/" + name;
    const auto ignored = [&](const std::string& why) {
        AllowLines result;
        result.problems.push_back(path + " ignored: " + why);
        return result;
    };
    // O_NOFOLLOW refuses a symbolic link as the folder. The file is then opened with openat on
    // this descriptor, so it is looked up in the very folder that was checked.
    UniqueFd directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory)
        return errno == ENOENT ? AllowLines{} : ignored(folder + ": " + std::strerror(errno));
    struct stat info {};
    if (fstat(directory.Get(), &info) != 0 || !SafeOwner(info))
        return ignored(folder + " is not root's alone (chown root " + folder + "; chmod go-w " + folder + ")");
    // O_NONBLOCK keeps the open of a FIFO from blocking before the S_ISREG test refuses it.
    UniqueFd file(openat(directory.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file)
        return errno == ENOENT ? AllowLines{} : ignored(std::strerror(errno));
    if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return ignored("not a regular file");
    if (!SafeOwner(info))
        return ignored("not root's alone (chown root " + path + "; chmod go-w " + path + ")");
    if (static_cast<std::size_t>(info.st_size) > kMaxFile)
        return ignored("larger than 64 KiB");
    // Reads until end of file or until the 64 KiB buffer is full, so a file that grew after fstat
    // is cut at the cap.
    std::string text(kMaxFile, '\0');
    std::size_t done = 0;
    for (;;) {
        const ssize_t got = read(file.Get(), text.data() + done, text.size() - done);
        // A read interrupted by a signal is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return ignored(std::strerror(errno));
        if (got == 0 || done + static_cast<std::size_t>(got) == text.size()) {
            done += static_cast<std::size_t>(got);
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    text.resize(done);
    AllowLines result = ParseAllowLines(text);
    for (std::string& problem : result.problems)
        problem = path + " " + problem;
    return result;
}

} // namespace nicfw::netadmin
