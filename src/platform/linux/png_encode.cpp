#include <png.h>

#include <limits>

#include "catalog/icon_cache.h"

namespace velmora {
namespace {

// png_image keeps its libpng state in `opaque`; this frees it on every path.
struct PngImage {
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

}  // namespace

std::optional<std::string> encode_png(const IconBitmap& source) {
  if (source.width == 0 || source.height == 0) return std::nullopt;
  const std::uint64_t row = std::uint64_t{source.width} * 4;
  if (row > std::numeric_limits<png_int_32>::max() ||
      source.pixels.size() != row * source.height) {
    return std::nullopt;
  }
  PngImage png;
  png.image.width = source.width;
  png.image.height = source.height;
  // Straight RGBA with 8 bits each, which the simplified writer stores as colour type 6,
  // bit depth 8, without interlacing.
  png.image.format = PNG_FORMAT_RGBA;

  // One pass into a buffer of the largest size the image can take: asking for the size first
  // would compress the whole image twice.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png.image);
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png.image, out.data(), &size, 0, source.pixels.data(), 0,
                                 nullptr)) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace velmora
