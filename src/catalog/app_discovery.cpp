#include "catalog/app_discovery.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "catalog/folder_walk.h"
#include "text/unicode.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

namespace {

// Stable, by the full Unicode lower-case form of the names compared as UTF-8 bytes.
std::vector<AppEntry> sorted_by_name(std::vector<AppEntry> found) {
  struct Keyed {
    std::string lower;
    AppEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(found.size());
  for (AppEntry& entry : found) {
    std::string lower = text::to_lower(entry.name);
    keyed.push_back({std::move(lower), std::move(entry)});
  }
  // std::string compares as unsigned bytes (char_traits<char>::lt), which for UTF-8 is
  // code-point order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return a.lower < b.lower; });
  std::vector<AppEntry> sorted;
  sorted.reserve(keyed.size());
  for (Keyed& k : keyed) sorted.push_back(std::move(k.entry));
  return sorted;
}

}  // namespace

std::vector<AppEntry> scan_installed_apps(const std::vector<fs::path>& roots,
                                          const AppEntryRule& rule) {
  std::vector<AppEntry> found;
  std::unordered_set<std::string> keys;
  // A folder reached again, from this root or another, would only repeat names already met.
  WalkedFolders walked;
  for (const fs::path& root : roots) {
    walk_folder_tree(root, [&](const fs::path& file) {
      std::optional<AppEntry> entry = rule.entry_for(file);
      if (!entry) return;
      if (!keys.insert(ascii_lower(entry->name)).second) return;
      found.push_back(std::move(*entry));
    }, walked);
  }
  return sorted_by_name(std::move(found));
}

std::vector<AppEntry> scan_desktop_entries(const std::vector<fs::path>& roots, const AppEntryRule& rule) {
  // The desktop-file ID decides which entry counts, as in GLib's own list: the first root
  // that has an ID masks it in every later root, even when its entry hides the application.
  std::unordered_set<std::string> ids;
  std::vector<fs::path> winners;
  for (const fs::path& root : roots) {
    // Each root is walked on its own: the ID is the path below that root.
    WalkedFolders walked;
    walk_folder_tree(root, [&](const fs::path& file) {
      if (file.extension() != ".desktop") return;
      std::string id = file.lexically_relative(root).generic_string();
      std::replace(id.begin(), id.end(), '/', '-');
      if (ids.insert(std::move(id)).second) winners.push_back(file);
    }, walked);
  }
  std::vector<AppEntry> found;
  std::unordered_set<std::string> names;
  // As for shortcuts: of the entries that share a name (ASCII case aside), the first the
  // walk meets stays.
  for (const fs::path& file : winners) {
    std::optional<AppEntry> entry = rule.entry_for(file);
    if (!entry || !names.insert(ascii_lower(entry->name)).second) continue;
    found.push_back(std::move(*entry));
  }
  return sorted_by_name(std::move(found));
}

std::vector<AppEntry> scan_system_apps() {
  const EnvLookup env = process_environment();
  if (system_app_folder_kind() == AppFolderKind::DesktopEntries) {
    return scan_desktop_entries(desktop_entry_roots(env), DesktopEntryRule{});
  }
  return scan_installed_apps(shortcut_roots(env), ShortcutRule{});
}

AppList AppListCache::list() {
  {
    std::lock_guard lock(mutex_);
    if (snapshot_) {
      // Whole seconds: an age of 299.9 s is still fresh, 300.0 s is not.
      const auto age =
          std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - snapshot_->stored_at);
      if (age < kFreshFor) return snapshot_->apps;
    }
  }
  AppList apps = std::make_shared<const std::vector<AppEntry>>(scan_());
  const Clock::time_point finished = clock_.now();
  std::lock_guard lock(mutex_);
  snapshot_ = Snapshot{apps, finished};
  return apps;
}

}  // namespace velmora
