/*
 * Turns the session's texts into words, addresses and numbers, accepting only spellings that read
 * back exactly as the same values would be written.
 */
#include "netadmin/Words.h"

#include <charconv>
#include <string>

namespace nicfw::netadmin {

std::optional<std::vector<std::string_view>> SplitWords(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t start = 0;
    // Runs one past the end so that the last word is flushed there. An empty line therefore hits i
    // == start at once and fails, and bytes from 0x80 up fail whether char is signed or not.
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] != ' ') {
            if (line[i] < 0x21 || line[i] > 0x7e)
                return std::nullopt;
            continue;
        }
        if (i == start)
            return std::nullopt; // an empty word
        words.push_back(line.substr(start, i - start));
        start = i + 1;
    }
    return words;
}

std::optional<Ipv4Bytes> ParseAddressWord(std::string_view word)
{
    const std::string text(word);
    const std::optional<Ipv4Bytes> address = ParseIpv4(text.c_str());
    if (!address || Ipv4Text(*address) != text)
        return std::nullopt;
    return address;
}

std::optional<std::uint32_t> ParseNumberWord(std::string_view word)
{
    if (word.empty() || word.size() > 10 || (word.size() > 1 && word.front() == '0'))
        return std::nullopt;
    std::uint32_t value = 0;
    // The length check lets 4294967296 through; from_chars then reports it as out of range.
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

} // namespace nicfw::netadmin
