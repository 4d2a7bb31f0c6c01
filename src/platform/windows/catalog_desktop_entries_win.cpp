#include "catalog/entry_rules.h"

namespace velmora {

// Windows has Start Menu shortcuts, not desktop entries: no file is one.
std::optional<AppEntry> DesktopEntryRule::entry_for(const std::filesystem::path&) const { return std::nullopt; }

}  // namespace velmora
