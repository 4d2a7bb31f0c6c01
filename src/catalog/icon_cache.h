#pragma once
// Application icons as PNG data URLs, kept as PNG files named by the SHA-256 of the path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// This platform's icon source. On Linux it may be made and used on any thread: it reads
// and decodes files on the calling thread and looks up the GTK icon theme on GTK's thread
// (so that thread must not be waiting for the caller). Implemented by the platform backend.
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

// Stores one cache file's bytes; failures are ignored (the icon is extracted again next time).
using IconFileWriter = std::function<void(const std::filesystem::path& file, std::string_view png)>;

// The cache's own writer: a reader sees the whole file or none (a temporary file moved into
// place), but nothing is forced to the disk. A cache file lost in a crash is made again from
// the application; waiting for the disk on every icon made the picker slow.
void write_icon_file(const std::filesystem::path& file, std::string_view png);

// No state in memory: every request looks at the folder afresh, so a cache file serves the
// same path across restarts.
class IconCache {
 public:
  static constexpr std::size_t kMaxBatch = 24;

  IconCache(std::filesystem::path folder, IconSource& source, IconFileWriter writer = write_icon_file)
      : folder_(std::move(folder)), source_(source), writer_(std::move(writer)) {}

  // The data URL of the path's icon, or nothing. A blank path, or one holding a NUL byte,
  // touches nothing.
  std::optional<std::string> icon_data_url(const std::string& path);

  // One answer for each of the first 24 paths, in order; repeated paths are answered
  // again each time. A path holding a NUL byte names no file and gets no answer.
  std::vector<AppIcon> icons(const std::vector<std::string>& paths);

  // The cache file of a path (the untrimmed path's digest).
  std::filesystem::path file_for(std::string_view path) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  IconSource& source_;
  IconFileWriter writer_;
};

}  // namespace velmora
