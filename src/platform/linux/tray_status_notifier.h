#pragma once
// The tray icon and its menu, served by the program itself on the session bus as a
// StatusNotifierItem with a com.canonical.dbusmenu menu: a host that sends Activate on a left
// click (KDE and others) gets an answer, and the icon travels as pixels, so no icon theme or
// image loader of the session is needed. Without a session bus, or while no watcher runs,
// nothing shows; the item registers whenever a watcher appears.
#include <memory>
#include <string>
#include <variant>

#include "shell/app_shell.h"

namespace velmora {

class TrayIcon {
 public:
  // Checks the icon and starts serving the item; the bus is reached without waiting for it.
  // An error text when the icon cannot be used.
  static std::variant<std::unique_ptr<TrayIcon>, std::string> create(TrayIconOptions tray,
                                                                     std::shared_ptr<AppHandle> app);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Takes the icon out of the notification area.
  void remove();

 private:
  struct Impl;
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
