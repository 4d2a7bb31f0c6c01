#pragma once
// The fixed, built-in description of Velmora Sync that the shell reads once at start-up:
// identity, the two windows, the content security policy, the window-operation grant and
// the icons. Nothing at run time changes it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, straight alpha
};

struct WindowConfig {
  std::string label;
  std::string page;  // path of the embedded page
  std::string title;
  double width = 0;
  double height = 0;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool centered = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string authors;
  // The product's own line, which names Windows, its home. Nothing on Linux shows it: the
  // launcher entry and the AppStream metainfo in data/ describe the program to a Linux desktop.
  std::string description;
  std::vector<WindowConfig> windows;  // in creation order
  std::optional<std::string> content_security_policy;
  // Operations of the shell's window command group that the pages may call.
  std::vector<std::string> granted_window_operations;
  std::optional<RgbaImage> default_window_icon;
};

// The configuration of Velmora Sync.
const AppConfig& velmora_config();

// The built-in 32 x 32 window and tray icon.
RgbaImage default_window_icon_image();

}  // namespace velmora
