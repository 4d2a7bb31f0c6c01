#include <system_error>

#include "appdata/app_data.h"

namespace velmora {

std::filesystem::path app_data_dir() {
  std::filesystem::path dir = app_data_base() / std::filesystem::path(std::u8string(
      reinterpret_cast<const char8_t*>(kAppFolderName.data()), kAppFolderName.size()));
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace velmora
