/*
 * Loading opens the file first and judges the open descriptor, then reads a bounded amount, trims
 * trailing whitespace and checks the encoding; every failure gives the same empty result, with no
 * reason. Saving fills and syncs a temporary file before renaming it, and reports the system's
 * error. The two share no state beyond the path the caller passes.
 */
#include "platform/linux/keyboard_portal_token.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "appdata/app_data.h"
#include "platform/linux/keyboard_private_file.h"
#include "platform/linux/unique_fd.h"

namespace velmora {
namespace {

constexpr const char* kTokenFileName = "remote-desktop-token";
constexpr std::size_t kTokenLimit = 4096;

// A write may take only part of the bytes, so the loop resumes at `done`; on false a partial file
// may remain, which the caller unlinks.
bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::filesystem::path restore_token_path() { return app_data_dir() / kTokenFileName; }

std::optional<std::string> read_restore_token(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | kOwnFileOpenFlags));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !is_own_single_file(st) || st.st_size > static_cast<off_t>(kTokenLimit)) {
    return std::nullopt;
  }
  // Written by an older version, or copied in with the user's defaults: the owner alone may
  // read it from now on.
  if ((st.st_mode & 0077) != 0 && ::fchmod(fd.get(), 0600) != 0) return std::nullopt;
  std::string token;
  // One byte over the limit: a file that grew after fstat shows up as 4097 bytes and is refused,
  // not cut short.
  char buf[kTokenLimit + 1];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    token.append(buf, static_cast<std::size_t>(n));
    if (token.size() > kTokenLimit) return std::nullopt;
  }
  while (!token.empty() && g_ascii_isspace(token.back())) token.pop_back();
  if (token.empty() || !g_utf8_validate(token.data(), static_cast<gssize>(token.size()), nullptr)) {
    return std::nullopt;
  }
  return token;
}

Status save_restore_token(const std::filesystem::path& path, const std::string& token) {
  std::random_device random;
  // Kept in the same folder because rename cannot cross file systems.
  const std::filesystem::path temp =
      path.parent_path() / ("." + path.filename().string() + "." + std::to_string(random()) + ".tmp");
  int error = 0;
  {
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return fail(os_error_description(errno));
    // Synced before the rename, so a crash cannot leave the name on unwritten data. EIO stands in
    // when errno is 0, as 0 means success below.
    if (!write_all(fd.get(), token) || ::fsync(fd.get()) != 0) error = errno != 0 ? errno : EIO;
  }
  // rename replaces the name itself: a link there goes, and what it led to stays as it was.
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return fail(os_error_description(error));
  }
  return {};
}

}  // namespace velmora
