#include "catalog/app_discovery.h"
#include "catalog/entry_rules.h"
#include "catalog/folder_walk.h"
#include "platform/linux/desktop_entry_file.h"
#include "text/unicode.h"

namespace velmora {

// Linux lists the freedesktop application entries in place of Start Menu shortcuts.
AppFolderKind system_app_folder_kind() { return AppFolderKind::DesktopEntries; }

std::optional<AppEntry> DesktopEntryRule::entry_for(const std::filesystem::path& file) const {
  if (file.extension() != ".desktop" || file.stem().empty()) return std::nullopt;
  const std::optional<DesktopEntry> entry = read_application_entry(file, &programs_);
  // Hidden entries only mask others.
  if (!entry || !shown_on_this_desktop(*entry)) return std::nullopt;
  if (!text::is_valid_utf8(entry->name)) return std::nullopt;
  const std::string_view trimmed = text::trim_white_space(entry->name);
  if (trimmed.empty()) return std::nullopt;
  return AppEntry{std::string(trimmed), path_text(file)};
}

}  // namespace velmora
