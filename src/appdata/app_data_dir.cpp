#include <system_error>

#include "appdata/app_data.h"

namespace velmora {

std::filesystem::path app_data_dir() {
  std::filesystem::path dir = app_data_base() / std::filesystem::path(std::u8string(
      reinterpret_cast<const char8_t*>(kAppFolderName.data()), kAppFolderName.size()));
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    // The folder holds the layout, whose print texts can be passwords: the owner's alone.
    if (std::filesystem::create_directory(dir, ec)) {
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
    }
  }
  return dir;
}

}  // namespace velmora
