/*
 * Builds the fixed configuration on the first call of velmora_config() and hands out the same
 * constant object from then on. The main window is pushed before the overlay, which makes it the
 * first to be created. The icon joins the configuration only after its byte count has been
 * compared with its dimensions.
 */
#include "shell/app_config.h"

#include "shell/embedded_icon.h"

namespace velmora {

RgbaImage default_window_icon_image() {
  RgbaImage image;
  image.width = 32;
  image.height = 32;
  auto bytes = embedded_icon_rgba();
  image.pixels.assign(bytes.begin(), bytes.end());
  return image;
}

namespace {

AppConfig build_config() {
  AppConfig c;
  c.product_name = "Velmora Sync";
  c.version = "1.2.0";
  // Keys the single-instance registration and must never change between versions.
  c.identifier = "com.velmora.sync";
  c.authors = "Velmora";
  c.description = "Velmora Sync \xE2\x80\x94 macropad controller for Windows";

  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Velmora Sync";
  main.width = 1100;
  main.height = 630;
  // Minimum, maximum and initial size agree, which pins the window at 1100 x 630.
  main.min_width = 1100;
  main.min_height = 630;
  main.max_width = 1100;
  main.max_height = 630;
  main.centered = true;
  main.resizable = false;
  main.maximizable = false;
  c.windows.push_back(main);

  WindowConfig overlay;
  overlay.label = "layer_overlay";
  overlay.page = "overlay.html";
  overlay.title = "";
  overlay.width = 220;
  overlay.height = 76;
  overlay.resizable = false;
  overlay.maximizable = false;
  overlay.minimizable = false;
  overlay.closable = false;
  overlay.visible = false;
  overlay.focused = false;
  overlay.decorations = false;
  overlay.transparent = true;
  overlay.shadow = false;
  overlay.always_on_top = true;
  overlay.skip_taskbar = true;
  c.windows.push_back(overlay);

  // Written without the "window|" prefix, because run_window_command() strips it before it
  // searches this list.
  c.granted_window_operations = {"show",         "hide",          "unminimize",      "set_focus",
                                 "set_position", "set_always_on_top", "set_resizable", "set_maximizable",
                                 "set_min_size", "set_max_size"};
  auto icon = default_window_icon_image();
  // The expected length is 32 * 32 * 4 = 4096 bytes; with any other length the optional stays
  // empty.
  if (icon.pixels.size() == std::size_t{icon.width} * icon.height * 4) c.default_window_icon = icon;
  return c;
}

}  // namespace

const AppConfig& velmora_config() {
  static const AppConfig config = build_config();
  return config;
}

}  // namespace velmora
