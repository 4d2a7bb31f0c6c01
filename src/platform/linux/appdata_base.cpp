#include <cstdlib>
#include <string>

#include "appdata/app_data.h"
#include "text/unicode.h"

namespace velmora {
namespace {

// A variable counts only when it is set, not empty and valid Unicode.
const char* usable_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !text::is_valid_utf8(value)) return nullptr;
  return value;
}

}  // namespace

// "APPDATA" keeps its meaning where it is set; otherwise the XDG configuration folder.
std::filesystem::path app_data_base() {
  if (const char* appdata = usable_env("APPDATA")) return appdata;
  if (const char* xdg = usable_env("XDG_CONFIG_HOME")) return xdg;
  if (const char* home = usable_env("HOME")) return std::filesystem::path(home) / ".config";
  return ".";
}

}  // namespace velmora
