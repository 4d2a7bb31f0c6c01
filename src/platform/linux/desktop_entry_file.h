#pragma once
// Reading desktop entries without the risks of a plain open: only regular files of a desktop
// entry's size, and never an open that blocks (a FIFO named "x.desktop").
#include <gio/gdesktopappinfo.h>

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

// The file's text; nothing when it cannot be read, is not a regular file or is too large.
std::optional<std::string> read_desktop_entry_text(const std::filesystem::path& file);

// The application the file describes (a new reference), or null as for the text above or
// when GLib does not take it for an application (wrong Type, TryExec or Exec not found).
GDesktopAppInfo* desktop_app_info_from_file(const std::filesystem::path& file);

}  // namespace velmora
