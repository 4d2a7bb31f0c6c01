#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "catalog/app_discovery.h"
#include "catalog/entry_rules.h"
#include "catalog/folder_walk.h"
#include "platform/linux/desktop_entry_file.h"
#include "text/unicode.h"

namespace velmora {
namespace {

// Desktop entries are a few kilobytes; anything far larger is not one, and reading it
// whole would stall the window's thread.
constexpr std::size_t kMaxDesktopEntryBytes = 256 * 1024;

struct UnrefObject {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct FreeKeyFile {
  void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};

}  // namespace

// Linux lists the freedesktop application entries in place of Start Menu shortcuts.
AppFolderKind system_app_folder_kind() { return AppFolderKind::DesktopEntries; }

std::optional<std::string> read_desktop_entry_text(const std::filesystem::path& file) {
  // A FIFO or a device given the name of an entry must neither block the open nor feed us
  // for ever: open without blocking, then judge what was actually opened.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > kMaxDesktopEntryBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return text;
    }
    text.append(chunk, static_cast<std::size_t>(n));
    // The file may grow after the size check.
    if (text.size() > kMaxDesktopEntryBytes) {
      ::close(fd);
      return std::nullopt;
    }
  }
}

GDesktopAppInfo* desktop_app_info_from_file(const std::filesystem::path& file) {
  const std::optional<std::string> text = read_desktop_entry_text(file);
  if (!text) return nullptr;
  std::unique_ptr<GKeyFile, FreeKeyFile> key_file(g_key_file_new());
  // The flags GLib itself loads desktop entries with.
  if (!g_key_file_load_from_data(key_file.get(), text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) {
    return nullptr;
  }
  return g_desktop_app_info_new_from_keyfile(key_file.get());
}

std::optional<AppEntry> DesktopEntryRule::entry_for(const std::filesystem::path& file) const {
  if (file.extension() != ".desktop" || file.stem().empty()) return std::nullopt;
  std::unique_ptr<GDesktopAppInfo, UnrefObject> info(desktop_app_info_from_file(file));
  if (!info) return std::nullopt;
  // Hidden entries only mask others; should_show covers NoDisplay and OnlyShowIn/NotShowIn.
  if (g_desktop_app_info_get_is_hidden(info.get()) || !g_app_info_should_show(G_APP_INFO(info.get()))) {
    return std::nullopt;
  }
  const char* name = g_app_info_get_name(G_APP_INFO(info.get()));
  if (name == nullptr || !text::is_valid_utf8(name)) return std::nullopt;
  const std::string_view trimmed = text::trim_white_space(name);
  if (trimmed.empty()) return std::nullopt;
  return AppEntry{std::string(trimmed), path_text(file)};
}

}  // namespace velmora
