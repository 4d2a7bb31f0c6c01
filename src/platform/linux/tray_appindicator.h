#pragma once
// The tray icon and its menu through Ayatana AppIndicator. Without a session bus the library
// only warns and shows nothing; the program does not depend on it being seen.
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "shell/app_shell.h"

namespace velmora {

class TrayIcon {
 public:
  // Writes the icon as a PNG into icon_dir (the indicator takes its image as a file) and
  // builds the indicator with its menu. An error text when any piece cannot be created.
  static std::variant<std::unique_ptr<TrayIcon>, std::string> create(TrayIconOptions tray,
                                                                     std::shared_ptr<AppHandle> app,
                                                                     const std::filesystem::path& icon_dir);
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
