#include <windows.h>

#include <string>

#include "appdata/app_data.h"
#include "platform/windows/wide_text.h"
#include "text/unicode.h"

namespace velmora {

std::string os_error_message(int code) {
  wchar_t* buffer = nullptr;
  // The system's language, not a fixed one: the text is for the user who reads the log.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (n > 0 && buffer != nullptr) message = win::narrow(std::wstring_view(buffer, n));
  if (buffer != nullptr) LocalFree(buffer);
  if (message.empty()) return "Unknown error " + std::to_string(code);
  return std::string(text::trim_white_space(message));
}

std::string os_error_description(int code) {
  return os_error_message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace velmora
