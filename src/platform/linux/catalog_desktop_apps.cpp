#include "catalog/app_discovery.h"

namespace velmora {

// Linux lists the freedesktop application entries in place of Start Menu shortcuts.
AppFolderKind system_app_folder_kind() { return AppFolderKind::DesktopEntries; }

}  // namespace velmora
