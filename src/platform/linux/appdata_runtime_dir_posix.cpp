#include "platform/linux/runtime_dir.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "appdata/app_data.h"

namespace velmora {

namespace {

// The user's cache folder as GLib finds it: $XDG_CACHE_HOME when absolute, else ~/.cache
// ($HOME, else the password database).
std::optional<std::filesystem::path> user_cache_dir() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') return std::filesystem::path(cache);
  const char* home = std::getenv("HOME");
  std::string from_passwd;
  if (home == nullptr || *home != '/') {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir != '/') {
      return std::nullopt;
    }
    from_passwd = found->pw_dir;
    home = from_passwd.c_str();
  }
  return std::filesystem::path(home) / ".cache";
}

// Makes `dir` (mode 0700) if missing and accepts it only as a real folder of this user's that
// no one else may enter; a folder of ours with looser rights is made private.
std::optional<std::string> make_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot create " + dir.string() + ": " + os_error_description(errno);
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return "cannot inspect " + dir.string() + ": " + os_error_description(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return "refusing " + dir.string() + ": not a folder owned by this user";
  }
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return "cannot make " + dir.string() + " private: " + os_error_description(errno);
  }
  return std::nullopt;
}

}  // namespace

std::variant<std::filesystem::path, std::string> private_runtime_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::filesystem::path(runtime);
  }
  // Without a runtime folder, a fixed name in /tmp could be taken first by anyone (another
  // user's folder there once kept the program from starting). The cache folder lies inside
  // the user's home, where no one else can create anything; GLib falls back to it too.
  const std::optional<std::filesystem::path> cache = user_cache_dir();
  if (!cache) return std::string("no runtime folder ($XDG_RUNTIME_DIR) and no home folder for the program's runtime files");
  if (::mkdir(cache->c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot create " + cache->string() + ": " + os_error_description(errno);
  }
  const std::filesystem::path dir = *cache / "velmora-sync";
  if (std::optional<std::string> error = make_private_dir(dir)) return *error;
  return dir;
}

}  // namespace velmora
