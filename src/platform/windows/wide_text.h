#pragma once
// UTF-8 <-> the UTF-16 of the Windows API, shared by the Windows backends.
#include <windows.h>

#include <string>
#include <string_view>

namespace velmora::win {

// Ill-formed input gives an empty result.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// "<FormatMessageW text> (os error N)" for a Windows error code.
std::string error_description(DWORD code);

// The description of GetLastError(), read before anything else can change it.
std::string last_error_description();

}  // namespace velmora::win
