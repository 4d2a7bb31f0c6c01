#include <windows.h>

#include "catalog/app_discovery.h"
#include "catalog/folder_walk.h"

namespace velmora {

AppFolderKind system_app_folder_kind() { return AppFolderKind::StartMenuShortcuts; }

// The volume and the file index name one folder whatever junction or link led to it.
std::optional<FolderIdentity> folder_identity(const std::filesystem::path& folder) {
  // Backup semantics are what lets CreateFileW open a folder at all.
  HANDLE handle = CreateFileW(folder.wstring().c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!ok) return std::nullopt;
  return FolderIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace velmora
