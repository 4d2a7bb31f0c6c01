#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <cstdlib>
#include <string>

#include "appdata/app_data.h"
#include "appdata/atomic_write.h"

namespace velmora {
namespace {

class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // O_EXCL with the mode 0666 lets the umask decide the permissions, like any other file
  // the user creates (mkstemp would make it private, and changing the umask is process-wide).
  bool create() {
    static std::atomic<unsigned> counter{0};
    const std::string base = path_;
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = base + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
              std::to_string(std::random_device{}());
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) kept_ = true;  // nothing of ours to remove
    return fd_ >= 0;
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  // A dot-name keeps the temporary file out of listings; same folder, so rename() stays on one
  // file system and is atomic.
  TempFile temp((path.parent_path() / ("." + path.filename().string() + ".tmp-")).string());
  if (!temp.create()) return fail(os_error_description(errno));
  while (!bytes.empty()) {
    const ssize_t n = ::write(temp.fd(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_description(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(temp.fd()) != 0) return fail(os_error_description(errno));
  if (temp.close() != 0) return fail(os_error_description(errno));
  if (::rename(temp.path().c_str(), path.c_str()) != 0) return fail(os_error_description(errno));
  temp.keep();
  // Make the rename itself durable; failing here loses nothing already visible.
  const int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace velmora
