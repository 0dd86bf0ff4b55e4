#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace nicfw {

// The text in a fixed-size field: up to its first zero byte, or the whole
// field when it lacks one.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N])
{
    return {field, strnlen(field, N)};
}

// Copies a field's text into another field, cut to fit its terminator; the
// rest of the target is zero-filled.
template <std::size_t N, std::size_t M>
void CopyText(char (&to)[N], const char (&from)[M])
{
    const std::string_view text = FieldText(from).substr(0, N - 1);
    std::memcpy(to, text.data(), text.size());
    std::memset(to + text.size(), 0, N - text.size());
}

} // namespace nicfw
