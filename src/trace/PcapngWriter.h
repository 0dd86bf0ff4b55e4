#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nicfw::pcapng {

// Whole blocks as bytes, in the byte order of this host (the section header
// tells readers which). Pure functions: the file is TraceFile's.
// With `comments`, one opt_comment each (notes of a run that sent nothing).
std::vector<std::uint8_t> SectionHeaderBlock(std::string_view application, const std::vector<std::string>& comments = {});
// One interface of `linkType` whose timestamps count microseconds.
std::vector<std::uint8_t> InterfaceDescriptionBlock(std::uint16_t linkType, std::string_view name);
// A packet of interface 0 at `microseconds` since the epoch, with one
// opt_comment per comment. `originalLength` is at least data.size().
std::vector<std::uint8_t> EnhancedPacketBlock(std::int64_t microseconds, std::span<const std::uint8_t> data,
                                              std::size_t originalLength, const std::vector<std::string>& comments);

} // namespace nicfw::pcapng
