#include "catalog/icon_cache.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "appdata/app_data.h"
#include "appdata/atomic_write.h"
#include "text/unicode.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kIconFolderName = "icon-cache";

std::string data_url(std::string_view png) {
  return "data:image/png;base64," + base64_encode(png);
}

// The whole file, or nothing when it is missing, not a regular file, unreadable or empty:
// an empty file is what an interrupted write leaves, and is extracted again.
std::optional<std::string> read_cached(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(file, ec)) || ec) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad() || bytes.empty()) return std::nullopt;
  return bytes;
}

}  // namespace

fs::path default_icon_cache_folder() {
  return app_data_base() / std::string(kAppFolderName) / std::string(kIconFolderName);
}

fs::path IconCache::file_for(std::string_view path) const {
  return folder_ / (sha256_hex(path) + ".png");
}

std::optional<std::string> IconCache::icon_data_url(const std::string& path) {
  if (text::is_blank(path)) return std::nullopt;
  const fs::path file = file_for(path);
  std::error_code ec;
  // A folder that cannot be made only means the icon is extracted again next time.
  fs::create_directories(folder_, ec);
  if (std::optional<std::string> cached = read_cached(file)) return data_url(*cached);

  const std::optional<IconBitmap> image = source_.icon_for(path);
  if (!image) return std::nullopt;
  const std::optional<std::string> png = encode_png(*image);
  if (!png) return std::nullopt;
  // Written whole or not at all, so a reader never takes a torn file for an icon.
  (void)write_file_atomically(file, *png);
  return data_url(*png);
}

std::vector<AppIcon> IconCache::icons(const std::vector<std::string>& paths) {
  std::vector<AppIcon> answers;
  const std::size_t count = std::min(paths.size(), kMaxBatch);
  answers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    answers.push_back(AppIcon{paths[i], icon_data_url(paths[i])});
  }
  return answers;
}

}  // namespace velmora
