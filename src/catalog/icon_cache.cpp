#include "catalog/icon_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "appdata/app_data.h"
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

// Unique within the process and, by the random part, across processes.
std::string temporary_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t process_mark = std::random_device{}();
  return ".tmp-" + std::to_string(process_mark) + "-" + std::to_string(counter++);
}

}  // namespace

void write_icon_file(const fs::path& file, std::string_view png) {
  // A dot-name keeps the temporary file apart from the cache files, which are all digests.
  const fs::path temp = file.parent_path() / ("." + file.filename().string() + temporary_suffix());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(temp, ec);
      return;
    }
  }
  std::error_code ec;
  // Replaces the old file in one step, so a reader never takes a torn file for an icon.
  fs::rename(temp, file, ec);
  if (ec) fs::remove(temp, ec);
}

fs::path default_icon_cache_folder() {
  return app_data_base() / std::string(kAppFolderName) / std::string(kIconFolderName);
}

fs::path IconCache::file_for(std::string_view path) const {
  return folder_ / (sha256_hex(path) + ".png");
}

namespace {

// The system would see only the part before a NUL byte, which names another file.
bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace

std::optional<std::string> IconCache::icon_data_url(const std::string& path) {
  if (text::is_blank(path) || holds_nul(path)) return std::nullopt;
  const fs::path file = file_for(path);
  std::error_code ec;
  // A folder that cannot be made only means the icon is extracted again next time.
  fs::create_directories(folder_, ec);
  if (std::optional<std::string> cached = read_cached(file)) return data_url(*cached);

  const std::optional<IconBitmap> image = source_.icon_for(path);
  if (!image) return std::nullopt;
  const std::optional<std::string> png = encode_png(*image);
  if (!png) return std::nullopt;
  writer_(file, *png);
  return data_url(*png);
}

std::vector<AppIcon> IconCache::icons(const std::vector<std::string>& paths) {
  std::vector<AppIcon> answers;
  const std::size_t count = std::min(paths.size(), kMaxBatch);
  answers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (holds_nul(paths[i])) continue;
    answers.push_back(AppIcon{paths[i], icon_data_url(paths[i])});
  }
  return answers;
}

}  // namespace velmora
