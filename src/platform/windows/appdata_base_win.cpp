#include <windows.h>

#include <string>

#include "appdata/app_data.h"

namespace velmora {

// Read as UTF-16 from the environment block: the ANSI copy would mangle a user name outside
// the code page.
std::filesystem::path app_data_base() {
  const DWORD needed = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
  if (needed > 1) {
    std::wstring value(needed, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"APPDATA", value.data(), needed);
    if (n > 0 && n < needed) {
      value.resize(n);
      return std::filesystem::path(value);
    }
  }
  return ".";
}

}  // namespace velmora
