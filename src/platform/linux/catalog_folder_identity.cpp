#include <sys/stat.h>

#include "catalog/folder_walk.h"

namespace velmora {

std::optional<FolderIdentity> folder_identity(const std::filesystem::path& folder) {
  struct stat st {};
  // stat, not lstat: a link is identified by the folder it leads to.
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  return FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace velmora
