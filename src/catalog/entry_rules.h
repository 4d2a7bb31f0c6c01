#pragma once
// The rules that turn one file met by the walk into an installed application, and the
// roots each rule's platform walks.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/app_entry.h"

namespace velmora {

// Reads an environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment, as UTF-8. Implemented by the platform backend.
EnvLookup process_environment();

class AppEntryRule {
 public:
  virtual ~AppEntryRule() = default;
  // `file` leads to an existing regular file; the answer is its entry, or nothing when the
  // file is not an application.
  virtual std::optional<AppEntry> entry_for(const std::filesystem::path& file) const = 0;
};

// Windows Start Menu shortcuts: "*.lnk" (extension compared without regard to ASCII case),
// named by the file stem trimmed of Unicode whitespace.
class ShortcutRule final : public AppEntryRule {
 public:
  std::optional<AppEntry> entry_for(const std::filesystem::path& file) const override;
};

// The all-users then the per-user Start Menu program folders, from "ProgramData" and
// "APPDATA"; a variable that is unset, empty or not valid Unicode gives no root.
std::vector<std::filesystem::path> shortcut_roots(const EnvLookup& env);

// Freedesktop desktop entries, read with GLib's desktop-entry support: "*.desktop" files of
// Type=Application that GLib would show on this desktop (not Hidden, not NoDisplay,
// OnlyShowIn/NotShowIn, TryExec and the program of Exec found), named by their Name in the
// user's language, trimmed of whitespace. Only regular files of a desktop entry's size are
// read, and never with a blocking open. Implemented by the platform backend.
// Whether each program an entry names was found on PATH, by the name the entry gives.
using ProgramsFound = std::unordered_map<std::string, bool>;

// A rule serves one listing: programs installed or removed meanwhile are seen by the next one.
class DesktopEntryRule final : public AppEntryRule {
 public:
  std::optional<AppEntry> entry_for(const std::filesystem::path& file) const override;

 private:
  mutable ProgramsFound programs_;
};

// $XDG_DATA_HOME/applications (default ~/.local/share/applications), then each folder of
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share) joined with "applications".
// Relative folders are ignored, as the base-directory rules require.
std::vector<std::filesystem::path> desktop_entry_roots(const EnvLookup& env);

}  // namespace velmora
