#include <windows.h>

#include "catalog/entry_rules.h"
#include "platform/windows/wide_text.h"

namespace velmora {

// The wide environment block read afresh: getenv's copy is in the ANSI code page (a user name
// outside it would not survive) and does not see changes made through the Windows API.
EnvLookup process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const std::wstring wide_name = win::widen(name);
    if (wide_name.empty()) return std::nullopt;
    SetLastError(ERROR_SUCCESS);
    const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (needed == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    std::wstring value(needed, L'\0');
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
    if (n >= needed) return std::nullopt;
    value.resize(n);
    // A value that is not valid UTF-16 becomes invalid UTF-8, which the callers refuse.
    if (!value.empty()) {
      std::string utf8 = win::narrow(value);
      if (utf8.empty()) return std::string("\xFF");
      return utf8;
    }
    return std::string();
  };
}

}  // namespace velmora
