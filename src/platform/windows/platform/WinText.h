#pragma once

#include <string>

namespace nicfw {

// The core speaks UTF-8; Windows' wide calls take UTF-16.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
std::string Utf8FromWide(const wchar_t* text);
// The system's message for a Win32 or Winsock error code, in UTF-8 without
// the line end.
std::string WindowsErrorText(unsigned long error);

} // namespace nicfw
