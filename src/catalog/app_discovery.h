#pragma once
// The list of installed applications and its 300-second snapshot.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "catalog/app_entry.h"
#include "catalog/entry_rules.h"
#include "common/clock.h"

namespace velmora {

// Walks the roots in order and applies the rule to every file met. Names equal after
// lowering ASCII letters are one application, and the first one met stays. The answer is
// sorted, stably, by the full Unicode lower-case form of the names compared as UTF-8 bytes.
std::vector<AppEntry> scan_installed_apps(const std::vector<std::filesystem::path>& roots,
                                          const AppEntryRule& rule);

// Freedesktop desktop entries the way GLib lists installed applications: the "*.desktop"
// files below each root (sub-folders too), by desktop-file ID (the path below the root with
// "/" as "-"). An ID found in an earlier root masks it in the later ones, whatever that entry
// says. The rule reads the files that win; of those that share a name (equal after lowering
// ASCII letters) the first met stays. Sorted like scan_installed_apps.
std::vector<AppEntry> scan_desktop_entries(const std::vector<std::filesystem::path>& roots,
                                           const AppEntryRule& rule);

// Which kind of application folders this platform has. Implemented by the platform backend.
enum class AppFolderKind { StartMenuShortcuts, DesktopEntries };
AppFolderKind system_app_folder_kind();

// The scan of this platform's own application folders, from the process environment.
std::vector<AppEntry> scan_system_apps();

// A list handed out by the cache. It is never changed once made, so sharing it is as good
// as a copy, and nobody holds the lock while using it.
using AppList = std::shared_ptr<const std::vector<AppEntry>>;

// A snapshot answered for 300 seconds. The lock is held only to look at and replace the
// snapshot, never during a scan; overlapping callers may both scan, and the last to store
// wins.
class AppListCache {
 public:
  using Scanner = std::function<std::vector<AppEntry>()>;
  static constexpr std::chrono::seconds kFreshFor{300};

  AppListCache(Clock& clock, Scanner scan) : clock_(clock), scan_(std::move(scan)) {}
  AppListCache(const AppListCache&) = delete;
  AppListCache& operator=(const AppListCache&) = delete;

  // Never null.
  AppList list();

 private:
  struct Snapshot {
    AppList apps;
    Clock::time_point stored_at;
  };

  Clock& clock_;
  Scanner scan_;
  std::mutex mutex_;
  std::optional<Snapshot> snapshot_;
};

}  // namespace velmora
