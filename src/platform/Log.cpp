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
    std::vsnprintf(text, sizeof text, format, args);
    std::fprintf(stderr, "nicfw %s [%s] %s\n", level, category, text);
}

} // namespace

bool DebugLogging()
{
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

void LogHexDump(const char* category, const char* direction, const std::uint8_t* data, std::size_t length)
{
    if (!DebugLogging())
        return;
    std::string hex;
    hex.reserve(length * 3);
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 0xF];
        hex += ' ';
    }
    std::fprintf(stderr, "nicfw debug [%s] %s %zu bytes: %s\n", category, direction, length, hex.c_str());
}

} // namespace nicfw
