// Application icons from the shell: SHGetFileInfoW, then the icon's colour and mask bitmaps
// read back as straight RGBA.
#include <windows.h>
#include <shellapi.h>

#include "catalog/icon_cache.h"
#include "platform/windows/com_scope.h"
#include "platform/windows/wide_text.h"

namespace velmora {
namespace {

struct IconParts {
  ICONINFO info{};
  ~IconParts() {
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
};

struct ScreenDc {
  HDC dc = GetDC(nullptr);
  ~ScreenDc() {
    if (dc) ReleaseDC(nullptr, dc);
  }
};

// Top-down 32-bit rows of a bitmap; empty on failure.
std::vector<std::uint8_t> read_bits(HDC dc, HBITMAP bitmap, LONG width, LONG height) {
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
  bmi.bmiHeader.biWidth = width;
  bmi.bmiHeader.biHeight = -height;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bits(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), bits.data(), &bmi, DIB_RGB_COLORS) != height) return {};
  return bits;
}

std::optional<IconBitmap> bitmap_of(HICON icon) {
  IconParts parts;
  if (!GetIconInfo(icon, &parts.info)) return std::nullopt;
  BITMAP mask_info{};
  if (!GetObjectW(parts.info.hbmMask, sizeof mask_info, &mask_info)) return std::nullopt;
  const LONG width = mask_info.bmWidth;
  // A monochrome icon keeps its AND and XOR masks one above the other in one bitmap.
  const LONG height = parts.info.hbmColor ? mask_info.bmHeight : mask_info.bmHeight / 2;
  if (width <= 0 || height <= 0) return std::nullopt;
  ScreenDc screen;
  if (!screen.dc) return std::nullopt;
  std::vector<std::uint8_t> mask = read_bits(screen.dc, parts.info.hbmMask, width, parts.info.hbmColor ? height : height * 2);
  if (mask.empty()) return std::nullopt;
  std::vector<std::uint8_t> colour =
      parts.info.hbmColor ? read_bits(screen.dc, parts.info.hbmColor, width, height)
                          : std::vector<std::uint8_t>(mask.begin() + static_cast<std::ptrdiff_t>(mask.size() / 2), mask.end());
  if (colour.empty()) return std::nullopt;

  IconBitmap out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.pixels.resize(colour.size());
  bool any_alpha = false;
  for (size_t i = 3; i < colour.size(); i += 4) any_alpha = any_alpha || colour[i] != 0;
  for (size_t i = 0; i < colour.size(); i += 4) {
    out.pixels[i] = colour[i + 2];
    out.pixels[i + 1] = colour[i + 1];
    out.pixels[i + 2] = colour[i];
    // Icons without an alpha channel are opaque wherever the AND mask is clear.
    out.pixels[i + 3] = any_alpha ? colour[i + 3] : (mask[i] == 0 ? 0xFF : 0x00);
  }
  return out;
}

class ShellIconSource final : public IconSource {
 public:
  std::optional<IconBitmap> icon_for(const std::string& path) override {
    const std::wstring wide = win::widen(path);
    if (wide.empty()) return std::nullopt;
    // The shell's icon handlers are apartment-threaded COM objects.
    win::ComScope com(COINIT_APARTMENTTHREADED);
    SHFILEINFOW info{};
    if (!SHGetFileInfoW(wide.c_str(), 0, &info, sizeof info, SHGFI_ICON | SHGFI_LARGEICON) || !info.hIcon) {
      return std::nullopt;
    }
    std::optional<IconBitmap> bitmap = bitmap_of(info.hIcon);
    DestroyIcon(info.hIcon);
    return bitmap;
  }
};

}  // namespace

std::unique_ptr<IconSource> make_system_icon_source() { return std::make_unique<ShellIconSource>(); }

}  // namespace velmora
