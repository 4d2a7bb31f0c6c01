#pragma once
// Application icons as PNG data URLs, kept as PNG files named by the SHA-256 of the path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora {

// Straight (not premultiplied) 8-bit RGBA pixels, rows from the top down, no padding.
struct IconBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

// The system's picture for an application path.
class IconSource {
 public:
  virtual ~IconSource() = default;
  // Nothing when the system has no icon for the path (a missing file, among others).
  virtual std::optional<IconBitmap> icon_for(const std::string& path) = 0;
};

// This platform's icon source. On Linux it uses the GTK icon theme, so it must be created
// and used on the thread that runs GTK. Implemented by the platform backend.
std::unique_ptr<IconSource> make_system_icon_source();

// PNG colour type 6, bit depth 8, not interlaced; nothing when encoding fails.
// Implemented by the platform backend.
std::optional<std::string> encode_png(const IconBitmap& image);

// 64 lower-case hexadecimal digits. Implemented by the platform backend.
std::string sha256_hex(std::string_view bytes);

// Standard alphabet, padded, no line breaks. Implemented by the platform backend.
std::string base64_encode(std::string_view bytes);

// One element of a batch answer.
struct AppIcon {
  std::string path;
  std::optional<std::string> icon;  // data URL; nothing when no icon could be produced
};

inline void to_json(nlohmann::ordered_json& j, const AppIcon& icon) {
  j = nlohmann::ordered_json{{"path", icon.path}, {"icon", nullptr}};
  if (icon.icon) j["icon"] = *icon.icon;
}

// "<application-data base>/Velmora Sync/icon-cache".
std::filesystem::path default_icon_cache_folder();

// No state in memory: every request looks at the folder afresh, so a cache file serves the
// same path across restarts.
class IconCache {
 public:
  static constexpr std::size_t kMaxBatch = 24;

  IconCache(std::filesystem::path folder, IconSource& source)
      : folder_(std::move(folder)), source_(source) {}

  // The data URL of the path's icon, or nothing. A blank path touches nothing.
  std::optional<std::string> icon_data_url(const std::string& path);

  // One answer for each of the first 24 paths, in order; repeated paths are answered
  // again each time.
  std::vector<AppIcon> icons(const std::vector<std::string>& paths);

  // The cache file of a path (the untrimmed path's digest).
  std::filesystem::path file_for(std::string_view path) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  IconSource& source_;
};

}  // namespace velmora
