#include <windows.h>

#include "platform/windows/tray_win.h"
#include "shell/platform.h"

namespace velmora {

namespace win {

std::function<void(bool)>& tray_host_listener() {
  static std::function<void(bool)> listener;
  return listener;
}

}  // namespace win

// The notification area belongs to Explorer's taskbar window; a new one announces itself
// with "TaskbarCreated", which the tray window passes on.
bool watch_tray_host(std::function<void(bool available)> changed) {
  win::tray_host_listener() = std::move(changed);
  return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr;
}

}  // namespace velmora
