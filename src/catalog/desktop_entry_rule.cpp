/*
 * Builds the ordered list of folders for scan_desktop_entries, where an earlier root masks the IDs
 * of later ones, so the user's own folder goes in ahead of the shared ones.
 */
#include "catalog/entry_rules.h"
#include "text/unicode.h"

namespace velmora {
namespace fs = std::filesystem;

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
    // For "/a::b:/c" the pieces are "/a", "", "b" and "/c"; the empty and the relative one are
    // dropped, and npos marks the last piece.
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && fs::path(dir).is_absolute()) roots.push_back(fs::path(dir) / "applications");
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return roots;
}

}  // namespace velmora
