#include <fstream>

#include "catalog/entry_rules.h"
#include "catalog/folder_walk.h"
#include "text/unicode.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// Desktop entries are a few kilobytes; anything far larger is not one, and reading it
// whole would stall the window's thread.
constexpr size_t kMaxDesktopEntryBytes = 256 * 1024;

std::string_view trim_ascii_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The escapes a desktop entry's string values may hold.
std::string unescape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    switch (value[++i]) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      default:
        out.push_back('\\');
        out.push_back(value[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> desktop_entry_name(std::string_view text_in) {
  bool in_entry_group = false;
  std::optional<std::string> type, name, no_display, hidden;
  size_t pos = 0;
  while (pos < text_in.size()) {
    size_t end = text_in.find('\n', pos);
    if (end == std::string_view::npos) end = text_in.size();
    std::string_view line = trim_ascii_blanks(text_in.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry_group) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_ascii_blanks(line.substr(0, eq));
    const std::string value = unescape(trim_ascii_blanks(line.substr(eq + 1)));
    // A repeated key takes its last value, as GLib's reader (which launches the entry) does.
    if (key == "Type") type = value;
    else if (key == "Name") name = value;
    else if (key == "NoDisplay") no_display = value;
    else if (key == "Hidden") hidden = value;
  }
  if (type != "Application" || no_display == "true" || hidden == "true" || !name) {
    return std::nullopt;
  }
  if (!text::is_valid_utf8(*name)) return std::nullopt;
  const std::string_view trimmed = text::trim_white_space(*name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<AppEntry> DesktopEntryRule::entry_for(const fs::path& file) const {
  if (file.extension() != ".desktop" || file.stem().empty()) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string contents;
  char chunk[16 * 1024];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    contents.append(chunk, static_cast<size_t>(in.gcount()));
    if (contents.size() > kMaxDesktopEntryBytes) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  std::optional<std::string> name = desktop_entry_name(contents);
  if (!name) return std::nullopt;
  return AppEntry{std::move(*name), path_text(file)};
}

std::vector<fs::path> desktop_entry_roots(const EnvLookup& env) {
  auto usable = [](const std::optional<std::string>& v) {
    return v && !v->empty() && text::is_valid_utf8(*v);
  };
  std::vector<fs::path> roots;
  const std::optional<std::string> data_home = env("XDG_DATA_HOME");
  if (usable(data_home) && fs::path(*data_home).is_absolute()) {
    roots.push_back(fs::path(*data_home) / "applications");
  } else if (const std::optional<std::string> home = env("HOME"); usable(home)) {
    roots.push_back(fs::path(*home) / ".local" / "share" / "applications");
  }
  std::optional<std::string> data_dirs = env("XDG_DATA_DIRS");
  if (!usable(data_dirs)) data_dirs = "/usr/local/share:/usr/share";
  std::string_view rest = *data_dirs;
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && fs::path(dir).is_absolute()) roots.push_back(fs::path(dir) / "applications");
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return roots;
}

}  // namespace velmora
