/*
 * Writes log lines to standard error with a "nicfw level [category]" prefix, and renders hex dumps
 * whose hidden ranges are starred out. Debug lines and dumps depend on DebugLogging, and failures
 * are always written.
 */
#include "platform/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace nicfw {
namespace {

void Write(const char* level, const char* category, const char* format, va_list args)
{
    char text[512];
    // Messages longer than 511 bytes are cut, and vsnprintf always ends the buffer with a zero.
    std::vsnprintf(text, sizeof text, format, args);
    std::fprintf(stderr, "nicfw %s [%s] %s\n", level, category, text);
}

} // namespace

bool DebugLogging()
{
    // The static reads NICFW_DEBUG once, so setting or clearing it later in the run changes
    // nothing.
    static const bool enabled = std::getenv("NICFW_DEBUG") != nullptr;
    return enabled;
}

void LogFailure(const char* category, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Write("error", category, format, args);
    va_end(args);
}

void LogDebug(const char* category, const char* format, ...)
{
    if (!DebugLogging())
        return;
    va_list args;
    va_start(args, format);
    Write("debug", category, format, args);
    va_end(args);
}

std::string HexDumpText(const std::uint8_t* data, std::size_t length, std::span<const HiddenRange> hidden)
{
    std::string hex;
    hex.reserve(length * 3);
    static const char digits[] = "0123456789abcdef";
    // Each byte takes three characters (high nibble, low nibble, space), so 0x0A 0xFF gives "0a ff
    // " with a trailing space; a byte in any hidden range gives "** ".
    for (std::size_t i = 0; i < length; ++i) {
        bool secret = false;
        for (const HiddenRange& range : hidden)
            secret = secret || (i >= range.first && i < range.second);
        hex += secret ? '*' : digits[data[i] >> 4];
        hex += secret ? '*' : digits[data[i] & 0xF];
        hex += ' ';
    }
    return hex;
}

void MaskHiddenBytes(std::span<std::uint8_t> bytes, std::span<const HiddenRange> hidden)
{
    for (const HiddenRange& range : hidden) {
        // A range reaching past the buffer stops at its end; an empty or inverted range masks
        // nothing.
        for (std::size_t i = range.first; i < range.second && i < bytes.size(); ++i)
            bytes[i] = kMaskedByte;
    }
}

void LogHexDump(const char* category, const char* direction, const std::uint8_t* data, std::size_t length,
                std::span<const HiddenRange> hidden)
{
    // The check comes first, so the dump text is never built while debugging is off.
    if (!DebugLogging())
        return;
    const std::string hex = HexDumpText(data, length, hidden);
    std::fprintf(stderr, "nicfw debug [%s] %s %zu bytes: %s\n", category, direction, length, hex.c_str());
}

} // namespace nicfw
