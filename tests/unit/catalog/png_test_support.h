#pragma once
// Decodes PNG bytes for checks, and reads the header fields that the simplified reader hides.
#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/icon_cache.h"

namespace velmora::testing {

inline std::optional<IconBitmap> decode_png(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  IconBitmap out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

struct PngHeader {
  int bit_depth = -1;
  int colour_type = -1;
  int interlace = -1;
};

// The IHDR chunk always follows the 8-byte signature: length, "IHDR", width, height, then
// bit depth, colour type, compression, filter and interlace bytes.
inline PngHeader png_header(const std::string& bytes) {
  if (bytes.size() < 29 || bytes.compare(12, 4, "IHDR") != 0) return {};
  return {static_cast<unsigned char>(bytes[24]), static_cast<unsigned char>(bytes[25]),
          static_cast<unsigned char>(bytes[28])};
}

inline std::string base64_decode_for_test(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto value = alphabet.find(c);
    if (value == std::string::npos) return "<invalid>";
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace velmora::testing
