#pragma once
// The notification-area icon with its menu (Shell_NotifyIconW), owned by a hidden window of
// its own. Without a notification area (no Explorer running) the icon is added as soon as
// one announces itself with "TaskbarCreated".
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "shell/app_shell.h"

namespace velmora::win {

class TrayIcon {
 public:
  // An error text when the icon or its window cannot be made. `shown` tells whether the
  // notification area took the icon now.
  static std::variant<std::unique_ptr<TrayIcon>, std::string> create(TrayIconOptions tray,
                                                                     std::shared_ptr<AppHandle> app);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  bool shown() const { return shown_; }
  HWND window() const { return window_; }
  // The notification message the icon sends to its window.
  static constexpr UINT kCallbackMessage = WM_APP + 1;
  // The menu item whose command identifier the menu returned, as the menu handler sees it.
  void choose_menu_command(UINT command);

  // Takes the icon out of the notification area.
  void remove();

 private:
  TrayIcon() = default;
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  bool add();
  void show_menu();
  void on_notify(LPARAM lparam);

  TrayIconOptions options_;
  std::shared_ptr<AppHandle> app_;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;
  bool shown_ = false;
  bool menu_open_ = false;
  // A right press opened the menu, whose release (WM_CONTEXTMENU) must not open it again.
  bool right_press_opened_menu_ = false;
  ULONGLONG menu_closed_at_ = 0;
};

// Told (on the main thread) when a notification area appears; set by watch_tray_host.
std::function<void(bool)>& tray_host_listener();

// A Windows icon of straight RGBA pixels; nullptr when it cannot be made.
HICON icon_from_rgba(const RgbaImage& image);

}  // namespace velmora::win
