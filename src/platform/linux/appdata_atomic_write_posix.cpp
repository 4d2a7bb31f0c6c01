#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>

#include "appdata/app_data.h"
#include "appdata/atomic_write.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;

std::string temp_prefix(const fs::path& target) { return "." + target.filename().string() + ".tmp-"; }

// A save must replace what the link names, not the link: the user made the link on purpose
// (a layout kept in a synchronised folder, say). A path that is not a link stays as it is.
bool follow_links(fs::path& path, int& error) {
  for (int hops = 0; hops < kMaxLinkHops; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) {
      error = ec.value();
      return false;
    }
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  error = ELOOP;
  return false;
}

class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!kept_) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // O_EXCL with an explicit mode; without a private request the umask decides, like for any
  // other file the user creates (changing the umask is process-wide).
  bool create(mode_t mode) {
    static std::atomic<unsigned> counter{0};
    const std::string base = path_;
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = base + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
              std::to_string(std::random_device{}());
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
      kept_ = true;  // nothing of ours to remove
      return false;
    }
    // Held until the file is renamed or removed: the clean-up of files left by a crash
    // leaves a temporary file alone while its writer is alive.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    return true;
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

void sync_folder(const fs::path& folder) {
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void remove_temp_files_of(const fs::path& target) {
  const std::string prefix = temp_prefix(target);
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= prefix.size() || !name.starts_with(prefix)) continue;
    const fs::path file = folder / name;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // A writer that is still alive holds its lock; a crashed one holds nothing.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(file.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace

void remove_stale_temp_files(const fs::path& path) {
  fs::path target = path;
  int error = 0;
  if (!follow_links(target, error)) return;
  remove_temp_files_of(target);
}

Status write_file_atomically(const fs::path& path, std::string_view bytes, NewFileAccess access) {
  fs::path target = path;
  int link_error = 0;
  if (!follow_links(target, link_error)) return fail(os_error_description(link_error));
  remove_temp_files_of(target);

  struct stat existing {};
  const bool replaces_file = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

  // A dot-name keeps the temporary file out of listings; same folder as the target, so
  // rename() stays on one file system and is atomic.
  TempFile temp((target.parent_path() / temp_prefix(target)).string());
  if (!temp.create(access == NewFileAccess::kPrivate ? 0600 : 0666)) return fail(os_error_description(errno));
  // The user's choice of who may read the file outlives the save.
  if (replaces_file && ::fchmod(temp.fd(), existing.st_mode & 07777) != 0) return fail(os_error_description(errno));
  while (!bytes.empty()) {
    const ssize_t n = ::write(temp.fd(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_description(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(temp.fd()) != 0) return fail(os_error_description(errno));
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return fail(os_error_description(errno));
  temp.keep();
  // Make the rename itself durable; failing here loses nothing already visible.
  sync_folder(target.parent_path());
  return {};
}

}  // namespace velmora
