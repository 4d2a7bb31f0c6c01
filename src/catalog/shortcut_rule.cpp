#include "catalog/entry_rules.h"
#include "catalog/folder_walk.h"
#include "text/unicode.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<AppEntry> ShortcutRule::entry_for(const fs::path& file) const {
  // The file name's own bytes; a name the platform cannot spell in UTF-8 fails the
  // validity checks below rather than being repaired.
  const std::string name = [&] {
    try {
      const std::u8string u8 = file.filename().u8string();
      return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
    } catch (...) {
      return std::string("\xFF");
    }
  }();
  const size_t dot = name.rfind('.');
  // A leading dot alone starts a hidden name, not an extension: ".lnk" has none.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  const std::string_view stem = std::string_view(name).substr(0, dot);
  if (!text::is_valid_utf8(extension) || !equals_ascii_case_insensitive(extension, "lnk")) {
    return std::nullopt;
  }
  if (!text::is_valid_utf8(stem)) return std::nullopt;
  const std::string_view trimmed = text::trim_white_space(stem);
  if (trimmed.empty()) return std::nullopt;
  return AppEntry{std::string(trimmed), path_text(file)};
}

std::vector<fs::path> shortcut_roots(const EnvLookup& env) {
  std::vector<fs::path> roots;
  for (const char* variable : {"ProgramData", "APPDATA"}) {
    const std::optional<std::string> base = env(variable);
    if (!base || base->empty() || !text::is_valid_utf8(*base)) continue;
    roots.push_back(fs::path(*base) / "Microsoft" / "Windows" / "Start Menu" / "Programs");
  }
  return roots;
}

}  // namespace velmora
