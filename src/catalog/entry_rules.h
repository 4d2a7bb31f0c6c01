#pragma once
// The rules that turn one file met by the walk into an installed application, and the
// roots each rule's platform walks.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/app_entry.h"

namespace velmora {

// Reads an environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment.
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

// Freedesktop desktop entries: "*.desktop" files of Type=Application that are neither
// NoDisplay nor Hidden, named by their (unlocalised) Name trimmed of whitespace.
class DesktopEntryRule final : public AppEntryRule {
 public:
  std::optional<AppEntry> entry_for(const std::filesystem::path& file) const override;
};

// The name a desktop entry's text gives the application, or nothing when the text does not
// describe a shown application.
std::optional<std::string> desktop_entry_name(std::string_view key_file_text);

// $XDG_DATA_HOME/applications (default ~/.local/share/applications), then each folder of
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share) joined with "applications".
// Relative folders are ignored, as the base-directory rules require.
std::vector<std::filesystem::path> desktop_entry_roots(const EnvLookup& env);

}  // namespace velmora
