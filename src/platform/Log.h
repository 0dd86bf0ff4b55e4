#pragma once

#include <cstddef>
#include <cstdint>

namespace nicfw {

// Diagnostics for administrators, on standard error. Failures are always
// written; debug lines (hex dumps of datagrams) only when NICFW_DEBUG is set.
// The user is told what happened by the dialogs, never by this log.
void LogFailure(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogDebug(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
// One line: category, direction tag ("->CARD", "<-CARD") and the bytes in hex.
void LogHexDump(const char* category, const char* direction, const std::uint8_t* data, std::size_t length);
bool DebugLogging();

} // namespace nicfw
