#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace nicfw {

// Diagnostics for administrators, on standard error. Failures are always
// written; debug lines (hex dumps of datagrams) only when NICFW_DEBUG is set.
// The user is told what happened by the dialogs, never by this log.
void LogFailure(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogDebug(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Byte ranges [first, second) of a dump that carry a secret.
using HiddenRange = std::pair<std::size_t, std::size_t>;

// One line: category, direction tag ("->CARD", "<-CARD") and the bytes in
// hex; the bytes of `hidden` ranges are written as "**".
void LogHexDump(const char* category, const char* direction, const std::uint8_t* data, std::size_t length,
                std::span<const HiddenRange> hidden = {});
// The same text, for tests.
std::string HexDumpText(const std::uint8_t* data, std::size_t length, std::span<const HiddenRange> hidden = {});
bool DebugLogging();
// What a file that leaves the machine holds of a secret: each byte of the
// `hidden` ranges replaced by '*', the length kept.
inline constexpr std::uint8_t kMaskedByte = '*';
void MaskHiddenBytes(std::span<std::uint8_t> bytes, std::span<const HiddenRange> hidden);

} // namespace nicfw
